// The order conversion and number texts the Gate.io futures markets share.
#include "zt_exchanges/gateio/futures.hpp"

#include <cctype>

#include "zt_core/text/excerpt.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/text/case.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_exchanges/common/contracts.hpp"

namespace zt_exchanges::gateio::futures {

// Turns the figures and words of Gate.io futures records into unified entities, and unified
// requests into the words Gate.io takes. The functions keep no state. A size carries its side in
// its sign, so the side functions read the sign while quantity_of drops it. Evidence that names no
// side, or two different ones, gives an empty optional, while an unknown rule or position mode is
// an error. The detail functions read raw JSON nodes.
zt_core::Error missing_symbol(const std::string& contract, entities::Exchange exchange) {
  return zt_core::Error{"Cannot find symbol info for " + zt_core::text::unquoted_excerpt(contract) + " in exchange " +
                        std::string{entities::to_string(exchange)}};
}

// The market check comes first, so a market order marked post-only still goes as "ioc". The
// LimitMaker kind is not looked at here: plain_order writes "poc" for it itself.
std::string time_in_force_of(const entities::OrderRequest& request) {
  if (request.order_type.kind == entities::OrderTypeKind::Market) return "ioc";
  if (request.post_only || request.time_in_force == entities::TimeInForce::PostOnly) return "poc";
  return zt_core::text::ascii_lower(entities::to_string(request.time_in_force));
}

// Judged by time in force alone: what may rest on the book is a limit order, the rest market. The
// price is not consulted.
entities::OrderType order_type_of(entities::TimeInForce tif) noexcept {
  switch (tif) {
    case entities::TimeInForce::GTC:
    case entities::TimeInForce::PostOnly: return entities::OrderType::limit();
    case entities::TimeInForce::IOC:
    case entities::TimeInForce::FOK:
    case entities::TimeInForce::UNKNOWN: return entities::OrderType::market();
  }
  return entities::OrderType::market();
}

// A size of -3 counts as 3 contracts, while the error text keeps the sign.
zt_core::Result<double> quantity_of(double size, double multiplier, std::string_view contract) {
  auto quantity = common::contracts_quantity(std::fabs(size), multiplier);
  if (!quantity)
    return zt_core::fail("The size " + zt_core::text::debug(size) + " of " + std::string{contract} +
                         " has no quantity: " + quantity.error().message());
  return *quantity;
}

zt_core::Result<double> quantity_of(double size, const entities::UnifiedSymbolInfo& info, std::string_view contract) {
  // Only an absent multiplier is refused here; one of 0 is present and goes on to the overload
  // above.
  if (!info.quanto_multiplier) return zt_core::fail("The contract " + std::string{contract} + " has no multiplier");
  return quantity_of(size, *info.quanto_multiplier, contract);
}

// Reads back what trigger_order writes: rule 1 is Up, rule 2 is Down.
zt_core::Result<entities::OrderType> stop_type_of(const PriceOrder& order) {
  entities::Direction direction = entities::Direction::Up;
  if (order.trigger.rule == 2)
    direction = entities::Direction::Down;
  else if (order.trigger.rule != 1)
    return zt_core::fail("The price-triggered order " + std::to_string(order.id) + " has the unknown rule " +
                         std::to_string(order.trigger.rule));
  // Price 0 marks a market order, as trigger_order sends "0" for a StopMarket. A limit price is
  // not part of the type; price_order_record carries it.
  if (order.initial.price == 0.0) return entities::OrderType::stop_market(direction, order.trigger.price);
  return entities::OrderType::stop_limit(direction, order.trigger.price);
}

namespace {

// The side "order_type" names: closing a long sells, closing a short buys ("close-long-order",
// "close-long-position", "plan-close-long-position" and their short forms); none for an order that closes
// nothing by its type ("") or a type Gate.io does not document.
std::optional<entities::OrderSide> side_of_order_type(std::string_view type) noexcept {
  // "plan-close-long-position" becomes "close-long-position", so one comparison serves both forms.
  if (type.starts_with("plan-")) type.remove_prefix(5);
  if (type == "close-long-order" || type == "close-long-position") return entities::OrderSide::Sell;
  if (type == "close-short-order" || type == "close-short-position") return entities::OrderSide::Buy;
  return std::nullopt;
}

// The side a whole close in dual mode names in "auto_size": closing the long sells, closing the short buys.
std::optional<entities::OrderSide> side_of_auto_size(std::string_view auto_size) noexcept {
  if (auto_size == "close_long") return entities::OrderSide::Sell;
  if (auto_size == "close_short") return entities::OrderSide::Buy;
  return std::nullopt;
}

}  // namespace

// A whole-position close has size 0, so its side comes from the two texts: size 0 with
// "close-long-position" is Sell. Size 5 with that type is Buy against Sell, hence none, and
// cancel_triggers_of_side leaves such a stop open.
std::optional<entities::OrderSide> trigger_side(const PriceOrder& order) noexcept {
  std::optional<entities::OrderSide> side;
  bool disagree = false;
  const auto told = [&](std::optional<entities::OrderSide> by) {
    if (!by) return;
    // The flag must outlast later agreement: Buy, Sell, Sell ends with the last two equal, yet
    // stays a contradiction.
    if (side && *side != *by) disagree = true;
    side = by;
  };
  told(side_of(order.initial.size));
  told(side_of_order_type(order.order_type));
  told(side_of_auto_size(order.initial.auto_size));
  if (disagree) return std::nullopt;
  return side;
}

std::optional<entities::OrderSide> side_of(double size, std::string_view auto_size) noexcept {
  const std::optional<entities::OrderSide> by_size = side_of(size);
  const std::optional<entities::OrderSide> by_close = side_of_auto_size(auto_size);
  if (by_size && by_close && *by_size != *by_close) return std::nullopt;
  // Size 0 with "close_short" gives Buy.
  return by_size ? by_size : by_close;
}

std::optional<entities::OrderSide> side_of(double size) noexcept {
  // Zero and NaN fail both comparisons and so name no side.
  if (size > 0) return entities::OrderSide::Buy;
  if (size < 0) return entities::OrderSide::Sell;
  return std::nullopt;
}

zt_core::Result<entities::PositionSide> position_side(std::string_view mode, double size) {
  // Gate.io keeps both sides of a dual-mode contract listed at size 0; NaN counts as no size too.
  const bool empty = !(size > 0 || size < 0);
  if (mode == "single") return entities::one_way_side(size);
  // In dual mode the mode names the side and the size only tells open from closed: "dual_short"
  // with size 5 is HedgeShort.
  if (mode == "dual_long") return empty ? entities::PositionSide::Closed : entities::PositionSide::HedgeLong;
  if (mode == "dual_short") return empty ? entities::PositionSide::Closed : entities::PositionSide::HedgeShort;
  return zt_core::fail("Unknown position mode: " + zt_core::text::unquoted_excerpt(mode));
}

void write_optional_decimal_text(const std::optional<double>& value, zt_core::json::Writer& w) {
  // An absent value becomes JSON null, distinct from a present 0, which is written as text.
  if (!value) {
    w.null();
    return;
  }
  w.string(zt_core::text::display_float(*value));
}

namespace detail {

bool is_refused_entry(zt_core::json::Node node) {
  if (!node.is_object()) return false;
  const zt_core::json::Node succeeded = node.find("succeeded");
  // A boolean "succeeded" settles it alone. Otherwise a label without an id means refusal: an
  // entry holding both counts as an order.
  if (succeeded.valid() && succeeded.kind() == zt_core::json::Kind::Bool) return !succeeded.as_bool();
  return node.find("label").valid() && !node.find("id").valid();
}

std::pair<std::string, std::string> refusal_of(zt_core::json::Node node) {
  const auto text = [&](std::string_view key) {
    const zt_core::json::Node member = node.find(key);
    return member.valid() && member.is_string() ? std::string{member.as_str()} : std::string{};
  };
  std::string message = text("message");
  // "detail" is read only when "message" is absent, empty or not a string.
  if (message.empty()) message = text("detail");
  return {text("label"), std::move(message)};
}

zt_core::json::Result<std::uint8_t> rule_of(zt_core::json::Node node) {
  auto rule = zt_core::utils::deserializer::string_or_u64::deserialize(node);
  if (!rule) return std::unexpected(std::move(rule.error()));
  // Checked before the narrowing cast: 257 would wrap to 1 and pass in stop_type_of as an Up
  // trigger.
  if (*rule > 255)
    return std::unexpected(zt_core::json::Error::custom("invalid value: " + std::to_string(*rule) + ", expected u8"));
  return static_cast<std::uint8_t>(*rule);
}

}  // namespace detail

}  // namespace zt_exchanges::gateio::futures
