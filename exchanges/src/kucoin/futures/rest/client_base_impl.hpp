// The members of `kucoin::futures::rest::ClientBase` and the routes both KuCoin futures markets call. A market
// client's .cpp includes this and instantiates its base once (`template class futures::rest::ClientBase<Market>;`).
#pragma once

#include <iterator>
#include <string>
#include <variant>

#include "common/own_list.hpp"
#include "common/rest_client_base_impl.hpp"
#include "kucoin/futures/rest/requests.hpp"
#include "kucoin/numbered_pages.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/excerpt.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/kucoin/api.hpp"
#include "zt_exchanges/kucoin/error_handler.hpp"
#include "zt_exchanges/kucoin/futures/rest/client_base.hpp"
#include "zt_exchanges/kucoin/headers_builder.hpp"

namespace zt_exchanges::kucoin::futures::rest {

namespace routes {
using enum zt_core::client::rest::common::HTTPMethod;
using common::Route;

inline constexpr Route kPlaceOrder{POST, "/api/v1/orders", "place_order", "Unable to parse order: "};
inline constexpr Route kCancel{DELETE, "/api/v1/orders/{id}", "cancel_order", "Unable to parse cancel order: "};
// KuCoin reads /api/v1/orders/{id} as its own order id; a client's id has this route, with the contract's "symbol".
inline constexpr Route kCancelByClientId{DELETE, "/api/v1/orders/client-order/{id}", "cancel_order",
                                         "Unable to parse cancel order: "};
// Cancels the orders on the book only ("Cancel Multiple Futures Limit orders"); the untriggered stops have their
// own cancel-all ("Cancel Multiple Futures Stop orders"). A single cancel takes either kind of order.
inline constexpr Route kCancelAll{DELETE, "/api/v1/orders", "cancel_all_orders", ""};
inline constexpr Route kCancelAllStops{DELETE, "/api/v1/stopOrders", "cancel_all_orders", ""};
inline constexpr Route kOpenOrders{GET, "/api/v1/orders", "get_open_orders", "Unable to parse order: "};
// The stops waiting on their trigger, which the order list leaves out ("Get Untriggered Stop Order List").
inline constexpr Route kOpenStops{GET, "/api/v1/stopOrders", "get_open_orders", "Unable to parse order: "};
// The largest page of both lists: KuCoin futures API, "Get Order List" and "Get Untriggered Stop Order List"
// (pageSize at most 1000).
inline constexpr std::string_view kOpenOrdersPageSize = "1000";
inline constexpr Route kBalance{GET, "/api/v1/account-overview", "get_account_balance", "Unable to parse balance: "};
inline constexpr std::string_view kContractPath = "/api/v1/contracts/{symbol}";
}  // namespace routes

template <class Market>
auto ClientBase<Market>::load(RestConfigCachedWithAPIPassphrase config) -> asio::awaitable<zt_core::Result<Parts>> {
  std::string client_id = config.client_id.value_or(to_string(Market::kApi));
  auto connection = common::connect({
      .client_id = client_id,
      .exchange = Market::kExchange,
      .error_hook = make_error_hook(),
      .signer = std::make_shared<HeadersBuilderKucoin>(Market::kApi, std::move(config.api_key), config.api_secret,
                                                       std::move(config.api_passphrase)),
      .base_url = std::string{kucoin::base_url(Market::kApi, config.environment, EndpointKind::Rest)},
      .log_target = Market::kLogTarget,
  });
  const auto fetch = [&] { return fetch_contracts(connection); };
  const auto symbol_of = [](const models::SymbolInfoResult& contract) { return contract.symbol; };
  const auto convert_one = [](const models::SymbolInfoResult& contract) {
    return Market::kContractIntoUnified(contract);
  };
  // Linear and inverse share the futures host and so the exchange key; the loader qualifies it with the market,
  // so neither market's records are stamped with the other's exchange value.
  auto instruments = co_await common::load_instruments_fetch_first<models::SymbolInfoResult>(
      std::move(config.cache), get_cache_key(Market::kApi, config.environment, EndpointKind::Rest, "symbol_info"),
      Market::kExchange, fetch, symbol_of, convert_one);
  if (!instruments) co_return zt_core::failed(instruments);
  co_return Parts{std::move(connection), std::move(client_id), std::move(instruments->by_symbol),
                  std::move(instruments->unified), std::move(instruments->unread)};
}

template <class Market>
auto ClientBase<Market>::get_symbol_info(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra) const
    -> Async<common::SymbolInfoMap> {
  if (!pair) co_return this->unified_symbol_info_;
  std::string symbol = pair->symbol_by_exchange(Market::kExchange);
  const auto found = this->unified_symbol_info_.find(symbol);
  if (found == this->unified_symbol_info_.end()) {
    if (auto listed = this->check_listed(*pair, std::nullopt); !listed) co_return zt_core::failed(listed);
    co_return zt_core::fail("Unable to find symbol info for " + pair->symbol());
  }
  co_return common::SymbolInfoMap{{std::move(symbol), found->second}};
}

template <class Market>
auto ClientBase<Market>::place_order(entities::OrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Create>> {
  auto order = requests::order_body(request, this->symbol_info_, Market::kSizing, Market::kExchange);
  if (!order) co_return zt_core::failed(order);
  auto reply = co_await common::call<models::Response<models::CreateOrderResult>>(
      this->connection_, routes::kPlaceOrder,
      common::Request{zt_core::text::lazy_debug("Place order for ", request)}.body(common::JsonBody::of(order->body)));
  if (!reply) co_return zt_core::failed(reply);
  co_return models::into_unified(std::move(reply->result), request, std::move(order->client_oid), Market::kExchange);
}

template <class Market>
auto ClientBase<Market>::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  const auto* client_id = std::get_if<entities::ClientOrderId>(&request.order_id);
  common::Request cancel{"Cancel order"};
  if (client_id != nullptr) {
    if (!request.currency_pair)
      co_return zt_core::fail(std::string{entities::debug_name(Market::kExchange)} +
                              " needs the currency pair to cancel an order by its client order id");
    cancel = std::move(cancel).segment("id", client_id->value).query(
        common::Params{{"symbol", request.currency_pair->symbol_by_exchange(Market::kExchange)}});
  } else {
    cancel = std::move(cancel).segment("id", std::get<entities::ExchangeOrderId>(request.order_id).value);
  }
  auto reply = co_await common::call<models::Response<models::CancelOrderResult>>(
      this->connection_, client_id != nullptr ? routes::kCancelByClientId : routes::kCancel, std::move(cancel));
  if (!reply) co_return zt_core::failed(reply);
  co_return models::cancel_into_unified(std::move(reply->result), Market::kExchange);
}

template <class Market>
auto ClientBase<Market>::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  const common::Params query{{"symbol", request.currency_pair.symbol_by_exchange(Market::kExchange)}};
  auto plain = co_await common::call_unread(this->connection_, routes::kCancelAll,
                                            common::Request{"Cancel all order"}.query(query));
  if (!plain) co_return plain;
  co_return co_await common::call_unread(this->connection_, routes::kCancelAllStops,
                                         common::Request{"Cancel all order"}.query(query));
}

