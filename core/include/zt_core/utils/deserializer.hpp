// Lenient field readers for exchange JSON, where a quantity may come as a number or as a string (with ","
// separators, "" or "UNKNOWN" for a missing one; "INF" for the largest integer). A venue's number is a finite
// decimal or it does not read: every float reader here, and so every venue's model, refuses the texts of NaN and
// the infinities ("NaN", "inf", "-Infinity" in any case, "INF" too) and a decimal beyond the range of a double
// ("1e400", 400 nines), as the JSON layer refuses such a JSON number, so none reaches a conversion as a figure.
// Attach one to a field:
//
//   json::field("qty", &Order::qty).read_with(deserializer::string_or_float::deserialize)
//   json::field("fee", &Order::fee).read_with(deserializer::string_or_float_opt::deserialize)
//       .write_with(deserializer::string_or_float_opt::serialize)
//   json::field("ts", &Order::ts).read_with(deserializer::de_str<std::int64_t>)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "zt_core/json/error.hpp"
#include "zt_core/json/node.hpp"
#include "zt_core/json/writer.hpp"

namespace zt_core::utils::deserializer {

// How a text reads as a float, its value set in `out` only when Finite. A decimal below the smallest subnormal is
// Finite, its nearest double 0 (as for a JSON number); "-0" is -0.0.
enum class FloatText : std::uint8_t {
  Finite,
  NoFloat,     // no float text at all ("abc", "", "1e", " 1")
  NotFinite,   // nan, inf or infinity, signed or not, in any case
  OutOfRange,  // a decimal beyond the range of a double: "1e400", 400 nines
};
[[nodiscard]] FloatText float_text(std::string_view text, double& out);

namespace string_or_float {
// A string (commas removed, then a finite decimal) or any number in range. A text that is no float fails with
// "error while parsing a float"; NaN and the infinities with "\"NaN\" is not a finite number", a decimal out of
// range with "\"1e400\" lies beyond the range of a 64-bit float" (the text quoted as an excerpt, text/excerpt.hpp).
[[nodiscard]] json::Result<double> deserialize(json::Node node);
}  // namespace string_or_float

namespace string_or_float_opt {
// As string_or_float; "" and "UNKNOWN" (after comma removal) and null give nullopt.
[[nodiscard]] json::Result<std::optional<double>> deserialize(json::Node node);
// nullopt as null; a value as a string in display form ("1.5", "100", "0.0000001", "inf", "NaN").
void serialize(const std::optional<double>& value, json::Writer& w);
}  // namespace string_or_float_opt

namespace string_or_u64 {
// A string ("INF" is u64 max, else integer text) or a JSON integer in 0 … u64 max.
[[nodiscard]] json::Result<std::uint64_t> deserialize(json::Node node);
}  // namespace string_or_u64

namespace string_or_u64_opt {
// As string_or_u64; "", "UNKNOWN" and null give nullopt.
[[nodiscard]] json::Result<std::optional<std::uint64_t>> deserialize(json::Node node);
}  // namespace string_or_u64_opt

namespace string_or_i64 {
// A string ("INF" is i64 max, else integer text) or a JSON integer in the i64 range.
[[nodiscard]] json::Result<std::int64_t> deserialize(json::Node node);
}  // namespace string_or_i64

namespace string_or_bool {
// The string "true" or "false", or a JSON boolean.
[[nodiscard]] json::Result<bool> deserialize(json::Node node);
}  // namespace string_or_bool

// Text parsers with Rust's FromStr rules and messages ("invalid digit found in string", "invalid float literal",
// "provided string was not `true` or `false`", …); parse_f64 refuses a float that is not finite or out of range
// as string_or_float does.
[[nodiscard]] json::Result<std::uint64_t> parse_u64(std::string_view text);
[[nodiscard]] json::Result<std::int64_t> parse_i64(std::string_view text);
[[nodiscard]] json::Result<double> parse_f64(std::string_view text);
[[nodiscard]] json::Result<bool> parse_bool(std::string_view text);

namespace detail {
// The string of `node`, or serde_json's "invalid type: …, expected a string".
json::Result<std::string_view> string_of(json::Node node);

json::Error integer_error(int kind);  // 0 empty, 1 invalid digit, 2 too large, 3 too small

// Rust's integer FromStr: optional sign ('-' only for signed types), then digits, read left to right so that an
// overflow is reported where it happens.
template <class T>
json::Result<T> parse_integer(std::string_view t) {
  if (t.empty()) return std::unexpected(integer_error(0));
  bool negative = false;
  if (t.front() == '+' || t.front() == '-') {
    if (t.size() == 1) return std::unexpected(integer_error(1));
    if (t.front() == '+') {
      t.remove_prefix(1);
    } else if constexpr (std::is_signed_v<T>) {
      negative = true;
      t.remove_prefix(1);
    }
  }
  T value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::unexpected(integer_error(1));
    const T d = static_cast<T>(c - '0');
    if (negative) {
      if (__builtin_mul_overflow(value, T{10}, &value) || __builtin_sub_overflow(value, d, &value))
        return std::unexpected(integer_error(3));
    } else if (__builtin_mul_overflow(value, T{10}, &value) || __builtin_add_overflow(value, d, &value)) {
      return std::unexpected(integer_error(2));
    }
  }
  return value;
}

template <class T>
json::Result<T> parse_as(std::string_view text) {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::string{text};
  } else if constexpr (std::is_same_v<T, bool>) {
    return parse_bool(text);
  } else if constexpr (std::is_same_v<T, double>) {
    return parse_f64(text);
  } else if constexpr (std::is_integral_v<T>) {
    return parse_integer<T>(text);
  } else {
    static_assert(sizeof(T) == 0, "de_str reads bool, double, integers and std::string");
  }
}
}  // namespace detail

// Only a JSON string, parsed whole with T's text parser.
template <class T>
[[nodiscard]] json::Result<T> de_str(json::Node node) {
  auto text = detail::string_of(node);
  if (!text) return std::unexpected(std::move(text.error()));
  return detail::parse_as<T>(*text);
}

// Only a JSON string; "" gives nullopt, any other text is parsed whole with T's text parser.
template <class T>
[[nodiscard]] json::Result<std::optional<T>> de_str_accept_blank(json::Node node) {
  auto text = detail::string_of(node);
  if (!text) return std::unexpected(std::move(text.error()));
  if (text->empty()) return std::optional<T>{};
  auto value = detail::parse_as<T>(*text);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>{std::move(*value)};
}

}  // namespace zt_core::utils::deserializer
