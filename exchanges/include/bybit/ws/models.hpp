// The order enumerations of the Bybit private stream. They share their names with the core enumerations but are
// Bybit's own texts, read byte for byte: "Cancelled" with two l, "UNKNOWN" in capitals, no catch-all value.
// Bybit's v5 enum list spells the spot status "PartiallyFilledCanceled" with one l; the two-l form reads too.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "zt_core/json/describe.hpp"

namespace bybit::ws::models {

enum class OrderSide : std::uint8_t { Buy, Sell };
enum class OrderType : std::uint8_t { Market, Limit, UNKNOWN };
enum class TimeInForce : std::uint8_t { GTC, IOC, FOK, PostOnly };
enum class OrderStatus : std::uint8_t {
  Created,
  New,
  Rejected,
  PartiallyFilled,
  PartiallyFilledCancelled,
  Filled,
  Cancelled,
  Untriggered,
  Triggered,
  Deactivated,
  Active,
};

}  // namespace bybit::ws::models

template <>
struct zt_core::json::Describe<bybit::ws::models::OrderSide> {
  using E = bybit::ws::models::OrderSide;
  static constexpr std::string_view name = "OrderSide";
  static constexpr std::array variants{json::variant(E::Buy, "Buy"), json::variant(E::Sell, "Sell")};
};

template <>
struct zt_core::json::Describe<bybit::ws::models::OrderType> {
  using E = bybit::ws::models::OrderType;
  static constexpr std::string_view name = "OrderType";
  static constexpr std::array variants{json::variant(E::Market, "Market"), json::variant(E::Limit, "Limit"),
                                       json::variant(E::UNKNOWN, "UNKNOWN")};
};

template <>
struct zt_core::json::Describe<bybit::ws::models::TimeInForce> {
  using E = bybit::ws::models::TimeInForce;
  static constexpr std::string_view name = "TimeInForce";
  static constexpr std::array variants{json::variant(E::GTC, "GTC"), json::variant(E::IOC, "IOC"),
                                       json::variant(E::FOK, "FOK"),
                                       // Bybit's retail price improvement order rests as a post-only one (v5 enums)
                                       json::variant(E::PostOnly, "PostOnly").alias("RPI")};
};

template <>
struct zt_core::json::Describe<bybit::ws::models::OrderStatus> {
  using E = bybit::ws::models::OrderStatus;
  static constexpr std::string_view name = "OrderStatus";
  static constexpr std::array variants{json::variant(E::Created, "Created"),
                                       json::variant(E::New, "New"),
                                       json::variant(E::Rejected, "Rejected"),
                                       json::variant(E::PartiallyFilled, "PartiallyFilled"),
                                       json::variant(E::PartiallyFilledCancelled, "PartiallyFilledCancelled")
                                           .alias("PartiallyFilledCanceled"),
                                       json::variant(E::Filled, "Filled"),
                                       json::variant(E::Cancelled, "Cancelled"),
                                       json::variant(E::Untriggered, "Untriggered"),
                                       json::variant(E::Triggered, "Triggered"),
                                       json::variant(E::Deactivated, "Deactivated"),
                                       json::variant(E::Active, "Active")};
};
