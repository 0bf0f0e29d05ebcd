// The start window of a live run and how the stream goes on from it: the window holds the closed candles the local
// clock agrees have closed, each pair's trader price is its window close before the first callback, and the
// candles a service ahead of the local clock gave beyond it (the window's tail) are awaited, taken from the stream or
// asked of the history once the local clock has passed their close. Not for the rows after the start: see
// live_intake.cpp.
#include <algorithm>
#include <limits>

#include "kestrelia/datasource/candle.hpp"
#include "kestrelia/datasource/topic.hpp"
#include "live_feed.hpp"
#include "run.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::runtime::detail {

namespace live {

// Each candle topic's latest window candle is the last one taken, and every pair's trader price is its window's
// close, so that a pair whose candle comes later in a moment is not at no price at all.
asio::awaitable<Result<>> LiveFeed::join_window(const LateWindows& late) {
  std::vector<std::pair<LiveTopic*, DataRow>> latest;
  {
    auto buffers = co_await buffers_->lock();
    if (!buffers) co_return fail("cancelled");
    for (auto& [name, topic] : topics_) {
      if (!topic.info.candles || !topic.info.pair) continue;
      const auto buffer = (*buffers)->find(topic.info.key);
      if (buffer == (*buffers)->end() || buffer->second.buf.empty()) continue;
      const DataRow& row = buffer->second.buf.back();
      const auto start = candle_start(*row);
      if (!start) continue;
      topic.last = *start;
      latest.emplace_back(&topic, row);
    }
  }
  const std::uint64_t now_ms = epoch_now_ms();
  const SteadyTime now = std::chrono::steady_clock::now();
  for (const auto& [name, window] : late) {
    const auto found = topics_.find(name);
    if (found == topics_.end() || !found->second.interval) continue;
    LiveTopic& topic = found->second;
    // The service counted them closed by its clock.
    if (window.last_close > now_ms) service_lead_ms_ = std::max(service_lead_ms_, window.last_close - now_ms);
    const std::uint64_t from = topic.last ? closes_at(topic, *topic.last) : window.first_start;
    if (window.last_close <= from) continue;
    // Once the local clock has passed the last one's close (and the grace), the history has them closed.
    const auto wait = std::chrono::milliseconds{window.last_close > now_ms ? window.last_close - now_ms : 0};
    topic.window_tail = WindowTail{from, window.last_close, now + wait + run_.options().live_moment_grace};
  }
  // Shorter intervals first, as the backtest hands a moment's candles to the trader.
  std::stable_sort(latest.begin(), latest.end(), [](const auto& a, const auto& b) {
    const auto length = [](const LiveTopic& topic) {
      return topic.interval ? interval_milliseconds(*topic.interval) : 0;
    };
    return length(*a.first) < length(*b.first);
  });
  for (const auto& [topic, row] : latest)
    if (auto updated = co_await update_trader(*topic, *topic->last, row); !updated) co_return updated;
  co_return Result<>{};
}

// Once the local clock has passed a tail's last close and the grace, what the stream has not brought of it is
// asked of the history, anchored at the next candle's start: the last one's close.
void LiveFeed::ask_for_window_tails(SteadyTime now) {
  for (auto& [name, topic] : topics_) {
    if (!topic.window_tail || topic.fetching || topic.window_tail->due > now) continue;
    const auto latest = latest_closed(topic);
    const std::uint64_t from = latest ? closes_at(topic, *latest) : topic.window_tail->from;
    if (from < topic.window_tail->to)
      start_fetch(topic, from, topic.window_tail->to, FetchCause::WindowTail);
    topic.window_tail.reset();
  }
}

}  // namespace live

std::optional<LateWindow> join_live_window(const std::string& topic, zt_core::utils::time::DateTime now,
                                           std::size_t count, datasource::TopicRows& rows) {
  using live::candle_start;
  using zt_core::text::debug_str;
  const auto interval = datasource::parse_topic_interval(topic);
  const auto by = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count()));
  std::vector<std::pair<std::uint64_t, DataRow>> kept;
  std::optional<LateWindow> late;
  std::size_t late_count = 0;
  for (DataRow& row : rows) {
    const auto start = candle_start(*row);
    if (!start) {
      ZT_LOG_WARN(kLogTarget, "[Runtime] Skipped a history row of {}: {}", debug_str(topic), start.error().message());
      continue;
    }
    // A candle the local clock has not closed yet: the one still forming, which a service that reads its anchor
    // as "started by" hands back, or a closed one of a service whose clock is ahead. Either way it comes from
    // the stream once closed, or from the history once the local clock has passed its close.
    if (interval && candle_close(*interval, *start) > by) {
      const std::uint64_t close = candle_close(*interval, *start);
      const auto confirm = datasource::candle_closed(*row);
      if (!confirm || !*confirm) continue;  // said to be forming: the stream brings it closed
      ++late_count;
      if (!late) late = LateWindow{*start, close};
      late->first_start = std::min(late->first_start, *start);
      late->last_close = std::max(late->last_close, close);
      continue;
    }
    kept.emplace_back(*start, std::move(row));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  kept.erase(std::unique(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
             kept.end());
  if (count > 0 && kept.size() > count) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(count));
  if (kept.size() < count && late_count > 0)
    ZT_LOG_WARN(kLogTarget, "[Runtime] The initial window of {} holds {} closed candles, fewer than the {} asked for: "
                "the service gave {} more that close after the local clock's now (still forming, or the service's "
                "clock is ahead), taken once closed", debug_str(topic), kept.size(), count, late_count);
  else if (kept.size() < count)
    ZT_LOG_WARN(kLogTarget, "[Runtime] The initial window of {} holds {} closed candles, fewer than the {} asked for",
                debug_str(topic), kept.size(), count);
  rows.clear();
  for (auto& [start, row] : kept) rows.push_back(std::move(row));
  return late;
}

}  // namespace kestrelia::runtime::detail
