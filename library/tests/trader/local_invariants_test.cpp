// Seeded random strategies over small random candle tables, replayed on the simulated trader as a backtest replays
// them (each candle when it closes, then the strategy), with what must hold after every step checked against a
// model of the market and the account kept here, apart from the trader's own bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kestrelia/strategy/backtest_strategy.hpp"
#include "kestrelia/strategy/common.hpp"
#include "kestrelia/trader/order_pool.hpp"
#include "support/local_trader.hpp"
#include "support/position_book.hpp"

namespace kestrelia::testing {
namespace {
// Named apart: the test sources are compiled in batches.
namespace invariants {

constexpr auto Buy = OrderSide::Buy;
constexpr double kCapital = 2'000.0;

// One minute of the market as it traded, whether or not its candle reaches the trader.
struct Minute {
  double open, high, low, close, volume;
  bool missing;  // no 1-minute candle of it is given
};

double cents(double price) { return std::round(price * 100.0) / 100.0; }

// A random walk; a minute opens at the last close except, now and then, a given one that gaps. A missing minute
// always opens at the last close: what it traded is then what lies between the closes around it.
std::vector<Minute> market_of(std::mt19937_64& rng, int minutes, bool gaps) {
  std::uniform_real_distribution<double> unit{0.0, 1.0};
  std::normal_distribution<double> step{0.0, 0.012};
  std::vector<Minute> table;
  double last = 100.0;
  for (int m = 0; m < minutes; ++m) {
    const bool missing = gaps && unit(rng) < 0.2;
    const double open = !missing && unit(rng) < 0.2 ? cents(last * (1.0 + step(rng))) : last;
    const double close = cents(open * (1.0 + step(rng)));
    const double high = cents(std::max(open, close) * (1.0 + 0.006 * unit(rng)));
    const double low = cents(std::min(open, close) * (1.0 - 0.006 * unit(rng)));
    const double volume = std::round((0.3 + 8.0 * unit(rng)) * 10.0) / 10.0;
    table.push_back({open, high, low, close, volume, missing});
    last = close;
  }
  return table;
}

datasource::DataRow row_of(int first, int minutes, const std::vector<Minute>& table) {
  Minute span = table[first];
  span.volume = 0.0;
  for (int m = first; m < first + minutes; ++m) {
    span.high = std::max(span.high, table[m].high);
    span.low = std::min(span.low, table[m].low);
    span.close = table[m].close;
    span.volume += table[m].volume;
  }
  auto row = candle(first, span.low, span.high, span.close, std::round(span.volume * 10.0) / 10.0);
  return with_field(row, "open", zt_core::text::display_float(span.open));
}

// The account as the fills make it: the position and the cash the fills moved.
struct Book {
  PositionBook position;
  double cash = kCapital;

  void fill(const Trade& trade) { cash += position.fill(trade); }
};

struct Run {
  std::uint64_t seed;
  bool hedge;
  bool two_intervals;
  bool longer_listed_first;  // the 5-minute topic comes first in the list
  bool gaps;
  bool two_passes;
  std::vector<Minute> table;
};

class Replay {
 public:
  explicit Replay(const Run& run) : run_{run}, rng_{run.seed ^ 0x5eed} {}

