// Bodies and queries of the Bybit spot and spot-margin clients, with the checks that run before anything is
// signed.
#include "requests.hpp"

#include <algorithm>
#include <cctype>

#include "bybit/order_fields.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace zt_exchanges::bybit::spot::rest::client::requests {

namespace params = common::params;
using entities::OrderSide;
using entities::OrderTypeKind;
using zt_core::text::append_debug_float;
using zt_core::text::display_float;

namespace {

constexpr std::string_view kLimitRange = "Invalid limit request params input, must within 1 to 50!";
constexpr std::string_view kOpenOnlyRange = "Invalid openOnly request params input, only 0,1,2 are valid!";

// A market buy's refusal under the deprecated bounds names both rules, since the caller may not know which one
// applied: the limit rule bounds a base quantity, the market rule the quote amount a market buy spends. The first
// number is always the request's.
zt_core::Error invalid_quantity(double quantity, const bybit::models::GetSpotLotSizeFilter& lot) {
  std::string message = "The quantity is invalid: ";
  append_debug_float(message, quantity);
  message += ", limit quantity must be within: ";
  append_debug_float(message, lot.min_order_qty);
  message += ", and: ";
  append_debug_float(message, lot.max_order_qty);
  message += " or market quantity must be within: ";
  append_debug_float(message, lot.min_order_amt);
  message += ", and: ";
  append_debug_float(message, lot.max_order_amt);
  message += ' ';
  return common::refused_figure(std::move(message));
}

// Whether the instrument bounds quantities by order type ("maxLimitOrderQty", "maxMarketOrderQty"), as Bybit does
// since it stopped checking "maxOrderQty" and "maxOrderAmt".
bool bounds_by_order_type(const bybit::models::GetSpotLotSizeFilter& lot) {
  return lot.max_limit_order_qty || lot.max_market_order_qty;
}

// The lot of `r`'s base quantity: "basePrecision" from "minOrderQty" to the largest quantity of its type (a market
// order's, else a limit order's), or to the deprecated "maxOrderQty" where the instrument names no such bound.
common::Lot base_lot(const entities::OrderRequest& r, const bybit::models::GetSpotLotSizeFilter& lot) {
  const bool market = r.order_type.is_at_market();
  const double max = (market ? lot.max_market_order_qty : lot.max_limit_order_qty).value_or(lot.max_order_qty);
  return {.step = lot.base_precision, .min = lot.min_order_qty, .max = max};
}

// A market buy sends the quote amount (quantity × price) cut to a multiple of the quote precision. Where the
// instrument bounds quantities by order type, the base quantity is held to its bounds and the amount must reach
// the minimum amount; under the deprecated bounds the amount is held to "minOrderAmt" and "maxOrderAmt".
Result<std::string> market_buy_amount(const entities::OrderRequest& r, const bybit::models::GetSpotLotSizeFilter& lot) {
  auto amount = common::cut_to_step(r.quantity * r.price, lot.quote_precision);
  if (!amount) return zt_core::failed(amount);
  if (!bounds_by_order_type(lot)) {
    if (!(lot.min_order_amt <= *amount && *amount <= lot.max_order_amt))
      return std::unexpected(invalid_quantity(r.quantity, lot));
    return display_float(*amount);
  }
  const common::Lot base = base_lot(r, lot);
  if (auto ok = common::check_quantity(r.quantity, base.min, base.max); !ok) return zt_core::failed(ok);
  if (lot.min_order_amt <= *amount) return display_float(*amount);
  std::string message = "The amount is invalid: ";
  append_debug_float(message, *amount);
  message += ", a market buy must spend at least: ";
  append_debug_float(message, lot.min_order_amt);
  return zt_core::fail(std::move(message));
}

// The "qty" text: for a market buy the quote amount it spends, else the base quantity through the one lot step
// (cut toward zero to a multiple of the base precision, Bybit's step of a base quantity, then bounded).
Result<std::string> order_quantity(const entities::OrderRequest& r, const bybit::models::GetSpotLotSizeFilter& lot) {
  if (r.order_type.kind == OrderTypeKind::Market && r.side == OrderSide::Buy) return market_buy_amount(r, lot);
  return common::lot_text(r.quantity, base_lot(r, lot));
}

Result<void> put_boolean(Body& body, std::string_view key, std::string_view message_key, const std::string& value) {
  auto on = params::boolean(message_key, value);
  if (!on) return zt_core::failed(on);
  body[std::string{key}] = *on;
  return {};
}

// Merges one extra parameter into the order body. Names without a rule that the route takes are sent as the
// caller's text, so a body field's name replaces the computed value; names it does not take are dropped.
Result<void> merge_extra(Body& body, std::optional<ExtraHeaders>& headers, const std::string& key,
                         const std::string& value, bool margin) {
  if (key == "mmp" || key == "closeOnTrigger") return put_boolean(body, key, key, value);
  if (key == "triggerDirection") {
    auto direction = params::parse_unsigned(value, 255);
    if (!direction) return std::unexpected(params::unreadable(key, value, params::debug_text(direction.error())));
    if (*direction != 1 && *direction != 2)
      return zt_core::fail("Unable to parse triggerDirection value: " + std::to_string(*direction) +
                           ", error: \"value must be 1 or 2\"");
    body[key] = *direction;
    return {};
  }
  if (!margin) {
    if (key == "auto_repay" || key == "auto_borrow") {
      auto on = params::boolean("isLeverage", value);
      if (!on) return zt_core::failed(on);
      body["isLeverage"] = *on ? 1 : 0;
      return {};
    }
    if (key == "Referer") {
      (*headers)["Referer"] = value;
      return {};
    }
  }
  if (key == "Referer" || order_fields::takes_order_key(key)) body[key] = value;
  return {};
}

void put_order_id(Body& body, const entities::OrderId& id) {
  if (const auto* exchange_id = std::get_if<entities::ExchangeOrderId>(&id))
    body["orderId"] = exchange_id->value;
  else
    body["orderLinkId"] = std::get<entities::ClientOrderId>(id).value;
}

// Puts the extra parameter of each name in `keys` into `out` unchanged.
template <class Map>
void copy_keys(Map& out, const traits::MaybeExtra& extra, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (const std::string* value = params::find(extra, key)) out[std::string{key}] = *value;
}

}  // namespace

