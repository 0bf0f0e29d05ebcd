// Enumerations of the unified market records (option type, candle interval and book level action), and the
// reader of the symbol information, which also takes the records cached in decimal places.
#include "zt_core/domain/exchanges/entities/market.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "domain/exchanges/entities/internal/json_readers.hpp"
#include "json/internal.hpp"
#include "zt_core/domain/exchanges/entities/order_book.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/writer.hpp"
#include "zt_core/utils/precision.hpp"

namespace zt_core::domain::exchanges::entities {

namespace {

using internal::Spelling;

const Spelling<OptionType> kOptionTypes[] = {
    {OptionType::Put, "Put", {"PUT", "put", "P", "p"}},
    {OptionType::Call, "Call", {"CALL", "call", "C", "c"}},
};

const Spelling<LevelAction> kLevelActions[] = {
    {LevelAction::Add, "Add", {"ADD"}},
    {LevelAction::Remove, "Remove", {"REMOVE"}},
    {LevelAction::Update, "Update", {"UPDATE"}},
};

// JSON reads the value names only; the aliases are the texts of data topics and exchanges, which
// parse_interval accepts. "m" alone is a month (as "M" is), "1m" a minute; "1H" and "5M" are not accepted.
const Spelling<Interval> kIntervals[] = {
    {Interval::Tick, "Tick", {"tick"}},
    {Interval::OneMinute, "OneMinute", {"1", "1m"}},
    {Interval::ThreeMinute, "ThreeMinute", {"3", "3m"}},
    {Interval::FiveMinute, "FiveMinute", {"5", "5m"}},
    {Interval::FifteenMinute, "FifteenMinute", {"15", "15m"}},
    {Interval::ThirtyMinute, "ThirtyMinute", {"30", "30m"}},
    {Interval::OneHour, "OneHour", {"60", "1h"}},
    {Interval::TwoHour, "TwoHour", {"120", "2h"}},
    {Interval::FourHour, "FourHour", {"240", "4h"}},
    {Interval::SixHour, "SixHour", {"360", "6h"}},
    {Interval::TwelveHour, "TwelveHour", {"720", "12h"}},
    {Interval::OneDay, "OneDay", {"D", "d", "1D", "1d"}},
    {Interval::ThreeDay, "ThreeDay", {"3D", "3d"}},
    {Interval::OneWeek, "OneWeek", {"W", "w", "1W", "1w"}},
    {Interval::OneMonth, "OneMonth", {"M", "m", "1M"}},
};

std::optional<std::size_t> find_interval_name(std::string_view text) noexcept {
  for (std::size_t i = 0; i < std::size(kIntervals); ++i)
    if (kIntervals[i].name == text) return i;
  return std::nullopt;
}

}  // namespace

std::string_view to_string(Interval interval) noexcept { return internal::name_in(kIntervals, interval); }
std::string_view to_string(OptionType type) noexcept { return internal::name_in(kOptionTypes, type); }
std::string_view to_string(LevelAction action) noexcept { return internal::name_in(kLevelActions, action); }

Result<Interval> parse_interval(std::string_view text) {
  // Only the aliases: the value names ("OneMinute") are the JSON form, not interval texts.
  for (const auto& row : kIntervals) {
    if (std::find(row.aliases.begin(), row.aliases.end(), text) != row.aliases.end()) return row.value;
  }
  return fail(fmt::format("Invalid interval: {}", text));
}

}  // namespace zt_core::domain::exchanges::entities

namespace zt_core::domain::exchanges::entities::market {

// A symbol-information record as the cache may hold it: in steps (what UnifiedSymbolInfo writes), or as it was
// cached before, with its tick and lot in decimal places and its members in the order of the array form.
struct StoredSymbolInfo {
  CurrencyPair symbol;
  std::optional<std::uint8_t> quantity_precision;
  std::optional<std::uint8_t> price_precision;
  std::optional<UnifiedOptionInfo> option_info;
  Exchange exchange = Exchange::BinanceSpot;
  double tick_size = 0.0;
  double max_qty = 0.0;
  double min_qty = 0.0;
  double max_amount = 0.0;
  double min_amount = 0.0;
  std::optional<double> quanto_multiplier;
  std::optional<double> qty_step;
  std::optional<double> max_market_qty;
};

}  // namespace zt_core::domain::exchanges::entities::market

namespace zt_core::json {

template <>
struct Describe<domain::exchanges::entities::market::StoredSymbolInfo> {
  using T = domain::exchanges::entities::market::StoredSymbolInfo;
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

}  // namespace zt_core::json

namespace zt_core::json {

namespace entities = domain::exchanges::entities;
using entities::Interval;
using entities::LevelAction;
using entities::OptionType;

Result<OptionType> Codec<OptionType>::read(Node node) {
  return entities::internal::read_spelled<entities::kOptionTypes>(node, "OptionType");
}
void Codec<OptionType>::write(const OptionType& value, Writer& w) { w.string(entities::to_string(value)); }
void Codec<OptionType>::debug(const OptionType& value, std::string& out) { out += entities::to_string(value); }

Result<Interval> Codec<Interval>::read(Node node) {
  static const auto kNames = entities::internal::names_of(entities::kIntervals);
  auto row = entities::internal::read_enum_index(node, "Interval", kNames, &entities::find_interval_name);
  if (!row) return std::unexpected(std::move(row.error()));
  return entities::kIntervals[*row].value;
}
void Codec<Interval>::write(const Interval& value, Writer& w) { w.string(entities::to_string(value)); }
void Codec<Interval>::debug(const Interval& value, std::string& out) { out += entities::to_string(value); }

Result<LevelAction> Codec<LevelAction>::read(Node node) {
  return entities::internal::read_spelled<entities::kLevelActions>(node, "LevelAction");
}
void Codec<LevelAction>::write(const LevelAction& value, Writer& w) { w.string(entities::to_string(value)); }
void Codec<LevelAction>::debug(const LevelAction& value, std::string& out) { out += entities::to_string(value); }

Result<entities::UnifiedSymbolInfo> Codec<entities::UnifiedSymbolInfo>::read(Node node) {
  auto stored = json::read<entities::market::StoredSymbolInfo>(node);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // A record in steps names no decimal places; one cached in places gave its tick in them, and its lot too
  // where it carried no step.
  const bool in_places = stored->quantity_precision || stored->price_precision;
  if (!stored->qty_step && !stored->quantity_precision)
    return std::unexpected(detail::placed(Error::missing_field("qty_step"), node, Anchor::End));
  if (in_places && !stored->price_precision)
    return std::unexpected(detail::placed(Error::missing_field("price_precision"), node, Anchor::End));
  return entities::UnifiedSymbolInfo{
      .symbol = std::move(stored->symbol),
      .option_info = std::move(stored->option_info),
      .exchange = stored->exchange,
      .tick_size = in_places ? utils::precision::step_of_places(*stored->price_precision) : stored->tick_size,
      .max_qty = stored->max_qty,
      .min_qty = stored->min_qty,
      .max_amount = stored->max_amount,
      .min_amount = stored->min_amount,
      .quanto_multiplier = stored->quanto_multiplier,
      .qty_step = stored->qty_step ? *stored->qty_step : utils::precision::step_of_places(*stored->quantity_precision),
      .max_market_qty = stored->max_market_qty};
}

}  // namespace zt_core::json
