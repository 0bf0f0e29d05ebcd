// The default trader state, the position routine and the active-order test of order updates.
#include <gtest/gtest.h>

#include <chrono>

#include "kestrelia/trader/state.hpp"

namespace state_test {
namespace {

using namespace kestrelia::trader;
using zt_core::domain::exchanges::entities::OrderStatus;
using zt_core::domain::exchanges::entities::OrderType;
using namespace std::chrono_literals;

const CurrencyPair kBtc = CurrencyPair::make("BTC", "USDT");
const DateTime kT0 = DateTime{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}};

TEST(TraderState, DefaultsAreEmptyAndOwnTheirActiveOrders) {
  const TraderState a;
  const TraderState b;
  EXPECT_TRUE(a.bot_id.is_nil());
  EXPECT_EQ(a.exchange, Exchange::BybitLinear);
  EXPECT_FALSE(a.initial_capital.has_value());
  EXPECT_TRUE(a.symbol_info.empty() && a.symbols.empty() && a.available_balances.empty() && a.drawdowns.empty() &&
              a.trades.empty() && a.market.empty() && a.tp_sl_orders.empty());
  EXPECT_TRUE(a.active_orders->snapshot().empty());
  EXPECT_NE(a.active_orders, b.active_orders);
}

TEST(TraderState, PositionOfAPair) {
  TraderState state;
  state.trades[kBtc] = {Trade{1, OrderSide::Buy, 100, kT0, TradeType::Open},
                        Trade{1, OrderSide::Sell, 120, kT0 + 1s, TradeType::Close}};
  EXPECT_EQ(position(state, kBtc).value_or(Position{{9, 9}, {9, 9}}), (Position{{0, 100}, {0, 0}}));

  state.trades[kBtc] = {Trade{2, OrderSide::Sell, 50, kT0, TradeType::Open}};
  EXPECT_EQ(position(state, kBtc).value_or(Position{}), (Position{{0, 0}, {2, 50}}));

  state.trades[kBtc] = {};
  EXPECT_EQ(position(state, kBtc).value_or(Position{{9, 9}, {9, 9}}), Position{});

  state.hedge_mode = true;
  state.trades[kBtc] = {Trade{1, OrderSide::Buy, 100, kT0, TradeType::Open},
                        Trade{2, OrderSide::Sell, 110, kT0 + 1s, TradeType::Open}};
  auto hedged = position(state, kBtc);
  EXPECT_EQ(hedged.value_or(Position{}), (Position{{1, 100}, {2, 110}}));

  auto unknown = position(state, CurrencyPair::make("ETH", "USDT"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(),
            "[Runtime: Update] Failed to retrieve trades from state due to unrecognized symbol. Symbol: ETH/USDT");
}

TEST(TraderState, ActiveOrderTest) {
  TraderState state;
  state.active_orders->write([](auto& orders) { orders.push_back(ActiveOrder{{}, "followed"}); });
  struct Case {
    const char* id;
    OrderType type;
    OrderStatus status;
    bool reduce_only;
    bool active;
  };
  const Case cases[] = {
      {"followed", OrderType::limit(), OrderStatus::PartiallyFilled, false, true},
      {"other", OrderType::limit(), OrderStatus::Created, false, false},
      {"other", OrderType::limit(), OrderStatus::Filled, false, true},
      {"followed", OrderType::limit(), OrderStatus::Cancelled, false, false},
      {"followed", OrderType::limit(), OrderStatus::Triggered, false, false},
      {"followed", OrderType::limit(), OrderStatus::Created, true, false},
      {"followed", OrderType::market(), OrderStatus::Created, false, false},
  };
  for (const auto& c : cases) {
    UnifiedOrderUpdate update;
    update.client_order_id = c.id;
    update.order_type = c.type;
    update.status = c.status;
    update.is_reduce_only = c.reduce_only;
    EXPECT_EQ(is_active_order(update, state), c.active) << c.id << " " << zt_core::domain::exchanges::entities::to_string(c.status);
  }
}

}  // namespace
}  // namespace state_test
