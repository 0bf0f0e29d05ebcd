// Order enumerations: names, accepted spellings and per-exchange wire forms.
#include "zt_core/domain/exchanges/entities/order.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>

#include <fmt/format.h>

#include "domain/exchanges/entities/internal/json_readers.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/writer.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/text/case.hpp"

namespace zt_core::domain::exchanges::entities {

namespace {

using internal::find_spelling;
using internal::name_in;
using internal::names_of;
using internal::Spelling;

const Spelling<OrderSide> kSides[] = {
    {OrderSide::Buy, "Buy", {"BUY", "buy"}},
    {OrderSide::Sell, "Sell", {"SELL", "sell"}},
};
const Spelling<Direction> kDirections[] = {{Direction::Up, "Up", {}}, {Direction::Down, "Down", {}}};
const Spelling<OrderTypeKind> kTypes[] = {
    {OrderTypeKind::Market, "Market", {"MARKET", "market"}},
    {OrderTypeKind::Limit, "Limit", {"LIMIT", "limit"}},
    {OrderTypeKind::StopMarket, "StopMarket", {"STOP_MARKET", "stop_market"}},
    {OrderTypeKind::StopLimit, "StopLimit", {"STOP_LIMIT", "stop_limit"}},
    {OrderTypeKind::LimitMaker, "LimitMaker", {"LIMIT_MAKER", "post_only"}},
    {OrderTypeKind::BlockTrade, "BlockTrade", {}},
    {OrderTypeKind::BlockTradeLimit, "BlockTradeLimit", {"Block trade-Limit"}},
};
const Spelling<TimeInForce> kTifs[] = {
    {TimeInForce::GTC, "GTC", {"gtc", "GoodTillCancel", "GOOD_TILL_CANCELED"}},
    {TimeInForce::IOC, "IOC", {"ioc", "ImmediateOrCancel", "IMMEDIATE_OR_CANCEL"}},
    {TimeInForce::FOK, "FOK", {"fok", "FillOrKill"}},
    {TimeInForce::PostOnly, "PostOnly", {"postonly", "GTX", "poc"}},
    {TimeInForce::UNKNOWN, "UNKNOWN", {"unknown"}},
};
// Spellings of many exchanges. Note the odd ones: "PENDING_NEW" is a rejection, "match" a partial fill,
// "done"/"CLOSED" a fill, "EXPIRED" a cancellation; "Canceled" and "rejected" are not accepted.
const Spelling<OrderStatus> kStatuses[] = {
    {OrderStatus::Created, "Created",
     {"CREATED", "created", "NEW", "New", "new", "OPEN", "open", "OPENED", "live", "PENDING", "PENDING_FILL",
      "ACCEPTED"}},
    {OrderStatus::PartiallyFilled, "PartiallyFilled", {"PARTIALLY_FILLED", "partially_filled", "match"}},
    {OrderStatus::PartiallyFilledCancelled, "PartiallyFilledCancelled",
     {"PartiallyFilledCanceled", "PARTIALLY_FILLED_CANCELLED", "PARTIALLY_FILLED_CANCELED",
      "partially_filled_cancelled", "partially_filled_canceled"}},
    {OrderStatus::Filled, "Filled", {"FILLED", "filled", "CLOSED", "done"}},
    {OrderStatus::Cancelled, "Cancelled", {"CANCELLED", "cancelled", "CANCELED", "canceled", "EXPIRED", "expired"}},
    {OrderStatus::Untriggered, "Untriggered", {"UNTRIGGERED", "untriggered"}},
    {OrderStatus::Triggered, "Triggered", {"TRIGGERED", "triggered"}},
    {OrderStatus::Deactivated, "Deactivated", {"DEACTIVATED", "deactivated"}},
    {OrderStatus::Active, "Active", {"ACTIVE", "active"}},
    {OrderStatus::Rejected, "Rejected", {"REJECTED", "PENDING_NEW"}},
    {OrderStatus::Updated, "Updated", {"UPDATED", "updated", "update"}},
    {OrderStatus::CancelRejected, "CancelRejected", {"CANCEL_REJECTED", "cancel_rejected"}},
    {OrderStatus::ReplaceRejected, "ReplaceRejected", {"REPLACE_REJECTED", "replace_rejected"}},
    {OrderStatus::UselessStatus, "UselessStatus", {"USELESS_STATUS", "useless_status"}},
};
const Spelling<TriggerByType> kTriggers[] = {
    {TriggerByType::MarkPrice, "MarkPrice", {}},
    {TriggerByType::IndexPrice, "IndexPrice", {}},
    {TriggerByType::LastPrice, "LastPrice", {}},
    {TriggerByType::UNKNOWN, "UNKNOWN", {}},
};
const Spelling<SpotMarginType> kMarginTypes[] = {
    {SpotMarginType::AutoBorrow, "AutoBorrow", {}},
    {SpotMarginType::AutoRepay, "AutoRepay", {}},
};

}  // namespace

std::string_view OrderType::to_string() const noexcept { return entities::to_string(kind); }

std::string OrderType::debug() const {
  if (!is_stop()) return std::string{to_string()};
  return fmt::format("{} {{ trigger_direction: {}, trigger_price: {} }}", to_string(),
                     entities::to_string(trigger_direction), text::debug_float(trigger_price));
}

std::string OrderType::to_exchange_format(Exchange exchange) const {
  using enum Exchange;
  const std::string_view name = to_string();
  switch (exchange) {
    case BinanceSpot:
    case BinanceLinear:
    case BinanceInverse:
    case BinanceOption:
    case BinanceSpotMargin:
      if (kind == OrderTypeKind::StopMarket) return "STOP_MARKET";
      if (kind == OrderTypeKind::StopLimit) return "STOP";
      return zt_core::text::ascii_upper(name);
    case OkxSpot:
    case OkxLinear:
    case OkxInverse:
    case OkxOption:
    case OkxSpotMargin: return is_stop() ? "conditional" : zt_core::text::ascii_lower(name);
    case KucoinSpot:
    case KucoinLinear:
    case KucoinInverse:
    case KucoinSpotMargin:
      if (kind == OrderTypeKind::StopMarket) return "market";
      if (kind == OrderTypeKind::StopLimit) return "limit";
      return zt_core::text::ascii_lower(name);
    case ZoomexLinear:
    case ZoomexInverse:
      if (kind == OrderTypeKind::StopMarket) return "Market";
      if (kind == OrderTypeKind::StopLimit) return "Limit";
      return std::string{name};
    case GateIoSpot:
    case GateIoSpotMargin: return zt_core::text::ascii_lower(name);
    case ParadigmFutureSpreadDashboard:
    case MexcSpot: return zt_core::text::ascii_upper(name);
    default: return std::string{name};
  }
}

std::string_view to_string(OrderSide side) noexcept { return name_in(kSides, side); }
std::string_view to_string(TimeInForce tif) noexcept { return name_in(kTifs, tif); }
std::string_view to_string(OrderStatus status) noexcept { return name_in(kStatuses, status); }
std::string_view to_string(Direction d) noexcept { return name_in(kDirections, d); }
std::string_view as_string(Direction d) noexcept { return d == Direction::Up ? "up" : "down"; }
std::string_view to_string(TriggerByType t) noexcept { return name_in(kTriggers, t); }
std::string_view to_string(SpotMarginType t) noexcept { return name_in(kMarginTypes, t); }
std::string_view to_string(OrderTypeKind kind) noexcept { return name_in(kTypes, kind); }

std::string_view to_exchange_format(OrderSide side, Exchange exchange) noexcept {
  using enum Exchange;
  const bool buy = side == OrderSide::Buy;
  switch (exchange) {
    case OkxSpot:
    case OkxLinear:
    case OkxInverse:
    case OkxOption:
    case OkxSpotMargin:
    case KucoinSpot:
    case KucoinLinear:
    case KucoinInverse:
    case KucoinSpotMargin:
    case GateIoSpot:
    case GateIoSpotMargin:
    case BitmartSpot:
    case BitmartSpotMargin: return buy ? "buy" : "sell";
    case BinanceSpot:
    case BinanceLinear:
    case BinanceInverse:
    case BinanceOption:
    case BinanceSpotMargin:
    case MexcSpot: return buy ? "BUY" : "SELL";
    default: return buy ? "Buy" : "Sell";
  }
}

std::string_view to_exchange_format(TimeInForce tif, Exchange exchange) noexcept {
  using enum Exchange;
  switch (exchange) {
    case BinanceSpot:
    case BinanceLinear:
    case BinanceInverse: return tif == TimeInForce::PostOnly ? "GTX" : to_string(tif);
    case ParadigmFutureSpreadDashboard:
      switch (tif) {
        case TimeInForce::GTC:
        case TimeInForce::PostOnly: return "GOOD_TILL_CANCELED";
        case TimeInForce::IOC: return "IMMEDIATE_OR_CANCEL";
        default: return to_string(tif);
      }
    default: return to_string(tif);
  }
}

std::string to_exchange_format(SpotMarginType type, Exchange exchange) {
  const bool borrow = type == SpotMarginType::AutoBorrow;
  switch (exchange) {
    case Exchange::BinanceSpotMargin: return borrow ? "AUTO_BORROW" : "AUTO_REPAY";
    case Exchange::BybitSpotMargin:
    case Exchange::GateIoSpotMargin:
    case Exchange::KucoinSpotMargin: return "true";
    default: return borrow ? "auto_borrow" : "auto_repay";
  }
}

std::optional<OrderSide> parse_order_side(std::string_view t) noexcept { return find_spelling(kSides, t); }
std::optional<Direction> parse_direction(std::string_view t) noexcept { return find_spelling(kDirections, t); }
std::optional<OrderTypeKind> parse_order_type_kind(std::string_view t) noexcept { return find_spelling(kTypes, t); }
std::optional<TimeInForce> parse_time_in_force(std::string_view t) noexcept { return find_spelling(kTifs, t); }
std::optional<OrderStatus> parse_order_status(std::string_view t) noexcept { return find_spelling(kStatuses, t); }
std::optional<TriggerByType> parse_trigger_by(std::string_view t) noexcept { return find_spelling(kTriggers, t); }

}  // namespace zt_core::domain::exchanges::entities

