// Position condensing in net and hedge mode, in exact decimal steps.
#include <gtest/gtest.h>

#include <chrono>

#include "kestrelia/trader/trade.hpp"
#include "zt_core/text/debug.hpp"

namespace trade_test {
namespace {

using kestrelia::trader::condense_trades;
using kestrelia::trader::DateTime;
using kestrelia::trader::OrderSide;
using kestrelia::trader::Trade;
using kestrelia::trader::TradeType;
using namespace std::chrono_literals;

const DateTime kT0 = DateTime{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}};
const DateTime kNow = kT0 + 24h;

Trade buy(double q, double p, DateTime t, TradeType type = TradeType::Open) {
  return Trade{q, OrderSide::Buy, p, t, type};
}
Trade sell(double q, double p, DateTime t, TradeType type = TradeType::Open) {
  return Trade{q, OrderSide::Sell, p, t, type};
}

TEST(CondenseTrades, NetModeFoldsInTimeOrder) {
  struct Case {
    const char* name;
    std::vector<Trade> history;
    double quantity;
    double price;
    OrderSide side;
  };
  const Case cases[] = {
      {"adds at the weighted average", {buy(1, 100, kT0), buy(1, 110, kT0 + 1s)}, 2, 105, OrderSide::Buy},
      {"reduces and keeps the average", {buy(2, 100, kT0), sell(0.5, 120, kT0 + 1s)}, 1.5, 100, OrderSide::Buy},
      {"reverses at the reversing price", {buy(1, 100, kT0), sell(3, 90, kT0 + 1s)}, 2, 90, OrderSide::Sell},
      {"flat keeps side and average", {buy(1, 100, kT0), sell(1, 120, kT0 + 1s)}, 0, 100, OrderSide::Buy},
      {"out of order history", {buy(1, 110, kT0 + 2s), sell(2, 50, kT0), buy(3, 60, kT0 + 1s)}, 2, 85,
       OrderSide::Buy},
      // 0.1 + 0.2 is 0.30000000000000004 in doubles; the decimal steps keep it exact.
      {"exact decimal steps", {buy(0.1, 3, kT0), buy(0.2, 3, kT0 + 1s)}, 0.3, 3, OrderSide::Buy},
      {"equal times keep history order", {buy(1, 100, kT0), sell(3, 90, kT0), buy(2, 95, kT0)}, 0, 90,
       OrderSide::Sell},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto condensed = condense_trades(c.history, false, kNow);
    ASSERT_TRUE(condensed.has_value()) << condensed.error().message();
    ASSERT_TRUE(condensed->has_value());
    ASSERT_EQ((*condensed)->size(), 1u);
    const Trade& net = (**condensed)[0];
    EXPECT_EQ(net.quantity, c.quantity);
    EXPECT_EQ(net.entry_price, c.price);
    EXPECT_EQ(net.side, c.side);
    EXPECT_EQ(net.trade_type, TradeType::Open);
    EXPECT_EQ(net.entry_time, std::max_element(c.history.begin(), c.history.end(), [](auto& a, auto& b) {
                                return a.entry_time < b.entry_time;
                              })->entry_time);
  }
}

TEST(CondenseTrades, EmptyAndSingleHistories) {
  auto empty = condense_trades({}, false, kNow);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());

  const Trade lone_close = sell(2, 50, kT0, TradeType::Close);
  auto net = condense_trades({lone_close}, false, kNow);
  ASSERT_TRUE(net.has_value() && net->has_value());
  EXPECT_EQ(**net, std::vector<Trade>{lone_close});

  auto hedge = condense_trades({lone_close}, true, kNow);
  ASSERT_TRUE(hedge.has_value() && hedge->has_value());
  EXPECT_EQ(**hedge, (std::vector<Trade>{Trade{0, OrderSide::Buy, 0, kNow, TradeType::Open}, lone_close}));
}

