// The data drivers of a run: the backtest replay (fetch the history of every topic, order it by time, feed it
// row by row, once per permutation) and the live data loop (follow the market-data stream).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kestrelia/datasource/data_source_client.hpp"
#include "kestrelia/runtime/runtime.hpp"
#include "tasks.hpp"
#include "topics.hpp"

namespace kestrelia::runtime::detail {

// When a candle of `interval` that starts at `start` (epoch milliseconds) closes: a month's candle at the same
// day and time of the next calendar month (its last day, where that month is shorter), as months differ in
// length; any other after its fixed length.
[[nodiscard]] std::uint64_t candle_close(zt_core::domain::exchanges::entities::Interval interval,
                                         std::uint64_t start) noexcept;

// The most candles of `interval` that can close in the period after `start` up to and including `end`: calendar
// months for a month's candles, else the span divided by the interval and rounded up.
[[nodiscard]] std::uint64_t candles_closing_within(zt_core::domain::exchanges::entities::Interval interval,
                                                   zt_core::utils::time::DateTime start,
                                                   zt_core::utils::time::DateTime end) noexcept;

// The length of one candle of `interval` (a tick counts as a minute).
[[nodiscard]] std::int64_t interval_milliseconds(zt_core::domain::exchanges::entities::Interval interval) noexcept;

// Refuses an end date before the start date, which would make every candle count negative.
[[nodiscard]] Result<> check_backtest_period(const BacktestStrategyParams& params);
// How many candles of a candle topic the fetch asks for, anchored at the end date: every candle that can close
// in the period and one more (none when the period is empty).
[[nodiscard]] Result<std::uint64_t> backtest_candle_count(const BacktestStrategyParams& params, std::string_view topic);

// Carried by the error of a request the strategy served and failed (the trader refused a row, say), as against
// a failure of the request function itself: a live run warns of the first and goes on, and ends on the second.
struct RefusedByStrategy {};

class Run;
class TraderEvents;
struct PaperEvents;
class RunCallbacks;

// How far a backtest's passes got, kept by whoever runs the replay: a replay stopped part way (Ctrl-C) cannot
// finish its own bookkeeping, and its caller writes what it finished.
struct BacktestProgress {
  bool started = false;      // whether the first pass began: nothing before it has run
  std::size_t finished = 0;  // the passes that reached their performance update
  bool settled = false;      // whether the replay itself ended, having written what it had to
};

// `events` are handed on at every step: once a row has reached the trader, once its callback has returned, and
// once on_backtest_complete has. Every pass starts from the window `buffers` hold when the replay begins.
// Once `stop` has fired the replay calls no further callback and ends, unsettled: callbacks that compute without
// awaiting keep the run's thread from the stop's own wake-up, so the replay asks between two of them.
asio::awaitable<Result<>> replay_backtest(const Run& run, BacktestStrategyParams params,
                                          SharedRingBuffers buffers, datasource::DataSourceClient client,
                                          TraderEvents& events, BacktestProgress& progress, StopReceiver stop);

// After a backtest failed before its first pass began (its period, on_init, its initial window or its candles
// refused): writes `[]` to performance.json, so that an older run's file is never left looking like this one's,
// and hands `failed` back, whatever the writing gave. A stop (a cancelled run) writes nothing, as nothing ran.
asio::awaitable<Result<>> fail_before_passes(Result<> failed);

// After a stop ended a replay that had begun its passes and not settled: writes the passes it finished to
// performance.json (`[]` before the first), as a run ended by an error does, and logs so. A stop before the
// passes began writes nothing, as nothing ran.
asio::awaitable<Result<>> write_stopped_backtest(const Run& run, const BacktestProgress& progress);

// The candles of a live window that the service gave but the local clock had not closed yet: from the first
// one's start up to the last one's close.
struct LateWindow {
  std::uint64_t first_start = 0;
  std::uint64_t last_close = 0;
};
using LateWindows = std::map<std::string, LateWindow, std::less<>>;

// The initial window of a live candle topic as the stream goes on from it: readable candles that closed by `now`,
// oldest first, each start once, the latest `count` of them. Warns of each row skipped and of a window that holds
// fewer candles than `count`. The closed candles it left out as closing after `now` are returned: a service whose
// clock is ahead counts them closed, and the live loop takes them once the local clock agrees.
[[nodiscard]] std::optional<LateWindow> join_live_window(const std::string& topic,
                                                         zt_core::utils::time::DateTime now, std::size_t count,
                                                         datasource::TopicRows& rows);

// Takes every candle of the subscribed candle topics once, in order of start, and closed ("confirm" absent
// counts as closed), `late` ones included; see live_feed.hpp for what is skipped, waited for and warned about.
// A Paper run's `paper` events are handed on after each candle reaches the trader and after each callback.
asio::awaitable<Result<>> follow_live_data(const Run& run, RunCallbacks callbacks,
                                           std::vector<std::string> topics, std::string api_key, std::string api_secret, SharedRingBuffers buffers,
                                           datasource::DataSourceClient client, LateWindows late,
                                           std::shared_ptr<PaperEvents> paper = nullptr);

}  // namespace kestrelia::runtime::detail
