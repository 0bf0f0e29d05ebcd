// Fill tracking of active orders and the shared list.
#include <gtest/gtest.h>

#include <cmath>

#include "kestrelia/trader/active_order.hpp"

namespace active_order_test {
namespace {

using kestrelia::trader::ActiveOrder;
using kestrelia::trader::ActiveOrderParams;
using kestrelia::trader::OrderSide;

TEST(ActiveOrder, UpdateFilledQuantityReturnsTheIncrement) {
  ActiveOrder order{ActiveOrderParams{2.5, std::nullopt, std::nullopt, OrderSide::Buy}, "a"};
  EXPECT_EQ(order.update_filled_quantity(1.0).value_or(-1), 1.5);
  EXPECT_EQ(order.params.quantity, 1.0);
  EXPECT_EQ(order.update_filled_quantity(1.0).value_or(-1), 0.0);
  EXPECT_EQ(order.update_filled_quantity(0.0).value_or(-1), 1.0);
  EXPECT_EQ(order.params.quantity, 0.0);

  ActiveOrder over{ActiveOrderParams{2.5, std::nullopt, std::nullopt, OrderSide::Sell}, "b"};
  EXPECT_EQ(over.update_filled_quantity(3.0).value_or(0), -0.5);
  EXPECT_EQ(over.params.quantity, 3.0);

  // Exact: 0.3 - 0.1 leaves 0.2, not 0.19999999999999998.
  ActiveOrder exact{ActiveOrderParams{0.3, std::nullopt, std::nullopt, OrderSide::Buy}, "c"};
  EXPECT_EQ(exact.update_filled_quantity(0.1).value_or(0), 0.2);

  ActiveOrder broken{ActiveOrderParams{INFINITY, std::nullopt, std::nullopt, OrderSide::Buy}, "d"};
  EXPECT_FALSE(broken.update_filled_quantity(1.0).has_value());
}

TEST(ActiveOrderList, CopiesOfTheSharedPointerSeeOneList) {
  auto list = std::make_shared<kestrelia::trader::ActiveOrderList>();
  auto other = list;
  other->write([](auto& orders) { orders.push_back(ActiveOrder{{}, "x"}); });
  EXPECT_EQ(list->snapshot().size(), 1u);
  EXPECT_EQ(list->read([](const auto& orders) { return orders.front().client_order_id; }), "x");
}

}  // namespace
}  // namespace active_order_test
