// Bodies and queries of the Bybit option client, with the checks that run before anything is signed.
#include "requests.hpp"

#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/uuid.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace zt_exchanges::bybit::option::rest::client::requests {

using entities::Exchange;
using entities::OrderTypeKind;
using zt_core::text::display_float;

namespace {

constexpr Exchange kExchange = Exchange::BybitOption;
constexpr std::string_view kSymbolRequired = "Symbol is required!";

// The option's lot-size limits, or nullptr when the client does not know the option.
const bybit::models::GetOptionLotSizeFilter* lot_of(const InstrumentMap& instruments, const std::string& symbol) {
  const auto* instrument = common::find_instrument(instruments, symbol);
  return instrument == nullptr ? nullptr : &instrument->lot_size_filter;
}

// The pair an order's refusal names: the base with the option's delivery, strike and type as its quote.
entities::CurrencyPair option_pair(const entities::CurrencyPair& pair, const std::string& symbol) {
  return entities::CurrencyPair{pair.base, symbol.substr(pair.base.size() + 1)};
}

// The "orderType" of an option order. Bybit's options take "Market" and "Limit" only, and no trigger price (the
// conditional orders of Bybit v5 are for futures and spot), so a stop order cannot be placed as one.
Result<std::string_view> order_type_text(const entities::OrderRequest& r) {
  switch (r.order_type.kind) {
    case OrderTypeKind::Market: return std::string_view{"Market"};
    case OrderTypeKind::Limit: return std::string_view{"Limit"};
    default:
      return zt_core::fail("Invalid order type: " + r.order_type.debug() +
                           ", Bybit options take Market and Limit orders only");
  }
}

// The request's client id, or a new one: Bybit requires an "orderLinkId" on every option order.
Result<std::string> client_id(const entities::OrderRequest& r) {
  if (r.client_order_id) return r.client_order_id->value;
  auto made = entities::ClientOrderId::construct(zt_core::utils::new_uuid_v4(), kExchange);
  if (!made) return zt_core::failed(made);
  return std::move(made->value);
}

}  // namespace

Result<Body> order_body(const entities::OrderRequest& r, const InstrumentMap& instruments, bool single) {
  auto symbol = bybit::models::option_symbol(r.currency_pair, r.extra_params);
  if (!symbol) return zt_core::failed(symbol);
  const auto* lot = lot_of(instruments, *symbol);
  if (lot == nullptr) return std::unexpected(common::invalid_pair(option_pair(r.currency_pair, *symbol)));
  auto quantity = common::lot_text(r.quantity, {lot->qty_step, lot->min_order_qty, lot->max_order_qty});
  if (!quantity) return zt_core::failed(quantity);
  const auto order_type = order_type_text(r);
  if (!order_type) return zt_core::failed(order_type);
  auto link_id = client_id(r);
  if (!link_id) return zt_core::failed(link_id);
  Body body;
  body["symbol"] = *symbol;
  body["qty"] = std::move(*quantity);
  body["reduceOnly"] = r.reduce_only;
  body["positionIdx"] = order_fields::position_index(r);
  body["timeInForce"] = order_fields::time_in_force(r, kExchange);
  if (r.order_type.kind == OrderTypeKind::Limit) body["price"] = display_float(r.price);
  body["side"] = entities::to_exchange_format(r.side, kExchange);
  body["orderType"] = *order_type;
  if (single) body["category"] = kCategory;
  body["orderLinkId"] = std::move(*link_id);
  if (r.extra_params)
    for (const auto& [key, value] : *r.extra_params)
      if (auto merged = order_fields::merge_extra(body, key, value, nullptr); !merged) return zt_core::failed(merged);
  return body;
}

Result<Body> amend_body(const entities::ReplaceOrderRequest& r, const InstrumentMap& instruments, bool single) {
  Body body;
  if (single) body["category"] = kCategory;
  order_fields::copy_keys(body, r.extra_params, {"baseCoin", "settleCoin", "orderFilter"});
  auto symbol = bybit::models::option_symbol(r.currency_pair, r.extra_params);
  if (!symbol) return zt_core::failed(symbol);
  const auto* lot = lot_of(instruments, *symbol);
  if (lot == nullptr) return std::unexpected(common::invalid_pair(r.currency_pair));
  auto quantity = common::lot_text(r.quantity, {lot->qty_step, lot->min_order_qty, lot->max_order_qty});
  if (!quantity) return zt_core::failed(quantity);
  body["symbol"] = std::move(*symbol);
  body["qty"] = std::move(*quantity);
  order_fields::put_order_id(body, r.order_id);
  body["price"] = display_float(r.price);
  return body;
}

Result<Body> cancel_body(const entities::CancelOrderRequest& r, bool single) {
  if (!r.currency_pair) return zt_core::fail(std::string{kSymbolRequired});
  auto symbol = bybit::models::option_symbol(*r.currency_pair, r.extra_params);
  if (!symbol) return zt_core::failed(symbol);
  Body body;
  if (single) body["category"] = kCategory;
  body["symbol"] = std::move(*symbol);
  order_fields::put_order_id(body, r.order_id);
  return body;
}

Result<Body> cancel_all(const entities::CancelAllOrdersRequest& r) {
  auto symbol = bybit::models::option_symbol(r.currency_pair, r.extra_params);
  if (!symbol) return zt_core::failed(symbol);
  Body body;
  body["category"] = kCategory;
  body["symbol"] = std::move(*symbol);
  order_fields::copy_keys(body, r.extra_params, {"baseCoin", "settleCoin", "orderFilter"});
  return body;
}

Body batch(std::vector<Body> entries) { return order_fields::batch(kCategory, std::move(entries)); }

namespace {

// A query of the option category, with the option's symbol when a pair is given.
Result<Query> option_query(const std::optional<entities::CurrencyPair>& pair, const traits::MaybeExtra& extra) {
  Query query{{"category", std::string{kCategory}}};
  if (!pair) return query;
  auto symbol = bybit::models::option_symbol(*pair, extra);
  if (!symbol) return zt_core::failed(symbol);
  query["symbol"] = std::move(*symbol);
  return query;
}

}  // namespace

Result<Query> open_orders_query(const std::optional<entities::CurrencyPair>& pair, const traits::MaybeExtra& extra) {
  auto query = option_query(pair, extra);
  if (!query) return query;
  if (auto ok = order_fields::open_order_params(*query, extra); !ok) return zt_core::failed(ok);
  return query;
}

Result<Query> instruments_query(const std::optional<entities::CurrencyPair>& symbol, const traits::MaybeExtra& params) {
  auto query = option_query(symbol, params);
  if (!query) return query;
  if (auto ok = order_fields::instrument_params(*query, params); !ok) return zt_core::failed(ok);
  return query;
}

Result<Query> positions_query(const std::optional<entities::CurrencyPair>& pair, const traits::MaybeExtra& extra) {
  auto query = option_query(pair, extra);
  if (!query) return query;
  // Passed on unchecked: Bybit judges its own paging parameters here.
  order_fields::copy_keys(*query, extra, {"baseCoin", "settleCoin", "limit", "cursor"});
  return query;
}

}  // namespace zt_exchanges::bybit::option::rest::client::requests
