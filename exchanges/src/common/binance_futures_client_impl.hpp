// The bodies of `common::binance_family::FuturesClient`. A venue's client .cpp includes this and instantiates
// its markets once (`template class FuturesClient<Market>;` with the `MarketCore` of each); its header declares
// those instances `extern`. The order calls are the scheme's (binance_family_orders.hpp), the position and
// depth records Binance's, whose fields the venues' "/fapi" replies share.
#pragma once

#include "common/binance_family_orders.hpp"
#include "common/rest_client_base_impl.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/binance/models.hpp"
#include "zt_exchanges/common/binance_futures_client.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"

namespace zt_exchanges::common::binance_family {

namespace futures_detail {

namespace bm = binance::models;
using enum zt_core::client::rest::common::HTTPMethod;

inline constexpr std::string_view kParseOrder = "Unable to parse order: ";

inline constexpr Route kOpenOrders{GET, "/fapi/v1/openOrders", "get_open_orders", kParseOrder};
inline constexpr Route kPositionRisk{GET, "/fapi/v2/positionRisk", "position_information",
                                     "Unable to parse positions: "};
// The account reply; its parse prefix is that of the orders.
inline constexpr Route kAccount{GET, "/fapi/v2/account", "get_account_balance", kParseOrder};
inline constexpr Route kDepth{GET, "/fapi/v1/depth", "get_order_book_snapshot", "Unable to parse order book: "};

// The unified map, with every contract also under its base and quote joined, where no contract holds that key.
[[nodiscard]] SymbolInfoMap with_joined_symbols(SymbolInfoMap map);

// The book of `snapshot`, stamped when it was read: the venues' depth replies carry no time of their own.
[[nodiscard]] entities::UnifiedOrderBook order_book(const bm::OrderBookSnapshot& snapshot,
                                                    entities::Exchange exchange, entities::CurrencyPair pair);

// The market of the shared order calls.
template <class Market>
struct OrderMarket {
  using Records = typename Market::Records;
  using InstrumentMap = typename Market::InstrumentMap;
  static constexpr entities::Exchange kExchange = Market::kExchange;
  static constexpr OrderRoutes kRoutes{.place = {POST, "/fapi/v1/order", "place_order", kParseOrder},
                                       .cancel = {DELETE, "/fapi/v1/order", "cancel_order", kParseOrder},
                                       .cancel_all = {DELETE, "/fapi/v1/allOpenOrders", "cancel_all_orders",
                                                      kParseOrder}};
  static constexpr OrderLog kOrderLog{zt_core::log::Level::Debug, "", true};
  static zt_core::Result<Params> new_order(const entities::OrderRequest& request, const InstrumentMap& contracts) {
    return Market::new_order(request, contracts);
  }
  static std::string order_symbol(const entities::CurrencyPair& pair) { return Market::order_symbol(pair); }
  static auto placed(typename Records::Create record, const SymbolInfoMap&) {
    return into_unified(std::move(record), kExchange);
  }
  static auto cancelled(typename Records::Cancel record) { return into_unified(std::move(record), kExchange); }
};

// The contract list, unsigned; a list the market refuses is an error and never reaches the cache.
template <class Market>
asio::awaitable<zt_core::Result<typename Market::ContractList>> fetch_contracts(Connection connection) {
  Params none;
  auto uri = build_keyed_uri_now(connection.base_url, Market::kContracts.path, none, nullptr, false);
  if (!uri) co_return zt_core::failed(uri);
  auto list = co_await call<typename Market::ContractList>(connection, Market::kContracts,
                                                           Request{"Get Exchange Info"}.uri(std::move(*uri)));
  if (!list) co_return zt_core::failed(list);
  if (auto accepted = Market::check_contracts(*list); !accepted) co_return zt_core::failed(accepted);
  co_return std::move(*list);
}

}  // namespace futures_detail

template <class Market>
FuturesClient<Market>::FuturesClient(Private, Connection connection, std::shared_ptr<const KeyHeadersBuilder> signer,
                                     std::string client_id, InstrumentMap symbol_info,
                                     SymbolInfoMap unified_symbol_info)
    : Base{std::move(connection), std::move(client_id), std::move(symbol_info), std::move(unified_symbol_info)},
      signer_{std::move(signer)},
      position_symbols_{futures_detail::with_joined_symbols(this->unified_symbol_info_)} {}

template <class Market>
auto FuturesClient<Market>::create(zt_core::domain::exchanges::config::RestConfigCachedWithAPI config)
    -> Async<std::shared_ptr<FuturesClient>> {
  std::string client_id = config.client_id.value_or(Market::default_client_id());
  auto url = Market::base_url(config.environment);
  if (!url) co_return zt_core::failed(url);
  auto key = Market::cache_key(config.environment);
  if (!key) co_return zt_core::failed(key);
  std::shared_ptr<const KeyHeadersBuilder> signer = std::make_shared<const typename Market::Signer>(
      Market::kApi, std::move(config.api_key), config.api_secret,
      config.recv_window.value_or(Market::kDefaultRecvWindowMs));
  auto connection = connect({.client_id = client_id,
                             .exchange = Market::kExchange,
                             .error_hook = std::make_shared<typename Market::ErrorHandler>(),
                             .signer = signer,
                             .base_url = std::move(*url),
                             .log_target = Market::kLogTarget});
  const auto fetch = [&] { return futures_detail::fetch_contracts<Market>(connection); };
  auto list = co_await load_cache_first<typename Market::ContractList>(std::move(config.cache), std::move(*key),
                                                                       fetch);
  if (!list) co_return zt_core::failed(list);
  auto unified = Market::symbol_info(*list);
  if (!unified) co_return zt_core::failed(unified);
  co_return std::make_shared<FuturesClient>(Private{}, std::move(connection), std::move(signer),
                                            std::move(client_id), Market::instruments(std::move(*list)),
                                            std::move(*unified));
}

// ---- orders --------------------------------------------------------------------------------------------------

template <class Market>
auto FuturesClient<Market>::orders() const -> OrderContext<InstrumentMap> {
  return {&this->connection_, signer_.get(), &this->symbol_info_, &this->unified_symbol_info_};
}

template <class Market>
auto FuturesClient<Market>::place_order(entities::OrderRequest request) const
    -> Async<entities::UnifiedOrder<typename Records::Create>> {
  return SingleOrders<futures_detail::OrderMarket<Market>>::place(orders(), std::move(request));
}

template <class Market>
auto FuturesClient<Market>::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<typename Records::Cancel>> {
  return SingleOrders<futures_detail::OrderMarket<Market>>::cancel(orders(), std::move(request));
}

template <class Market>
auto FuturesClient<Market>::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  return SingleOrders<futures_detail::OrderMarket<Market>>::cancel_all(orders(), std::move(request));
}

