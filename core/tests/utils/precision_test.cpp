// Precision helpers: cutting toward zero on the shortest decimal of a double, counting places, and the inputs
// that have no decimal form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zt_core/domain/exchanges/margin.hpp"
#include "zt_core/log.hpp"
#include "zt_core/utils/precision.hpp"

using zt_core::utils::precision::get_decimal_place;
using zt_core::utils::precision::round_with_precision;

TEST(RoundWithPrecision, CutsTheShortestDecimalTowardZero) {
  struct Case { double value; std::uint32_t places; double want; };
  const Case cases[] = {
      {0.29, 2, 0.29},  // the double lies just below 0.29; its shortest text does not
      {1.005, 2, 1.0},
      {1.005, 3, 1.005},
      {123456.789, 0, 123456.0},
      {0.5, 0, 0.0},
      {-0.01, 2, -0.01},
      {-1.239, 2, -1.23},
      {0.123456, 3, 0.123},
      // The shortest text keeps every digit the double shows, so these cut instead of rounding up first.
      {0.7999999999999999, 1, 0.7},
      {99999.99999999999, 2, 99999.99},
      // Ten or more places (where a factor of 10^places used to overflow) and values whose scaled product
      // passed 2^96 now simply keep what they have.
      {1.23456789012345, 14, 1.23456789012345},
      {1.23456789012345, 10, 1.2345678901},
      {0.1, 28, 0.1},
      {0.1, 4'000'000'000U, 0.1},
      {12345678901234567890.0, 12, 12345678901234567890.0},
      {1e-30, 2, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " to " << c.places);
    auto result = round_with_precision(c.value, c.places);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, c.want);
  }
  EXPECT_FALSE(std::signbit(*round_with_precision(-0.001, 2)));  // zero is never negative
}

TEST(GetDecimalPlace, CountsPlacesOfTheShortestDecimal) {
  struct Case { double value; std::uint32_t want; };
  const Case cases[] = {
      {0.001, 3}, {1.0, 0}, {10.0, 0}, {0.5, 1}, {0.25, 2}, {0.00000001, 8}, {-0.01, 2}, {0.0, 0}, {-0.0, 0},
      {1.0 / 3.0, 16},
      {2.0 / 3.0, 16},   // 0.6666666666666666
      {0.1 + 0.2, 17},   // 0.30000000000000004: the double's own digits, not 0.3
      {123.4500, 2},
      {1e20, 0},
      // A value whose first digit lies past 28 places used to loop forever; it stops at 28.
      {1e-30, 28}, {5e-324, 28}, {1e-28, 28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto result = get_decimal_place(c.value);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, c.want);
  }
}

TEST(PrecisionHelpers, ValuesWithoutADecimalFormAreLoggedErrors) {
  const double cases[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 1e29};
  for (double value : cases) {
    SCOPED_TRACE(value);
    zt_core::log::ScopedCapture capture{"zt_core::utils::precision", zt_core::log::Level::Error};
    auto rounded = round_with_precision(value, 2);
    ASSERT_FALSE(rounded.has_value());
    EXPECT_NE(rounded.error().message().find("round_with_precision"), std::string::npos);
    auto places = get_decimal_place(value);
    ASSERT_FALSE(places.has_value());
    EXPECT_NE(places.error().message().find("get_decimal_place"), std::string::npos);
    const auto logged = capture.sink().texts();
    ASSERT_EQ(logged.size(), 2U);
    EXPECT_NE(logged[0].find(fmt::format("{}", value)), std::string::npos) << logged[0];
  }
}

TEST(CalculateInitialMargin, IsQuantityTimesPriceOverLeverage) {
  using zt_core::domain::exchanges::calculate_initial_margin;
  static_assert(calculate_initial_margin(2, 100, 10) == 20);
  EXPECT_EQ(calculate_initial_margin(0.5, 30000, 1), 15000);
  EXPECT_TRUE(std::isinf(calculate_initial_margin(2, 100, 0)));
}
