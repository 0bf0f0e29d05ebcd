// MEXC spot REST client: routes, the instrument load and the operations. The order calls, the key headers and
// the code table are the Binance scheme's (common/binance_family), the new-order query its spot form shared with
// BitMart spot, the order and balance records Binance spot's.
#include "zt_exchanges/mexc/spot/rest/client.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "common/binance_family_orders.hpp"
#include "common/rest_client_base_impl.hpp"
#include "zt_exchanges/binance/models.hpp"
#include "zt_exchanges/common/binance_family_spot.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/mexc/error_handler.hpp"

namespace zt_exchanges::mexc::spot::rest {

namespace bm = binance::models;
namespace family = common::binance_family;
using common::Params;
using common::Request;
using common::Route;
using entities::Exchange;
using zt_core::failed;
using enum zt_core::client::rest::common::HTTPMethod;

namespace {

constexpr Exchange kExchange = Exchange::MexcSpot;
constexpr std::string_view kParseOrder = "Unable to parse order: ";

constexpr Route kExchangeInfo{GET, "/api/v3/exchangeInfo", "get_symbol_info", "Unable to parse symbol info: "};
constexpr Route kOpenOrders{GET, "/api/v3/openOrders", "get_open_orders", kParseOrder};
// The balance reply's parse prefix is that of the orders.
constexpr Route kBalance{GET, "/sapi/v1/capital/config/getall", "get_account_balance", kParseOrder};
constexpr Route kDepth{GET, "/api/v3/depth", "get_order_book_snapshot", "Unable to parse order book: "};

// The extra parameters a new order passes on to MEXC, matched exactly.
constexpr std::array<std::string_view, 7> kOrderExtras{"stopPrice",    "strategyId",    "icebergQty",
                                                       "strategyType", "quoteOrderQty", "trailingDelta",
                                                       "newOrderRespType"};
// Those the open-orders query passes on besides "limit".
constexpr std::array<std::string_view, 4> kOpenOrderExtras{"orderId", "startTime", "endTime", "orderLinkId"};
constexpr std::string_view kLimitOutOfRange = "Invalid limit request params input, only 1 to 1000 are valid!";

// The market of the shared order calls.
struct OrderMarket {
  using Records = rest::Records;
  using InstrumentMap = rest::InstrumentMap;
  static constexpr Exchange kExchange = rest::kExchange;
  static constexpr family::OrderRoutes kRoutes{.place = {POST, "/api/v3/order", "place_order", kParseOrder},
                                               .cancel = {DELETE, "/api/v3/order", "cancel_order", kParseOrder},
                                               .cancel_all = {DELETE, "/api/v3/openOrders", "cancel_all_orders",
                                                              kParseOrder}};
  static constexpr family::OrderLog kOrderLog{zt_core::log::Level::Debug, "", false};
  static Result<Params> new_order(const entities::OrderRequest& request, const InstrumentMap& instruments) {
    const models::SymbolData* instrument = common::find_instrument(instruments, request.currency_pair);
    if (instrument == nullptr) return std::unexpected(common::invalid_pair(request.currency_pair));
    return family::spot_order_query(request, request.currency_pair.symbol(),
                                    {.min_quantity = instrument->base_size_precision,
                                     .min_notional = instrument->quote_amount_precision_market,
                                     .max_notional = instrument->max_quote_amount_market},
                                    kOrderExtras);
  }
  static std::string order_symbol(const entities::CurrencyPair& pair) { return pair.symbol(); }
  static auto placed(models::CreateOrderResult record, const common::SymbolInfoMap&) {
    return binance::spot::rest::models::unified_order(std::move(record), kExchange);
  }
  static auto cancelled(models::CancelOrderResult record) {
    return binance::spot::rest::models::unified_order(std::move(record), kExchange);
  }
};
using Orders = family::SingleOrders<OrderMarket>;

Result<Params> open_orders_query(const std::optional<entities::CurrencyPair>& pair, const traits::MaybeExtra& extra) {
  Params query;
  if (pair) query["symbol"] = pair->symbol();
  if (!extra) return query;
  for (const auto& [key, value] : *extra) {
    if (key == "limit") {
      auto limit = common::params::bounded<std::uint16_t>(key, value, 1, 1000, kLimitOutOfRange);
      if (!limit) return failed(limit);
      query[key] = value;  // as given: "0100" is sent as it came
    } else if (std::ranges::find(kOpenOrderExtras, key) != kOpenOrderExtras.end()) {
      query[key] = value;
    }
  }
  return query;
}

// The instrument list, unsigned.
asio::awaitable<Result<models::SymbolInfoResult>> fetch_symbol_info(const common::Connection& connection,
                                                                    const HeadersBuilderMexc& signer) {
  Params none;
  auto uri = build_uri(connection.base_url, kExchangeInfo.path, none, signer.rkey(), false, false);
  if (!uri) co_return failed(uri);
  co_return co_await common::call<models::SymbolInfoResult>(connection, kExchangeInfo,
                                                            Request{"Get Exchange Info"}.uri(std::move(*uri)));
}

entities::UnifiedOrderBook order_book(const bm::OrderBookSnapshot& snapshot, entities::CurrencyPair pair) {
  const auto levels = [](const std::vector<bm::Level>& in) {
    std::vector<entities::Level> out;
    out.reserve(in.size());
    for (const bm::Level& level : in) out.push_back({.price = level.price, .quantity = level.quantity});
    return out;
  };
  // The depth reply carries no time of its own: the book is stamped when it was read.
  return entities::UnifiedOrderBook{
      .update_id = snapshot.last_update_id,
      .symbol = std::move(pair),
      .bids = levels(snapshot.bids),
      .asks = levels(snapshot.asks),
      .time = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
      .exchange = kExchange};
}

}  // namespace

auto Client::create(RestConfigCachedWithAPI config) -> asio::awaitable<Result<std::shared_ptr<Client>>> {
  std::string client_id = config.client_id.value_or(to_string(API::Spot));
  auto url = mexc::base_url(API::Spot, config.environment, EndpointKind::Rest);
  if (!url) co_return failed(url);
  auto key = get_cache_key(API::Spot, config.environment, EndpointKind::Rest, "symbol_info");
  if (!key) co_return failed(key);
  auto signer = std::make_shared<const HeadersBuilderMexc>(API::Spot, std::move(config.api_key), config.api_secret,
                                                           config.recv_window.value_or(kDefaultRecvWindowMs));
  auto connection = common::connect({.client_id = client_id,
                                     .exchange = kExchange,
                                     .error_hook = std::make_shared<error::ErrorHandlerMexc>(),
                                     .signer = signer,
                                     .base_url = std::move(*url),
                                     .log_target = kLogTarget});
  const auto fetch = [&] { return fetch_symbol_info(connection, *signer); };
  const auto symbol_of = [](const models::SymbolData& record) { return record.symbol; };
  using List = models::SymbolInfoResult;
  auto instruments =
      co_await common::load_instruments<List, &List::symbols>(std::move(config.cache), std::move(*key), fetch, symbol_of);
  if (!instruments) co_return failed(instruments);
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(signer), std::move(client_id),
                                     std::move(instruments->by_symbol), std::move(instruments->unified));
}

