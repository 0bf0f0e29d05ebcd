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
#include "zt_core/json/read.hpp"

namespace {

namespace json = zt_core::json;

// Candle rows as the service sends them: every value a string, ten fields.
std::string make_reply(std::size_t megabytes) {
  std::string out = R"({"candles-1m-BTC/USDT-bybit|Normalized":[)";
  const std::size_t target = megabytes * 1024 * 1024;
  std::uint64_t start = 1700000000000;
  std::uint64_t seed = 42;
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(seed >> 33);
  };
  char row[400];
  bool first = true;
  while (out.size() < target) {
    const unsigned base = 36000 + next() % 2000;
    const int n = std::snprintf(
        row, sizeof row,
        R"(%s{"start":"%llu","end":"%llu","interval":"1m","open":"%u.%u","high":"%u.%u","low":"%u.%u","close":"%u.%u","volume":"%u.%03u","turnover":"%u.%02u","confirm":"true"})",
        first ? "" : ",", static_cast<unsigned long long>(start), static_cast<unsigned long long>(start + 60000), base,
        next() % 10, base + 10, next() % 10, base - 10, next() % 10, base + 2, next() % 10, next() % 100,
        next() % 1000, next() % 5000000, next() % 100);
    out.append(row, static_cast<std::size_t>(n));
    start += 60000;
    first = false;
  }
  out += "]}";
  return out;
}

template <class F>
double best_ms(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const std::string reply = make_reply(megabytes);
  constexpr int kRuns = 5;

  std::size_t rows = 0;
  const double parse_ms = best_ms(kRuns, [&] {
    auto doc = json::Document::parse(reply);
    if (!doc) std::abort();
    rows = doc->root().members().begin().operator*().value.size();
  });

  const double shared_ms = best_ms(kRuns, [&] {
    auto r = json::from_str<kestrelia::datasource::RowsByTopic>(reply);
    if (!r || r->begin()->second.size() != rows) std::abort();
  });

  using StringRows = std::map<std::string, std::vector<std::map<std::string, std::string>>>;
  const double maps_ms = best_ms(kRuns, [&] {
    auto r = json::from_str<StringRows>(reply);
    if (!r || r->begin()->second.size() != rows) std::abort();
  });

  // Handing every row on to ten consumers (ring buffers, callback maps): shared pointers against map copies.
  auto shared = json::from_str<kestrelia::datasource::RowsByTopic>(reply);
  auto maps = json::from_str<StringRows>(reply);
  if (!shared || !maps) std::abort();
  const double share_ms = best_ms(kRuns, [&] {
    std::vector<kestrelia::datasource::RowPtr> held;
    held.reserve(rows * 10);
    for (int c = 0; c < 10; ++c)
      for (const auto& row : shared->begin()->second) held.push_back(row);
  });
  const double copy_ms = best_ms(kRuns, [&] {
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
