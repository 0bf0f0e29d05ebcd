// Reads a large historical-data reply (candle rows with string values, as the market-data service sends them)
// into rows with the JSON layer and compares the time with boost::json::parse of the same bytes.
//
//   build/cmake/bench/json_parse_bench [megabytes]      (default 64)
#include <boost/json/parse.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "zt_core/json/model.hpp"

namespace {

namespace json = zt_core::json;
namespace deserializer = zt_core::utils::deserializer;

struct Candle {
  std::string start;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  double turnover = 0;
};

}  // namespace

template <>
struct zt_core::json::Describe<Candle> {
  static constexpr std::string_view name = "Candle";
  static constexpr std::tuple fields{
      json::field("start", &Candle::start),
      json::field("open", &Candle::open).read_with(deserializer::string_or_float::deserialize),
      json::field("high", &Candle::high).read_with(deserializer::string_or_float::deserialize),
      json::field("low", &Candle::low).read_with(deserializer::string_or_float::deserialize),
      json::field("close", &Candle::close).read_with(deserializer::string_or_float::deserialize),
      json::field("volume", &Candle::volume).read_with(deserializer::string_or_float::deserialize),
      json::field("turnover", &Candle::turnover).read_with(deserializer::string_or_float::deserialize),
  };
};

namespace {

std::string make_reply(std::size_t megabytes) {
  std::string out = R"({"candles-1m-BTC/USDT-bybit":[)";
  const std::size_t target = megabytes * 1024 * 1024;
  std::uint64_t start = 1700000000000;
  std::uint64_t seed = 42;
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(seed >> 33);
  };
  char row[320];
  bool first = true;
  while (out.size() < target) {
    const unsigned base = 36000 + next() % 2000;
    const int n = std::snprintf(
        row, sizeof row,
        R"(%s{"start":"%llu","open":"%u.%u","high":"%u.%u","low":"%u.%u","close":"%u.%u","volume":"%u.%03u","turnover":"%u.%02u"})",
        first ? "" : ",", static_cast<unsigned long long>(start), base, next() % 10, base + 10, next() % 10, base - 10,
        next() % 10, base + 2, next() % 10, next() % 100, next() % 1000, next() % 5000000, next() % 100);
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
  const double boost_ms = best_ms(kRuns, [&] {
    boost::json::value v = boost::json::parse(reply);
    rows = v.as_object().begin()->value().as_array().size();
  });

  using Records = std::map<std::string, std::vector<Candle>>;
  const double records_ms = best_ms(kRuns, [&] {
    auto r = json::from_str<Records>(reply);
    if (!r || r->begin()->second.size() != rows) std::abort();
  });

  using StringRows = std::map<std::string, std::vector<std::map<std::string, std::string>>>;
  const double maps_ms = best_ms(kRuns, [&] {
    auto r = json::from_str<StringRows>(reply);
    if (!r || r->begin()->second.size() != rows) std::abort();
  });

  // The same string-map rows built from constants, without any JSON: the floor that std::map itself sets.
  const double map_floor_ms = best_ms(kRuns, [&] {
    static constexpr const char* kKeys[] = {"start", "open", "high", "low", "close", "volume", "turnover"};
    static constexpr const char* kValues[] = {"1700000000000", "37000.5", "37010.1", "36990.2",
                                              "37005.3",       "12.345",  "456789.12"};
    std::vector<std::map<std::string, std::string>> built;
    built.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      auto& row = built.emplace_back();
      for (int k = 0; k < 7; ++k) row.try_emplace(kKeys[k]).first->second.assign(kValues[k]);
    }
  });

  const double parse_ms = best_ms(kRuns, [&] {
    auto doc = json::Document::parse(reply);
    if (!doc) std::abort();
  });

  std::printf("reply: %.1f MB, %zu rows (best of %d runs)\n", static_cast<double>(reply.size()) / (1024.0 * 1024.0),
              rows, kRuns);
  std::printf("boost::json::parse               %8.1f ms\n", boost_ms);
  std::printf("json::Document::parse (tape)     %8.1f ms  ratio %.2f\n", parse_ms, parse_ms / boost_ms);
  std::printf("from_str -> vector<Candle>       %8.1f ms  ratio %.2f\n", records_ms, records_ms / boost_ms);
  std::printf("from_str -> vector<map<str,str>> %8.1f ms  ratio %.2f\n", maps_ms, maps_ms / boost_ms);
  std::printf("  of which std::map alone        %8.1f ms  (the same rows built without JSON)\n", map_floor_ms);
  return 0;
}
