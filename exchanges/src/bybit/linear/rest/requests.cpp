// Bodies and queries of the Bybit linear client, with the checks that run before anything is signed.
#include "requests.hpp"

#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/order_checks.hpp"

namespace zt_exchanges::bybit::linear::rest::client::requests {

namespace params = common::params;
using entities::Exchange;
using entities::OrderSide;
using entities::OrderTypeKind;
using entities::TimeInForce;
using zt_core::text::display_float;

namespace {

constexpr std::string_view kLimitRange = "Invalid limit request params input, must within 1 to 50!";
constexpr std::string_view kOpenOnlyRange = "Invalid openOnly request params input, only 0,1,2 are valid!";

// One-way mode uses index 0; hedge mode names the side of the position the order acts on.
std::string_view position_index(const entities::OrderRequest& r) {
  if (!r.hedge_mode) return "0";
  const bool long_side = (r.side == OrderSide::Buy) != r.reduce_only;
  return long_side ? "1" : "2";
}

std::string_view time_in_force(const entities::OrderRequest& r) {
  if (r.post_only && r.order_type.kind == OrderTypeKind::Limit) return "PostOnly";
  if (r.order_type.kind == OrderTypeKind::Market) return "IOC";
  return entities::to_exchange_format(r.time_in_force, Exchange::BybitLinear);
}

void put_order_id(Body& body, const entities::OrderId& id) {
  if (const auto* exchange_id = std::get_if<entities::ExchangeOrderId>(&id))
    body["orderId"] = exchange_id->value;
  else
    body["orderLinkId"] = std::get<entities::ClientOrderId>(id).value;
}

// The checked quantity of `pair`, cut to the decimals of the instrument's minimum.
Result<double> instrument_quantity(const entities::CurrencyPair& pair, double quantity,
                                   const InstrumentMap& instruments) {
  const auto* instrument = common::find_instrument(instruments, pair);
  if (!instrument) return std::unexpected(common::invalid_pair(pair));
  const auto& lot = instrument->lot_size_filter;
  return common::checked_quantity(quantity, lot.min_order_qty, lot.max_order_qty);
}

// Merges one extra parameter into an order body; "Referer" goes to `headers` when there are headers.
Result<void> merge_extra(Body& body, const std::string& key, const std::string& value, ExtraHeaders* headers) {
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
  } else if (key == "Referer" && headers != nullptr) {
    (*headers)["Referer"] = value;
  } else {
    body[key] = value;  // any other key, a body field's name included, is sent as the caller's text
  }
  return {};
}

Result<Body> order_body(const entities::OrderRequest& r, const InstrumentMap& instruments, bool single,
                        ExtraHeaders* headers) {
  std::string_view order_type;
  switch (r.order_type.kind) {
    case OrderTypeKind::Market:
    case OrderTypeKind::StopMarket: order_type = "Market"; break;
    case OrderTypeKind::Limit:
    case OrderTypeKind::StopLimit: order_type = "Limit"; break;
    default: return zt_core::fail("Invalid order type: " + r.order_type.debug());
  }
  Body body;
  body["symbol"] = r.currency_pair.symbol();
  body["reduceOnly"] = r.reduce_only;
  body["side"] = entities::to_exchange_format(r.side, Exchange::BybitLinear);
  if (single) body["category"] = kCategory;
  body["orderType"] = order_type;
  auto quantity = instrument_quantity(r.currency_pair, r.quantity, instruments);
  if (!quantity) return zt_core::failed(quantity);
  body["qty"] = display_float(*quantity);
  body["positionIdx"] = position_index(r);
  body["timeInForce"] = time_in_force(r);
  if (r.order_type.kind == OrderTypeKind::Limit || r.order_type.kind == OrderTypeKind::StopLimit)
    body["price"] = display_float(r.price);
  if (r.order_type.is_stop()) {
    body["triggerPrice"] = display_float(r.order_type.trigger_price);
    body["triggerDirection"] = r.order_type.trigger_direction == entities::Direction::Up ? 1 : 2;
  }
  if (r.client_order_id) body["orderLinkId"] = r.client_order_id->value;
  if (r.extra_params)
    for (const auto& [key, value] : *r.extra_params)
      if (auto merged = merge_extra(body, key, value, headers); !merged) return zt_core::failed(merged);
  return body;
}

// Copies the entries of `keys` present in `extra` into `query`, unchanged.
void copy_keys(Query& query, const traits::MaybeExtra& extra, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (const std::string* value = params::find(extra, key)) query[std::string{key}] = *value;
}

}  // namespace

