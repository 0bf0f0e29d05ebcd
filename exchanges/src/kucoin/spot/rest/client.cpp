// KuCoin spot REST client: routes, the symbol load and the operations. Bodies and queries are in requests.cpp;
// sending, logging and reading come from common/.
#include "zt_exchanges/kucoin/spot/rest/client.hpp"

#include "common/rest_client_base_impl.hpp"
#include "requests.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/kucoin/api.hpp"
#include "zt_exchanges/kucoin/error_handler.hpp"
#include "zt_exchanges/kucoin/headers_builder.hpp"

namespace zt_exchanges::kucoin::spot::rest::client {

namespace km = kucoin::spot::rest::models;
using common::Request;
using common::Route;
using zt_core::failed;
using zt_core::client::rest::exchange_client::JsonBody;
using enum zt_core::client::rest::common::HTTPMethod;

namespace {

constexpr std::string_view kParseOrder = "Unable to parse order: ";
constexpr std::string_view kParseCancel = "Unable to parse cancel order: ";

// The routes of the KuCoin spot REST API these operations call.
constexpr Route kSymbolInfo{GET, "/api/v2/symbols", "get_symbol_info", "Unable to parse symbol info result: "};
constexpr Route kPlaceOrder{POST, "/api/v1/orders", "place_order", kParseOrder};
constexpr Route kPlaceMarginOrder{POST, "/api/v1/margin/order", "place_margin_order", kParseOrder};
constexpr Route kPlaceBatch{POST, "/api/v1/orders/multi", "place_batch_order", kParseOrder};
constexpr Route kCancelById{DELETE, "/api/v1/orders/{id}", "cancel_order", kParseCancel};
constexpr Route kCancelByClientId{DELETE, "/api/v1/order/client-order/{id}", "cancel_order", kParseCancel};
constexpr Route kCancelAll{DELETE, "/api/v1/orders", "cancel_all_orders", ""};
constexpr Route kOpenOrders{GET, "/api/v1/orders", "get_open_orders", kParseOrder};
constexpr Route kBalance{GET, "/api/v1/accounts", "get_account_balance", "Unable to parse balance: "};
constexpr Route kOrderBook{GET, "/api/v3/market/orderbook/level2", "get_order_book_snapshot",
                           "Unable to parse order book: "};

using SymbolList = km::Response<std::vector<km::SymbolInfoResult>>;

asio::awaitable<Result<SymbolList>> fetch_symbols(const common::Connection& connection) {
  co_return co_await common::call<SymbolList>(connection, kSymbolInfo, Request{"Get Symbol Info"});
}

// KuCoin answers a cancellation by client id as {"cancelledOrderId","clientOid"}; the list form of a cancellation
// by exchange id is taken too.
zt_core::json::Result<km::Response<km::CancelOrderResult>> read_client_cancel(std::string_view content) {
  auto single = zt_core::json::from_str<km::Response<km::ClientCancelOrderResult>>(content);
  if (single) {
    km::CancelOrderResult result{{std::move(single->result.order_id)}, std::move(single->result.client_order_id)};
    return km::Response<km::CancelOrderResult>{single->ret_code, std::move(result)};
  }
  auto listed = zt_core::json::from_str<km::Response<km::CancelOrderResult>>(content);
  if (listed) return listed;
  return std::unexpected(std::move(single.error()));
}

}  // namespace

asio::awaitable<Result<SymbolList>> get_symbol_info(std::string base_url, ExchangeClient rest_client,
                                                    std::optional<entities::CurrencyPair>, traits::MaybeExtra) {
  const common::Connection connection{std::move(rest_client), std::move(base_url), Market::kLogTarget};
  co_return co_await fetch_symbols(connection);
}

Client::Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
               traits::SymbolInfoMap unified_symbol_info)
    : common::RestClientBase<Market>{std::move(connection), std::move(client_id), std::move(symbol_info),
                     std::move(unified_symbol_info)} {}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPIPassphrase config) {
  std::string client_id = config.client_id.value_or(to_string(API::Spot));
  auto connection = common::connect({
      .client_id = client_id,
      .exchange = Market::kExchange,
      .error_hook = make_error_hook(),
      .signer = std::make_shared<HeadersBuilderKucoin>(API::Spot, std::move(config.api_key), config.api_secret,
                                                       std::move(config.api_passphrase)),
      .base_url = std::string{kucoin::base_url(API::Spot, config.environment, EndpointKind::Rest)},
      .log_target = Market::kLogTarget,
  });
  const auto fetch = [&]() -> asio::awaitable<Result<std::vector<km::SymbolInfoResult>>> {
    auto list = co_await fetch_symbols(connection);
    if (!list) co_return failed(list);
    co_return std::move(list->result);
  };
  const auto symbol_of = [](const km::SymbolInfoResult& record) { return record.symbol; };
  const auto convert_one = [](const km::SymbolInfoResult& record) {
    return km::symbol_into_unified(record, Market::kExchange);
  };
  auto instruments = co_await common::load_instruments_fetch_first<km::SymbolInfoResult>(
      std::move(config.cache), get_cache_key(API::Spot, config.environment, EndpointKind::Rest, "symbol_info"),
      Market::kExchange, fetch, symbol_of, convert_one);
  if (!instruments) co_return failed(instruments);
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(client_id),
                                     std::move(instruments->by_symbol), std::move(instruments->unified));
}

