// The data drivers of a run: the backtest replay (fetch the history of every topic, order it by time, feed it
// row by row, once per permutation) and the live data loop (follow the market-data stream).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrelia/datasource/data_source_client.hpp"
#include "kestrelia/runtime/runtime.hpp"
#include "topics.hpp"

namespace kestrelia::runtime::detail {

// The number of candles of `interval_ms` in the span from start to end, rounded toward zero.
[[nodiscard]] std::int64_t candle_count(zt_core::utils::time::DateTime start, zt_core::utils::time::DateTime end,
                                        std::int64_t interval_ms) noexcept;

// The length of one candle of `interval` (a tick counts as a minute).
[[nodiscard]] std::int64_t interval_milliseconds(zt_core::domain::exchanges::entities::Interval interval) noexcept;

// Refuses an end date before the start date, which would make every candle count negative.
[[nodiscard]] Result<> check_backtest_period(const BacktestStrategyParams& params);
// The candles of the backtest span on a candle topic.
[[nodiscard]] Result<std::uint64_t> backtest_candle_count(const BacktestStrategyParams& params, std::string_view topic);

class TraderEvents;

// `events` are handed on at every step: once a row has reached the trader, once its callback has returned, and
// once on_backtest_complete has.
asio::awaitable<Result<>> replay_backtest(const Runtime& runtime, BacktestStrategyParams params,
                                          SharedRingBuffers buffers, datasource::DataSourceClient client,
                                          TraderEvents& events);

asio::awaitable<Result<>> follow_live_data(const Runtime& runtime, std::vector<std::string> topics,
                                           std::string api_key, std::string api_secret, SharedRingBuffers buffers,
                                           datasource::DataSourceClient client);

}  // namespace kestrelia::runtime::detail
