// The shared refusal of an order's figures, before anything is signed.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "zt_exchanges/common/order_checks.hpp"

namespace order_checks_test {
namespace {

using zt_exchanges::common::check_finite;
using zt_exchanges::common::check_order_figures;

TEST(OrderChecks, QuantityMustBeFiniteAndAboveZeroAndPriceFinite) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double quantity;
    double price;
    std::string want;  // "ok" or the message
  };
  const Case cases[] = {
      {0.5, 30000, "ok"},
      {1e-9, 0, "ok"},  // a market order's price of 0 is a number
      {0, 30000, "The quantity is invalid: 0.0, quantity must be finite and greater than: 0.0"},
      {-1, 30000, "The quantity is invalid: -1.0, quantity must be finite and greater than: 0.0"},
      {kNaN, 30000, "The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {kInf, 30000, "The quantity is invalid: inf, quantity must be finite and greater than: 0.0"},
      {1, kInf, "The price is invalid: inf, price must be finite"},
      {1, -kInf, "The price is invalid: -inf, price must be finite"},
      {1, kNaN, "The price is invalid: NaN, price must be finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto ok = check_order_figures(c.quantity, c.price);
    EXPECT_EQ(ok ? std::string{"ok"} : ok.error().message(), c.want);
  }
  EXPECT_EQ(check_finite("trigger price", kNaN).error().message(),
            "The trigger price is invalid: NaN, trigger price must be finite");
}

}  // namespace
}  // namespace order_checks_test
