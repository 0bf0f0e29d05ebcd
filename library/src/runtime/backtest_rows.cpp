// The backtest's period filter and its bounded replay-list line (see backtest_rows.hpp).
#include "backtest_rows.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "drivers.hpp"
#include "kestrelia/datasource/candle.hpp"
#include "kestrelia/datasource/topic.hpp"
#include "kestrelia/runtime/runtime.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::runtime::detail {

namespace {

using zt_core::domain::exchanges::entities::Interval;
using zt_core::utils::time::DateTime;

std::int64_t epoch_ms(DateTime time) noexcept {
  return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

std::string time_text(std::int64_t ms) {
  return zt_core::text::debug(DateTime{std::chrono::milliseconds{ms}});
}

// A row's "start" in epoch milliseconds, read as the ordering step reads it; nothing when it cannot be read.
std::optional<std::int64_t> row_start(const datasource::DataRow& row) {
  auto text = row->get("start");
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// The interval of a candle topic of the run; nothing for a datasource topic.
std::optional<Interval> candle_interval(const strategy::BacktestStrategyParams& params, const std::string& topic) {
  if (std::find(params.candle_topics.begin(), params.candle_topics.end(), topic) == params.candle_topics.end())
    return std::nullopt;
  auto interval = datasource::parse_topic_interval(topic);
  if (!interval) return std::nullopt;
  return *interval;
}

struct Span {
  std::int64_t first = 0;  // the earliest start
  std::int64_t last = 0;   // the latest start, or for kept candles the latest close
  std::size_t rows = 0;

  void add(std::int64_t from, std::int64_t to) {
    first = rows == 0 ? from : std::min(first, from);
    last = rows == 0 ? to : std::max(last, to);
    ++rows;
  }
};

std::int64_t close_ms(Interval interval, std::int64_t start) {
  const std::uint64_t close = candle_close(interval, static_cast<std::uint64_t>(start));
  return close > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(close);
}

void warn_coverage(const std::string& topic, std::optional<Interval> interval, const Span& kept,
                   const Span& dropped, std::int64_t start, std::int64_t end) {
  const std::string period = fmt::format("{} to {}", time_text(start), time_text(end));
  if (kept.rows == 0) {
    std::string returned = dropped.rows == 0 ? std::string{"no rows at all"}
                                             : fmt::format("{} rows from {} to {}, all outside it", dropped.rows,
                                                           time_text(dropped.first), time_text(dropped.last));
    ZT_LOG_WARN(kLogTarget, "[Runtime] No backtest data for {} in the period {}: the market-data service returned {}",
                zt_core::text::debug_str(topic), period, returned);
    return;
  }
  if (!interval) return;  // the instants of data rows say nothing about how much of the period they stand for
  // A candle is missing at either end when the one before the first kept candle (which closes as that one
  // starts) or the one after the last (which starts as that one closes) would close inside the period.
  if (kept.first <= start && close_ms(*interval, kept.last) > end) return;
  ZT_LOG_WARN(kLogTarget, "[Runtime] The backtest data for {} covers {} to {} only, less than the period {}",
              zt_core::text::debug_str(topic), time_text(kept.first), time_text(kept.last), period);
}

// The first `count` characters of UTF-8 text.
std::size_t char_prefix(std::string_view text, std::size_t count) noexcept {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) ++i;
  }
  return i;
}

}  // namespace

void keep_backtest_period(const strategy::BacktestStrategyParams& params, datasource::RowsByTopic& fetched) {
  const std::int64_t start = epoch_ms(params.start_date);
  const std::int64_t end = epoch_ms(params.end_date);
  for (auto& [topic, rows] : fetched) {
    const std::optional<Interval> interval = candle_interval(params, topic);
    Span kept;
    Span dropped;
    std::erase_if(rows, [&](const datasource::DataRow& row) {
      const auto at = row_start(row);
      if (!at) return false;
      if (interval) {
        const std::int64_t close = close_ms(*interval, *at);
        const bool outside = close <= start || close > end;
        outside ? dropped.add(*at, *at) : kept.add(*at, close);
        return outside;
      }
      const bool outside = *at < start || *at > end;
      (outside ? dropped : kept).add(*at, *at);
      return outside;
    });
    if (dropped.rows > 0)
      ZT_LOG_DEBUG(kLogTarget, "[Runtime] Dropped {} rows of {} outside the backtest period", dropped.rows,
                   zt_core::text::debug_str(topic));
    warn_coverage(topic, interval, kept, dropped, start, end);
  }
}

