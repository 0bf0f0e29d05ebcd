// The backtest replay driver: fetch, order by the time each row becomes known (a candle when it closes), replay
// once per permutation, write the result.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "backtest_rows.hpp"
#include "data_callbacks.hpp"
#include "drivers.hpp"
#include "event_loop.hpp"
#include "kestrelia/datasource/candle.hpp"
#include "kestrelia/datasource/topic.hpp"
#include "kestrelia/statistics.hpp"
#include "run.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::runtime::detail {

namespace {

using zt_core::domain::exchanges::entities::Interval;
using zt_core::utils::time::DateTime;

struct ReplayRow {
  std::uint32_t topic = 0;  // index into the run's topics
  std::uint64_t at = 0;     // epoch milliseconds when the row is known: a candle's close, another row's "start"
  DataRow row;
};

// Where a replay ends part way: the run's stop (Ctrl-C), or its caller's cancellation (a task cancelled, a time
// limit run out), which a replay whose callbacks end without waiting would otherwise never suspend to hear.
class Halt {
 public:
  Halt(const StopReceiver& stop, asio::cancellation_state cancellation) : stop_{stop}, cancellation_{cancellation} {}
  bool operator()() const { return stop_.fired() || cancellation_.cancelled() != asio::cancellation_type::none; }

