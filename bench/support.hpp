// What the C++ benchmarks share: a best-of-N timer and a large generated historical reply of the market-data
// service (candle rows with every value a string), the same bytes for the same size on every run.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace bench {

// The fastest of `runs` runs of `f`, in milliseconds.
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

// `{"<topic>":[row, ...]}` of about `megabytes`, 1m candles from 1700000000000 on. With `service_fields` each row
// also has "end", "interval" and "confirm", as the service's candle topics send them.
inline std::string candle_reply(std::string_view topic, std::size_t megabytes, bool service_fields) {
  std::string out = "{\"" + std::string{topic} + "\":[";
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
    const char* separator = first ? "" : ",";
    const auto at = static_cast<unsigned long long>(start);
    const int n =
        service_fields
            ? std::snprintf(
                  row, sizeof row,
                  R"(%s{"start":"%llu","end":"%llu","interval":"1m","open":"%u.%u","high":"%u.%u","low":"%u.%u","close":"%u.%u","volume":"%u.%03u","turnover":"%u.%02u","confirm":"true"})",
                  separator, at, at + 60000, base, next() % 10, base + 10, next() % 10, base - 10, next() % 10,
                  base + 2, next() % 10, next() % 100, next() % 1000, next() % 5000000, next() % 100)
            : std::snprintf(
                  row, sizeof row,
                  R"(%s{"start":"%llu","open":"%u.%u","high":"%u.%u","low":"%u.%u","close":"%u.%u","volume":"%u.%03u","turnover":"%u.%02u"})",
                  separator, at, base, next() % 10, base + 10, next() % 10, base - 10, next() % 10, base + 2,
                  next() % 10, next() % 100, next() % 1000, next() % 5000000, next() % 100);
    out.append(row, static_cast<std::size_t>(n));
    start += 60000;
    first = false;
  }
  out += "]}";
  return out;
}

// Bybit's linear instrument list holding BTCUSDT alone, which the simulated trader loads.
inline constexpr std::string_view kBybitLinearInstruments =
    R"({"retCode":0,"retMsg":"OK","result":{"category":"linear","list":[{"symbol":"BTCUSDT","contractType":)"
    R"("LinearPerpetual","status":"Trading","baseCoin":"BTC","quoteCoin":"USDT","launchTime":"1585526400000",)"
    R"("deliveryTime":"0","deliveryFeeRate":"","priceScale":"2","leverageFilter":{"minLeverage":"1",)"
    R"("maxLeverage":"100.00","leverageStep":"0.01"},"priceFilter":{"minPrice":"0.10","maxPrice":"199999.80",)"
    R"("tickSize":"0.10"},"lotSizeFilter":{"maxOrderQty":"100.000","minOrderQty":"0.001","qtyStep":"0.001",)"
    R"("postOnlyMaxOrderQty":"1000.000","maxMktOrderQty":"100.000","minNotionalValue":"5"},)"
    R"("unifiedMarginTrade":true,"fundingInterval":480,"settleCoin":"USDT","copyTrading":"both",)"
    R"("upperFundingRate":"0.00375","lowerFundingRate":"-0.00375"}],"nextPageCursor":""},"retExtInfo":{},)"
    R"("time":1707186451514})";

}  // namespace bench
