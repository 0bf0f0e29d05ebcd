// What the Decimal sources share: building a value from an exact intermediate result, the rounding rule and
// the error constructor.
#pragma once

#include <string>

#include "utils/internal/wide_uint.hpp"
#include "zt_core/utils/decimal.hpp"

namespace zt_core::utils {

struct DecimalInternals {
  static constexpr Decimal make(Uint128 coefficient, std::uint32_t scale, bool negative) noexcept {
    return Decimal::make(coefficient, scale, negative);
  }
  // The value magnitude × 10^-scale, where `sticky` says the exact value lies a sliver above it (digits were
  // cut below the last one), brought to the largest scale of at most 28 whose coefficient fits 96 bits,
  // rounding half-even once from the exact value. An error naming `overflow` when even scale 0 does not fit.
  static Result<Decimal> finish(const detail::WideUint& magnitude, int scale, bool sticky, bool negative,
                                const char* overflow);
  static Result<Decimal> finish(Uint128 magnitude, int scale, bool negative, const char* overflow) {
    if (scale >= 0 && scale <= static_cast<int>(Decimal::kMaxScale) && magnitude <= Decimal::kMaxCoefficient)
      return make(magnitude, static_cast<std::uint32_t>(scale), negative);
    return finish(detail::WideUint{magnitude}, scale, false, negative, overflow);
  }
};

// 10^exponent for exponent 0..38.
Uint128 pow10_u128(int exponent) noexcept;

// Whether dropping digits moves the magnitude up by one unit. `half` compares the dropped part with half a
// unit (-1 below, 0 exactly half, 1 above), `inexact` says whether anything non-zero was dropped.
bool rounds_up(RoundingStrategy strategy, bool negative, int half, bool inexact, bool odd) noexcept;

Error decimal_error(DecimalError kind, std::string message);

}  // namespace zt_core::utils
