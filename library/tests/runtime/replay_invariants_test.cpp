// Seeded random backtests through the whole replay on the simulated trader: two pairs on two intervals each (some
// that do not nest, as 3m and 5m), candles missing at random, a datasource topic at instants of its own, random
// orders and cancels for either pair placed from any callback, one pass or two, under either reading of the
// market-data service's anchor. Every callback checks the rows it receives, and the fills made since the one
// before against the candle tables kept here, apart from the trader's own bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kestrelia/strategy/backtest_strategy.hpp"
#include "kestrelia/trader/local_trader.hpp"
#include "kestrelia/trader/order_pool.hpp"
#include "runtime/support.hpp"
#include "support/position_book.hpp"
#include "support/strategies.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/text/float.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/support.hpp"

namespace kestrelia::runtime {
namespace {
namespace replay_invariants {

using testing::Fields;
using zt_core::domain::exchanges::entities::OrderSide;
using zt_core::domain::exchanges::entities::OrderTypeKind;
using zt_core::utils::time::DateTime;
namespace request = strategy::request;
namespace response = strategy::response;

constexpr std::int64_t kStart = 1'704'067'200'000;  // 2024-01-01T00:00:00Z: every interval's candles start on it
constexpr std::int64_t kMinuteMs = 60'000;
constexpr double kCapital = 3'000.0;
const std::string kData = "funding|BTCUSDT|bybit|Normalized";

std::int64_t at_minute(int minute) { return kStart + minute * kMinuteMs; }
DateTime time_of(std::int64_t ms) { return DateTime{std::chrono::milliseconds{ms}}; }
std::int64_t ms_of(DateTime time) {
  return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}
// The key a topic's rows are handed on under: the topic without its last "|" part.
std::string key_of(const std::string& topic) { return topic.substr(0, topic.rfind('|')); }
double cents(double price) { return std::round(price * 100.0) / 100.0; }
std::string text(double value) { return zt_core::text::display_float(value); }

// Bybit's public instrument list, which the simulated trader loads its pairs' rules from.
class FakeBybit {
 public:
  FakeBybit() : endpoints_{"api.bybit.com=" + server_.base_url()} {
    server_.route("GET", "/v5/market/instruments-info", [](const zt_testing::RecordedRequest&) {
      return zt_testing::FakeReply::json(
          zt_testing::load_fixture("library", "runtime", "http_get_market_instruments_info_linear.json"));
    });
  }

 private:
  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

struct Minute {
  double open, high, low, close, volume;
};

// A random walk of `minutes` minutes from `price`; now and then a minute opens away from the last close.
std::vector<Minute> walk(std::mt19937_64& rng, int minutes, double price) {
  std::uniform_real_distribution<double> unit{0.0, 1.0};
  std::normal_distribution<double> step{0.0, 0.012};
  std::vector<Minute> table;
  for (int m = 0; m < minutes; ++m) {
    const double open = unit(rng) < 0.2 ? cents(price * (1.0 + step(rng))) : price;
    const double close = cents(open * (1.0 + step(rng)));
    const double high = cents(std::max(open, close) * (1.0 + 0.006 * unit(rng)));
    const double low = cents(std::min(open, close) * (1.0 - 0.006 * unit(rng)));
    table.push_back({open, high, low, close, std::round((0.3 + 8.0 * unit(rng)) * 10.0) / 10.0});
    price = close;
  }
  return table;
}

struct Candle {
  std::int64_t start = 0, close_at = 0;  // epoch milliseconds
  int minutes = 1;                        // its interval
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
  bool missing = false;  // the service does not hold it
};

// One candle topic: its pair, interval and the candles the market made, the missing ones marked.
struct Series {
  std::string topic;  // as configured, "candles-3m-BTC/USDT-bybit|Normalized"
  std::string key;    // as the callbacks name it
  std::size_t pair = 0;
  int minutes = 1;
  std::vector<Candle> candles;
};

// One callback the replay owes: a row of a candle topic (a series' candle) or of the datasource topic, known at
// `moment`.
struct Call {
  std::string key;
  std::int64_t moment = 0;
  std::int64_t last_start = 0;  // the start of the row the callback is for
};

struct Run {
  std::uint64_t seed = 0;
  bool hedge = false;
  testing::Anchor anchor = testing::Anchor::ClosedBy;
  bool two_passes = false;
  bool on_host = false;  // run on an executor of its own, as the Python module runs it, rather than the I/O threads
  int period_minutes = 0;
  std::uint16_t data_count = 0;
  std::vector<CurrencyPair> pairs;
  std::vector<Series> series;  // in the topic list's order
  std::vector<std::int64_t> data_rows;
  std::vector<Call> calls;     // what one pass owes, in order

