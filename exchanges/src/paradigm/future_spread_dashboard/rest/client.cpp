// Paradigm future-spread dashboard REST client: routes, the catalogue load and the operations. Sending, logging,
// reading, paging, the instrument cache and the refusals come from common/.
#include "zt_exchanges/paradigm/future_spread_dashboard/rest/client.hpp"

#include "common/rest_client_base_impl.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/paging.hpp"
#include "zt_exchanges/common/refusals.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/paradigm/api.hpp"
#include "zt_exchanges/paradigm/future_spread_dashboard/rest/error.hpp"
#include "zt_exchanges/paradigm/headers_builder.hpp"

namespace zt_exchanges::paradigm::future_spread_dashboard::rest::client {

using common::Request;
using common::Route;
using zt_core::failed;
using zt_core::client::rest::exchange_client::JsonBody;
using enum zt_core::client::rest::common::HTTPMethod;
using Body = zt_core::json::Value::Object;

namespace {

constexpr entities::Exchange kExchange = Market::kExchange;
constexpr std::string_view kParseOrder = "Unable to parse order: ";

// The routes of the future-spread dashboard this client calls.
constexpr Route kStrategies{GET, "/v1/fs/strategies", "get_strategies", "Unable to parse strategies: "};
constexpr Route kPlaceOrder{POST, "/v1/fs/orders", "place_order", kParseOrder};
constexpr Route kReplaceOrder{POST, "/v1/fs/orders/{id}/replace", "replace_order", kParseOrder};
constexpr Route kCancelOrder{DELETE, "/v1/fs/orders/{id}", "cancel_order", ""};
constexpr Route kCancelAll{DELETE, "/v1/fs/orders", "cancel_all_orders", ""};
constexpr Route kOpenOrders{GET, "/v1/fs/orders", "get_open_orders", kParseOrder};
constexpr Route kOrderBook{GET, "/v1/fs/strategies/{id}/order-book", "get_order_book_snapshot",
                           "Unable to parse order book: "};

// Amounts travel as the shortest decimal text of the double, never with an exponent ("100", "0.0000001").
std::string decimal(double value) { return zt_core::text::display_float(value); }

// The venue order id of a replace or cancel: Paradigm addresses orders by its own id only.
Result<std::string> venue_id(const entities::OrderId& order_id) {
  if (const auto* client_id = std::get_if<entities::ClientOrderId>(&order_id))
    return zt_core::fail("Client order id is not allowed! " + client_id->value);
  return std::get<entities::ExchangeOrderId>(order_id).value;
}

void copy_account(Body& body, const traits::MaybeExtra& extra) {
  if (!extra) return;
  if (auto account = extra->find("account_name"); account != extra->end()) body["account_name"] = account->second;
}

// Page after page of one cursor-paged route, joined: every page's results in order, the last page's cursors.
template <class Page>
asio::awaitable<Result<Page>> fetch_all(const common::Connection& connection, const Route& route,
                                        std::string description) {
  Page joined;
  const auto fetch = [&](const std::optional<std::string>& cursor) -> asio::awaitable<Result<Page>> {
    Request request{description};
    if (cursor) request = std::move(request).query({{"cursor", *cursor}});
    co_return co_await common::call<Page>(connection, route, std::move(request));
  };
  using List = decltype(Page::results);
  const auto take = [&](Page page) {
    std::size_t records = 0;  // what Paradigm listed, a record that did not read too
    if constexpr (requires { page.results.elements; })
      records = page.results.elements;
    else
      records = page.results.size();
    joined.prev = std::move(page.prev);
    joined.next = std::move(page.next);
    return common::Paged<List>{std::move(page.results), {records, joined.next.value_or("")}};
  };
  // Paradigm may name a next page behind a short or empty one: only its cursor ends the list.
  auto walked = co_await common::fetch_pages<List>(common::CursorPager::following_cursors(std::nullopt), fetch, take);
  if (!walked) co_return failed(walked);
  joined.results = std::move(*walked);
  co_return std::move(joined);
}

// A future-spread order names its type and price and carries no trigger: a stop would rest as a plain order.
Result<> refuse_stop(const entities::OrderType& type) {
  if (!type.is_stop()) return {};
  return zt_core::fail("ParadigmFutureSpreadDashboard cannot place a " + std::string{type.to_string()} +
                       " order: its orders carry no trigger price");
}

// The order's "type": the dashboard's orders are LIMIT or MARKET, and a maker-only order is a LIMIT order with
// "post_only" (Paradigm FSPD "Create Order": "type", "post_only"); a block trade has no form there.
Result<std::string> wire_type(const entities::OrderType& type) {
  switch (type.kind) {
    case entities::OrderTypeKind::Market: return std::string{"MARKET"};
    case entities::OrderTypeKind::Limit:
    case entities::OrderTypeKind::LimitMaker: return std::string{"LIMIT"};
    default: return std::unexpected(common::order_type_refused(kExchange, type));
  }
}

}  // namespace

asio::awaitable<Result<models::Strategies>> get_strategies(std::string base_url, ExchangeClient rest_client) {
  const common::Connection connection{std::move(rest_client), std::move(base_url), kLogTarget};
  co_return co_await fetch_all<models::Strategies>(connection, kStrategies, "Get Strategies");
}

Client::Client(Private, common::Connection connection, std::string client_id, models::Strategies strategies,
               traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
    : common::RestClientBase<Market>{std::move(connection), std::move(client_id), std::move(strategies),
                                     std::move(unified_symbol_info), std::move(unread)} {}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPI config) {
  std::string client_id = config.client_id.value_or(to_string(API::FutureSpreadDashboard));
  auto base_url = paradigm::base_url(API::FutureSpreadDashboard, config.environment, EndpointKind::Rest);
  if (!base_url) co_return failed(base_url);
  auto key = get_cache_key(API::FutureSpreadDashboard, config.environment, EndpointKind::Rest, "strategies");
  if (!key) co_return failed(key);
  auto signer = headers_builder::HeaderBuilderParadigm::create(
      std::move(config.api_key), config.api_secret, config.recv_window.value_or(kDefaultRecvWindow));
  if (!signer) co_return failed(signer);
  auto connection = common::connect({
      .client_id = client_id,
      .exchange = kExchange,
      .error_hook = std::make_shared<error::ErrorHandlerParadigm>(),
      .signer = std::move(*signer),
      .base_url = std::move(*base_url),
      .log_target = kLogTarget,
  });
  const auto fetch = [&] { return get_strategies(connection.base_url, connection.rest); };
  auto strategies = co_await common::load_cache_first<models::Strategies>(
      std::move(config.cache), std::move(*key), fetch,
      [](const models::Strategies& catalogue) { return catalogue.results.unread.size(); });
  if (!strategies) co_return failed(strategies);
  ZT_LOG_INFO(kLogTarget, "{}", zt_core::text::debug(*strategies));
  auto unified = models::into_unified(*strategies, kExchange);
  common::UnreadInstruments unread{std::move(strategies->results.unread)};
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(client_id), std::move(*strategies),
                                     std::move(unified),
                                     std::move(unread));
}