Result<SpotOrder> spot_order(const entities::OrderRequest& r, const InstrumentMap& instruments, bool margin) {
  if (r.order_type.kind != OrderTypeKind::Market && r.order_type.kind != OrderTypeKind::Limit && !r.order_type.is_stop())
    return zt_core::fail("Invalid order type: " + r.order_type.debug());
  const auto* instrument = common::find_instrument(instruments, r.currency_pair);
  if (!instrument) return std::unexpected(common::invalid_pair(r.currency_pair));
  auto quantity = order_quantity(r, instrument->lot_size_filter);
  if (!quantity) return zt_core::failed(quantity);

  SpotOrder out;
  Body& body = out.body;
  const bool market = r.order_type.is_at_market();
  body["category"] = kCategory;
  body["symbol"] = r.currency_pair.symbol();
  body["side"] = entities::to_string(r.side);
  body["orderType"] = market ? std::string_view{"Market"} : std::string_view{"Limit"};
  body["qty"] = std::move(*quantity);
  body["reduceOnly"] = false;  // spot orders never reduce a position; Bybit v5 takes a boolean
  body["positionIdx"] = "0";
  if (!market) {
    body["timeInForce"] = r.post_only ? std::string_view{"PostOnly"} : entities::to_string(r.time_in_force);
    body["price"] = display_float(r.price);
  }
  if (r.order_type.is_stop()) {
    // Bybit v5 spot takes "Market" or "Limit" only: a stop is one of them with "triggerPrice", filed as a
    // conditional order by "orderFilter" "StopOrder" (assets held only once it triggers). Spot finds the
    // trigger's direction itself; "triggerDirection" serves the futures markets.
    body["orderFilter"] = kStopFilter;
    body["triggerPrice"] = display_float(r.order_type.trigger_price);
    // A market buy's "qty" is in the quote coin by default; a stop has no price to reckon that amount from, so
    // its quantity stays in the base coin and says so.
    if (r.order_type.kind == OrderTypeKind::StopMarket) body["marketUnit"] = "baseCoin";
  }
  if (r.client_order_id) body["orderLinkId"] = r.client_order_id->value;
  if (margin)
    body["isLeverage"] = 1;
  else
    out.headers.emplace();
  if (r.extra_params)
    for (const auto& [key, value] : *r.extra_params)
      if (auto merged = merge_extra(body, out.headers, key, value, margin); !merged) return zt_core::failed(merged);
  return out;
}

