// Decimal to and from text and doubles. Doubles travel through their shortest round-trip text, so a double
// enters as the decimal a person reads (0.1, not 0.1000000000000000055511151231257827) and leaves as the nearest
// double.
#include <charconv>
#include <cmath>
#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "utils/internal/decimal_internals.hpp"
#include "zt_core/text/excerpt.hpp"
#include "zt_core/utils/decimal.hpp"

namespace zt_core::utils {

using detail::u128;
using detail::WideUint;

namespace {

// Significant digits kept exactly while parsing. 96 bits hold 29 digits, so a number this long always loses
// at least 30 of them and the rounding digit lies among those kept; the rest only matter as non-zero or not.
constexpr int kKeptDigits = 60;
// Enough to tell every representable value from zero and from overflow; larger exponents saturate here.
constexpr int kExponentCap = 100'000;
// 10^38 < 2^128: digits accumulate in 128 bits up to this many, then in a WideUint.
constexpr int kNarrowDigits = 38;

// A text as an error names it: its first 64 characters and its length when longer.
std::string quoted_for_error(std::string_view text) {
  return zt_core::text::excerpt(text, zt_core::text::Quotes::Debug, 64);
}

std::unexpected<Error> invalid_text(std::string_view text, std::string_view why) {
  return std::unexpected(
      decimal_error(DecimalError::InvalidText, fmt::format("invalid decimal {}: {}", quoted_for_error(text), why)));
}

// Writes the coefficient's digits; returns the end of what was written.
char* write_digits(char* out, u128 coefficient) {
  constexpr u128 kChunk = 10'000'000'000'000'000'000ULL;  // 10^19
  if (coefficient <= ~std::uint64_t{0})
    return std::to_chars(out, out + 20, static_cast<std::uint64_t>(coefficient)).ptr;
  const auto high = static_cast<std::uint64_t>(coefficient / kChunk);
  const auto low = static_cast<std::uint64_t>(coefficient % kChunk);
  out = std::to_chars(out, out + 20, high).ptr;
  char low_digits[20];
  const char* low_end = std::to_chars(low_digits, low_digits + 20, low).ptr;
  const auto low_len = low_end - low_digits;
  for (auto pad = 19 - low_len; pad > 0; --pad) *out++ = '0';
  for (const char* p = low_digits; p != low_end; ++p) *out++ = *p;
  return out;
}

std::unexpected<Error> out_of_range(std::string_view text) {
  return std::unexpected(decimal_error(DecimalError::Overflow,
                                       fmt::format("decimal {} is beyond the decimal range", quoted_for_error(text))));
}

// Plain text of at most 19 digits, the form nearly every price, quantity and shortest double takes, read in
// 64 bits. Anything else (exponents, long or malformed text) goes to the general reader.
std::optional<Decimal> parse_short(std::string_view text) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
  if (text.size() - i > 20 || text.size() == i) return std::nullopt;
  std::uint64_t coefficient = 0;
  std::size_t point = std::string_view::npos;
  int digits = 0;
  for (; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch >= '0' && ch <= '9') {
      coefficient = coefficient * 10 + static_cast<std::uint64_t>(ch - '0');
      ++digits;
    } else if (ch == '.' && point == std::string_view::npos) {
      point = i;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || digits > 19) return std::nullopt;
  const auto scale = point == std::string_view::npos ? 0U : static_cast<std::uint32_t>(text.size() - point - 1);
  return Decimal::from_parts(coefficient, scale, negative).value_or(Decimal{});
}

std::string plain_text(u128 coefficient, std::uint32_t scale, bool negative) {
  char digits[40];
  const char* end = write_digits(digits, coefficient);
  const auto count = static_cast<std::uint32_t>(end - digits);
  std::string out;
  out.reserve(count + scale + 3);
  if (negative) out.push_back('-');
  if (count <= scale) {
    out.append("0.");
    out.append(scale - count, '0');
    out.append(digits, count);
    return out;
  }
  out.append(digits, count - scale);
  if (scale > 0) {
    out.push_back('.');
    out.append(digits + (count - scale), scale);
  }
  return out;
}

}  // namespace