auto Client::get_symbol_info(std::optional<entities::CurrencyPair>, traits::MaybeExtra) const
    -> Async<common::SymbolInfoMap> {
  co_return unified_symbol_info_;
}

// ---- orders --------------------------------------------------------------------------------------------------

auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  if (auto stop = refuse_stop(request.order_type); !stop) co_return failed(stop);
  auto type = wire_type(request.order_type);
  if (!type) co_return failed(type);
  if (auto ok = common::check_order_figures(request.quantity, request.price); !ok) co_return failed(ok);
  // Paradigm has no maker-only time in force: such an order is GOOD_TILL_CANCELED with "post_only" true.
  const bool maker = request.order_type.kind == entities::OrderTypeKind::LimitMaker ||
                     request.time_in_force == entities::TimeInForce::PostOnly;
  Body body{
      {"amount_decimal", decimal(request.quantity)},
      {"post_only", request.post_only || maker},
      {"price", decimal(request.price)},
      {"side", request.side == entities::OrderSide::Buy ? "BUY" : "SELL"},
      {"time_in_force", std::string{entities::to_exchange_format(request.time_in_force, kExchange)}},
      {"type", std::move(*type)},
  };
  copy_account(body, request.extra_params);
  if (request.extra_params) {
    if (auto name = request.extra_params->find("strategy_name"); name != request.extra_params->end()) {
      const models::StrategiesResult* strategy = models::find_strategy(symbol_info_, name->second);
      if (strategy == nullptr) co_return zt_core::fail("Unable to find strategy_id for strategy_name: " + name->second);
      body["strategy_id"] = strategy->id;
    }
  }
  std::string description = "Place order for " + zt_core::text::debug(request);
  auto reply = co_await common::call<models::CreateOrderResult>(
      connection_, kPlaceOrder, Request{std::move(description)}.body(JsonBody::of(zt_core::json::Value{std::move(body)})));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(*reply, request, kExchange);
}

