// Bybit linear REST client: routes, the instrument load and the seventeen operations. Bodies and queries are in
// requests.cpp; reading replies, paging, checks and the instrument cache come from common/.
#include "zt_exchanges/bybit/linear/rest/client.hpp"

#include "bybit/cancel_all.hpp"
#include "bybit/market.hpp"
#include "bybit/market_routes.hpp"
#include "bybit/order_fields.hpp"
#include "bybit/paging.hpp"
#include "bybit/positions.hpp"
#include "bybit/wallet.hpp"
#include "common/rest_client_base_impl.hpp"
#include "requests.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/bybit/api.hpp"
#include "zt_exchanges/bybit/futures_instruments.hpp"
#include "zt_exchanges/common/batch.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/paging.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"

namespace zt_exchanges::bybit::linear::rest::client {

namespace bm = bybit::models;
using entities::Exchange;
using requests::Body;
using requests::Query;
using zt_core::failed;
using zt_core::client::rest::exchange_client::JsonBody;

namespace {

constexpr Exchange kExchange = Exchange::BybitLinear;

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
  auto market = bybit::connect_market({API::LinearV5, kExchange, kLogTarget, kDefaultRecvWindowMs}, config);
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

namespace {

// An order's reply read into the unified order. A frame of its own, small enough for Asio to reuse: the body's
// making and the route's call stay out of it.
asio::awaitable<zt_core::Result<entities::UnifiedOrder<Records::Create>>> placed(
    asio::awaitable<zt_core::Result<bm::Response<bm::CreateOrderResult>>> sent, entities::OrderRequest request) {
  auto reply = co_await std::move(sent);
  if (!reply) co_return failed(reply);
  co_return bm::into_unified(*reply, request, kExchange);
}

}  // namespace

// Not a coroutine: the body is made and the call set up here, and its caller awaits the answer at once.
auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  auto order = requests::single_order(request, symbol_info_);
  if (!order) return zt_core::ready<zt_core::Result<entities::UnifiedOrder<Records::Create>>>(failed(order));
  auto sent = common::call<bm::Response<bm::CreateOrderResult>>(
      connection_, kPlaceOrder,
      Request{zt_core::text::lazy_debug("Place order for ", request)}
          .body(std::move(order->body))
          .headers(std::move(order->headers)));
  return placed(std::move(sent), std::move(request));
}

auto Client::place_batch_order(std::vector<entities::OrderRequest> requests) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchCreate>>> {
  const auto entry = [&](const auto& r) { return requests::batch_order_entry(r, symbol_info_); };
  auto body = order_fields::batch_body(requests::kCategory, requests, entry);
  if (!body) co_return failed(body);
  auto reply = co_await common::call<bm::Response<bm::CreateBatchOrderInfo>>(
      connection_, kPlaceBatch,
      Request{zt_core::text::lazy_debug("Place batch order for ", requests)}.body(JsonBody::of(*body)));
  if (!reply) co_return failed(reply);
  co_return common::finish(bm::into_unified(order_fields::ids_sent(*body), *reply, kExchange), "Place batch order");
}

auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  auto entry = requests::cancel_entry(request);
  if (!entry) co_return failed(entry);
  auto reply = co_await common::call<bm::Response<bm::CancelOrderResult>>(
      connection_, kCancelOrder,
      Request{"Cancel order"}.body(JsonBody::of(requests::with_category(std::move(*entry)))));
  if (!reply) co_return failed(reply);
  co_return bm::cancel_into_unified(*reply, kExchange);
}

auto Client::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  auto cancelled = co_await cancel_all::orders(connection_, kCancelAll, requests::cancel_all(request),
                                               cancel_all::kMostPerCall);
  if (!cancelled) co_return failed(cancelled);
  co_return zt_core::Result<void>{};
}