 private:
  const StopReceiver& stop_;
  asio::cancellation_state cancellation_;
};

struct Topics {
  std::vector<TopicInfo> all;       // candle topics, then datasource topics
  std::size_t candles = 0;          // how many of them are candle topics
  std::vector<Interval> intervals;  // per candle topic, its interval
};

// Every candle topic must name its interval and pair: checked before anything is fetched.
Result<Topics> describe_topics(const BacktestStrategyParams& params) {
  Topics topics;
  for (const std::string& topic : params.candle_topics) {
    auto interval = datasource::parse_topic_interval(topic);
    if (!interval) return std::unexpected(interval.error());
    topics.intervals.push_back(*interval);
    auto pair = datasource::parse_topic_symbol(topic);
    if (!pair) return std::unexpected(pair.error());
    TopicInfo info = describe_topic(topic);
    info.pair = std::move(pair);
    topics.all.push_back(std::move(info));
  }
  topics.candles = topics.all.size();
  for (const std::string& topic : params.datasource_topics) topics.all.push_back(describe_topic(topic));
  return topics;
}

std::int64_t epoch_milliseconds(DateTime time) noexcept {
  return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

// Takes the requested topic's rows out of a reply.
Result<datasource::TopicRows> take_topic(Result<datasource::RowsByTopic> reply, const std::string& topic) {
  if (!reply)
    return std::unexpected(
        Error::wrap(fmt::format("Failed to retrieve historical data: {}", reply.error().message()), reply.error()));
  auto entry = reply->find(topic);
  if (entry != reply->end()) return std::move(entry->second);
  // What it answered for instead says whether the service dropped the topic or knows it by another name.
  std::string held;
  for (const auto& [key, rows] : *reply) {
    held += held.empty() ? "" : ", ";
    zt_core::text::append_debug_str(held, key);
  }
  return fail(fmt::format("Failed to retrieve historical data: the data service's answer for {} holds no rows for "
                          "it ({})", zt_core::text::debug_str(topic),
                          held.empty() ? "it holds no topic" : "it holds " + held));
}

asio::awaitable<Result<datasource::RowsByTopic>> fetch(const BacktestStrategyParams& params, const Topics& topics,
                                                       const datasource::DataSourceClient& client) {
  datasource::RowsByTopic fetched;
  for (std::size_t i = 0; i < topics.all.size(); ++i) {
    const std::string& topic = topics.all[i].topic;
    const std::span<const std::string> one{&topic, 1};
    Result<datasource::RowsByTopic> reply;
    if (i < topics.candles) {
      auto count = backtest_candle_count(params, topic);
      if (!count) co_return std::unexpected(count.error());
      ZT_LOG_INFO(kLogTarget, "Retrieving for {}", zt_core::text::debug_str(topic));
      reply = co_await client.retrieve_historical_candles(one, *count, params.end_date, params.api_key,
                                                          params.api_secret);
    } else {
      reply = co_await client.retrieve_historical_data(one, params.api_key, params.api_secret);
    }
    auto rows = take_topic(std::move(reply), topic);
    if (!rows) co_return std::unexpected(rows.error());
    fetched.insert_or_assign(topic, std::move(*rows));
  }
  ZT_LOG_INFO(kLogTarget, "[Runtime] Successfully retrieved backtest data");
  co_return fetched;
}

// "start" as an unsigned decimal integer (a leading "+" allowed, as Rust's integer parser allows it).
std::optional<std::uint64_t> parse_start(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A candle is known when it closes, as an exchange confirms it: a 5-minute candle read at its first minute would
// hand the strategy the price of its fifth. A datasource row is known at its own time.
std::uint64_t known_at(const Topics& topics, std::uint32_t topic, std::uint64_t start) noexcept {
  return topic < topics.candles ? candle_close(topics.intervals[topic], start) : start;
}

// A candle topic holds one candle per start: a repeated one would reach the trader and the callbacks twice, its
// second prices trading on a moment already passed. Two different rows of one start are refused rather than one
// of them kept: which is the true candle, nothing here can tell. A row repeated with the same values, however its
// numbers are spelled (as a service that stitches pages may send the row on their seam), says nothing new, so it
// is kept once, with a warning per topic.
// A topic's rows of one start share the moment they close at, so after the ordering they sit side by side.
Result<> keep_each_candle_once(const Topics& topics, std::vector<ReplayRow>& rows) {
  struct Repeats {
    std::size_t count = 0;
    const ReplayRow* first = nullptr;
  };
  std::map<std::uint32_t, Repeats> repeats;
  std::vector<bool> repeated(rows.size(), false);
  for (auto step = rows.begin(); step != rows.end();) {
    auto step_end = std::next(step);
    while (step_end != rows.end() && step_end->at == step->at) ++step_end;
    for (auto a = step; a != step_end; ++a) {
      if (a->topic >= topics.candles || repeated[static_cast<std::size_t>(a - rows.begin())]) continue;
      for (auto b = std::next(a); b != step_end; ++b) {
        if (b->topic != a->topic || parse_start(*b->row->get("start")) != parse_start(*a->row->get("start")))
          continue;
        if (!datasource::same_values(*b->row, *a->row))
          return fail(fmt::format("The backtest data of {} holds two different candles starting at {}: each candle "
                                  "may come once", zt_core::text::debug_str(topics.all[a->topic].topic),
                                  start_text(a->row)));
        repeated[static_cast<std::size_t>(b - rows.begin())] = true;
        Repeats& topic = repeats[a->topic];
        if (topic.count++ == 0) topic.first = &*a;
      }
    }
    step = step_end;
  }
  for (const auto& [topic, seen] : repeats)
    ZT_LOG_WARN(kLogTarget, "[Runtime] The backtest data of {} repeats {} candle row(s) unchanged, the first starting "
                "at {}: each is replayed once", zt_core::text::debug_str(topics.all[topic].topic), seen.count,
                start_text(seen.first->row));
  if (repeats.empty()) return {};
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!repeated[i]) rows[kept++] = std::move(rows[i]);
  rows.resize(kept);
  return {};
}

Result<std::vector<ReplayRow>> order_rows(const Topics& topics, datasource::RowsByTopic fetched) {
  std::vector<ReplayRow> rows;
  for (std::uint32_t i = 0; i < topics.all.size(); ++i) {
    auto entry = fetched.find(topics.all[i].topic);
    if (entry == fetched.end()) return fail("Could not retrieve topic from data_map");
    datasource::TopicRows taken = std::move(entry->second);
    fetched.erase(entry);
    rows.reserve(rows.size() + taken.size());
    for (DataRow& row : taken) {
      const auto start_text = row->get("start");
      if (!start_text) return fail("Start time not present in data.");
      const auto start = parse_start(*start_text);
      if (!start) return fail("Received NaN time in data");
      rows.push_back(ReplayRow{i, known_at(topics, i, *start), std::move(row)});
    }
  }
  // Stable: rows known at one time keep candle topics first, then datasource topics, each in list and service
  // order.
  std::stable_sort(rows.begin(), rows.end(), [](const ReplayRow& a, const ReplayRow& b) { return a.at < b.at; });
  if (auto once = keep_each_candle_once(topics, rows); !once) return std::unexpected(once.error());
  return rows;
}

void log_replay_list(const Topics& topics, const std::vector<ReplayRow>& rows) {
  if (!zt_core::log::enabled(zt_core::log::Level::Info, kLogTarget)) return;
  std::string text = replay_list_line(rows.size(), [&](std::string& out, std::size_t i) {
    out += '(';
    zt_core::text::append_debug_str(out, topics.all[rows[i].topic].topic);
    out += ", ";
    zt_core::text::debug_to(out, rows[i].row);
    out += ')';
  });
  zt_core::log::emit_message(zt_core::log::Level::Info, kLogTarget, std::move(text));
}

// What the trader published up to now, to its callbacks; nothing to await when it published nothing, as on most
// rows.
std::optional<asio::awaitable<Result<>>> hand_on(TraderEvents& events) {
  if (!events.waiting()) return std::nullopt;
  return events.deliver();
}

// One row into its buffer and its callback with the buffered rows; what the trader publishes meanwhile reaches
// its callbacks before the next row, unless the stop came meanwhile.
asio::awaitable<Result<>> call_back(const TopicInfo& topic, const DataRow& row,
                                    zt_core::sync::Mutex<RingBuffers>& shared_buffers, DataCallbacks& callbacks,
                                    TraderEvents& events, const Halt& halted) {
  // Free nearly always: the replay is the buffers' only user while a backtest runs.
  auto buffers = shared_buffers.try_lock();
  if (!buffers) buffers = co_await shared_buffers.lock();
  if (!buffers) co_return fail("cancelled");
  const auto buffer = (*buffers)->find(topic.key);
  if (buffer == (*buffers)->end()) co_return fail("init");
  buffer->second.push(row);
  if (topic.candles) {
    co_await callbacks.run("on_candle_closed", &RuntimeHandler::on_candle_closed, topic.key, *topic.pair,
                           callback_rows(topic.key, buffer->second));
  } else {
    co_await callbacks.run("on_datasource_interval", &RuntimeHandler::on_datasource_interval, topic.key,
                           callback_rows(topic.key, buffer->second));
  }
  if (halted()) co_return Result<>{};
  if (auto caused = hand_on(events)) co_return co_await std::move(*caused);
  co_return Result<>{};
}

// The candles of one moment in the order the trader takes them: shorter intervals first, whatever the topic
// list's order. A pair's longer candle then finds the shorter one that closes with it already applied and only
// reaches the callbacks; taken first, it would look like one closing after a missing shorter candle.
void trader_order(const Topics& topics, std::vector<ReplayRow>::const_iterator step,
                  std::vector<ReplayRow>::const_iterator step_end, std::vector<const ReplayRow*>& order) {
  order.clear();
  for (auto entry = step; entry != step_end; ++entry)
    if (entry->topic < topics.candles) order.push_back(&*entry);
  if (order.size() < 2) return;
  std::stable_sort(order.begin(), order.end(), [&](const ReplayRow* a, const ReplayRow* b) {
    return interval_milliseconds(topics.intervals[a->topic]) < interval_milliseconds(topics.intervals[b->topic]);
  });
}

// One pass over the rows, a moment at a time: every candle that closes at a moment reaches the trader before any
// callback of that moment runs, the fill callbacks (on_order_update, on_trade) included, so a callback finds every
// pair at that moment's prices, neither a pair still at the moment before nor one whose candle has yet to close
// (an order placed then would fill against it). Then the moment's fills, then its candle callbacks; the
// datasource rows of a moment come after its candles. A pass the stop ends, ends between two callbacks (see
// replay_backtest): the row that follows the last one called back reaches neither the trader nor a callback.
asio::awaitable<Result<>> replay_pass(const Run& run, const Topics& topics, const std::vector<ReplayRow>& rows,
                                      zt_core::sync::Mutex<RingBuffers>& buffers, DataCallbacks& callbacks,
                                      TraderEvents& events, const Halt& halted) {
  std::vector<const ReplayRow*> order;
  for (auto step = rows.begin(); step != rows.end();) {
    auto step_end = std::next(step);
    while (step_end != rows.end() && step_end->at == step->at) ++step_end;
    trader_order(topics, step, step_end, order);
    for (const ReplayRow* entry : order) {
      if (halted()) co_return Result<>{};
      const TopicInfo& topic = topics.all[entry->topic];
      // Awaited here rather than in a coroutine of its own: no frame per row for an update that is mostly served
      // at once.
      const DateTime closes_at{std::chrono::milliseconds{static_cast<std::int64_t>(entry->at)}};
      if (auto pending = run.strategy_update_unless_served(entry->row, *topic.pair, closes_at)) {
        if (auto updated = co_await std::move(*pending); !updated)
          co_return std::unexpected(Error::wrap(fmt::format("The candle of {} starting at {} cannot be replayed: {}",
                                                            zt_core::text::debug_str(topic.topic),
                                                            start_text(entry->row), updated.error().message()),
                                                updated.error()));
      }
      ZT_LOG_DEBUG(kLogTarget, "[Runtime] Received candle changes. Updated market state");
    }
    // A datasource row may come between its pairs' candles: the orders its callbacks place trade only on prices
    // known to come after its moment, which the candles alone do not tell the trader.
    if (std::any_of(step, step_end, [&](const ReplayRow& entry) { return entry.topic >= topics.candles; })) {
      const DateTime at{std::chrono::milliseconds{static_cast<std::int64_t>(step->at)}};
      if (auto pending = run.advance_clock_unless_served(at)) {
        if (auto advanced = co_await std::move(*pending); !advanced) co_return advanced;
      }
    }
    // The moment's fills, in the order they were made, only now that every pair stands at the moment: handed on
    // after their own candle, a fill's callback would read the pairs still to come at the moment before, and an
    // order it placed on one of them would fill at a price the market had already left.
    if (auto fills = hand_on(events)) {
      if (auto handed = co_await std::move(*fills); !handed) co_return handed;
    }
    for (; step != step_end; ++step) {
      if (halted()) co_return Result<>{};
      if (auto fed = co_await call_back(topics.all[step->topic], step->row, buffers, callbacks, events, halted);
          !fed)
        co_return fed;
    }
  }
  co_return Result<>{};
}

// The buffers as they stand, or as `window` says. A pass starts from the window the run started with: left as the
// pass before ended, the buffers would hand the first callbacks of the next pass the period's last rows ahead of
// its first candle, and every indicator computed from them would see the future.
asio::awaitable<Result<RingBuffers>> take_window(zt_core::sync::Mutex<RingBuffers>& shared_buffers) {
  auto buffers = co_await shared_buffers.lock();
  if (!buffers) co_return fail("cancelled");
  co_return RingBuffers{**buffers};
}

asio::awaitable<Result<>> refill_window(zt_core::sync::Mutex<RingBuffers>& shared_buffers, const RingBuffers& window) {
  auto buffers = co_await shared_buffers.lock();
  if (!buffers) co_return fail("cancelled");
  **buffers = window;
  co_return Result<>{};
}

}  // namespace

std::int64_t interval_milliseconds(Interval interval) noexcept {
  constexpr std::int64_t kMinute = 60'000;
  switch (interval) {
    case Interval::Tick: return kMinute;
    case Interval::OneMinute: return kMinute;
    case Interval::ThreeMinute: return 3 * kMinute;
    case Interval::FiveMinute: return 5 * kMinute;
    case Interval::FifteenMinute: return 15 * kMinute;
    case Interval::ThirtyMinute: return 30 * kMinute;
    case Interval::OneHour: return 60 * kMinute;
    case Interval::TwoHour: return 120 * kMinute;
    case Interval::FourHour: return 240 * kMinute;
    case Interval::SixHour: return 360 * kMinute;
    case Interval::TwelveHour: return 720 * kMinute;
    case Interval::OneDay: return 1440 * kMinute;
    case Interval::ThreeDay: return 3 * 1440 * kMinute;
    case Interval::OneWeek: return 7 * 1440 * kMinute;
    case Interval::OneMonth: return 30 * 1440 * kMinute;
  }
  return kMinute;
}

std::uint64_t candle_close(Interval interval, std::uint64_t start) noexcept {
  using namespace std::chrono;
  constexpr std::uint64_t kLastCalendarMs = 253'402'300'800'000;  // 10000-01-01: no candle starts later
  if (interval == Interval::OneMonth && start < kLastCalendarMs) {
    const sys_time<milliseconds> time{milliseconds{static_cast<std::int64_t>(start)}};
    const sys_days day = floor<days>(time);
    const year_month_day next = year_month_day{day} + months{1};
    const sys_days next_day = next.ok() ? sys_days{next} : sys_days{next.year() / next.month() / last};
    return static_cast<std::uint64_t>((next_day + (time - day)).time_since_epoch().count());
  }
  const auto length = static_cast<std::uint64_t>(interval_milliseconds(interval));
  return start > std::numeric_limits<std::uint64_t>::max() - length ? std::numeric_limits<std::uint64_t>::max()
                                                                      : start + length;
}

std::uint64_t candles_closing_within(Interval interval, DateTime start, DateTime end) noexcept {
  const std::int64_t from = epoch_milliseconds(start);
  const std::int64_t to = epoch_milliseconds(end);
  if (to <= from) return 0;
  if (interval == Interval::OneMonth) {
    // Month candles start on the first of each calendar month, so one closes at each month boundary after the
    // start, up to and including the end's.
    using namespace std::chrono;
    auto month_index = [](std::int64_t ms) {
      const year_month_day day{floor<days>(sys_time<milliseconds>{milliseconds{ms}})};
      return static_cast<std::int64_t>(static_cast<int>(day.year())) * 12 +
             static_cast<std::int64_t>(static_cast<unsigned>(day.month()));
    };
    return static_cast<std::uint64_t>(month_index(to) - month_index(from));
  }
  // Whatever their alignment, candles of a fixed length close at most once per length in a span: a span that is
  // not a whole number of them may hold one more close than it holds lengths.
  const std::int64_t length = interval_milliseconds(interval);
  const std::int64_t span = to - from;
  return static_cast<std::uint64_t>(span / length + (span % length != 0 ? 1 : 0));
}

Result<> check_backtest_period(const BacktestStrategyParams& params) {
  if (params.end_date >= params.start_date) return {};
  return fail(fmt::format("The backtest ends before it starts: end_date {} is earlier than start_date {}",
                          zt_core::text::debug(params.end_date), zt_core::text::debug(params.start_date)));
}

Result<std::uint64_t> backtest_candle_count(const BacktestStrategyParams& params, std::string_view topic) {
  if (auto period = check_backtest_period(params); !period) return std::unexpected(period.error());
  auto interval = datasource::parse_topic_interval(topic);
  if (!interval) return std::unexpected(interval.error());
  const std::uint64_t closing = candles_closing_within(*interval, params.start_date, params.end_date);
  // One more than can close in the period: a service that anchors at the latest candle started by `end_date`,
  // rather than the latest closed by it, may answer with a candle that closes after the end, which the period
  // filter drops; the one more keeps the period's first candle in the answer.
  return closing == 0 ? 0 : closing + 1;
}

namespace {

using Progress = BacktestProgress;

// Every pass, each from the first row, until no callback asks for one more.
asio::awaitable<Result<>> replay_passes(const Run& run, const BacktestStrategyParams& params,
                                        const SharedRingBuffers& buffers, const datasource::DataSourceClient& client,
                                        TraderEvents& events, Progress& progress, const StopReceiver& stop) {
  auto topics = describe_topics(params);
  if (!topics) co_return std::unexpected(topics.error());
  auto fetched = co_await fetch(params, *topics, client);
  if (!fetched) co_return std::unexpected(fetched.error());
  keep_backtest_period(params, *fetched);
  auto rows = order_rows(*topics, std::move(*fetched));
  if (!rows) co_return std::unexpected(rows.error());
  log_replay_list(*topics, *rows);

  DataCallbacks callbacks{run.options().callback_timeout, events.callbacks()};
  const Halt halted{stop, co_await asio::this_coro::cancellation_state};
  auto window = co_await take_window(*buffers);
  if (!window) co_return std::unexpected(window.error());
  for (bool first_pass = true;; first_pass = false) {
    progress.started = true;
    // The strategy of this run tells whether a pass is due: its first, or one its continue_permutations asked
    // for. Asked of the run's own strategy, another backtest of the process neither takes nor adds a pass.
    auto started = co_await run.start_backtest_pass();
    if (!started) co_return std::unexpected(started.error());
    if (!*started) break;
    if (!first_pass)
      if (auto refilled = co_await refill_window(*buffers, *window); !refilled) co_return refilled;
    if (auto passed = co_await replay_pass(run, *topics, *rows, *buffers, callbacks, events, halted); !passed)
      co_return passed;
    if (halted()) co_return Result<>{};
    if (auto updated = co_await run.update_backtest_performance(); !updated) co_return updated;
    ++progress.finished;
    if (auto done = co_await events.callbacks()(&RuntimeHandler::on_backtest_complete); !done) co_return done;
    if (auto caused = hand_on(events)) {
      if (auto handed = co_await std::move(*caused); !handed) co_return handed;
    }
  }
  co_return Result<>{};
}

}  // namespace

asio::awaitable<Result<>> replay_backtest(const Run& run, BacktestStrategyParams params,
                                          SharedRingBuffers buffers, datasource::DataSourceClient client,
                                          TraderEvents& events, Progress& progress, StopReceiver stop) {
  auto replayed = co_await replay_passes(run, params, buffers, client, events, progress, stop);
  // One being stopped, or that ended at the stop, leaves the writing to whoever stopped it (write_stopped_backtest).
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none || stop.fired())
    co_return replayed;
  progress.settled = true;
  if (replayed) co_return co_await run.write_backtest_result();
  // A run that failed once its passes began keeps what it finished, so that neither the finished passes are
  // lost nor an older file stays behind looking like this run's. One that failed before (a fetch, a row it
  // cannot order) ran nothing, and says so.
  if (!progress.started) co_return co_await fail_before_passes(std::move(replayed));
  const std::string& error = replayed.error().message();
  if (auto written = co_await run.write_backtest_result(); !written)
    ZT_LOG_ERROR(kLogTarget, "[Runtime] The backtest ended with an error ({}), and its finished passes could not be "
                 "written: {}", error, written.error().message());
  else
    ZT_LOG_ERROR(kLogTarget, "[Runtime] The backtest ended with an error ({}); \"performance.json\" holds the passes "
                 "that finished: {}", error, progress.finished);
  co_return replayed;
}

