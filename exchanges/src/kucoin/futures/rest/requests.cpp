// KuCoin futures order body (POST /api/v1/orders) and the open-order query.
#include "requests.hpp"

#include <cmath>
#include <variant>

#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/uuid.hpp"
#include "zt_exchanges/common/contracts.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/refusals.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace zt_exchanges::kucoin::futures::rest::requests {

namespace {

using entities::OrderTypeKind;
using entities::TimeInForce;
using zt_core::failed;
using zt_core::json::Value;
using zt_core::text::debug_float;
using Body = Value::Object;

zt_core::Error quantity_below_multiplier(double quantity, double multiplier) {
  return common::refused_figure("The quantity is invalid: " + debug_float(quantity) +
                                ", quantity must be greater: " + debug_float(multiplier));
}

// quantity / multiplier cut toward zero, in exact decimals: 0.043 / 0.001 is 43 contracts, where the doubles
// give 42.99999… and so 42.
Result<double> whole_contracts(double quantity, double multiplier) {
  if (std::isnan(quantity) || std::isnan(multiplier) || quantity < multiplier)
    return std::unexpected(quantity_below_multiplier(quantity, multiplier));
  auto count = common::whole_contracts(quantity, multiplier);
  if (!count) return std::unexpected(quantity_below_multiplier(quantity, multiplier));
  return *count;
}

// The order's "size": a whole number of contracts (Place Order: "size" Integer) through the one lot step, cut
// toward zero, then held to the contract's lot size and maximum order quantity, so a size less than a contract
// above the maximum goes out as the maximum.
Result<double> contract_size(double quantity, const models::SymbolInfoResult& contract, const Sizing& sizing) {
  double size = quantity;
  if (sizing.unit == Sizing::Unit::BaseAsset) {
    auto whole = whole_contracts(quantity, contract.multiplier);
    if (!whole) return failed(whole);
    size = *whole;
  }
  if (auto exact = zt_core::utils::Decimal::from_double(size)) {
    auto lot = common::lot_quantity(*exact, {.step = 1, .min = contract.lot_size, .max = contract.max_order_qty});
    if (lot) return lot->to_double();
  }
  // The same text serves both bounds: the market's own wording.
  return zt_core::fail(std::string{sizing.invalid_amount} + debug_float(size) + std::string{sizing.amount_bound} +
                       debug_float(contract.lot_size));
}

// "postOnly" or "timeInForce". KuCoin futures know GTC and IOC only; a fill-or-kill order sent as GTC would
// rest on the book, so it is refused.
Result<void> put_time_in_force(Body& body, const entities::OrderRequest& request, entities::Exchange exchange) {
  if (request.time_in_force == TimeInForce::FOK)
    return zt_core::fail(std::string{entities::debug_name(exchange)} +
                         " cannot place a FOK order: KuCoin futures orders are GTC, IOC or post-only");
  const bool maker_only = request.post_only || request.time_in_force == TimeInForce::PostOnly ||
                          request.order_type.kind == OrderTypeKind::LimitMaker;
  if (maker_only) {
    body["postOnly"] = Value{true};  // a boolean, as "reduceOnly", "forceHold" and "closeOrder" (Place Order)
    return {};
  }
  // "timeInForce" is a parameter of limit orders only (Place Order, "Additional request parameters required by
  // limit orders"); KuCoin errors on it for a market order, which fills at once and cancels the rest, as IOC.
  if (request.order_type.is_at_market()) return {};
  body["timeInForce"] = Value{request.time_in_force == TimeInForce::IOC ? "IOC" : "GTC"};
  return {};
}

// A stop order carries its trigger, a stop-limit order also its price; without them KuCoin would execute the
// order at once. "MP": triggered by the mark price, "IP": by the index price. KuCoin documents both prices as
// strings: decimal text, never a JSON number (which would be written 9.9e-6 or 1e16 for small or large ones).
void put_price_and_trigger(Body& body, const entities::OrderRequest& request) {
  const auto& type = request.order_type;
  const bool priced = type.kind == OrderTypeKind::Limit || type.kind == OrderTypeKind::StopLimit ||
                      type.kind == OrderTypeKind::LimitMaker;
  if (priced) body["price"] = Value{zt_core::text::display_float(request.price)};
  if (!type.is_stop()) return;
  body["stop"] = Value{std::string{entities::as_string(type.trigger_direction)}};
  body["stopPrice"] = Value{zt_core::text::display_float(type.trigger_price)};
  body["stopPriceType"] = Value{type.kind == OrderTypeKind::StopMarket ? "MP" : "IP"};
}

// Exactly "true" or "false", sent as a boolean; the refusal names the parse error as KuCoin clients have always
// worded it.
Result<void> put_boolean(Body& body, const std::string& key, const std::string& text) {
  if (text != "true" && text != "false")
    return std::unexpected(common::params::unreadable(key, text, "ParseBoolError"));
  body[key] = Value{text == "true"};
  return {};
}

// The extra parameters an order reads; any other key is not sent. The caller's values replace the trigger
// that the order type put.
Result<void> apply_extra(Body& body, const entities::ExtraParams& extra) {
  for (const auto& [key, text] : extra) {
    if (key == "leverage" || key == "remark") {
      body[key] = Value{text};
    } else if (key == "stop") {
      if (text != "up" && text != "down")
        return zt_core::fail("Either down or up. Requires stopPrice and stopPriceType to be defined ");
      body[key] = Value{text};
    } else if (key == "stopPrice") {
      body[key] = Value{text};
    } else if (key == "stopPriceType") {
      if (text != "TP" && text != "IP" && text != "MP")
        return zt_core::fail("Either TP, IP or MP, Need to be defined if stop is specified.");
      body[key] = Value{text};
    } else if (key == "forceHold" || key == "closeOrder") {
      if (auto ok = put_boolean(body, key, text); !ok) return ok;
    }
  }
  return {};
}

}  // namespace

