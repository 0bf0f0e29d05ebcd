// Gate.io BTC-settled futures REST client: routes, construction and the operations. The order calls are shared
// with the USDT-settled market (gateio/futures_rest.hpp); reading replies, checks and the cache come from common/.
#include "zt_exchanges/gateio/inverse/rest/client.hpp"

#include <cctype>

#include "common/rest_client_base_impl.hpp"
#include "gateio/futures_rest.hpp"
#include "gateio/limits.hpp"
#include "gateio/paging.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/gateio/api.hpp"
#include "zt_exchanges/gateio/error_handler.hpp"
#include "zt_exchanges/gateio/headers_builder.hpp"

namespace zt_exchanges::gateio::inverse::rest::client {

using entities::Exchange;
using zt_core::failed;

namespace {

constexpr Exchange kExchange = Market::kExchange;
constexpr std::string_view kParseOrder = "Unable to parse order: ";

using common::Request;
using common::Route;
using enum zt_core::client::rest::common::HTTPMethod;

// The routes of Gate.io BTC-settled futures this client calls; the contract list's path keeps Gate.io's
// trailing slash.
constexpr Route kContracts{GET, "/api/v4/futures/btc/contracts/", "get_symbol_info", kParseOrder};
constexpr Route kContract{GET, "/api/v4/futures/btc/contracts/{name}", "get_fundingrate_info", kParseOrder};
// The account of the futures market itself: the cross-margin account of the spot host is another record.
constexpr Route kAccount{GET, "/api/v4/futures/btc/accounts", "get_account_balance", kParseOrder};

// The market of the shared order calls. Gate.io reads the settle currency from the path; the open-order query
// names it as well. "Create a price-triggered order" serves every settle currency, BTC included
// (POST /futures/{settle}/price_orders), so a stop waits there on its trigger.
struct OrderMarket {
  using Records = client::Records;
  using InstrumentMap = client::InstrumentMap;
  static constexpr Exchange kExchange = client::kExchange;
  static constexpr std::string_view kLogTarget = client::kLogTarget;
  static constexpr std::string_view kSettle = "btc";
  static constexpr futures::SettleQuery kSettleQuery{.cancel = false, .open_orders = true};
  static constexpr futures::OrderRoutes kRoutes{
      .place = {POST, "/api/v4/futures/btc/orders", "place_order", kParseOrder},
      .place_trigger = {POST, "/api/v4/futures/btc/price_orders", "place_order", kParseOrder},
      .cancel_trigger = {DELETE, "/api/v4/futures/btc/price_orders/{id}", "cancel_order", kParseOrder},
      .open_triggers = {GET, "/api/v4/futures/btc/price_orders", "get_open_orders", kParseOrder},
      .cancel = {DELETE, "/api/v4/futures/btc/orders/{id}", "cancel_order", kParseOrder},
      .open_orders = {GET, "/api/v4/futures/btc/orders", "get_open_orders", kParseOrder}};

  static Result<double> contract_size(double quantity, const futures::ContractRules& rules) {
    return futures::inverse_contract_size(quantity, rules);
  }
  template <class Record>
  static auto unified(const Record& record, const common::SymbolInfoMap& symbols) {
    return models::into_unified(record, kExchange, symbols);
  }
};
// Only the calls this market serves are instantiated (where they are used below): the others have no route here.
using Orders = futures::Orders<OrderMarket>;

futures::OrderContext<InstrumentMap> orders_of(const common::Connection& connection, const InstrumentMap& contracts,
                                               const traits::SymbolInfoMap& symbols) {
  return {&connection, &contracts, &symbols};
}

}  // namespace

Result<common::SymbolKey> Market::symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra&) {
  std::string key = pair.symbol_by_exchange(kExchange);
  return common::SymbolKey{key, key};
}

Client::Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
               traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
    : common::RestClientBase<Market>{std::move(connection), std::move(client_id), std::move(symbol_info),
                                     std::move(unified_symbol_info), std::move(unread)} {}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPI config) {
  std::string client_id = config.client_id.value_or(gateio::to_string(API::InverseContract));
  auto base = gateio::base_url(API::InverseContract, config.environment, EndpointKind::Rest);
  if (!base) co_return failed(base);
  auto cache_key = gateio::get_cache_key(API::InverseContract, config.environment, EndpointKind::Rest, "symbol_info");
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

auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  return Orders::place(orders_of(connection_, symbol_info_, unified_symbol_info_), std::move(request));
}

auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  return Orders::cancel(orders_of(connection_, symbol_info_, unified_symbol_info_), std::move(request));
}

auto Client::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  return Orders::open_orders(orders_of(connection_, symbol_info_, unified_symbol_info_), std::move(pair),
                             std::move(extra));
}

// ---- account and market data ---------------------------------------------------------------------------------

auto Client::get_account_balance(std::optional<std::vector<std::string>>, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  auto reply = co_await common::call<models::BalanceResultResponse>(connection_, kAccount,
                                                                    Request{"Get wallet balance"});
  if (!reply) co_return failed(reply);
  co_return models::into_unified(std::move(*reply));
}

auto Client::get_fundingrate_info(entities::CurrencyPair pair) const -> Async<models::SymbolInfoResult> {
  co_return co_await common::call<models::SymbolInfoResult>(
      connection_, kContract, Request{"Get Exchange Info"}.segment("name", Orders::contract_of(pair)));
}

auto Client::get_funding_rate(entities::CurrencyPair pair) const -> Async<entities::UnifiedFundingRate> {
  auto contract = co_await get_fundingrate_info(pair);
  if (!contract) co_return failed(contract);
  co_return models::linear::funding_rate_of(*contract, std::move(pair), kExchange);
}

}  // namespace zt_exchanges::gateio::inverse::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::gateio::inverse::rest::client::Market>;
