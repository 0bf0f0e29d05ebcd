// The 384-bit intermediate behind Decimal: long division must be exact, including the rare add-back step.
#include <gtest/gtest.h>

#include <random>

#include "utils/internal/wide_uint.hpp"

using zt_core::utils::detail::u128;
using zt_core::utils::detail::WideUint;

TEST(WideUint, DivisionMatchesNativeArithmeticIncludingAddBack) {
  struct Case { u128 dividend; u128 divisor; };
  const Case cases[] = {
      // Estimated quotient digit one too large: the divisor has to be added back (Hacker's Delight, divmnu).
      {(u128{0x7FFF'FFFFU} << 96) | (u128{0x8000'0000U} << 64), (u128{0x8000'0000U} << 64) | 1},
      {~u128{0}, 1},
      {~u128{0}, ~u128{0}},
      {u128{1} << 96, (u128{1} << 96) - 1},
      {12345, 67890},
      {u128{0xFFFF'FFFF'FFFF'FFFFULL} << 32, 0xFFFF'FFFFULL},
  };
  for (const auto& c : cases) {
    WideUint quotient;
    WideUint remainder;
    WideUint::divmod(WideUint{c.dividend}, WideUint{c.divisor}, quotient, remainder);
    EXPECT_EQ(quotient.low_u128(), c.dividend / c.divisor);
    EXPECT_EQ(remainder.low_u128(), c.dividend % c.divisor);
  }

  std::mt19937_64 rng{20240329};
  for (int i = 0; i < 20'000; ++i) {
    const u128 dividend = (u128{rng()} << 64) | rng();
    u128 divisor = ((u128{rng()} << 64) | rng()) >> (rng() % 127);
    if (divisor == 0) divisor = 1;
    WideUint quotient;
    WideUint remainder;
    WideUint::divmod(WideUint{dividend}, WideUint{divisor}, quotient, remainder);
    ASSERT_EQ(quotient.low_u128(), dividend / divisor) << i;
    ASSERT_EQ(remainder.low_u128(), dividend % divisor) << i;
  }
}

TEST(WideUint, WideQuotientTimesDivisorPlusRemainderGivesBackTheDividend) {
  std::mt19937_64 rng{96};
  for (int i = 0; i < 5'000; ++i) {
    WideUint dividend = WideUint::mul(WideUint{(u128{rng()} << 64) | rng()}, WideUint{(u128{rng()} << 64) | rng()});
    dividend.mul_pow10(static_cast<int>(rng() % 30));
    WideUint divisor{((u128{rng()} << 64) | rng()) >> (rng() % 120)};
    if (divisor.is_zero()) divisor = WideUint{u128{7}};
    divisor.mul_pow10(static_cast<int>(rng() % 20));
    WideUint quotient;
    WideUint remainder;
    WideUint::divmod(dividend, divisor, quotient, remainder);
    ASSERT_LT(WideUint::compare(remainder, divisor), 0) << i;
    WideUint back = WideUint::mul(quotient, divisor);
    back.add(remainder);
    ASSERT_EQ(WideUint::compare(back, dividend), 0) << i;
  }
}
