// The operations of `binance_family::SpotClient<Market>`, included by the .cpp of each market that instantiates
// it. The order calls are the Binance scheme's single-order calls, the new-order query its spot form, the order
// and balance records Binance spot's unless the market names its own.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>

#include "common/binance_family_orders.hpp"
#include "common/rest_client_base_impl.hpp"
#include "zt_exchanges/binance/models.hpp"
#include "zt_exchanges/binance/spot/rest/models.hpp"
#include "zt_exchanges/common/binance_family_spot.hpp"
#include "zt_exchanges/common/binance_family_spot_client.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/listed.hpp"

namespace zt_exchanges::common::binance_family {

namespace spot_client {

namespace entities = zt_core::domain::exchanges::entities;
using enum zt_core::client::rest::common::HTTPMethod;

inline constexpr std::string_view kParseOrder = "Unable to parse order: ";
inline constexpr Route kOpenOrders{GET, "/api/v3/openOrders", "get_open_orders", kParseOrder};
// The balance reply's parse prefix is that of the orders.
inline constexpr Route kBalance{GET, "/sapi/v1/capital/config/getall", "get_account_balance", kParseOrder};
inline constexpr Route kDepth{GET, "/api/v3/depth", "get_order_book_snapshot", "Unable to parse order book: "};

// Those the open-orders query passes on besides "limit".
inline constexpr std::array<std::string_view, 4> kOpenOrderExtras{"orderId", "startTime", "endTime", "orderLinkId"};
inline constexpr std::string_view kLimitOutOfRange = "Invalid limit request params input, only 1 to 1000 are valid!";

// What names an open order left out of GET /api/v3/openOrders.
template <class Market>
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = Market::kLogTarget;
  static constexpr std::string_view kIdKey = "orderId";
  static constexpr std::string_view kClientIdKey = "clientOrderId";
  static constexpr std::string_view kSymbolKey = "symbol";
};

// The unified order of a reply: by the market's own conversion where it names one (its own records), else by
// Binance's spot one.
template <class Market, class Record>
auto unified(Record record) {
  if constexpr (requires { Market::unified(std::move(record)); })
    return Market::unified(std::move(record));
  else
    return binance::spot::rest::models::unified_order(std::move(record), Market::kExchange);
}

// The market of the shared order calls.
template <class Market>
struct OrderMarket {
  using Records = typename Market::Records;
  using InstrumentMap = typename Market::InstrumentMap;
  static constexpr entities::Exchange kExchange = Market::kExchange;
  static constexpr OrderRoutes kRoutes{
      .place = {POST, "/api/v3/order", "place_order", kParseOrder},
      .cancel = {DELETE, "/api/v3/order", "cancel_order", kParseOrder},
      .cancel_all = {DELETE, "/api/v3/openOrders", "cancel_all_orders", kParseOrder}};
  static constexpr OrderLog kOrderLog{zt_core::log::Level::Debug, "", false};
  static zt_core::Result<Params> new_order(const entities::OrderRequest& request, const InstrumentMap& instruments) {
    return Market::new_order(request, instruments);
  }
  static std::string order_symbol(const entities::CurrencyPair& pair) { return pair.symbol(); }
  static auto placed(typename Records::Create record, const SymbolInfoMap&, const entities::OrderRequest& request) {
    if constexpr (requires { Market::placed(std::move(record), request); })
      return Market::placed(std::move(record), request);
    else
      return unified<Market>(std::move(record));
  }
  static auto cancelled(typename Records::Cancel record) { return unified<Market>(std::move(record)); }
};

// Where a market reads its balances: the Binance scheme's coin list, or its own route and record where it names
// them (`Market::Balance`, `Market::kBalance`, `Market::balances`).
template <class Market>
struct Balances {
  using Reply = std::vector<binance::spot::rest::models::GetBalanceResult>;
  static constexpr const Route& kRoute = kBalance;
  static auto unified(Reply reply) {
    return binance::spot::rest::models::into_unified(std::move(reply), Market::kExchange);
  }
};
template <class Market>
  requires requires { typename Market::Balance; }
struct Balances<Market> {
  using Reply = typename Market::Balance;
  static constexpr const Route& kRoute = Market::kBalance;
  static auto unified(Reply reply) { return Market::balances(std::move(reply)); }
};

inline zt_core::Result<Params> open_orders_query(const std::optional<entities::CurrencyPair>& pair,
                                                 const zt_core::domain::exchanges::traits::MaybeExtra& extra) {
  Params query;
  if (pair) query["symbol"] = pair->symbol();
  if (!extra) return query;
  for (const auto& [key, value] : *extra) {
    if (key == "limit") {
      auto limit = params::bounded<std::uint16_t>(key, value, 1, 1000, kLimitOutOfRange);
      if (!limit) return zt_core::failed(limit);
      query[key] = value;  // as given: "0100" is sent as it came
    } else if (std::ranges::find(kOpenOrderExtras, key) != kOpenOrderExtras.end()) {
      query[key] = value;
    }
  }
  return query;
}

inline entities::UnifiedOrderBook order_book(const binance::models::OrderBookSnapshot& snapshot,
                                             entities::CurrencyPair pair, entities::Exchange exchange) {
  const auto levels = [](const std::vector<binance::models::Level>& in) {
    std::vector<entities::Level> out;
    out.reserve(in.size());
    for (const binance::models::Level& level : in) out.push_back({.price = level.price, .quantity = level.quantity});
    return out;
  };
  // The depth reply carries no time of its own: the book is stamped when it was read.
  return entities::UnifiedOrderBook{
      .update_id = snapshot.last_update_id,
      .symbol = std::move(pair),
      .bids = levels(snapshot.bids),
      .asks = levels(snapshot.asks),
      .time = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
      .exchange = exchange};
}

}  // namespace spot_client

