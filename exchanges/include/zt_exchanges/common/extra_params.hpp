// Readers of the extra parameters (text to text) a caller hands to a connector operation, with the refusal texts
// the connectors share: "Unable to parse <key> value: "<value>", error: <why>" for a text that does not read,
// "The extra parameter <key> is invalid: "<value>", it must be a finite number" for a number that is not finite,
// and the operation's own message for a value out of range. Nothing is sent after a refusal.
//
//   auto limit = params::bounded_u8("limit", *text, 1, 50, "Invalid limit request params input, must within 1 to 50!");
//   if (!limit) co_return std::unexpected(limit.error());
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/error.hpp"

namespace zt_exchanges::common::params {

using ExtraParams = std::map<std::string, std::string>;
using MaybeExtra = std::optional<ExtraParams>;

// Why a text is not an unsigned integer, as Rust's ParseIntError names it.
enum class IntError : std::uint8_t { Empty, InvalidDigit, PosOverflow };
// "ParseIntError { kind: InvalidDigit }"
[[nodiscard]] std::string debug_text(IntError error);

// The whole text as an unsigned integer: an optional "+" and decimal digits, within the type's range.
[[nodiscard]] std::expected<std::uint64_t, IntError> parse_unsigned(std::string_view text, std::uint64_t max);

// The entry of `key`, or nullptr (also when there are no parameters).
[[nodiscard]] const std::string* find(const MaybeExtra& extra, std::string_view key);

// "Unable to parse <key> value: <value quoted with Rust's escapes>, error: <why>"
[[nodiscard]] zt_core::Error unreadable(std::string_view key, std::string_view value, std::string_view why);

// An unsigned value of at most `type_max` within [min, max]; `out_of_range` is the whole message for a readable
// value outside. A text beyond `type_max` is unreadable ("PosOverflow"), as for the integer type it stands for.
[[nodiscard]] zt_core::Result<std::uint64_t> bounded_unsigned(std::string_view key, std::string_view value,
                                                              std::uint64_t min, std::uint64_t max,
                                                              std::uint64_t type_max, std::string_view out_of_range);

// bounded_unsigned for the width of T: `bounded<std::uint16_t>("limit", text, 1, 1000, "…")`.
template <std::unsigned_integral T>
[[nodiscard]] zt_core::Result<T> bounded(std::string_view key, std::string_view value, T min, T max,
                                         std::string_view out_of_range) {
  auto number = bounded_unsigned(key, value, min, max, std::numeric_limits<T>::max(), out_of_range);
  if (!number) return zt_core::failed(number);
  return static_cast<T>(*number);
}

// An unsigned 8-bit value within [min, max].
[[nodiscard]] inline zt_core::Result<std::uint8_t> bounded_u8(std::string_view key, std::string_view value,
                                                              std::uint8_t min, std::uint8_t max,
                                                              std::string_view out_of_range) {
  return bounded<std::uint8_t>(key, value, min, max, out_of_range);
}
// An unsigned 64-bit value.
[[nodiscard]] zt_core::Result<std::uint64_t> unsigned_u64(std::string_view key, std::string_view value);
// Exactly "true" or "false".
[[nodiscard]] zt_core::Result<bool> boolean(std::string_view key, std::string_view value);
// A finite 64-bit float from the whole text, with Rust's float grammar ("1.5", "-2e3"); no white space. The text
// of a number that is not finite ("NaN", "inf", "1e400") is refused with not_finite's text.
[[nodiscard]] zt_core::Result<double> decimal(std::string_view key, std::string_view value);

// "The extra parameter <key> is invalid: <value quoted>, it must be a finite number"
[[nodiscard]] std::string not_finite(std::string_view key, std::string_view value);
// Whether `value` is the text of a number that is not finite: NaN or an infinity in any case ("nan", "-Infinity")
// or a decimal beyond a double's range ("1e400").
[[nodiscard]] bool names_non_finite(std::string_view value);

}  // namespace zt_exchanges::common::params
