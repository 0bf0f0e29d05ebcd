// Bodies and queries of the Bybit inverse client, with the checks that run before anything is signed.
#include "requests.hpp"

#include "bybit/order_fields.hpp"

#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace zt_exchanges::bybit::inverse::rest::client::requests {

namespace params = common::params;
using entities::OrderTypeKind;
using zt_core::failed;
using zt_core::text::display_float;

namespace {

constexpr std::string_view kLimitRange = "Invalid limit request params input, must within 1 to 50!";
constexpr std::string_view kOpenOnlyRange = "Invalid openOnly request params input, only 0,1,2 are valid!";

// Merges one extra parameter into an order body: the typed ones as JSON values, any other the route takes (and
// the broker code) as the caller's text; the rest is dropped.
Result<void> merge_extra(Body& body, const std::string& key, const std::string& value) {
  if (key == "mmp" || key == "closeOnTrigger") {
    auto on = params::boolean(key, value);
    if (!on) return failed(on);
    body[key] = *on;
  } else if (key == "stopLoss" || key == "takeProfit") {
    auto price = params::decimal(key, value);
    if (!price) return failed(price);
    body[key] = *price;
  } else if (key == "triggerDirection") {
    auto direction = params::parse_unsigned(value, 255);
    if (!direction) return std::unexpected(params::unreadable(key, value, params::debug_text(direction.error())));
    if (*direction != 1 && *direction != 2)
      return zt_core::fail("Unable to parse triggerDirection value: " + std::to_string(*direction) +
                           ", error: \"value must be 1 or 2\"");
    body[key] = *direction;
  } else if (key == "Referer" || order_fields::takes_order_key(key)) {
    body[key] = value;
  }
  return {};
}

}  // namespace

Result<Body> order(const entities::OrderRequest& r, const InstrumentMap& instruments) {
  const auto* instrument = common::find_instrument(instruments, r.currency_pair);
  if (!instrument) return std::unexpected(common::invalid_pair(r.currency_pair));
  const bool market = r.order_type.is_at_market();
  if (!market && r.order_type.kind != OrderTypeKind::Limit && r.order_type.kind != OrderTypeKind::StopLimit)
    return zt_core::fail("Invalid order type: " + r.order_type.debug());
  // Bybit refuses a quantity that is no multiple of "qtyStep": it is cut toward zero, as on the linear market,
  // and a market order is held to "maxMktOrderQty".
  auto quantity = common::lot_text(r.quantity, bybit::models::order_lot(instrument->lot_size_filter, market));
  if (!quantity) return failed(quantity);
  Body body;
  body["category"] = kCategory;
  body["symbol"] = r.currency_pair.symbol();
  body["side"] = entities::to_string(r.side);
  // Bybit v5 takes "Market" or "Limit" only; "triggerPrice" makes a conditional order of either (v5 Place Order:
  // "How to create conditional order"), and "triggerDirection" says which way the price must cross it.
  body["orderType"] = market ? std::string_view{"Market"} : std::string_view{"Limit"};
  body["qty"] = std::move(*quantity);
  if (!market) body["price"] = display_float(r.price);
  if (r.order_type.is_stop()) {
    body["triggerPrice"] = display_float(r.order_type.trigger_price);
    body["triggerDirection"] = r.order_type.trigger_direction == entities::Direction::Up ? 1 : 2;
  }
  body["timeInForce"] = r.post_only ? std::string_view{"PostOnly"} : entities::to_string(r.time_in_force);
  body["reduceOnly"] = r.reduce_only;  // Bybit v5 takes a boolean here, as the linear body sends it
  body["positionIdx"] = "0";  // one-way mode: hedge mode is not offered on this market
  if (r.client_order_id) body["orderLinkId"] = r.client_order_id->value;
  if (r.extra_params)
    for (const auto& [key, value] : *r.extra_params)
      if (auto merged = merge_extra(body, key, value); !merged) return failed(merged);
  return body;
}

Result<Body> cancel(const entities::CancelOrderRequest& r) {
  if (!r.currency_pair) return zt_core::fail("Symbol is required!");
  Body body;
  body["category"] = kCategory;
  body["symbol"] = r.currency_pair->symbol();
  if (const auto* client_id = std::get_if<entities::ClientOrderId>(&r.order_id))
    body["orderLinkId"] = client_id->value;
  else
    body["orderId"] = std::get<entities::ExchangeOrderId>(r.order_id).value;
  return body;
}

Body cancel_all(const entities::CancelAllOrdersRequest& r) {
  Body body;
  body["category"] = kCategory;
  body["symbol"] = r.currency_pair.symbol();
  for (std::string_view key : {"baseCoin", "orderFilter", "settleCoin"})
    if (const std::string* value = params::find(r.extra_params, key)) body[std::string{key}] = *value;
  return body;
}

Result<Query> open_orders_query(const std::optional<entities::CurrencyPair>& pair, const traits::MaybeExtra& extra) {
  Query query{{"category", std::string{kCategory}}};
  if (pair) query["symbol"] = pair->symbol();
  if (!extra) return query;
  for (const auto& [key, value] : *extra) {
    if (key == "openOnly") {
      if (auto ok = params::bounded_u8(key, value, 0, 2, kOpenOnlyRange); !ok) return failed(ok);
    } else if (key == "limit") {
      if (auto ok = params::bounded_u8(key, value, 1, 50, kLimitRange); !ok) return failed(ok);
    } else if (key != "baseCoin" && key != "settleCoin" && key != "orderId" && key != "orderLinkId" &&
               key != "orderFilter" && key != "cursor") {
      continue;
    }
    query[key] = value;  // sent as the caller wrote it: "07" stays "07"
  }
  return query;
}

Query positions_query(const std::optional<entities::CurrencyPair>& pair, const traits::MaybeExtra& extra) {
  Query query{{"category", std::string{kCategory}}};
  if (pair) query["symbol"] = pair->symbol();
  for (std::string_view key : {"baseCoin", "cursor", "limit", "settleCoin"})
    if (const std::string* value = params::find(extra, key)) query[std::string{key}] = *value;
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

}  // namespace zt_exchanges::bybit::inverse::rest::client::requests
