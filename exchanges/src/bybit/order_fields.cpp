// The order and query members every Bybit v5 market writes alike, with the checks that run before signing.
#include "bybit/order_fields.hpp"

#include <algorithm>
#include <iterator>

#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/text/case.hpp"
#include "zt_core/text/float.hpp"

namespace zt_exchanges::bybit::order_fields {

namespace params = common::params;
using entities::OrderSide;
using entities::OrderTypeKind;
using zt_core::text::display_float;

std::string_view position_index(const entities::OrderRequest& r) {
  if (!r.hedge_mode) return "0";
  const bool long_side = (r.side == OrderSide::Buy) != r.reduce_only;
  return long_side ? "1" : "2";
}

std::string_view time_in_force(const entities::OrderRequest& r, entities::Exchange exchange) {
  // A conditional limit order rests once triggered, and Bybit takes PostOnly for it as for any limit order.
  if (r.post_only && (r.order_type.kind == OrderTypeKind::Limit || r.order_type.kind == OrderTypeKind::StopLimit))
    return "PostOnly";
  if (r.order_type.kind == OrderTypeKind::Market) return "IOC";
  return entities::to_exchange_format(r.time_in_force, exchange);
}

void put_order_id(Body& body, const entities::OrderId& id) {
  if (const auto* exchange_id = std::get_if<entities::ExchangeOrderId>(&id))
    body["orderId"] = exchange_id->value;
  else
    body["orderLinkId"] = std::get<entities::ClientOrderId>(id).value;
}

bool takes_order_key(std::string_view key) {
  // The request parameters of Bybit's "Place Order" (v5), in byte order.
  static constexpr std::string_view kKeys[] = {
      "bboLevel",      "bboSideType",  "category",          "closeOnTrigger",        "isLeverage",   "marketUnit",
      "mmp",           "orderFilter",  "orderIv",           "orderLinkId",           "orderType",    "positionIdx",
      "price",         "qty",          "reduceOnly",        "side",                  "slLimitPrice", "slOrderType",
      "slTriggerBy",   "slippageTolerance", "slippageToleranceType", "smpType",      "stopLoss",     "symbol",
      "takeProfit",    "timeInForce",  "tpLimitPrice",      "tpOrderType",           "tpTriggerBy",  "tpslMode",
      "triggerBy",     "triggerDirection", "triggerPrice"};
  return std::binary_search(std::begin(kKeys), std::end(kKeys), key);
}

zt_core::Result<void> merge_extra(Body& body, const std::string& key, const std::string& value,
                                  ExtraHeaders* headers) {
  if (key == "mmp") {
    auto on = params::boolean(key, value);
    if (!on) return zt_core::failed(on);
    body[key] = *on;
  } else if (key == "stopLoss" || key == "takeProfit") {
    auto price = params::decimal(key, value);
    if (!price) return zt_core::failed(price);
    body[key] = display_float(*price);
  } else if (key == "closeOnTrigger") {
    // Checked as a boolean, sent as the text itself.
    if (auto on = params::boolean(key, value); !on) return zt_core::failed(on);
    body[key] = value;
  } else if (key == "triggerDirection") {
    auto direction = params::parse_unsigned(value, 255);
    if (!direction) return std::unexpected(params::unreadable(key, value, params::debug_text(direction.error())));
    if (*direction != 1 && *direction != 2)
      return zt_core::fail("Unable to parse triggerDirection value: " + std::to_string(*direction) +
                           ", error: \"value must be 1 or 2\"");
    body[key] = *direction;
  } else if (key == "tpslMode") {
    // The order helpers say "partial"; Bybit takes "Full" or "Partial" (v5 Place Order) and refuses other
    // spellings, so the two words go in Bybit's case and anything else as given, for Bybit to judge.
    const std::string mode = zt_core::text::ascii_lower(value);
    body[key] = mode == "partial" ? std::string{"Partial"} : mode == "full" ? std::string{"Full"} : value;
  } else if (key == "Referer") {
    // A batch entry has no headers of its own: the broker code goes with the entry.
    if (headers != nullptr)
      (*headers)["Referer"] = value;
    else
      body[key] = value;
  } else if (takes_order_key(key)) {
    body[key] = value;  // a body field's name included: the caller's text replaces it
  }
  return {};
}

void copy_keys(Query& out, const MaybeExtra& extra, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (const std::string* value = params::find(extra, key)) out[std::string{key}] = *value;
}

void copy_keys(Body& out, const MaybeExtra& extra, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (const std::string* value = params::find(extra, key)) out[std::string{key}] = *value;
}

Body batch(std::string_view category, std::vector<Body> entries) {
  zt_core::json::Value::Array request;
  request.reserve(entries.size());
  for (Body& entry : entries) request.emplace_back(std::move(entry));
  Body body;
  body["category"] = category;
  body["request"] = std::move(request);
  return body;
}

std::vector<common::EntryIds> ids_sent(const Body& batch) {
  const auto request = batch.find("request");
  if (request == batch.end() || !request->second.is_array()) return {};
  return common::ids_sent(request->second.as_array(), {"orderId", "orderLinkId"});
}

zt_core::Result<void> open_order_params(Query& query, const MaybeExtra& extra) {
  if (!extra) return {};
  for (const auto& [key, value] : *extra) {
    if (key == "openOnly") {
      if (auto ok = params::bounded_u8(key, value, 0, 2, kOpenOnlyRange); !ok) return zt_core::failed(ok);
    } else if (key == "limit") {
      if (auto ok = params::bounded_u8(key, value, 1, 50, kLimitRange); !ok) return zt_core::failed(ok);
    } else if (key != "baseCoin" && key != "settleCoin" && key != "orderId" && key != "orderLinkId" &&
               key != "orderFilter" && key != "cursor") {
      continue;
    }
    query[key] = value;
  }
  return {};
}

zt_core::Result<void> instrument_params(Query& query, const MaybeExtra& extra) {
  if (!extra) return {};
  for (const auto& [key, value] : *extra) {
    if (key == "limit") {
      if (auto ok = params::bounded_u8(key, value, 1, 50, kLimitRange); !ok) return zt_core::failed(ok);
    } else if (key != "baseCoin" && key != "cursor") {
      continue;
    }
    query[key] = value;
  }
  return {};
}

zt_core::Result<Query> wallet_query(const std::optional<std::vector<std::string>>& coins, const MaybeExtra& extra) {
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

}  // namespace zt_exchanges::bybit::order_fields