  void play() {
    std::vector<std::string> topics{"candles-1m-BTC/USDT-bybit_linear"};
    if (run_.two_intervals) topics.push_back("candles-5m-BTC/USDT-bybit_linear");
    if (run_.longer_listed_first) std::reverse(topics.begin(), topics.end());
    auto params = backtest_of(topics, kCapital);
    params.hedge_mode = run_.hedge;
    auto made = make_trader(source_, params);
    ASSERT_TRUE(made);
    trader_ = made.get();
    auto built = run(strategy::BacktestStrategy::builder().params(params).trader(std::move(made)).build());
    ASSERT_TRUE(built.has_value()) << built.error().message();
    strategy_ = std::move(*built);
    auto events = run(trader_->subscribe_step_events());
    ASSERT_TRUE(events.has_value());
    updates_.emplace(std::move(events->order_updates));

    for (int pass = 0; pass < (run_.two_passes ? 2 : 1); ++pass) {
      SCOPED_TRACE("pass " + std::to_string(pass + 1));
      // As the replay does, before any row of the pass; the second is asked for as a strategy asks for it.
      if (pass > 0) ASSERT_TRUE(strategy_->continue_permutations("second", std::nullopt).has_value());
      auto started = strategy_->start_backtest_pass();
      ASSERT_TRUE(started.has_value() && *started);
      book_ = Book{PositionBook{.hedge = run_.hedge}};
      trades_seen_ = 0;
      for (int moment = 1; moment <= static_cast<int>(run_.table.size()); ++moment) {
        moment_ = moment;
        ASSERT_NO_FATAL_FAILURE(play_moment());
      }
      ASSERT_TRUE(strategy_->update_backtest_performance().has_value());
      while (updates_->try_recv()) {
      }
    }
  }

 private:
  // The candles that close at this moment, the shorter first as the replay hands them on, then the strategy.
  void play_moment() {
    std::vector<datasource::DataRow> rows;
    const int last = moment_ - 1;
    if (!run_.table[last].missing) rows.push_back(row_of(last, 1, run_.table));
    if (run_.two_intervals && moment_ % 5 == 0) rows.push_back(row_of(moment_ - 5, 5, run_.table));
    for (const auto& row : rows) {
      auto applied = strategy_->update_now(row, kBtcUsdt, minute_time(moment_));
      ASSERT_TRUE(applied && *applied) << (applied ? applied->error().message() : "not applied at once");
      ASSERT_NO_FATAL_FAILURE(check());
    }
    if (rows.empty()) return;
    // What a callback of this moment reads: the close of the minute that has just ended, never a later one.
    const MarketData& market = trader_->state().market.at(kBtcUsdt);
    EXPECT_EQ(market.last_price, run_.table[last].close) << "at minute " << moment_;
    EXPECT_LE(market.current_time, minute_time(last)) << "at minute " << moment_;
    const int actions = std::uniform_int_distribution<int>{0, 2}(rng_);
    for (int i = 0; i < actions; ++i) {
      act(market.last_price);
      ASSERT_NO_FATAL_FAILURE(check());
    }
  }

  double draw(double low, double high) { return std::uniform_real_distribution<double>{low, high}(rng_); }
  OrderSide side() { return draw(0, 1) < 0.5 ? Buy : OrderSide::Sell; }
  double quantity() { return std::round(draw(0.1, 3.0) * 10.0) / 10.0; }

