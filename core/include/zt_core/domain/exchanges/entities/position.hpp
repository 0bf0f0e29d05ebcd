// `UnifiedPosition`: an open (or closed) position as a connector or a position stream reports it, with its
// `PositionSide` and margin mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/json_fields.hpp"
#include "zt_core/json/describe.hpp"

namespace zt_core::domain::exchanges::entities {

enum class PositionSide : std::uint8_t {
  Closed,       // no position (size zero)
  OneWayLong,   // long position of an account in one-way mode
  OneWayShort,  // short position of an account in one-way mode
  HedgeLong,    // long side of an account in hedge mode
  HedgeShort,   // short side of an account in hedge mode
};
enum class PositionMargin : std::uint8_t { Cross, Isolated };

std::string_view to_string(PositionSide side) noexcept;      // the value name
std::string_view to_string(PositionMargin margin) noexcept;  // the value name

// The side of a one-way position that an exchange reports by the sign of its size: zero (or NaN) is Closed.
constexpr PositionSide one_way_side(double signed_size) noexcept {
  if (signed_size > 0) return PositionSide::OneWayLong;
  if (signed_size < 0) return PositionSide::OneWayShort;
  return PositionSide::Closed;
}

struct UnifiedPosition {
  CurrencyPair symbol;
  double quantity = 0.0;  // as the connector reports it (the Binance connectors give the absolute size)
  double value = 0.0;     // quantity times entry price
  double entry_price = 0.0;
  std::optional<double> cumulative_realized_pnl;
  double unrealized_pnl = 0.0;
  double liquidation_price = 0.0;
  PositionSide position_side = PositionSide::Closed;
  std::optional<PositionMargin> margin;
  double initial_margin = 0.0;
  double leverage = 0.0;
  Exchange exchange = Exchange::BinanceSpot;
  std::optional<DateTime> updated_time;  // the exchange's update time of the position

  bool operator==(const UnifiedPosition&) const = default;
};

}  // namespace zt_core::domain::exchanges::entities

namespace zt_core::json {

template <>
struct Describe<domain::exchanges::entities::UnifiedPosition> {
  using T = domain::exchanges::entities::UnifiedPosition;
  static constexpr std::string_view name = "UnifiedPosition";
  static constexpr std::tuple fields{
      field("symbol", &T::symbol),
      domain::exchanges::entities::float_member("quantity", &T::quantity),
      domain::exchanges::entities::float_member("value", &T::value),
      domain::exchanges::entities::float_member("entry_price", &T::entry_price),
      domain::exchanges::entities::optional_float_member("cumulative_realized_pnl", &T::cumulative_realized_pnl),
      domain::exchanges::entities::float_member("unrealized_pnl", &T::unrealized_pnl),
      domain::exchanges::entities::float_member("liquidation_price", &T::liquidation_price),
      field("position_side", &T::position_side),
      field("margin", &T::margin),
      domain::exchanges::entities::float_member("initial_margin", &T::initial_margin),
      domain::exchanges::entities::float_member("leverage", &T::leverage),
      field("exchange", &T::exchange),
      field("updated_time", &T::updated_time)};
};

// Both travel as their value names.
template <>
struct Codec<domain::exchanges::entities::PositionSide> {
  using T = domain::exchanges::entities::PositionSide;
  static Result<T> read(Node node);
  static void write(const T& value, Writer& w);
  static void debug(const T& value, std::string& out);
};
template <>
struct Codec<domain::exchanges::entities::PositionMargin> {
  using T = domain::exchanges::entities::PositionMargin;
  static Result<T> read(Node node);
  static void write(const T& value, Writer& w);
  static void debug(const T& value, std::string& out);
};

}  // namespace zt_core::json
