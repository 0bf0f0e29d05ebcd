// Lenient readers of exchange numbers and the text parsers behind them, with Rust's FromStr messages.
#include "zt_core/utils/deserializer.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "json/internal.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/text/excerpt.hpp"
#include "zt_core/text/float.hpp"

namespace zt_core::utils::deserializer {
namespace {

using json::Error;
using json::Kind;
using json::Node;
using json::Result;

constexpr std::string_view kEmptyInteger = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";
constexpr std::string_view kBadFloat = "error while parsing a float";

std::unexpected<Error> fail(std::string_view message) { return std::unexpected(Error::custom(std::string{message})); }

std::unexpected<Error> mismatch(std::string_view name) {
  return std::unexpected(Error::custom("data did not match any variant of untagged enum " + std::string{name}));
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The grammar of float text: [+-] (digits [. digits] | . digits) [(e|E) [+-] digits], and the words inf, infinity
// and nan in any case, which are recognised so that they are refused as numbers that are not finite rather than
// as text that is no number.
FloatText float_text(std::string_view t, double& out) {
  // Fast path for the usual plain number: from_chars reads exactly this grammar once words, '+', a lone
  // point and out-of-range values are left to the full check below.
  if (!t.empty()) {
    const std::size_t lead = t.front() == '-' ? 1 : 0;
    if (lead < t.size() && (digit(t[lead]) || t[lead] == '.')) {
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
      if (ec == std::errc{} && ptr == t.data() + t.size()) return FloatText::Finite;
    }
  }
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (ieq(t, "inf") || ieq(t, "infinity") || ieq(t, "nan")) return FloatText::NotFinite;
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < t.size() && digit(t[i])) ++i, ++int_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && digit(t[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return FloatText::NoFloat;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return FloatText::NoFloat;
  }
  if (i != t.size()) return FloatText::NoFloat;
  // from_chars wants a digit on both sides of the point; "5." and ".5" are completed first.
  std::string completed;
  std::string_view number = t;
  if (int_digits == 0 || (frac_digits == 0 && t.find('.') != std::string_view::npos)) {
    completed.reserve(t.size() + 2);
    for (char c : t) {
      if (c == '.') {
        if (int_digits == 0) completed += '0';
        completed += '.';
        if (frac_digits == 0) completed += '0';
      } else {
        completed += c;
      }
    }
    number = completed;
  }
  // Below the smallest subnormal a decimal is zero, its nearest double, as for a JSON number.
  double v = 0;
  if (!json::detail::number_to_f64(number, v)) return FloatText::OutOfRange;
  out = negative ? -v : v;
  return FloatText::Finite;
}

namespace {

// The refusal of `text`, which read as `kind`; `no_float` words text that is no float at all.
std::unexpected<Error> refused(FloatText kind, std::string_view text, std::string_view no_float) {
  switch (kind) {
    case FloatText::NotFinite: return fail(zt_core::text::excerpt(text) + " is not a finite number");
    case FloatText::OutOfRange:
      return fail(zt_core::text::excerpt(text) + " lies beyond the range of a 64-bit float");
    default: return fail(no_float);
  }
}

// `s` without its commas; `storage` holds the text when there were any.
std::string_view without_commas(std::string_view s, std::string& storage) {
  if (s.find(',') == std::string_view::npos) return s;
  storage.reserve(s.size());
  for (char c : s)
    if (c != ',') storage += c;
  return storage;
}

// serde buffers an untagged value first, which parses every number in it.
bool numbers_ok(Node n, Error& err) { return json::detail::check_numbers(n, err); }

Result<double> number_of(Node n) {
  double d = 0;
  Error err;
  if (!json::detail::read_f64(n, "f64", d, err)) return std::unexpected(std::move(err));
  return d;
}

}  // namespace

Result<std::uint64_t> parse_u64(std::string_view text) { return detail::parse_integer<std::uint64_t>(text); }
Result<std::int64_t> parse_i64(std::string_view text) { return detail::parse_integer<std::int64_t>(text); }

Result<double> parse_f64(std::string_view text) {
  if (text.empty()) return fail("cannot parse float from empty string");
  double v = 0;
  if (const FloatText kind = float_text(text, v); kind != FloatText::Finite)
    return refused(kind, text, "invalid float literal");
  return v;
}

Result<bool> parse_bool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return fail("provided string was not `true` or `false`");
}

namespace detail {
json::Error integer_error(int kind) {
  constexpr std::string_view kMessages[] = {kEmptyInteger, kInvalidDigit, kTooLarge, kTooSmall};
  return Error::custom(std::string{kMessages[kind]});
}

json::Result<std::string_view> string_of(json::Node node) {
  if (node.kind() == Kind::String) return node.as_str();
  return std::unexpected(json::invalid_type(node, "a string"));
}
}  // namespace detail

namespace string_or_float {
Result<double> deserialize(Node node) {
  Error err;
  if (!numbers_ok(node, err)) return std::unexpected(std::move(err));
  if (node.kind() == Kind::String) {
    std::string stripped;
    const std::string_view text = without_commas(node.as_str(), stripped);
    double v = 0;
    if (const FloatText kind = float_text(text, v); kind != FloatText::Finite)
      return refused(kind, node.as_str(), kBadFloat);
    return v;
  }
  if (node.is_number()) return number_of(node);
  return mismatch("StringOrFloat");
}
}  // namespace string_or_float

namespace string_or_float_opt {
Result<std::optional<double>> deserialize(Node node) {
  Error err;
  if (!numbers_ok(node, err)) return std::unexpected(std::move(err));
  if (node.kind() == Kind::String) {
    std::string stripped;
    const std::string_view text = without_commas(node.as_str(), stripped);
    if (text.empty() || text == "UNKNOWN") return std::optional<double>{};
    double v = 0;
    // Other texts are not expected here; failing like string_or_float keeps a bad value from passing as absent.
    if (const FloatText kind = float_text(text, v); kind != FloatText::Finite)
      return refused(kind, node.as_str(), kBadFloat);
    return std::optional<double>{v};
  }
  if (node.is_number()) {
    auto v = number_of(node);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<double>{*v};
  }
  if (node.is_null()) return std::optional<double>{};
  return mismatch("StringOrFloatOpt");
}

void serialize(const std::optional<double>& value, json::Writer& w) {
  if (!value) {
    w.null();
    return;
  }
  w.string(text::display_float(*value));
}
}  // namespace string_or_float_opt

namespace string_or_u64 {
Result<std::uint64_t> deserialize(Node node) {
  Error err;
  if (!numbers_ok(node, err)) return std::unexpected(std::move(err));
  if (node.kind() == Kind::String) {
    if (node.as_str() == "INF") return std::numeric_limits<std::uint64_t>::max();
    return parse_u64(node.as_str());
  }
  if (node.kind() == Kind::Uint) return node.as_uint();
  return mismatch("StringOrU64");
}
}  // namespace string_or_u64

namespace string_or_u64_opt {
Result<std::optional<std::uint64_t>> deserialize(Node node) {
  Error err;
  if (!numbers_ok(node, err)) return std::unexpected(std::move(err));
  if (node.kind() == Kind::String) {
    const std::string_view text = node.as_str();
    if (text.empty() || text == "UNKNOWN") return std::optional<std::uint64_t>{};
    if (text == "INF") return std::optional<std::uint64_t>{std::numeric_limits<std::uint64_t>::max()};
    auto v = parse_u64(text);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<std::uint64_t>{*v};
  }
  if (node.kind() == Kind::Uint) return std::optional<std::uint64_t>{node.as_uint()};
  if (node.is_null()) return std::optional<std::uint64_t>{};
  return mismatch("StringOrU64Opt");
}
}  // namespace string_or_u64_opt

namespace string_or_i64 {
Result<std::int64_t> deserialize(Node node) {
  Error err;
  if (!numbers_ok(node, err)) return std::unexpected(std::move(err));
  if (node.kind() == Kind::String) {
    if (node.as_str() == "INF") return std::numeric_limits<std::int64_t>::max();
    return parse_i64(node.as_str());
  }
  if (node.kind() == Kind::Uint && node.as_uint() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(node.as_uint());
  if (node.kind() == Kind::Int) return node.as_int();
  return mismatch("StringOrI64");
}
}  // namespace string_or_i64

namespace string_or_bool {
Result<bool> deserialize(Node node) {
  Error err;
  if (!numbers_ok(node, err)) return std::unexpected(std::move(err));
  if (node.kind() == Kind::String) return parse_bool(node.as_str());
  if (node.kind() == Kind::Bool) return node.as_bool();
  return mismatch("StringOrBool");
}
}  // namespace string_or_bool

}  // namespace zt_core::utils::deserializer