// ---- JSON ------------------------------------------------------------------------------------------------

namespace zt_core::domain::exchanges::entities {

namespace {

// The trigger of a stop variant, read by the record layer: object or [direction, price] array, other keys
// ignored, missing / duplicate / length errors with the variant's own expectation text.
struct StopMarketTrigger {
  Direction trigger_direction = Direction::Up;
  double trigger_price = 0.0;
};
struct StopLimitTrigger {
  Direction trigger_direction = Direction::Up;
  double trigger_price = 0.0;
};

}  // namespace

}  // namespace zt_core::domain::exchanges::entities

template <>
struct zt_core::json::Describe<zt_core::domain::exchanges::entities::StopMarketTrigger> {
  using T = zt_core::domain::exchanges::entities::StopMarketTrigger;
  static constexpr std::string_view name = "StopMarket";
  static constexpr std::string_view expecting = "struct variant OrderType::StopMarket";
  static constexpr std::tuple fields{json::field("trigger_direction", &T::trigger_direction),
                                     json::field("trigger_price", &T::trigger_price)};
};
template <>
struct zt_core::json::Describe<zt_core::domain::exchanges::entities::StopLimitTrigger> {
  using T = zt_core::domain::exchanges::entities::StopLimitTrigger;
  static constexpr std::string_view name = "StopLimit";
  static constexpr std::string_view expecting = "struct variant OrderType::StopLimit";
  static constexpr std::tuple fields{json::field("trigger_direction", &T::trigger_direction),
                                     json::field("trigger_price", &T::trigger_price)};
};