Result<Decimal> Decimal::from_string(std::string_view text) {
  if (auto simple = parse_short(text)) return *simple;
  if (text.empty()) return invalid_text(text, "empty text");
  std::size_t i = 0;
  const bool negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') ++i;

  u128 narrow = 0;
  WideUint wide;
  int significant = 0;            // digits accumulated, leading zeros excluded
  std::int64_t fraction = 0;      // accumulated (or leading-zero) digits after the point
  std::int64_t integer_cut = 0;   // integer digits beyond kKeptDigits: each multiplies the value by ten
  bool sticky = false;    // a non-zero digit beyond kKeptDigits
  bool any_digit = false;
  bool point = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    const char ch = text[i];
    if (ch == '.') {
      if (point) return invalid_text(text, "more than one decimal point");
      point = true;
      continue;
    }
    if (ch < '0' || ch > '9') return invalid_text(text, fmt::format("unexpected character '{}'", ch));
    any_digit = true;
    const auto digit = static_cast<std::uint32_t>(ch - '0');
    if (significant == 0 && digit == 0) {
      if (point) ++fraction;
      continue;
    }
    if (significant >= kKeptDigits) {
      sticky = sticky || digit != 0;
      if (!point) ++integer_cut;
      continue;
    }
    if (significant < kNarrowDigits) {
      narrow = narrow * 10 + digit;
    } else {
      if (significant == kNarrowDigits) wide = WideUint{narrow};
      wide.mul_small(10);
      wide.add_small(digit);
    }
    ++significant;
    if (point) ++fraction;
  }
  if (!any_digit) return invalid_text(text, "no digits");

  int exponent = 0;
  if (i < text.size()) {
    ++i;  // the 'e'
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) exponent_negative = text[i++] == '-';
    if (i == text.size()) return invalid_text(text, "no digits in the exponent");
    for (; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9')
        return invalid_text(text, fmt::format("unexpected character '{}' in the exponent", text[i]));
      exponent = std::min(kExponentCap, exponent * 10 + (text[i] - '0'));
    }
    if (exponent_negative) exponent = -exponent;
  }

  // Past 28 + 116 places every digit rounds away, so larger scales all mean the same.
  const auto scale = static_cast<int>(std::min<std::int64_t>(fraction - integer_cut - exponent, 1000));
  if (significant == 0) return make(0, static_cast<std::uint32_t>(std::clamp(scale, 0, 28)), false);
  if (scale < 0) {
    // A whole number given with fewer digits than its magnitude; more than 29 digits never fit 96 bits.
    if (significant - scale > 29) return out_of_range(text);
    WideUint value = significant > kNarrowDigits ? wide : WideUint{narrow};
    value.mul_pow10(-scale);
    if (!value.fits_bits(96) || value.low_u128() > kMaxCoefficient) return out_of_range(text);
    return make(value.low_u128(), 0, negative);
  }
  Result<Decimal> value = significant > kNarrowDigits
                              ? DecimalInternals::finish(wide, scale, sticky, negative, "")
                              : DecimalInternals::finish(narrow, scale, negative, "");
  if (!value) return out_of_range(text);
  return value;
}

Result<Decimal> Decimal::from_double(double value) {
  if (!std::isfinite(value))
    return std::unexpected(
        decimal_error(DecimalError::NotFinite, fmt::format("cannot convert {} to a decimal", value)));
  char buffer[32];
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  const std::string_view text{buffer, static_cast<std::size_t>(end - buffer)};
  auto decimal = from_string(text);
  if (!decimal)
    return std::unexpected(decimal_error(
        DecimalError::Overflow, fmt::format("cannot convert {} to a decimal: beyond the decimal range", text)));
  return decimal;
}

double Decimal::to_double() const noexcept {
  // Both operands are exact doubles here, so the one division rounds correctly (Clinger's fast path).
  static constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const u128 c = coefficient();
  if (c < (u128{1} << 53) && scale_ <= 22) {
    const double magnitude = static_cast<double>(static_cast<std::uint64_t>(c)) / kExactPow10[scale_];
    return negative_ ? -magnitude : magnitude;
  }
  char buffer[48];
  char* end = write_digits(buffer, c);
  *end++ = 'e';
  *end++ = '-';
  end = std::to_chars(end, buffer + sizeof buffer, scale_).ptr;
  double magnitude = 0;
  std::from_chars(buffer, end, magnitude);
  return negative_ ? -magnitude : magnitude;
}

std::string Decimal::to_string() const { return plain_text(coefficient(), scale_, negative_); }

std::string Decimal::to_normalized_string() const { return normalize().to_string(); }

std::ostream& operator<<(std::ostream& out, const Decimal& value) { return out << value.to_string(); }

}  // namespace zt_core::utils
