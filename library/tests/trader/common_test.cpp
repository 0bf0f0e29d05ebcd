// Order-update bookkeeping and the shared update step of the traders.
#include <gtest/gtest.h>

#include <chrono>

#include "kestrelia/trader/common.hpp"
#include "support/fake_trader.hpp"
#include "zt_core/log.hpp"

namespace kestrelia::trader {
namespace {

using kestrelia::Result;
using zt_core::domain::exchanges::entities::Direction;
using zt_core::domain::exchanges::entities::OrderStatus;
using zt_core::domain::exchanges::entities::OrderType;
using zt_core::log::Level;
using namespace std::chrono_literals;

// Checks how order updates turn into recorded trades, and how one market row moves a trader's
// state forward. The order tests build updates with a helper and pass them through a small harness
// to the shared handler; the trade history, its sender and the per-order progress kept in the
// state carry over from one update to the next. A pair needs an entry in the trade history before
// its updates are accepted. The later tests run the update step on a fake trader, which must
// already hold market data, a history entry and a balance for the pair.
const CurrencyPair kBtc = CurrencyPair::make("BTC", "USDT");
const DateTime kT0 = DateTime{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}};

// Builds an update the way the handler expects it: `filled` is the order's cumulative total, not
// the latest increment, and `price` stands for the average so far. `filled_value` is not set here,
// so a test that needs fill-by-fill prices has to add it.
UnifiedOrderUpdate fill(std::string id, OrderType type, OrderSide side, OrderStatus status, double filled,
                        double remaining, double price = 100.0, bool reduce_only = false) {
  UnifiedOrderUpdate update;
  update.symbol = kBtc;
  update.order_type = type;
  update.side = side;
  // Must run before the next assignment, which moves `id` away. The prefix keeps the two ids
  // different, so a lookup that mixes them up cannot pass by luck.
  update.exchange_order_id = "x-" + id;
  update.client_order_id = std::move(id);
  update.updated_time = kT0;
  update.size = filled + remaining;
  update.filled_size = filled;
  update.remain_size = remaining;
  update.price = price;
  update.status = status;
  update.is_reduce_only = reduce_only;
  return update;
}

struct Book {
  TraderState state;
  Sender<Trade> tx;
  std::optional<Receiver<Trade>> rx;

  // `tx` is declared before `rx`, so it exists when `rx` subscribes to it. The receiver that
  // `broadcast` returns is dropped with the temporary pair, which leaves `rx` as the only one.
  // Indexing `trades` creates an empty history for the pair; without it the handler refuses the
  // update.
  Book() : tx{zt_core::sync::broadcast<Trade>(64).first}, rx{tx.subscribe()} { state.trades[kBtc]; }

