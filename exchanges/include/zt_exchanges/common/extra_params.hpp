// Readers of the extra parameters (text to text) a caller hands to a connector operation, with the refusal texts
// the connectors share: "Unable to parse <key> value: "<value>", error: <why>" for a text that does not read,
// and the operation's own message for a value out of range. Nothing is sent after a refusal.
//
//   auto limit = params::bounded_u8("limit", *text, 1, 50, "Invalid limit request params input, must within 1 to 50!");
//   if (!limit) co_return std::unexpected(limit.error());
#pragma once

#include <cstdint>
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

// An unsigned 8-bit value within [min, max]; `out_of_range` is the whole message for a readable value outside.
[[nodiscard]] zt_core::Result<std::uint8_t> bounded_u8(std::string_view key, std::string_view value, std::uint8_t min,
                                                       std::uint8_t max, std::string_view out_of_range);
// An unsigned 64-bit value.
[[nodiscard]] zt_core::Result<std::uint64_t> unsigned_u64(std::string_view key, std::string_view value);
// Exactly "true" or "false".
[[nodiscard]] zt_core::Result<bool> boolean(std::string_view key, std::string_view value);
// A 64-bit float from the whole text, with Rust's float grammar ("1.5", "-2e3", "inf", "NaN"); no white space.
[[nodiscard]] zt_core::Result<double> decimal(std::string_view key, std::string_view value);

}  // namespace zt_exchanges::common::params