Result<> keep_closed_by(const std::string& topic, DateTime at, std::size_t count, datasource::TopicRows& rows) {
  const auto interval = datasource::parse_topic_interval(topic);
  if (!interval) return {};
  const std::int64_t by = epoch_ms(at);
  std::erase_if(rows, [&](const datasource::DataRow& row) {
    const auto start = row_start(row);
    return start && close_ms(*interval, *start) > by;
  });
  // The service may answer out of order: the latest are the latest by start, not the last sent.
  std::stable_sort(rows.begin(), rows.end(), [](const datasource::DataRow& a, const datasource::DataRow& b) {
    return row_start(a) < row_start(b);
  });
  // The window is held to the replay's rule: a candle repeated unchanged is kept once, two different candles of
  // one start refuse the run, since a window holding both would hand the callbacks a candle twice.
  std::size_t repeats = 0;
  std::optional<std::int64_t> first_repeat;
  auto kept = rows.begin();
  for (auto row = rows.begin(); row != rows.end(); ++row) {
    const auto start = row_start(*row);
    if (kept != rows.begin() && start && row_start(*std::prev(kept)) == start) {
      if (!datasource::same_values(**row, **std::prev(kept)))
        return fail(fmt::format("The backtest window of {} holds two different candles starting at {}: each candle "
                                "may come once", zt_core::text::debug_str(topic), time_text(*start)));
      if (repeats++ == 0) first_repeat = start;
      continue;
    }
    if (kept != row) *kept = std::move(*row);
    ++kept;
  }
  rows.erase(kept, rows.end());
  if (repeats > 0)
    ZT_LOG_WARN(kLogTarget, "[Runtime] The backtest window of {} repeats {} candle row(s) unchanged, the first "
                "starting at {}: each is kept once", zt_core::text::debug_str(topic), repeats, time_text(*first_repeat));
  if (count > 0 && rows.size() > count) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(count));
  // The window reaches the first callback as the period's candles reach theirs: a row the replay would refuse is
  // refused here, where no trader reads it first.
  for (const datasource::DataRow& row : rows)
    if (auto candle = datasource::read_candle(*row); !candle)
      return std::unexpected(Error::wrap(fmt::format("The candle of {} starting at {} in the backtest window cannot be "
                                                     "read: {}", zt_core::text::debug_str(topic), start_text(row),
                                                     candle.error().message()),
                                         candle.error()));
  return {};
}

std::string start_text(const datasource::DataRow& row) {
  const std::string_view text = row->get("start").value_or("");
  std::string out;
  if (const auto start = row_start(row); start && *start <= std::numeric_limits<std::int64_t>::max() / 1'000'000)
    out = time_text(*start) + " ";
  out += "(start ";
  zt_core::text::append_debug_str(out, text);
  out += ')';
  return out;
}

std::string replay_list_line(std::size_t count,
                             const std::function<void(std::string& out, std::size_t i)>& append_entry) {
  std::string list = "[";
  std::size_t rendered = 0;
  while (rendered < count) {
    if (rendered > 0) list += ", ";
    append_entry(list, rendered++);
    // Bytes first: a character is at least one byte, so the count of characters is needed only past the bound.
    if (list.size() > kReplayListChars && char_prefix(list, kReplayListChars) < list.size()) break;
  }
  if (rendered == count) list += ']';
  std::string line = "[Runtime] Processed backtest data: ";
  const std::size_t shown = char_prefix(list, kReplayListChars);
  if (shown == list.size()) return line + list;
  line.append(list, 0, shown);
  line += fmt::format("... ({} rows, cut to the first {} characters)", count, kReplayListChars);
  return line;
}

}  // namespace kestrelia::runtime::detail
