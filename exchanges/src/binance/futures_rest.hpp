// What the Binance USD-M and COIN-M REST clients share: the connection with its cache-first instrument list, the
// cancel, replace and batch queries, and one body for each signed order call, instantiated once per market by
// that market's client.cpp. A market gives its exchange, its order routes, its new-order query and the
// conversion of a placed order:
//
//   struct Market {
//     using Records = client::Records;
//     using InstrumentMap = client::InstrumentMap;
//     static constexpr entities::Exchange kExchange = entities::Exchange::BinanceLinear;
//     static constexpr futures::OrderRoutes kRoutes{…};
//     static constexpr binance_family::OrderLog kOrderLog{zt_core::log::Level::Debug, "", true};
//     static Result<Query> new_order(const entities::OrderRequest&, const InstrumentMap&);  // new_order_query
//     static constexpr const common::Takes& kTakes = client::Market::kTakes;  // what its record takes
//     static Result<std::string> amended_quantity(const entities::ReplaceOrderRequest&, const InstrumentMap&);
//     static auto placed(models::CreateOrderResult, const common::SymbolInfoMap&);  // UnifiedOrder or Result of one
//     static auto cancelled(models::CancelOrderResult);
//   };
//   template struct futures::Orders<Market>;   // in the market's client.cpp
//   return futures::Orders<Market>::place(orders(), std::move(request));
#pragma once

#include <array>

#include <string>
#include <vector>

#include "binance/market.hpp"
#include "common/binance_family_orders.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/binance/futures.hpp"
#include "zt_exchanges/common/batch.hpp"
#include "zt_exchanges/common/query.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/common/takes.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::binance::futures {

using Query = common::Params;
namespace binance_family = common::binance_family;
using binance_family::kSymbolRequired;

// A market's signed connection and its instrument list (`List::symbols`, by symbol, and the unified map).
template <class List>
struct LoadedMarket {
  MarketConnection market;
  common::Instruments<common::detail::RecordOfList<List, &List::symbols>> instruments;
};

// The exchange information on `route`, unsigned.
template <class List>
asio::awaitable<zt_core::Result<List>> fetch_exchange_info(common::Connection connection,
                                                           std::shared_ptr<const HeadersBuilderBinance> signer,
                                                           common::Route route) {
  Query none;
  auto uri = binance::build_uri(connection.base_url, route.path, none, signer->rkey(), false, false);
  if (!uri) co_return zt_core::failed(uri);
  co_return co_await common::call<List>(connection, route, common::Request{"Get Exchange Info"}.uri(std::move(*uri)));
}

// Connects the market and loads its instrument list: from the cache when it holds the list, else from the exchange
// information on `exchange_info`, then stored in the cache under the market's key.
template <class List>
asio::awaitable<zt_core::Result<LoadedMarket<List>>> load_market(
    MarketSpec market_spec, zt_core::domain::exchanges::config::RestConfigCachedWithAPI config,
    common::Route exchange_info) {
  auto market = connect_market(market_spec, config);
  if (!market) co_return zt_core::failed(market);
  const auto fetch = [&] { return fetch_exchange_info<List>(market->connection, market->signer, exchange_info); };
  const auto symbol_of = [](const auto& record) { return record.symbol; };
  auto instruments = co_await common::load_instruments<List, &List::symbols>(
      std::move(config.cache), std::move(market->cache_key), fetch, symbol_of);
  if (!instruments) co_return zt_core::failed(instruments);
  LoadedMarket<List> loaded{std::move(*market), std::move(*instruments)};
  co_return loaded;
}

// The order in a type POST /fapi/v1/order and /dapi/v1/order take ("New Order": LIMIT, MARKET and the stop
// types): a LimitMaker order, which has no type there, is a post-only LIMIT order (time in force GTX); a block
// trade, which has none either, is refused before anything is signed. Any other order passes as it is.
[[nodiscard]] zt_core::Result<entities::OrderRequest> placeable_order(const entities::OrderRequest& request,
                                                                      entities::Exchange exchange);

