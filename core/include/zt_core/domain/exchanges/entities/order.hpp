// The order vocabulary: side, type, time in force, status, trigger direction and price source, spot-margin
// mode; their text forms and the wire form each exchange market expects.
//
//   to_exchange_format(OrderSide::Sell, Exchange::GateIoSpot) == "sell"
//   OrderType::stop_limit(Direction::Down, 101.5).to_exchange_format(Exchange::BinanceSpot) == "STOP"
//   json::from_str<OrderStatus>(R"("PENDING_NEW")") == OrderStatus::Rejected
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/json/describe.hpp"

namespace zt_core::domain::exchanges::entities {

enum class OrderSide : std::uint8_t { Buy, Sell };
enum class Direction : std::uint8_t { Up, Down };
enum class TimeInForce : std::uint8_t { GTC, IOC, FOK, PostOnly, UNKNOWN };
enum class OrderStatus : std::uint8_t {
  Created,
  PartiallyFilled,
  PartiallyFilledCancelled,
  Filled,
  Cancelled,
  Untriggered,
  Triggered,
  Deactivated,
  Active,
  Rejected,
  Updated,
  CancelRejected,
  ReplaceRejected,
  UselessStatus,
};
enum class TriggerByType : std::uint8_t { MarkPrice, IndexPrice, LastPrice, UNKNOWN };
enum class SpotMarginType : std::uint8_t { AutoBorrow, AutoRepay };
// The variants of OrderType, in declaration order.
enum class OrderTypeKind : std::uint8_t {
  Market,
  Limit,
  StopMarket,
  StopLimit,
  LimitMaker,
  BlockTrade,
  BlockTradeLimit,
};

// An order type; StopMarket and StopLimit also carry their trigger.
struct OrderType {
  OrderTypeKind kind = OrderTypeKind::Market;
  Direction trigger_direction = Direction::Up;  // stop variants only
  double trigger_price = 0.0;                   // stop variants only

  static constexpr OrderType of(OrderTypeKind kind) { return OrderType{kind}; }
  static constexpr OrderType market() { return of(OrderTypeKind::Market); }
  static constexpr OrderType limit() { return of(OrderTypeKind::Limit); }
  static constexpr OrderType stop_market(Direction d, double price) {
    return OrderType{OrderTypeKind::StopMarket, d, price};
  }
  static constexpr OrderType stop_limit(Direction d, double price) {
    return OrderType{OrderTypeKind::StopLimit, d, price};
  }

  constexpr bool is_stop() const noexcept {
    return kind == OrderTypeKind::StopMarket || kind == OrderTypeKind::StopLimit;
  }
  // Fills at the market's price once placed or triggered (a market or stop-market order), with no limit of its
  // own: what a market's market-order most holds.
  constexpr bool is_at_market() const noexcept {
    return kind == OrderTypeKind::Market || kind == OrderTypeKind::StopMarket;
  }
  // Same variant, and for stops the same trigger (prices compare as floats: NaN never equals NaN).
  constexpr bool operator==(const OrderType& o) const noexcept {
    if (kind != o.kind) return false;
    return !is_stop() || (trigger_direction == o.trigger_direction && trigger_price == o.trigger_price);
  }

