// What a backtest replays of the history it fetched: the rows inside the period it was asked for, and the info
// line that lists them, bounded so that a long backtest does not write megabytes into one log record.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "kestrelia/datasource/row.hpp"
#include "kestrelia/error.hpp"
#include "kestrelia/strategy/params.hpp"

namespace kestrelia::runtime::detail {

// Keeps the rows of every topic that belong to the period: a candle when it closes after `start_date` and by
// `end_date` (a candle is known when it closes, so one closing at `start_date` came before the period and one
// closing after `end_date` after it), any other row when its time lies from `start_date` to `end_date`. Warns once
// per topic when what is left covers less of the period, or none of it, naming the period the topic does cover.
// A candle topic covers each candle's whole interval; any other topic only the instants of its rows, so it is
// warned about only when none of its rows is left. Rows without a readable "start" stay: ordering them refuses
// the run with its own message.
void keep_backtest_period(const strategy::BacktestStrategyParams& params, datasource::RowsByTopic& fetched);

// Keeps the latest `count` rows of a candle topic's window that closed by `at` (all of them for a count of 0, the
// capacity of a buffer that holds every row), in the order of their starts. Rows without a readable "start" stay,
// ahead of the others, as the replay keeps them; a topic whose interval cannot be read keeps its rows. A candle
// repeated unchanged is kept once, with a warning; two different candles of one start are an error. A kept row
// is held to the period's rule (datasource::read_candle): one that cannot be read is an error, so the run fails
// before any callback sees it ("The candle of \"<topic>\" starting at <start_text> in the backtest window cannot
// be read: \"close\" \"NaN\" is not a finite number").
[[nodiscard]] Result<> keep_closed_by(const std::string& topic, zt_core::utils::time::DateTime at, std::size_t count,
                    datasource::TopicRows& rows);

// "2024-01-01T00:02:00Z (start \"1704067320000\")": a row's start as a time and as the row holds it (the time
// left out where the text reads as none).
[[nodiscard]] std::string start_text(const datasource::DataRow& row);

// The most characters of the replay list that the info line shows; the rest is replaced by a note of the count.
inline constexpr std::size_t kReplayListChars = 1500;

// "[Runtime] Processed backtest data: [entry, entry]" for `count` entries, each written by `append_entry`. A
// list longer than the bound is cut there and followed by "... (N rows, cut to the first 1500 characters)";
// only the entries up to the bound are rendered.
[[nodiscard]] std::string replay_list_line(std::size_t count,
                                           const std::function<void(std::string& out, std::size_t i)>& append_entry);

}  // namespace kestrelia::runtime::detail
