// The single-order calls of the venues of the Binance request scheme (place, cancel, cancel every order of a
// pair), one body each, instantiated by each market's client .cpp. A market gives its exchange, its routes, how it
// logs a placement, its new-order query, its symbol text and the conversions of its replies:
//
//   struct OrderMarket {
//     using Records = client::Records;              // Create, Cancel
//     using InstrumentMap = client::InstrumentMap;
//     static constexpr entities::Exchange kExchange = entities::Exchange::MexcLinear;
//     static constexpr binance_family::OrderRoutes kRoutes{…};   // or any record with place, cancel, cancel_all
//     static constexpr binance_family::OrderLog kOrderLog{zt_core::log::Level::Debug, "", true};
//     static Result<Params> new_order(const entities::OrderRequest&, const InstrumentMap&);
//     static std::string order_symbol(const entities::CurrencyPair&);     // the cancels' "symbol"
//     static auto placed(Records::Create, const SymbolInfoMap&);          // UnifiedOrder, or a Result of one
//                                         // (or placed(Create, const SymbolInfoMap&, const OrderRequest&))
//     static auto cancelled(Records::Cancel);                             // UnifiedOrder
//   };
//   return binance_family::SingleOrders<OrderMarket>::place(orders(), std::move(request));
#pragma once

#include <string>
#include <string_view>

#include "zt_core/client/uri.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/common/binance_family.hpp"
#include "zt_exchanges/common/query.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::common::binance_family {

// The routes of the single-order calls of one market.
struct OrderRoutes {
  Route place;
  Route cancel;
  Route cancel_all;
};

// What a single placement logs: its parameters (before "timestamp" and "signature") at `level` after `prefix`,
// and, with `signed_url`, the signed URL at debug.
struct OrderLog {
  zt_core::log::Level level;
  std::string_view prefix;
  bool signed_url;
};

// The debug line of a signed call: `prefix` and the URL in double quotes, the value of "signature" masked and
// the whole cut to a bounded length (a batch URL grows with its orders). Written only when DEBUG is enabled.
void log_signed_url(std::string_view target, std::string_view prefix, const zt_core::client::Uri& uri);

// `prefix` and the debug text of an order's parameters, cut to the same bound, at `level`.
void log_order_params(std::string_view target, zt_core::log::Level level, std::string_view prefix,
                      const Params& params);

template <class Market>
struct SingleOrders {
  using Records = typename Market::Records;
  using Context = OrderContext<typename Market::InstrumentMap>;
  template <class T>
  using Async = asio::awaitable<zt_core::Result<T>>;
  template <class Record>
  using Unified = zt_core::domain::exchanges::entities::UnifiedOrder<Record>;

  static Async<Unified<typename Records::Create>> place(Context context, entities::OrderRequest request) {
    auto query = Market::new_order(request, *context.instruments);
    if (!query) co_return zt_core::failed(query);
    constexpr OrderLog kLog = Market::kOrderLog;
    log_order_params(context.connection->log_target, kLog.level, kLog.prefix, *query);
    auto reply = co_await signed_call<typename Records::Create>(
        context, Market::kRoutes.place, *query, "Place order for " + zt_core::text::debug(request), kLog.signed_url);
    if (!reply) co_return zt_core::failed(reply);
    // A market whose acknowledgement omits what the request said (its client order id) reads the request too.
    if constexpr (requires { Market::placed(std::move(*reply), *context.symbols, request); })
      co_return Market::placed(std::move(*reply), *context.symbols, request);
    else
      co_return Market::placed(std::move(*reply), *context.symbols);
  }

  static Async<Unified<typename Records::Cancel>> cancel(Context context, entities::CancelOrderRequest request) {
    const std::string symbol = request.currency_pair ? symbol_of(*request.currency_pair) : std::string{};
    auto query = cancel_order_query(request, symbol);
    if (!query) co_return zt_core::failed(query);
    auto reply = co_await signed_call<typename Records::Cancel>(context, Market::kRoutes.cancel, *query,
                                                                "Cancel order");
    if (!reply) co_return zt_core::failed(reply);
    co_return Market::cancelled(std::move(*reply));
  }

  // The reply is not read: any reply the error hook lets through is the success.
  static Async<void> cancel_all(Context context, entities::CancelAllOrdersRequest request) {
    Params query{{"symbol", symbol_of(request.currency_pair)}};
    const Route& route = Market::kRoutes.cancel_all;
    auto uri = build_keyed_uri_now(context.connection->base_url, route.path, query, &context.signer->rkey(), true);
    if (!uri) co_return zt_core::failed(uri);
    co_return co_await call_unread(*context.connection, route, Request{"Cancel all order"}.uri(std::move(*uri)));
  }

  // One signed call of `query` on `route` ("timestamp" now, "signature" last), its reply read as `Reply`.
  template <class Reply>
  static Async<Reply> signed_call(Context context, const Route& route, Params query, std::string description,
                                  bool log_url = false) {
    auto uri = build_keyed_uri_now(context.connection->base_url, route.path, query, &context.signer->rkey(), true);
    if (!uri) co_return zt_core::failed(uri);
    if (log_url) log_signed_url(context.connection->log_target, "", *uri);
    co_return co_await call<Reply>(*context.connection, route, Request{std::move(description)}.uri(std::move(*uri)));
  }

  // The market's "symbol" of a pair in the cancels: its own form where it names one, else the exchange's.
  static std::string symbol_of(const entities::CurrencyPair& pair) {
    if constexpr (requires { Market::order_symbol(pair); })
      return Market::order_symbol(pair);
    else
      return pair.symbol_by_exchange(Market::kExchange);
  }
};

}  // namespace zt_exchanges::common::binance_family
