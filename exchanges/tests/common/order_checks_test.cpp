// The checks every order passes before it is signed: its figures, which order types need a price, and the texts
// they refuse with.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_exchanges/common/order_checks.hpp"

namespace order_checks_test {
namespace {

using namespace zt_core::domain::exchanges::entities;

TEST(OrderChecks, PricesAreFiniteAndAboveZeroWhereTheOrderTypeNeedsOne) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    OrderType type;
    double price;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {OrderType::market(), 0.0, ""},
      {OrderType::market(), 65000.5, ""},
      {OrderType::market(), kNan, "The price is invalid: NaN, price must be a finite number not below 0"},
      {OrderType::market(), -1.0, "The price is invalid: -1.0, price must be a finite number not below 0"},
      {OrderType::limit(), 65000.5, ""},
      {OrderType::limit(), 0.0, "The price is invalid: 0.0, price must be a finite number above 0"},
      {OrderType::limit(), -kInf, "The price is invalid: -inf, price must be a finite number above 0"},
      {OrderType::of(OrderTypeKind::LimitMaker), 0.0,
       "The price is invalid: 0.0, price must be a finite number above 0"},
      {OrderType::stop_market(Direction::Up, 66000.0), 0.0, ""},
      {OrderType::stop_market(Direction::Up, 0.0), 0.0,
       "The trigger_price is invalid: 0.0, trigger_price must be a finite number above 0"},
      {OrderType::stop_limit(Direction::Down, kNan), 64000.0,
       "The trigger_price is invalid: NaN, trigger_price must be a finite number above 0"},
      {OrderType::stop_limit(Direction::Down, 64500.0), 0.0,
       "The price is invalid: 0.0, price must be a finite number above 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.debug() + " at " + std::to_string(c.price));
    OrderRequest request{.currency_pair = CurrencyPair::make("BTC", "USDT"), .order_type = c.type, .quantity = 0.01,
                         .price = c.price};
    const auto checked = zt_exchanges::common::check_prices(request);
    EXPECT_EQ(checked ? std::string{} : checked.error().message(), c.error);
  }
}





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