Result<SingleOrder> single_order(const entities::OrderRequest& request, const InstrumentMap& instruments) {
  SingleOrder out;
  auto body = order_body(request, instruments, true, &out.headers);
  if (!body) return zt_core::failed(body);
  out.body = std::move(*body);
  return out;
}

Result<Body> batch_order_entry(const entities::OrderRequest& request, const InstrumentMap& instruments) {
  return order_body(request, instruments, false, nullptr);
}

Result<Body> amend_entry(const entities::ReplaceOrderRequest& r, const InstrumentMap& instruments) {
  Body body;
  body["symbol"] = r.currency_pair.symbol();
  auto quantity = instrument_quantity(r.currency_pair, r.quantity, instruments);
  if (!quantity) return zt_core::failed(quantity);
  body["qty"] = display_float(*quantity);
  put_order_id(body, r.order_id);
  body["price"] = display_float(r.price);
  return body;
}

Result<SingleAmend> single_amend(const entities::ReplaceOrderRequest& request, const InstrumentMap& instruments) {
  auto body = amend_entry(request, instruments);
  if (!body) return zt_core::failed(body);
  SingleAmend out{with_category(std::move(*body)), {}};
  if (const std::string* referer = params::find(request.extra_params, "Referer")) out.headers["Referer"] = *referer;
  return out;
}

Result<Body> cancel_entry(const entities::CancelOrderRequest& r) {
  if (!r.currency_pair) return zt_core::fail(std::string{kSymbolRequired});
  Body body;
  put_order_id(body, r.order_id);
  body["symbol"] = r.currency_pair->symbol();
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

Body with_category(Body body) {
  body["category"] = kCategory;
  return body;
}

Body batch(std::vector<Body> entries) {
  zt_core::json::Value::Array request;
  request.reserve(entries.size());
  for (Body& entry : entries) request.emplace_back(std::move(entry));
  Body body;
  body["category"] = kCategory;
  body["request"] = std::move(request);
  return body;
}

Result<Query> order_query(const std::optional<entities::CurrencyPair>& pair,
                          const std::optional<entities::OrderId>& order_id, const traits::MaybeExtra& extra,
                          bool for_get_order) {
  Query query{{"category", std::string{kCategory}}};
  if (for_get_order && !pair) return zt_core::fail(std::string{kSymbolRequired});
  if (pair) query["symbol"] = pair->symbol();
  if (order_id) {
    if (const auto* exchange_id = std::get_if<entities::ExchangeOrderId>(&*order_id))
      query["orderId"] = exchange_id->value;
    else
      query["orderLinkId"] = std::get<entities::ClientOrderId>(*order_id).value;
  }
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
    query[key] = value;  // sent as the caller wrote it: "05" stays "05"
  }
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

Query positions_query(const std::optional<entities::CurrencyPair>& pair, const traits::MaybeExtra& extra) {
  Query query{{"category", std::string{kCategory}}};
  if (pair) query["symbol"] = pair->symbol();
  copy_keys(query, extra, {"limit", "cursor", "settleCoin", "baseCoin"});
  return query;
}

Result<Query> position_info_query(const traits::MaybeExtra& extra) {
  Query query{{"category", std::string{kCategory}}, {"limit", "200"}};
  if (!extra) return query;
  const std::string* symbol = params::find(extra, "symbol");
  if (!symbol) return zt_core::fail("Symbol is required to be passed in extra_param for get_position_info");
  query["symbol"] = *symbol;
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

}  // namespace zt_exchanges::bybit::linear::rest::client::requests
