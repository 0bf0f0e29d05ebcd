// MEXC futures REST client, both markets: routes, the contract load and the operations. The new-order query is in
// requests.cpp; the order calls, the key headers and the code table are the Binance scheme's (common/
// binance_family), the position and depth records Binance's, whose fields MEXC's "/fapi" replies share.
#include "zt_exchanges/mexc/futures/rest/client.hpp"

#include "common/binance_family_orders.hpp"
#include "common/rest_client_base_impl.hpp"
#include "requests.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/binance/models.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/mexc/error_handler.hpp"

namespace zt_exchanges::mexc::futures::rest {

namespace bm = binance::models;
using entities::Exchange;
using requests::Query;
using zt_core::failed;

namespace {

constexpr std::string_view kParseOrder = "Unable to parse order: ";

using common::Request;
using common::Route;
using enum zt_core::client::rest::common::HTTPMethod;

// The routes of MEXC's futures this client calls.
constexpr Route kContractDetail{GET, "/api/v1/contract/detail", "get_symbol_info", "Unable to parse symbol info: "};
constexpr Route kOpenOrders{GET, "/fapi/v1/openOrders", "get_open_orders", kParseOrder};
constexpr Route kPositionRisk{GET, "/fapi/v2/positionRisk", "position_information", "Unable to parse positions: "};
// The account reply; its parse prefix is that of the orders.
constexpr Route kAccount{GET, "/fapi/v2/account", "get_account_balance", kParseOrder};
constexpr Route kDepth{GET, "/fapi/v1/depth", "get_order_book_snapshot", "Unable to parse order book: "};

// The market of the shared order calls.
template <class Kind>
struct OrderMarket {
  using Records = rest::Records;
  using InstrumentMap = rest::InstrumentMap;
  static constexpr Exchange kExchange = Kind::kExchange;
  static constexpr common::binance_family::OrderRoutes kRoutes{
      .place = {POST, "/fapi/v1/order", "place_order", kParseOrder},
      .cancel = {DELETE, "/fapi/v1/order", "cancel_order", kParseOrder},
      .cancel_all = {DELETE, "/fapi/v1/allOpenOrders", "cancel_all_orders", kParseOrder}};
  static constexpr common::binance_family::OrderLog kOrderLog{zt_core::log::Level::Debug, "", true};
  static Result<Query> new_order(const entities::OrderRequest& request, const InstrumentMap& contracts) {
    return requests::new_order(request, contracts, kExchange);
  }
  // The cancels name a pair as base and quote joined, the form of MEXC's "/fapi" routes.
  static std::string order_symbol(const entities::CurrencyPair& pair) { return pair.base + pair.quote; }
  static auto placed(models::CreateOrderResult record, const common::SymbolInfoMap&) {
    return models::into_unified(std::move(record), kExchange);
  }
  static auto cancelled(models::CancelOrderResult record) { return models::into_unified(std::move(record), kExchange); }
};

// The contract list, unsigned; a list MEXC marks as failed is an error and never reaches the cache.
asio::awaitable<Result<models::ContractList>> fetch_contracts(common::Connection connection,
                                                              std::shared_ptr<const HeadersBuilderMexc> signer) {
  Query none;
  auto uri = build_uri(connection.base_url, kContractDetail.path, none, signer->rkey(), false, false);
  if (!uri) co_return failed(uri);
  auto list = co_await common::call<models::ContractList>(connection, kContractDetail,
                                                          Request{"Get Exchange Info"}.uri(std::move(*uri)));
  if (!list) co_return failed(list);
  if (auto accepted = models::check_envelope(*list); !accepted) co_return failed(accepted);
  co_return std::move(*list);
}

// The unified map, with every contract also under its base and quote joined, where no contract holds that key.
traits::SymbolInfoMap with_joined_symbols(traits::SymbolInfoMap map) {
  traits::SymbolInfoMap joined;
  for (const auto& [symbol, info] : map) joined.try_emplace(info.symbol.base + info.symbol.quote, info);
  map.merge(joined);  // an entry whose key the map holds stays behind in `joined`
  return map;
}

entities::UnifiedOrderBook order_book(const bm::OrderBookSnapshot& snapshot, Exchange exchange,
                                      entities::CurrencyPair pair) {
  const auto levels = [](const std::vector<bm::Level>& in) {
    std::vector<entities::Level> out;
    out.reserve(in.size());
    for (const bm::Level& level : in) out.push_back({.price = level.price, .quantity = level.quantity});
    return out;
  };
  // MEXC's depth reply carries no time of its own: the book is stamped when it was read.
  return entities::UnifiedOrderBook{.update_id = snapshot.last_update_id,
                                    .symbol = std::move(pair),
                                    .bids = levels(snapshot.bids),
                                    .asks = levels(snapshot.asks),
                                    .time = std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now()),
                                    .exchange = exchange};
}

}  // namespace