  std::string describe() const {
    std::string out = "seed " + std::to_string(seed) + (hedge ? " hedge" : " net") +
                      (anchor == testing::Anchor::ClosedBy ? " closed-by" : " started-by") +
                      (two_passes ? " two passes" : " one pass") + (on_host ? " on a host executor" : "") +
                      " data_count " + std::to_string(data_count);
    for (const Series& s : series) out += " " + s.key;
    return out;
  }
};

Candle candle_of(const std::vector<Minute>& table, int offset, int first, int minutes) {
  Candle c{at_minute(first), at_minute(first + minutes), minutes};
  const Minute& head = table[first + offset];
  c.open = head.open, c.high = head.high, c.low = head.low;
  for (int m = first; m < first + minutes; ++m) {
    const Minute& minute = table[m + offset];
    c.high = std::max(c.high, minute.high);
    c.low = std::min(c.low, minute.low);
    c.close = minute.close;
    c.volume += minute.volume;
  }
  c.volume = std::round(c.volume * 10.0) / 10.0;
  return c;
}

// Two pairs on two intervals each, a window's worth of candles before the period, candles missing inside it.
Run make_run(std::uint64_t seed) {
  std::mt19937_64 rng{seed};
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>{low, high}(rng); };
  Run run;
  run.seed = seed;
  run.hedge = (seed & 1) != 0;
  run.anchor = (seed & 2) != 0 ? testing::Anchor::StartedBy : testing::Anchor::ClosedBy;
  run.two_passes = (seed & 4) != 0;
  run.on_host = (seed & 32) != 0;
  const bool gaps = (seed & 8) == 0 || (seed & 16) != 0;
  run.period_minutes = pick(18, 40);
  run.data_count = static_cast<std::uint16_t>(pick(1, 4));
  run.pairs = {CurrencyPair::make("BTC", "USDT"), CurrencyPair::make("ETH", "USDT")};
  // Listed in this order: the longer first now and then, and two that do not nest.
  const std::vector<std::pair<int, int>> kIntervals = {{1, 5}, {3, 5}, {5, 3}, {1, 3}, {3, 1}, {5, 15}};
  const int before = 15 * (run.data_count + 1);  // minutes before the period: every window fills
  for (std::size_t pair = 0; pair < run.pairs.size(); ++pair) {
    const auto [first, second] = kIntervals[static_cast<std::size_t>(pick(0, kIntervals.size() - 1))];
    const int after = 15;  // candles that close after the period, which the period filter drops
    const auto table = walk(rng, before + run.period_minutes + after, pair == 0 ? 100.0 : 50.0);
    const std::string base = run.pairs[pair].base;
    for (const int minutes : {first, second}) {
      Series s{"candles-" + std::to_string(minutes) + "m-" + base + "/USDT-bybit|Normalized", "", pair, minutes, {}};
      s.key = key_of(s.topic);
      for (int start = -before; start + minutes <= run.period_minutes + after; start += minutes) {
        Candle c = candle_of(table, before, start, minutes);
        c.missing = gaps && start >= 0 && std::uniform_real_distribution<double>{0, 1}(rng) < 0.18;
        s.candles.push_back(c);
      }
      run.series.push_back(std::move(s));
    }
  }
  // Datasource rows at instants of their own, some on a candle's close; one before the period and one after it.
  const std::int64_t span = run.period_minutes * kMinuteMs;
  std::set<std::int64_t> instants{kStart - 90'000, kStart + span + 30'000};
  for (int i = pick(2, 6); i > 0; --i)
    instants.insert(pick(0, 2) == 0 ? at_minute(pick(0, run.period_minutes))
                                    : kStart + std::uniform_int_distribution<std::int64_t>{0, span}(rng));
  run.data_rows.assign(instants.begin(), instants.end());

