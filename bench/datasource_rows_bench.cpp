// Reads a large historical reply of the market-data service into shared rows, the way the data-service client
// does, and compares it with parsing alone and with rows as std::map copies.
//
//   build/cmake/bench/datasource_rows_bench [megabytes]      (default 64)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kestrelia/datasource/rows.hpp"
#include "support.hpp"
#include "zt_core/json/read.hpp"

namespace json = zt_core::json;

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const std::string reply = bench::candle_reply("candles-1m-BTC/USDT-bybit|Normalized", megabytes, true);
  constexpr int kRuns = 5;

  std::size_t rows = 0;
  const double parse_ms = bench::best_ms(kRuns, [&] {
    auto doc = json::Document::parse(std::string_view{reply});  // in place, as the client reads a reply
    if (!doc) std::abort();
    rows = doc->root().members().begin().operator*().value.size();
  });

  const double shared_ms = bench::best_ms(kRuns, [&] {
    auto r = json::from_str<kestrelia::datasource::RowsByTopic>(reply);
    if (!r || r->begin()->second.size() != rows) std::abort();
  });

  using StringRows = std::map<std::string, std::vector<std::map<std::string, std::string>>>;
  const double maps_ms = bench::best_ms(kRuns, [&] {
    auto r = json::from_str<StringRows>(reply);
    if (!r || r->begin()->second.size() != rows) std::abort();
  });

  // Handing every row on to ten consumers (ring buffers, callback maps): shared pointers against map copies.
  auto shared = json::from_str<kestrelia::datasource::RowsByTopic>(reply);
  auto maps = json::from_str<StringRows>(reply);
  if (!shared || !maps) std::abort();
  const double share_ms = bench::best_ms(kRuns, [&] {
    std::vector<kestrelia::datasource::RowPtr> held;
    held.reserve(rows * 10);
    for (int c = 0; c < 10; ++c)
      for (const auto& row : shared->begin()->second) held.push_back(row);
  });
  const double copy_ms = bench::best_ms(kRuns, [&] {
    std::vector<std::map<std::string, std::string>> held;
    held.reserve(rows * 10);
    for (int c = 0; c < 10; ++c)
      for (const auto& row : maps->begin()->second) held.push_back(row);
  });

  std::printf("reply: %.1f MB, %zu rows (best of %d runs)\n", static_cast<double>(reply.size()) / (1024.0 * 1024.0),
              rows, kRuns);
  std::printf("json::Document::parse (tape)       %8.1f ms\n", parse_ms);
  std::printf("from_str -> RowsByTopic (shared)   %8.1f ms  %.0f rows/ms\n", shared_ms, rows / shared_ms);
  std::printf("from_str -> vector<map<str,str>>   %8.1f ms  %.0f rows/ms\n", maps_ms, rows / maps_ms);
  std::printf("10 hand-offs per row, shared       %8.1f ms\n", share_ms);
  std::printf("10 hand-offs per row, map copies   %8.1f ms\n", copy_ms);
  return 0;
}
