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
  std::optional<UnifiedOptionInfo> option_info;  // options only
  Exchange exchange = Exchange::BinanceSpot;
  // The tick a price is a whole number of, as the venue lists it. Like the lot step below it is a step, never a
  // count of decimal places: neither need be a power of ten (Bybit's "tickSize" 0.05 or 5, "qtyStep" 5).
  double tick_size = 0.0;
  double max_qty = 0.0;  // the most and least of a limit order, in the unit orders are counted in
  double min_qty = 0.0;
  double max_amount = 0.0;  // order value
  double min_amount = 0.0;
  std::optional<double> quanto_multiplier;  // contract multiplier, where the exchange has one
  // The lot an order's quantity is a whole number of, in the same unit as max_qty and min_qty.
  double qty_step = 0.0;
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
// floats may be missing or null); UnifiedOptionInfo also from an array of its values in field order. Floats use
// the lossless float form of json_fields.hpp, so a record with a non-finite value reads back from its own text.
// UnifiedSymbolInfo is written in the fields below; it also reads the records cached before its tick and lot
// travelled as steps, which counted them in decimal places ("quantity_precision", "price_precision", and a
// "qty_step" that may be missing or null), as an object or as an array of those values in their order: their
// steps are 10^-places (the lot their "qty_step" where it is given), whatever their "tick_size" says, so such
// a record prices and sizes an order as it did when it was cached.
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
      field("option_info", &T::option_info),
      field("exchange", &T::exchange),
      domain::exchanges::entities::float_member("tick_size", &T::tick_size),
      domain::exchanges::entities::float_member("max_qty", &T::max_qty),
      domain::exchanges::entities::float_member("min_qty", &T::min_qty),
      domain::exchanges::entities::float_member("max_amount", &T::max_amount),
      domain::exchanges::entities::float_member("min_amount", &T::min_amount),
      domain::exchanges::entities::optional_float_member("quanto_multiplier", &T::quanto_multiplier),
      domain::exchanges::entities::float_member("qty_step", &T::qty_step),
      domain::exchanges::entities::optional_float_member("max_market_qty", &T::max_market_qty)};
};

template <>
struct Codec<domain::exchanges::entities::UnifiedSymbolInfo> {
  static Result<domain::exchanges::entities::UnifiedSymbolInfo> read(Node node);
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