  // The callbacks one pass owes: a candle when it closes inside the period, a datasource row at its time inside
  // it; at one time the candle topics first in list order, then the datasource topic.
  struct Owed {
    std::int64_t at;
    std::size_t topic;
    Call call;
  };
  std::vector<Owed> owed;
  for (std::size_t i = 0; i < run.series.size(); ++i)
    for (const Candle& c : run.series[i].candles)
      if (!c.missing && c.close_at > kStart && c.close_at <= kStart + span)
        owed.push_back({c.close_at, i, Call{run.series[i].key, c.close_at, c.start}});
  for (const std::int64_t at : run.data_rows)
    if (at >= kStart && at <= kStart + span)
      owed.push_back({at, run.series.size(), Call{key_of(kData), at, at}});
  std::stable_sort(owed.begin(), owed.end(),
                   [](const Owed& a, const Owed& b) { return a.at != b.at ? a.at < b.at : a.topic < b.topic; });
  for (Owed& o : owed) run.calls.push_back(std::move(o.call));
  return run;
}

void serve(const Run& run, testing::FakeDataService& service) {
  for (const Series& s : run.series) {
    std::vector<Fields> rows;
    for (const Candle& c : s.candles)
      if (!c.missing)
        rows.push_back({{"start", std::to_string(c.start)}, {"open", text(c.open)}, {"high", text(c.high)},
                        {"low", text(c.low)}, {"close", text(c.close)}, {"volume", text(c.volume)},
                        {"confirm", "true"}});
    service.add_candles(s.topic, std::move(rows));
  }
  std::vector<Fields> rows;
  for (const std::int64_t at : run.data_rows) rows.push_back({{"start", std::to_string(at)}, {"rate", "0.0001"}});
  service.add_data(kData, std::move(rows));
}

// What the checks know of an order: who it belongs to and when it was placed, by the replay's clock.
// Who placed an order: a callback of its own pair, of the other pair or of the datasource topic, or the trader
// (an entry's exits).
enum class Placer { OwnPair, OtherPair, Datasource, Trader };

struct Placed {
  std::size_t pair = 0;
  std::int64_t moment = 0;
  Placer placer = Placer::Trader;
  OrderTypeKind kind = OrderTypeKind::Market;
  bool hinted = false;  // a market order with a price hint
  double filled = 0.0;
  bool done = false;  // filled, or cancelled
};

// What the runs went through, summed over all of them: a table whose orders never fill where the rules differ
// would pass whatever the trader did.
struct Coverage {
  std::map<Placer, std::size_t> fills;  // by who placed the order
  std::size_t inside_candle = 0;         // fills on a candle that began before the order
  std::size_t in_entry_candle = 0;       // exits filled in the candle their entry filled in
  std::size_t passes = 0;
};

// Where the events being checked come from: the candles applied since the callback before (they are read as a
// callback begins), or what the callback itself placed (read as it ends).
enum class Source { Candles, Callback };

class Replay {
 public:
  Replay(const Run& run, Coverage& coverage) : run_{run}, coverage_{coverage}, rng_{run.seed ^ 0x5eed} {
    for (std::size_t i = 0; i < run_.pairs.size(); ++i) books_.push_back(testing::PositionBook{.hedge = run_.hedge});
    note_moving();
  }

  void play() {
    testing::ScopedWorkingDirectory directory;
    testing::FakeDataService service{run_.anchor};
    serve(run_, service);
    FakeBybit bybit;
    BacktestStrategyParams p;
    for (const Series& s : run_.series) p.candle_topics.push_back(s.topic);
    p.datasource_topics = {kData};
    p.start_date = time_of(kStart);
    p.end_date = time_of(at_minute(run_.period_minutes));
    p.initial_capital = kCapital;
    p.data_count = run_.data_count;
    p.active_order_interval = 0;
    p.hedge_mode = run_.hedge;
    p.api_key = "data-key";
    p.api_secret = "data-secret";
    p.permutation_id = "p0";

    auto made = zt_core::block_on(trader::LocalTrader::create(p));
    ASSERT_TRUE(made) << made.error().message();
    trader_ = made->get();
    auto events = zt_core::block_on(trader_->subscribe_step_events());
    ASSERT_TRUE(events);
    updates_.emplace(std::move(events->order_updates));
    trades_.emplace(std::move(events->trades));
    auto strategy = zt_core::block_on(
        strategy::BacktestStrategy::builder().params(p).trader(std::move(*made)).build());
    ASSERT_TRUE(strategy) << strategy.error().message();
    std::optional<Runtime> runtime = zt_core::block_on([&]() -> asio::awaitable<std::optional<Runtime>> {
      // Built before the co_await: GCC 12 destroys a converted temporary there twice.
      RuntimeConfig config = config::Backtest{p};
      std::unique_ptr<strategy::StatefulStrategy> built_strategy = std::move(*strategy);
      RuntimeOptions options;
      if (run_.on_host) options.run_executor = zt_core::runtime().executor();
      auto built = co_await Runtime::assemble(std::move(config), handler(), std::move(built_strategy), options);
      EXPECT_TRUE(built) << built.error().message();
      if (!built) co_return std::nullopt;
      co_return std::move(*built);
    }());
    ASSERT_TRUE(runtime);

    auto outcome = zt_core::block_on(runtime->start());
    EXPECT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(pass_, run_.two_passes ? 2u : 1u) << "passes replayed";
    testing::settle(runtime);
  }