template <class Market>
auto SpotClient<Market>::place_order(zt_core::domain::exchanges::entities::OrderRequest request) const
    -> Async<Order<typename Records::Create>> {
  return SingleOrders<spot_client::OrderMarket<Market>>::place(orders(), std::move(request));
}

template <class Market>
auto SpotClient<Market>::cancel_order(zt_core::domain::exchanges::entities::CancelOrderRequest request) const
    -> Async<Order<typename Records::Cancel>> {
  return SingleOrders<spot_client::OrderMarket<Market>>::cancel(orders(), std::move(request));
}

template <class Market>
auto SpotClient<Market>::cancel_all_orders(zt_core::domain::exchanges::entities::CancelAllOrdersRequest request) const
    -> Async<void> {
  return SingleOrders<spot_client::OrderMarket<Market>>::cancel_all(orders(), std::move(request));
}

template <class Market>
auto SpotClient<Market>::get_open_orders(std::optional<Pair> pair, MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<Order<typename Records::Query>>> {
  const Route& route = spot_client::kOpenOrders;
  auto query = spot_client::open_orders_query(pair, extra);
  if (!query) co_return zt_core::failed(query);
  auto uri = build_keyed_uri_now(this->connection_.base_url, route.path, *query, &signer_->rkey(), true);
  if (!uri) co_return zt_core::failed(uri);
  // Read order by order: one that does not read is left out, named, and the others returned.
  auto reply = co_await call<ListedReply<typename Records::Query, spot_client::OpenOrderKeys<Market>>>(
      this->connection_, route, Request{"Get open orders"}.uri(std::move(*uri)));
  if (!reply) co_return zt_core::failed(reply);
  std::vector<Order<typename Records::Query>> out;
  out.reserve(reply->list.size());
  for (auto& record : reply->list) out.push_back(spot_client::unified<Market>(std::move(record)));
  co_return zt_core::domain::exchanges::entities::OpenOrderListing<Order<typename Records::Query>>{
      std::move(out), std::move(reply->left_out)};
}

template <class Market>
auto SpotClient<Market>::get_account_balance(std::optional<std::vector<std::string>>, MaybeExtra) const
    -> Async<std::vector<zt_core::domain::exchanges::entities::UnifiedBalance>> {
  using Balances = spot_client::Balances<Market>;
  Params none;
  auto uri = build_keyed_uri_now(this->connection_.base_url, Balances::kRoute.path, none, &signer_->rkey(), true);
  if (!uri) co_return zt_core::failed(uri);
  auto reply = co_await call<typename Balances::Reply>(this->connection_, Balances::kRoute,
                                                       Request{"Get wallet balance"}.uri(std::move(*uri)));
  if (!reply) co_return zt_core::failed(reply);
  co_return Balances::unified(std::move(*reply));
}

template <class Market>
auto SpotClient<Market>::get_order_book_snapshot(Pair pair, MaybeExtra extra) const
    -> Async<zt_core::domain::exchanges::entities::UnifiedOrderBook> {
  const Route& route = spot_client::kDepth;
  Params query{{"symbol", Market::depth_symbol(pair)}};
  const auto depths = zt_core::domain::exchanges::entities::order_book_depth(Market::kExchange);
  const std::string* limit = params::find(extra, "limit");
  query["limit"] = limit ? *limit : std::to_string(depths.empty() ? 20 : depths.back());
  auto uri = build_keyed_uri_now(this->connection_.base_url, route.path, query, nullptr, false);
  if (!uri) co_return zt_core::failed(uri);
  auto reply = co_await call<binance::models::OrderBookSnapshot>(
      this->connection_, route, Request{"Order book for '" + pair.to_string() + "'"}.uri(std::move(*uri)));
  if (!reply) co_return zt_core::failed(reply);
  co_return spot_client::order_book(*reply, std::move(pair), Market::kExchange);
}

}  // namespace zt_exchanges::common::binance_family
