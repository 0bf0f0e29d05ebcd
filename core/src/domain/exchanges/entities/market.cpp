// Enumerations of the unified market records: option type, candle interval and book level action.
#include "zt_core/domain/exchanges/entities/market.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "domain/exchanges/entities/internal/json_readers.hpp"
#include "zt_core/domain/exchanges/entities/order_book.hpp"
#include "zt_core/json/writer.hpp"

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

}  // namespace zt_core::json