auto Client::replace_order(entities::ReplaceOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Replace>> {
  auto id = venue_id(request.order_id);
  if (!id) co_return failed(id);
  if (!request.order_type) co_return zt_core::fail("Order type is required!");
  if (auto stop = refuse_stop(*request.order_type); !stop) co_return failed(stop);
  // The replace route's "type" is LIMIT or MARKET: a maker-only amendment has no form there.
  if (request.order_type->kind == entities::OrderTypeKind::LimitMaker)
    co_return std::unexpected(common::not_taken(kExchange, "LimitMaker amendments", "LIMIT, MARKET"));
  auto type = wire_type(*request.order_type);
  if (!type) co_return failed(type);
  if (auto ok = common::check_order_figures(request.quantity, request.price); !ok) co_return failed(ok);
  Body body{
      {"amount_decimal", decimal(request.quantity)},
      {"price", decimal(request.price)},
      {"type", std::move(*type)},
  };
  copy_account(body, request.extra_params);
  std::string description = "Replace order for " + zt_core::text::debug(request);
  auto reply = co_await common::call<models::ReplaceOrderResult>(
      connection_, kReplaceOrder,
      Request{std::move(description)}.segment("id", *id).body(JsonBody::of(zt_core::json::Value{std::move(body)})));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(*reply, request, kExchange);
}

auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  auto id = venue_id(request.order_id);
  if (!id) co_return failed(id);
  auto sent = co_await common::call_unread(connection_, kCancelOrder, Request{"Cancel order"}.segment("id", *id));
  if (!sent) co_return failed(sent);
  co_return models::cancel_into_unified(models::CancelOrderResult{std::move(*id), ""}, kExchange);
}

auto Client::cancel_all_orders(entities::CancelAllOrdersRequest) const -> Async<void> {
  co_return co_await common::call_unread(connection_, kCancelAll, Request{"Cancel all order"});
}

// ---- queries -------------------------------------------------------------------------------------------------

auto Client::get_open_orders(std::optional<entities::CurrencyPair>, traits::MaybeExtra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  auto orders = co_await fetch_all<models::GetOrderResult>(connection_, kOpenOrders, "Get open orders");
  if (!orders) co_return failed(orders);
  co_return entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>{models::into_unified(*orders, kExchange),
                                                                               orders->results.left_out};
}

auto Client::get_order_book_snapshot(entities::CurrencyPair, traits::MaybeExtra extra) const
    -> Async<entities::UnifiedOrderBook> {
  if (!extra || !extra->contains("strategy_id")) co_return zt_core::fail("strategy_id is required!");
  std::string strategy = extra->at("strategy_id");
  auto reply = co_await common::call<models::OrderBookSnapshot>(
      connection_, kOrderBook,
      Request{"Order book for Paradigm future spread dashboard"}.segment("id", std::move(strategy)));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(*reply, kExchange);
}

}  // namespace zt_exchanges::paradigm::future_spread_dashboard::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::paradigm::future_spread_dashboard::rest::client::Market>;
