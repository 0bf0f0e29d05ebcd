// Quantities cut to a multiple of a venue's step in exact decimals: the cases where a double quotient falls just
// under the whole number, steps that are not powers of ten, the refused steps, and a lot's bounds held to what
// the cut sends.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace step_cut_test {
namespace {

using zt_exchanges::common::cut_to_step;
using zt_exchanges::common::Lot;
using zt_exchanges::common::lot_quantity;
using zt_exchanges::common::lot_text;
using zt_exchanges::common::price_on_tick;
using zt_exchanges::common::quote_amount;
using zt_exchanges::common::TickWay;

TEST(StepCut, CutsTowardZeroToAWholeMultipleOfTheStep) {
  struct Case {
    double quantity;
    double step;
    double expected;
  };
  const Case cases[] = {
      {0.57, 0.01, 0.57},        // 0.57 / 0.01 is 56.99999999999999 in doubles
      {0.0003, 0.0001, 0.0003},  // 2.9999999999999996
      {0.0029, 0.0001, 0.0029},
      {0.29, 0.01, 0.29},
      {0.0199, 0.005, 0.015},    // a step that is not a power of ten
      {7, 5, 5},
      {2.7, 1, 2},
      {123.4567, 0.001, 123.456},
      {-1.239, 0.01, -1.23},
      {0.0004, 0.001, 0},
      {100, 0.1, 100},
      {12.5, 0.1, 12.5},
      {0.57, 0.25, 0.5},
      {0.123456789, 0.00000001, 0.12345678},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.quantity) + " by " + std::to_string(c.step));
    auto cut = cut_to_step(c.quantity, c.step);
    ASSERT_TRUE(cut.has_value()) << cut.error().message();
    EXPECT_EQ(*cut, c.expected);
  }
}

TEST(StepCut, RefusesAStepOrQuantityWithoutAnExactValue) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double quantity;
    double step;
    std::string message_start;
  };
  const Case cases[] = {
      {1, 0, "invalid quantity step: 0, the step must be a finite number above 0"},
      {1, -0.1, "invalid quantity step: -0.1, the step must be a finite number above 0"},
      {1, kNan, "invalid quantity step: NaN, the step must be a finite number above 0"},
      {1, kInf, "invalid quantity step: inf, the step must be a finite number above 0"},
      {kNan, 0.1, ""},
      // Quantities are counted to 28 places: a finer step would become another one, or none.
      {1, 1.5e-28, "invalid quantity step: 1.5e-28, finer than the 28 decimal places quantities are counted in"},
      {1, 1e-30, "invalid quantity step: 1e-30, finer than the 28 decimal places quantities are counted in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_start);
    auto cut = cut_to_step(c.quantity, c.step);
    ASSERT_FALSE(cut.has_value());
    EXPECT_TRUE(cut.error().message().starts_with(c.message_start)) << cut.error().message();
  }
  EXPECT_EQ(lot_quantity(1.0, Lot{.step = 1.5e-28, .min = 0}).error().message(),
            "invalid quantity step: 1.5e-28, finer than the 28 decimal places quantities are counted in");
  EXPECT_EQ(lot_quantity(1.0, Lot{.step = 1e-28, .min = 0})->to_normalized_string(), "1");
}

// A price between ticks goes the way asked, in exact decimals; one within a float's residue of a tick (a few units
// in its last place, as sums of ticks in doubles leave it) is that tick whichever way, and one a caller means
// between ticks, however near, is not: 30000.09999999 lies thousands of units in the last place under 30000.1.
TEST(PriceOnTick, PutsAPriceOnTheTickItMeans) {
  double seven_tenths = 30000;
  for (int i = 0; i < 7; ++i) seven_tenths += 0.1;
  ASSERT_EQ(seven_tenths, 30000.69999999999);
  struct Case {
    double price, tick;
    double toward_zero, away_from_zero;
  };
  const Case cases[] = {
      {seven_tenths, 0.1, 30000.7, 30000.7},
      {30000.700000000004, 0.1, 30000.7, 30000.7},  // a residue above the tick
      {2.5 + 7 * 0.0001, 0.0001, 2.5007, 2.5007},   // 2.5007000000000015
      {2.5006999999999997, 0.0001, 2.5007, 2.5007},
      {-30000.69999999999, 0.1, -30000.7, -30000.7},
      {0.1 + 0.2, 0.1, 0.3, 0.3},
      {90.30000000000001, 0.1, 90.3, 90.3},
      // Between ticks: each way its own.
      {30000.09999999, 0.1, 30000.0, 30000.1},
      {42198.34999999999, 0.1, 42198.3, 42198.4},
      {30000.3, 0.5, 30000.0, 30000.5},
      {300.03, 0.05, 300.0, 300.05},
      {7003, 5, 7000, 7005},
      {1019.61, 0.1, 1019.6, 1019.7},
      {30000.5, 0.5, 30000.5, 30000.5},
      {0, 0.1, 0, 0},
      // A tick a few units in the last place wide: the noise bound stays a hundredth of the tick, so a price two
      // fifths of a tick above one is still between ticks.
      {1234567.1234567894, 1e-9, 1234567.123456789, 1234567.12345679},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zt_core::text::debug_float(c.price) + " on " + zt_core::text::debug_float(c.tick));
    auto toward = price_on_tick(c.price, c.tick, TickWay::TowardZero);
    auto away = price_on_tick(c.price, c.tick, TickWay::AwayFromZero);
    ASSERT_TRUE(toward.has_value() && away.has_value());
    EXPECT_EQ(*toward, c.toward_zero);
    EXPECT_EQ(*away, c.away_from_zero);
  }
}

