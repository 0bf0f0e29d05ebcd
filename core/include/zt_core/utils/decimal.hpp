// Exact decimal numbers for prices, quantities and balances: a 96-bit coefficient, a sign and a scale of 0 to 28
// places. Results are exact while they fit; otherwise they lose places, rounded half-even, and only a result that
// does not fit even without places is an error. Arithmetic has no operators on purpose: each operation that can
// fail returns a Result, so an overflow or a division by zero cannot vanish inside an expression.
//
//   auto sum = Decimal::from_double(0.1)->checked_add(*Decimal::from_double(0.2));  // exactly 0.3
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "zt_core/error.hpp"

namespace zt_core::utils {

__extension__ using Uint128 = unsigned __int128;

// The kind of a failed Decimal operation, carried as the payload of the Error.
enum class DecimalError : std::uint8_t {
  Overflow,        // the result does not fit 96 bits even at scale 0
  DivisionByZero,  // division or remainder by zero
  InvalidText,     // text that is not a decimal number
  NotFinite,       // a NaN or an infinite double
  ScaleTooLarge,   // a scale above 28 was asked for
};

// How round_dp and rescale treat the digits they drop. The default everywhere is MidpointNearestEven.
enum class RoundingStrategy : std::uint8_t {
  MidpointNearestEven,   // 2.5 -> 2, 3.5 -> 4 ("banker's rounding")
  MidpointAwayFromZero,  // 2.5 -> 3, -2.5 -> -3
  MidpointTowardZero,    // 2.5 -> 2, -2.5 -> -2
  ToZero,                // truncation: 2.9 -> 2, -2.9 -> -2
  AwayFromZero,          // 2.1 -> 3, -2.1 -> -3
  ToNegativeInfinity,    // floor
  ToPositiveInfinity,    // ceiling
};

class Decimal {
 public:
  static constexpr std::uint32_t kMaxScale = 28;
  static constexpr Uint128 kMaxCoefficient = (Uint128{1} << 96) - 1;

  // Zero.
  constexpr Decimal() noexcept = default;

  static constexpr Decimal from_i64(std::int64_t value) noexcept {
    const bool negative = value < 0;
    const auto magnitude = negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    return Decimal{magnitude, 0, 0, negative};
  }
  static constexpr Decimal from_u64(std::uint64_t value) noexcept { return Decimal{value, 0, 0, false}; }
  // The value coefficient × 10^-scale; an error for a coefficient above 96 bits or a scale above 28.
  static Result<Decimal> from_parts(Uint128 coefficient, std::uint32_t scale, bool negative);
  // The double's shortest round-trip text read as a decimal: 0.1 becomes exactly 0.1. Places beyond 28 round
  // half-even (1e-30 becomes 0); a NaN, an infinity or a magnitude of 2^96 or more is an error.
  static Result<Decimal> from_double(double value);
  // Plain ("-12.50", ".5", "+3") or exponent ("1.5e-7", "2E+3") text, nothing around it. Digits beyond 28 places
  // or beyond 96 bits round half-even; a value too large for 96 bits at scale 0 is an error.
  static Result<Decimal> from_string(std::string_view text);

  static constexpr Decimal max() noexcept { return Decimal{~std::uint64_t{0}, ~std::uint32_t{0}, 0, false}; }
  static constexpr Decimal min() noexcept { return Decimal{~std::uint64_t{0}, ~std::uint32_t{0}, 0, true}; }

  // The nearest double.
  double to_double() const noexcept;
  // Plain text that keeps the scale: 1.50 prints "1.50", never an exponent.
  std::string to_string() const;
  // Plain text without trailing zeros: 1.50 prints "1.5".
  std::string to_normalized_string() const;

