// Binance USD-M REST client: routes, the instrument load and the operations. Queries are in requests.cpp;
// reading replies, checks and the instrument cache come from common/, the signed query from binance/.
#include "zt_exchanges/binance/linear/rest/client.hpp"

#include "binance/futures_rest.hpp"
#include "binance/market.hpp"
#include "common/own_list.hpp"
#include "common/rest_client_base_impl.hpp"
#include "requests.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/binance/api.hpp"
#include "zt_exchanges/binance/error_handler.hpp"
#include "zt_exchanges/common/batch.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/listed.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/common/positions.hpp"

namespace zt_exchanges::binance::linear::rest::client {

namespace bm = binance::models;
using entities::Exchange;
using requests::Query;
using zt_core::failed;

namespace {

constexpr Exchange kExchange = Exchange::BinanceLinear;
constexpr std::string_view kParseOrder = "Unable to parse order: ";

using common::Request;
using common::Route;
using enum zt_core::client::rest::common::HTTPMethod;

// The routes of Binance USD-M futures this client calls.
constexpr Route kExchangeInfo{GET, "/fapi/v1/exchangeInfo", "get_symbol_info", "Unable to parse symbol info: "};
constexpr Route kOpenOrders{GET, "/fapi/v1/openOrders", "get_open_orders", kParseOrder};
constexpr Route kPositionRisk{GET, "/fapi/v2/positionRisk", "position_information", "Unable to parse positions: "};
// Binance's account reply; its parse prefix is that of the orders.
constexpr Route kAccount{GET, "/fapi/v2/account", "get_account_balance", kParseOrder};
constexpr Route kDepth{GET, "/fapi/v1/depth", "get_order_book_snapshot", "Unable to parse order book: "};
constexpr Route kPremiumIndex{GET, "/fapi/v1/premiumIndex", "get_funding_rate", "Unable to parse funding rate: "};

// What names an open order left out of GET /fapi/v1/openOrders.
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = client::kLogTarget;
  static constexpr std::string_view kIdKey = "orderId";
  static constexpr std::string_view kClientIdKey = "clientOrderId";
  static constexpr std::string_view kSymbolKey = "symbol";
};

// The market of the shared order calls.
struct OrderMarket {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  static constexpr Exchange kExchange = client::kExchange;
  static constexpr futures::OrderRoutes kRoutes{
      .place = {POST, "/fapi/v1/order", "place_order", kParseOrder},
      .cancel = {DELETE, "/fapi/v1/order", "cancel_order", kParseOrder},
      .replace = {PUT, "/fapi/v1/order", "replace_order", kParseOrder},
      .cancel_all = {DELETE, "/fapi/v1/allOpenOrders", "cancel_all_orders", kParseOrder},
      .place_batch = {POST, "/fapi/v1/batchOrders", "place_batch_order", kParseOrder},
      .cancel_batch = {DELETE, "/fapi/v1/batchOrders", "cancel_batch_order", kParseOrder},
      .replace_batch = {PUT, "/fapi/v1/batchOrders", "replace_batch_order", kParseOrder}};
  static constexpr common::binance_family::OrderLog kOrderLog{zt_core::log::Level::Debug, "", true};
  static Result<Query> new_order(const entities::OrderRequest& request, const InstrumentMap& instruments) {
    return futures::new_order_query(request, instruments, kExchange, &requests::new_order);
  }
  static constexpr const common::Takes& kTakes = client::Market::kTakes;
  static Result<std::string> amended_quantity(const entities::ReplaceOrderRequest& request,
                                              const InstrumentMap& instruments) {
    return requests::amended_quantity(request, instruments);
  }
  static auto placed(models::CreateOrderResult record, [[maybe_unused]] const traits::SymbolInfoMap& symbols) {
    return models::into_unified(std::move(record));
  }
  static auto cancelled(models::CancelOrderResult record) { return models::into_unified(std::move(record)); }
};
using Orders = futures::Orders<OrderMarket>;
constexpr auto kOrderCount = futures::order_count(OrderMarket::kRoutes);

}  // namespace

