// Performance records and the exact text of "performance.json".
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestrelia/statistics.hpp"

namespace statistics_test {

namespace {

using namespace kestrelia::statistics;
using kestrelia::trader::OrderSide;
using kestrelia::trader::Trade;
using kestrelia::trader::TradeType;
using namespace std::chrono_literals;

const DateTime kEpoch{};
const DateTime kNewYear = DateTime{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}};
const CurrencyPair kBtc = CurrencyPair::make("BTC", "USDT");
const CurrencyPair kEth = CurrencyPair::make("ETH", "USDT");

std::vector<Performance> two_permutations() {
  auto first = Performance::create("p0", std::nullopt,
                                   {"candles-1m-BTC/USDT-bybit_linear", "candles-1h-BTC/USDT-bybit_linear",
                                    "candles-1m-ETH/USDT-bybit_linear", "candles-1m-BTC/USDT-bybit_linear"},
                                   kEpoch + 1500ms, kNewYear, 10'000.0);
  EXPECT_TRUE(first.has_value());
  first->trades[kBtc] = {Trade{0.5, OrderSide::Buy, 42'000.5, kNewYear + 123ms, TradeType::Open},
                         Trade{0.1, OrderSide::Sell, std::nan(""), kNewYear + 60s + 999us, TradeType::Close}};
  auto second = Performance::create("p1", R"({"fast":3})", {}, kEpoch - 1ns, kEpoch, 1e21);
  EXPECT_TRUE(second.has_value());
  return {*first, *second};
}

TEST(Performance, CollectsDistinctPairsAndIntervalsInOrder) {
  const Performance record = two_permutations()[0];
  EXPECT_EQ(record.symbols, (std::vector<CurrencyPair>{kBtc, kEth}));
  EXPECT_EQ(record.intervals.at(kBtc), (std::vector<Interval>{Interval::OneMinute, Interval::OneHour}));
  EXPECT_EQ(record.intervals.at(kEth), (std::vector<Interval>{Interval::OneMinute}));
  EXPECT_TRUE(record.trades.at(kEth).empty());
  EXPECT_EQ(record.start_time, "1500");
  EXPECT_EQ(record.version, "1.0.1alpha");

  auto broken = Performance::create("p", std::nullopt, {"candles-1x-BTC/USDT-bybit_linear"}, kEpoch, kEpoch, 1.0);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().message().starts_with(
      "Invalid interval \"1x\" in topic \"candles-1x-BTC/USDT-bybit_linear\": the intervals are "))
      << broken.error().message();
}

TEST(Performance, WritesTheResultFileText) {
  EXPECT_EQ(performance_json(two_permutations()),
            R"([{"id":"p0","params":null,"symbols":["BTC/USDT","ETH/USDT"],"initial_capital":10000.0,)"
            R"("intervals":{"BTC/USDT":["OneMinute","OneHour"],"ETH/USDT":["OneMinute"]},)"
            R"("trades":{"BTC/USDT":[{"quantity":0.5,"side":"Buy","price":42000.5,"time":"1704067200123"},)"
            R"({"quantity":0.1,"side":"Sell","price":null,"time":"1704067260000"}],"ETH/USDT":[]},)"
            R"("start_time":"1500","end_time":"1704067200000","version":"1.0.1alpha"},)"
            R"({"id":"p1","params":"{\"fast\":3}","symbols":[],"initial_capital":1e21,"intervals":{},"trades":{},)"
            R"("start_time":"-1","end_time":"0","version":"1.0.1alpha"}])");
  EXPECT_EQ(performance_json({}), "[]");
}

class PerformanceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kestrelia-performance-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in{path};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
};

TEST_F(PerformanceFile, ReplacesAnExistingFileWholeAndLeavesNothingElse) {
  const auto path = dir_ / "performance.json";
  std::ofstream{path} << std::string(10'000, 'x');
  ASSERT_TRUE(write_performance_file(two_permutations(), path).has_value());
  EXPECT_EQ(read(path), performance_json(two_permutations()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator{dir_}, std::filesystem::directory_iterator{}), 1);
}

TEST_F(PerformanceFile, AFailedWriteKeepsThePreviousResult) {
  const auto path = dir_ / "performance.json";
  std::ofstream{path} << "[]";
  // A missing directory fails before anything is written; a directory in the way fails at the rename. Neither
  // leaves a temporary file behind or touches the result already there.
  auto missing = write_performance_file(two_permutations(), dir_ / "missing" / "performance.json");
  ASSERT_FALSE(missing.has_value());
  // The error names the file asked for, never the hidden temporary it is written through.
  EXPECT_EQ(missing.error().message(),
            "Unable to write " + (dir_ / "missing" / "performance.json").string() + ": No such file or directory");

  std::filesystem::create_directories(dir_ / "taken.json" / "inside");
  auto taken = write_performance_file(two_permutations(), dir_ / "taken.json");
  ASSERT_FALSE(taken.has_value());
  EXPECT_NE(taken.error().message().find("Unable to replace"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "taken.json" / "inside"));
  EXPECT_EQ(read(path), "[]");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator{dir_}, std::filesystem::directory_iterator{}), 2);
}

}  // namespace

}  // namespace statistics_test
