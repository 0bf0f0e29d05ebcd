// Work on a SerialExecutor runs only where its queue is drained, timers and strands included.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <stdexcept>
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
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "SharedStrand" : "asio::strand");
    auto queue = std::make_shared<ManualQueue>();
    const zt_core::Executor serial{zt_core::SerialExecutor{queue}};
    const zt_core::Executor strand = own ? zt_core::make_strand(serial) : zt_core::Executor{asio::make_strand(serial)};
    EXPECT_EQ(zt_core::serial_queue_of(serial), queue.get());
    EXPECT_EQ(zt_core::serial_queue_of(strand), queue.get());
    EXPECT_EQ(zt_core::serial_queue_of(zt_core::runtime().executor()), nullptr);

    const auto me = std::this_thread::get_id();
    std::vector<bool> on_me;
    bool done = false;
    boost::asio::co_spawn(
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
}

TEST(SerialExecutor, AStrandRunsADispatchFromInsideAtOnceAndQueuesEverythingElse) {
  // Boost 1.81's co_spawn passes a cancellation on to the work's strand with dispatch(), as a raw pointer into
  // the handler it keeps in the canceller's slot: queued, that pointer may outlive the canceller.
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "SharedStrand" : "asio::strand");
    auto queue = std::make_shared<ManualQueue>();
    const zt_core::Executor serial{zt_core::SerialExecutor{queue}};
    const zt_core::Executor strand = own ? zt_core::make_strand(serial) : zt_core::Executor{asio::make_strand(serial)};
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
TEST(SharedStrand, IsHeldInPlaceAndOneStrandThroughEveryCopy) {
  auto queue = std::make_shared<ManualQueue>();
  const zt_core::Executor shared = zt_core::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}});
  ASSERT_NE(shared.target<zt_core::SharedStrand>(), nullptr);
  const zt_core::Executor tracked = asio::prefer(shared, asio::execution::outstanding_work.tracked);
  EXPECT_NE(tracked.target<zt_core::SharedStrand>(), nullptr);
  EXPECT_EQ(tracked, shared);
  EXPECT_NE(asio::require(shared, asio::execution::blocking.never).target<zt_core::SharedStrand>(), nullptr);
  EXPECT_EQ(zt_core::serial_queue_of(shared), queue.get());
  EXPECT_TRUE(zt_core::is_strand(shared));
  EXPECT_EQ(zt_core::make_strand(shared), shared);  // a strand is not nested in another
  EXPECT_NE(zt_core::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}}), shared);
  EXPECT_EQ(asio::query(shared, asio::execution::blocking), asio::execution::blocking.possibly);
  EXPECT_EQ(asio::query(asio::require(shared, asio::execution::blocking.never), asio::execution::blocking),
            asio::execution::blocking.never);
  // A strand over the runtime's threads is Asio's: its work tracking keeps those threads running.
  const zt_core::Executor io = zt_core::make_strand(zt_core::runtime().executor());
  EXPECT_NE(io.target<asio::strand<zt_core::Executor>>(), nullptr);
  EXPECT_TRUE(zt_core::is_strand(io));
  EXPECT_EQ(zt_core::serial_queue_of(io), nullptr);
  EXPECT_FALSE(zt_core::is_strand(zt_core::runtime().executor()));

  // Jobs given through any copy share one queue, in order, and each copy sees the others' jobs as its own.
  const auto& strand = *shared.target<zt_core::SharedStrand>();
  std::vector<std::string> order;
  asio::post(shared, [&] { order.push_back(strand.running_in_this_thread() ? "shared, inside" : "shared, outside"); });
  asio::post(tracked,
             [&] { order.push_back(strand.running_in_this_thread() ? "tracked, inside" : "tracked, outside"); });
  asio::post(shared, [&] {
    asio::dispatch(tracked, [&] { order.push_back("dispatched through the copy at once"); });
    order.push_back("after it");
  });
  EXPECT_FALSE(strand.running_in_this_thread());
  queue->drain();
  EXPECT_EQ(order, (std::vector<std::string>{"shared, inside", "tracked, inside", "dispatched through the copy at once",
                                             "after it"}));
}

