// MEXC spot REST client: the instrument load, the order limits of an instrument and the conversions of MEXC's own
// replies. The operations are binance_family::SpotClient's; the code table is the Binance scheme's.
#include "zt_exchanges/mexc/spot/rest/client.hpp"

#include "common/binance_family_spot_client_impl.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"
#include "zt_exchanges/mexc/error_handler.hpp"

namespace zt_exchanges::mexc::spot::rest {

using common::Params;
using common::Request;
using common::Route;
using entities::Exchange;
using zt_core::failed;
using enum zt_core::client::rest::common::HTTPMethod;

namespace {

constexpr Exchange kExchange = Market::kExchange;
constexpr Route kExchangeInfo{GET, "/api/v3/exchangeInfo", "get_symbol_info", "Unable to parse symbol info: "};

// The instrument list, unsigned.
asio::awaitable<Result<models::SymbolInfoResult>> fetch_symbol_info(const common::Connection& connection,
                                                                    const HeadersBuilderMexc& signer) {
  Params none;
  auto uri = build_uri(connection.base_url, kExchangeInfo.path, none, signer.rkey(), false, false);
  if (!uri) co_return failed(uri);
  co_return co_await common::call<models::SymbolInfoResult>(connection, kExchangeInfo,
                                                            Request{"Get Exchange Info"}.uri(std::move(*uri)));
}

// MEXC's order type of a limit order: MEXC has no "timeInForce" parameter and names the time in force in the type
// (LIMIT_MAKER, IMMEDIATE_OR_CANCEL, FILL_OR_KILL); a "timeInForce" it does not read would rest an IOC order.
std::string_view limit_type(const entities::OrderRequest& request) {
  if (request.post_only || request.time_in_force == entities::TimeInForce::PostOnly) return "LIMIT_MAKER";
  if (request.time_in_force == entities::TimeInForce::IOC) return "IMMEDIATE_OR_CANCEL";
  if (request.time_in_force == entities::TimeInForce::FOK) return "FILL_OR_KILL";
  return "LIMIT";
}

// MEXC spot's order types are LIMIT, MARKET, LIMIT_MAKER, IMMEDIATE_OR_CANCEL and FILL_OR_KILL (its API's
// order-type list): a stop or block-trade order has no type to go under, and MEXC would refuse it after signing.
Result<void> check_order_type(const entities::OrderRequest& request) {
  using enum entities::OrderTypeKind;
  switch (request.order_type.kind) {
    case Market:
    case Limit:
    case LimitMaker: return {};
    default: break;
  }
  return zt_core::fail(std::string{entities::debug_name(kExchange)} + " cannot place a " +
                       std::string{entities::to_string(request.order_type.kind)} +
                       " order: MEXC spot orders are LIMIT, MARKET, LIMIT_MAKER, IMMEDIATE_OR_CANCEL or FILL_OR_KILL");
}

}  // namespace

Result<Params> Market::new_order(const entities::OrderRequest& request, const InstrumentMap& instruments) {
  const models::SymbolData* instrument = common::find_instrument(instruments, request.currency_pair);
  if (instrument == nullptr) return std::unexpected(common::invalid_pair(request.currency_pair));
  if (auto type = check_order_type(request); !type) return std::unexpected(type.error());
  // A market order's value is bounded by the "…Market" figures, any other order's by a limit order's.
  const bool market = request.order_type.kind == entities::OrderTypeKind::Market;
  auto query = common::binance_family::spot_order_query(
      request, request.currency_pair.symbol(),
      {.step = models::quantity_step(*instrument),
       .min_quantity = instrument->base_size_precision,
       .min_notional = market ? instrument->quote_amount_precision_market : instrument->quote_amount_precision,
       .max_notional = market ? instrument->max_quote_amount_market : instrument->max_quote_amount},
      common::binance_family::kSpotOrderExtras);
  if (!query) return query;
  query->erase("timeInForce");
  switch (request.order_type.kind) {
    case entities::OrderTypeKind::Limit: (*query)["type"] = std::string{limit_type(request)}; break;
    case entities::OrderTypeKind::LimitMaker:
      (*query)["type"] = "LIMIT_MAKER";
      (*query)["price"] = zt_core::text::display_float(request.price);
      break;
    default: break;
  }
  return query;
}

auto Market::placed(models::CreateOrderResult record, const entities::OrderRequest& request)
    -> entities::UnifiedOrder<models::CreateOrderResult> {
  return models::into_unified(std::move(record), request);
}
auto Market::unified(models::CancelOrderResult record) -> entities::UnifiedOrder<models::CancelOrderResult> {
  return models::into_unified(std::move(record));
}
auto Market::unified(models::GetOrderResult record) -> entities::UnifiedOrder<models::GetOrderResult> {
  return models::into_unified(std::move(record));
}
std::vector<entities::UnifiedBalance> Market::balances(models::AccountResult account) {
  return models::into_unified(std::move(account), common::Unconverted{std::string{kLogTarget}, "Balance"});
}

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
                                     std::move(instruments->by_symbol), std::move(instruments->unified), std::move(instruments->unread));
}

}  // namespace zt_exchanges::mexc::spot::rest

template class zt_exchanges::common::MarketCore<zt_exchanges::mexc::spot::rest::Market>;
template class zt_exchanges::common::binance_family::SpotClient<zt_exchanges::mexc::spot::rest::Market>;