auto Client::orders() const -> family::OrderContext<InstrumentMap> {
  return {&connection_, signer_.get(), &symbol_info_, &unified_symbol_info_};
}

Result<zt_core::client::Uri> Client::signed_uri(std::string_view path, Params params) const {
  return build_uri(connection_.base_url, path, params, signer_->rkey(), true, true);
}

// ---- orders --------------------------------------------------------------------------------------------------

auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  return Orders::place(orders(), std::move(request));
}

auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  return Orders::cancel(orders(), std::move(request));
}

auto Client::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  return Orders::cancel_all(orders(), std::move(request));
}

auto Client::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<std::vector<entities::UnifiedOrder<Records::Query>>> {
  auto query = open_orders_query(pair, extra);
  if (!query) co_return failed(query);
  auto uri = signed_uri(kOpenOrders.path, std::move(*query));
  if (!uri) co_return failed(uri);
  auto reply = co_await common::call<std::vector<models::GetOrderResult>>(connection_, kOpenOrders,
                                                                          Request{"Get open orders"}.uri(*uri));
  if (!reply) co_return failed(reply);
  std::vector<entities::UnifiedOrder<Records::Query>> orders;
  orders.reserve(reply->size());
  for (auto& record : *reply)
    orders.push_back(binance::spot::rest::models::unified_order(std::move(record), kExchange));
  co_return orders;
}

// ---- balances and market data --------------------------------------------------------------------------------

auto Client::get_account_balance(std::optional<std::vector<std::string>>, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  auto uri = signed_uri(kBalance.path, Params{});
  if (!uri) co_return failed(uri);
  auto reply = co_await common::call<std::vector<models::GetBalanceResult>>(connection_, kBalance,
                                                                            Request{"Get wallet balance"}.uri(*uri));
  if (!reply) co_return failed(reply);
  co_return binance::spot::rest::models::into_unified(std::move(*reply), kExchange);
}

auto Client::get_order_book_snapshot(entities::CurrencyPair pair, traits::MaybeExtra extra) const
    -> Async<entities::UnifiedOrderBook> {
  Params query{{"symbol", pair.symbol()}};
  const auto depths = entities::order_book_depth(kExchange);
  const std::string* limit = common::params::find(extra, "limit");
  query["limit"] = limit ? *limit : std::to_string(depths.empty() ? 20 : depths.back());
  auto uri = build_uri(connection_.base_url, kDepth.path, query, signer_->rkey(), false, false);
  if (!uri) co_return failed(uri);
  auto reply = co_await common::call<bm::OrderBookSnapshot>(
      connection_, kDepth, Request{"Order book for '" + pair.to_string() + "'"}.uri(std::move(*uri)));
  if (!reply) co_return failed(reply);
  co_return order_book(*reply, std::move(pair));
}

}  // namespace zt_exchanges::mexc::spot::rest

template class zt_exchanges::common::MarketCore<zt_exchanges::mexc::spot::rest::Market>;
