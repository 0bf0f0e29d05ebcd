// The process-wide runtime and the task ownership rules built on it.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>


#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/serial_executor.hpp"
#include "zt_core/thread_signals.hpp"
#include "zt_testing/manual_queue.hpp"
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

// Ctrl-C goes to the program's own threads (Python runs its handler in its main thread only): every thread of a
// runtime blocks it, and the thread that made the runtime takes it as before.
TEST(Runtime, ItsThreadsLeaveTheProcesssSignalsToTheProgram) {
  ASSERT_FALSE(zt_core::thread_blocks_signal(SIGINT));
  zt_core::AsyncRuntime made{2, 2};
  EXPECT_FALSE(zt_core::thread_blocks_signal(SIGINT));
  EXPECT_FALSE(zt_core::thread_blocks_signal(SIGSEGV));
  auto blocked_on = [](const zt_core::Executor& executor) {
    std::promise<std::pair<bool, bool>> blocked;
    asio::post(executor, [&] {
      blocked.set_value({zt_core::thread_blocks_signal(SIGINT) && zt_core::thread_blocks_signal(SIGTERM),
                         zt_core::thread_blocks_signal(SIGSEGV)});
    });
    return blocked.get_future().get();
  };
  for (const auto& executor : {made.executor(), made.blocking_executor()})
    EXPECT_EQ(blocked_on(executor), std::pair(true, false));
}

// The program's code an I/O thread runs (a Python logging handler) has the program's mask, and so does every thread
// it starts (and every process, which inherits it): a child it starts can be ended by SIGTERM. The thread blocks
// the signals again afterwards. On a thread that is not the engine's, the program's mask is its own business.
TEST(Runtime, ItsThreadsRunTheProgramsCodeWithTheProgramsMask) {
  ASSERT_FALSE(zt_core::thread_blocks_signal(SIGTERM));
  zt_core::AsyncRuntime made{1, 1};
  struct Seen {
    bool inside = true, started = true, after = false;
  };
  auto blocks = [] { return zt_core::thread_blocks_signal(SIGINT) || zt_core::thread_blocks_signal(SIGTERM); };
  std::promise<Seen> seen;
  asio::post(made.executor(), [&] {
    Seen on_io;
    {
      const zt_core::ProgramSignalMask program;
      on_io.inside = blocks();
      std::thread{[&] { on_io.started = blocks(); }}.join();
    }
    on_io.after = zt_core::thread_blocks_signal(SIGINT) && zt_core::thread_blocks_signal(SIGTERM);
    seen.set_value(on_io);
  });
  const Seen on_io = seen.get_future().get();
  EXPECT_FALSE(on_io.inside);
  EXPECT_FALSE(on_io.started);
  EXPECT_TRUE(on_io.after);

  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, SIGTERM);
  std::thread{[&] {
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &own, nullptr), 0);
    const zt_core::ProgramSignalMask program;
    EXPECT_TRUE(zt_core::thread_blocks_signal(SIGTERM));
  }}.join();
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

  // Detached from the start, on a strand given: run there, and its exception logged the same way.
  auto queue = std::make_shared<zt_testing::ManualQueue>();
  const zt_core::Executor strand = zt_core::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}});
  bool on_strand = false;
  zt_core::spawn_detached(
      [](const zt_core::Executor& on, bool& seen) -> asio::awaitable<void> {
        seen = on.target<zt_core::SharedStrand>()->running_in_this_thread();
        throw std::runtime_error("late boom");
        co_return;
      }(strand, on_strand),
      "detached exploder", strand);
  queue->drain();
  EXPECT_TRUE(on_strand);
  EXPECT_TRUE(capture.sink().contains("task detached exploder failed: late boom"));
}

namespace {
asio::awaitable<int> answer_after(std::chrono::steady_clock::duration wait) {
  const bool slept = co_await zt_core::sleep_for(wait);
  co_return slept ? 42 : -1;  // -1: cancelled
}
asio::awaitable<int> throws() {
  throw std::runtime_error("from the other executor");
  co_return 0;
}
}  // namespace

TEST(AwaitOn, ReturnsValueOrExceptionAndPassesTheCallersCancellationOn) {
  const auto pool = asio::make_strand(zt_core::runtime().blocking_executor());
  EXPECT_EQ(zt_core::block_on(zt_core::await_on(pool, answer_after(0s))), 42);
  EXPECT_THROW(zt_core::block_on(zt_core::await_on(pool, throws())), std::runtime_error);
  // The caller's time-out cancels the work on the other executor, which ends at once instead of in an hour.
  const auto started = std::chrono::steady_clock::now();
  const auto waited = zt_core::block_on(zt_core::with_timeout(10ms, zt_core::await_on(pool, answer_after(1h))));
  EXPECT_FALSE(waited.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(AwaitOn, ACancellationRacingTheWorksEndTouchesNothingFreed) {
  // Time-outs that expire around the work's end, so that the cancellation arrives before, during and after it.
  // With co_spawn's own forwarding this crashed (a freed handler), and a work that ended with its state
  // cancelled terminated the process.
  const auto pool = asio::make_strand(zt_core::runtime().blocking_executor());
  for (int i = 0; i < 3000; ++i) {
    const auto limit = std::chrono::microseconds{i % 7};
    auto work = zt_core::await_on(pool, answer_after(std::chrono::microseconds{i % 5}));
    const auto answer = zt_core::block_on(zt_core::with_timeout(limit, std::move(work)));
    if (answer) EXPECT_EQ(*answer, 42);
  }
  const auto blocking = [](int i) -> asio::awaitable<std::optional<int>> {
    auto call = zt_core::run_blocking([i] { return i; });
    co_return co_await zt_core::with_timeout(std::chrono::microseconds{i % 7}, std::move(call));
  };
  for (int i = 0; i < 3000; ++i) {
    const auto answer = zt_core::block_on(blocking(i));
    if (answer) EXPECT_EQ(*answer, i);
  }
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
