// Gate.io USDT-settled futures REST client: routes, construction and the operations. The order calls are shared
// with the BTC-settled market (gateio/futures_rest.hpp); reading replies, checks and the cache come from common/.
#include "zt_exchanges/gateio/linear/rest/client.hpp"

#include "common/own_list.hpp"
#include "common/rest_client_base_impl.hpp"
#include "gateio/futures_rest.hpp"
#include "gateio/limits.hpp"
#include "gateio/paging.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/common/positions.hpp"
#include "zt_exchanges/gateio/api.hpp"
#include "zt_exchanges/gateio/error_handler.hpp"
#include "zt_exchanges/gateio/headers_builder.hpp"
#include "zt_exchanges/gateio/inverse/rest/models.hpp"

namespace zt_exchanges::gateio::linear::rest::client {

using entities::Exchange;
using zt_core::failed;

namespace {

constexpr Exchange kExchange = Market::kExchange;
constexpr std::string_view kParseOrder = "Unable to parse order: ";

using common::Request;
using common::Route;
using enum zt_core::client::rest::common::HTTPMethod;

// The routes of Gate.io USDT-settled futures this client calls; the contract list's parse prefix is that of
// the orders.
constexpr Route kContracts{GET, "/api/v4/futures/usdt/contracts", "get_symbol_info", kParseOrder};
constexpr Route kContract{GET, "/api/v4/futures/usdt/contracts/{name}", "get_fundingrate_info", kParseOrder};
constexpr Route kPositions{GET, "/api/v4/futures/usdt/positions", "get_open_positions", "Unable to parse positions: "};
// "List all positions of a user" pages by "limit" (100 by default) and "offset", as the orders do.
constexpr gateio::paging::Scheme kPositionPages{.key = gateio::paging::Key::Offset, .largest_page = 100};
// "Query futures account": the money the positions and orders of this market are margined with, as the wallet
// stream reads it; not the spot cross-margin account.
constexpr Route kAccount{GET, "/api/v4/futures/usdt/accounts", "get_account_balance",
                         "Unable to parse futures account: "};

// The market of the shared order calls.
struct OrderMarket {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  static constexpr Exchange kExchange = client::kExchange;
  static constexpr std::string_view kLogTarget = client::kLogTarget;
  static constexpr std::string_view kSettle = "usdt";
  static constexpr futures::SettleQuery kSettleQuery{.cancel = true, .open_orders = false};
  static constexpr futures::OrderRoutes kRoutes{
      .place = {POST, "/api/v4/futures/usdt/orders", "place_order", kParseOrder},
      .place_trigger = {POST, "/api/v4/futures/usdt/price_orders", "place_order", kParseOrder},
      .cancel_trigger = {DELETE, "/api/v4/futures/usdt/price_orders/{id}", "cancel_order", kParseOrder},
      .cancel_all_trigger = {DELETE, "/api/v4/futures/usdt/price_orders", "cancel_all_orders", kParseOrder},
      .open_triggers = {GET, "/api/v4/futures/usdt/price_orders", "get_open_orders", kParseOrder},
      .cancel = {DELETE, "/api/v4/futures/usdt/orders/{id}", "cancel_order", kParseOrder},
      .cancel_all = {DELETE, "/api/v4/futures/usdt/orders", "cancel_all_orders", kParseOrder},
      .replace = {PUT, "/api/v4/futures/usdt/orders/{id}", "replace_order", kParseOrder},
      .place_batch = {POST, "/api/v4/futures/usdt/batch_orders", "place_batch_order",
                      "Unable to parse palce batch order: "},
      .open_orders = {GET, "/api/v4/futures/usdt/orders", "get_open_orders", kParseOrder}};

  static Result<double> contract_size(double quantity, const futures::ContractRules& rules) {
    return futures::contract_size(quantity, rules);
  }
  template <class Record>
  static auto unified(const Record& record, const common::SymbolInfoMap& symbols) {
    return models::into_unified(record, kExchange, symbols);
  }
};
using Orders = futures::Orders<OrderMarket>;

}  // namespace

Result<common::SymbolKey> Market::symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra&) {
  std::string key = pair.symbol_by_exchange(kExchange);
  return common::SymbolKey{key, key};
}

Client::Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
               traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
    : common::RestClientBase<Market>{connection, std::move(client_id), std::move(symbol_info),
                                     std::move(unified_symbol_info), std::move(unread)} {}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPI config) {
  std::string client_id = config.client_id.value_or(gateio::to_string(API::LinearContract));
  auto base = gateio::base_url(API::LinearContract, config.environment, EndpointKind::Rest);
  if (!base) co_return failed(base);
  auto cache_key = gateio::get_cache_key(API::LinearContract, config.environment, EndpointKind::Rest, "symbol_info");
  if (!cache_key) co_return failed(cache_key);
  common::Connection connection = common::connect(
      {.client_id = client_id,
       .exchange = kExchange,
       .error_hook = std::make_shared<ErrorHandlerGateIo>(ErrorHandlerGateIo::Labels::Futures),
       .signer = std::make_shared<HeadersBuilderGateIo>(config.api_key, config.api_secret),
       .base_url = std::move(*base),
       .log_target = kLogTarget,
       .pace = limits::of_orders(OrderMarket::kSettle,
                                 {OrderMarket::kRoutes.place, OrderMarket::kRoutes.place_batch,
                                  OrderMarket::kRoutes.replace},
                                 {OrderMarket::kRoutes.cancel, OrderMarket::kRoutes.cancel_all})});
  // Fetched on every construction: the records size every order.
  const auto fetch = [&] { return gateio::paging::contracts<models::SymbolInfoResult>(connection, kContracts); };
  const auto name_of = [](const models::SymbolInfoResult& contract) { return contract.name; };
  auto instruments = co_await common::load_instruments_fetch_first<models::SymbolInfoResult>(
      std::move(config.cache), std::move(*cache_key), kExchange, fetch, name_of, models::unified_entry);
  if (!instruments) co_return failed(instruments);
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(client_id),
                                     std::move(instruments->by_symbol), std::move(instruments->unified), std::move(instruments->unread));
}