  // One random order, cancel or close; a refusal is a fine answer, and the checks still hold after it.
  void act(double price) {
    strategy::BacktestStrategy& s = *strategy_;
    const OrderSide way = side();
    const double sign = way == Buy ? 1.0 : -1.0;
    strategy::OrderParams params{.side = way, .quantity = quantity(), .symbol = kBtcUsdt};
    const bool exits = draw(0, 1) < 0.4;
    const auto exit_prices = [&](double at) {
      return std::make_pair(std::optional{cents(at * (1.0 + sign * draw(0.003, 0.03)))},
                            std::optional{cents(at * (1.0 - sign * draw(0.003, 0.03)))});
    };
    switch (std::uniform_int_distribution<int>{0, 7}(rng_)) {
      case 0:  // market, perhaps with exits or a hint
        if (draw(0, 1) < 0.2) params.market_price = cents(price * draw(0.9, 1.1));
        if (exits) {
          const auto [tp, sl] = exit_prices(price);
          note(run(strategy::common::order(s, params, tp, sl)));
        } else {
          note(run(strategy::common::order(s, params)));
        }
        return;
      case 1:  // limit, perhaps with exits
        params.limit = cents(price * (1.0 + draw(-0.02, 0.02)));
        if (exits) {
          const auto [tp, sl] = exit_prices(*params.limit);
          note(run(strategy::common::order(s, params, tp, sl)));
        } else {
          note(run(strategy::common::order(s, params)));
        }
        return;
      case 2:  // stop-market
        params.stop = strategy::StopParams{cents(price * (1.0 + sign * draw(0.001, 0.03))),
                                           way == Buy ? strategy::Direction::Up : strategy::Direction::Down};
        note(run(strategy::common::order(s, params)));
        return;
      case 3:  // stop-limit
        params.stop = strategy::StopParams{cents(price * (1.0 + sign * draw(0.001, 0.03))),
                                           way == Buy ? strategy::Direction::Up : strategy::Direction::Down};
        params.limit = cents(params.stop->trigger_price * (1.0 + draw(-0.01, 0.01)));
        note(run(strategy::common::order(s, params)));
        return;
      case 4:  // reduce-only
        params.reduce = true;
        if (draw(0, 1) < 0.5) params.limit = cents(price * (1.0 + draw(-0.02, 0.02)));
        note(run(strategy::common::order(s, params)));
        return;
      case 5: {  // cancel a resting order
        const auto& pool = trader_->order_pools().at(kBtcUsdt);
        if (pool.empty()) return;
        auto at = pool.begin();
        std::advance(at, std::uniform_int_distribution<std::size_t>{0, pool.size() - 1}(rng_));
        (void)run(strategy::common::cancel(s, at->first, kBtcUsdt));
        return;
      }
      case 6:  // close part or all of a side
        (void)run(strategy::common::close(s, way, draw(0, 1) < 0.5 ? 1e6 : params.quantity, kBtcUsdt));
        return;
      default:  // open with a limit and exits, as the strategies' open() does
        note(run(strategy::common::open(s, way, params.quantity, cents(price * (1.0 + draw(-0.01, 0.01))),
                                        exit_prices(price).first, exit_prices(price).second, kBtcUsdt,
                                        std::nullopt)));
        return;
    }
  }

  // The exchange order id a placement answered with, which every update of the order must carry.
  void note(const Result<OrderResponse>& placed) {
    if (placed) answered_[placed->client_order_id.value] = placed->exchange_order_id.value;
  }

  // The true range of the minutes from `first` to `last`.
  std::pair<double, double> range(int first, int last) const {
    double low = run_.table[first].low, high = run_.table[first].high;
    for (int m = first; m <= last; ++m) {
      low = std::min(low, run_.table[m].low);
      high = std::max(high, run_.table[m].high);
    }
    return {low, high};
  }

