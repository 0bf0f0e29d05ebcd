// Duration debug text, digit for digit the customary short form (Rust's Duration debug output without a
// precision): the unit is the largest that is at least one, and the fraction stops at its last non-zero digit.
#include "zt_core/text/duration.hpp"


namespace zt_core::text {

namespace {

__extension__ using u128 = unsigned __int128;

void append_integer(std::string& out, u128 value) {
  char digits[40];
  char* end = digits + sizeof digits;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  out.append(p, end);
}

// integer, then the fraction `fraction / (divisor × 10)` written digit by digit until nothing is left.
std::string with_fraction(u128 integer, std::uint32_t fraction, std::uint32_t divisor, const char* unit) {
  std::string out;
  append_integer(out, integer);
  if (fraction != 0) {
    out.push_back('.');
    while (fraction != 0 && divisor != 0) {
      out.push_back(static_cast<char>('0' + fraction / divisor));
      fraction %= divisor;
      divisor /= 10;
    }
  }
  out.append(unit);
  return out;
}

}  // namespace

std::string duration_debug(std::uint64_t seconds, std::uint32_t nanoseconds) {
  constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;
  constexpr std::uint32_t kNanosPerMilli = 1'000'000;
  constexpr std::uint32_t kNanosPerMicro = 1'000;
  // Carry whole seconds out of the nanoseconds in 128 bits, so no input overflows.
  const u128 total_seconds = u128{seconds} + nanoseconds / kNanosPerSecond;
  const std::uint32_t nanos = nanoseconds % kNanosPerSecond;
  if (total_seconds > 0) return with_fraction(total_seconds, nanos, kNanosPerSecond / 10, "s");
  if (nanos >= kNanosPerMilli)
    return with_fraction(nanos / kNanosPerMilli, nanos % kNanosPerMilli, kNanosPerMilli / 10, "ms");
  if (nanos >= kNanosPerMicro)
    return with_fraction(nanos / kNanosPerMicro, nanos % kNanosPerMicro, kNanosPerMicro / 10, "\u00b5s");
  return with_fraction(nanos, 0, 1, "ns");
}

std::string duration_debug(std::chrono::nanoseconds duration) {
  const auto count = duration.count();
  const bool negative = count < 0;
  const auto magnitude = negative ? ~static_cast<std::uint64_t>(count) + 1 : static_cast<std::uint64_t>(count);
  std::string text = duration_debug(magnitude / 1'000'000'000U, static_cast<std::uint32_t>(magnitude % 1'000'000'000U));
  return negative ? "-" + text : text;
}

}  // namespace zt_core::text