Result<entities::OrderRequest> replacement_order(const entities::ReplaceOrderRequest& r) {
  const std::string* new_id = params::find(r.extra_params, "new_client_order_id");
  if (!new_id) return zt_core::fail("new_client_order_id is required!");
  bool market = false;
  if (const std::string* type = params::find(r.extra_params, "order_type")) {
    std::string lower = *type;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    market = lower == "market";
  }
  return entities::OrderRequest{
      .currency_pair = r.currency_pair,
      .side = r.side,
      .order_type = market ? entities::OrderType::market() : entities::OrderType::limit(),
      .time_in_force = r.time_in_force.value_or(entities::TimeInForce::GTC),
      .quantity = r.quantity,
      .client_order_id = entities::ClientOrderId{*new_id},
      .price = r.price,
      .reduce_only = r.reduce_only,
      .post_only = r.post_only.value_or(false),
      .hedge_mode = r.hedge_mode,
      .extra_params = r.extra_params,
  };
}

bool names_no_order(const zt_core::Error& error) {
  const auto* refusal = error.find_payload<zt_core::domain::exchanges::common::ExchangeError>();
  return refusal != nullptr && refusal->code && (*refusal->code == 170213 || *refusal->code == 110001);
}

Result<Body> cancel(const entities::CancelOrderRequest& r) {
  if (!r.currency_pair) return zt_core::fail("Symbol is required!");
  Body body;
  body["category"] = kCategory;
  body["symbol"] = r.currency_pair->symbol();
  put_order_id(body, r.order_id);
  copy_keys(body, r.extra_params, {"orderFilter"});
  return body;
}

Body cancel_all(const entities::CancelAllOrdersRequest& r) {
  Body body;
  body["category"] = kCategory;
  body["symbol"] = r.currency_pair.symbol();
  copy_keys(body, r.extra_params, {"baseCoin", "settleCoin", "orderFilter"});
  return body;
}

Result<Query> open_orders_query(const std::optional<entities::CurrencyPair>& pair, const traits::MaybeExtra& extra) {
  Query query{{"category", std::string{kCategory}}};
  if (pair) query["symbol"] = pair->symbol();
  if (!extra) return query;
  for (const auto& [key, value] : *extra) {
    if (key == "openOnly") {
      if (auto ok = params::bounded_u8(key, value, 0, 2, kOpenOnlyRange); !ok) return zt_core::failed(ok);
    } else if (key == "limit") {
      if (auto ok = params::bounded_u8(key, value, 1, 50, kLimitRange); !ok) return zt_core::failed(ok);
    } else if (key != "baseCoin" && key != "settleCoin" && key != "orderId" && key != "orderLinkId" &&
               key != "orderFilter" && key != "cursor") {
      continue;
    }
    query[key] = value;  // sent as the caller wrote it: "07" stays "07"
  }
  return query;
}

Result<Query> wallet_query(const std::optional<std::vector<std::string>>& coins, const traits::MaybeExtra& extra) {
  Query query;
  if (coins && !coins->empty()) {
    std::string joined = coins->front();
    for (std::size_t i = 1; i < coins->size(); ++i) joined.append(",").append((*coins)[i]);
    query["coin"] = std::move(joined);
  }
  const std::string* account_type = params::find(extra, "account_type");
  if (!account_type) return zt_core::fail("Account type is required!");
  if (*account_type != "UNIFIED" && *account_type != "CONTRACT")
    return zt_core::fail("Invalid account type, only UNIFIED or CONTRACT are valid!");
  query["accountType"] = *account_type;
  return query;
}

Result<Query> instruments_query(const std::optional<entities::CurrencyPair>& symbol, const traits::MaybeExtra& params) {
  Query query{{"category", std::string{kCategory}}};
  if (symbol) query["symbol"] = symbol->symbol();
  if (!params) return query;
  for (const auto& [key, value] : *params) {
    if (key == "limit") {
      if (auto ok = params::bounded_u8(key, value, 1, 50, kLimitRange); !ok) return zt_core::failed(ok);
    } else if (key != "baseCoin" && key != "cursor") {
      continue;
    }
    query[key] = value;
  }
  return query;
}

}  // namespace zt_exchanges::bybit::spot::rest::client::requests