TEST(CondenseTrades, HedgeModeKeepsTwoSides) {
  auto sides = condense_trades(
      {buy(1, 100, kT0), sell(2, 110, kT0 + 1s), buy(1, 105, kT0 + 2s, TradeType::Close)}, true, kNow);
  ASSERT_TRUE(sides.has_value() && sides->has_value());
  EXPECT_EQ(zt_core::text::debug(**sides),
            "[Trade { quantity: 1.0, side: Buy, entry_price: 100.0, entry_time: 2024-01-02T00:00:00Z, trade_type: "
            "Open }, Trade { quantity: 1.0, side: Sell, entry_price: 110.0, entry_time: 2024-01-02T00:00:00Z, "
            "trade_type: Open }]");
}

TEST(CondenseTrades, HedgeOverCloseLeavesTheSideFlat) {
  // Closing 3 of a long 1 flattens the long side and leaves the short side alone.
  auto sides = condense_trades(
      {buy(1, 100, kT0), sell(2, 110, kT0 + 1s), sell(3, 105, kT0 + 2s, TradeType::Close)}, true, kNow);
  ASSERT_TRUE(sides.has_value() && sides->has_value());
  EXPECT_EQ((**sides)[0].quantity, 0.0);
  EXPECT_EQ((**sides)[0].entry_price, 0.0);
  EXPECT_EQ((**sides)[1].quantity, 2.0);
  EXPECT_EQ((**sides)[1].entry_price, 110.0);
}

TEST(CondenseTrades, ZeroQuantitiesAndUnrepresentableValues) {
  auto zeros = condense_trades({buy(0, 100, kT0), buy(0, 110, kT0 + 1s)}, false, kNow);
  ASSERT_TRUE(zeros.has_value() && zeros->has_value());
  EXPECT_EQ((**zeros)[0].quantity, 0.0);

  auto nan = condense_trades({buy(1, 100, kT0), buy(1, std::nan(""), kT0 + 1s)}, false, kNow);
  EXPECT_FALSE(nan.has_value());
}

}  // namespace

// A history read after every trade gives what condensing the whole list gives, in both modes, for a sequence
// that adds, reduces, reverses, closes more than it holds, repeats times and arrives out of order once.
TEST(TradeHistory, ReadAfterEachTradeEqualsTheWholeFold) {
  using kestrelia::trader::TradeHistory;
  std::vector<Trade> sequence;
  const double prices[] = {100.1, 99.7, 101.3, 98.25, 102.0, 97.5, 100.0};
  for (int i = 0; i < 60; ++i) {
    const double q = 0.1 * (1 + i % 7);
    const double p = prices[i % 7] + 0.01 * i;
    const DateTime t = kT0 + std::chrono::seconds{i / 2};  // pairs of equal times
    const TradeType type = i % 5 == 4 ? TradeType::Close : TradeType::Open;
    sequence.push_back(i % 3 == 2 ? sell(q * 2, p, t, type) : buy(q, p, t, type));
  }
  sequence.insert(sequence.begin() + 40, buy(0.3, 95.5, kT0 + 3s));  // older than what came before it
  for (const bool hedge : {false, true}) {
    SCOPED_TRACE(hedge ? "hedge" : "net");
    TradeHistory history;
    std::vector<Trade> plain;
    for (const Trade& trade : sequence) {
      history.push_back(trade);
      plain.push_back(trade);
      auto kept = history.condensed(hedge, kNow);
      auto whole = condense_trades(plain, hedge, kNow);
      ASSERT_TRUE(kept && whole);
      ASSERT_EQ(*kept, *whole) << "after " << plain.size() << " trades";
    }
    // Cleared (a new permutation), it starts again from nothing.
    history.clear();
    EXPECT_FALSE(history.condensed(hedge, kNow)->has_value());
    history.push_back(sell(1, 50, kT0));
    history.push_back(sell(1, 70, kT0 + 1s));
    EXPECT_EQ(*history.condensed(hedge, kNow), *condense_trades(history.trades(), hedge, kNow));
  }
  // A failing trade fails every read, as the whole fold does.
  TradeHistory broken{buy(1, 100, kT0), buy(1, std::nan(""), kT0 + 1s)};
  EXPECT_FALSE(broken.condensed(false, kNow));
  broken.push_back(buy(1, 100, kT0 + 2s));
  EXPECT_FALSE(broken.condensed(false, kNow));
}
}  // namespace trade_test