namespace zt_core::domain::exchanges::entities {

namespace {

template <class Trigger>
json::Result<OrderType> read_stop(json::Node content, OrderTypeKind kind) {
  auto trigger = json::read<Trigger>(content);
  if (!trigger) return std::unexpected(std::move(trigger.error()));
  return OrderType{kind, trigger->trigger_direction, trigger->trigger_price};
}

json::Error stop_without_trigger(json::Node node) {
  // A stop given as a plain string lacks its trigger: serde's refusal of a unit variant for a struct one.
  return internal::placed_after(
      node, json::Error::invalid_type(json::Unexpected::of(json::Unexpected::Kind::UnitVariant), "struct variant"));
}

json::Result<OrderType> read_order_type(json::Node node) {
  if (node.kind() == json::Kind::String) {
    if (const auto kind = parse_order_type_kind(node.as_str())) {
      if (OrderType::of(*kind).is_stop()) return std::unexpected(stop_without_trigger(node));
      return OrderType::of(*kind);
    }
  } else if (node.kind() == json::Kind::Object && node.size() == 1) {
    const json::Node::Member member = *node.members().begin();
    const auto kind = parse_order_type_kind(member.name());
    if (kind == OrderTypeKind::StopMarket) return read_stop<StopMarketTrigger>(member.value, *kind);
    if (kind == OrderTypeKind::StopLimit) return read_stop<StopLimitTrigger>(member.value, *kind);
  }
  // Unit variants in object form, and every refusal, go through the enum reader.
  static const auto kNames = names_of(kTypes);
  auto row = internal::read_enum_index(node, "OrderType", kNames,
                                      [](std::string_view text) { return internal::find_row(kTypes, text); });
  if (!row) return std::unexpected(std::move(row.error()));
  const OrderType type = OrderType::of(kTypes[*row].value);
  if (type.is_stop()) return std::unexpected(stop_without_trigger(node));
  return type;
}

}  // namespace

}  // namespace zt_core::domain::exchanges::entities