  Result<Decimal> checked_add(const Decimal& rhs) const;
  Result<Decimal> checked_sub(const Decimal& rhs) const;
  Result<Decimal> checked_mul(const Decimal& rhs) const;
  // An exact quotient takes the smallest scale it needs (at least this scale minus the divisor's); an inexact
  // one takes as many places as fit, at most 28: 1 / 3 = 0.3333333333333333333333333333.
  Result<Decimal> checked_div(const Decimal& rhs) const;
  // this - rhs × trunc(this / rhs), exact, with the sign of this and the larger of the two scales.
  Result<Decimal> checked_rem(const Decimal& rhs) const;

  constexpr Decimal operator-() const noexcept { return Decimal{lo_, hi_, scale_, !negative_}; }
  constexpr Decimal abs() const noexcept { return Decimal{lo_, hi_, scale_, false}; }

  // At most `places` places; a value with fewer keeps its own scale. Cannot fail.
  Decimal round_dp(std::uint32_t places,
                   RoundingStrategy strategy = RoundingStrategy::MidpointNearestEven) const noexcept;
  // Exactly `scale` places: fewer round with `strategy`, more append zeros (an error if the coefficient overflows).
  Result<Decimal> rescale(std::uint32_t scale,
                          RoundingStrategy strategy = RoundingStrategy::MidpointNearestEven) const;
  // The same value without trailing zeros: 1.500 becomes 1.5, 100 stays 100.
  Decimal normalize() const noexcept;
  Decimal trunc() const noexcept { return round_dp(0, RoundingStrategy::ToZero); }
  Decimal floor() const noexcept { return round_dp(0, RoundingStrategy::ToNegativeInfinity); }
  Decimal ceil() const noexcept { return round_dp(0, RoundingStrategy::ToPositiveInfinity); }

  constexpr std::uint32_t scale() const noexcept { return scale_; }
  constexpr Uint128 coefficient() const noexcept { return (Uint128{hi_} << 64) | lo_; }
  constexpr bool is_zero() const noexcept { return lo_ == 0 && hi_ == 0; }
  // Zero is never negative: every operation gives zero the positive sign.
  constexpr bool is_negative() const noexcept { return negative_; }
  // Equal for equal values whatever their scale (1.0 and 1.00).
  std::size_t hash() const noexcept;

  friend bool operator==(const Decimal& a, const Decimal& b) noexcept { return compare(a, b) == 0; }
  friend std::weak_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept {
    const int c = compare(a, b);
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
  }
  friend std::ostream& operator<<(std::ostream& out, const Decimal& value);

 private:
  constexpr Decimal(std::uint64_t lo, std::uint32_t hi, std::uint8_t scale, bool negative) noexcept
      : lo_{lo}, hi_{hi}, scale_{scale}, negative_{negative && (lo != 0 || hi != 0)} {}
  // Takes a coefficient already known to fit 96 bits.
  static constexpr Decimal make(Uint128 coefficient, std::uint32_t scale, bool negative) noexcept {
    return Decimal{static_cast<std::uint64_t>(coefficient), static_cast<std::uint32_t>(coefficient >> 64),
                   static_cast<std::uint8_t>(scale), negative};
  }
  static int compare(const Decimal& a, const Decimal& b) noexcept;
  static Result<Decimal> add_signed(const Decimal& a, const Decimal& b, bool negate_b, const char* overflow);

  friend struct DecimalInternals;

  std::uint64_t lo_ = 0;  // the coefficient's low 64 bits
  std::uint32_t hi_ = 0;  // and its high 32
  std::uint8_t scale_ = 0;
  bool negative_ = false;
};

}  // namespace zt_core::utils

template <>
struct std::hash<zt_core::utils::Decimal> {
  std::size_t operator()(const zt_core::utils::Decimal& value) const noexcept { return value.hash(); }
};

// Formats as to_string() ("1.50"), so log lines show the exact value.
template <>
struct fmt::formatter<zt_core::utils::Decimal> : fmt::formatter<std::string_view> {
  auto format(const zt_core::utils::Decimal& value, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(value.to_string(), ctx);
  }
};
