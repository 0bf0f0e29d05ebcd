// Strict number readers for data rows (see number_text.hpp).
#include "internal/number_text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace kestrelia::internal {

namespace {

bool equals_ignoring_case(std::string_view text, std::string_view word) {
  return text.size() == word.size() && std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

Result<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail("invalid digit found in string");
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return fail("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

Result<double> parse_f64(std::string_view text) {
  if (text.empty()) return fail("cannot parse float from empty string");
  bool negative = false;
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // from_chars alone would also take "nan(…)", hexadecimal and a second sign; only plain decimal gets that far.
  const bool plain = !body.empty() && std::all_of(body.begin(), body.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
  });
  if (!plain || body.front() == '+' || body.front() == '-') return fail("invalid float literal");
  double value = 0.0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size()) return fail("invalid float literal");
  // A magnitude beyond the double range reads as infinity, one below it as zero, as the data service writes.
  if (ec == std::errc::result_out_of_range) {
    const bool tiny = body.find_first_of("123456789") == std::string_view::npos ||
                      (body.find_first_of("eE") != std::string_view::npos &&
                       body[body.find_first_of("eE") + 1] == '-');
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc{}) {
    return fail("invalid float literal");
  }
  return negative ? -value : value;
}

}  // namespace kestrelia::internal
