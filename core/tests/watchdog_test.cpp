// The per-row time limits: calls sharing one watchdog, whose single timer is re-armed lazily, must each end at
// their own limit, neither earlier (a timer left over from an earlier call) nor later (a timer set for a longer
// limit than a newer call's).
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "zt_core/watchdog.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/event.hpp"
#include "zt_testing/manual_queue.hpp"

namespace zt_core {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Sleeps for `duration` and yields `value`; a cancelled sleep yields -1.
asio::awaitable<int> sleep_then(std::chrono::steady_clock::duration duration, int value) {
  const bool slept = co_await zt_core::sleep_for(duration);
  co_return slept ? value : -1;
}

asio::awaitable<int> after_event(std::shared_ptr<zt_core::sync::Event> event, int value) {
  (void)co_await event->wait();
  co_return value;
}

TEST(Within, TheTimerOfAnEarlierCallNeverCutsALaterOneShort) {
  // The first call arms the timer for its own limit and ends well before it; the second is still running, well
  // within its own limit, when that timer fires.
  Watchdog watchdog;
  auto [first, second] = zt_core::block_on([&]() -> asio::awaitable<std::pair<std::optional<int>, std::optional<int>>> {
    auto one = co_await within(watchdog, 1s, sleep_then(600ms, 1));
    auto two = co_await within(watchdog, 1s, sleep_then(600ms, 2));
    co_return std::pair{one, two};
  }());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
}

TEST(Within, AShortLimitEndsOnTimeBesideALongerOne) {
  Watchdog watchdog;
  auto release = std::make_shared<zt_core::sync::Event>();
  auto outcome = zt_core::block_on(zt_core::with_timeout(
      10s, [&]() -> asio::awaitable<std::pair<std::optional<int>, std::optional<int>>> {
        // The long call arms the timer an hour ahead; the short one, made after it, must not wait for that.
        auto long_call = within(watchdog, 1h, after_event(release, 1));
        auto short_call = [&]() -> asio::awaitable<std::optional<int>> {
          auto cut = co_await within(watchdog, 50ms, sleep_then(1h, 2));
          release->set();
          co_return cut;
        };
        auto [slow, fast] = co_await (std::move(long_call) && short_call());
        co_return std::pair{slow, fast};
      }()));
  ASSERT_TRUE(outcome) << "the short limit waited for the long one";
  EXPECT_EQ(outcome->first, 1);
  EXPECT_EQ(outcome->second, std::nullopt);  // abandoned at its limit, its work cancelled
}

TEST(Within, ACancellationAsTheWorkEndsOnTheLoopsStrandTouchesNothingFreed) {
  // A backtest's calls run on a strand over the loop's queue. Here the queue runs the caller's cancellation
  // between the work's end and the call's return; the cancellation must reach the work then and there, not as
  // a job queued behind the return, which frees what that job points into.
  auto queue = std::make_shared<zt_testing::ManualQueue>();
  const auto strand = zt_core::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}});
  Watchdog watchdog;
  asio::cancellation_signal caller;
  const auto work = [&]() -> asio::awaitable<int> {
    asio::post(strand, [&] { caller.emit(asio::cancellation_type::all); });
    co_return 7;
  };
  std::optional<std::optional<int>> outcome;
  boost::asio::co_spawn(strand, within(watchdog, 1h, work()),
                 asio::bind_cancellation_slot(caller.slot(), [&](std::exception_ptr error, std::optional<int> value) {
                   if (!error) outcome = value;
                 }));
  queue->drain();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, 7);
}

// Runs `body` as a task on a strand over a queue the test drains.
void run_on_queue(const std::function<asio::awaitable<void>()>& body) {
  auto queue = std::make_shared<zt_testing::ManualQueue>();
  const auto strand = zt_core::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}});
  boost::asio::co_spawn(strand, body(), asio::detached);
  queue->drain();
}

TEST(Within, WorkThatEndsOrThrowsWithoutWaitingIsTakenWithoutATurnOfTheStrand) {
  // The work starts in the call and runs to its end there, and the caller goes on at once: a function queued on
  // the strand just before the call has not run yet when the call returns.
  Watchdog watchdog;
  const auto at_once = []() -> asio::awaitable<int> { co_return 7; };
  const auto failing = []() -> asio::awaitable<int> {
    throw std::runtime_error{"refused"};
    co_return 0;
  };
  std::optional<int> value;
  std::string error;
  bool queued_ran = false;
  bool queued_ran_first = true;
  run_on_queue([&]() -> asio::awaitable<void> {
    asio::post(co_await asio::this_coro::executor, [&] { queued_ran = true; });
    value = *co_await within(watchdog, 1h, at_once());
    try {
      (void)co_await within(watchdog, 1h, failing());
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    queued_ran_first = queued_ran;
  });
  EXPECT_EQ(value, 7);
  EXPECT_EQ(error, "refused");
  EXPECT_FALSE(queued_ran_first);
  EXPECT_TRUE(queued_ran);
}

TEST(Within, WorkThatWaitsResumesItsCallerWithItsValueOrItsCancellation) {
  Watchdog watchdog;
  const auto after_a_turn = []() -> asio::awaitable<int> {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return 8;
  };
  std::optional<std::optional<int>> value;
  run_on_queue([&]() -> asio::awaitable<void> { value = co_await within(watchdog, 1h, after_a_turn()); });
  EXPECT_EQ(value, std::optional<int>{8});

  // The caller's cancellation reaches the work while it waits; the call ends with the work, and only then.
  auto queue = std::make_shared<zt_testing::ManualQueue>();
  const auto strand = zt_core::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}});
  auto event = std::make_shared<zt_core::sync::Event>();
  asio::cancellation_signal caller;
  bool work_ended = false;
  std::optional<int> cancelled_value = 0;
  const auto waiting = [&]() -> asio::awaitable<int> {
    const bool set = co_await event->wait();
    work_ended = true;
    co_return set ? 1 : -1;
  };
  boost::asio::co_spawn(strand, within(watchdog, 1h, waiting()),
                 asio::bind_cancellation_slot(caller.slot(), [&](std::exception_ptr error, std::optional<int> v) {
                   EXPECT_TRUE(work_ended);
                   if (!error) cancelled_value = v;
                 }));
  queue->drain();
  EXPECT_FALSE(work_ended);
  asio::post(strand, [&] { caller.emit(asio::cancellation_type::terminal); });
  queue->drain();
  EXPECT_TRUE(work_ended);
  EXPECT_EQ(cancelled_value, -1);
}

}  // namespace
}  // namespace kestrelia::runtime::detail
