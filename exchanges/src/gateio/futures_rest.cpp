// The order bodies and size checks of the Gate.io futures markets (API v4 "Create a futures order" and
// "Create a price-triggered order").
#include "gateio/futures_rest.hpp"

#include <iterator>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/takes.hpp"
#include "zt_exchanges/common/contracts.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace zt_exchanges::gateio::futures {

using entities::OrderTypeKind;

namespace futures_rest {

// quantity / unit in whole contracts. A figure no decimal holds (an infinite quantity, a zero unit) has no exact
// count: its double quotient is used only to fail the bounds with the venue's wording.
double whole_contracts(double quantity, double unit) {
  auto size = common::whole_contracts(quantity, unit);
  return size ? *size : std::trunc(quantity / unit);
}

// quantity / unit through the one lot step: whole contracts, cut toward zero in exact decimals, within the
// contract's bounds. Nothing where the count is refused (or cannot be worked out); the caller words the refusal.
std::optional<double> lot_size(double quantity, double unit, const ContractRules& rules) {
  using zt_core::utils::Decimal;
  auto amount = Decimal::from_double(quantity);
  auto per_contract = Decimal::from_double(unit);
  if (!amount || !per_contract || per_contract->is_zero()) return std::nullopt;
  auto contracts = amount->checked_div(*per_contract);
  if (!contracts) return std::nullopt;
  auto size = common::lot_quantity(*contracts, {.step = 1,
                                                .min = static_cast<double>(rules.order_size_min),
                                                .max = static_cast<double>(rules.order_size_max)});
  if (!size) return std::nullopt;
  return size->to_double();
}

}  // namespace futures_rest

std::string unsided(const PriceOrder& order) {
  return fmt::format("its side is not told by its record (size {}, order_type \"{}\", auto_size \"{}\")",
                     zt_core::text::debug(order.initial.size), order.order_type, order.initial.auto_size);
}

zt_core::Result<void> checked_side(const std::string& side) {
  if (side == "ask" || side == "bid") return {};
  return zt_core::fail("Cancel all order: the side " + zt_core::text::debug_str(side) +
                       " is neither \"ask\" nor \"bid\": nothing was sent");
}

std::optional<entities::OrderSide> listed_side(const zt_core::domain::exchanges::traits::MaybeExtra& extra) {
  const std::string* side = common::params::find(extra, "side");
  if (side != nullptr && *side == "bid") return entities::OrderSide::Buy;
  if (side != nullptr && *side == "ask") return entities::OrderSide::Sell;
  return std::nullopt;
}

zt_core::Error plain_orders_only(std::string_view contract, const std::string* side, zt_core::Error failure) {
  std::string text = fmt::format("Cancel all order of {}", contract);
  if (side != nullptr) fmt::format_to(std::back_inserter(text), " on side \"{}\"", *side);
  text += ": its plain orders were cancelled, its price-triggered orders were not: " + failure.message();
  return zt_core::Error::wrap(std::move(text), std::move(failure));
}

zt_core::Error stop_refused(entities::Exchange exchange, const entities::OrderType& type) {
  return zt_core::Error{std::string{entities::debug_name(exchange)} + " has no price-triggered orders: the " +
                        std::string{entities::to_string(type.kind)} + " order was not sent"};
}

zt_core::Result<double> contract_size(double quantity, const ContractRules& rules) {
  const double multiplier = rules.quanto_multiplier;
  if (!(quantity >= multiplier))
    return std::unexpected(common::refused_figure("The quantity is invalid: " + zt_core::text::debug(quantity) +
                                                  ", quantity must be greater: " + zt_core::text::debug(multiplier)));
  if (auto size = futures_rest::lot_size(quantity, multiplier, rules)) return *size;
  const double size = futures_rest::whole_contracts(quantity, multiplier);
  if (!(size > static_cast<double>(rules.order_size_max)))
    return zt_core::fail("The quote amount is invalid: " + zt_core::text::debug(size) +
                         ", quote amount must be greater: " + std::to_string(rules.order_size_min));
  return zt_core::fail("The quote amount is invalid: " + zt_core::text::debug(size) +
                       ", quote amount must be at most: " + std::to_string(rules.order_size_max));
}

