// The order helpers: parameter checks, order kinds, extra parameters, active orders, close and cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "kestrelia/strategy/common.hpp"
#include "support/strategies.hpp"
#include "zt_core/log.hpp"

namespace {

using namespace kestrelia::strategy;
using kestrelia::Result;
using kestrelia::testing::kBtc;
using zt_core::domain::exchanges::entities::CancelOrderRequest;
using zt_core::domain::exchanges::entities::ClientOrderId;
using kestrelia::testing::ModeGuard;
using kestrelia::trader::ActiveOrder;
using kestrelia::trader::ActiveOrderParams;
using kestrelia::trader::Trade;
using kestrelia::trader::TradeType;
using zt_core::domain::exchanges::entities::ExtraParams;
using zt_core::domain::exchanges::entities::OrderType;
using zt_core::domain::exchanges::entities::TimeInForce;
using namespace std::chrono_literals;

using kestrelia::testing::run;

TEST(OrderHelpers, ParameterChecksRefuseBeforeAnythingIsSent) {
  ModeGuard net{false};
  auto live = kestrelia::testing::live(false);
  StatefulStrategy& s = *live.strategy;
  const StopParams stop{90.0, Direction::Down};
  struct Case {
    const char* message;
    Result<OrderResponse> result;
  };
  const Case cases[] = {
      {"Limit price must be None for market orders",
       run(common::market_order(s, OrderParams{.limit = 1.0, .stop = stop, .symbol = kBtc}, {}, {}, kBtc))},
      {"Stop price must be None for market orders",
       run(common::market_order(s, OrderParams{.stop = stop, .symbol = kBtc}, {}, {}, kBtc))},
      {"Limit price must be specified for limit orders",
       run(common::limit_order(s, OrderParams{.stop = stop, .symbol = kBtc}, {}, {}, kBtc))},
      {"Stop price must be None for limit orders",
       run(common::limit_order(s, OrderParams{.limit = 1.0, .stop = stop, .symbol = kBtc}, {}, {}, kBtc))},
      {"Stop params must be specified for stop orders",
       run(common::stop_order(s, OrderParams{.limit = 1.0, .symbol = kBtc}, kBtc))},
      // The simulated trader's price hint is refused with its own text on any trader, a live one included.
      {"Order market_price must be a finite number not below zero, got NaN",
       run(common::market_order(s, OrderParams{.symbol = kBtc, .market_price = std::nan("")}, {}, {}, kBtc))},
      {"Order market_price must be a finite number not below zero, got inf",
       run(common::limit_order(s, OrderParams{.limit = 1.0, .symbol = kBtc, .market_price = HUGE_VAL}, {}, {}, kBtc))},
      {"Order market_price must be a finite number not below zero, got -1",
       run(common::stop_order(s, OrderParams{.stop = stop, .symbol = kBtc, .market_price = -1.0}, kBtc))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().message(), c.message);
  }
  EXPECT_TRUE(live.trader->placed.empty());
}

TEST(OrderHelpers, ExtraParametersInPlainDecimalText) {
  ModeGuard net{false};
  auto live = kestrelia::testing::live(false);
  StatefulStrategy& s = *live.strategy;
  struct Case {
    const char* name;
    Result<OrderResponse> result;
    ExtraParams extra;
  };
  const Case cases[] = {
      {"nothing", run(common::market_order(s, OrderParams{.symbol = kBtc}, {}, {}, kBtc)), {}},
      {"take-profit only",
       run(common::market_order(s, OrderParams{.symbol = kBtc}, 110.0, {}, kBtc)),
       {{"takeProfit", "110"}, {"tpslMode", "partial"}}},
      {"both, with a price hint",
       run(common::limit_order(s, OrderParams{.limit = 99.5, .symbol = kBtc, .market_price = 0.1}, 1e21, 1e-7, kBtc)),
       {{"market_price", "0.1"},
        {"stopLoss", "0.0000001"},
        {"takeProfit", "1000000000000000000000"},
        {"tpslMode", "partial"}}},
      {"stop-loss only", run(common::limit_order(s, OrderParams{.limit = 99.5, .symbol = kBtc}, {}, 90.25, kBtc)),
       {{"stopLoss", "90.25"}, {"tpslMode", "partial"}}},
      {"stop order",
       run(common::stop_order(s, OrderParams{.stop = StopParams{95.0, Direction::Down}, .symbol = kBtc,
                                             .market_price = 101.0}, kBtc)),
       {{"market_price", "101"}, {"stop_price", "95"}}},
  };
  ASSERT_EQ(live.trader->placed.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(cases[i].result.has_value());
    EXPECT_EQ(live.trader->placed[i].extra_params, std::optional<ExtraParams>{cases[i].extra});
  }
}

TEST(OrderHelpers, OrderChoosesTheKindAndFillsTheRequest) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "simulated trader" : "live trader");
    auto live = kestrelia::testing::live(local);
    live.trader->state_mut().hedge_mode = true;  // the trader's own mode goes with its requests
    StatefulStrategy& s = *live.strategy;
    ASSERT_TRUE(run(common::order(s, OrderParams{.side = OrderSide::Sell, .quantity = 2, .reduce = true,
                                                 .symbol = kBtc})).has_value());
    ASSERT_TRUE(run(common::order(s, OrderParams{.quantity = 1, .limit = 100.0, .stop = StopParams{95, Direction::Up},
                                                 .symbol = kBtc})).has_value());
    ASSERT_TRUE(run(common::order(s, OrderParams{.quantity = 1, .stop = StopParams{95, Direction::Down},
                                                 .symbol = kBtc})).has_value());
    const auto& placed = live.trader->placed;
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0], (OrderRequest{.currency_pair = kBtc,
                                       .side = OrderSide::Sell,
                                       .order_type = OrderType::market(),
                                       .time_in_force = TimeInForce::GTC,
                                       .quantity = 2,
                                       .client_order_id = std::nullopt,
                                       .price = local ? 100.0 : 0.0,  // the latest close only in simulation
                                       .reduce_only = true,
                                       .post_only = false,
                                       .hedge_mode = true,
                                       .extra_params = ExtraParams{}}));
    EXPECT_EQ(placed[1].order_type, OrderType::stop_limit(Direction::Up, 95));
    EXPECT_EQ(placed[1].price, 100.0);
    EXPECT_EQ(placed[2].order_type, OrderType::stop_market(Direction::Down, 95));
    EXPECT_EQ(placed[2].price, 100.0);  // stop-market orders take the latest close on either trader
  }
}

