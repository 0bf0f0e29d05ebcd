// The Binance cross-margin REST client: margin routes over spot's instruments and order checks.
#include "zt_exchanges/binance/spot_margin/rest/client.hpp"

#include <algorithm>
#include <array>

#include "binance/market.hpp"
#include "common/rest_client_base_impl.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/binance/api.hpp"
#include "zt_exchanges/binance/models.hpp"
#include "zt_exchanges/binance/spot/rest/client.hpp"
#include "zt_exchanges/binance/spot/rest/order_params.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::binance::spotmargin::rest::client {

using common::Params;
using common::Request;
using common::Route;
using entities::Exchange;
using zt_core::failed;
using enum zt_core::client::rest::common::HTTPMethod;

namespace {

// The market's orders and balances are cross margin's; its instruments, book and exchange value are spot's.
constexpr Exchange kMargin = Exchange::BinanceSpotMargin;
constexpr Exchange kSpot = Exchange::BinanceSpot;
constexpr std::string_view kParseOrder = "Unable to parse order: ";

constexpr Route kPlaceOrder{POST, "/sapi/v1/margin/order", "place_order", kParseOrder};
constexpr Route kCancelOrder{DELETE, "/sapi/v1/margin/order", "cancel_order", kParseOrder};
constexpr Route kCancelAll{DELETE, "/sapi/v1/margin/openOrders", "cancel_all_orders", kParseOrder};
constexpr Route kOpenOrders{GET, "/sapi/v1/margin/openOrders", "get_open_orders", kParseOrder};
constexpr Route kBalance{GET, "/sapi/v1/capital/config/getall", "get_account_balance", kParseOrder};
constexpr Route kDepth{GET, "/api/v3/depth", "get_order_book_snapshot", "Unable to parse order book: "};
// A margin placement counts in the account's order count; its cancel and reads do not.
constexpr zt_core::client::rest::CountedRoute kOrderCount[] = {binance::counts_orders(kPlaceOrder)};

// What names an open order left out of GET /sapi/v1/margin/openOrders.
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = client::kLogTarget;
  static constexpr std::string_view kIdKey = "orderId";
  static constexpr std::string_view kClientIdKey = "clientOrderId";
  static constexpr std::string_view kSymbolKey = "symbol";
};

// The extra parameters a margin order may carry to Binance, matched exactly.
constexpr std::array<std::string_view, 7> kOrderExtras{"stopPrice",        "icebergQty",        "quoteOrderQty",
                                                       "sideEffectType",   "newOrderRespType",  "autoRepayAtCancel",
                                                       "selfTradePreventionMode"};

// Spot's largest book depth, the default "limit" of a snapshot.
std::string default_depth() {
  const auto depths = entities::order_book_depth(kSpot);
  return depths.empty() ? std::string{"20"} : std::to_string(*std::max_element(depths.begin(), depths.end()));
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPI config) {
  // Spot's API and so spot's cache entry: the records and their written form are spot's own, so both markets
  // read what either wrote.
  auto market = binance::connect_market(
      {API::Spot, kMargin, kLogTarget, kDefaultRecvWindowMs, kOrderCount, "cross margin"}, config);
  if (!market) co_return failed(market);
  auto& connection = market->connection;
  const auto fetch = [&] {
    return spot::rest::client::get_symbol_info(connection.base_url, connection.rest, std::nullopt);
  };
  auto list = co_await common::load_cache_first<models::SymbolInfoResult>(
      std::move(config.cache), std::move(market->cache_key), fetch,
      [](const models::SymbolInfoResult& info) { return info.symbols.unread.size(); });
  if (!list) co_return failed(list);
  auto unified = models::into_unified(*list);
  if (!unified) co_return failed(unified);
  InstrumentMap symbol_info;
  for (auto& record : list->symbols.read) {
    std::string symbol = record.symbol;
    symbol_info.insert_or_assign(std::move(symbol), std::move(record));  // a later record of a symbol wins
  }
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(market->signer),
                                     std::move(market->client_id), std::move(symbol_info), std::move(*unified),
                                     common::UnreadInstruments{std::move(list->symbols.unread)});
}

// ---- orders --------------------------------------------------------------------------------------------------

auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  std::string description = "Place order for " + zt_core::text::debug(request);
  auto params = spot::rest::order_params(request, symbol_info_, kOrderExtras, kMargin);
  if (!params) co_return failed(params);
  params->try_emplace("sideEffectType", "MARGIN_BUY");  // borrow what the buy lacks, unless told otherwise
  auto uri = signed_uri(kPlaceOrder.path, std::move(*params));
  if (!uri) co_return failed(uri);
  auto reply = co_await common::call<models::CreateOrderResult>(connection_, kPlaceOrder,
                                                                Request{std::move(description)}.uri(std::move(*uri)));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(std::move(*reply));
}

auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  auto params = spot::rest::cancel_params(request);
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

auto Client::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  Params params;
  if (pair) params["symbol"] = pair->symbol();
  auto uri = signed_uri(kOpenOrders.path, std::move(params));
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
  Params params{{"limit", default_depth()}, {"symbol", symbol}};
  if (const std::string* limit = common::params::find(extra, "limit")) params["limit"] = *limit;
  std::string description = "Order book for '" + pair.symbol("/") + "'";
  auto reply = co_await common::call<binance::models::OrderBookSnapshot>(
      connection_, kDepth, Request{std::move(description)}.query(std::move(params)));
  if (!reply) co_return failed(reply);
  // The reply names no symbol: the book is the one asked for.
  reply->symbol = symbol;
  co_return reply->into_unified(kSpot, unified_symbol_info_);
}

}  // namespace zt_exchanges::binance::spotmargin::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::binance::spotmargin::rest::client::Market>;