TEST(SharedStrand, RunsInPlaceOnlyWhenIdleAndItsQueueRunsJobsHere) {
  auto queue = std::make_shared<ManualQueue>();
  const zt_core::Executor on = zt_core::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}});
  const auto& strand = *on.target<zt_core::SharedStrand>();
  std::vector<std::string> order;
  const auto note = [&](std::string what) { return [&order, what] { order.push_back(what); }; };

  // The queue does not let this thread run its jobs: nothing runs here.
  EXPECT_FALSE(strand.run_in_place(note("refused")));
  queue->set_runs_jobs_here(true);

  // Idle: inside the strand at once. What it posts meanwhile, and a post from outside, come after it, in order.
  EXPECT_TRUE(strand.run_in_place([&] {
    order.push_back(strand.running_in_this_thread() ? "in place, inside" : "in place, outside");
    asio::post(on, note("posted inside"));
    asio::dispatch(on, note("dispatched inside"));
  }));
  asio::post(on, note("posted after"));
  EXPECT_EQ(queue->queued(), 1u);  // one turn for both
  // Busy (its turn is queued): refused, so nothing overtakes what waits.
  EXPECT_FALSE(strand.run_in_place(note("overtaking")));
  queue->drain();
  EXPECT_EQ(order,
            (std::vector<std::string>{"in place, inside", "dispatched inside", "posted inside", "posted after"}));

  // Idle again, and entered from inside one of its own jobs the strand runs the function at once as a dispatch.
  order.clear();
  asio::post(on, [&] { EXPECT_TRUE(strand.run_in_place(note("nested"))); });
  queue->drain();
  EXPECT_EQ(order, (std::vector<std::string>{"nested"}));
  EXPECT_TRUE(strand.run_in_place(note("idle at the end")));
  EXPECT_EQ(queue->queued(), 0u);
}

TEST(SharedStrand, KeepsOrderAndRunsOneJobAtATimeWhateverThreadPosts) {
  // Two strands over one queue that a thread of its own drains; four threads post to both at once.
  auto queue = std::make_shared<ManualQueue>();
  const zt_core::Executor serial{zt_core::SerialExecutor{queue}};
  const zt_core::Executor strands[] = {zt_core::make_strand(serial), zt_core::make_strand(serial)};
  constexpr int kThreads = 4, kJobs = 2000;
  std::vector<int> seen[2][kThreads];
  std::atomic<int> inside{0}, overlaps{0}, finished{0};
  std::atomic<bool> stop{false};
  std::thread drainer{[&] {
    while (!stop.load()) {
      if (queue->drain() == 0) std::this_thread::yield();
    }
    queue->drain();
  }};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kJobs; ++i)
        for (int s = 0; s < 2; ++s)
          asio::post(strands[s], [&, s, t, i] {
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            seen[s][t].push_back(i);
            inside.fetch_sub(1);
            finished.fetch_add(1);
          });
    });
  for (auto& poster : posters) poster.join();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (finished.load() < 2 * kThreads * kJobs && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  stop = true;
  drainer.join();
  EXPECT_EQ(overlaps.load(), 0);
  std::vector<int> in_order(kJobs);
  std::iota(in_order.begin(), in_order.end(), 0);
  for (int s = 0; s < 2; ++s)
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[s][t], in_order) << "strand " << s << ", thread " << t;
}

TEST(SharedStrand, GivesTheQueueBackBetweenBatchesAndSurvivesAThrowingJob) {
  auto queue = std::make_shared<ManualQueue>();
  const zt_core::Executor serial{zt_core::SerialExecutor{queue}};
  const zt_core::Executor busy = zt_core::make_strand(serial);
  // A strand that keeps posting to itself lets the queue's other work in between.
  int rounds = 0;
  std::function<void()> again = [&] {
    if (++rounds < 3) asio::post(busy, again);
  };
  asio::post(busy, again);
  bool other = false;
  asio::post(serial, [&] { other = rounds < 3; });
  queue->drain();
  EXPECT_EQ(rounds, 3);
  EXPECT_TRUE(other);

  // A job that throws leaves the jobs after it queued, and the strand usable.
  std::vector<int> ran;
  asio::post(busy, [&] { ran.push_back(1); });
  asio::post(busy, [] { throw std::runtime_error{"job failed"}; });
  asio::post(busy, [&] { ran.push_back(3); });
  EXPECT_THROW(queue->drain(), std::runtime_error);
  EXPECT_FALSE(busy.target<zt_core::SharedStrand>()->running_in_this_thread());
  queue->drain();
  asio::post(busy, [&] { ran.push_back(4); });
  queue->drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 3, 4}));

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
  const auto strand = zt_core::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}});
  asio::cancellation_signal caller;
  const auto work = [&]() -> asio::awaitable<int> {
    asio::post(strand, [&] { caller.emit(asio::cancellation_type::all); });
    co_return 42;
  };
  std::optional<int> answer;
  boost::asio::co_spawn(strand, zt_core::await_on(strand, work()),
                 asio::bind_cancellation_slot(caller.slot(), [&](std::exception_ptr error, int value) {
                   if (!error) answer = value;
                 }));
  queue->drain();
  EXPECT_EQ(answer, 42);
}