TEST(OrderHelpers, OnlyPlacedOpeningLimitOrdersBecomeActiveOrders) {
  ModeGuard net{false};
  auto live = kestrelia::testing::live(false);
  StatefulStrategy& s = *live.strategy;
  auto active = [&] { return live.trader->state().active_orders->snapshot(); };

  ASSERT_TRUE(run(common::order(s, OrderParams{.side = OrderSide::Sell, .quantity = 3, .limit = 101.0, .symbol = kBtc})));
  EXPECT_EQ(active(), (std::vector<ActiveOrder>{{ActiveOrderParams{3, {}, {}, OrderSide::Sell}, "cid-1"}}));

  ASSERT_TRUE(run(common::order(s, OrderParams{.quantity = 1, .limit = 99.0, .reduce = true, .symbol = kBtc})));
  ASSERT_TRUE(run(common::order(s, OrderParams{.quantity = 1, .symbol = kBtc})));
  ASSERT_TRUE(run(common::order(s, OrderParams{.quantity = 1, .stop = StopParams{1, Direction::Up}, .symbol = kBtc})));
  ASSERT_TRUE(run(common::open(s, OrderSide::Buy, 1, std::nullopt, 110.0, 90.0, kBtc, std::nullopt)));
  live.trader->refuse_orders = "Order rejected";
  EXPECT_FALSE(run(common::order(s, OrderParams{.quantity = 1, .limit = 99.0, .symbol = kBtc})));
  EXPECT_FALSE(run(common::open(s, OrderSide::Buy, 1, 99.0, 110.0, 90.0, kBtc, std::nullopt)));
  EXPECT_EQ(active().size(), 1u);

  live.trader->refuse_orders.reset();
  ASSERT_TRUE(run(common::open(s, OrderSide::Buy, 2, 99.0, 110.0, 90.0, kBtc, std::nullopt)));
  EXPECT_EQ(active().back(), (ActiveOrder{ActiveOrderParams{2, 110.0, 90.0, OrderSide::Buy}, "cid-8"}));
  EXPECT_EQ(live.trader->placed.back().extra_params,
            (std::optional<ExtraParams>{{{"stopLoss", "90"}, {"takeProfit", "110"}, {"tpslMode", "partial"}}}));
}

TEST(OrderHelpers, MarketDataIsNeededWhereAPriceIsRead) {
  ModeGuard net{false};
  auto local = kestrelia::testing::live(true);
  const CurrencyPair eth = CurrencyPair::make("ETH", "USDT");
  auto priced = run(common::market_order(*local.strategy, OrderParams{.symbol = eth}, {}, {}, eth));
  ASSERT_FALSE(priced.has_value());
  EXPECT_EQ(priced.error().message(), "No market data for ETH/USDT: the trader has seen no data row of it");
  EXPECT_TRUE(run(common::stop_order(*local.strategy,
                                     OrderParams{.limit = 5.0, .stop = StopParams{4, Direction::Down}, .symbol = eth},
                                     eth))
                  .has_value());
}