Client::Client(Private, common::Connection connection, std::shared_ptr<const HeadersBuilderBinance> signer,
               std::string client_id, InstrumentMap symbol_info, traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
    : common::RestClientBase<Market>{std::move(connection), std::move(client_id), std::move(symbol_info),
                                     std::move(unified_symbol_info), std::move(unread)},
      signer_{std::move(signer)} {}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPI config) {
  const MarketSpec market_spec{API::LinearContract, kExchange, kLogTarget, kDefaultRecvWindowMs, kOrderCount};
  auto loaded = co_await futures::load_market<models::SymbolInfoResult>(market_spec, std::move(config), kExchangeInfo);
  if (!loaded) co_return failed(loaded);
  MarketConnection& market = loaded->market;
  co_return std::make_shared<Client>(Private{}, std::move(market.connection), std::move(market.signer),
                                     std::move(market.client_id), std::move(loaded->instruments.by_symbol),
                                     std::move(loaded->instruments.unified), std::move(loaded->instruments.unread));
}

// ---- orders --------------------------------------------------------------------------------------------------
// One body for both futures markets: binance/futures_rest.hpp.

auto Client::orders() const -> common::binance_family::OrderContext<InstrumentMap> { return {&connection_, signer_.get(), &symbol_info_, &unified_symbol_info_}; }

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

auto Client::replace_order(entities::ReplaceOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Replace>> {
  return Orders::replace(orders(), std::move(request));
}

// ---- batches -------------------------------------------------------------------------------------------------

auto Client::place_batch_order(std::vector<entities::OrderRequest> orders) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchCreate>>> {
  return Orders::place_batch(this->orders(), std::move(orders));
}

auto Client::cancel_batch_order(std::vector<entities::CancelOrderRequest> orders) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchCancel>>> {
  return Orders::cancel_batch(this->orders(), std::move(orders));
}

auto Client::replace_batch_order(std::vector<entities::ReplaceOrderRequest> orders) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchReplace>>> {
  return Orders::replace_batch(this->orders(), std::move(orders));
}

// ---- account -------------------------------------------------------------------------------------------------

auto Client::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  Query query;
  if (pair) query["symbol"] = pair->symbol_by_exchange(kExchange);
  auto uri = binance::build_uri(connection_.base_url, kOpenOrders.path, query, signer_->rkey(), true, true);
  if (!uri) co_return failed(uri);
  // Read order by order: one that does not read is left out, named, and the others returned.
  auto reply = co_await common::call<common::ListedReply<models::GetOrderResult, OpenOrderKeys>>(
      connection_, kOpenOrders, Request{"Get open orders"}.uri(std::move(*uri)));
  if (!reply) co_return failed(reply);
  std::vector<entities::UnifiedOrder<Records::Query>> orders;
  orders.reserve(reply->list.size());
  for (auto& record : reply->list) orders.push_back(models::into_unified(std::move(record)));
  co_return entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>{std::move(orders),
                                                                               std::move(reply->left_out)};
}

namespace {

// GET /fapi/v2/positionRisk for one symbol or all, its list read as `List`: whole, or record by record.
template <class List>
asio::awaitable<zt_core::Result<List>> position_risk(const common::Connection& connection,
                                                     const HeadersBuilderBinance& signer,
                                                     std::optional<std::string> symbol) {
  const std::string description = "Position information for '" + zt_core::text::debug(symbol) + "'";
  Query query;
  if (symbol) query["symbol"] = *symbol;
  auto uri = binance::build_uri(connection.base_url, kPositionRisk.path, query, signer.rkey(), true, true);
  if (!uri) co_return failed(uri);
  co_return co_await common::call<List>(connection, kPositionRisk, Request{description}.uri(std::move(*uri)));
}

}  // namespace

auto Client::position_information(std::optional<std::string> symbol) const
    -> Async<std::vector<bm::PositionRisk>> {
  co_return co_await position_risk<std::vector<bm::PositionRisk>>(connection_, *signer_, std::move(symbol));
}

