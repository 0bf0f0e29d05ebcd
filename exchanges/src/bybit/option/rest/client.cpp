// Bybit option REST client: routes, the instrument load and the operations. Bodies and queries are in
// requests.cpp, the cursor walks in bybit/paging; reading replies, checks and the instrument cache come from
// common/.
#include "zt_exchanges/bybit/option/rest/client.hpp"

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
#include "zt_exchanges/bybit/option/rest/models.hpp"
#include "zt_exchanges/common/batch.hpp"
#include "zt_exchanges/common/route.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"

namespace zt_exchanges::bybit::option::rest::client {

namespace bm = bybit::models;
using entities::Exchange;
using zt_core::failed;
using zt_core::client::rest::exchange_client::JsonBody;

namespace {

constexpr Exchange kExchange = Exchange::BybitOption;
// The largest page GET /v5/market/instruments-info serves, so the whole list takes as few requests as it can.
constexpr std::string_view kInstrumentsPageSize = "1000";

using common::Request;
using common::Route;
using enum zt_core::client::rest::common::HTTPMethod;

using namespace bybit::market_routes;

}  // namespace

asio::awaitable<Result<bm::GetOptionSymbolResult>> get_symbol_info(std::string base_url, ExchangeClient rest_client,
                                                                   std::optional<entities::CurrencyPair> symbol,
                                                                   traits::MaybeExtra params) {
  const common::Connection connection{std::move(rest_client), std::move(base_url), kLogTarget};
  auto query = requests::instruments_query(symbol, params);
  if (!query) co_return failed(query);
  query->try_emplace("limit", kInstrumentsPageSize);
  co_return co_await paging::instruments<bm::GetOptionSymbolResult, models::GetOptionSymbolPage>(
      connection, kSymbolInfo, std::move(*query));
}

Client::Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
               traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
    : common::RestClientBase<Market>{std::move(connection), std::move(client_id), std::move(symbol_info),
                                     std::move(unified_symbol_info), std::move(unread)} {}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPI config) {
  auto market = bybit::connect_market({API::OptionV5, kExchange, kLogTarget, kDefaultRecvWindowMs}, config);
  if (!market) co_return failed(market);
  auto& connection = market->connection;
  const auto fetch = [&] {
    return client::get_symbol_info(connection.base_url, connection.rest, std::nullopt, std::nullopt);
  };
  const auto symbol_of = [](const auto& record) { return record.symbol; };
  using List = bm::GetOptionSymbolResult;
  auto instruments = co_await common::load_instruments<List, &List::list>(
      std::move(config.cache), std::move(market->cache_key), fetch, symbol_of);
  if (!instruments) co_return failed(instruments);
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(market->client_id),
                                     std::move(instruments->by_symbol), std::move(instruments->unified), std::move(instruments->unread));
}

Result<common::SymbolKey> Market::symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra& extra) {
  auto symbol = bm::option_symbol(pair, extra);
  if (!symbol) return failed(symbol);
  return common::SymbolKey{*symbol, *symbol};
}

// ---- orders --------------------------------------------------------------------------------------------------

auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  auto body = requests::order_body(request, symbol_info_, true);
  if (!body) co_return failed(body);
  auto reply = co_await common::call<bm::Response<bm::CreateOrderResult>>(
      connection_, kPlaceOrder, Request{zt_core::text::lazy_debug("Place order for ", request)}.body(JsonBody::of(*body)));
  if (!reply) co_return failed(reply);
  co_return bm::into_unified(*reply, request, kExchange);
}

auto Client::place_batch_order(std::vector<entities::OrderRequest> requests) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchCreate>>> {
  const auto entry = [&](const auto& r) { return requests::order_body(r, symbol_info_, false); };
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
  auto body = requests::cancel_body(request, true);
  if (!body) co_return failed(body);
  auto reply = co_await common::call<bm::Response<bm::CancelOrderResult>>(
      connection_, kCancelOrder, Request{"Cancel order"}.body(JsonBody::of(*body)));
  if (!reply) co_return failed(reply);
  co_return bm::cancel_into_unified(*reply, kExchange);
}

// Its answer is read as the other markets' is ("success" "0" is a failure); Bybit caps no option cancel-all, so
// one call is the whole of it.
auto Client::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  auto body = requests::cancel_all(request);
  if (!body) co_return failed(body);
  auto cancelled = co_await cancel_all::orders(connection_, kCancelAll, std::move(*body), 0);
  if (!cancelled) co_return failed(cancelled);
  co_return zt_core::Result<void>{};
}

auto Client::cancel_batch_order(std::vector<entities::CancelOrderRequest> requests) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchCancel>>> {
  const auto entry = [](const auto& r) { return requests::cancel_body(r, false); };
  auto body = order_fields::batch_body(requests::kCategory, requests, entry);
  if (!body) co_return failed(body);
  auto reply = co_await common::call<bm::Response<bm::CancelBatchOrderInfo>>(
      connection_, kCancelBatch, Request{"Cancel order"}.body(JsonBody::of(*body)));
  if (!reply) co_return failed(reply);
  co_return common::finish(bm::cancel_into_unified(order_fields::ids_sent(*body), *reply, kExchange),
                           "Cancel batch order");
}

auto Client::replace_order(entities::ReplaceOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Replace>> {
  auto body = requests::amend_body(request, symbol_info_, true);
  if (!body) co_return failed(body);
  auto reply = co_await common::call<bm::Response<bm::ReplaceOrderResult>>(
      connection_, kReplaceOrder,
      Request{zt_core::text::lazy_debug("Replace order for ", request)}.body(JsonBody::of(*body)));
  if (!reply) co_return failed(reply);
  co_return bm::into_unified(*reply, request, kExchange);
}

auto Client::replace_batch_order(std::vector<entities::ReplaceOrderRequest> requests) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchReplace>>> {
  const auto entry = [&](const auto& r) { return requests::amend_body(r, symbol_info_, false); };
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

auto Client::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  auto query = requests::open_orders_query(pair, extra);
  if (!query) co_return failed(query);
  auto orders = co_await paging::open_orders(connection_, kOpenOrders, std::move(*query));
  if (!orders) co_return failed(orders);
  co_return orders->unified();
}

// ---- positions and wallet ------------------------------------------------------------------------------------

auto Client::get_open_positions(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenPositionListing> {
  auto reading = open_position_records(pair, std::move(extra));
  co_return co_await positions::own(std::move(reading), std::move(pair), kExchange, unified_symbol_info_, kLogTarget);
}

auto Client::open_position_records(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<zt_core::json::Records<bm::PositionInfo>> {
  auto query = requests::positions_query(pair, extra);
  if (!query) co_return failed(query);
  co_return co_await paging::position_records(connection_, kOpenPositions, "Get open positions", std::move(*query));
}

auto Client::get_account_balance(std::optional<std::vector<std::string>> coins, traits::MaybeExtra extra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  return wallet::balances(wallet_records(std::move(coins), std::move(extra)), kExchange, kLogTarget);
}

auto Client::wallet_records(std::optional<std::vector<std::string>> coins, traits::MaybeExtra extra) const
    -> Async<bm::GetBalanceResult> {
  return wallet::records(connection_, kBalance, order_fields::wallet_query(coins, extra));
}

}  // namespace zt_exchanges::bybit::option::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::bybit::option::rest::client::Market>;