namespace zt_core::json {

namespace entities = domain::exchanges::entities;
using entities::Direction;
using entities::OrderSide;
using entities::OrderStatus;
using entities::OrderType;
using entities::SpotMarginType;
using entities::TimeInForce;
using entities::TriggerByType;

Result<OrderSide> Codec<OrderSide>::read(Node node) {
  return entities::internal::read_spelled<entities::kSides>(node, "OrderSide");
}
void Codec<OrderSide>::write(const OrderSide& value, Writer& w) { w.string(entities::to_string(value)); }
void Codec<OrderSide>::debug(const OrderSide& value, std::string& out) { out += entities::to_string(value); }

Result<Direction> Codec<Direction>::read(Node node) {
  return entities::internal::read_spelled<entities::kDirections>(node, "Direction");
}
void Codec<Direction>::write(const Direction& value, Writer& w) { w.string(entities::to_string(value)); }
void Codec<Direction>::debug(const Direction& value, std::string& out) { out += entities::to_string(value); }

Result<TimeInForce> Codec<TimeInForce>::read(Node node) {
  return entities::internal::read_spelled<entities::kTifs>(node, "TimeInForce");
}
void Codec<TimeInForce>::write(const TimeInForce& value, Writer& w) { w.string(entities::to_string(value)); }
void Codec<TimeInForce>::debug(const TimeInForce& value, std::string& out) { out += entities::to_string(value); }

Result<OrderStatus> Codec<OrderStatus>::read(Node node) {
  return entities::internal::read_spelled<entities::kStatuses>(node, "OrderStatus");
}
void Codec<OrderStatus>::write(const OrderStatus& value, Writer& w) { w.string(entities::to_string(value)); }
void Codec<OrderStatus>::debug(const OrderStatus& value, std::string& out) { out += entities::to_string(value); }

Result<TriggerByType> Codec<TriggerByType>::read(Node node) {
  return entities::internal::read_spelled<entities::kTriggers>(node, "TriggerByType");
}
void Codec<TriggerByType>::write(const TriggerByType& value, Writer& w) { w.string(entities::to_string(value)); }
void Codec<TriggerByType>::debug(const TriggerByType& value, std::string& out) {
  out += entities::to_string(value);
}

Result<OrderType> Codec<OrderType>::read(Node node) { return entities::read_order_type(node); }
void Codec<OrderType>::write(const OrderType& value, Writer& w) {
  if (!value.is_stop()) {
    w.string(value.to_string());
    return;
  }
  w.begin_object();
  w.key(value.to_string());
  w.begin_object();
  w.key("trigger_direction");
  w.string(entities::to_string(value.trigger_direction));
  w.key("trigger_price");
  w.f64(value.trigger_price);
  w.end_object();
  w.end_object();
}
void Codec<OrderType>::debug(const OrderType& value, std::string& out) { out += value.debug(); }

void Codec<SpotMarginType>::debug(const SpotMarginType& value, std::string& out) {
  out += entities::to_string(value);
}

}  // namespace zt_core::json