  // A failed ASSERT leaves only this function, not the calling test, so the checks after a refused
  // update still run.
  void apply(UnifiedOrderUpdate update) {
    auto recorded = common::handle_order_update(state, std::move(update), tx);
    ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
  }
  std::vector<double> quantities() const {
    std::vector<double> out;
    for (const Trade& t : state.trades.at(kBtc)) out.push_back(t.quantity);
    return out;
  }
};

TEST(VerifyOrderUpdate, RefusesStatusesTheTradersDoNotHandle) {
  for (OrderStatus status : {OrderStatus::Created, OrderStatus::PartiallyFilled, OrderStatus::PartiallyFilledCancelled,
                             OrderStatus::Filled, OrderStatus::Cancelled, OrderStatus::Triggered}) {
    EXPECT_TRUE(common::verify_order_update(fill("a", OrderType::limit(), OrderSide::Buy, status, 0, 1)).has_value());
  }
  // Starts after the accepted statuses. The whole list of captured lines is compared below, so a
  // second warning for the one refusal would fail the test.
  zt_core::log::ScopedCapture capture{"kestrelia::trader::common", Level::Warn};
  auto refused = common::verify_order_update(fill("a", OrderType::limit(), OrderSide::Buy, OrderStatus::Rejected, 0, 1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "[VERIFY_ORDER_UPDATE] Received order update with status Rejected, which can't be handled locally");
  EXPECT_EQ(capture.sink().texts(),
            std::vector<std::string>{
                "[VERIFY_EXECUTION_UPDATE] Received order update with status Rejected, which will not be handled locally"});
  EXPECT_FALSE(
      common::verify_order_update(fill("a", OrderType::limit(), OrderSide::Buy, OrderStatus::UselessStatus, 0, 1))
          .has_value());
}

TEST(HandleOrderUpdate, FollowedLimitOrderRecordsEachIncrement) {
  Book book;
  // Followed means listed here under the order's client id: "lim", not "x-lim". The starting
  // quantity of 10 is what the fills below count down.
  book.state.active_orders->write([](auto& orders) {
    orders.push_back(ActiveOrder{ActiveOrderParams{10, 110.0, 90.0, OrderSide::Buy}, "lim"});
  });
  book.apply(fill("lim", OrderType::limit(), OrderSide::Buy, OrderStatus::PartiallyFilled, 4, 6));
  book.apply(fill("lim", OrderType::limit(), OrderSide::Buy, OrderStatus::Filled, 10, 0));
  EXPECT_EQ(book.quantities(), (std::vector<double>{4, 6}));
  // 10 - 4 - 6 = 0: the entry is used up but stays in the list, as `at(0)` would throw if it had
  // been removed. Progress left behind in `recorded_fills` would also fail the test.
  EXPECT_EQ(book.state.active_orders->snapshot().at(0).params.quantity, 0.0);
  EXPECT_TRUE(book.state.recorded_fills.empty());
}

TEST(HandleOrderUpdate, CumulativeFillsAreRecordedOnceWhateverTheOrderType) {
  // Updates report the cumulative filled size; recording it at each update would count fills twice.
  struct Case {
    const char* name;
    OrderType type;
    std::vector<std::pair<OrderStatus, double>> updates;  // status, cumulative filled
    std::vector<double> recorded;
  };
  // Each recorded quantity is the new cumulative size minus the part already recorded: 4, 7, 10
  // gives 4, 3, 3. The comparison is exact, and 0.3 - 0.1 in plain doubles is 0.19999999999999998,
  // so the 0.1 and 0.2 case fails if the handler merely subtracts binary floats.
  const Case cases[] = {
      {"market", OrderType::market(),
       {{OrderStatus::PartiallyFilled, 4}, {OrderStatus::PartiallyFilled, 7}, {OrderStatus::Filled, 10}},
       {4, 3, 3}},
      {"limit not followed", OrderType::limit(), {{OrderStatus::PartiallyFilled, 0.1}, {OrderStatus::Filled, 0.3}},
       {0.1, 0.2}},
      {"partially filled then cancelled", OrderType::limit(),
       {{OrderStatus::PartiallyFilled, 4}, {OrderStatus::PartiallyFilledCancelled, 7}}, {4, 3}},
      {"cancelled after a fill it had not reported", OrderType::market(),
       {{OrderStatus::PartiallyFilled, 4}, {OrderStatus::Cancelled, 5}}, {4, 1}},
      {"a repeated update adds nothing", OrderType::stop_market(Direction::Down, 90),
       {{OrderStatus::PartiallyFilled, 2}, {OrderStatus::PartiallyFilled, 2}, {OrderStatus::Filled, 2}}, {2}},
      {"created and cancelled without fills", OrderType::limit(),
       {{OrderStatus::Created, 0}, {OrderStatus::Cancelled, 0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case matters because they share the order id "o": progress left from
    // one case would be subtracted from the next.
    Book book;
    for (const auto& [status, filled] : c.updates)
      book.apply(fill("o", c.type, OrderSide::Buy, status, filled, 10 - filled));
    EXPECT_EQ(book.quantities(), c.recorded);
  }
}

// The exchange reduces the position at each fill of a reduce-only order: each is recorded as it comes (before,
// nothing was recorded until the order ended, so the position read too large meanwhile).
TEST(HandleOrderUpdate, ReduceOnlyFillsAreRecordedEachAsItComes) {
  for (OrderStatus last : {OrderStatus::Filled, OrderStatus::PartiallyFilledCancelled, OrderStatus::Cancelled}) {
    SCOPED_TRACE(zt_core::domain::exchanges::entities::to_string(last));
    Book book;
    book.apply(fill("r", OrderType::limit(), OrderSide::Sell, OrderStatus::PartiallyFilled, 2, 3, 100, true));
    EXPECT_EQ(book.quantities(), (std::vector<double>{2}));
    // The cumulative size goes from 2 to 3, so 1 is added whichever status ends the order, a plain
    // cancel included.
    book.apply(fill("r", OrderType::limit(), OrderSide::Sell, last, 3, 2, 100, true));
    EXPECT_EQ(book.quantities(), (std::vector<double>{2, 1}));
  }
}

TEST(HandleOrderUpdate, EachFillIsBookedAtItsOwnPrice) {
  // The updates' price is the order's running average; the filled value tells each fill's own price.
  struct Step {
    OrderStatus status;
    double filled;
    std::optional<double> value;  // cumulative; absent where the venue tells none
    double average;
  };
  struct Case {
    const char* name;
    bool reduce_only;
    std::vector<Step> steps;
    std::vector<std::pair<double, double>> booked;  // quantity, price
  };
  // A fill's own price is the growth in value over the growth in quantity: (3.0 - 1.0) / (0.02 -
  // 0.01) = 200, although the average reads 150. In the second case the rounded average would give
  // 133.33333333 × 0.03 - 2.0 = 1.9999999999, so a price near 200 but not equal to it; the
  // cumulative value gives 4.0 - 2.0. The last case has no earlier value to subtract, so its
  // second fill takes the average, 150.
  const Case cases[] = {
      {"two fills at 100 and 200",
       false,
       {{OrderStatus::PartiallyFilled, 0.01, 1.0, 100}, {OrderStatus::Filled, 0.02, 3.0, 150}},
       {{0.01, 100}, {0.01, 200}}},
      {"three fills whose average has no short decimal form",
       false,
       {{OrderStatus::PartiallyFilled, 0.01, 1.0, 100},
        {OrderStatus::PartiallyFilled, 0.02, 2.0, 100},
        {OrderStatus::Filled, 0.03, 4.0, 133.33333333}},
       {{0.01, 100}, {0.01, 100}, {0.01, 200}}},
      {"a repeated record books nothing", false,
       {{OrderStatus::PartiallyFilled, 0.01, 1.0, 100}, {OrderStatus::PartiallyFilled, 0.01, 1.0, 100},
        {OrderStatus::PartiallyFilledCancelled, 0.03, 5.0, 166.66666667}},
       {{0.01, 100}, {0.02, 200}}},
      {"reduce-only fills booked each as it comes",
       true,
       {{OrderStatus::PartiallyFilled, 0.01, 1.0, 100}, {OrderStatus::Filled, 0.02, 3.0, 150}},
       {{0.01, 100}, {0.01, 200}}},
      {"without values the average is all there is",
       false,
       {{OrderStatus::PartiallyFilled, 0.01, std::nullopt, 100}, {OrderStatus::Filled, 0.02, 3.0, 150}},
       {{0.01, 100}, {0.01, 150}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book;
    for (const Step& step : c.steps) {
      auto update = fill("v", OrderType::limit(), OrderSide::Sell, step.status, step.filled, 0.03 - step.filled,
                         step.average, c.reduce_only);
      update.filled_value = step.value;
      book.apply(std::move(update));
    }
    std::vector<std::pair<double, double>> booked;
    for (const Trade& t : book.state.trades.at(kBtc)) booked.emplace_back(t.quantity, t.entry_price);
    EXPECT_EQ(booked, c.booked);
    // Each case ends with a final status, so the value remembered for the order must be gone by
    // then; otherwise entries would pile up as orders finish.
    EXPECT_TRUE(book.state.recorded_values.empty());
  }
}

// The signed position runs 0, +2, +1, +2, 0, -1. A fill that moves it away from zero is an Open
// and one that moves it back is a Close, so the two last sells differ: the first flattens the
// long, the second starts a short from flat.
TEST(HandleOrderUpdate, NetModeTypesFillsByThePositionBeforeThem) {
  Book book;
  book.apply(fill("1", OrderType::market(), OrderSide::Buy, OrderStatus::Filled, 2, 0));
  book.apply(fill("2", OrderType::market(), OrderSide::Sell, OrderStatus::Filled, 1, 0));
  book.apply(fill("3", OrderType::market(), OrderSide::Buy, OrderStatus::Filled, 1, 0));
  book.apply(fill("4", OrderType::market(), OrderSide::Sell, OrderStatus::Filled, 2, 0));  // flat now
  book.apply(fill("5", OrderType::market(), OrderSide::Sell, OrderStatus::Filled, 1, 0));
  std::vector<TradeType> types;
  for (const Trade& t : book.state.trades.at(kBtc)) types.push_back(t.trade_type);
  EXPECT_EQ(types, (std::vector<TradeType>{TradeType::Open, TradeType::Close, TradeType::Open, TradeType::Close,
                                           TradeType::Open}));
}

TEST(HandleOrderUpdate, HedgeModeTypesFillsByReduceOnly) {
  Book book;
  book.state.hedge_mode = true;
  // A buy marked reduce-only is a Close even though the history is still empty: in hedge mode the
  // flag decides, not the position held before the fill.
  book.apply(fill("1", OrderType::market(), OrderSide::Buy, OrderStatus::Filled, 1, 0, 100, true));
  book.apply(fill("2", OrderType::market(), OrderSide::Sell, OrderStatus::Filled, 1, 0));
  const auto& trades = book.state.trades.at(kBtc);
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].trade_type, TradeType::Close);
  EXPECT_EQ(trades[0].side, OrderSide::Buy);
  EXPECT_EQ(trades[1].trade_type, TradeType::Open);
  EXPECT_EQ(trades[1].side, OrderSide::Sell);
}

TEST(HandleOrderUpdate, PublishesEachTradeAndKeepsItWithoutReceivers) {
  Book book;
  book.apply(fill("1", OrderType::market(), OrderSide::Buy, OrderStatus::Filled, 1.5, 0, 99.5));
  auto published = book.rx->try_recv();
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(*published, book.state.trades.at(kBtc).back());

  Book lonely;
  // Drops the only receiver, so sending the trade fails. That failure is logged as an error but
  // not returned: `apply` still succeeds and the trade stays in the history.
  lonely.rx.reset();
  zt_core::log::ScopedCapture capture{"kestrelia::trader::common", Level::Error};
  lonely.apply(fill("1", OrderType::market(), OrderSide::Buy, OrderStatus::Filled, 1, 0));
  EXPECT_EQ(lonely.quantities(), std::vector<double>{1});
  EXPECT_EQ(capture.sink().texts(),
            std::vector<std::string>{"Failed to forward trade: SendError(Trade { quantity: 1.0, side: Buy, "
                                     "entry_price: 100.0, entry_time: 2024-01-01T00:00:00Z, trade_type: Open })"});
}

TEST(HandleOrderUpdate, RefusesAPairWithoutHistory) {
  Book book;
  auto update = fill("1", OrderType::market(), OrderSide::Buy, OrderStatus::Filled, 1, 0);
  // `Book` creates a history for BTC/USDT only, so this pair has none.
  update.symbol = CurrencyPair::make("ETH", "USDT");
  auto refused = common::handle_order_update(book.state, update, book.tx);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "[Runtime: Update] Failed to retrieve trades from state due to unrecognized symbol. Symbol: ETH/USDT");
}

// Gives each test a trader that knows BTC/USDT at 100 and already has one balance of 10000, the
// entry that later updates extend.
class UpdateStep : public ::testing::Test {
 protected:
  UpdateStep() {
    trader_.know(kBtc, 100.0);
    trader_.state_mut().initial_capital = 10'000.0;
    trader_.state_mut().available_balances.push_back({10'000.0, kT0});
  }
  // The rows differ only in their close; the start is fixed at 1700000000000 ms, which is the
  // 2023-11-14 22:13:20 UTC expected in the log line.
  Result<> update(std::string close, CurrencyPair pair = kBtc) {
    return common::update(trader_,
                          kestrelia::datasource::Row::make({{"start", "1700000000000"}, {"open", "1"}, {"high", "1e6"},
                                                            {"low", "1"}, {"close", close}, {"volume", "2"}}),
                          pair, zt_core::sync::broadcast<MarketUpdate>(1).first);
  }
  void history(std::vector<Trade> trades) { trader_.state_mut().trades[kBtc] = std::move(trades); }

  kestrelia::testing::FakeTrader trader_{true};
};

TEST_F(UpdateStep, ValuesThePositionAndExtendsTheBalanceSeries) {
  struct Case {
    const char* name;
    bool hedge;
    std::vector<Trade> history;
    const char* close;
    const char* pnl;
  };
  // Unrealised profit at the close: long 2 × (110 - 100) = 20, short 1 × (50 - 40) = 10. In hedge
  // mode the two sides are valued separately and added: 1 × (110 - 100) + 2 × (120 - 110) = 30.
  const Case cases[] = {
      {"net long", false, {Trade{2, OrderSide::Buy, 100, kT0, TradeType::Open}}, "110", "20"},
      {"net short", false, {Trade{1, OrderSide::Sell, 50, kT0, TradeType::Open}}, "40", "10"},
      {"hedge", true,
       {Trade{1, OrderSide::Buy, 100, kT0, TradeType::Open}, Trade{2, OrderSide::Sell, 120, kT0 + 1s, TradeType::Open}},
       "110", "30"},
      {"no trades", false, {}, "110.5", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trader_.state_mut().hedge_mode = c.hedge;
    history(c.history);
    zt_core::log::ScopedCapture capture{"kestrelia::trader::common", Level::Debug};
    // The cases share one trader, so the series keeps growing; each case checks for one more entry
    // than it started with, not for a fixed size.
    const std::size_t before = trader_.state().available_balances.size();
    ASSERT_TRUE(update(c.close).has_value());
    const TraderState& state = trader_.state();
    EXPECT_EQ(state.market.at(kBtc).last_price, std::stod(c.close));
    ASSERT_EQ(state.available_balances.size(), before + 1);
    // The available balance is carried forward unchanged: unrealised profit appears in the log
    // line but is not added to it.
    EXPECT_EQ(state.available_balances.back().value, 10'000.0);
    EXPECT_EQ(state.available_balances.back().timestamp, state.market.at(kBtc).current_time);
    const auto texts = capture.sink().texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("[UPDATE] Updated market data {CurrencyPair", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1], std::string{"[UPDATE: BTC/USDT] Current Time: 2023-11-14 22:13:20 UTC, Unrealised Pnl: "} +
                            c.pnl + ", Initial Capital: Some(10000.0) Available Balance: 10000");
  }
}

TEST_F(UpdateStep, RefusesUnknownPairsAndRowsWithoutChangingAnything) {
  const MarketData before = trader_.state().market.at(kBtc);
  auto unknown = update("1", CurrencyPair::make("ETH", "USDT"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(),
            "[Runtime: Update] Unable to retrieve market data due to unrecognized symbol. Symbol: ETH/USDT");
  trader_.state_mut().trades.erase(kBtc);
  EXPECT_EQ(update("1").error().message(),
            "[Runtime] Unable to retrieve trades from states due to unrecognized symbol. Symbol: BTC/USDT");
  // Puts the history entry back. Without it the next call would stop at the missing trades again
  // and never show how an unreadable close is refused.
  trader_.state_mut().trades[kBtc];
  EXPECT_EQ(update("abc").error().message(), R"(failed to update: "close" "abc" cannot be read: invalid float literal)");
  // Covers all three refusals at once: none of them may have touched the market data or added a
  // balance.
  EXPECT_EQ(trader_.state().market.at(kBtc), before);
  EXPECT_EQ(trader_.state().available_balances.size(), 1u);
}

TEST_F(UpdateStep, NeedsABalanceBeforeTheFirstUpdate) {
  trader_.state_mut().available_balances.clear();
  // The second attempt shows that a refused update does not itself supply the missing balance.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = update("105");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "`update` was called before `init`");
  }
  // The price has moved from 100 to 105 although both calls failed: market data is written before
  // the balance is looked up, so this refusal, unlike those in the test above, leaves a change
  // behind.
  EXPECT_EQ(trader_.state().market.at(kBtc).last_price, 105.0);
}

}  // namespace
}  // namespace kestrelia::trader