// The New Order query of `request`, built by the market's `build` on the order in the type the route takes
// (placeable_order); a limit, market or stop order is built as it is, uncopied.
template <class InstrumentMap>
[[nodiscard]] zt_core::Result<Query> new_order_query(
    const entities::OrderRequest& request, const InstrumentMap& instruments, entities::Exchange exchange,
    zt_core::Result<Query> (*build)(const entities::OrderRequest&, const InstrumentMap&)) {
  using entities::OrderTypeKind;
  const OrderTypeKind kind = request.order_type.kind;
  if (kind == OrderTypeKind::Limit || kind == OrderTypeKind::Market || request.order_type.is_stop())
    return build(request, instruments);
  auto placeable = placeable_order(request, exchange);
  if (!placeable) return zt_core::failed(placeable);
  return build(*placeable, instruments);
}

// PUT /fapi/v1/order and /dapi/v1/order ("Modify Order"): the order being amended, named by its `order_id` as
// "orderId" (an exchange id) or "origClientOrderId" (the client id it was placed with), and "symbol", "side",
// `quantity` (already cut to the instrument's lot) and "price". The route changes price and quantity only: what
// else the amendment sets is refused by the market's record (`takes`, common::check_takes) before anything is
// signed, a new client id included (the order keeps the one it was placed with).
[[nodiscard]] zt_core::Result<Query> replace_order_query(const entities::ReplaceOrderRequest& request,
                                                         entities::Exchange exchange, const common::Takes& takes,
                                                         std::string quantity);

// The batch cancel: one symbol and one list of ids of one kind.
struct CancelBatch {
  std::string symbol;
  std::string list_key;   // "orderIdList" or "origClientOrderIdList"
  std::string list_text;  // the JSON array
};
// Refuses an empty batch, a request without pair, requests on different pairs, a mix of exchange and client
// ids (Binance would cancel one kind only) and an exchange id that is no unsigned 64-bit integer.
[[nodiscard]] zt_core::Result<CancelBatch> cancel_batch_query(const std::vector<entities::CancelOrderRequest>& requests,
                                                              entities::Exchange exchange);

// A list of parameter maps as the JSON array of objects of strings Binance takes for "batchOrders".
[[nodiscard]] std::string batch_text(const std::vector<Query>& entries);

// The routes of the order calls of one market; the first three serve binance_family::SingleOrders.
struct OrderRoutes {
  common::Route place;
  common::Route cancel;
  common::Route replace;
  common::Route cancel_all;
  common::Route place_batch;
  common::Route cancel_batch;
  common::Route replace_batch;
};

// The routes of `routes` Binance counts in the account's order count ("ORDERS", 10 s and a minute): placements and
// amendments, single and batch ("Modify Order": 1 on the 10 s and the 1 min order rate limit). Cancels count in the
// address's weight alone.
[[nodiscard]] constexpr std::array<zt_core::client::rest::CountedRoute, 4> order_count(const OrderRoutes& routes) {
  return {counts_orders(routes.place), counts_orders(routes.place_batch), counts_orders(routes.replace),
          counts_orders(routes.replace_batch)};
}

// Place, cancel and cancel-all are the calls every venue of the scheme shares (binance_family::SingleOrders);
// replace and the batches are Binance's own.
template <class Market>
struct Orders : binance_family::SingleOrders<Market> {
  using Single = binance_family::SingleOrders<Market>;
  using typename Single::Context;
  using typename Single::Records;
  template <class T>
  using Async = asio::awaitable<zt_core::Result<T>>;
  template <class Record>
  using Unified = entities::UnifiedOrder<Record>;

  static Async<Unified<typename Records::Replace>> replace(Context context,
                                                           entities::ReplaceOrderRequest request) {
    auto query = amendment_query(context, request);
    if (!query) co_return zt_core::failed(query);
    auto reply = co_await Single::template signed_call<typename Records::Replace>(
        context, Market::kRoutes.replace, std::move(*query), "Replace order for " + zt_core::text::debug(request), true);
    if (!reply) co_return zt_core::failed(reply);
    co_return into_unified(std::move(*reply));
  }

