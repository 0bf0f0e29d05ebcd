// The process-wide runtime and the task ownership rules built on it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>


#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/support.hpp"

using namespace std::chrono_literals;

TEST(Runtime, OneIoThreadPerCoreCreatedOnce) {
  auto& rt = zt_core::runtime();
  EXPECT_EQ(&rt, &zt_core::runtime());
  EXPECT_EQ(rt.io_threads(), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_FALSE(rt.in_io_thread());
  EXPECT_TRUE(zt_core::block_on([]() -> asio::awaitable<bool> { co_return zt_core::runtime().in_io_thread(); }()));
}

TEST(Runtime, BlockingPoolIsSeparateFromIoThreads) {
  auto [on_pool, back_on_io] = zt_core::block_on([]() -> asio::awaitable<std::pair<bool, bool>> {
    bool on_pool = co_await zt_core::run_blocking([] { return zt_core::runtime().in_io_thread(); });
    co_return std::pair{on_pool, zt_core::runtime().in_io_thread()};
  }());
  EXPECT_FALSE(on_pool);
  EXPECT_TRUE(back_on_io);
}

namespace {
asio::awaitable<long> use_count_after_blocking_call(std::shared_ptr<int> shared) {
  auto read = [shared] { return *shared; };
  const int value = co_await zt_core::run_blocking(std::move(read));
  co_return value == 7 ? shared.use_count() : -1;
}
}  // namespace

TEST(Runtime, RunBlockingDestroysItsCallableOnce) {
  auto shared = std::make_shared<int>(7);
  // This reference and the coroutine's copy; a callable destroyed twice would have taken one more.
  EXPECT_EQ(zt_core::block_on(use_count_after_blocking_call(shared)), 2);
  EXPECT_EQ(shared.use_count(), 1);
}

TEST(Task, CancelStopsALoopingTaskAndDropCancels) {
  std::atomic<int> ticks{0};
  auto loop = [&]() -> asio::awaitable<void> {
    while (co_await zt_core::sleep_for(1ms)) ++ticks;
  };
  auto task = zt_core::spawn(loop(), "ticker");
  ASSERT_TRUE(zt_testing::wait_until([&] { return ticks > 2; }));
  task.cancel();
  zt_core::block_on(task.join());
  EXPECT_TRUE(task.done());

  std::atomic<bool> finished{false};
  {
    auto dropped = zt_core::spawn("sleeper", [&]() -> asio::awaitable<void> {
      co_await zt_core::sleep_for(1h);
      finished = true;
    });
  }
  EXPECT_TRUE(zt_testing::wait_until([&] { return finished.load(); }));
}

TEST(Task, SpawnedCallableAndArgumentsLiveAsLongAsTheTask) {
  auto captured = std::make_shared<int>(0);
  auto argument = std::make_unique<int>(5);
  const std::weak_ptr<int> watch = captured;
  std::atomic<bool> started{false};
  auto task = zt_core::spawn(
      "holder",
      [captured = std::move(captured), &started](std::unique_ptr<int> n) -> asio::awaitable<void> {
        started = true;
        co_await zt_core::sleep_for(1h);
        *captured = *n;
      },
      std::move(argument));
  ASSERT_TRUE(zt_testing::wait_until([&] { return started.load(); }));
  EXPECT_FALSE(watch.expired());  // the lambda object is still there while its coroutine waits
  task.cancel();
  zt_core::block_on(task.join());
  EXPECT_TRUE(zt_testing::wait_until([&] { return watch.expired(); }));
}

TEST(Task, EscapedExceptionIsLoggedNotFatal) {
  zt_core::log::ScopedCapture capture{"zt_core::runtime", zt_core::log::Level::Error};
  auto task = zt_core::spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }(), "exploder");
  zt_core::block_on(task.join());
  EXPECT_TRUE(capture.sink().contains("task exploder failed: boom"));
}

TEST(Timeout, ValueOrNothing) {
  auto fast = zt_core::block_on(zt_core::with_timeout(1s, []() -> asio::awaitable<int> { co_return 3; }()));
  EXPECT_EQ(fast, 3);
  auto slow = zt_core::block_on(zt_core::with_timeout(5ms, []() -> asio::awaitable<int> {
    co_await zt_core::sleep_for(1h);
    co_return 4;
  }()));
  EXPECT_FALSE(slow.has_value());
}