class Close : public ::testing::Test {
 protected:
  void SetUp() override {
    built_ = kestrelia::testing::live(true);
    const auto t0 = kestrelia::trader::DateTime{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}};
    trader().state_mut().trades[kBtc] = {Trade{3, OrderSide::Buy, 100, t0, TradeType::Open},
                                         Trade{1, OrderSide::Sell, 110, t0 + 1s, TradeType::Open}};
    OrderRequest take_profit{.currency_pair = kBtc, .order_type = OrderType::limit(), .reduce_only = true};
    OrderRequest entry{.currency_pair = kBtc, .order_type = OrderType::limit()};
    OrderRequest stop{.currency_pair = kBtc, .order_type = OrderType::stop_market(Direction::Down, 1), .reduce_only = true};
    auto& pool = trader().order_pools[kBtc];
    pool["tp"] = order_state::OpenCreated{take_profit, t0};
    pool["entry"] = order_state::OpenCreated{entry, t0};
    pool["stop"] = order_state::CloseCreated{stop, t0};
  }
  Result<> close(OrderSide side, double quantity) {
    return run(common::close(*built_.strategy, side, quantity, kBtc));
  }
  kestrelia::testing::FakeTrader& trader() { return *built_.trader; }
  std::vector<std::string> pool_ids() {
    std::vector<std::string> ids;
    for (const auto& [id, state] : trader().order_pools[kBtc]) ids.push_back(id);
    return ids;
  }

  kestrelia::testing::Built<LiveStrategy> built_;
};

TEST_F(Close, NetModeClosesTheGivenQuantityWithAReduceOnlyMarketOrder) {
  ModeGuard net{false};
  ASSERT_TRUE(close(OrderSide::Sell, 1.0).has_value());  // net long 2: the side argument only picks the order side
  ASSERT_EQ(trader().placed.size(), 1u);
  EXPECT_EQ(trader().placed[0].side, OrderSide::Buy);
  EXPECT_EQ(trader().placed[0].order_type, OrderType::market());
  EXPECT_EQ(trader().placed[0].quantity, 1.0);
  EXPECT_TRUE(trader().placed[0].reduce_only);
  EXPECT_EQ(pool_ids(), (std::vector<std::string>{"tp", "entry", "stop"}));  // not the whole position; pool order

  ASSERT_TRUE(close(OrderSide::Buy, 2.0).has_value());
  EXPECT_EQ(pool_ids(), std::vector<std::string>{"tp"});
}

TEST_F(Close, AFailedClosingOrderIsReportedAndPrunesNothing) {
  ModeGuard net{false};
  trader().refuse_orders = "Insufficient funds";
  auto closed = close(OrderSide::Buy, 2.0);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message(), "Insufficient funds");
  EXPECT_EQ(pool_ids(), (std::vector<std::string>{"tp", "entry", "stop"}));
}

// Nothing to close is refused, whatever the trader: a call that only logged would tell the strategy it closed.
TEST_F(Close, NothingToCloseIsRefusedWithoutAnOrder) {
  constexpr std::string_view kRefusal = "Attempted call to strategy.close() with no position to close.";
  {
    trader().state_mut().hedge_mode = true;
    trader().state_mut().trades[kBtc].pop_back();  // long 3, no short
    auto no_short = close(OrderSide::Sell, 1.0);
    ASSERT_FALSE(no_short.has_value());
    EXPECT_EQ(no_short.error().message(), kRefusal);
    ASSERT_TRUE(close(OrderSide::Buy, 3.0).has_value());  // hedge mode never prunes
    EXPECT_EQ(pool_ids().size(), 3u);
    trader().state_mut().hedge_mode = false;
  }
  trader().state_mut().trades[kBtc].clear();
  auto no_trade = close(OrderSide::Buy, 1.0);
  ASSERT_FALSE(no_trade.has_value());
  EXPECT_EQ(no_trade.error().message(), kRefusal);
  EXPECT_EQ(trader().placed.size(), 1u);

  auto unknown = run(common::close(*built_.strategy, OrderSide::Buy, 1.0, CurrencyPair::make("ETH", "USDT")));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "Unable to close: no trade history for ETH/USDT");
}

TEST(OrderHelpers, CancelSendsTheClientOrderId) {
  auto live = kestrelia::testing::live(false);
  auto cancelled = run(common::cancel(*live.strategy, "123", kBtc));
  ASSERT_TRUE(cancelled.has_value());
  ASSERT_EQ(live.trader->cancelled.size(), 1u);
  EXPECT_EQ(live.trader->cancelled[0],
            (CancelOrderRequest{kBtc, zt_core::domain::exchanges::entities::OrderId{ClientOrderId{"123"}}, {}}));
}

}  // namespace