Result<PlacedOrder> order_body(const entities::OrderRequest& request, const InstrumentMap& contracts,
                               const Sizing& sizing, entities::Exchange exchange) {
  // KuCoin futures orders are "limit" or "market" ("Place Order"): a maker-only limit order is a "limit" order
  // flagged "postOnly", and a block trade has no type there.
  const OrderTypeKind kind = request.order_type.kind;
  if (kind == OrderTypeKind::BlockTrade || kind == OrderTypeKind::BlockTradeLimit)
    return std::unexpected(common::order_type_refused(exchange, request.order_type));
  const std::string symbol = request.currency_pair.symbol_by_exchange(exchange);
  const auto* contract = common::find_instrument(contracts, symbol);
  if (contract == nullptr) return std::unexpected(common::invalid_pair(request.currency_pair));
  auto size = contract_size(request.quantity, *contract, sizing);
  if (!size) return failed(size);
  PlacedOrder order;
  order.client_oid = request.client_order_id ? request.client_order_id->value
                                             : zt_core::utils::uuid_text(zt_core::utils::new_uuid_v4());
  Body& body = order.body;
  body["symbol"] = Value{symbol};
  body["clientOid"] = Value{order.client_oid};
  body["size"] = Value{static_cast<long long>(*size)};
  put_price_and_trigger(body, request);
  body["side"] = Value{std::string{entities::to_exchange_format(request.side, exchange)}};
  body["type"] = Value{kind == OrderTypeKind::LimitMaker ? "limit" : request.order_type.to_exchange_format(exchange)};
  if (request.reduce_only) body["reduceOnly"] = Value{true};
  if (auto ok = put_time_in_force(body, request, exchange); !ok) return failed(ok);
  if (!request.extra_params) return zt_core::fail("Leverage must be specified ");
  if (auto ok = apply_extra(body, *request.extra_params); !ok) return failed(ok);
  return order;
}

common::Params open_orders_query(const std::optional<entities::CurrencyPair>& pair, const traits::MaybeExtra& extra,
                                 entities::Exchange exchange) {
  common::Params query{{"status", "active"}};
  if (pair) query["symbol"] = pair->symbol_by_exchange(exchange);
  if (extra)
    for (const std::string_view key : {"side", "type", "startAt", "endAt"})
      if (const auto it = extra->find(std::string{key}); it != extra->end()) query[it->first] = it->second;
  return query;
}

}  // namespace zt_exchanges::kucoin::futures::rest::requests
