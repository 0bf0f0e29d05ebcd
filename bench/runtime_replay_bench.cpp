// The cost of one replayed row in a whole backtest (Runtime::create on the simulated trader, the history served
// by a local fake of the market-data service, no-op callbacks), beside the cost of one hop between two tasks
// on different threads. Each row crosses the request bus twice (the Update request and its response); the run
// and the request handler share a strand, so neither crossing should cost a hop between threads.
//
//   build/cmake/bench/runtime_replay_bench [rows]      (default 100000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "support.hpp"
#include "kestrelia/runtime/runtime.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"

namespace {

using namespace kestrelia::runtime;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kT0 = 1'700'000'000'000;

std::string history(int rows) {
  std::string out = R"({"candles-1m-BTC/USDT-bybit|Normalized":[)";
  for (int i = 0; i < rows; ++i) {
    const double close = 37000.0 + (i % 50) * 0.5;
    out += fmt::format(R"({}{{"start":"{}","open":"{}","high":"{}","low":"{}","close":"{}","volume":"12.5","confirm":"true"}})",
                       i ? "," : "", kT0 + std::int64_t{i} * 60'000, close, close + 2, close - 2, close);
  }
  return out + "]}";
}

// Nanoseconds of one hop: a task on one strand resumes on another and comes back.
double hop_ns(int rounds) {
  return zt_core::block_on([rounds]() -> asio::awaitable<double> {
    auto home = co_await asio::this_coro::executor;
    auto other = asio::make_strand(zt_core::runtime().executor());
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
      co_await asio::post(other, asio::use_awaitable);
      co_await asio::post(home, asio::use_awaitable);
    }
    co_return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (2.0 * rounds);
  }());
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100'000;
  zt_testing::FakeHttpServer service;
  const std::string body = history(rows);
  service.route("GET", "/historical_candles_normalized", [&](const zt_testing::RecordedRequest& request) {
    // The initial window asks for 10 rows, the replay for all of them.
    if (request.query.find("count=10&") != std::string::npos)
      return zt_testing::FakeReply::json(R"({"candles-1m-BTC/USDT-bybit|Normalized":[]})");
    return zt_testing::FakeReply::json(body);
  });
  service.route("GET", "/v5/market/instruments-info",
                [](const zt_testing::RecordedRequest&) { return zt_testing::FakeReply::json(std::string{bench::kBybitLinearInstruments}); });
  zt_testing::ScopedEnv host{"DATASOURCE_RESTFUL_HOST", service.base_url()};
  zt_testing::ScopedEndpoints endpoints{"api.bybit.com=" + service.base_url()};

  BacktestStrategyParams params;
  params.candle_topics = {"candles-1m-BTC/USDT-bybit|Normalized"};
  params.start_date = zt_core::utils::time::DateTime{std::chrono::milliseconds{kT0}};
  params.end_date = zt_core::utils::time::DateTime{std::chrono::milliseconds{kT0 + std::int64_t{rows} * 60'000}};
  params.initial_capital = 10'000.0;
  params.data_count = 10;
  params.active_order_interval = 0;
  params.permutation_id = "bench";

  RuntimeHandler handler;
  std::size_t callbacks = 0;
  // The replay alone, without the fetch and the parse before it: from the first callback to the last.
  Clock::time_point first_callback;
  Clock::time_point last_callback;
  handler.on_candle_closed = [&](StrategyRequestFn, std::string, kestrelia::runtime::CurrencyPair,
                                 RowsByTopic) -> asio::awaitable<kestrelia::Result<>> {
    last_callback = Clock::now();
    if (callbacks++ == 0) first_callback = last_callback;
    co_return kestrelia::Result<>{};
  };

  const double hop = hop_ns(20'000);
  auto runtime = zt_core::block_on([&]() -> asio::awaitable<std::optional<Runtime>> {
    RuntimeConfig config = config::Backtest{params};
    auto built = co_await Runtime::create(std::move(config), handler);
    if (!built) {
      std::fprintf(stderr, "create failed: %s\n", built.error().message().c_str());
      co_return std::nullopt;
    }
    co_return std::move(*built);
  }());
  if (!runtime) return 1;
  const auto t0 = Clock::now();
  auto outcome = zt_core::block_on(runtime->start());
  const double total_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!outcome) {
    std::fprintf(stderr, "run failed: %s\n", outcome.error().message().c_str());
    return 1;
  }
  std::error_code ignored;
  std::filesystem::remove("performance.json", ignored);
  const double per_row_ns = total_ms * 1e6 / rows;
  std::printf("rows replayed            %d (callbacks %zu)\n", rows, callbacks);
  std::printf("whole run (fetch, parse, sort, replay)  %.1f ms\n", total_ms);
  std::printf("per row                  %.0f ns\n", per_row_ns);
  const double replay_ns =
      callbacks > 1 ? std::chrono::duration<double, std::nano>(last_callback - first_callback).count() / double(callbacks - 1)
                    : 0.0;
  std::printf("per row, replay alone    %.0f ns\n", replay_ns);
  std::printf("one hop between tasks    %.0f ns\n", hop);
  std::printf("per row, replay alone, in hops  %.2f\n", replay_ns / hop);
  runtime.reset();
  for (int i = 0; i < 500 && background_tasks() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds{10});
  return 0;
}
