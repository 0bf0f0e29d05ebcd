// An instrument's trading rules (`UnifiedSymbolInfo`, with `UnifiedOptionInfo` for options) and the candle
// `Interval`. The JSON form of UnifiedSymbolInfo is what the symbol-information cache stores and reads back.
//
//   auto info = json::from_str<UnifiedSymbolInfo>(cached);   // object, or array of the values in order
//   auto interval = parse_interval("15m");                   // Interval::FifteenMinute
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/json_fields.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/describe.hpp"

namespace zt_core::domain::exchanges::entities {

enum class OptionType : std::uint8_t { Put, Call };

struct UnifiedOptionInfo {
  double price = 0.0;  // strike
  std::string settle_coin;
  OptionType option_type = OptionType::Put;
  DateTime delivery_time{};  // expiry

  bool operator==(const UnifiedOptionInfo&) const = default;
};

struct UnifiedSymbolInfo {
  CurrencyPair symbol;
  std::uint8_t quantity_precision = 0;  // decimal places of order quantities
  std::uint8_t price_precision = 0;     // decimal places of prices
  std::optional<UnifiedOptionInfo> option_info;  // options only
  Exchange exchange = Exchange::BinanceSpot;
  double tick_size = 0.0;
  double max_qty = 0.0;
  double min_qty = 0.0;
  double max_amount = 0.0;  // order value
  double min_amount = 0.0;
  std::optional<double> quanto_multiplier;  // contract multiplier, where the exchange has one
  // The lot an order's quantity is a whole number of, as the venue lists it; it need not be a power of ten
  // (Bybit's "qtyStep" 5 or 0.05). Absent from records written before it travelled here: their step is
  // 10^-quantity_precision.
  std::optional<double> qty_step;
  // The most a market order takes, where the venue lists it apart from max_qty (Bybit's "maxMktOrderQty").
  std::optional<double> max_market_qty;

  bool operator==(const UnifiedSymbolInfo&) const = default;
};

enum class Interval : std::uint8_t {
  Tick,
  OneMinute,
  ThreeMinute,
  FiveMinute,
  FifteenMinute,
  ThirtyMinute,
  OneHour,
  TwoHour,
  FourHour,
  SixHour,
  TwelveHour,
  OneDay,
  ThreeDay,
  OneWeek,
  OneMonth,
};

// The value name: "FifteenMinute" (also its debug and JSON form).
std::string_view to_string(Interval interval) noexcept;
std::string_view to_string(OptionType type) noexcept;  // "Put", "Call"
// Interval::from_str: the texts of data topics and exchanges, case-sensitive ("1", "1m", "60", "1h", "D", "1d",
// "W", "M", "m", "1M", "tick", …; "m" alone is a month, "1m" a minute). Anything else fails with
// "Invalid interval: <text>".
[[nodiscard]] Result<Interval> parse_interval(std::string_view text);

}  // namespace zt_core::domain::exchanges::entities

namespace zt_core::json {

// Both records read from an object (unknown keys skipped, duplicates refused, option_info and the optional
// floats may be missing or null) or from an array of the values in field order, which may end after
// quanto_multiplier, as records cached before the lot step travelled here do. Floats use the
// lossless float form of json_fields.hpp, so a record with a non-finite value reads back from its own text.
template <>
struct Describe<domain::exchanges::entities::UnifiedOptionInfo> {
  using T = domain::exchanges::entities::UnifiedOptionInfo;
  static constexpr std::string_view name = "UnifiedOptionInfo";
  static constexpr std::tuple fields{domain::exchanges::entities::float_member("price", &T::price),
                                     field("settle_coin", &T::settle_coin), field("option_type", &T::option_type),
                                     field("delivery_time", &T::delivery_time)};
};

template <>
struct Describe<domain::exchanges::entities::UnifiedSymbolInfo> {
  using T = domain::exchanges::entities::UnifiedSymbolInfo;
  static constexpr std::string_view name = "UnifiedSymbolInfo";
  static constexpr std::tuple fields{
      field("symbol", &T::symbol),
      field("quantity_precision", &T::quantity_precision),
      field("price_precision", &T::price_precision),
      field("option_info", &T::option_info),
      field("exchange", &T::exchange),
      domain::exchanges::entities::float_member("tick_size", &T::tick_size),
      domain::exchanges::entities::float_member("max_qty", &T::max_qty),
      domain::exchanges::entities::float_member("min_qty", &T::min_qty),
      domain::exchanges::entities::float_member("max_amount", &T::max_amount),
      domain::exchanges::entities::float_member("min_amount", &T::min_amount),
      domain::exchanges::entities::optional_float_member("quanto_multiplier", &T::quanto_multiplier),
      domain::exchanges::entities::optional_float_member("qty_step", &T::qty_step),
      domain::exchanges::entities::optional_float_member("max_market_qty", &T::max_market_qty)};
};

// OptionType reads "CALL", "Call", "call", "C", "c" and the same for Put; written as "Put" / "Call".
template <>
struct Codec<domain::exchanges::entities::OptionType> {
  using T = domain::exchanges::entities::OptionType;
  static Result<T> read(Node node);
  static void write(const T& value, Writer& w);
  static void debug(const T& value, std::string& out);
};

// Interval travels as its value name ("FifteenMinute", not "15m").
template <>
struct Codec<domain::exchanges::entities::Interval> {
  using T = domain::exchanges::entities::Interval;
  static Result<T> read(Node node);
  static void write(const T& value, Writer& w);
  static void debug(const T& value, std::string& out);
};

}  // namespace zt_core::json