  // After every step: each fill lies inside what the market traded between the order's placing and now, and is
  // not stamped before its order; every update of an order carries the exchange order id its placement answered
  // with, and what was last told of a resting order is its size and fill; the position is its fills; the balance
  // is the capital plus the fills' cash less what the resting orders hold.
  void check() {
    while (auto update = updates_->try_recv()) {
      const std::string& id = update->client_order_id;
      const auto [known, first_told] = exchange_ids_.try_emplace(id, update->exchange_order_id);
      EXPECT_FALSE(update->exchange_order_id.empty()) << id << " is told without an exchange order id";
      EXPECT_EQ(update->exchange_order_id, known->second) << id << " is told under a second exchange order id";
      if (const auto answered = answered_.find(id); answered != answered_.end())
        EXPECT_EQ(update->exchange_order_id, answered->second) << id << " is told under another id than it was placed";
      EXPECT_NEAR(update->remain_size, update->size - update->filled_size, 1e-12) << id;
      told_[id] = {update->size, update->filled_size};
      const auto [placed, fresh] = placed_at_.try_emplace(id, moment_);
      double& before = filled_[id];
      if (update->filled_size > before + 1e-12) {
        // Placed at a moment, an order trades on the minutes after it; one placed and filled at once, at the
        // close of the minute that has just ended.
        const int first = std::min(placed->second, moment_ - 1);
        const auto [low, high] = range(first, moment_ - 1);
        EXPECT_GE(update->price, low - 1e-9) << id << " filled below the market of minutes " << first << ".." << moment_ - 1;
        EXPECT_LE(update->price, high + 1e-9) << id << " filled above the market of minutes " << first << ".." << moment_ - 1;
        EXPECT_GE(update->updated_time, update->order_time) << id << " is stamped before its order";
        before = update->filled_size;
      }
    }
    const auto& history = trader_->state().trades.at(kBtcUsdt).trades();
    for (; trades_seen_ < history.size(); ++trades_seen_) book_.fill(history[trades_seen_]);

    auto position = trader_->position(kBtcUsdt);
    ASSERT_TRUE(position.has_value()) << position.error().message();
    EXPECT_NEAR(position->long_side.quantity, book_.position.long_quantity, 1e-9);
    EXPECT_NEAR(position->short_side.quantity, book_.position.short_quantity, 1e-9);
    if (book_.position.long_quantity > 0) {
      EXPECT_NEAR(position->long_side.avg_price, book_.position.long_entry, 1e-6);
    }
    if (book_.position.short_quantity > 0) {
      EXPECT_NEAR(position->short_side.avg_price, book_.position.short_entry, 1e-6);
    }

    double held = 0.0;
    for (const auto& [id, order] : trader_->order_pools().at(kBtcUsdt)) {
      if (order.is_filled()) continue;
      held += held_value(order);
      const auto told = told_.find(id);
      ASSERT_NE(told, told_.end()) << id << " rests untold";
      EXPECT_EQ(told->second, std::make_pair(order.associated_order_param().quantity, order.filled))
          << id << " rests at another size or fill than it was last told";
    }
    EXPECT_NEAR(trader_->state().available_balances.back().value, book_.cash - held, 1e-6);
    EXPECT_GE(trader_->state().available_balances.back().value, 0.0);
  }

  const Run& run_;
  std::mt19937_64 rng_;
  InstrumentSource source_;
  LocalTrader* trader_ = nullptr;
  std::unique_ptr<strategy::BacktestStrategy> strategy_;
  std::optional<Receiver<UnifiedOrderUpdate>> updates_;
  int moment_ = 0;
  Book book_;
  std::size_t trades_seen_ = 0;
  std::map<std::string, int> placed_at_;  // the moment each order was first announced
  std::map<std::string, double> filled_;
  std::map<std::string, std::string> exchange_ids_;           // the id each order was first told under
  std::map<std::string, std::string> answered_;               // the id each placement answered with
  std::map<std::string, std::pair<double, double>> told_;     // the size and fill last told of each order
};

}  // namespace invariants

// A few hundred runs: market, limit, stop and stop-limit orders, exits attached, cancels and closes, in hedge and
// net mode, on one interval or two, with minutes missing from the shorter one, over one pass or two.
TEST(LocalTraderInvariants, HoldOverSeededRandomRuns) {
  constexpr std::uint64_t kRuns = 320;
  for (std::uint64_t seed = 1; seed <= kRuns; ++seed) {
    std::mt19937_64 rng{seed};
    invariants::Run r{.seed = seed,
          .hedge = (seed & 1) != 0,
          .two_intervals = (seed & 2) != 0,
          .longer_listed_first = (seed & 4) != 0,
          .gaps = (seed & 8) != 0 || (seed & 2) != 0,
          .two_passes = (seed & 16) != 0,
          .table = {}};
    r.table = invariants::market_of(rng, std::uniform_int_distribution<int>{10, 30}(rng), r.gaps);
    SCOPED_TRACE("seed " + std::to_string(seed) + (r.hedge ? " hedge" : " net") +
                 (r.two_intervals ? " 1m+5m" : " 1m") + (r.gaps ? " gaps" : "") + (r.two_passes ? " two passes" : ""));
    invariants::Replay replay{r};
    replay.play();
    if (::testing::Test::HasFailure()) return;  // the first failing run says enough
  }
}

}  // namespace
}  // namespace kestrelia::testing
