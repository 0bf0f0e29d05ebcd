// The Binance spot REST client: routes, signed queries and the operations of the spot market.
#include "zt_exchanges/binance/spot/rest/client.hpp"

#include <charconv>

#include "binance/market.hpp"
#include "common/rest_client_base_impl.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/binance/api.hpp"
#include "zt_exchanges/binance/error_handler.hpp"
#include "zt_exchanges/binance/models.hpp"
#include "zt_exchanges/binance/spot/rest/order_params.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::binance::spot::rest::client {

using common::Params;
using common::Request;
using common::Route;
using entities::Exchange;
using zt_core::failed;
using zt_core::client::rest::exchange_client::ExchangeClient;
using enum zt_core::client::rest::common::HTTPMethod;

namespace {

constexpr Exchange kExchange = Exchange::BinanceSpot;
constexpr std::string_view kParseOrder = "Unable to parse order: ";

// The routes of the Binance spot API this client calls.
constexpr Route kExchangeInfo{GET, "/api/v3/exchangeInfo", "get_symbol_info", "Unable to parse symbol info: "};
constexpr Route kPlaceOrder{POST, "/api/v3/order", "place_order", kParseOrder};
constexpr Route kCancelOrder{DELETE, "/api/v3/order", "cancel_order", kParseOrder};
constexpr Route kCancelAll{DELETE, "/api/v3/openOrders", "cancel_all_orders", kParseOrder};
constexpr Route kOpenOrders{GET, "/api/v3/openOrders", "get_open_orders", kParseOrder};
constexpr Route kBalance{GET, "/sapi/v1/capital/config/getall", "get_account_balance", kParseOrder};
constexpr Route kDepth{GET, "/api/v3/depth", "get_order_book_snapshot", "Unable to parse order book: "};
// A placement counts in the account's unfilled order count; its cancel and reads on the same path do not.
constexpr zt_core::client::rest::CountedRoute kOrderCount[] = {binance::counts_orders(kPlaceOrder)};

// What names an open order left out of GET /api/v3/openOrders.
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = client::kLogTarget;
  static constexpr std::string_view kIdKey = "orderId";
  static constexpr std::string_view kClientIdKey = "clientOrderId";
  static constexpr std::string_view kSymbolKey = "symbol";
};

// The extra parameters an order may carry to Binance, matched exactly.
constexpr std::array<std::string_view, 7> kOrderExtras{"stopPrice",     "strategyId",      "icebergQty",
                                                       "strategyType",  "quoteOrderQty",   "trailingDelta",
                                                       "newOrderRespType"};
// The extra parameters the open-orders query passes on.
constexpr std::array<std::string_view, 5> kOpenOrderExtras{"orderId", "startTime", "endTime", "orderLinkId", "limit"};

Result<Params> open_orders_params(const std::optional<entities::CurrencyPair>& pair, const traits::MaybeExtra& extra) {
  Params params;
  if (pair) params["symbol"] = pair->symbol();
  if (!extra) return params;
  for (const auto& [key, value] : *extra) {
    if (std::find(kOpenOrderExtras.begin(), kOpenOrderExtras.end(), key) == kOpenOrderExtras.end()) continue;
    if (key == "limit") {
      std::string_view digits = value;
      if (digits.starts_with('+')) digits.remove_prefix(1);
      std::uint64_t limit = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), limit);
      if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
        const std::string_view kind = value.empty()                           ? "Empty"
                                      : ec == std::errc::result_out_of_range ? "PosOverflow"
                                                                             : "InvalidDigit";
        return zt_core::fail("Unable to parse limit value: " + zt_core::text::debug_str(value) +
                             ", error: ParseIntError { kind: " + std::string{kind} + " }");
      }
      if (limit < 1 || limit > 1000) return zt_core::fail("Invalid limit request params input, only 1 to 1000 are valid!");
    }
    params[key] = value;
  }
  return params;
}

}  // namespace