 private:
  RuntimeHandler handler() {
    RuntimeHandler h;
    h.on_candle_closed = [this](StrategyRequestFn fn, std::string key, CurrencyPair,
                                RowsByTopic rows) -> asio::awaitable<Result<>> {
      co_await callback(std::move(fn), std::move(key), std::move(rows));
      co_return Result<>{};
    };
    h.on_datasource_interval = [this](StrategyRequestFn fn, std::string key,
                                      RowsByTopic rows) -> asio::awaitable<Result<>> {
      co_await callback(std::move(fn), std::move(key), std::move(rows));
      co_return Result<>{};
    };
    h.on_backtest_complete = [this](StrategyRequestFn fn) -> asio::awaitable<Result<>> {
      EXPECT_EQ(call_, run_.calls.size()) << "callbacks in pass " << pass_ + 1 << where_;
      ++pass_;
      ++coverage_.passes;
      call_ = 0;
      for (auto& book : books_) book = testing::PositionBook{.hedge = run_.hedge};
      cash_ = 0.0;
      last_stamp_.clear();
      previous_moment_ = 0;
      if (pass_ == 1 && run_.two_passes) {
        StrategyRequest next = request::ContinuePermutation{strategy::new_request_id(), "p1", std::nullopt};
        auto answer = co_await fn(std::move(next));
        EXPECT_TRUE(answer && !answer->error()) << where_;
      }
      co_return Result<>{};
    };
    return h;
  }

  asio::awaitable<void> callback(StrategyRequestFn fn, std::string key, RowsByTopic rows) {
    const std::size_t index = call_++;
    if (index >= run_.calls.size()) {
      ADD_FAILURE() << "a callback more than the pass owes: " << key << where_;
      co_return;
    }
    const Call& owed = run_.calls[index];
    moment_ = owed.moment;
    // Said with every failure: a trace of the test framework belongs to one thread, and a callback may resume on
    // another after each request.
    where_ = "\n  in " + run_.describe() + ", pass " + std::to_string(pass_ + 1) + ", callback " +
             std::to_string(index) + " " + owed.key + " at minute " + minute_text(owed.moment);
    check_rows(index, key, rows);
    const Series* series = series_of(key);
    callback_pair_ = series ? std::optional{series->pair} : std::nullopt;
    placed_here_.clear();
    drain(Source::Candles);
    const int actions = std::uniform_int_distribution<int>{0, 2}(rng_);
    for (int i = 0; i < actions; ++i) co_await act(fn);
    drain(Source::Callback);
    check_account();
  }

  static std::string minute_text(std::int64_t ms) {
    const std::int64_t offset = ms - kStart;
    return offset % kMinuteMs == 0 ? std::to_string(offset / kMinuteMs)
                                   : text(static_cast<double>(offset) / static_cast<double>(kMinuteMs));
  }

  const Series* series_of(const std::string& key) const {
    for (const Series& s : run_.series)
      if (s.key == key) return &s;
    return nullptr;
  }

  // Every row closed by the callback's moment, in time order, the last the row the callback is for; each pass
  // the same rows as the first, callback for callback.
  void check_rows(std::size_t index, const std::string& key, const RowsByTopic& rows) {
    const Call& owed = run_.calls[index];
    EXPECT_EQ(key, owed.key) << where_;
    const auto entry = rows.find(key);
    if (entry == rows.end()) {
      ADD_FAILURE() << "no rows under " << key << where_;
      return;
    }
    const Series* series = series_of(key);
    std::vector<std::int64_t> starts;
    for (const DataRow& row : entry->second) {
      const std::int64_t start = std::stoll(std::string{row->get("start").value_or("0")});
      const std::int64_t known = series ? start + series->minutes * kMinuteMs : start;
      EXPECT_LE(known, owed.moment) << "a row of " << key << " that starts at minute " << minute_text(start)
                                    << " is handed on before it is known" << where_;
      if (!starts.empty()) {
        EXPECT_GT(start, starts.back()) << "rows out of time order" << where_;
      }
      starts.push_back(start);
    }
    EXPECT_LE(starts.size(), std::size_t{run_.data_count}) << where_;
    EXPECT_TRUE(!starts.empty() && starts.back() == owed.last_start)
        << "the callback's own row is not its last" << where_;
    if (pass_ == 0) {
      first_pass_rows_.push_back(starts);
    } else if (index < first_pass_rows_.size()) {
      EXPECT_EQ(starts, first_pass_rows_[index]) << "rows that differ from the first pass's" << where_;
    }
  }

  // The candles that move their pair, each pair's in the order they reach the trader (by close, shorter first):
  // a pair trades on its shortest interval. A longer candle that closes with or before the pair's latest moves
  // nothing; one that starts before that close and closes inside a shorter candle (a 5m close inside a 3m
  // candle) is the pair's price and latest close, and trades nothing. One that closes where a shorter candle
  // would, the shorter ones up to it missing, moves the pair as that shorter candle.
  void note_moving() {
    for (std::size_t pair = 0; pair < run_.pairs.size(); ++pair) {
      std::vector<const Candle*> order;
      for (const Series& s : run_.series)
        if (s.pair == pair)
          for (const Candle& c : s.candles)
            if (replayed(c)) order.push_back(&c);
      std::stable_sort(order.begin(), order.end(), [](const Candle* a, const Candle* b) {
        return a->close_at != b->close_at ? a->close_at < b->close_at : a->minutes < b->minutes;
      });
      std::optional<std::pair<std::int64_t, std::int64_t>> latest;  // (start, close) the pair stands at
      for (const Candle* c : order) {
        if (latest && (c->close_at < latest->second || (c->close_at == latest->second && c->start < latest->first)))
          continue;
        if (latest && c->start < latest->second && c->close_at - c->start > latest->second - latest->first) {
          const std::int64_t shorter = latest->second - latest->first;
          if ((c->close_at - latest->second) % shorter != 0) {
            priced_.insert(c);
            continue;
          }
          latest = {c->close_at - shorter, c->close_at};
        } else {
          latest = {c->start, c->close_at};
        }
        moving_.insert(c);
        priced_.insert(c);
      }
    }
  }