auto Client::position_records() const -> Async<zt_core::json::Records<bm::PositionRisk>> {
  co_return co_await position_risk<zt_core::json::Records<bm::PositionRisk>>(connection_, *signer_, std::nullopt);
}

auto Client::get_open_positions(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra) const
    -> Async<entities::OpenPositionListing> {
  // zero-size entries included
  const auto convert = [this](const bm::PositionRisk& risk)
      -> zt_core::Result<std::optional<entities::UnifiedPosition>> {
    if (!common::known_position(unified_symbol_info_, risk.symbol, kLogTarget)) return std::nullopt;
    auto position = risk.into_unified(kExchange, unified_symbol_info_);
    if (!position) return failed(position);
    return std::move(*position);
  };
  std::optional<std::string> symbol;
  if (pair) symbol = pair->symbol();
  auto risks = co_await position_risk<zt_core::json::Records<bm::PositionRisk>>(connection_, *signer_,
                                                                                std::move(symbol));
  if (!risks) co_return failed(risks);
  const common::Unconverted skipped{std::string{kLogTarget}, "Position"};
  co_return common::own_positions(common::PositionsAsked::narrowed(pair), std::move(*risks),
                                                             skipped, kPositionRisk.error_prefix,
                                                             &bm::PositionRisk::symbol, convert);
}

auto Client::get_account_balance(std::optional<std::vector<std::string>>, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  Query query;
  auto uri = binance::build_uri(connection_.base_url, kAccount.path, query, signer_->rkey(), true, true);
  if (!uri) co_return failed(uri);
  auto reply = co_await common::call<models::GetBalanceResult>(connection_, kAccount,
                                                               Request{"Get wallet balance"}.uri(std::move(*uri)));
  if (!reply) co_return failed(reply);
  // Read asset by asset: one that does not read is left out, named, and the others returned.
  co_return models::into_unified(*reply, common::Unconverted{std::string{kLogTarget}, "Balance"});
}

// ---- market data ---------------------------------------------------------------------------------------------

auto Client::get_order_book_snapshot(entities::CurrencyPair pair, traits::MaybeExtra extra) const
    -> Async<entities::UnifiedOrderBook> {
  const std::string symbol = pair.symbol_by_exchange(kExchange);
  Query query{{"symbol", symbol}};
  const auto depths = entities::order_book_depth(kExchange);
  const std::string* limit = common::params::find(extra, "limit");
  query["limit"] = limit ? *limit : std::to_string(depths.empty() ? 20 : depths.back());
  auto uri = binance::build_uri(connection_.base_url, kDepth.path, query, signer_->rkey(), false, false);
  if (!uri) co_return failed(uri);
  auto reply = co_await common::call<bm::OrderBookSnapshot>(
      connection_, kDepth, Request{"Order book for '" + pair.to_string() + "'"}.uri(std::move(*uri)));
  if (!reply) co_return failed(reply);
  reply->symbol = symbol;  // the reply need not name it
  co_return reply->into_unified(kExchange, unified_symbol_info_);
}

auto Client::get_funding_rate(entities::CurrencyPair pair) const -> Async<entities::UnifiedFundingRate> {
  Query query{{"symbol", pair.symbol_by_exchange(kExchange)}};
  auto uri = binance::build_uri(connection_.base_url, kPremiumIndex.path, query, signer_->rkey(), false, false);
  if (!uri) co_return failed(uri);
  auto reply = co_await common::call<models::FundingRateData>(
      connection_, kPremiumIndex, Request{"Get Funding Rate for '" + pair.to_string() + "'"}.uri(std::move(*uri)));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(*reply, kExchange, unified_symbol_info_);
}

}  // namespace zt_exchanges::binance::linear::rest::client

template struct zt_exchanges::binance::futures::Orders<zt_exchanges::binance::linear::rest::client::OrderMarket>;
template class zt_exchanges::common::MarketCore<zt_exchanges::binance::linear::rest::client::Market>;