// ---- account -------------------------------------------------------------------------------------------------

template <class Market>
auto FuturesClient<Market>::get_open_orders(std::optional<CurrencyPair> pair, MaybeExtra) const
    -> Async<std::vector<entities::UnifiedOrder<typename Records::Query>>> {
  const Route& route = futures_detail::kOpenOrders;
  Params query;
  if (pair) query["symbol"] = Market::order_symbol(*pair);
  auto uri = build_keyed_uri_now(this->connection_.base_url, route.path, query, &signer_->rkey(), true);
  if (!uri) co_return zt_core::failed(uri);
  auto reply = co_await call<std::vector<typename Records::Query>>(this->connection_, route,
                                                                   Request{"Get open orders"}.uri(std::move(*uri)));
  if (!reply) co_return zt_core::failed(reply);
  std::vector<entities::UnifiedOrder<typename Records::Query>> orders;
  orders.reserve(reply->size());
  for (auto& record : *reply) orders.push_back(into_unified(std::move(record), Market::kExchange));
  co_return orders;
}

template <class Market>
auto FuturesClient<Market>::position_information(std::optional<std::string> symbol) const
    -> Async<std::vector<binance::models::PositionRisk>> {
  const Route& route = futures_detail::kPositionRisk;
  std::string description = "Position information for '" + zt_core::text::debug(symbol) + "'";
  Params query;
  if (symbol) query["symbol"] = *symbol;
  auto uri = build_keyed_uri_now(this->connection_.base_url, route.path, query, &signer_->rkey(), true);
  if (!uri) co_return zt_core::failed(uri);
  co_return co_await call<std::vector<binance::models::PositionRisk>>(
      this->connection_, route, Request{std::move(description)}.uri(std::move(*uri)));
}