// A tick that is not above 0 prices nothing: 0 as a negative tick is (a venue that lists a tick of 0 as no tick
// says so through common::symbol_tick, and its prices never come here).
TEST(PriceOnTick, RefusesATickThatIsNotAboveZero) {
  const std::pair<double, std::string> cases[] = {
      {0, "invalid price tick: 0, the step must be a finite number above 0"},
      {-0.1, "invalid price tick: -0.1, the step must be a finite number above 0"},
      {std::numeric_limits<double>::quiet_NaN(), "invalid price tick: NaN, the step must be a finite number above 0"},
  };
  for (const auto& [tick, message] : cases) {
    SCOPED_TRACE(message);
    for (const double price : {30000.37, 0.0}) {
      auto priced = price_on_tick(price, tick, TickWay::TowardZero);
      ASSERT_FALSE(priced.has_value());
      EXPECT_EQ(priced.error().message(), message);
    }
  }
}

// A market buy's quote amount is the exact worth of its quantity, cut in the places the market prices in: never
// the float product's residue (0.1 × 3 is 0.30000000000000004), never the places of a base-coin figure.
TEST(QuoteAmount, CutsTheExactWorthToThePlacesOfTheTick) {
  EXPECT_EQ(quote_amount(0.0012345, 100000.1, 0.1).value(), 123.4);
  EXPECT_EQ(quote_amount(0.0012345, 100000.1, 0.05).value(), 123.45);
  EXPECT_EQ(quote_amount(0.1, 3, 0.01).value(), 0.3);
  EXPECT_EQ(quote_amount(0.5, 7003, 5).value(), 3501);
  EXPECT_EQ(quote_amount(1, 100, 0).error().message(),
            "invalid price tick: 0, the step must be a finite number above 0");
}

// What goes out is the cut, so the bounds hold the cut: a quantity less than a lot beyond the maximum goes out as
// the maximum, as the venue would take it; one whose cut is beyond it, or below the minimum, is refused.
TEST(LotText, BoundsWhatTheCutSends) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Lot linear{.step = 0.001, .min = 0.001, .max = 1190};
  struct Case {
    double quantity;
    Lot lot;
    std::string expected;  // the text sent, or the refusal
  };
  const Case cases[] = {
      {1190.0004, linear, "1190"},
      {1190.0000000000002, linear, "1190"},
      {1190, linear, "1190"},
      {1189.9999, linear, "1189.999"},
      {500.0004, {.step = 0.001, .min = 0.001, .max = 500}, "500"},  // a market order's maximum
      {300000.5, {.step = 1, .min = 1, .max = 300000}, "300000"},    // whole contracts
      {100.00005, {.step = 0.0001, .min = 0.0001, .max = 100}, "100"},
      {0.1 + 0.2, linear, "0.3"},
      {1e20, {.step = 0.001, .min = 0.001, .max = kInf}, "100000000000000000000"},
      {1190.001, linear, "The quantity is invalid: 1190.001, quantity must be within: 0.001, and: 1190.0"},
      {1e30, linear, "The quantity is invalid: 1e30, quantity must be within: 0.001, and: 1190.0"},
      {0.0009, linear, "The quantity is invalid: 0.0009, quantity must be within: 0.001, and: 1190.0"},
      {0.0019, {.step = 0.001, .min = 0.0015, .max = 100},
       "The quantity is invalid: 0.0019, cut toward zero to the lot step 0.001 it is 0.001, quantity must be within: "
       "0.0015, and: 100.0"},
      // No lot at all is below any minimum, a minimum of 0 included.
      {0.0004, {.step = 0.001, .min = 0, .max = 100},
       "The quantity is invalid: 0.0004, cut toward zero to the lot step 0.001 it is 0.0, quantity must be within: "
       "0.0, and: 100.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.quantity));
    auto sent = lot_text(c.quantity, c.lot);
    EXPECT_EQ(sent ? *sent : sent.error().message(), c.expected);
  }
}

}  // namespace
}  // namespace step_cut_test