// ---- orders --------------------------------------------------------------------------------------------------
// One body for both futures markets: gateio/futures_rest.hpp.

namespace {
futures::OrderContext<InstrumentMap> orders_of(const common::Connection& connection, const InstrumentMap& contracts,
                                               const traits::SymbolInfoMap& symbols) {
  return {&connection, &contracts, &symbols};
}
}  // namespace

auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  return Orders::place(orders_of(connection_, symbol_info_, unified_symbol_info_), std::move(request));
}

auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  return Orders::cancel(orders_of(connection_, symbol_info_, unified_symbol_info_), std::move(request));
}

auto Client::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  return Orders::cancel_all(orders_of(connection_, symbol_info_, unified_symbol_info_), std::move(request));
}

auto Client::replace_order(entities::ReplaceOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Replace>> {
  return Orders::replace(orders_of(connection_, symbol_info_, unified_symbol_info_), std::move(request));
}

auto Client::place_batch_order(std::vector<entities::OrderRequest> requests) const
    -> Async<std::vector<entities::UnifiedOrder<Records::BatchCreate>>> {
  return Orders::place_batch(orders_of(connection_, symbol_info_, unified_symbol_info_), std::move(requests));
}

auto Client::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  return Orders::open_orders(orders_of(connection_, symbol_info_, unified_symbol_info_), std::move(pair),
                             std::move(extra));
}

// ---- account -------------------------------------------------------------------------------------------------

auto Client::get_open_positions(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra) const
    -> Async<entities::OpenPositionListing> {
  // "List all positions of a user" lists the account's whole list whatever the pair: read record by record, the
  // pair's own records failing the call when one is left out.
  std::optional<std::string> contract;
  if (pair) contract = pair->symbol_by_exchange(kExchange);
  auto reading = open_position_records();
  auto records = co_await std::move(reading);
  if (!records) co_return failed(records);
  const common::Unconverted skipped{std::string{kLogTarget}, "Position"};
  co_return common::own_positions(
      common::PositionsAsked::among_account(std::move(contract)), std::move(*records), skipped,
      kPositions.error_prefix, &models::Position::contract,
      [this](const models::Position& record) -> zt_core::Result<std::optional<entities::UnifiedPosition>> {
        if (!common::known_position(symbol_info_, record.contract, kLogTarget)) return std::nullopt;
        auto position = models::into_unified(record, kExchange, symbol_info_);
        if (!position) return failed(position);
        return std::move(*position);
      });
}

auto Client::open_position_records() const -> Async<zt_core::json::Records<models::Position>> {
  co_return co_await gateio::paging::all<models::Position, zt_core::json::Records<models::Position>>(
      connection_, kPositions, "Get open positions", {}, kPositionPages, kPositionPages.largest_page,
      [](const models::Position& position) { return position.contract + "/" + position.mode; });
}

auto Client::get_account_balance(std::optional<std::vector<std::string>>, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  auto reply = co_await common::call<inverse::rest::models::BalanceResultResponse>(connection_, kAccount,
                                                                                  Request{"Get futures account"});
  if (!reply) co_return failed(reply);
  co_return std::vector<entities::UnifiedBalance>{
      inverse::rest::models::futures_balance(std::move(*reply), kExchange)};
}

// ---- market data ---------------------------------------------------------------------------------------------

auto Client::get_native_symbol_info(std::optional<entities::CurrencyPair>, traits::MaybeExtra) const
    -> Async<zt_core::json::Records<models::SymbolInfoResult>> {
  co_return co_await gateio::paging::contracts<models::SymbolInfoResult>(connection_, kContracts);
}

auto Client::get_fundingrate_info(entities::CurrencyPair pair) const -> Async<models::SymbolInfoResult> {
  co_return co_await common::call<models::SymbolInfoResult>(
      connection_, kContract, Request{"Get Exchange Info"}.segment("name", Orders::contract_of(pair)));
}

auto Client::get_funding_rate(entities::CurrencyPair pair) const -> Async<entities::UnifiedFundingRate> {
  auto contract = co_await get_fundingrate_info(pair);
  if (!contract) co_return failed(contract);
  co_return models::funding_rate_of(*contract, std::move(pair), kExchange);
}

}  // namespace zt_exchanges::gateio::linear::rest::client

template struct zt_exchanges::gateio::futures::Orders<zt_exchanges::gateio::linear::rest::client::OrderMarket>;
template class zt_exchanges::common::MarketCore<zt_exchanges::gateio::linear::rest::client::Market>;
