// MarketData: the latest market snapshot of one pair, built from one candle row of the data service. The
// strategies read last_price from it as the pair's current price.
//
//   auto next = previous.apply_update(Row::make({{"start", "1700000000000"}, {"open", "37"}, {"high", "38"},
//                                                {"low", "36.5"}, {"close", "37.5"}, {"volume", "12"}}));
#pragma once

#include <chrono>
#include <optional>

#include "kestrelia/datasource/candle.hpp"
#include "kestrelia/datasource/row.hpp"
#include "kestrelia/error.hpp"
#include "zt_core/domain/exchanges/entities/json_fields.hpp"
#include "zt_core/json/describe.hpp"
#include "zt_core/utils/time.hpp"

namespace kestrelia::trader {

using zt_core::utils::time::DateTime;

struct MarketData {
  std::optional<datasource::DataRow> candle;  // the whole row as received; absent before the first row
  double last_price = 0.0;     // "close"
  double last_volume = 0.0;    // "volume"
  DateTime current_time{};     // "start", Unix milliseconds
  // What the simulated trader's orders have filled against this row so far, all of them together: a candle's
  // volume is the most that trades in it. A new row starts at 0; not part of the snapshot's described form.
  double filled_volume = 0.0;
  // When the candle closes, as the replay said; its start where nobody said. The simulated trader orders a
  // pair's candles by it. Not part of the described form either.
  DateTime closes_at{};
  // The simulated trader's record of what came before: the pair's previous close and when it closed, and where
  // the prices it holds of this row begin (the row's start; for a longer candle after a gap, held as the move
  // from the previous close, that close). An order trades only on the prices known to come after it. Not part
  // of the described form.
  double previous_close = 0.0;
  DateTime previous_closes_at{};
  DateTime prices_from{};
  // A later state of the candle the pair held (the same start and close): an order that traded on an earlier
  // state may trade on its growth. Not part of the described form.
  bool grown = false;
  // The candle's other prices, as read and checked with the row (read_candle): the simulated trader's fills use
  // them on every order of every row, so the row's texts are not read again. Zero before the first row. Not part
  // of the described form.
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  // The candle's own close. `last_price` is the pair's price now, which a forming row, or a longer candle closing
  // inside the next one, moves past it: the orders trade on the candle, the strategy reads the price. Not part of
  // the described form.
  double close = 0.0;
  // The pair's latest close and when it came: the candle's own, or a longer candle's that closed after it inside
  // the pair's next candle (a 5-minute close at minute 10 of a pair on 3 minutes). The next candle's orders placed
  // from then on trade on the move from it. Not part of the described form.
  double last_close = 0.0;
  DateTime last_close_at{};

  // A pair before its first row: no price yet, its time the one the trader starts at.
  [[nodiscard]] static MarketData before_first_row(DateTime at) { return MarketData{std::nullopt, 0.0, 0.0, at, 0.0, at}; }

  // The snapshot of `data`, which read_candle read as `candle`: its prices, volume and start, the rest at their
  // start values. Inline: the simulated trader makes one on every row.
  [[nodiscard]] static MarketData of_candle(datasource::DataRow data, const datasource::Candle& candle) {
    MarketData snapshot{std::move(data), candle.close, candle.volume,
                        DateTime{std::chrono::milliseconds{candle.start_ms}}};
    snapshot.open = candle.open;
    snapshot.high = candle.high;
    snapshot.low = candle.low;
    snapshot.close = candle.close;
    return snapshot;
  }

  // A new snapshot from `data` alone (this one is not consulted), read and checked as every reader of candle
  // rows reads them (read_candle), with its words: a row the backtest refuses, the live trader refuses too.
  [[nodiscard]] Result<MarketData> apply_update(datasource::DataRow data) const;

  bool operator==(const MarketData&) const = default;
};

}  // namespace kestrelia::trader

template <>
struct zt_core::json::Describe<kestrelia::trader::MarketData> {
  using T = kestrelia::trader::MarketData;
  static constexpr std::string_view name = "MarketData";
  static constexpr std::tuple fields{field("candle", &T::candle), field("last_price", &T::last_price),
                                     field("last_volume", &T::last_volume), field("current_time", &T::current_time)};
};
