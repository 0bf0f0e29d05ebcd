// Quantities cut to a multiple of a venue's step in exact decimals: the cases where a double quotient falls just
// under the whole number, steps that are not powers of ten, the refused steps, and a lot's bounds held to what
// the cut sends.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "zt_exchanges/common/step_cut.hpp"

namespace step_cut_test {
namespace {

using zt_exchanges::common::cut_to_step;
using zt_exchanges::common::Lot;
using zt_exchanges::common::lot_quantity;
using zt_exchanges::common::lot_text;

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
