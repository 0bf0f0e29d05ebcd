// RowClose: what the caller of a trader's update knows of a candle row besides the row itself: when its candle
// closes, and whether it has. The trader never reads "confirm": a stored row is a closed candle, however its file
// spells "confirm", and only a live stream's reader tells a forming row.
//
//   co_await trader->update(row, pair, RowClose::forming_at(closes));  // a price, never the pair's candle
#pragma once

#include <optional>

#include "zt_core/utils/time.hpp"

namespace kestrelia::trader {

struct RowClose {
  // When the candle closes, where the caller knows it (the replay and the live feed do); its start otherwise.
  std::optional<zt_core::utils::time::DateTime> closes_at;
  // A candle still forming (a live row said "confirm" "false"): it has not closed.
  bool forming = false;

  RowClose() = default;
  RowClose(std::nullopt_t) {}  // NOLINT(google-explicit-constructor)
  // A closed candle's close, as most callers give it.
  RowClose(std::optional<zt_core::utils::time::DateTime> at) : closes_at{at} {}  // NOLINT(google-explicit-constructor)
  RowClose(zt_core::utils::time::DateTime at) : closes_at{at} {}                // NOLINT(google-explicit-constructor)
  [[nodiscard]] static RowClose forming_at(zt_core::utils::time::DateTime at) {
    RowClose close{at};
    close.forming = true;
    return close;
  }
};

}  // namespace kestrelia::trader
