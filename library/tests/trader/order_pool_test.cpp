// The order-pool state machine on its own: how a new order is classified and what it holds back, how fill
// reports become trades, and what removing orders gives back.
#include "kestrelia/trader/order_pool.hpp"

#include <gtest/gtest.h>

#include "support/local_trader.hpp"

namespace kestrelia::testing {
namespace {

namespace os = strategy::order_state;

class OrderPoolMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.market[kBtcUsdt] = MarketData{std::nullopt, 100.0, 10.0, kT0};
    state_.trades[kBtcUsdt];
    state_.available_balances.push_back({1'000.0, kT0});
  }
  UnifiedOrderUpdate update(std::string id, OrderSide side, double size, double filled, OrderType type = OrderType::market(),
                            double price = 100.0) {
    UnifiedOrderUpdate u;
    u.symbol = kBtcUsdt;
    u.order_type = type;
    u.side = side;
    u.size = size;
    u.filled_size = filled;
    u.remain_size = size - filled;
    u.price = price;
    u.client_order_id = std::move(id);
    u.updated_time = kT0 + std::chrono::minutes{1};
    return u;
  }
  Result<> apply(const UnifiedOrderUpdate& u) { return handle_order_pool_update(state_, pool_, u, trades_); }
  double balance() const { return state_.available_balances.back().value; }

  TraderState state_;
  OrderPool pool_;
  TradeSender trades_ = zt_core::sync::broadcast<Trade>(16).first;  // no receiver: sends are logged, not fatal
};

TEST_F(OrderPoolMachine, AnOrderAgainstAFlatPositionOpensWhateverSideThePositionLastHad) {
  state_.trades[kBtcUsdt] = {Trade{1, OrderSide::Buy, 90, kT0, TradeType::Open},
                             Trade{1, OrderSide::Sell, 95, kT0, TradeType::Close}};
  ASSERT_TRUE(apply(update("short", OrderSide::Sell, 2, 0)).has_value());
  EXPECT_TRUE(std::holds_alternative<os::OpenCreated>(pool_.find("short")->second.state));
  EXPECT_EQ(balance(), 800.0);  // the last price times the size is held back

  state_.trades[kBtcUsdt].push_back(Trade{3, OrderSide::Buy, 100, kT0, TradeType::Open});
  ASSERT_TRUE(apply(update("reduce", OrderSide::Sell, 1, 0, OrderType::limit(), 120)).has_value());
  EXPECT_TRUE(std::holds_alternative<os::CloseCreated>(pool_.find("reduce")->second.state));
  EXPECT_EQ(balance(), 800.0);  // a closing order holds nothing back
}

TEST_F(OrderPoolMachine, FillReportsRecordWhatTheyAddAndTheStatusPlaysNoPart) {
  ASSERT_TRUE(apply(update("o", OrderSide::Buy, 5, 0)).has_value());
  ASSERT_TRUE(apply(update("o", OrderSide::Buy, 5, 2)).has_value());
  ASSERT_TRUE(apply(update("o", OrderSide::Buy, 5, 2)).has_value());  // repeated: nothing new
  auto last = update("o", OrderSide::Buy, 5, 5);
  last.status = ex::entities::OrderStatus::Created;
  ASSERT_TRUE(apply(last).has_value());
  const auto& history = state_.trades.at(kBtcUsdt);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].quantity, 2);
  EXPECT_EQ(history[1].quantity, 3);
  const PooledOrder& order = pool_.find("o")->second;
  ASSERT_TRUE(std::holds_alternative<os::OpenFilled>(order.state));
  EXPECT_EQ(std::get<os::OpenFilled>(order.state).trades, history);
  EXPECT_EQ(apply(update("o", OrderSide::Buy, 5, 5)).error().message(), "Order o has already been filled");

  remove_completed_from_order_pool(pool_);
  EXPECT_TRUE(pool_.empty());
}