asio::awaitable<Result<models::SymbolInfoResult>> get_symbol_info(std::string base_url, ExchangeClient rest_client,
                                                                 std::optional<entities::CurrencyPair> symbol) {
  Params params;
  if (symbol) params["symbol"] = symbol->symbol();
  common::Connection connection{std::move(rest_client), std::move(base_url), kLogTarget};
  co_return co_await common::call<models::SymbolInfoResult>(connection, kExchangeInfo,
                                                            Request{"Get Exchange Info"}.query(std::move(params)));
}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPI config) {
  auto market = binance::connect_market({API::Spot, kExchange, kLogTarget, kDefaultRecvWindowMs, kOrderCount}, config);
  if (!market) co_return failed(market);
  auto& connection = market->connection;
  auto& headers = market->signer;
  const auto fetch = [&] {
    return client::get_symbol_info(connection.base_url, connection.rest, std::nullopt);
  };
  const auto symbol_of = [](const auto& record) { return record.symbol; };
  using List = models::SymbolInfoResult;
  auto instruments = co_await common::load_instruments<List, &List::symbols>(
      std::move(config.cache), std::move(market->cache_key), fetch, symbol_of);
  if (!instruments) co_return failed(instruments);
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(headers),
                                     std::move(market->client_id), std::move(instruments->by_symbol),
                                     std::move(instruments->unified), std::move(instruments->unread));
}

// ---- orders --------------------------------------------------------------------------------------------------

auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  std::string description = "Place order for " + zt_core::text::debug(request);
  auto params = rest::order_params(request, symbol_info_, kOrderExtras, kExchange);
  if (!params) co_return failed(params);
  auto uri = signed_uri(kPlaceOrder.path, std::move(*params));
  if (!uri) co_return failed(uri);
  auto reply = co_await common::call<models::CreateOrderResult>(connection_, kPlaceOrder,
                                                                Request{std::move(description)}.uri(std::move(*uri)));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(std::move(*reply));
}

auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  auto params = rest::cancel_params(request);
  if (!params) co_return failed(params);
  auto uri = signed_uri(kCancelOrder.path, std::move(*params));
  if (!uri) co_return failed(uri);
  auto reply =
      co_await common::call<models::CancelOrderResult>(connection_, kCancelOrder, Request{"Cancel order"}.uri(*uri));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(std::move(*reply));
}

auto Client::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  auto uri = signed_uri(kCancelAll.path, Params{{"symbol", request.currency_pair.symbol()}});
  if (!uri) co_return failed(uri);
  co_return co_await common::call_unread(connection_, kCancelAll, Request{"Cancel all order"}.uri(*uri));
}

auto Client::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  auto params = open_orders_params(pair, extra);
  if (!params) co_return failed(params);
  auto uri = signed_uri(kOpenOrders.path, std::move(*params));
  if (!uri) co_return failed(uri);
  // Read order by order: one that does not read is left out, named, and the others returned.
  auto reply = co_await common::call<common::ListedReply<models::GetOrderResult, OpenOrderKeys>>(
      connection_, kOpenOrders, Request{"Get open orders"}.uri(*uri));
  if (!reply) co_return failed(reply);
  std::vector<entities::UnifiedOrder<Records::Query>> orders;
  orders.reserve(reply->list.size());
  for (auto& record : reply->list) orders.push_back(models::into_unified(std::move(record)));
  co_return entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>{std::move(orders),
                                                                               std::move(reply->left_out)};
}

// ---- balances and market data --------------------------------------------------------------------------------

auto Client::get_account_balance(std::optional<std::vector<std::string>>, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  auto uri = signed_uri(kBalance.path, Params{});
  if (!uri) co_return failed(uri);
  auto reply = co_await common::call<zt_core::json::Records<models::GetBalanceResult>>(
      connection_, kBalance, Request{"Get wallet balance"}.uri(*uri));
  if (!reply) co_return failed(reply);
  // Read coin by coin: one that does not read is left out, named, and the others returned.
  co_return models::into_unified(common::Unconverted{std::string{kLogTarget}, "Balance"}.read(std::move(*reply)));
}

auto Client::get_order_book_snapshot(entities::CurrencyPair pair, traits::MaybeExtra extra) const
    -> Async<entities::UnifiedOrderBook> {
  const std::string symbol = pair.symbol();
  Params params{{"limit", "20"}, {"symbol", symbol}};
  if (const std::string* limit = common::params::find(extra, "limit")) params["limit"] = *limit;
  auto reply = co_await common::call<binance::models::OrderBookSnapshot>(
      connection_, kDepth, Request{"Get order book snapshot for " + symbol}.query(std::move(params)));
  if (!reply) co_return failed(reply);
  // The spot reply names no symbol: the book is the one asked for.
  reply->symbol = symbol;
  co_return reply->into_unified(kExchange, unified_symbol_info_);
}

}  // namespace zt_exchanges::binance::spot::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::binance::spot::rest::client::Market>;
