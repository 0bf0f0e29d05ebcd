// Backtest statistics: one Performance record per parameter permutation of a backtest, and the writer of the
// backtest result file "performance.json" (a compact JSON array of the records, in permutation order).
//
//   auto record = Performance::create("p1", std::nullopt, candle_topics, start, end, 10'000.0);
//   auto written = write_performance_file(permutations, "performance.json");
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrelia/error.hpp"
#include "kestrelia/trader/trade.hpp"
#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"

namespace kestrelia::statistics {

using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::Interval;
using zt_core::utils::time::DateTime;

inline constexpr std::string_view kPerformanceVersion = "1.0.1alpha";
inline constexpr std::string_view kPerformanceFile = "performance.json";

struct Performance {
  std::string id;                     // the permutation identifier
  std::optional<std::string> params;  // the permutation's parameters as text
  std::vector<CurrencyPair> symbols;  // distinct pairs of the candle topics, in order of first appearance
  double initial_capital = 0.0;
  std::map<CurrencyPair, std::vector<Interval>> intervals;  // distinct, in order of first appearance
  std::map<CurrencyPair, std::vector<trader::Trade>> trades;  // empty until the permutation ends
  std::string start_time;  // Unix milliseconds in decimal, as written
  std::string end_time;
  std::string version{kPerformanceVersion};

  // Reads pair and interval of every candle topic, in order; an error for a topic without them.
  [[nodiscard]] static Result<Performance> create(std::string id, std::optional<std::string> params,
                                                  const std::vector<std::string>& topics, DateTime start, DateTime end,
                                                  double initial_capital);

  bool operator==(const Performance&) const = default;
};

// Whole Unix milliseconds of a time (rounded down, so negative before 1970) as decimal text.
[[nodiscard]] std::string unix_millis_text(DateTime time);

// The compact JSON text of the result file: [{"id":…,"params":…,"symbols":[…],"initial_capital":…,
// "intervals":{…},"trades":{"BTC/USDT":[{"quantity":…,"side":…,"price":…,"time":"…"}]},"start_time":…,
// "end_time":…,"version":"1.0.1alpha"}]. Pairs are written BASE/QUOTE; a trade's type is not written.
[[nodiscard]] std::string performance_json(const std::vector<Performance>& permutations);

// Writes performance_json to `path` through a temporary file in the same directory that is renamed over it, so
// an existing result is replaced whole or not at all. An error carries the file system's message.
[[nodiscard]] Result<> write_performance_file(const std::vector<Performance>& permutations,
                                              const std::filesystem::path& path);

}  // namespace kestrelia::statistics
