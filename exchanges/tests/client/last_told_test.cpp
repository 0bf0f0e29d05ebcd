// What a whole state read back or pushed after a reconnection owes beside what it lists: a closed record of each
// position last told open and a zero of each coin last told held that it no longer lists, once, in front.
#include "zt_exchanges/client/last_told.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace last_told_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_exchanges::client::listener::flat_side;
using zt_exchanges::client::listener::LastTold;

UnifiedPosition position(std::string base, double quantity, PositionSide side) {
  return UnifiedPosition{.symbol = {std::move(base), "USDT"},
                         .quantity = quantity,
                         .entry_price = 100,
                         .position_side = side,
                         .margin = PositionMargin::Cross,
                         .leverage = 10,
                         .exchange = Exchange::BybitLinear};
}

UnifiedBalance coin(std::string name, double balance) {
  return UnifiedBalance{.exchange = Exchange::BybitLinear,
                        .coin = std::move(name),
                        .wallet_balance = balance,
                        .available_balance = balance,
                        .initial_margin = 1.0};
}

std::string text(const std::vector<UnifiedPosition>& list) {
  std::string out;
  for (const auto& p : list)
    out += (out.empty() ? "" : ", ") + p.symbol.to_string() + " " + std::string{to_string(p.position_side)} + " " +
           std::to_string(p.quantity).substr(0, 3);
  return out;
}

std::string text(const std::vector<UnifiedBalance>& list) {
  std::string out;
  for (const auto& b : list)
    out += (out.empty() ? "" : ", ") + b.coin + " " + std::to_string(b.wallet_balance).substr(0, 3);
  return out;
}

// `whole` completed after `told`, as text; a second whole state of the same records owes nothing more.
template <class U>
void expect_completed_once(const std::vector<U>& told_first, const std::vector<U>& whole,
                           const std::string& expected) {
  LastTold<U> told;
  told.note(told_first);
  std::vector<U> completed = whole;
  told.complete(completed);
  EXPECT_EQ(text(completed), expected);
  std::vector<U> again = whole;
  told.complete(again);
  EXPECT_EQ(text(again), text(whole)) << "told a second time";
}

constexpr auto Long = PositionSide::OneWayLong;
constexpr auto Short = PositionSide::OneWayShort;
constexpr auto HedgeLong = PositionSide::HedgeLong;
constexpr auto HedgeShort = PositionSide::HedgeShort;
constexpr auto Closed = PositionSide::Closed;

TEST(LastTold, AWholeStateTellsClosedWhatItNoLongerListsAndInventsNothing) {
  struct Case {
    const char* name;
    std::vector<UnifiedPosition> told;   // pushed as changes, in order
    std::vector<UnifiedPosition> whole;  // read back after the reconnection
    std::string expected;
  };
  const std::vector<Case> cases{
      {"closed while away: Bybit by settle coin lists it no more", {position("BTC", 1, Long)}, {},
       "BTC/USDT Closed 0.0"},
      {"still open: nothing invented, the venue's record alone",
       {position("BTC", 1, Long)}, {position("BTC", 9, Long)}, "BTC/USDT OneWayLong 9.0"},
      {"flipped in one-way mode: the same position", {position("BTC", 1, Long)}, {position("BTC", 2, Short)},
       "BTC/USDT OneWayShort 2.0"},
      {"the flat row listed, as Gate.io does by default: no second closed record",
       {position("BTC", 1, Long)}, {position("BTC", 0, Closed)}, "BTC/USDT Closed 0.0"},
      {"closed while connected: nothing owed", {position("BTC", 1, Long), position("BTC", 0, Closed)}, {}, ""},
      {"one hedge side closed, the other listed: the closed record first, the open side after it",
       {position("BTC", 1, HedgeLong), position("BTC", 2, HedgeShort)}, {position("BTC", 2, HedgeShort)},
       "BTC/USDT Closed 0.0, BTC/USDT HedgeShort 2.0"},
      {"a hedge side's flat row pushed, the other side gone while away: that side told closed",
       {position("BTC", 1, HedgeLong), position("BTC", 2, HedgeShort),
        flat_side(position("BTC", 0, Closed), HedgeLong)},
       {}, "BTC/USDT Closed 0.0"},
      {"both hedge sides gone: one closed record for the symbol",
       {position("BTC", 1, HedgeLong), position("BTC", 2, HedgeShort)}, {}, "BTC/USDT Closed 0.0"},
      {"one of two gone", {position("BTC", 1, Long), position("ETH", 3, Long)}, {position("ETH", 3, Long)},
       "BTC/USDT Closed 0.0, ETH/USDT OneWayLong 3.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_completed_once(c.told, c.whole, c.expected);
  }
}

TEST(LastTold, AClosedRecordKeepsTheMarginAndLeverageAndHoldsNothing) {
  LastTold<UnifiedPosition> told;
  told.note({position("BTC", 1, Long)});
  std::vector<UnifiedPosition> whole;
  told.complete(whole);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0], (UnifiedPosition{.symbol = {"BTC", "USDT"},
                                       .position_side = Closed,
                                       .margin = PositionMargin::Cross,
                                       .leverage = 10,
                                       .exchange = Exchange::BybitLinear}));
}

// A whole state in pages (OKX's snapshot): what an earlier page listed is listed.
TEST(LastTold, EarlierPagesCountAsListed) {
  LastTold<UnifiedPosition> told;
  told.note({position("BTC", 1, Long), position("ETH", 1, Long), position("SOL", 1, Long)});
  const std::vector<UnifiedPosition> first_page{position("BTC", 1, Long)};
  told.note(first_page);
  std::vector<UnifiedPosition> last_page{position("ETH", 1, Long)};
  told.complete(last_page, first_page);
  EXPECT_EQ(text(last_page), "SOL/USDT Closed 0.0, ETH/USDT OneWayLong 1.0");
}

TEST(LastTold, ACoinDrainedWhileAwayIsToldZeroOnce) {
  struct Case {
    const char* name;
    std::vector<UnifiedBalance> told, whole;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"drained: Bybit leaves coins at zero out", {coin("USDT", 100), coin("USDC", 50)}, {coin("USDT", 100)},
       "USDC 0.0, USDT 100"},
      {"listed at zero (KuCoin keeps the account)", {coin("USDC", 50)}, {coin("USDC", 0)}, "USDC 0.0"},
      {"already told zero", {coin("USDC", 50), coin("USDC", 0)}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_completed_once(c.told, c.whole, c.expected);
  }
  LastTold<UnifiedBalance> told;
  told.note({coin("USDC", 50)});
  std::vector<UnifiedBalance> whole;
  told.complete(whole);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0], (UnifiedBalance{.exchange = Exchange::BybitLinear, .coin = "USDC", .initial_margin = 0.0}));
}

}  // namespace
}  // namespace last_told_test