  static Async<std::vector<Unified<typename Records::BatchCreate>>> place_batch(
      Context context, std::vector<entities::OrderRequest> orders) {
    std::vector<Query> entries;
    entries.reserve(orders.size());
    for (const auto& order : orders) {
      auto entry = Market::new_order(order, *context.instruments);
      if (!entry) co_return zt_core::failed(entry);
      entries.push_back(std::move(*entry));
    }
    common::SignedQuery query{Market::kRoutes.place_batch.path};
    query.add_encoded("batchOrders", batch_text(entries));
    // Every entry Binance accepted is a live order of a symbol checked above: it is reported, never dropped.
    co_return co_await batch_call<typename Records::BatchCreate>(
        context, Market::kRoutes.place_batch, common::ids_sent(entries, {"", "newClientOrderId"}), std::move(query),
        "Place order for " + zt_core::text::debug(orders), "Place batch order");
  }

  static Async<std::vector<Unified<typename Records::BatchCancel>>> cancel_batch(
      Context context, std::vector<entities::CancelOrderRequest> orders) {
    auto batch = cancel_batch_query(orders, Market::kExchange);
    if (!batch) co_return zt_core::failed(batch);
    common::SignedQuery query{Market::kRoutes.cancel_batch.path};
    query.add("symbol", batch->symbol).add_encoded(batch->list_key, batch->list_text);
    co_return co_await batch_call<typename Records::BatchCancel>(context, Market::kRoutes.cancel_batch,
                                                                 answered_ids(common::ids_of(orders)),
                                                                 std::move(query), "Cancel batch order",
                                                                 "Cancel batch order");
  }

  static Async<std::vector<Unified<typename Records::BatchReplace>>> replace_batch(
      Context context, std::vector<entities::ReplaceOrderRequest> orders) {
    std::vector<Query> entries;
    entries.reserve(orders.size());
    for (const auto& order : orders) {
      auto entry = amendment_query(context, order);
      if (!entry) co_return zt_core::failed(entry);
      entries.push_back(std::move(*entry));
    }
    common::SignedQuery query{Market::kRoutes.replace_batch.path};
    query.add_encoded("batchOrders", batch_text(entries));
    co_return co_await batch_call<typename Records::BatchReplace>(
        context, Market::kRoutes.replace_batch, answered_ids(common::ids_of(orders)), std::move(query),
        "Replace batch order for " + zt_core::text::debug(orders), "Replace batch order");
  }

 private:
  // The Modify Order query of one amendment, its quantity cut to the instrument's lot.
  static zt_core::Result<Query> amendment_query(const Context& context, const entities::ReplaceOrderRequest& request) {
    auto quantity = Market::amended_quantity(request, *context.instruments);
    if (!quantity) return zt_core::failed(quantity);
    return replace_order_query(request, Market::kExchange, Market::kTakes, std::move(*quantity));
  }

  // One signed batch call: the accepted orders, or the error naming the failed entries (titled `title`).
  template <class Record>
  static Async<std::vector<Unified<Record>>> batch_call(Context context, const common::Route& route,
                                                        std::vector<common::EntryIds> sent, common::SignedQuery query,
                                                        std::string description, std::string_view title) {
    auto uri = binance::batch_uri(context.connection->base_url, *context.signer, std::move(query));
    if (!uri) co_return zt_core::failed(uri);
    binance_family::log_signed_url(context.connection->log_target, "after sign: ", *uri);
    auto reply = co_await common::call<std::vector<BatchItem<Record>>>(
        *context.connection, route, common::Request{std::move(description)}.uri(std::move(*uri)));
    if (!reply) co_return zt_core::failed(reply);
    const auto convert = [](Record r) { return into_unified(std::move(r)); };
    co_return common::finish(batch_outcome(sent, std::move(*reply), convert), title);
  }
};

}  // namespace zt_exchanges::binance::futures
