// What a live topic's stream skipped, asked of the history off the live loop: page after page of what the
// service gives until the gap is whole, each page tried again on a backoff, so that a slow or failing service
// holds only that topic, and what the history lacks is named by range.
//
//   GapFill fill = co_await fetch_gap(client, {topic, interval, from, to}, key, secret, settings);
//   for (const auto& range : missing_ranges(interval, from, to, fill.candles)) warn(range);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrelia/datasource/data_source_client.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"
#include "topics.hpp"

namespace kestrelia::runtime::detail {

// The candles of `topic` that start from `from` up to before `to`.
struct GapRequest {
  std::string topic;
  zt_core::domain::exchanges::entities::Interval interval;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

struct GapSettings {
  std::chrono::steady_clock::duration timeout;      // one history request
  std::chrono::steady_clock::duration first_retry;  // the wait before the second try; it doubles after
  unsigned tries = 1;                               // of one page
};

// Why the history could not be asked to the end.
struct GapFailure {
  std::string text;      // the last try's failure
  unsigned tries = 0;    // of the page that failed
  bool refused = false;  // a refusal no further try would pass (a bad key, say): asked once, not again
};

struct GapFill {
  GapRequest request;
  // The candles found, readable and within the gap, by start, each once.
  std::vector<std::pair<std::uint64_t, DataRow>> candles;
  std::optional<GapFailure> failure;
};

// A run of candle starts no one has: from `first` to `last` (both starts), `count` candles.
struct MissingRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t count = 0;
};

// How many candles of `interval` start from `from` up to before `to`.
[[nodiscard]] std::uint64_t candles_between(zt_core::domain::exchanges::entities::Interval interval,
                                            std::uint64_t from, std::uint64_t to) noexcept;

// The starts of the gap that `found` (sorted by start) lacks, as ranges, oldest first.
[[nodiscard]] std::vector<MissingRange> missing_ranges(
    zt_core::domain::exchanges::entities::Interval interval, std::uint64_t from, std::uint64_t to,
    const std::vector<std::pair<std::uint64_t, DataRow>>& found);

// Asks the history for the gap, newest page first, each page anchored at the oldest candle the last one gave,
// until the gap is whole or the history has nothing older. Each try is logged as it fails; a failure that may
// pass (no answer, a time-out, 429, 5xx) is tried again, a refusal ends the fetch at once. Rows that do not read
// are skipped with a warning.
asio::awaitable<GapFill> fetch_gap(datasource::DataSourceClient client, GapRequest request, std::string api_key,
                                   std::string api_secret, GapSettings settings);

}  // namespace kestrelia::runtime::detail