  // The pair's last close by `moment` of the candles `of` (moving_, or priced_), and when it closed.
  std::optional<std::pair<std::int64_t, double>> last_close(std::size_t pair, std::int64_t moment,
                                                            const std::set<const Candle*>& of) const {
    std::optional<std::pair<std::int64_t, double>> last;
    for (const Series& s : run_.series)
      if (s.pair == pair)
        for (const Candle& c : s.candles)
          if (of.contains(&c) && c.close_at <= moment && (!last || c.close_at > last->first))
            last = {c.close_at, c.close};
    return last;
  }
  bool replayed(const Candle& c) const {
    return !c.missing && c.close_at > kStart && c.close_at <= at_minute(run_.period_minutes);
  }

  // The pair's close before `candle` is applied: its latest candle that closed before it, or with it on a shorter
  // interval (applied first).
  std::optional<std::pair<std::int64_t, double>> close_before(std::size_t pair, const Candle& candle,
                                                              const std::set<const Candle*>& of) const {
    std::optional<std::pair<std::int64_t, double>> last;
    for (const Series& s : run_.series)
      if (s.pair == pair)
        for (const Candle& c : s.candles) {
          const bool before =
              c.close_at < candle.close_at || (c.close_at == candle.close_at && c.minutes < candle.minutes);
          if (of.contains(&c) && before && (!last || c.close_at > last->first)) last = {c.close_at, c.close};
        }
    return last;
  }

  // What `candle` may trade of an order placed at `moment`: anywhere in its range when it started at or after
  // the moment; otherwise only what is known to come after it: the move from the pair's last close through its
  // later closes (a longer candle's inside the shorter one) to the candle's close when that last close came at
  // or after the moment (a longer candle after a gap), the move from the pair's latest close of any interval
  // when that came at or after it, else the close alone.
  std::pair<double, double> tradable(std::size_t pair, const Candle& candle, std::int64_t moment) const {
    if (candle.start >= moment) return {candle.low, candle.high};
    const auto moving = close_before(pair, candle, moving_);
    const auto priced = close_before(pair, candle, priced_);
    if (moving && moving->first >= moment)
      return {std::min({moving->second, priced->second, candle.close}),
              std::max({moving->second, priced->second, candle.close})};
    if (priced && priced->first >= moment)
      return {std::min(priced->second, candle.close), std::max(priced->second, candle.close)};
    return {candle.close, candle.close};
  }

  // The ranges a fill of `order` reported now may lie in. Candles: those of its pair that closed since the
  // callback before (at most at this moment). Callback: the pair's latest candle, against which the placing is
  // matched, when it closed after the order; and for a market order, the pair's last close when it was placed
  // (with a hint, anywhere in that candle).
  std::vector<std::pair<double, double>> allowed(const Placed& order, Source source) const {
    std::vector<std::pair<double, double>> ranges;
    const auto candles = [&](auto&& select) {
      for (const Series& s : run_.series)
        if (s.pair == order.pair)
          for (const Candle& c : s.candles)
            if (replayed(c) && c.close_at > order.moment && select(c))
              ranges.push_back(tradable(order.pair, c, order.moment));
    };
    if (source == Source::Candles) {
      candles([&](const Candle& c) { return c.close_at > previous_moment_ && c.close_at <= moment_; });
      // An entry's exit, placed as the entry filled, may fill in the entry's own candle (on what that candle
      // traded after the fill, which lies inside its range).
      if (order.placer == Placer::Trader && order.moment == moment_)
        for (const Series& s : run_.series)
          if (s.pair == order.pair)
            for (const Candle& c : s.candles)
              if (replayed(c) && c.close_at > previous_moment_ && c.close_at <= moment_)
                ranges.emplace_back(c.low, c.high);
      return ranges;
    }
    if (const auto latest = last_close(order.pair, moment_, moving_))
      candles([&](const Candle& c) { return c.close_at == latest->first; });
    if (order.kind == OrderTypeKind::Market) {
      // It fills at the pair's latest close of any interval; with a hint, anywhere in the pair's latest candle.
      if (const auto placed = last_close(order.pair, order.moment, priced_))
        ranges.emplace_back(placed->second, placed->second);
      if (const auto candle = last_close(order.pair, order.moment, moving_); candle && order.hinted)
        for (const Series& s : run_.series)
          if (s.pair == order.pair)
            for (const Candle& c : s.candles)
              if (moving_.contains(&c) && c.close_at == candle->first) ranges.emplace_back(c.low, c.high);
    }
    return ranges;
  }

