// The price checks every order passes before it is signed: which order types need a price, and the texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

}  // namespace
}  // namespace order_checks_test