auto Client::get_symbol_info(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra) const
    -> Async<common::SymbolInfoMap> {
  if (!pair) co_return unified_symbol_info_;
  std::string symbol = requests::symbol_of(*pair);
  const auto found = unified_symbol_info_.find(symbol);
  if (found == unified_symbol_info_.end()) co_return zt_core::fail("Unable to find symbol info for " + pair->symbol());
  co_return common::SymbolInfoMap{{std::move(symbol), found->second}};
}

// ---- orders --------------------------------------------------------------------------------------------------

auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  auto order = requests::single_order(request, symbol_info_);
  if (!order) co_return failed(order);
  const Route& route = order->margin ? kPlaceMarginOrder : kPlaceOrder;
  std::string description = (order->margin ? "Place margin order for " : "Place order for ") + zt_core::text::debug(request);
  auto reply = co_await common::call<km::Response<km::CreateOrderResult>>(
      connection_, route, Request{std::move(description)}.body(JsonBody::of(order->body)));
  if (!reply) co_return failed(reply);
  co_return km::into_unified(std::move(reply->result), request, std::move(order->client_oid), Market::kExchange);
}

auto Client::place_batch_order(std::vector<entities::OrderRequest> requests) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchCreate>>> {
  auto body = requests::batch_orders(requests, symbol_info_);
  if (!body) co_return failed(body);
  auto reply = co_await common::call<km::Response<std::vector<km::CreateBatchOrderResult>>>(
      connection_, kPlaceBatch,
      Request{"Place order for " + zt_core::text::debug(requests)}.body(JsonBody::of(*body)));
  if (!reply) co_return failed(reply);
  co_return common::finish(km::into_outcome(std::move(reply->result), Market::kExchange), "Place batch order");
}

auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  const auto* client_id = std::get_if<entities::ClientOrderId>(&request.order_id);
  const Route& route = client_id ? kCancelByClientId : kCancelById;
  std::string id = client_id ? client_id->value : std::get<entities::ExchangeOrderId>(request.order_id).value;
  const common::ReplySite site = common::site_of(connection_, route);
  auto sent = co_await common::send(connection_, route, Request{"Cancel order"}.segment("id", std::move(id)));
  if (!sent) co_return std::unexpected(common::transport_error(sent.error()));
  common::log_raw(site, *sent);
  auto reply = client_id ? read_client_cancel(sent->content)
                         : zt_core::json::from_str<km::Response<km::CancelOrderResult>>(sent->content);
  if (!reply) co_return std::unexpected(common::parse_failure(site, reply.error()));
  co_return km::cancel_into_unified(std::move(reply->result), Market::kExchange);
}

auto Client::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  common::Params query{{"symbol", requests::symbol_of(request.currency_pair)}};
  co_return co_await common::call_unread(connection_, kCancelAll, Request{"Cancel all order"}.query(std::move(query)));
}

// ---- queries -------------------------------------------------------------------------------------------------

auto Client::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<std::vector<entities::UnifiedOrder<Records::Query>>> {
  auto query = requests::open_orders_query(pair, extra);
  auto reply = co_await common::call<km::Response<km::GetOrderResultData>>(
      connection_, kOpenOrders, Request{"Get all open order"}.query(std::move(query)));
  if (!reply) co_return failed(reply);
  co_return km::into_unified(std::move(reply->result), Market::kExchange);
}

auto Client::get_account_balance(std::optional<std::vector<std::string>> coins, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  std::vector<common::Params> queries;
  if (!coins) {
    queries.push_back({{"type", "trade"}});
  } else {
    for (std::string& coin : *coins) queries.push_back({{"currency", std::move(coin)}, {"type", "trade"}});
  }
  std::vector<entities::UnifiedBalance> balances;
  for (common::Params& query : queries) {
    auto reply = co_await common::call<km::Resp<std::vector<km::GetBalanceResult>>>(
        connection_, kBalance, Request{"Get Balance"}.query(std::move(query)));
    if (!reply) co_return failed(reply);
    auto some = km::into_unified(std::move(reply->result), Market::kExchange);
    std::move(some.begin(), some.end(), std::back_inserter(balances));
  }
  co_return balances;
}

auto Client::get_order_book_snapshot(entities::CurrencyPair pair, traits::MaybeExtra) const
    -> Async<entities::UnifiedOrderBook> {
  common::Params query{{"symbol", requests::symbol_of(pair)}};
  auto reply = co_await common::call<km::Resp<km::OrderBookSnapshot>>(
      connection_, kOrderBook, Request{"Order book for '" + pair.symbol("/") + "'"}.query(std::move(query)));
  if (!reply) co_return failed(reply);
  co_return km::into_unified(std::move(reply->result), Market::kExchange, std::move(pair));
}

}  // namespace zt_exchanges::kucoin::spot::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::kucoin::spot::rest::client::Market>;