  // Whether every candle of the order's pair that closed since the callback before began before the order.
  bool began_before(const Placed& order) const {
    bool any = false;
    for (const Series& s : run_.series)
      if (s.pair == order.pair)
        for (const Candle& c : s.candles)
          if (replayed(c) && c.close_at > previous_moment_ && c.close_at <= moment_) {
            if (c.start >= order.moment) return false;
            any = true;
          }
    return any;
  }

  std::size_t pair_index(const CurrencyPair& pair) const {
    return static_cast<std::size_t>(std::find(run_.pairs.begin(), run_.pairs.end(), pair) - run_.pairs.begin());
  }

  // Reads what the trader published since the last read: new orders are noted with the moment they were placed
  // at, each fill checked against what its pair traded after its order and booked.
  void drain(Source source) {
    while (auto update = updates_->try_recv()) {
      const std::size_t pair = pair_index(update->symbol);
      if (pair >= run_.pairs.size()) {
        ADD_FAILURE() << "an update of an unknown pair" << where_;
        continue;
      }
      auto [entry, fresh] = orders_.try_emplace(update->client_order_id);
      Placed& order = entry->second;
      if (fresh) {
        order.pair = pair;
        order.moment = moment_;
        order.kind = update->order_type.kind;
        order.hinted = hinted_.contains(update->client_order_id);
        if (source == Source::Callback && placed_here_.contains(update->client_order_id))
          order.placer = !callback_pair_ ? Placer::Datasource
                                         : *callback_pair_ == pair ? Placer::OwnPair : Placer::OtherPair;
      }
      if (update->remain_size == 0.0) order.done = true;
      if (!(update->filled_size > order.filled + 1e-12)) continue;
      const double quantity = update->filled_size - order.filled;
      order.filled = update->filled_size;
      check_fill(order, *update, quantity, source);
    }
    EXPECT_FALSE(trades_->try_recv().has_value()) << "a trade without a fill report" << where_;
    previous_moment_ = moment_;
  }

  void check_fill(const Placed& order, const UnifiedOrderUpdate& update, double quantity, Source source) {
    const std::string what = update.client_order_id + " (" + std::string{update.order_type.to_string()} + " " +
                             run_.pairs[order.pair].to_string() + ", placed at minute " + minute_text(order.moment) +
                             ") filled at " + text(update.price) + " when read at minute " + minute_text(moment_) +
                             (source == Source::Candles ? " after the candles" : " after its callback");
    const auto ranges = allowed(order, source);
    ++coverage_.fills[order.placer];
    if (order.placer == Placer::Trader && order.moment == moment_ && source == Source::Candles)
      ++coverage_.in_entry_candle;
    if (source == Source::Candles && began_before(order)) ++coverage_.inside_candle;
    const bool inside = std::any_of(ranges.begin(), ranges.end(), [&](const auto& range) {
      return update.price >= range.first - 1e-9 && update.price <= range.second + 1e-9;
    });
    std::string shown;
    for (const auto& [low, high] : ranges) shown += " [" + text(low) + ", " + text(high) + "]";
    EXPECT_TRUE(inside) << what << ": outside what its pair traded after it:" << (shown.empty() ? " nothing" : shown)
                        << where_;

    auto trade = trades_->try_recv();
    if (!trade) {
      ADD_FAILURE() << what << ": no trade" << where_;
      return;
    }
    EXPECT_NEAR(trade->quantity, quantity, 1e-9) << what << where_;
    EXPECT_EQ(trade->entry_price, update.price) << what << where_;
    EXPECT_EQ(trade->side, update.side) << what << where_;
    EXPECT_EQ(trade->entry_time, update.updated_time) << what << where_;
    // Stamps: never before the order, never after the moment it was read, never before the pair's fill before.
    const std::int64_t stamp = ms_of(update.updated_time);
    const std::string stamped = what + ", stamped at minute " + minute_text(stamp);
    EXPECT_GE(stamp, ms_of(update.order_time))
        << stamped << ", before its order (" << minute_text(ms_of(update.order_time)) << ")" << where_;
    EXPECT_LE(stamp, moment_) << stamped << ", after it was made" << where_;
    const auto last = last_stamp_.try_emplace(order.pair, stamp).first;
    EXPECT_GE(stamp, last->second)
        << stamped << ", before the pair's fill before it (" << minute_text(last->second) << ")" << where_;
    last->second = std::max(last->second, stamp);
    cash_ += books_[order.pair].fill(*trade);
  }