template <class Kind>
Client<Kind>::Client(Private, common::Connection connection, std::shared_ptr<const HeadersBuilderMexc> signer,
                     std::string client_id, InstrumentMap symbol_info, traits::SymbolInfoMap unified_symbol_info)
    : Base{std::move(connection), std::move(client_id), std::move(symbol_info), std::move(unified_symbol_info)},
      signer_{std::move(signer)},
      position_symbols_{with_joined_symbols(this->unified_symbol_info_)} {}

template <class Kind>
auto Client<Kind>::create(RestConfigCachedWithAPI config) -> asio::awaitable<Result<std::shared_ptr<Client>>> {
  std::string client_id = config.client_id.value_or(to_string(Kind::kApi));
  auto url = base_url(Kind::kApi, config.environment, EndpointKind::Rest);
  if (!url) co_return failed(url);
  auto key = get_cache_key(Kind::kApi, config.environment, EndpointKind::Rest, "symbol_info");
  if (!key) co_return failed(key);
  auto signer = std::make_shared<const HeadersBuilderMexc>(Kind::kApi, std::move(config.api_key), config.api_secret,
                                                           config.recv_window.value_or(kDefaultRecvWindowMs));
  auto connection = common::connect({.client_id = client_id,
                                     .exchange = Kind::kExchange,
                                     .error_hook = std::make_shared<error::ErrorHandlerMexc>(),
                                     .signer = signer,
                                     .base_url = std::move(*url),
                                     .log_target = Kind::kLogTarget});
  const auto fetch = [&] { return fetch_contracts(connection, signer); };
  auto list = co_await common::load_cache_first<models::ContractList>(std::move(config.cache), std::move(*key), fetch);
  if (!list) co_return failed(list);
  auto unified = Kind::symbol_info(*list);
  if (!unified) co_return failed(unified);
  InstrumentMap contracts;
  for (auto& record : list->data) {
    std::string symbol = record.symbol;
    contracts.insert_or_assign(std::move(symbol), std::move(record));
  }
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(signer), std::move(client_id),
                                     std::move(contracts), std::move(*unified));
}

// ---- orders --------------------------------------------------------------------------------------------------

template <class Kind>
auto Client<Kind>::orders() const -> common::binance_family::OrderContext<InstrumentMap> {
  return {&this->connection_, signer_.get(), &this->symbol_info_, &this->unified_symbol_info_};
}

template <class Kind>
auto Client<Kind>::place_order(entities::OrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Create>> {
  return common::binance_family::SingleOrders<OrderMarket<Kind>>::place(orders(), std::move(request));
}

template <class Kind>
auto Client<Kind>::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  return common::binance_family::SingleOrders<OrderMarket<Kind>>::cancel(orders(), std::move(request));
}

template <class Kind>
auto Client<Kind>::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  return common::binance_family::SingleOrders<OrderMarket<Kind>>::cancel_all(orders(), std::move(request));
}

// ---- account -------------------------------------------------------------------------------------------------

template <class Kind>
auto Client<Kind>::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedOrder<Records::Query>>> {
  Query query;
  if (pair) query["symbol"] = pair->symbol();
  auto uri = build_uri(this->connection_.base_url, kOpenOrders.path, query, signer_->rkey(), true, true);
  if (!uri) co_return failed(uri);
  auto reply = co_await common::call<std::vector<models::GetOrderResult>>(
      this->connection_, kOpenOrders, Request{"Get open orders"}.uri(std::move(*uri)));
  if (!reply) co_return failed(reply);
  std::vector<entities::UnifiedOrder<Records::Query>> orders;
  orders.reserve(reply->size());
  for (auto& record : *reply) orders.push_back(models::into_unified(std::move(record), Kind::kExchange));
  co_return orders;
}

