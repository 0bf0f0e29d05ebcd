// Work on a SerialExecutor runs only where its queue is drained, timers and strands included.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "zt_core/runtime.hpp"
#include "zt_core/serial_executor.hpp"

using namespace std::chrono_literals;

namespace {

// Drained by the test's own thread, as a host loop would drain it.
class ManualQueue final : public zt_core::SerialQueue {
 public:
  void post(Job job) override {
    std::lock_guard lock{mutex_};
    jobs_.push_back(std::move(job));
  }
  // Runs what is queued, and what that queues, until nothing is left; the number of jobs run.
  int drain() {
    int ran = 0;
    for (;;) {
      Job job;
      {
        std::lock_guard lock{mutex_};
        if (jobs_.empty()) return ran;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
      ++ran;
    }
  }

 private:
  std::mutex mutex_;
  std::deque<Job> jobs_;
};

}  // namespace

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