template <class Market>
auto ClientBase<Market>::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  using Page = models::GetOrderResultData;
  const common::Params query = requests::open_orders_query(pair, extra, Market::kExchange);
  // The untriggered stops first, then the orders: a stop that triggers between the two reads has left the first
  // list for the second, so it is listed (once, as the order it became) rather than in neither.
  common::Params stop_query = query;
  stop_query.erase("status");  // the stop list holds the untriggered stops only, and takes no status
  auto listing = list_numbered_pages<models::Response<models::StopOrderResultData>>(  // GCC 12: named
      this->connection_, routes::kOpenStops, "Get all open order", stop_query, routes::kOpenOrdersPageSize);
  auto stop_pages = co_await std::move(listing);
  if (!stop_pages) co_return zt_core::failed(stop_pages);
  auto pages = co_await list_numbered_pages<models::Response<Page>>(
      this->connection_, routes::kOpenOrders, "Get all open order", query, routes::kOpenOrdersPageSize);
  if (!pages) co_return zt_core::failed(pages);
  using Order = entities::UnifiedOrder<Records::Query>;
  std::vector<entities::LeftOutOrder> left_out = std::move(pages->items.left_out);
  entities::OpenOrderListing<Order> orders{models::into_unified(std::move(*pages), Market::kExchange),
                                           std::move(left_out)};
  // A stop that reads and does not convert (it names no direction) is left out, named, as an order is.
  const auto name_of = [](const auto& record) { return std::pair{record.id, record.symbol}; };
  auto stops = common::converted_orders<Order>(
      std::move(stop_pages->items), Market::kLogTarget, name_of,
      [](models::StopOrderResult stop) { return models::into_unified(std::move(stop), Market::kExchange); });
  // A stop that triggered between the two reads is in both, under its one id: listed once, as the order it became.
  orders.append_unlisted(std::move(stops));
  if constexpr (Market::kSizing.unit == Sizing::Unit::BaseAsset) {
    // Orders are placed in the base asset, so a listed order says so too. An order of a contract the client has
    // not loaded (listed since), or whose size does not convert, is left out with a warning rather than report
    // its contracts as the base asset, and hides none of the others.
    orders = common::converted_orders<Order>(
        std::move(orders), Market::kLogTarget, [&](const Order& order) { return name_of(order.orig); },
        [this](Order order) -> zt_core::Result<Order> {
          const auto* contract = common::find_instrument(this->symbol_info_, order.orig.symbol);
          if (contract == nullptr) return zt_core::fail("the contract is not loaded");
          auto base = models::base_quantity(order.orig.size, contract->multiplier);
          if (!base) return zt_core::failed(base);
          order.quantity = *base;
          return order;
        });
  }
  co_return orders;
}

