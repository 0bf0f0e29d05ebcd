// Work on a SerialExecutor runs only where its queue is drained, timers and strands included.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "zt_core/runtime.hpp"
#include "zt_core/serial_executor.hpp"
#include "zt_testing/manual_queue.hpp"

using namespace std::chrono_literals;

using zt_testing::ManualQueue;

TEST(SerialExecutor, StepsTimersAndStrandsRunOnlyOnTheDrainingThread) {
  auto queue = std::make_shared<ManualQueue>();
  const zt_core::Executor serial{zt_core::SerialExecutor{queue}};
  const auto strand = asio::make_strand(serial);
  EXPECT_EQ(zt_core::serial_queue_of(serial), queue.get());
  EXPECT_EQ(zt_core::serial_queue_of(zt_core::Executor{strand}), queue.get());
  EXPECT_EQ(zt_core::serial_queue_of(zt_core::runtime().executor()), nullptr);

  const auto me = std::this_thread::get_id();
  std::vector<bool> on_me;
  bool done = false;
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        on_me.push_back(std::this_thread::get_id() == me);
        // The timer lives on the runtime's threads; its completion comes back through the queue.
        zt_core::SteadyTimer timer{co_await asio::this_coro::executor, 5ms};
        co_await timer.async_wait();
        on_me.push_back(std::this_thread::get_id() == me);
        auto timed = co_await zt_core::with_timeout(1s, []() -> asio::awaitable<int> { co_return 7; }());
        on_me.push_back(std::this_thread::get_id() == me && timed == 7);
        done = true;
      },
      asio::detached);
  EXPECT_TRUE(on_me.empty());  // nothing runs until the queue is drained
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    if (queue->drain() == 0) std::this_thread::yield();
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(on_me, (std::vector<bool>{true, true, true}));
}

TEST(SerialExecutor, AStrandRunsADispatchFromInsideAtOnceAndQueuesEverythingElse) {
  // Boost 1.81's co_spawn passes a cancellation on to the work's strand with dispatch(), as a raw pointer into
  // the handler it keeps in the canceller's slot: queued, that pointer may outlive the canceller.
  auto queue = std::make_shared<ManualQueue>();
  const zt_core::Executor strand{asio::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}})};
  std::vector<std::string> order;
  asio::dispatch(strand, [&] {
    asio::post(strand, [&] { order.push_back("posted inside"); });
    asio::dispatch(strand, [&] { order.push_back("dispatched inside"); });
    order.push_back("after both");
  });
  EXPECT_TRUE(order.empty());  // a dispatch from outside the strand waits for the drain like a post
  queue->drain();
  EXPECT_EQ(order, (std::vector<std::string>{"dispatched inside", "after both", "posted inside"}));
}

TEST(AwaitOn, ACancellationEmittedOnASerialStrandAsTheWorkEndsTouchesNothingFreed) {
  // The queue runs, in this order: the caller's cancellation, then the rest of the work's end. Had co_spawn
  // queued the cancellation's hand-over to the work, that job would run after await_on had returned and freed
  // the signal it points into (AddressSanitizer: heap-use-after-free).
  auto queue = std::make_shared<ManualQueue>();
  const auto strand = asio::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}});
  asio::cancellation_signal caller;
  const auto work = [&]() -> asio::awaitable<int> {
    asio::post(strand, [&] { caller.emit(asio::cancellation_type::all); });
    co_return 42;
  };
  std::optional<int> answer;
  asio::co_spawn(strand, zt_core::await_on(strand, work()),
                 asio::bind_cancellation_slot(caller.slot(), [&](std::exception_ptr error, int value) {
                   if (!error) answer = value;
                 }));
  queue->drain();
  EXPECT_EQ(answer, 42);
}