TEST_F(OrderPoolMachine, WithdrawingOrdersGivesBackWhatTheirUnfilledPartHoldsAndTellsOfEachOnce) {
  using ex::entities::OrderStatus;
  ASSERT_TRUE(apply(update("partly", OrderSide::Buy, 5, 0)).has_value());
  ASSERT_TRUE(apply(update("partly", OrderSide::Buy, 5, 2)).has_value());
  ASSERT_TRUE(apply(update("whole", OrderSide::Buy, 1, 0, OrderType::limit(), 80)).has_value());
  ASSERT_TRUE(apply(update("kept", OrderSide::Buy, 1, 0, OrderType::limit(), 70)).has_value());
  ASSERT_EQ(balance(), 1'000.0 - 500 - 80 - 70);
  OrderPools pools{{kBtcUsdt, pool_}};
  StopOrders stops;
  stops[kBtcUsdt][StopOrderKey{100, 95}] = {{ClientOrderId{"partly"}, OrderRequest{}}, {ClientOrderId{"x"}, OrderRequest{}}};
  std::vector<statistics::Performance> permutations;
  LocalStates local{pools, stops, state_, permutations};
  auto [tx, rx] = zt_core::sync::broadcast<UnifiedOrderUpdate>(8);
  const DateTime now = kT0 + std::chrono::minutes{5};

  const auto withdrawn = withdraw_pooled_orders_if(local, kBtcUsdt, now, tx, [](const PooledOrder& order) {
    return order.associated_order_param().order_type == OrderType::market() || order.reserve_price == 80;
  });
  ASSERT_TRUE(withdrawn.has_value()) << withdrawn.error().message();
  EXPECT_EQ(*withdrawn, 2u);
  EXPECT_EQ(balance(), 1'000.0 - 200 - 70);  // 3 unfilled at 100 and 1 at 80 come back
  EXPECT_FALSE(pools.at(kBtcUsdt).contains("partly"));
  EXPECT_TRUE(pools.at(kBtcUsdt).contains("kept"));
  ASSERT_EQ(stops.at(kBtcUsdt).size(), 1u);
  EXPECT_EQ(stops.at(kBtcUsdt).begin()->second.size(), 1u);  // only its own stop entry goes

  // A withdrawn order is gone: a second withdrawal, or a refusal of it, tells nothing more.
  const auto again = withdraw_pooled_order(state_, pools.at(kBtcUsdt), stops.at(kBtcUsdt), "partly", now, tx,
                                           OrderStatus::Rejected);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
  ASSERT_TRUE(withdraw_pooled_order(state_, pools.at(kBtcUsdt), stops.at(kBtcUsdt), "kept", now, tx,
                                    OrderStatus::Rejected).value());
  struct Told {
    std::string id;
    OrderStatus status;
    double size, filled, remain, price;
    DateTime at;
    bool operator==(const Told&) const = default;
  };
  std::vector<Told> told;
  while (auto next = rx.try_recv())
    told.push_back({next->client_order_id, next->status, next->size, next->filled_size, next->remain_size, next->price,
                    next->updated_time});
  EXPECT_EQ(told, (std::vector<Told>{{"partly", OrderStatus::PartiallyFilledCancelled, 5, 2, 3, 100, now},
                                     {"whole", OrderStatus::Cancelled, 1, 0, 1, 80, now},
                                     {"kept", OrderStatus::Rejected, 1, 0, 1, 70, now}}));
}

TEST(LocalTraderPrimitive, NeedsTheLocalStatesAndTheOrderUpdateSender) {
  auto [tx, rx] = zt_core::sync::broadcast<UnifiedOrderUpdate>(4);
  auto trades = zt_core::sync::broadcast<Trade>(4).first;
  UnifiedOrderUpdate update;
  EXPECT_EQ(run(LocalTrader::handle_order_update(nullptr, std::nullopt, tx, trades, update, nullptr)).error().message(),
            "LocalTrader must pass in LocalTraderState");
  OrderPools pools;
  StopOrders stops;
  TraderState state;
  std::vector<statistics::Performance> permutations;
  LocalStates local{pools, stops, state, permutations};
  EXPECT_EQ(run(LocalTrader::handle_order_update(nullptr, local, std::nullopt, trades, update, nullptr)).error().message(),
            "LocalTrader's handle_order_update must have order_update_tx");
  EXPECT_EQ(run(LocalTrader::handle_order_execution(local, kBtcUsdt, tx, trades)).error().message(),
            "[Runtime: OrderExecution] Failed to retrieve market data due to unrecognized symbol BTC/USDT");
}

}  // namespace
}  // namespace kestrelia::testing
