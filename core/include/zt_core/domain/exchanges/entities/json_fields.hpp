// JSON and debug forms shared by the unified records: UTC date-times as RFC 3339 text, and 64-bit float fields
// whose non-finite values survive a write and a read.
//
//   float_member("tick_size", &UnifiedSymbolInfo::tick_size)      // a field table entry
//   text::debug(DateTime{sys_days{2024y / 3 / 29}});  // 2024-03-29T00:00:00Z
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zt_core/error.hpp"
#include "zt_core/json/describe.hpp"
#include "zt_core/utils/time.hpp"

namespace zt_core::domain::exchanges::entities {

using utils::time::DateTime;

// "2024-03-29T08:00:00Z": fractional seconds only when not zero, as 3, 6 or 9 digits ("…:00.500Z").
[[nodiscard]] std::string format_date_time(DateTime time);
// RFC 3339 with an offset ("Z", "+02:00", "-0130"), converted to UTC; also "t" or a blank between date and time,
// "z" for UTC and any number of fractional digits (nanoseconds kept). An error names what is wrong
// ("input contains invalid characters", "premature end of input", "trailing input", "input is out of range").
[[nodiscard]] Result<DateTime> parse_date_time(std::string_view text);

// A float field's JSON form. Finite values are written as JSON numbers, exactly as the writer writes any
// double; NaN and the infinities, which JSON numbers cannot hold (the plain writer turns them into null, which
// no float reader takes back), are written as the strings "NaN", "inf" and "-inf". The reader takes a number or
// one of those three strings, so a record written by these fields always reads back.
namespace float_field {
[[nodiscard]] json::Result<double> read(json::Node node);
void write(const double& value, json::Writer& w);
// null (or a missing member, with default_if_missing) is absent.
[[nodiscard]] json::Result<std::optional<double>> read_opt(json::Node node);
void write_opt(const std::optional<double>& value, json::Writer& w);
}  // namespace float_field

// Field table entries with that form. An optional float reads null or a missing member as absent.
template <class C>
constexpr auto float_member(std::string_view name, double C::*member) {
  return json::field(name, member).read_with(&float_field::read).write_with(&float_field::write);
}
template <class C>
constexpr auto optional_float_member(std::string_view name, std::optional<double> C::*member) {
  return json::field(name, member)
      .read_with(&float_field::read_opt)
      .write_with(&float_field::write_opt)
      .default_if_missing();
}

}  // namespace zt_core::domain::exchanges::entities

// A UTC date-time travels as its format_date_time text and reads with parse_date_time; its debug text is the
// same text without quotes.
template <>
struct zt_core::json::Codec<zt_core::utils::time::DateTime> {
  using DateTime = zt_core::utils::time::DateTime;
  static Result<DateTime> read(Node node);
  static void write(const DateTime& value, Writer& w);
  static void debug(const DateTime& value, std::string& out);
};
