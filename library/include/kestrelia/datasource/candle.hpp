// Reading one candle row of the data service into numbers, checked: every reader of candle rows (the backtest
// replay, the live stream) refuses the same rows with the same words.
//
//   auto candle = read_candle(*row);
//   if (!candle) return fail(topic + " row at " + start + ": " + candle.error().message());
#pragma once

#include <cstdint>
#include <string_view>

#include "kestrelia/error.hpp"

namespace kestrelia::datasource {

class Row;

// One candle's numbers and the exact texts they were read from. The texts view the row's own storage: they are
// valid while the row lives.
struct Candle {
  std::int64_t start_ms = 0;  // "start", Unix milliseconds
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  double volume = 0.0;
  struct Texts {
    std::string_view start, open, high, low, close, volume;
  } text;
};

// Reads "start" (unsigned decimal milliseconds inside the date range), "open", "high", "low", "close" (finite
// and positive decimal floats, high not below low, open and close inside [low, high]) and "volume" (finite, not
// negative). The first fault found, in that order, is the error; its message names the field and the fault,
// e.g. `"close" "abc" cannot be read: invalid float literal`. The caller adds where the row came from.
[[nodiscard]] Result<Candle> read_candle(const Row& row);

// Whether a live stream's row has closed, as its "confirm" says ("true" or "false", in any case); a row without
// it is closed. A forming row is a price and its volume so far, never a close. Only the stream's reader asks: a
// stored row (a backtest's) is a closed candle whatever its file spells there, and the trader is told which a
// row is (trader::RowClose), never reading "confirm" itself.
[[nodiscard]] Result<bool> candle_closed(const Row& row);

// Whether two rows say the same: the same fields, each value the same text or the same number however it is
// spelled ("102.0" and "102", "1e3" and "1000"), as a service may write one candle's numbers differently on the
// two pages that both hold it.
[[nodiscard]] bool same_values(const Row& a, const Row& b) noexcept;

}  // namespace kestrelia::datasource
