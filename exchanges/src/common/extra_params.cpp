// Extra-parameter readers and their refusal texts.
#include "zt_exchanges/common/extra_params.hpp"

#include "zt_core/text/excerpt.hpp"
#include "zt_core/utils/deserializer.hpp"

namespace zt_exchanges::common::params {

using zt_core::utils::deserializer::FloatText;

std::string debug_text(IntError error) {
  switch (error) {
    case IntError::Empty: return "ParseIntError { kind: Empty }";
    case IntError::InvalidDigit: return "ParseIntError { kind: InvalidDigit }";
    case IntError::PosOverflow: return "ParseIntError { kind: PosOverflow }";
  }
  return "ParseIntError";
}

std::expected<std::uint64_t, IntError> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::unexpected(IntError::Empty);
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return std::unexpected(IntError::InvalidDigit);
  }
  std::uint64_t value = 0;
  // Left to right, reporting the first fault met: "300a" overflows an 8-bit value before the letter is seen.
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(IntError::InvalidDigit);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::unexpected(IntError::PosOverflow);
    value = value * 10 + digit;
  }
  return value;
}

const std::string* find(const MaybeExtra& extra, std::string_view key) {
  if (!extra) return nullptr;
  const auto it = extra->find(std::string{key});
  return it == extra->end() ? nullptr : &it->second;
}

zt_core::Error unreadable(std::string_view key, std::string_view value, std::string_view why) {
  std::string message = "Unable to parse ";
  message.append(key).append(" value: ");
  zt_core::text::append_excerpt(message, value);
  message.append(", error: ").append(why);
  return zt_core::Error{std::move(message)};
}

zt_core::Result<std::uint64_t> bounded_unsigned(std::string_view key, std::string_view value, std::uint64_t min,
                                                std::uint64_t max, std::uint64_t type_max,
                                                std::string_view out_of_range) {
  auto number = parse_unsigned(value, type_max);
  if (!number) return std::unexpected(unreadable(key, value, debug_text(number.error())));
  if (*number < min || *number > max) return zt_core::fail(std::string{out_of_range});
  return *number;
}

zt_core::Result<std::uint64_t> unsigned_u64(std::string_view key, std::string_view value) {
  auto number = parse_unsigned(value, UINT64_MAX);
  if (!number) return std::unexpected(unreadable(key, value, debug_text(number.error())));
  return *number;
}

zt_core::Result<bool> boolean(std::string_view key, std::string_view value) {
  auto parsed = zt_core::utils::deserializer::parse_bool(value);
  if (!parsed) return std::unexpected(unreadable(key, value, parsed.error().message()));
  return *parsed;
}

zt_core::Result<double> decimal(std::string_view key, std::string_view value) {
  double number = 0;
  switch (zt_core::utils::deserializer::float_text(value, number)) {
    case FloatText::Finite: return number;
    case FloatText::NotFinite:
    case FloatText::OutOfRange: return zt_core::fail(not_finite(key, value));
    case FloatText::NoFloat: break;
  }
  const std::string_view why = value.empty() ? "ParseFloatError { kind: Empty }" : "ParseFloatError { kind: Invalid }";
  return std::unexpected(unreadable(key, value, why));
}

std::string not_finite(std::string_view key, std::string_view value) {
  std::string message = "The extra parameter ";
  message.append(key).append(" is invalid: ");
  zt_core::text::append_excerpt(message, value);
  return message + ", it must be a finite number";
}

bool names_non_finite(std::string_view value) {
  double number = 0;
  const FloatText read = zt_core::utils::deserializer::float_text(value, number);
  return read == FloatText::NotFinite || read == FloatText::OutOfRange;
}

}  // namespace zt_exchanges::common::params