template <class Market>
auto ClientBase<Market>::get_account_balance(std::optional<std::vector<std::string>> coins, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  std::vector<common::Params> queries;
  if (!coins) {
    queries.push_back({{"type", "trade"}});
  } else {
    for (std::string& coin : *coins) queries.push_back({{"currency", std::move(coin)}, {"type", "trade"}});
  }
  std::vector<entities::UnifiedBalance> balances;
  for (common::Params& query : queries) {
    auto asking = common::call<models::Response<models::GetBalanceResult>>(  // GCC 12: named, not a temporary
        this->connection_, routes::kBalance, common::Request{"Get Balance"}.query(std::move(query)));
    auto reply = co_await std::move(asking);
    if (!reply) co_return zt_core::failed(reply);
    balances.push_back(models::into_unified(std::move(reply->result), Market::kExchange));
  }
  co_return balances;
}

template <class Market>
auto ClientBase<Market>::get_funding_rate(entities::CurrencyPair pair) const -> Async<entities::UnifiedFundingRate> {
  static constexpr common::Route kFundingRate{routes::GET, routes::kContractPath, "get_funding_rate",
                                             Market::kFundingParsePrefix};
  std::string description = "Funding rate for '" + zt_core::text::debug(pair) + "'";
  auto reply = co_await common::call<models::Response<models::SymbolInfoResult>>(
      this->connection_, kFundingRate,
      common::Request{std::move(description)}.segment("symbol", pair.symbol_by_exchange(Market::kExchange)));
  if (!reply) co_return zt_core::failed(reply);
  co_return models::funding_into_unified(reply->result, std::move(pair), Market::kExchange,
                                         Market::kFundingParsePrefix);
}

}  // namespace zt_exchanges::kucoin::futures::rest