auto Client::replace_order(entities::ReplaceOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Replace>> {
  auto amend = requests::single_amend(request, symbol_info_);
  if (!amend) co_return failed(amend);
  auto reply = co_await common::call<bm::Response<bm::ReplaceOrderResult>>(
      connection_, kReplaceOrder,
      Request{zt_core::text::lazy_debug("Replace order for ", request)}
          .body(JsonBody::of(amend->body))
          .headers(std::move(amend->headers)));
  if (!reply) co_return failed(reply);
  co_return bm::into_unified(*reply, request, kExchange);
}

auto Client::cancel_batch_order(std::vector<entities::CancelOrderRequest> requests) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchCancel>>> {
  const auto entry = [](const auto& r) { return requests::cancel_entry(r); };
  auto body = order_fields::batch_body(requests::kCategory, requests, entry);
  if (!body) co_return failed(body);
  auto reply = co_await common::call<bm::Response<bm::CancelBatchOrderInfo>>(
      connection_, kCancelBatch, Request{"Cancel batch order"}.body(JsonBody::of(*body)));
  if (!reply) co_return failed(reply);
  co_return common::finish(bm::cancel_into_unified(order_fields::ids_sent(*body), *reply, kExchange),
                           "Cancel batch order");
}

auto Client::replace_batch_order(std::vector<entities::ReplaceOrderRequest> requests) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchReplace>>> {
  const auto entry = [&](const auto& r) { return requests::amend_entry(r, symbol_info_); };
  auto body = order_fields::batch_body(requests::kCategory, requests, entry);
  if (!body) co_return failed(body);
  auto reply = co_await common::call<bm::Response<bm::ReplaceBatchOrderInfo>>(
      connection_, kReplaceBatch,
      Request{zt_core::text::lazy_debug("Replace order for ", requests)}.body(JsonBody::of(*body)));
  if (!reply) co_return failed(reply);
  co_return common::finish(bm::replace_into_unified(order_fields::ids_sent(*body), *reply, kExchange),
                           "Replace batch order");
}

// ---- order queries -------------------------------------------------------------------------------------------

auto Client::get_order(entities::CancelOrderRequest request) const -> Async<entities::UnifiedOrder<Records::Query>> {
  auto query = requests::order_query(request.currency_pair, request.order_id, request.extra_params, true);
  if (!query) co_return failed(query);
  auto reply = co_await common::call<bm::Response<bm::GetOrderResult>>(
      connection_, kGetOrder, Request{"Get order"}.query(std::move(*query)));
  if (!reply) co_return failed(reply);
  co_return bm::into_unified<entities::UnifiedOrder<bm::GetOrderResult>>(reply->result);
}

auto Client::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  auto query = requests::order_query(pair, std::nullopt, extra, false);
  if (!query) co_return failed(query);
  auto queries = requests::per_settle_coin(std::move(*query), requests::settle_coins(symbol_info_),
                                           requests::Named::BySymbolBaseOrSettleCoin);
  paging::OpenOrders collected;
  for (Query& one : queries) {
    auto walking = paging::open_orders(connection_, kOpenOrders, std::move(one));  // GCC 12: named
    auto orders = co_await std::move(walking);
    if (!orders) co_return failed(orders);
    collected.append(std::move(*orders));
  }
  co_return collected.unified();
}

// ---- positions -----------------------------------------------------------------------------------------------

namespace {

// The records of GET /v5/position/list for each query in turn, every page of each; the first failed page fails
// the list.
asio::awaitable<zt_core::Result<std::vector<bm::PositionInfo>>> position_records(const common::Connection& connection,
                                                                                const Route& route,
                                                                                std::string_view description,
                                                                                std::vector<Query> queries) {
  std::vector<bm::PositionInfo> records;
  for (Query& query : queries) {
    auto walking = paging::positions(connection, route, std::string{description}, std::move(query));  // GCC 12
    auto listed = co_await std::move(walking);
    if (!listed) co_return failed(listed);
    std::move(listed->begin(), listed->end(), std::back_inserter(records));
  }
  co_return records;
}

// The same read record by record: a position that does not read is kept aside, the walk going on.
asio::awaitable<zt_core::Result<zt_core::json::Records<bm::PositionInfo>>> position_records_each(
    const common::Connection& connection, const Route& route, std::string_view description,
    std::vector<Query> queries) {
  zt_core::json::Records<bm::PositionInfo> records;
  for (Query& query : queries) {
    auto walking = paging::position_records(connection, route, std::string{description}, std::move(query));  // GCC 12
    auto listed = co_await std::move(walking);
    if (!listed) co_return failed(listed);
    records.append(std::move(*listed));
  }
  co_return records;
}

auto open_positions_queries(std::optional<entities::CurrencyPair> pair, const traits::MaybeExtra& extra,
                            const InstrumentMap& symbol_info) {
  return requests::per_settle_coin(requests::positions_query(pair, extra), requests::settle_coins(symbol_info),
                                   requests::Named::BySymbolOrSettleCoin);
}

}  // namespace

