// Gate.io options REST client: routes, construction and the operations. The size check and the order conversion
// helpers are the futures markets' (gateio/futures_rest.hpp, gateio/futures.hpp); reading replies, checks and the
// cache come from common/.
#include "zt_exchanges/gateio/option/rest/client.hpp"


#include "common/own_list.hpp"
#include "common/rest_client_base_impl.hpp"
#include "gateio/futures_rest.hpp"
#include "zt_core/json/value.hpp"
#include "zt_exchanges/common/option_name.hpp"
#include "zt_exchanges/common/refusals.hpp"
#include "zt_exchanges/common/takes.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/common/positions.hpp"
#include "zt_exchanges/gateio/api.hpp"
#include "zt_exchanges/gateio/error_handler.hpp"
#include "zt_exchanges/gateio/headers_builder.hpp"

namespace zt_exchanges::gateio::option::rest::client {

using entities::Exchange;
using zt_core::failed;

namespace {

constexpr Exchange kExchange = Market::kExchange;
constexpr std::string_view kParseOrder = "Unable to parse order: ";

using common::Request;
using common::Route;
using zt_core::json::Value;
using enum zt_core::client::rest::common::HTTPMethod;

// The routes of Gate.io options this client calls; every reply's parse prefix is that of the orders.
constexpr Route kContracts{GET, "/api/v4/options/contracts", "get_symbol_info", kParseOrder};
constexpr Route kPlaceOrder{POST, "/api/v4/options/orders", "place_order", kParseOrder};
constexpr Route kCancelOrder{DELETE, "/api/v4/options/orders/{id}", "cancel_order", kParseOrder};
constexpr Route kCancelAll{DELETE, "/api/v4/options/orders", "cancel_all_orders", kParseOrder};
constexpr Route kOpenOrders{GET, "/api/v4/options/orders", "get_open_orders", kParseOrder};
constexpr Route kPositions{GET, "/api/v4/options/positions", "get_open_positions", "Unable to parse positions: "};
// The options account, not the spot cross-margin one: the money the options positions and orders are margined with.
constexpr Route kAccount{GET, "/api/v4/options/accounts", "get_account_balance", "Unable to parse options account: "};

// The underlyings whose contracts a client loads, in the order fetched.
constexpr std::string_view kUnderlyings[] = {"BTC_USDT", "ETH_USDT"};

// The extra parameters the open-order list passes on as given; "limit" and "offset" set the walk's page size
// and start.
constexpr std::string_view kOpenOrderKeys[] = {"to", "from", "offset", "underlying"};

// "List options orders" pages by "limit" and "offset"; 100 is the page Gate.io documents as its default.
constexpr gateio::paging::Scheme kOpenOrderPages{.key = gateio::paging::Key::Offset, .largest_page = 100};

// What names an open order left out of GET /api/v4/options/orders.
struct OpenOrderKeys {
  static constexpr std::string_view kLogTarget = client::kLogTarget;
  static constexpr std::string_view kIdKey = "id";
  static constexpr std::string_view kSymbolKey = "contract";
};

using ContractList = zt_core::json::Records<models::SymbolInfoResult>;

asio::awaitable<Result<ContractList>> fetch_contracts(const common::Connection& connection,
                                                      std::optional<std::string> underlying) {
  common::Params query;
  if (underlying) query["underlying"] = std::move(*underlying);
  co_return co_await common::call<ContractList>(connection, kContracts,
                                                Request{"Get Exchange Info"}.query(std::move(query)));
}

// Both underlyings, BTC_USDT first; a failed fetch ends the load before the next.
asio::awaitable<Result<ContractList>> fetch_all_contracts(const common::Connection& connection) {
  ContractList all;
  for (std::string_view underlying : kUnderlyings) {
    auto list = co_await fetch_contracts(connection, std::string{underlying});
    if (!list) co_return failed(list);
    common::append_page(all, std::move(*list));
  }
  co_return all;
}

// The order's "tif": a maker-only order is a limit order with poc (API v4 options "Create an options order",
// OptionsOrder "tif": gtc, ioc or poc; price 0 with ioc is the market order).
std::string option_tif(const entities::OrderRequest& request) {
  if (request.order_type.kind == entities::OrderTypeKind::LimitMaker) return "poc";
  return futures::time_in_force_of(request);
}

// The order body, keys in byte order as signed: "size" a whole number and "price" a text (OptionsOrder), the
// order's price, "0" for a Market one; "close" only with "reduce_only", "text" only with a client order id.
Result<Value> order_body(const entities::OrderRequest& request, const std::string& contract, double size) {
  const bool market = request.order_type.kind == entities::OrderTypeKind::Market;
  auto whole = futures::whole_size(size);
  if (!whole) return failed(whole);
  Value::Object body;
  body.emplace("contract", Value{contract});
  body.emplace("size", Value{*whole});
  body.emplace("price", Value{futures::price_text(market ? 0.0 : request.price)});
  body.emplace("tif", Value{option_tif(request)});
  body.emplace("reduce_only", Value{request.reduce_only});
  if (request.reduce_only) body.emplace("close", Value{false});
  if (request.client_order_id) body.emplace("text", Value{common::gateio_prefixed(request.client_order_id->value)});
  return Value{std::move(body)};
}

}  // namespace

Result<std::string> contract_name(const entities::CurrencyPair& pair, const traits::MaybeExtra& extra) {
  return common::option_name(pair, extra,
                             {.pair_separator = "_", .date_format = zt_core::utils::time::OptionDateFormat::YyyyMmDd});
}

namespace {

// The contract a position call names: the option its extra parameters name, or else the pair as Gate.io writes it:
// an option's own ("BTC"/"USDT-20240628-60000-C", as its position reports it) or an underlying's ("BTC_USDT",
// which heads each of its options' names).
Result<std::string> asked_contract(const entities::CurrencyPair& pair, const traits::MaybeExtra& extra) {
  if (common::params::find(extra, "option_delivery_date") != nullptr) return contract_name(pair, extra);
  return pair.base + "_" + pair.quote;
}

}  // namespace

Result<common::SymbolKey> Market::symbol_key(const entities::CurrencyPair& pair, const traits::MaybeExtra& extra) {
  auto name = contract_name(pair, extra);
  if (!name) return failed(name);
  return common::SymbolKey{*name, *name};
}

Client::Client(Private, common::Connection connection, std::string client_id, InstrumentMap symbol_info,
               traits::SymbolInfoMap unified_symbol_info, common::UnreadInstruments unread)
    : common::RestClientBase<Market>{connection, std::move(client_id), std::move(symbol_info),
                                     std::move(unified_symbol_info), std::move(unread)} {}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::create(RestConfigCachedWithAPI config) {
  std::string client_id = config.client_id.value_or(gateio::to_string(API::Option));
  auto base = gateio::base_url(API::Option, config.environment, EndpointKind::Rest);
  if (!base) co_return failed(base);
  // The options host is the futures host: the key is qualified with the market when the map is cached.
  auto cache_key = gateio::get_cache_key(API::Option, config.environment, EndpointKind::Rest, "symbol_info");
  if (!cache_key) co_return failed(cache_key);
  common::Connection connection = common::connect(
      {.client_id = client_id,
       .exchange = kExchange,
       .error_hook = std::make_shared<ErrorHandlerGateIo>(ErrorHandlerGateIo::Labels::SpotAndOptions),
       .signer = std::make_shared<HeadersBuilderGateIo>(config.api_key, config.api_secret),
       .base_url = std::move(*base),
       .log_target = kLogTarget});
  // Fetched on every construction: the records size every order.
  const auto fetch = [&] { return fetch_all_contracts(connection); };
  const auto name_of = [](const models::SymbolInfoResult& contract) { return contract.name; };
  auto instruments = co_await common::load_instruments_fetch_first<models::SymbolInfoResult>(
      std::move(config.cache), std::move(*cache_key), kExchange, fetch, name_of, models::unified_entry);
  if (!instruments) co_return failed(instruments);
  co_return std::make_shared<Client>(Private{}, std::move(connection), std::move(client_id),
                                     std::move(instruments->by_symbol), std::move(instruments->unified), std::move(instruments->unread));
}

// ---- orders --------------------------------------------------------------------------------------------------

// Gate.io's options API has no price-triggered orders (its routes are orders, positions and trades only): a stop
// is refused before anything is signed, where a plain order would fill at once.
auto Client::place_order(entities::OrderRequest request) const -> Async<entities::UnifiedOrder<Records::Create>> {
  if (request.order_type.is_stop()) co_return std::unexpected(futures::stop_refused(kExchange, request.order_type));
  // The order route has no block trades.
  const entities::OrderTypeKind kind = request.order_type.kind;
  if (kind == entities::OrderTypeKind::BlockTrade || kind == entities::OrderTypeKind::BlockTradeLimit)
    co_return std::unexpected(common::order_type_refused(kExchange, request.order_type));
  // "tif" is gtc, ioc or poc on options (no fok there, unlike spot and futures).
  if (const std::string tif = option_tif(request); tif != "gtc" && tif != "ioc" && tif != "poc")
    co_return zt_core::fail(std::string{entities::debug_name(kExchange)} + " cannot place a " +
                            std::string{entities::to_string(request.time_in_force)} +
                            " order: Gate.io options orders are gtc, ioc or poc");
  auto contract = contract_name(request.currency_pair, request.extra_params);
  if (!contract) co_return failed(contract);
  const auto* rules = common::find_instrument(symbol_info_, *contract);
  if (rules == nullptr) co_return std::unexpected(common::invalid_pair(request.currency_pair));
  auto size = futures::contract_size(
      request.quantity, futures::ContractRules{rules->multiplier, rules->order_size_min, rules->order_size_max});
  if (!size) co_return failed(size);
  const double signed_size = request.side == entities::OrderSide::Sell ? -*size : *size;
  auto body = order_body(request, *contract, signed_size);
  if (!body) co_return failed(body);
  auto reply = co_await common::call<models::CreateOrderResult>(
      connection_, kPlaceOrder,
      Request{zt_core::text::lazy_debug("Place order for ", request)}.body(common::JsonBody::of(*body)));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(*reply, kExchange, unified_symbol_info_);
}

// Gate.io reads no DELETE body, so none is sent (and none is signed).
auto Client::cancel_order(entities::CancelOrderRequest request) const
    -> Async<entities::UnifiedOrder<Records::Cancel>> {
  auto reply = co_await common::call<models::CancelOrderResult>(
      connection_, kCancelOrder, Request{"Cancel order"}.segment("id", request.order_id.to_string()));
  if (!reply) co_return failed(reply);
  co_return models::into_unified(*reply, kExchange, unified_symbol_info_);
}

// Every parameter, "side" and "underlying" included, goes in the signed query: a DELETE body would reach Gate.io
// unread, and the cancel would then reach every side and underlying of the contract.
auto Client::cancel_all_orders(entities::CancelAllOrdersRequest request) const -> Async<void> {
  auto contract = contract_name(request.currency_pair, request.extra_params);
  if (!contract) co_return failed(contract);
  common::Params query{{"contract", std::move(*contract)}};
  for (std::string_view key : {std::string_view{"side"}, std::string_view{"underlying"}})
    if (const std::string* value = common::params::find(request.extra_params, key)) query[std::string{key}] = *value;
  co_return co_await common::call_unread(connection_, kCancelAll,
                                         Request{"Cancel all order"}.query(std::move(query)));
}

auto Client::get_open_orders(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenOrderListing<entities::UnifiedOrder<Records::Query>>> {
  if (!pair) co_return zt_core::fail("Symbol is required!");
  const std::optional<entities::OrderSide> side = futures::listed_side(extra);
  auto contract = contract_name(*pair, extra);
  if (!contract) co_return failed(contract);
  common::Params query{{"contract", std::move(*contract)}, {"status", "open"}};
  for (std::string_view key : kOpenOrderKeys)
    if (const std::string* value = common::params::find(extra, key)) query[std::string{key}] = *value;
  auto size = gateio::paging::page_size(extra, kOpenOrderPages);
  if (!size) co_return failed(size);
  // Read order by order, on every page: one that does not read or convert is left out, named, and the others
  // returned; a page is full by what Gate.io listed on it.
  using Listed = common::ListedReply<models::GetOrderResult, OpenOrderKeys>;
  auto reply = co_await gateio::paging::all<models::GetOrderResult, Listed>(
      connection_, kOpenOrders, "Get all open order", std::move(query), kOpenOrderPages, *size);
  if (!reply) co_return failed(reply);
  co_return futures::of_side(
      common::converted_orders<entities::UnifiedOrder<Records::Query>>(
          std::move(*reply), kLogTarget,
          [](const models::GetOrderResult& record) { return std::pair{std::to_string(record.id), record.contract}; },
          [this](const models::GetOrderResult& record) {
            return models::into_unified(record, kExchange, unified_symbol_info_);
          }),
      side);
}

// ---- account -------------------------------------------------------------------------------------------------

auto Client::get_open_positions(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra extra) const
    -> Async<entities::OpenPositionListing> {
  // "List user's positions of specified underlying" lists every underlying's without one: read record by record,
  // the asked contract's records (or an underlying's options) failing the call when one is left out.
  std::optional<std::string> contract;
  if (pair) {
    auto named = asked_contract(*pair, extra);
    if (!named) co_return failed(named);
    contract = std::move(*named);
  }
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
  co_return co_await common::call<zt_core::json::Records<models::Position>>(connection_, kPositions,
                                                                            Request{"Get open positions"});
}

auto Client::get_account_balance(std::optional<std::vector<std::string>>, traits::MaybeExtra) const
    -> Async<std::vector<entities::UnifiedBalance>> {
  auto reply = co_await common::call<models::OptionsAccount>(connection_, kAccount, Request{"Get options account"});
  if (!reply) co_return failed(reply);
  co_return models::into_unified(std::move(*reply));
}

// ---- market data ---------------------------------------------------------------------------------------------

auto Client::get_native_symbol_info(std::optional<entities::CurrencyPair> pair, traits::MaybeExtra) const
    -> Async<zt_core::json::Records<models::SymbolInfoResult>> {
  std::optional<std::string> underlying;
  if (pair) underlying = pair->symbol_by_exchange(kExchange);
  co_return co_await fetch_contracts(connection_, std::move(underlying));
}

}  // namespace zt_exchanges::gateio::option::rest::client

template class zt_exchanges::common::MarketCore<zt_exchanges::gateio::option::rest::client::Market>;
