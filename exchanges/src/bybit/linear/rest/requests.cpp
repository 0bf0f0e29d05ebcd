// Bodies and queries of the Bybit linear client, with the checks that run before anything is signed.
#include "requests.hpp"

#include <set>

#include "bybit/order_fields.hpp"
#include "zt_core/json/writer.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace zt_exchanges::bybit::linear::rest::client::requests {

namespace params = common::params;
using entities::Exchange;
using entities::OrderSide;
using entities::OrderTypeKind;
using entities::TimeInForce;
using zt_core::text::display_float;
using order_fields::copy_keys;
using order_fields::merge_extra;
using order_fields::position_index;
using order_fields::put_order_id;
using order_fields::time_in_force;

namespace {

// The quantity of `pair` cut toward zero to a multiple of the instrument's "qtyStep" (Bybit refuses any other
// quantity, and the step need not be a power of ten), then held to the lot's bounds: a market order's to
// "maxMktOrderQty", which Bybit would refuse only once sent.
Result<std::string> instrument_quantity(const entities::CurrencyPair& pair, double quantity, bool market,
                                        const InstrumentMap& instruments) {
  const auto* instrument = common::find_instrument(instruments, pair);
  if (!instrument) return std::unexpected(common::invalid_pair(pair));
  return common::lot_text(quantity, bybit::models::order_lot(instrument->lot_size_filter, market));
}

// The "orderType" of `r`; stop orders are sent as their plain kind with a trigger price.
Result<std::string_view> order_type_text(const entities::OrderRequest& r) {
  switch (r.order_type.kind) {
    case OrderTypeKind::Market:
    case OrderTypeKind::StopMarket: return std::string_view{"Market"};
    case OrderTypeKind::Limit:
    case OrderTypeKind::StopLimit: return std::string_view{"Limit"};
    default: return zt_core::fail("Invalid order type: " + r.order_type.debug());
  }
}

Result<Body> order_body(const entities::OrderRequest& r, const InstrumentMap& instruments, bool single,
                        ExtraHeaders* headers) {
  const auto order_type = order_type_text(r);
  if (!order_type) return zt_core::failed(order_type);
  Body body;
  body["symbol"] = r.currency_pair.symbol();
  body["reduceOnly"] = r.reduce_only;
  body["side"] = entities::to_exchange_format(r.side, Exchange::BybitLinear);
  if (single) body["category"] = kCategory;
  body["orderType"] = *order_type;
  auto quantity = instrument_quantity(r.currency_pair, r.quantity, r.order_type.is_at_market(), instruments);
  if (!quantity) return zt_core::failed(quantity);
  body["qty"] = std::move(*quantity);
  body["positionIdx"] = position_index(r);
  body["timeInForce"] = time_in_force(r, Exchange::BybitLinear);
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

// Whether the request's extra parameters are at most the broker code, which goes to the headers: its body then
// holds only the fields below, and is written without a map.
bool only_broker_code(const entities::OrderRequest& r) {
  if (!r.extra_params) return true;
  for (const auto& [key, value] : *r.extra_params)
    if (key != "Referer") return false;
  return true;
}

// The body of order_body(r, instruments, true, headers) for a request with at most the broker code, as the JSON
// text the map would give: the same members in the same (ascending) order. An order is written on every candle a
// strategy reacts to, and building the map, then walking it, cost more than the rest of the body together.
Result<std::string> single_order_text(const entities::OrderRequest& r, const InstrumentMap& instruments,
                                      ExtraHeaders& headers) {
  const auto order_type = order_type_text(r);
  if (!order_type) return zt_core::failed(order_type);
  auto quantity = instrument_quantity(r.currency_pair, r.quantity, r.order_type.is_at_market(), instruments);
  if (!quantity) return zt_core::failed(quantity);
  const bool priced = r.order_type.kind == OrderTypeKind::Limit || r.order_type.kind == OrderTypeKind::StopLimit;
  std::string text;
  text.reserve(320);
  zt_core::json::Writer writer{text};
  writer.begin_object();
  writer.key("category");
  writer.string(kCategory);
  if (r.client_order_id) {
    writer.key("orderLinkId");
    writer.string(r.client_order_id->value);
  }
  writer.key("orderType");
  writer.string(*order_type);
  writer.key("positionIdx");
  writer.string(position_index(r));
  if (priced) {
    writer.key("price");
    writer.string(display_float(r.price));
  }
  writer.key("qty");
  writer.string(*quantity);
  writer.key("reduceOnly");
  writer.boolean(r.reduce_only);
  writer.key("side");
  writer.string(entities::to_exchange_format(r.side, Exchange::BybitLinear));
  writer.key("symbol");
  writer.string(r.currency_pair.symbol());
  writer.key("timeInForce");
  writer.string(time_in_force(r, Exchange::BybitLinear));
  if (r.order_type.is_stop()) {
    writer.key("triggerDirection");
    writer.u64(r.order_type.trigger_direction == entities::Direction::Up ? 1 : 2);
    writer.key("triggerPrice");
    writer.string(display_float(r.order_type.trigger_price));
  }
  writer.end_object();
  if (r.extra_params)
    if (const auto broker = r.extra_params->find("Referer"); broker != r.extra_params->end())
      headers["Referer"] = broker->second;
  return text;
}

}  // namespace

Result<SingleOrder> single_order(const entities::OrderRequest& request, const InstrumentMap& instruments) {
  SingleOrder out;
  if (only_broker_code(request)) {
    auto text = single_order_text(request, instruments, out.headers);
    if (!text) return zt_core::failed(text);
    out.body = JsonBody::from_json_text(std::move(*text));
    return out;
  }
  auto body = order_body(request, instruments, true, &out.headers);
  if (!body) return zt_core::failed(body);
  out.body = JsonBody::of(*body);
  return out;
}

Result<Body> batch_order_entry(const entities::OrderRequest& request, const InstrumentMap& instruments) {
  return order_body(request, instruments, false, nullptr);
}

Result<Body> amend_entry(const entities::ReplaceOrderRequest& r, const InstrumentMap& instruments) {
  Body body;
  body["symbol"] = r.currency_pair.symbol();
  // An amendment changes a resting order: a limit order, or a stop waiting on its trigger.
  auto quantity = instrument_quantity(r.currency_pair, r.quantity, false, instruments);
  if (!quantity) return zt_core::failed(quantity);
  body["qty"] = std::move(*quantity);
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

Body batch(std::vector<Body> entries) { return order_fields::batch(kCategory, std::move(entries)); }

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
  if (auto ok = order_fields::open_order_params(query, extra); !ok) return zt_core::failed(ok);
  return query;
}

std::vector<std::string> settle_coins(const InstrumentMap& instruments) {
  std::set<std::string> coins;
  for (const auto& [symbol, instrument] : instruments)
    if (!instrument.settle_coin.empty()) coins.insert(instrument.settle_coin);
  if (coins.empty()) return {std::string{kDefaultSettleCoin}};
  return {coins.begin(), coins.end()};
}

std::vector<Query> per_settle_coin(Query query, const std::vector<std::string>& coins, Named named) {
  const bool names_instruments = query.contains("symbol") || query.contains("settleCoin") ||
                                 (named == Named::BySymbolBaseOrSettleCoin && query.contains("baseCoin"));
  if (names_instruments) return {std::move(query)};
  std::vector<Query> queries;
  queries.reserve(coins.size());
  for (const std::string& coin : coins) {
    Query& one = queries.emplace_back(query);
    one["settleCoin"] = coin;
  }
  return queries;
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
  return order_fields::wallet_query(coins, extra);
}

}  // namespace zt_exchanges::bybit::linear::rest::client::requests
