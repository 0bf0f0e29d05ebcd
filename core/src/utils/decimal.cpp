// Decimal arithmetic: exact in 128 bits where the operands allow it, exact in 384 bits otherwise, then one
// half-even rounding back to 96 bits.
#include "zt_core/utils/decimal.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "utils/internal/decimal_internals.hpp"

namespace zt_core::utils {

using detail::u128;
using detail::WideUint;

namespace {

constexpr int kMaxScale = static_cast<int>(Decimal::kMaxScale);

constexpr std::array<u128, 39> make_pow10_u128() {
  std::array<u128, 39> table{};
  table[0] = 1;
  for (std::size_t i = 1; i < table.size(); ++i) table[i] = table[i - 1] * 10;
  return table;
}
constexpr auto kPow10 = make_pow10_u128();

// Both aligned operands stay below 2^126 so that their sum cannot overflow 128 bits: kAlignLimit[d] is the
// largest coefficient that may be scaled by 10^d.
constexpr std::array<u128, 29> make_align_limits() {
  std::array<u128, 29> table{};
  for (std::size_t d = 0; d < table.size(); ++d) table[d] = ((u128{1} << 126) - 1) / kPow10[d];
  return table;
}
constexpr auto kAlignLimit = make_align_limits();

// The quotient of a dividend and divisor that fit 128 bits, extended digit chunk by digit chunk in 128 bits
// (each chunk multiplies a remainder below 2^96 by at most 10^9). Gives nothing when the rounded quotient
// would need the 384-bit path to decide its scale.
std::optional<Decimal> divide_narrow(u128 scaled, u128 divisor, int scale, bool negative) {
  u128 quotient = scaled / divisor;
  u128 remainder = scaled - quotient * divisor;
  if (quotient > Decimal::kMaxCoefficient) return std::nullopt;
  int step = 9;
  int before_chunk = scale;
  while (remainder != 0 && scale < kMaxScale) {
    const int k = std::min(step, kMaxScale - scale);
    const u128 factor = kPow10[static_cast<std::size_t>(k)];
    const u128 widened = remainder * factor;
    const u128 digits = widened / divisor;
    if (quotient > (Decimal::kMaxCoefficient - digits) / factor) {
      if (k == 1) break;  // not one more digit fits 96 bits
      step = 1;
      continue;
    }
    quotient = quotient * factor + digits;
    remainder = widened - digits * divisor;
    before_chunk = scale;
    scale += k;
  }
  if (remainder == 0) {
    // The chunk that ended the division may have appended zeros past the exact quotient's last digit.
    while (scale > before_chunk && quotient % 10 == 0) {
      quotient /= 10;
      --scale;
    }
    return DecimalInternals::make(quotient, static_cast<std::uint32_t>(scale), negative);
  }
  const u128 twice = remainder * 2;
  const int vs_half = twice < divisor ? -1 : (twice == divisor ? 0 : 1);
  if (rounds_up(RoundingStrategy::MidpointNearestEven, negative, vs_half, true, (quotient & 1) != 0)) ++quotient;
  if (quotient > Decimal::kMaxCoefficient) return std::nullopt;
  return DecimalInternals::make(quotient, static_cast<std::uint32_t>(scale), negative);
}

}  // namespace

Uint128 pow10_u128(int exponent) noexcept { return kPow10[static_cast<std::size_t>(exponent)]; }

namespace detail {
const WideUint& wide_pow10(int exponent) noexcept {
  static const auto table = [] {
    std::array<WideUint, 116> t{};
    t[0] = WideUint{u128{1}};
    for (std::size_t i = 1; i < t.size(); ++i) {
      t[i] = t[i - 1];
      t[i].mul_small(10);
    }
    return t;
  }();
  return table[static_cast<std::size_t>(exponent)];
}
}  // namespace detail

bool rounds_up(RoundingStrategy strategy, bool negative, int half, bool inexact, bool odd) noexcept {
  switch (strategy) {
    case RoundingStrategy::MidpointNearestEven: return half > 0 || (half == 0 && odd);
    case RoundingStrategy::MidpointAwayFromZero: return half >= 0;
    case RoundingStrategy::MidpointTowardZero: return half > 0;
    case RoundingStrategy::ToZero: return false;
    case RoundingStrategy::AwayFromZero: return inexact;
    case RoundingStrategy::ToNegativeInfinity: return inexact && negative;
    case RoundingStrategy::ToPositiveInfinity: return inexact && !negative;
  }
  return false;
}

Error decimal_error(DecimalError kind, std::string message) { return Error::with_payload(std::move(message), kind); }

Result<Decimal> DecimalInternals::finish(const WideUint& magnitude, int scale, bool sticky, bool negative,
                                         const char* overflow) {
  const auto zero_scale = static_cast<std::uint32_t>(std::clamp(scale, 0, kMaxScale));
  if (magnitude.is_zero()) return make(0, zero_scale, false);
  int drop = std::max(0, scale - kMaxScale);
  // A lower bound for the digits to drop so that the rest fits 96 bits: log10(2) < 0.30103.
  if (const int bits = magnitude.bit_length(); bits > 96) drop = std::max(drop, (bits - 97) * 30103 / 100000);
  for (;; ++drop) {
    if (scale - drop < 0) return std::unexpected(decimal_error(DecimalError::Overflow, overflow));
    // Past 115 digits the dropped part is below half a unit of what is left, which is zero.
    if (drop > 115) return make(0, zero_scale, false);
    WideUint quotient = magnitude;
    if (drop > 0) {
      WideUint remainder;
      WideUint::divmod(magnitude, detail::wide_pow10(drop), quotient, remainder);
      WideUint half = detail::wide_pow10(drop - 1);
      half.mul_small(5);
      int vs_half = WideUint::compare(remainder, half);
      if (vs_half == 0 && sticky) vs_half = 1;
      if (rounds_up(RoundingStrategy::MidpointNearestEven, negative, vs_half, true, quotient.is_odd()))
        quotient.add_small(1);
    }
    if (quotient.fits_bits(96)) return make(quotient.low_u128(), static_cast<std::uint32_t>(scale - drop), negative);
  }
}

Result<Decimal> Decimal::from_parts(Uint128 coefficient, std::uint32_t scale, bool negative) {
  if (scale > kMaxScale)
    return std::unexpected(decimal_error(DecimalError::ScaleTooLarge, "decimal scale above 28"));
  if (coefficient > kMaxCoefficient)
    return std::unexpected(decimal_error(DecimalError::Overflow, "decimal coefficient above 96 bits"));
  return make(coefficient, scale, negative);
}

int Decimal::compare(const Decimal& a, const Decimal& b) noexcept {
  if (a.negative_ != b.negative_) return a.negative_ ? -1 : 1;  // zero is never negative
  const int sign = a.negative_ ? -1 : 1;
  const u128 ca = a.coefficient();
  const u128 cb = b.coefficient();
  if (a.scale_ == b.scale_) return ca == cb ? 0 : (ca < cb ? -sign : sign);
  // Compare ca × 10^d with cb (or the mirror) without widening: divide the larger-scale side instead.
  const bool a_finer = a.scale_ > b.scale_;
  const u128 coarse = a_finer ? cb : ca;
  const u128 fine = a_finer ? ca : cb;
  const u128 factor = kPow10[static_cast<std::size_t>(a_finer ? a.scale_ - b.scale_ : b.scale_ - a.scale_)];
  const u128 fine_whole = fine / factor;
  int magnitude_order;  // coarse side against fine side
  if (coarse != fine_whole) magnitude_order = coarse < fine_whole ? -1 : 1;
  else magnitude_order = fine % factor == 0 ? 0 : -1;
  if (a_finer) magnitude_order = -magnitude_order;
  return sign * magnitude_order;
}

std::size_t Decimal::hash() const noexcept {
  const Decimal n = normalize();
  std::size_t h = std::hash<std::uint64_t>{}(n.lo_);
  const auto mix = [&h](std::uint64_t v) {
    h ^= std::hash<std::uint64_t>{}(v) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  };
  mix(n.hi_);
  mix((std::uint64_t{n.scale_} << 1) | (n.negative_ ? 1U : 0U));
  return h;
}

Result<Decimal> Decimal::add_signed(const Decimal& a, const Decimal& b, bool negate_b, const char* overflow) {
  const bool neg_a = a.negative_;
  const bool neg_b = b.negative_ != negate_b;
  const int scale = std::max(a.scale_, b.scale_);
  u128 ca = a.coefficient();
  u128 cb = b.coefficient();
  const auto fa = kPow10[static_cast<std::size_t>(scale - a.scale_)];
  const auto fb = kPow10[static_cast<std::size_t>(scale - b.scale_)];
  if (ca <= kAlignLimit[static_cast<std::size_t>(scale - a.scale_)] &&
      cb <= kAlignLimit[static_cast<std::size_t>(scale - b.scale_)]) {
    ca *= fa;
    cb *= fb;
    if (neg_a == neg_b) return DecimalInternals::finish(ca + cb, scale, neg_a, overflow);
    if (ca >= cb) return DecimalInternals::finish(ca - cb, scale, neg_a, overflow);
    return DecimalInternals::finish(cb - ca, scale, neg_b, overflow);
  }
  WideUint wa{ca};
  WideUint wb{cb};
  wa.mul_pow10(scale - a.scale_);
  wb.mul_pow10(scale - b.scale_);
  if (neg_a == neg_b) {
    wa.add(wb);
    return DecimalInternals::finish(wa, scale, false, neg_a, overflow);
  }
  if (WideUint::compare(wa, wb) >= 0) {
    wa.sub(wb);
    return DecimalInternals::finish(wa, scale, false, neg_a, overflow);
  }
  wb.sub(wa);
  return DecimalInternals::finish(wb, scale, false, neg_b, overflow);
}

Result<Decimal> Decimal::checked_add(const Decimal& rhs) const {
  return add_signed(*this, rhs, false, "Addition overflowed");
}

Result<Decimal> Decimal::checked_sub(const Decimal& rhs) const {
  return add_signed(*this, rhs, true, "Subtraction overflowed");
}

Result<Decimal> Decimal::checked_mul(const Decimal& rhs) const {
  constexpr const char* kOverflow = "Multiplication overflowed";
  const bool negative = negative_ != rhs.negative_;
  const int scale = scale_ + rhs.scale_;
  if (hi_ == 0 && rhs.hi_ == 0) return DecimalInternals::finish(u128{lo_} * rhs.lo_, scale, negative, kOverflow);
  const auto product = WideUint::mul(WideUint{coefficient()}, WideUint{rhs.coefficient()});
  return DecimalInternals::finish(product, scale, false, negative, kOverflow);
}

Result<Decimal> Decimal::checked_div(const Decimal& rhs) const {
  constexpr const char* kOverflow = "Division overflowed";
  if (rhs.is_zero()) return std::unexpected(decimal_error(DecimalError::DivisionByZero, "Division by zero"));
  if (is_zero()) return Decimal{};
  const bool negative = negative_ != rhs.negative_;
  const u128 dividend = coefficient();
  const u128 divisor = rhs.coefficient();
  // The quotient's coefficient at scale r is dividend × 10^(r + rhs.scale - scale) / divisor; an exact quotient
  // keeps the smallest scale that needs no division of the dividend.
  const int min_scale = std::max(0, scale_ - rhs.scale_);
  const int min_shift = min_scale + rhs.scale_ - scale_;
  if (min_shift <= 9) {
    const u128 scaled = dividend * kPow10[static_cast<std::size_t>(min_shift)];
    if (auto quotient = divide_narrow(scaled, divisor, min_scale, negative)) return *quotient;
  }
  // One digit more than the largest scale: with the remainder as a sticky sliver it rounds half-even exactly.
  constexpr int kGuardScale = kMaxScale + 1;
  WideUint scaled{dividend};
  scaled.mul_pow10(kGuardScale + rhs.scale_ - scale_);
  WideUint quotient;
  WideUint remainder;
  WideUint::divmod(scaled, WideUint{divisor}, quotient, remainder);
  const bool exact = remainder.is_zero();
  int scale = kGuardScale;
  if (exact) {
    while (scale > min_scale) {
      WideUint shorter = quotient;
      if (shorter.divmod_small(10) != 0) break;
      quotient = shorter;
      --scale;
    }
  }
  return DecimalInternals::finish(quotient, scale, !exact, negative, kOverflow);
}

Result<Decimal> Decimal::checked_rem(const Decimal& rhs) const {
  if (rhs.is_zero()) return std::unexpected(decimal_error(DecimalError::DivisionByZero, "Division by zero"));
  const int scale = std::max(scale_, rhs.scale_);
  u128 ca = coefficient();
  u128 cb = rhs.coefficient();
  const auto fa = kPow10[static_cast<std::size_t>(scale - scale_)];
  const auto fb = kPow10[static_cast<std::size_t>(scale - rhs.scale_)];
  // The operand with the larger scale is not scaled, so the remainder (below it, or at most the dividend) fits.
  if (ca <= kAlignLimit[static_cast<std::size_t>(scale - scale_)] &&
      cb <= kAlignLimit[static_cast<std::size_t>(scale - rhs.scale_)])
    return make((ca * fa) % (cb * fb), static_cast<std::uint32_t>(scale), negative_);
  WideUint wa{ca};
  WideUint wb{cb};
  wa.mul_pow10(scale - scale_);
  wb.mul_pow10(scale - rhs.scale_);
  WideUint quotient;
  WideUint remainder;
  WideUint::divmod(wa, wb, quotient, remainder);
  return make(remainder.low_u128(), static_cast<std::uint32_t>(scale), negative_);
}

Decimal Decimal::round_dp(std::uint32_t places, RoundingStrategy strategy) const noexcept {
  if (places >= scale_) return *this;
  const u128 factor = kPow10[scale_ - places];
  const u128 c = coefficient();
  u128 quotient = c / factor;
  const u128 remainder = c % factor;
  const u128 half = factor / 2;
  const int vs_half = remainder < half ? -1 : (remainder == half ? 0 : 1);
  if (rounds_up(strategy, negative_, vs_half, remainder != 0, (quotient & 1) != 0)) ++quotient;
  return make(quotient, places, negative_);
}

Result<Decimal> Decimal::rescale(std::uint32_t scale, RoundingStrategy strategy) const {
  if (scale > kMaxScale)
    return std::unexpected(decimal_error(DecimalError::ScaleTooLarge, "decimal scale above 28"));
  if (scale <= scale_) return round_dp(scale, strategy);
  const u128 factor = kPow10[scale - scale_];
  if (coefficient() > kMaxCoefficient / factor)
    return std::unexpected(decimal_error(DecimalError::Overflow, "Rescale overflowed"));
  return make(coefficient() * factor, scale, negative_);
}

Decimal Decimal::normalize() const noexcept {
  u128 c = coefficient();
  std::uint32_t scale = scale_;
  if (c == 0) return Decimal{};
  while (scale > 0 && c % 10 == 0) {
    c /= 10;
    --scale;
  }
  return make(c, scale, negative_);
}

}  // namespace zt_core::utils