  // The variant name, without the trigger ("StopLimit").
  std::string_view to_string() const noexcept;
  // The variant name, or for stops "StopMarket { trigger_direction: Down, trigger_price: 101.5 }".
  std::string debug() const;
  std::string to_exchange_format(Exchange exchange) const;
};

std::string_view to_string(OrderSide side) noexcept;        // "Buy"
std::string_view to_string(TimeInForce tif) noexcept;       // "PostOnly"
std::string_view to_string(OrderStatus status) noexcept;    // "PartiallyFilled" (also its debug form)
std::string_view to_string(Direction direction) noexcept;   // "Up" (debug and JSON form)
std::string_view as_string(Direction direction) noexcept;   // "up"
std::string_view to_string(TriggerByType trigger) noexcept;  // "MarkPrice"
std::string_view to_string(SpotMarginType type) noexcept;   // "AutoBorrow"
std::string_view to_string(OrderTypeKind kind) noexcept;

constexpr OrderSide opposite(OrderSide side) noexcept {
  return side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy;
}

std::string_view to_exchange_format(OrderSide side, Exchange exchange) noexcept;
std::string_view to_exchange_format(TimeInForce tif, Exchange exchange) noexcept;
std::string to_exchange_format(SpotMarginType type, Exchange exchange);

// The texts each JSON reader accepts, exactly and case-sensitively (the lenient status reader takes many
// exchanges' spellings).
std::optional<OrderSide> parse_order_side(std::string_view text) noexcept;
std::optional<Direction> parse_direction(std::string_view text) noexcept;
std::optional<OrderTypeKind> parse_order_type_kind(std::string_view text) noexcept;
std::optional<TimeInForce> parse_time_in_force(std::string_view text) noexcept;
std::optional<OrderStatus> parse_order_status(std::string_view text) noexcept;
std::optional<TriggerByType> parse_trigger_by(std::string_view text) noexcept;

}  // namespace zt_core::domain::exchanges::entities

// JSON forms. Unit values are written as their value name and read from any text the parse function of their
// type accepts, as a string or as a one-key object whose value is null; a refusal lists the value names in
// declaration order. StopMarket and StopLimit are written as {"StopMarket":{"trigger_direction":"Up",
// "trigger_price":1.5}} and read only from that one-key object form, with the trigger as an object or as a
// [direction, price] array. SpotMarginType has a debug form only.
namespace zt_core::json {

template <>
struct Codec<domain::exchanges::entities::OrderSide> {
  using T = domain::exchanges::entities::OrderSide;
  static Result<T> read(Node node);
  static void write(const T& value, Writer& w);
  static void debug(const T& value, std::string& out);
};
template <>
struct Codec<domain::exchanges::entities::Direction> {
  using T = domain::exchanges::entities::Direction;
  static Result<T> read(Node node);
  static void write(const T& value, Writer& w);
  static void debug(const T& value, std::string& out);
};
template <>
struct Codec<domain::exchanges::entities::TimeInForce> {
  using T = domain::exchanges::entities::TimeInForce;
  static Result<T> read(Node node);
  static void write(const T& value, Writer& w);
  static void debug(const T& value, std::string& out);
};
template <>
struct Codec<domain::exchanges::entities::OrderStatus> {
  using T = domain::exchanges::entities::OrderStatus;
  static Result<T> read(Node node);
  static void write(const T& value, Writer& w);
  static void debug(const T& value, std::string& out);
};
template <>
struct Codec<domain::exchanges::entities::TriggerByType> {
  using T = domain::exchanges::entities::TriggerByType;
  static Result<T> read(Node node);
  static void write(const T& value, Writer& w);
  static void debug(const T& value, std::string& out);
};
template <>
struct Codec<domain::exchanges::entities::OrderType> {
  using T = domain::exchanges::entities::OrderType;
  static Result<T> read(Node node);
  static void write(const T& value, Writer& w);
  static void debug(const T& value, std::string& out);
};
template <>
struct Codec<domain::exchanges::entities::SpotMarginType> {
  static void debug(const domain::exchanges::entities::SpotMarginType& value, std::string& out);
};

}  // namespace zt_core::json

// Log lines print side, time in force and order type by their text forms ("Buy", "GTC", "StopLimit").
template <>
struct fmt::formatter<zt_core::domain::exchanges::entities::OrderSide> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(zt_core::domain::exchanges::entities::OrderSide value, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(zt_core::domain::exchanges::entities::to_string(value), ctx);
  }
};
template <>
struct fmt::formatter<zt_core::domain::exchanges::entities::TimeInForce> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(zt_core::domain::exchanges::entities::TimeInForce value, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(zt_core::domain::exchanges::entities::to_string(value), ctx);
  }
};
template <>
struct fmt::formatter<zt_core::domain::exchanges::entities::OrderType> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zt_core::domain::exchanges::entities::OrderType& value, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(value.to_string(), ctx);
  }
};