template <class Market>
auto FuturesClient<Market>::get_open_positions(std::optional<CurrencyPair> pair, MaybeExtra) const
    -> Async<std::vector<entities::UnifiedPosition>> {
  std::optional<std::string> symbol;
  if (pair) symbol = Market::order_symbol(*pair);
  auto risks = co_await position_information(std::move(symbol));
  if (!risks) co_return zt_core::failed(risks);
  std::vector<entities::UnifiedPosition> positions;
  positions.reserve(risks->size());
  for (const auto& risk : *risks) {  // zero amounts included: the venues list them as closed positions
    auto position = risk.into_unified(Market::kExchange, position_symbols_);
    if (!position) co_return zt_core::failed(position);
    positions.push_back(std::move(*position));
  }
  co_return positions;
}

template <class Market>
auto FuturesClient<Market>::get_account_balance(std::optional<std::vector<std::string>>, MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  const Route& route = futures_detail::kAccount;
  Params query;
  auto uri = build_keyed_uri_now(this->connection_.base_url, route.path, query, &signer_->rkey(), true);
  if (!uri) co_return zt_core::failed(uri);
  auto reply = co_await call<typename Records::Balance>(this->connection_, route,
                                                        Request{"Get wallet balance"}.uri(std::move(*uri)));
  if (!reply) co_return zt_core::failed(reply);
  co_return into_unified(*reply, Market::kExchange);
}

// ---- market data ---------------------------------------------------------------------------------------------

template <class Market>
auto FuturesClient<Market>::get_symbol_info(std::optional<CurrencyPair> pair, MaybeExtra extra) const
    -> Async<SymbolInfoMap> {
  if constexpr (requires(const InstrumentMap& map, const CurrencyPair& p) { Market::find_contract(map, p); }) {
    if (!pair) co_return this->unified_symbol_info_;
    const auto* contract = Market::find_contract(this->symbol_info_, *pair);
    std::string symbol = contract ? contract->symbol : pair->symbol_by_exchange(Market::kExchange);
    co_return internal::find_symbol_info(this->unified_symbol_info_, SymbolKey{symbol, symbol});
  } else {
    co_return co_await Base::get_symbol_info(std::move(pair), std::move(extra));
  }
}

template <class Market>
auto FuturesClient<Market>::get_order_book_snapshot(CurrencyPair pair, MaybeExtra extra) const
    -> Async<entities::UnifiedOrderBook> {
  const Route& route = futures_detail::kDepth;
  Params query{{"symbol", pair.symbol_by_exchange(Market::kExchange)}};
  const auto depths = entities::order_book_depth(Market::kExchange);
  const std::string* limit = params::find(extra, "limit");
  query["limit"] = limit ? *limit : std::to_string(depths.empty() ? 20 : depths.back());
  auto uri = build_keyed_uri_now(this->connection_.base_url, route.path, query, nullptr, false);
  if (!uri) co_return zt_core::failed(uri);
  auto reply = co_await call<binance::models::OrderBookSnapshot>(
      this->connection_, route, Request{"Order book for '" + pair.to_string() + "'"}.uri(std::move(*uri)));
  if (!reply) co_return zt_core::failed(reply);
  co_return futures_detail::order_book(*reply, Market::kExchange, std::move(pair));
}

}  // namespace zt_exchanges::common::binance_family