asio::awaitable<Result<>> fail_before_passes(Result<> failed) {
  if (failed || (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
    co_return failed;
  const std::string& error = failed.error().message();
  if (auto written = statistics::write_performance_file({}, statistics::kPerformanceFile); !written)
    ZT_LOG_ERROR(kLogTarget, "[Runtime] The backtest failed before its first pass ({}), and \"performance.json\" "
                 "could not be emptied: {}", error, written.error().message());
  else
    ZT_LOG_ERROR(kLogTarget, "[Runtime] The backtest failed before its first pass ({}); \"performance.json\" holds "
                 "no pass: []", error);
  co_return failed;
}

asio::awaitable<Result<>> write_stopped_backtest(const Run& run, const Progress& progress) {
  if (!progress.started || progress.settled) co_return Result<>{};
  auto written = co_await run.write_backtest_result();
  if (!written) {
    ZT_LOG_ERROR(kLogTarget, "[Runtime] The backtest was stopped, and its finished passes could not be written: {}",
                 written.error().message());
    co_return written;
  }
  ZT_LOG_WARN(kLogTarget, "[Runtime] The backtest was stopped; \"performance.json\" holds the passes that finished: {}",
              progress.finished);
  co_return Result<>{};
}

}  // namespace kestrelia::runtime::detail