  // The position of each pair is its fills in the order they were made; the balance is the capital and the
  // fills' cash less what the resting orders hold.
  void check_account() {
    double held = 0.0;
    for (std::size_t pair = 0; pair < run_.pairs.size(); ++pair) {
      const testing::PositionBook& book = books_[pair];
      auto position = trader_->position(run_.pairs[pair]);
      if (!position) {
        ADD_FAILURE() << position.error().message() << where_;
        continue;
      }
      const std::string name = run_.pairs[pair].to_string();
      EXPECT_NEAR(position->long_side.quantity, book.long_quantity, 1e-9) << name << where_;
      EXPECT_NEAR(position->short_side.quantity, book.short_quantity, 1e-9) << name << where_;
      if (book.long_quantity > 0) {
        EXPECT_NEAR(position->long_side.avg_price, book.long_entry, 1e-6) << name << where_;
      }
      if (book.short_quantity > 0) {
        EXPECT_NEAR(position->short_side.avg_price, book.short_entry, 1e-6) << name << where_;
      }
      for (const auto& [id, order] : trader_->order_pools().at(run_.pairs[pair]))
        if (!order.is_filled()) held += trader::held_value(order);
    }
    const double balance = trader_->state().available_balances.back().value;
    EXPECT_NEAR(balance, kCapital + cash_ - held, 1e-6) << where_;
    EXPECT_GE(balance, 0.0) << where_;
  }

  double draw(double low, double high) { return std::uniform_real_distribution<double>{low, high}(rng_); }
  double quantity() { return std::round(draw(0.1, 3.0) * 10.0) / 10.0; }

  static asio::awaitable<std::optional<double>> price_of(const StrategyRequestFn& fn, const CurrencyPair& pair) {
    StrategyRequest ask = request::GetCurrentPrice{strategy::new_request_id(), pair};
    auto answer = co_await fn(std::move(ask));
    if (!answer) co_return std::nullopt;
    const auto& price = std::get<response::GetCurrentPrice>(*answer).response;
    co_return price ? std::optional{*price} : std::nullopt;
  }

  // The id of the order a placing answered with, or nothing when it was refused.
  static std::optional<std::string> placed_id(const Result<StrategyResponse>& answer) {
    if (!answer || answer->error()) return std::nullopt;
    if (const auto* order = std::get_if<response::Order>(&*answer)) return order->response->client_order_id.value;
    if (const auto* open = std::get_if<response::Open>(&*answer)) return open->response->client_order_id.value;
    return std::nullopt;
  }

  // One random order, cancel or close, for either pair, whatever the callback's own topic.
  asio::awaitable<void> act(const StrategyRequestFn& fn) {
    const std::size_t pair = draw(0, 1) < 0.5 ? 0 : 1;
    const CurrencyPair& symbol = run_.pairs[pair];
    const auto price = co_await price_of(fn, symbol);
    if (!price) {
      // Before the pair's first candle of the pass there is nothing to trade at.
      StrategyRequest order = request::Order{
          strategy::new_request_id(), strategy::OrderParams{.side = OrderSide::Buy, .quantity = 1.0, .symbol = symbol}};
      auto answer = co_await fn(std::move(order));
      EXPECT_FALSE(placed_id(answer)) << "a market order of " << symbol.to_string() << " taken before it has a price"
                                      << where_;
      co_return;
    }
    const OrderSide way = draw(0, 1) < 0.5 ? OrderSide::Buy : OrderSide::Sell;
    const double sign = way == OrderSide::Buy ? 1.0 : -1.0;
    strategy::OrderParams params{.side = way, .quantity = quantity(), .symbol = symbol};
    const bool exits = draw(0, 1) < 0.4;
    const auto exit_prices = [&](double at) {
      return std::make_pair(std::optional{cents(at * (1.0 + sign * draw(0.003, 0.03)))},
                            std::optional{cents(at * (1.0 - sign * draw(0.003, 0.03)))});
    };
    const auto stop = [&] {
      return strategy::StopParams{cents(*price * (1.0 + sign * draw(0.001, 0.03))),
                                  way == OrderSide::Buy ? strategy::Direction::Up : strategy::Direction::Down};
    };
    std::optional<StrategyRequest> ask;
    bool hinted = false;
    switch (std::uniform_int_distribution<int>{0, 7}(rng_)) {
      case 0:  // market, with exits or a hint now and then
        if (exits) {
          const auto [tp, sl] = exit_prices(*price);
          ask = request::Open{strategy::new_request_id(),
                              strategy::OrderParams{.side = way, .quantity = params.quantity, .symbol = symbol},
                              tp, sl};
        } else {
          hinted = draw(0, 1) < 0.3;
          if (hinted) params.market_price = cents(*price * draw(0.9, 1.1));
          ask = request::Order{strategy::new_request_id(), params};
        }
        break;
      case 1:  // limit, with exits now and then
        params.limit = cents(*price * (1.0 + draw(-0.02, 0.02)));
        if (exits) {
          const auto [tp, sl] = exit_prices(*params.limit);
          ask = request::Open{strategy::new_request_id(),
                              strategy::OrderParams{.side = way, .quantity = params.quantity, .limit = params.limit,
                                                    .symbol = symbol},
                              tp, sl};
        } else {
          ask = request::Order{strategy::new_request_id(), params};
        }
        break;
      case 2:  // stop-market
        params.stop = stop();
        ask = request::Order{strategy::new_request_id(), params};
        break;
      case 3:  // stop-limit
        params.stop = stop();
        params.limit = cents(params.stop->trigger_price * (1.0 + draw(-0.01, 0.01)));
        ask = request::Order{strategy::new_request_id(), params};
        break;
      case 4:  // reduce-only
        params.reduce = true;
        if (draw(0, 1) < 0.5) params.limit = cents(*price * (1.0 + draw(-0.02, 0.02)));
        ask = request::Order{strategy::new_request_id(), params};
        break;
      case 5: {  // cancel one of the pair's orders that may still rest
        std::vector<std::string> resting;
        for (const auto& [id, order] : orders_)
          if (order.pair == pair && !order.done) resting.push_back(id);
        if (resting.empty()) co_return;
        const std::string id = resting[std::uniform_int_distribution<std::size_t>{0, resting.size() - 1}(rng_)];
        ask = request::Cancel{strategy::new_request_id(), id, symbol};
        auto answer = co_await fn(std::move(*ask));
        if (answer && !answer->error()) orders_[id].done = true;
        co_return;
      }
      case 6:  // close part or all of a side
        ask = request::Close{strategy::new_request_id(), way, draw(0, 1) < 0.5 ? 1e6 : params.quantity, symbol};
        break;
      default: {  // open with a limit and exits
        const auto [tp, sl] = exit_prices(*price);
        ask = request::Open{strategy::new_request_id(),
                            strategy::OrderParams{.side = way, .quantity = params.quantity,
                                                  .limit = cents(*price * (1.0 + draw(-0.01, 0.01))), .symbol = symbol},
                            tp, sl};
        break;
      }
    }
    auto answer = co_await fn(std::move(*ask));
    if (auto id = placed_id(answer)) {
      placed_here_.insert(*id);
      if (hinted) hinted_.insert(*id);
    }
  }