auto Client::get_open_positions(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenPositionListing> {
  auto reading = open_position_records(pair, std::move(extra));
  co_return co_await positions::own(std::move(reading), std::move(pair), kExchange, unified_symbol_info_, kLogTarget);
}

auto Client::open_position_records(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<zt_core::json::Records<bm::PositionInfo>> {
  co_return co_await position_records_each(connection_, kOpenPositions, "Get open positions",
                                           open_positions_queries(pair, extra, symbol_info_));
}

auto Client::get_position_info(traits::MaybeExtra extra) const -> Async<Records::PositionInfo> {
  auto query = requests::position_info_query(extra);
  if (!query) co_return failed(query);
  auto queries = requests::per_settle_coin(std::move(*query), requests::settle_coins(symbol_info_),
                                           requests::Named::BySymbolOrSettleCoin);
  co_return co_await position_records(connection_, kPositionInfo, "Retrieving position info", std::move(queries));
}

// ---- wallet and account --------------------------------------------------------------------------------------

auto Client::get_account_balance(std::optional<std::vector<std::string>> coins, traits::MaybeExtra extra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  return wallet::balances(wallet_records(std::move(coins), std::move(extra)), kExchange, kLogTarget);
}

auto Client::wallet_records(std::optional<std::vector<std::string>> coins, traits::MaybeExtra extra) const
    -> Async<bm::GetBalanceResult> {
  return wallet::records(connection_, kBalance, requests::wallet_query(coins, extra));
}

auto Client::get_account_info() const -> Async<Records::AccountInfo> {
  auto reply =
      co_await common::call<bm::AccountInfoResponse>(connection_, kAccountInfo, Request{"Retrieving account info"});
  if (!reply) co_return failed(reply);
  co_return std::move(reply->result);
}

// ---- fees and funding ----------------------------------------------------------------------------------------

auto Client::get_fee_rate(std::optional<entities::CurrencyPair> pair) const -> Async<Records::FeeRate> {
  Query query{{"category", std::string{requests::kCategory}}};
  if (pair) query["symbol"] = pair->symbol();
  auto reply = co_await common::call<bm::Response<bm::FeeRateResponse>>(
      connection_, kFeeRate, Request{"Retrieving fee rate"}.query(std::move(query)));
  if (!reply) co_return failed(reply);
  co_return std::move(reply->result.list);
}

auto Client::get_funding_rate(entities::CurrencyPair pair) const -> Async<entities::UnifiedFundingRate> {
  Query query{{"category", std::string{requests::kCategory}}, {"symbol", pair.symbol_by_exchange(kExchange)}};
  auto reply = co_await common::call<bm::Response<bm::GetFundingRateResult>>(
      connection_, kFundingRate,
      Request{"Recent Funding rate for '" + pair.to_string() + "'"}.query(std::move(query)));
  if (!reply) co_return failed(reply);
  if (reply->result.list.empty())
    co_return zt_core::fail("Exchange returned no ticker for " + pair.symbol_by_exchange(kExchange));
  // The ticker's own symbol is looked up, not the pair asked for.
  co_return bm::into_unified(reply->result.list.front(), kExchange, unified_symbol_info_);
}

}  // namespace zt_exchanges::bybit::linear::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::bybit::linear::rest::client::Market>;