template <class Kind>
auto Client<Kind>::position_information(std::optional<std::string> symbol) const
    -> Async<std::vector<bm::PositionRisk>> {
  const std::string description = "Position information for '" + zt_core::text::debug(symbol) + "'";
  Query query;
  if (symbol) query["symbol"] = *symbol;
  auto uri = build_uri(this->connection_.base_url, kPositionRisk.path, query, signer_->rkey(), true, true);
  if (!uri) co_return failed(uri);
  co_return co_await common::call<std::vector<bm::PositionRisk>>(this->connection_, kPositionRisk,
                                                                 Request{description}.uri(std::move(*uri)));
}

template <class Kind>
auto Client<Kind>::get_open_positions(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedPosition>> {
  std::optional<std::string> symbol;
  if (pair) symbol = pair->symbol();
  auto risks = co_await position_information(std::move(symbol));
  if (!risks) co_return failed(risks);
  std::vector<entities::UnifiedPosition> positions;
  positions.reserve(risks->size());
  for (const auto& risk : *risks) {  // zero amounts included: MEXC lists them as closed positions
    auto position = risk.into_unified(Kind::kExchange, position_symbols_);
    if (!position) co_return failed(position);
    positions.push_back(std::move(*position));
  }
  co_return positions;
}

template <class Kind>
auto Client<Kind>::get_account_balance(std::optional<std::vector<std::string>>, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  Query query;
  auto uri = build_uri(this->connection_.base_url, kAccount.path, query, signer_->rkey(), true, true);
  if (!uri) co_return failed(uri);
  auto reply = co_await common::call<models::GetBalanceResult>(this->connection_, kAccount,
                                                               Request{"Get wallet balance"}.uri(std::move(*uri)));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(*reply, Kind::kExchange);
}

// ---- market data ---------------------------------------------------------------------------------------------

template <class Kind>
auto Client<Kind>::get_symbol_info(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra) const
    -> Async<common::SymbolInfoMap> {
  if (!pair) co_return this->unified_symbol_info_;
  const models::SymbolInfoResult* contract = requests::find_contract(this->symbol_info_, *pair);
  std::string symbol = contract ? contract->symbol : pair->symbol_by_exchange(Kind::kExchange);
  co_return common::internal::find_symbol_info(this->unified_symbol_info_, common::SymbolKey{symbol, symbol});
}

template <class Kind>
auto Client<Kind>::get_order_book_snapshot(entities::CurrencyPair pair, traits::MaybeExtra extra) const
    -> Async<entities::UnifiedOrderBook> {
  Query query{{"symbol", pair.symbol_by_exchange(Kind::kExchange)}};
  const auto depths = entities::order_book_depth(Kind::kExchange);
  const std::string* limit = common::params::find(extra, "limit");
  query["limit"] = limit ? *limit : std::to_string(depths.empty() ? 20 : depths.back());
  auto uri = build_uri(this->connection_.base_url, kDepth.path, query, signer_->rkey(), false, false);
  if (!uri) co_return failed(uri);
  auto reply = co_await common::call<bm::OrderBookSnapshot>(
      this->connection_, kDepth, Request{"Order book for '" + pair.to_string() + "'"}.uri(std::move(*uri)));
  if (!reply) co_return failed(reply);
  co_return order_book(*reply, Kind::kExchange, std::move(pair));
}

template class Client<Linear>;
template class Client<Inverse>;

}  // namespace zt_exchanges::mexc::futures::rest

template class zt_exchanges::common::MarketCore<
    zt_exchanges::mexc::futures::rest::Market<zt_exchanges::mexc::futures::rest::Linear>>;
template class zt_exchanges::common::MarketCore<
    zt_exchanges::mexc::futures::rest::Market<zt_exchanges::mexc::futures::rest::Inverse>>;