zt_core::Result<double> inverse_contract_size(double quantity, const ContractRules& rules) {
  // Gate.io lists BTC_USD with a multiplier of 0: one contract is one dollar, so the quantity is the count.
  const double unit = rules.quanto_multiplier > 0.0 ? rules.quanto_multiplier : 1.0;
  if (auto size = futures_rest::lot_size(quantity, unit, rules)) return *size;
  const double size = futures_rest::whole_contracts(quantity, unit);
  if (!(size > static_cast<double>(rules.order_size_max)))
    return zt_core::fail("The CONT amount is invalid: " + zt_core::text::debug(size) +
                         ", CONT amount must be greater: " + std::to_string(rules.order_size_min));
  return zt_core::fail("The CONT amount is invalid: " + zt_core::text::debug(size) +
                       ", CONT amount must be at most: " + std::to_string(rules.order_size_max));
}

zt_core::Result<long long> whole_size(double size) {
  if (!(std::fabs(size) < 9.0e18)) return zt_core::fail("The quote amount is invalid: " + zt_core::text::debug(size));
  return static_cast<long long>(size);
}

std::string price_text(double price) { return zt_core::text::display_float(price); }

zt_core::Result<Value> plain_order(const entities::OrderRequest& request, std::string_view contract, double size) {
  const OrderTypeKind kind = request.order_type.kind;
  // Gate.io's order route knows a price (a limit order) or price 0 with "ioc" (a market order), and "poc" for a
  // maker-only order ("Create a futures order"); a trigger or a block trade has no form here.
  if (kind != OrderTypeKind::Market && kind != OrderTypeKind::Limit && kind != OrderTypeKind::LimitMaker)
    return zt_core::fail(std::string{entities::to_string(kind)} +
                         " orders have no form on Gate.io's futures order route: the order was not sent");
  auto whole = whole_size(size);
  if (!whole) return zt_core::failed(whole);
  const bool maker = kind == OrderTypeKind::LimitMaker;
  Value::Object body;
  body.emplace("contract", Value{contract});
  body.emplace("size", Value{*whole});
  body.emplace("price", Value{price_text(kind == OrderTypeKind::Market ? 0.0 : request.price)});
  body.emplace("tif", Value{maker ? std::string{"poc"} : time_in_force_of(request)});
  body.emplace("reduce_only", Value{request.reduce_only});
  if (request.reduce_only) body.emplace("close", Value{false});
  if (request.client_order_id) body.emplace("text", Value{common::gateio_prefixed(request.client_order_id->value)});
  return Value{std::move(body)};
}

zt_core::Result<entities::TimeInForce> trigger_time_in_force(const entities::OrderRequest& request) {
  // The initial order of "Create a price-triggered order" takes "gtc" or "ioc", and "ioc" only at the market
  // price (price "0"): a stop-limit keeps its own time in force, so that it rests at its limit once triggered.
  if (request.order_type.kind != OrderTypeKind::StopLimit) return entities::TimeInForce::IOC;
  const entities::TimeInForce tif = request.post_only ? entities::TimeInForce::PostOnly : request.time_in_force;
  if (tif == entities::TimeInForce::GTC || tif == entities::TimeInForce::IOC) return tif;
  return zt_core::fail("Gate.io's price-triggered orders rest as gtc or ioc: a StopLimit order with time in force " +
                       std::string{entities::to_string(tif)} + " was not sent");
}

zt_core::Result<Value> trigger_order(const entities::OrderRequest& request, std::string_view contract, double size,
                                     entities::TimeInForce tif) {
  auto whole = whole_size(size);
  if (!whole) return zt_core::failed(whole);
  const bool limit = request.order_type.kind == OrderTypeKind::StopLimit;
  Value::Object initial;
  initial.emplace("contract", Value{contract});
  initial.emplace("price", Value{limit ? zt_core::text::display_float(request.price) : std::string{"0"}});
  initial.emplace("size", Value{*whole});
  initial.emplace("tif", Value{tif == entities::TimeInForce::GTC ? "gtc" : "ioc"});
  // A stop that only closes must not open the other way when it fires.
  if (request.reduce_only) initial.emplace("reduce_only", Value{true});
  const int rule = request.order_type.trigger_direction == entities::Direction::Up ? 1 : 2;
  Value::Object trigger;
  trigger.emplace("price", Value{zt_core::text::display_float(request.order_type.trigger_price)});
  trigger.emplace("price_type", Value{2});
  trigger.emplace("rule", Value{rule});
  trigger.emplace("strategy_type", Value{0});
  Value::Object body;
  body.emplace("initial", Value{std::move(initial)});
  body.emplace("trigger", Value{std::move(trigger)});
  return Value{std::move(body)};
}

}  // namespace zt_exchanges::gateio::futures
