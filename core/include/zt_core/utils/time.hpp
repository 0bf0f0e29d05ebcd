// Clock readings for signatures and ids, Unix milliseconds as UTC date-times, and the date part of option
// symbols. Everything is UTC and independent of the process locale and TZ.
//
//   auto stamp = zt_core::utils::time::get_current_milliseconds();       // Result<uint64_t>
//   auto date = get_option_delivery_date("1711699200000", OptionDateFormat::DayMonYy);  // "29MAR24"
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/error.hpp"

namespace zt_core::utils::time {

// A UTC date-time with nanoseconds; it spans 1677-09-21 to 2262-04-11.
using DateTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The time since 1970-01-01T00:00:00Z, rounded down to the unit; an error for a time before it.
[[nodiscard]] Result<std::uint64_t> unix_milliseconds(std::chrono::system_clock::time_point time);
[[nodiscard]] Result<std::uint64_t> unix_nanoseconds(std::chrono::system_clock::time_point time);
[[nodiscard]] Result<std::uint64_t> unix_seconds(std::chrono::system_clock::time_point time);

// The same, read from the system's real-time clock; an error when that clock reads a time before 1970.
[[nodiscard]] Result<std::uint64_t> get_current_milliseconds();
[[nodiscard]] Result<std::uint64_t> get_current_nanoseconds();
[[nodiscard]] Result<std::uint64_t> get_current_timestamp_in_seconds();
// The current time in whole milliseconds as RFC 3339 text, 24 characters: "2024-03-29T08:15:42.007Z".
[[nodiscard]] Result<std::string> get_current_timestamp();

// The UTC date-time `milliseconds` after the Unix epoch (before it when negative: -1 is
// 1969-12-31T23:59:59.999Z); an error outside the span of DateTime.
[[nodiscard]] Result<DateTime> get_datetime_from_millis(std::int64_t milliseconds);

// strftime-style text of a UTC date-time in the C locale. Specifiers: %Y (four-digit year), %y (year modulo 100,
// two digits), %m, %d, %H, %M, %S (two digits), %e (day padded with a space to two characters), %-d (day without
// padding), %b (English three-letter month, "Mar"), %%. Any other specifier is an error.
[[nodiscard]] Result<std::string> format_utc(DateTime time, std::string_view pattern);

// The date forms of option symbols.
enum class OptionDateFormat : std::uint8_t {
  YyMmDd,    // "%y%m%d": Binance and OKX options, "240329"
  DayMonYy,  // "%-d%b%y" in upper case: Bybit options, "29MAR24", "5APR24" (the day is never padded)
  YyyyMmDd,  // "%Y%m%d": Gate.io options, "20240329"
};

// The UTC date of `time` in `format`.
[[nodiscard]] Result<std::string> format_option_date(DateTime time, OptionDateFormat format);

// The UTC date of `delivery_time` (Unix milliseconds as text: an optional sign and ASCII digits) in `format`.
// Without a format (a market that is not an option market) it logs the warning "Only option need delivery
// date" and gives "NOTIMPLEMENTED". An error for text that is not such an integer or lies outside DateTime.
[[nodiscard]] Result<std::string> get_option_delivery_date(std::string_view delivery_time,
                                                           std::optional<OptionDateFormat> format);

}  // namespace zt_core::utils::time
