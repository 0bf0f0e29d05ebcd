// What a listener tells of a list: a whole state owes a closed record of each position last told open and a zero of
// each coin last told held that it no longer lists, once, in front; a record older by the venue's clock than what
// was last told of its side, or equal to it in time and content, is not told; what a list closes comes first.
#include "zt_exchanges/client/last_told.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace last_told_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_exchanges::client::listener::HedgeSide;
using zt_exchanges::client::listener::LastTold;
using zt_exchanges::client::listener::LeftOut;
using zt_exchanges::client::listener::Listed;
using zt_exchanges::client::listener::Listing;
using zt_exchanges::client::listener::Part;
using zt_exchanges::client::listener::Stamp;

constexpr auto Long = PositionSide::OneWayLong;
constexpr auto Short = PositionSide::OneWayShort;
constexpr auto HedgeLong = PositionSide::HedgeLong;
constexpr auto HedgeShort = PositionSide::HedgeShort;
constexpr auto Closed = PositionSide::Closed;

// At `seconds` past a fixed moment; none without.
Stamp at(std::optional<int> seconds) {
  if (!seconds) return std::nullopt;
  return zt_core::utils::time::DateTime{std::chrono::seconds{1'700'000'000 + *seconds}};
}

// A position as a venue's conversion lists it: the hedge side follows the unified side, and a flat side names its
// own (`flat` HedgeLong or HedgeShort with side Closed).
// Named by its venue as "<base>USDT", as listing() names it.
Listed<UnifiedPosition> position(std::string base, double quantity, PositionSide side,
                                 std::optional<int> seconds = std::nullopt, HedgeSide flat = HedgeSide::None) {
  const HedgeSide hedge = side == HedgeLong ? HedgeSide::Long : side == HedgeShort ? HedgeSide::Short : flat;
  Listed<UnifiedPosition> listed{UnifiedPosition{.symbol = {base, "USDT"},
                                                 .quantity = quantity,
                                                 .entry_price = 100,
                                                 .position_side = side,
                                                 .margin = PositionMargin::Cross,
                                                 .leverage = 10,
                                                 .exchange = Exchange::BybitLinear},
                                 hedge, at(seconds)};
  listed.symbol = base + "USDT";
  return listed;
}

Listed<UnifiedPosition> flat(std::string base, HedgeSide side, std::optional<int> seconds = std::nullopt) {
  return position(std::move(base), 0, Closed, seconds, side);
}

Listed<UnifiedBalance> coin(std::string name, double balance) {
  Listed<UnifiedBalance> listed{UnifiedBalance{.exchange = Exchange::BybitLinear,
                                               .coin = name,
                                               .wallet_balance = balance,
                                               .available_balance = balance,
                                               .initial_margin = 1.0},
                                HedgeSide::None, std::nullopt};
  listed.symbol = std::move(name);
  return listed;
}

// The whole state, with what its reading or conversion left out.
template <class U>
Listing<U> whole_of(std::vector<Listed<U>> records, std::vector<LeftOut> left_out = {}) {
  return Listing<U>{.part = Part::Whole, .records = std::move(records), .left_out = std::move(left_out)};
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

template <class U>
LastTold<U> told_after(const std::vector<std::vector<Listed<U>>>& pushes) {
  LastTold<U> told;
  for (const auto& push : pushes) (void)told.change(push);
  return told;
}

// `whole` told after the pushes, as text; the same whole state again owes nothing more, and tells nothing when its
// records carry times (equal in time and content), or each of its records again when they carry none.
template <class U>
void expect_whole(const std::vector<std::vector<Listed<U>>>& pushes, const std::vector<Listed<U>>& whole,
                  const std::string& expected) {
  LastTold<U> told = told_after(pushes);
  EXPECT_EQ(text(told.whole(whole_of(whole))), expected);
  const bool stamped = !whole.empty() && whole.front().stamp.has_value();
  EXPECT_EQ(told.whole(whole_of(whole)).size(), stamped ? 0u : whole.size()) << "owed or told a second time";
}

TEST(LastTold, AWholeStateTellsClosedWhatItNoLongerListsAndInventsNothing) {
  struct Case {
    const char* name;
    std::vector<std::vector<Listed<UnifiedPosition>>> pushes;  // told as changes, in order
    std::vector<Listed<UnifiedPosition>> whole;                 // read back after the reconnection
    std::string expected;
  };
  const std::vector<Case> cases{
      {"closed while away: Bybit by settle coin lists it no more", {{position("BTC", 1, Long)}}, {},
       "BTC/USDT Closed 0.0"},
      {"still open: nothing invented, the venue's record alone", {{position("BTC", 1, Long)}},
       {position("BTC", 9, Long)}, "BTC/USDT OneWayLong 9.0"},
      {"flipped in one-way mode: the same position", {{position("BTC", 1, Long)}}, {position("BTC", 2, Short)},
       "BTC/USDT OneWayShort 2.0"},
      {"the flat row listed, as Gate.io does by default: no second closed record", {{position("BTC", 1, Long)}},
       {position("BTC", 0, Closed)}, "BTC/USDT Closed 0.0"},
      {"closed while connected: nothing owed", {{position("BTC", 1, Long)}, {position("BTC", 0, Closed)}}, {}, ""},
      {"one hedge side closed, the other listed: the closed record first, the open side after it",
       {{position("BTC", 1, HedgeLong)}, {position("BTC", 2, HedgeShort)}}, {position("BTC", 2, HedgeShort)},
       "BTC/USDT Closed 0.0, BTC/USDT HedgeShort 2.0"},
      {"a hedge side's flat row pushed, the other side gone while away: that side told closed",
       {{position("BTC", 1, HedgeLong)}, {position("BTC", 2, HedgeShort)}, {flat("BTC", HedgeSide::Long)}}, {},
       "BTC/USDT Closed 0.0"},
      {"both hedge sides gone: one closed record for the symbol",
       {{position("BTC", 1, HedgeLong)}, {position("BTC", 2, HedgeShort)}}, {}, "BTC/USDT Closed 0.0"},
      {"one of two gone", {{position("BTC", 1, Long)}, {position("ETH", 3, Long)}}, {position("ETH", 3, Long)},
       "BTC/USDT Closed 0.0, ETH/USDT OneWayLong 3.0"},
      // Gate.io lists both sides of a dual-mode contract, the flat one at size 0, in either order.
      {"a flat short listed after the open long: told first, and the long kept",
       {{position("BTC", 2, HedgeLong)}, {position("BTC", 3, HedgeShort)}},
       {position("BTC", 2, HedgeLong), flat("BTC", HedgeSide::Short)},
       "BTC/USDT Closed 0.0, BTC/USDT HedgeLong 2.0"},
      {"a flat short listed before the open long",
       {{position("BTC", 2, HedgeLong)}, {position("BTC", 3, HedgeShort)}},
       {flat("BTC", HedgeSide::Short), position("BTC", 2, HedgeLong)},
       "BTC/USDT Closed 0.0, BTC/USDT HedgeLong 2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_whole(c.pushes, c.whole, c.expected);
  }
}

// A flat side listed beside the open one is kept by its own side: the open side stays told open, so a whole
// state that no longer lists it owes its close.
TEST(LastTold, AFlatHedgeSideClosesItsSideAloneAndIsToldAheadOfTheOpenOne) {
  for (const bool flat_first : {false, true}) {
    SCOPED_TRACE(flat_first ? "the flat short first" : "the open long first");
    LastTold<UnifiedPosition> told = told_after<UnifiedPosition>({{position("BTC", 2, HedgeLong)},
                                                                   {position("BTC", 3, HedgeShort)}});
    std::vector<Listed<UnifiedPosition>> push{position("BTC", 2, HedgeLong, 5), flat("BTC", HedgeSide::Short, 5)};
    if (flat_first) std::swap(push.front(), push.back());
    EXPECT_EQ(text(told.change(push)), "BTC/USDT Closed 0.0, BTC/USDT HedgeLong 2.0");
    EXPECT_EQ(text(told.whole(whole_of<UnifiedPosition>({}))), "BTC/USDT Closed 0.0") << "the long was forgotten";
  }
}

// A whole state that left records out spares each by the key it names: the venue's symbol and, where it read, its
// hedge side; a record whose own symbol did not read spares every one. Every other position told open that it does
// not list is told closed, first.
TEST(LastTold, AWholeStateSparesWhatItLeftOutAndClosesTheRest) {
  const auto left = [](std::string symbol, std::optional<HedgeSide> side = std::nullopt) {
    return LeftOut{std::move(symbol), side, "did not read"};
  };
  struct Case {
    const char* name;
    std::vector<std::vector<Listed<UnifiedPosition>>> pushes;
    std::vector<Listed<UnifiedPosition>> whole;
    std::vector<LeftOut> left_out;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"a contract the instruments do not hold spares nothing told", {{position("BTC", 1, Long)}}, {},
       {left("SOLUSDT")}, "BTC/USDT Closed 0.0"},
      {"a told symbol's record left out: that symbol alone spared",
       {{position("BTC", 1, Long), position("ETH", 1, Long)}}, {}, {left("BTCUSDT")}, "ETH/USDT Closed 0.0"},
      {"a hedge side left out: the other side closes, the spared one follows as told",
       {{position("BTC", 1, HedgeLong)}, {position("BTC", 2, HedgeShort)}}, {}, {left("BTCUSDT", HedgeSide::Short)},
       "BTC/USDT Closed 0.0, BTC/USDT HedgeShort 2.0"},
      {"a record whose side did not read spares both sides",
       {{position("BTC", 1, HedgeLong)}, {position("BTC", 2, HedgeShort)}}, {}, {left("BTCUSDT")}, ""},
      {"a record whose symbol did not read spares every position",
       {{position("BTC", 1, Long), position("ETH", 1, Long)}}, {}, {left("")}, ""},
      {"listed records are told as ever beside what is spared",
       {{position("BTC", 1, Long), position("ETH", 1, Long), position("SOL", 1, Long)}}, {position("ETH", 2, Long)},
       {left("SOLUSDT")}, "BTC/USDT Closed 0.0, ETH/USDT OneWayLong 2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LastTold<UnifiedPosition> told = told_after(c.pushes);
    EXPECT_EQ(text(told.whole(whole_of(c.whole, c.left_out))), c.expected);
  }

  // Spared, not forgotten: a later whole state that no longer lists it, and leaves nothing out, closes it.
  LastTold<UnifiedPosition> told = told_after<UnifiedPosition>({{position("BTC", 1, Long)}});
  EXPECT_EQ(text(told.whole(whole_of<UnifiedPosition>({}, {left("BTCUSDT")}))), "");
  EXPECT_EQ(text(told.whole(whole_of<UnifiedPosition>({}))), "BTC/USDT Closed 0.0");

  // What an earlier page left out is spared on the last page too, and what it listed counts as listed.
  LastTold<UnifiedPosition> paged =
      told_after<UnifiedPosition>({{position("BTC", 1, Long), position("ETH", 1, Long), position("SOL", 1, Long)}});
  EXPECT_EQ(text(paged.whole(whole_of<UnifiedPosition>({}),
                             whole_of<UnifiedPosition>({position("SOL", 1, Long)}, {left("ETHUSDT")}))),
            "BTC/USDT Closed 0.0");

  // A wallet: a coin left out is spared, an account left out (its coins unknown) spares every coin.
  for (const bool account : {false, true}) {
    SCOPED_TRACE(account ? "an account left out" : "a coin left out");
    LastTold<UnifiedBalance> wallet =
        told_after<UnifiedBalance>({{coin("USDT", 100), coin("USDC", 50), coin("BTC", 1)}});
    EXPECT_EQ(text(wallet.whole(whole_of<UnifiedBalance>({coin("USDT", 100)}, {left(account ? "" : "USDC")}))),
              account ? "USDT 100" : "BTC 0.0, USDT 100");
  }
}

// A venue in hedge mode pushes what changed: a flat side alone. Its `Closed` names no side, so the sides of its
// symbol still open follow it, as last told, and a user applying the update in order keeps them.
TEST(LastTold, AFlatSidePushedAloneIsFollowedByTheSidesStillOpen) {
  LastTold<UnifiedPosition> told = told_after<UnifiedPosition>(
      {{position("BTC", 1, HedgeLong, 0)}, {position("BTC", 2, HedgeShort, 0)}, {position("ETH", 3, Long, 0)}});
  EXPECT_EQ(text(told.change({flat("BTC", HedgeSide::Short, 5)})), "BTC/USDT Closed 0.0, BTC/USDT HedgeLong 1.0");
  EXPECT_EQ(text(told.change({flat("BTC", HedgeSide::Short, 5)})), "") << "told twice";
  EXPECT_EQ(text(told.change({flat("BTC", HedgeSide::Short, 4)})), "") << "an older push told over a newer one";
  EXPECT_EQ(text(told.change({flat("BTC", HedgeSide::Long, 6)})), "BTC/USDT Closed 0.0");
  EXPECT_EQ(text(told.whole(whole_of<UnifiedPosition>({position("ETH", 3, Long, 0)}))), "") << "nothing owed";
}

// Binance's whole open list: a side it does not list is closed, unless what it left out may be it; then it stands
// as last told.
TEST(LastTold, AWholeOpenListKeepsWhatItLeftOutAsTold) {
  LastTold<UnifiedPosition> told;
  EXPECT_EQ(text(told.newest(whole_of<UnifiedPosition>({position("BTC", 1, HedgeLong), position("ETH", 2, Long)}))),
            "BTC/USDT HedgeLong 1.0, ETH/USDT OneWayLong 2.0");
  const auto spared = whole_of<UnifiedPosition>({}, {LeftOut{"BTCUSDT", HedgeSide::Long, "did not read"}});
  EXPECT_EQ(text(told.newest(spared)), "BTC/USDT HedgeLong 1.0");
  EXPECT_EQ(text(told.newest(whole_of<UnifiedPosition>({}))), "");
  EXPECT_EQ(text(told.newest(spared)), "") << "closed, it is no longer spared";
}

// The venue's clock decides: a record older than what was last told of its side is not told over it, pushed or
// listed in a whole state, and a whole state does not tell closed a side it lists too old to be told; a record
// equal in time and content is not told again, one newer or of another content at the same time is. Where either
// carries no time, every record is told, as the venue gives no order.
TEST(LastTold, ARecordOlderThanWhatWasToldIsNotToldOverIt) {
  struct Case {
    const char* name;
    std::vector<std::vector<Listed<UnifiedPosition>>> pushes;
    std::vector<Listed<UnifiedPosition>> listed;
    bool whole;  // listed as the whole state, else as a change
    std::string expected;
  };
  const std::vector<Case> cases{
      {"a read-back lagging a pushed close", {{position("BTC", 1, Long, 0)}, {position("BTC", 0, Closed, 10)}},
       {position("BTC", 1, Long, 5)}, true, ""},
      {"a push held behind a newer read-back", {{position("BTC", 3, Long, 10)}}, {position("BTC", 2, Long, 0)}, false,
       ""},
      {"a whole state listing a side too old still lists it: nothing owed", {{position("BTC", 3, HedgeLong, 10)}},
       {position("BTC", 2, HedgeLong, 0)}, true, ""},
      {"equal in time and content: not told again", {{position("BTC", 3, Long, 10)}}, {position("BTC", 3, Long, 10)},
       false, ""},
      {"newer", {{position("BTC", 3, Long, 10)}}, {position("BTC", 2, Long, 11)}, true, "BTC/USDT OneWayLong 2.0"},
      {"another content at the same time", {{position("BTC", 3, Long, 10)}}, {position("BTC", 2, Long, 10)}, false,
       "BTC/USDT OneWayLong 2.0"},
      {"no time on what was told", {{position("BTC", 3, Long)}}, {position("BTC", 3, Long, 0)}, false,
       "BTC/USDT OneWayLong 3.0"},
      {"no time on the record", {{position("BTC", 3, Long, 10)}}, {position("BTC", 2, Long)}, true,
       "BTC/USDT OneWayLong 2.0"},
      {"each side by its own time", {{position("BTC", 1, HedgeLong, 10)}, {position("BTC", 1, HedgeShort, 0)}},
       {position("BTC", 2, HedgeLong, 5), position("BTC", 2, HedgeShort, 5)}, false, "BTC/USDT HedgeShort 2.0"},
      // The user applies a side-less `Closed` to the whole symbol: a side the list lists open follows it as last
      // told, even when its record is not news.
      {"a side closed beside one listed as told", {{position("BTC", 1, HedgeLong, 0)}, {position("BTC", 2, HedgeShort, 0)}},
       {position("BTC", 1, HedgeLong, 0), flat("BTC", HedgeSide::Short, 5)}, true,
       "BTC/USDT Closed 0.0, BTC/USDT HedgeLong 1.0"},
      {"a side closed beside one listed too old", {{position("BTC", 3, HedgeLong, 10)}, {position("BTC", 2, HedgeShort, 0)}},
       {flat("BTC", HedgeSide::Short, 5), position("BTC", 1, HedgeLong, 0)}, false,
       "BTC/USDT Closed 0.0, BTC/USDT HedgeLong 3.0"},
      {"one position listed twice: its last record", {{position("BTC", 3, Long, 0)}},
       {position("BTC", 4, Long, 5), position("BTC", 0, Closed, 6)}, false, "BTC/USDT Closed 0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LastTold<UnifiedPosition> told = told_after(c.pushes);
    EXPECT_EQ(text(c.whole ? told.whole(whole_of(c.listed)) : told.change(c.listed)), c.expected);
  }
}

TEST(LastTold, AClosedRecordKeepsTheMarginAndLeverageAndHoldsNothing) {
  LastTold<UnifiedPosition> told = told_after<UnifiedPosition>({{position("BTC", 1, Long)}});
  const std::vector<UnifiedPosition> whole = told.whole(whole_of<UnifiedPosition>({}));
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0], (UnifiedPosition{.symbol = {"BTC", "USDT"},
                                       .position_side = Closed,
                                       .margin = PositionMargin::Cross,
                                       .leverage = 10,
                                       .exchange = Exchange::BybitLinear}));
}

// A whole state in pages (OKX's snapshot): what an earlier page listed is listed.
TEST(LastTold, EarlierPagesCountAsListed) {
  LastTold<UnifiedPosition> told = told_after<UnifiedPosition>(
      {{position("BTC", 1, Long), position("ETH", 1, Long), position("SOL", 1, Long)}});
  const std::vector<Listed<UnifiedPosition>> first_page{position("BTC", 1, Long)};
  (void)told.change(first_page);
  EXPECT_EQ(text(told.whole(whole_of<UnifiedPosition>({position("ETH", 1, Long)}), whole_of(first_page))),
            "SOL/USDT Closed 0.0, ETH/USDT OneWayLong 1.0");
}

TEST(LastTold, ACoinDrainedWhileAwayIsToldZeroOnce) {
  struct Case {
    const char* name;
    std::vector<std::vector<Listed<UnifiedBalance>>> pushes;
    std::vector<Listed<UnifiedBalance>> whole;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"drained: Bybit leaves coins at zero out", {{coin("USDT", 100), coin("USDC", 50)}}, {coin("USDT", 100)},
       "USDC 0.0, USDT 100"},
      {"listed at zero (KuCoin keeps the account)", {{coin("USDC", 50)}}, {coin("USDC", 0)}, "USDC 0.0"},
      {"already told zero", {{coin("USDC", 50)}, {coin("USDC", 0)}}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_whole(c.pushes, c.whole, c.expected);
  }
  LastTold<UnifiedBalance> told = told_after<UnifiedBalance>({{coin("USDC", 50)}});
  const std::vector<UnifiedBalance> whole = told.whole(whole_of<UnifiedBalance>({}));
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0], (UnifiedBalance{.exchange = Exchange::BybitLinear, .coin = "USDC", .initial_margin = 0.0}));
}

}  // namespace
}  // namespace last_told_test
