// The cost of one strategy call on the way a live candle takes to its order: a Paper run's request function,
// nothing waiting and nobody watching, so each call is served by its caller. Two kinds, each awaited one after
// the other on one strand: a candle's Update (a delivery) and a price.
//
//   build/cmake/bench/strategy_call_bench [calls]      (default 200000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support.hpp"
#include "kestrelia/runtime/runtime.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"

namespace {

using namespace kestrelia::runtime;
using Clock = std::chrono::steady_clock;
namespace request = kestrelia::strategy::request;


const CurrencyPair kBtc = CurrencyPair::make("BTC", "USDT");

StrategyRequest price() { return request::GetCurrentPrice{kestrelia::strategy::new_request_id(), kBtc}; }

StrategyRequest update(int i) {
  const std::string start = std::to_string(1'700'000'000'000 + std::int64_t{i} * 60'000);
  const std::string close = std::to_string(37000 + i % 50);
  return request::Update{kestrelia::strategy::new_request_id(),
                         kestrelia::datasource::Row::make({{"start", start}, {"open", close}, {"high", close},
                                                           {"low", close}, {"close", close}, {"volume", "1"},
                                                           {"confirm", "true"}}),
                         kBtc, std::nullopt};
}

// Nanoseconds per call of `make(i)`, awaited `calls` times one after the other on one strand (block_on's).
template <class Make>
double per_call_ns(const StrategyRequestFn& request_fn, int calls, Make make) {
  return zt_core::block_on(
      [&]() -> asio::awaitable<double> {
        int failed = 0;
        const auto t0 = Clock::now();
        for (int i = 0; i < calls; ++i) {
          auto asked = request_fn(make(i));
          auto answer = co_await std::move(asked);
          failed += !answer;
        }
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / calls;
        if (failed != 0) std::fprintf(stderr, "%d calls failed\n", failed);
        co_return ns;
      }());
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200'000;
  zt_testing::FakeHttpServer service;
  service.route("GET", "/v5/market/instruments-info",
                [](const zt_testing::RecordedRequest&) { return zt_testing::FakeReply::json(std::string{bench::kBybitLinearInstruments}); });
  zt_testing::ScopedEndpoints endpoints{"api.bybit.com=" + service.base_url()};

  kestrelia::strategy::LiveStrategyParams params;
  params.initial_capital = 10'000.0;
  auto runtime = zt_core::block_on([&]() -> asio::awaitable<std::optional<Runtime>> {
    RuntimeConfig config = config::Paper{params};
    auto built = co_await Runtime::create(std::move(config), RuntimeHandler{});
    if (!built) {
      std::fprintf(stderr, "create failed: %s\n", built.error().message().c_str());
      co_return std::nullopt;
    }
    co_return std::move(*built);
  }());
  if (!runtime) return 1;
  const StrategyRequestFn& request_fn = runtime->strategy_request_fn();
  (void)per_call_ns(request_fn, calls / 10, update);  // warm: the trader knows the pair, the frames are cached
  const double update_ns = per_call_ns(request_fn, calls, update);
  const double price_ns = per_call_ns(request_fn, calls, [](int) { return price(); });
  std::printf("calls per kind                 %d\n", calls);
  std::printf("Update, served by its caller   %.0f ns\n", update_ns);
  std::printf("price, served by its caller    %.0f ns\n", price_ns);
  runtime.reset();
  for (int i = 0; i < 500 && background_tasks() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds{10});
  return 0;
}
