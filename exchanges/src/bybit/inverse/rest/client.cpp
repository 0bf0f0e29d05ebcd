// Bybit inverse REST client: routes, the instrument load and the operations. Bodies and queries are in
// requests.cpp; reading replies, paging, checks and the instrument cache come from common/.
#include "zt_exchanges/bybit/inverse/rest/client.hpp"

#include "bybit/cancel_all.hpp"
#include "bybit/market.hpp"
#include "bybit/market_routes.hpp"
#include "bybit/paging.hpp"
#include "bybit/positions.hpp"
#include "bybit/wallet.hpp"
#include "common/rest_client_base_impl.hpp"
#include "requests.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/bybit/api.hpp"
#include "zt_exchanges/bybit/futures_instruments.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"

namespace zt_exchanges::bybit::inverse::rest::client {

namespace bm = bybit::models;
using entities::Exchange;
using requests::Query;
using zt_core::failed;
using zt_core::client::rest::exchange_client::JsonBody;

namespace {

constexpr Exchange kExchange = Exchange::BybitInverse;

using common::Request;
using common::Route;
using enum zt_core::client::rest::common::HTTPMethod;

using namespace bybit::market_routes;

}  // namespace

asio::awaitable<Result<bm::GetFuturesSymbolResult>> get_symbol_info(std::string base_url, ExchangeClient rest_client,
                                                                    std::optional<entities::CurrencyPair> symbol,
                                                                    traits::MaybeExtra params) {
  auto query = bybit::futures_instruments_query(requests::kCategory, symbol, params);
  if (!query) co_return failed(query);
  common::Connection connection{std::move(rest_client), std::move(base_url), kLogTarget};
  co_return co_await bybit::fetch_futures_instruments(std::move(connection), std::move(*query));
}

Client::Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
               traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
    : common::RestClientBase<Market>{std::move(connection), std::move(client_id), std::move(symbol_info),
                                     std::move(unified_symbol_info), std::move(unread)} {}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPI config) {
  auto market = bybit::connect_market({API::InverseV5, kExchange, kLogTarget, kDefaultRecvWindowMs}, config);
  if (!market) co_return failed(market);
  auto& connection = market->connection;
  const auto fetch = [&] {
    return client::get_symbol_info(connection.base_url, connection.rest, std::nullopt, std::nullopt);
  };
  const auto symbol_of = [](const auto& record) { return record.symbol; };
  using List = bm::GetFuturesSymbolResult;
  auto instruments = co_await common::load_instruments<List, &List::list>(
      std::move(config.cache), std::move(market->cache_key), fetch, symbol_of);
  if (!instruments) co_return failed(instruments);
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(market->client_id),
                                     std::move(instruments->by_symbol), std::move(instruments->unified), std::move(instruments->unread));
}

// ---- orders --------------------------------------------------------------------------------------------------

auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  auto body = requests::order(request, symbol_info_);
  if (!body) co_return failed(body);
  auto reply = co_await common::call<bm::Response<bm::CreateOrderResult>>(
      connection_, kPlaceOrder, Request{zt_core::text::lazy_debug("Place order for ", request)}.body(JsonBody::of(*body)));
  if (!reply) co_return failed(reply);
  co_return bm::into_unified(*reply, request, kExchange);
}

auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  auto body = requests::cancel(request);
  if (!body) co_return failed(body);
  auto reply = co_await common::call<bm::Response<bm::CancelOrderResult>>(
      connection_, kCancelOrder, Request{"Cancel order"}.body(JsonBody::of(*body)));
  if (!reply) co_return failed(reply);
  co_return bm::cancel_into_unified(*reply, kExchange);
}

auto Client::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  auto cancelled = co_await cancel_all::orders(connection_, kCancelAll, requests::cancel_all(request),
                                               cancel_all::kMostPerCall);
  if (!cancelled) co_return failed(cancelled);
  co_return zt_core::Result<void>{};
}

// ---- queries -------------------------------------------------------------------------------------------------

auto Client::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  auto query = requests::open_orders_query(pair, extra);
  if (!query) co_return failed(query);
  auto orders = co_await paging::open_orders(connection_, kOpenOrders, std::move(*query));
  if (!orders) co_return failed(orders);
  co_return orders->unified();
}

auto Client::get_open_positions(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenPositionListing> {
  auto reading = open_position_records(pair, std::move(extra));
  co_return co_await positions::own(std::move(reading), std::move(pair), kExchange, unified_symbol_info_, kLogTarget);
}

auto Client::open_position_records(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<zt_core::json::Records<bm::PositionInfo>> {
  co_return co_await paging::position_records(connection_, kOpenPositions, "Get open positions",
                                              requests::positions_query(pair, extra));
}

auto Client::get_account_balance(std::optional<std::vector<std::string>> coins, traits::MaybeExtra extra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  return wallet::balances(wallet_records(std::move(coins), std::move(extra)), kExchange, kLogTarget);
}

auto Client::wallet_records(std::optional<std::vector<std::string>> coins, traits::MaybeExtra extra) const
    -> Async<bm::GetBalanceResult> {
  return wallet::records(connection_, kBalance, requests::wallet_query(coins, extra));
}

auto Client::get_funding_rate(entities::CurrencyPair pair) const -> Async<entities::UnifiedFundingRate> {
  Query query{{"category", std::string{requests::kCategory}}, {"symbol", pair.symbol_by_exchange(kExchange)}};
  auto reply = co_await common::call<bm::Response<bm::GetFundingRateResult>>(
      connection_, kFundingRate,
      Request{"Recent Funding rate for '" + pair.to_string() + "'"}.query(std::move(query)));
  if (!reply) co_return failed(reply);
  if (reply->result.list.empty())
    co_return zt_core::fail("Exchange returned no ticker for " + pair.symbol_by_exchange(kExchange));
  // The first ticker's own symbol is looked up, not the pair asked for.
  co_return bm::into_unified(reply->result.list.front(), kExchange, unified_symbol_info_);
}

}  // namespace zt_exchanges::bybit::inverse::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::bybit::inverse::rest::client::Market>;
