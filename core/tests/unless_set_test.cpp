// unless_set(): an operation awaited until a stop. A stop that comes first makes nothing; one that comes while the
// operation waits cancels it and ends the wait once it has; an operation that ends first gives its value, and a
// stop after it touches nothing. On a strand (a run's) and off one (the general race); within_until under a stop.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "zt_core/runtime.hpp"
#include "zt_core/sync/event.hpp"
#include "zt_core/unless_set.hpp"

namespace zt_core {
namespace {

using namespace std::chrono_literals;

enum class Stop { Before, While, After };

struct Case {
  const char* name;
  Stop stop;
  bool on_strand;
  std::optional<int> outcome;
  bool made;
  bool cancelled;  // the operation heard the cancellation
};

TEST(UnlessSet, EndsTheOperationAtTheStopAndMakesNoneAfterIt) {
  const Case cases[] = {
      {"stopped before, on a strand", Stop::Before, true, std::nullopt, false, false},
      {"stopped while it waits, on a strand", Stop::While, true, std::nullopt, true, true},
      {"ended before the stop, on a strand", Stop::After, true, 7, true, false},
      {"stopped before, off a strand", Stop::Before, false, std::nullopt, false, false},
      {"stopped while it waits, off a strand", Stop::While, false, std::nullopt, true, true},
      {"ended before the stop, off a strand", Stop::After, false, 7, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stop = std::make_shared<sync::Event>();
    if (c.stop == Stop::Before) stop->set();
    bool made = false;
    bool cancelled = false;
    const auto operation = [&]() -> asio::awaitable<int> {
      // Waits for ever unless it is to end before the stop; a cancelled wait says so.
      if (c.stop == Stop::After) co_return 7;
      if (!co_await zt_core::sleep_for(1h)) cancelled = true;
      co_return -1;
    };
    const auto awaited = [&]() -> asio::awaitable<std::optional<int>> {
      // Named first: GCC 12 mishandles the temporaries of a full-expression holding a co_await, and a closure
      // made beside one kept its copy of the stop uncounted, so that its end freed the stop while the call
      // still watched it.
      const auto executor = co_await asio::this_coro::executor;
      if (c.stop == Stop::While) asio::post(executor, [stop] { stop->set(); });
      auto outcome = co_await unless_set(*stop, [&] {
        made = true;
        return operation();
      });
      // A stop after the end has nothing left to reach.
      stop->set();
      co_return outcome;
    };
    auto ended = c.on_strand
                     ? zt_core::block_on(with_timeout(10s, await_on(make_strand(runtime().executor()), awaited())))
                     : zt_core::block_on(with_timeout(10s, awaited()));
    ASSERT_TRUE(ended) << "the wait outlived the stop";
    EXPECT_EQ(*ended, c.outcome);
    EXPECT_EQ(made, c.made);
    EXPECT_EQ(cancelled, c.cancelled);
  }
}

// A limited call under a stop too (a data callback's): the stop ends it as its limit would, and a stop that is
// never set leaves it its value; either way one watched call.
TEST(WithinUntil, AStopEndsTheWorkAsItsLimitWould) {
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped while it waits" : "never stopped");
    Watchdog watchdog;
    auto stop = std::make_shared<sync::Event>();
    bool cancelled = false;
    const auto operation = [&]() -> asio::awaitable<int> {
      if (!stopped) co_return 7;
      if (!co_await zt_core::sleep_for(1h)) cancelled = true;
      co_return -1;
    };
    const auto awaited = [&]() -> asio::awaitable<std::optional<int>> {
      const auto executor = co_await asio::this_coro::executor;  // named first, as above
      if (stopped) asio::post(executor, [stop] { stop->set(); });
      co_return co_await within_until(watchdog, Watchdog::Clock::now() + 1h, operation(), stop.get());
    };
    auto ended =
        zt_core::block_on(with_timeout(10s, await_on(make_strand(runtime().executor()), awaited())));
    ASSERT_TRUE(ended) << "the wait outlived the stop";
    EXPECT_EQ(*ended, stopped ? std::nullopt : std::optional<int>{7});
    EXPECT_EQ(cancelled, stopped);
  }
}

}  // namespace
}  // namespace zt_core
