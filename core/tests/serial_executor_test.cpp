// Work on a SerialExecutor runs only where its queue is drained, timers and strands included.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/recycling_allocator.hpp>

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
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "SharedStrand" : "asio::strand");
    auto queue = std::make_shared<ManualQueue>();
    const auto plain = asio::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}});
    const zt_core::Executor strand = shared ? zt_core::as_executor(plain) : zt_core::Executor{plain};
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
}

// Asio asks an executor for a copy with its work tracked on nearly every step; an Executor holding a strand over
// a serial queue must answer without a copy of its own on the heap, and still be that strand.
TEST(SharedStrand, IsHeldInPlaceAndIsTheStrandItWraps) {
  auto queue = std::make_shared<ManualQueue>();
  const auto plain = asio::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}});
  const zt_core::Executor shared = zt_core::as_executor(plain);
  ASSERT_NE(shared.target<zt_core::SharedStrand>(), nullptr);
  EXPECT_NE(asio::prefer(shared, asio::execution::outstanding_work.tracked).target<zt_core::SharedStrand>(), nullptr);
  EXPECT_NE(asio::require(shared, asio::execution::blocking.never).target<zt_core::SharedStrand>(), nullptr);
  EXPECT_TRUE(zt_core::strand_of(shared) != nullptr && *zt_core::strand_of(shared) == plain);
  EXPECT_EQ(zt_core::serial_queue_of(shared), queue.get());
  // Whether it may block is answered as the strand answers it, in both forms.
  EXPECT_EQ(asio::query(shared, asio::execution::blocking), asio::query(plain, asio::execution::blocking));
  EXPECT_EQ(asio::query(asio::require(shared, asio::execution::blocking.never), asio::execution::blocking),
            asio::execution::blocking.never);
  // A strand over the runtime's threads stays as it is: its work tracking keeps those threads running.
  const zt_core::Executor io = zt_core::as_executor(asio::make_strand(zt_core::runtime().executor()));
  EXPECT_NE(io.target<asio::strand<zt_core::Executor>>(), nullptr);
  EXPECT_EQ(zt_core::serial_queue_of(io), nullptr);

  // Jobs given through either form share one queue, in order, and each form sees the other's jobs as its own.
  std::vector<std::string> order;
  asio::post(plain, [&] { order.push_back(plain.running_in_this_thread() ? "plain, inside" : "plain, outside"); });
  asio::post(shared, [&] { order.push_back(plain.running_in_this_thread() ? "shared, inside" : "shared, outside"); });
  asio::post(plain, [&] {
    asio::dispatch(shared, [&] { order.push_back("dispatched through shared at once"); });
    order.push_back("after it");
  });
  queue->drain();
  EXPECT_EQ(order, (std::vector<std::string>{"plain, inside", "shared, inside", "dispatched through shared at once",
                                             "after it"}));
}

// A thread draining a serial queue (a host loop's) gets Asio's per-thread reuse of small blocks while in a
// scope, and keeps the blocks from one scope to the next; Asio's own threads and an enclosing scope keep theirs.
TEST(DrainScope, LendsTheThreadAsiosBlockCacheWithoutPosingAsAnAsioThread) {
  asio::recycling_allocator<std::byte> blocks;
  std::byte* kept = nullptr;
  {
    const zt_core::DrainScope scope;
    kept = blocks.allocate(200);
    blocks.deallocate(kept, 200);
    // The block stays in the thread's cache: no one else gets it, and the next block of its size is that one.
    void* other = std::malloc(201);
    EXPECT_NE(other, static_cast<void*>(kept));
    std::free(other);
    {
      const zt_core::DrainScope nested;  // changes nothing, and its end takes nothing away
    }
    EXPECT_EQ(blocks.allocate(200), kept);
    blocks.deallocate(kept, 200);
  }
  {
    const zt_core::DrainScope later;
    EXPECT_EQ(blocks.allocate(200), kept);
    blocks.deallocate(kept, 200);
  }

  // Inside an io_context's run a scope lends nothing: the block freed there stays in that run's cache. And a
  // scope does not make its thread look like one running an io_context.
  asio::io_context io;
  bool reused = false;
  asio::post(io, [&] {
    std::byte* first = blocks.allocate(300);
    blocks.deallocate(first, 300);
    const zt_core::DrainScope scope;
    std::byte* again = blocks.allocate(300);
    blocks.deallocate(again, 300);
    reused = again == first && io.get_executor().running_in_this_thread();
  });
  io.run();
  EXPECT_TRUE(reused);
  const zt_core::DrainScope scope;
  EXPECT_FALSE(io.get_executor().running_in_this_thread());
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
