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

#include "support.hpp"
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

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const std::string reply = bench::candle_reply("candles-1m-BTC/USDT-bybit", megabytes, false);
  constexpr int kRuns = 5;

  std::size_t rows = 0;
  const double boost_ms = bench::best_ms(kRuns, [&] {
    boost::json::value v = boost::json::parse(reply);
    rows = v.as_object().begin()->value().as_array().size();
  });

  using Records = std::map<std::string, std::vector<Candle>>;
  const double records_ms = bench::best_ms(kRuns, [&] {
    auto r = json::from_str<Records>(reply);
    if (!r || r->begin()->second.size() != rows) std::abort();
  });

  using StringRows = std::map<std::string, std::vector<std::map<std::string, std::string>>>;
  const double maps_ms = bench::best_ms(kRuns, [&] {
    auto r = json::from_str<StringRows>(reply);
    if (!r || r->begin()->second.size() != rows) std::abort();
  });

  // The same string-map rows built from constants, without any JSON: the floor that std::map itself sets.
  const double map_floor_ms = bench::best_ms(kRuns, [&] {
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

  const double parse_ms = bench::best_ms(kRuns, [&] {
    auto doc = json::Document::parse(std::string_view{reply});  // in place, as the client reads a reply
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