  const Run& run_;
  std::set<const Candle*> moving_;  // see note_moving
  std::set<const Candle*> priced_;  // the moving candles and the longer closes inside a shorter candle
  Coverage& coverage_;
  std::mt19937_64 rng_;
  // Owned by the runtime's strategy; read only in callbacks, when every request made so far has been served.
  trader::LocalTrader* trader_ = nullptr;
  std::optional<trader::Receiver<UnifiedOrderUpdate>> updates_;
  std::optional<trader::Receiver<trader::Trade>> trades_;
  std::string where_;  // the run and the callback, for failures
  std::size_t pass_ = 0;
  std::size_t call_ = 0;                // callbacks so far in this pass
  std::int64_t moment_ = 0;             // the current callback's
  std::int64_t previous_moment_ = 0;    // the callback's before it
  std::vector<std::vector<std::int64_t>> first_pass_rows_;  // the row starts of each callback of the first pass
  std::map<std::string, Placed> orders_;
  std::set<std::string> hinted_;
  std::optional<std::size_t> callback_pair_;  // the pair of the current callback's topic; none for the datasource's
  std::set<std::string> placed_here_;         // what the current callback placed
  std::vector<testing::PositionBook> books_;
  double cash_ = 0.0;  // what this pass's fills moved
  std::map<std::size_t, std::int64_t> last_stamp_;  // each pair's latest fill stamp
};

}  // namespace replay_invariants

// A few hundred runs; the first failing one says enough.
TEST(ReplayInvariants, HoldOverSeededRandomBacktests) {
  using replay_invariants::Placer;
  constexpr std::uint64_t kRuns = 256;
  replay_invariants::Coverage coverage;
  for (std::uint64_t seed = 1; seed <= kRuns; ++seed) {
    const replay_invariants::Run run = replay_invariants::make_run(seed);
    SCOPED_TRACE(run.describe());
    testing::ModeGuard mode{run.hedge};
    replay_invariants::Replay replay{run, coverage};
    replay.play();
    if (::testing::Test::HasFailure()) return;
  }
  // The runs met what the rules are about: fills of orders from every kind of callback and of exits, fills on
  // candles an order was placed inside, second passes.
  for (const Placer placer : {Placer::OwnPair, Placer::OtherPair, Placer::Datasource, Placer::Trader})
    EXPECT_GT(coverage.fills[placer], 0u) << "no fill of an order placed by " << static_cast<int>(placer);
  EXPECT_GT(coverage.inside_candle, 0u);
  EXPECT_GT(coverage.in_entry_candle, 0u);
  EXPECT_GT(coverage.passes, kRuns);
}

}  // namespace
}  // namespace kestrelia::runtime
