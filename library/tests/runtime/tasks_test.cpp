// The background tasks of a run: the heartbeat, and the interrupt watcher on the shutdown signal, on a failure
// to watch interrupts, and behind an earlier watcher of the same runtime.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "runtime/support.hpp"
#include "runtime/tasks.hpp"
#include "support/strategies.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/utils/uuid.hpp"
#include "zt_testing/support.hpp"

namespace kestrelia::runtime::detail {
namespace {

using namespace std::chrono_literals;
using Level = zt_core::log::Level;
using testing::count_logged;
using testing::logged;

constexpr std::string_view kWatchFailed =
    "Failed to watch the interrupt signal, only the shutdown signal stops the runtime: ";

TEST(Heartbeat, BeatsAtOnceThenEveryPeriodUntilStopped) {
  zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Info};
  auto stop = stop_signal();
  auto task = zt_core::spawn(heartbeat(std::move(stop.second), 20ms), "heartbeat");
  EXPECT_TRUE(zt_testing::wait_until([&] { return count_logged(capture.sink(), "[HEARTBEAT] Runtime is alive") >= 3; }));
  { auto dropped = std::move(stop.first); }  // dropping the sender stops it as well as sending would
  EXPECT_TRUE(zt_testing::wait_until([&] { return task.done(); }));
  EXPECT_TRUE(logged(capture.sink(), Level::Info, "Shutting down heartbeat task..."));
}

struct Watcher {
  std::shared_ptr<zt_core::sync::Mutex<ShutdownReceiver>> shutdown_rx;
  std::optional<zt_core::sync::mpsc::Sender<ShutdownSignal>> shutdown_tx;
  StopReceiver loop, server, heartbeat;
  zt_core::Task task;

  Watcher(Result<InterruptWatch> interrupts,
          std::shared_ptr<zt_core::sync::Mutex<ShutdownReceiver>> shared = nullptr)
      : loop{nullptr}, server{nullptr}, heartbeat{nullptr} {
    if (!shared) {
      auto channel = zt_core::sync::mpsc::bounded<ShutdownSignal>(1);
      shutdown_tx = std::move(channel.first);
      shared = std::make_shared<zt_core::sync::Mutex<ShutdownReceiver>>(std::move(channel.second));
    }
    shutdown_rx = shared;
    auto l = stop_signal(), s = stop_signal(), h = stop_signal();
    loop = std::move(l.second);
    server = std::move(s.second);
    heartbeat = std::move(h.second);
    task = zt_core::spawn(watch_for_interrupt(shutdown_rx, std::move(interrupts), std::move(l.first),
                                              std::move(s.first), std::move(h.first)),
                          "watcher");
  }
  bool all_fired() const { return loop.fired() && server.fired() && heartbeat.fired(); }
  bool none_fired() const { return !loop.fired() && !server.fired() && !heartbeat.fired(); }
};

TEST(InterruptWatcher, TheShutdownSignalFiresEveryStopWithoutTheWarning) {
  zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Warn};
  auto interrupts = zt_core::sync::broadcast<InterruptEvent>(4);
  Watcher watcher{InterruptWatch{interrupts.first.subscribe(), interrupts_received()}};
  EXPECT_TRUE(zt_core::block_on(watcher.shutdown_tx->send(ShutdownSignal{})).has_value());
  EXPECT_TRUE(zt_testing::wait_until([&] { return watcher.all_fired() && watcher.task.done(); }));
  EXPECT_FALSE(capture.sink().contains("Received SIGINT"));
}

TEST(InterruptWatcher, AFailureToWatchIsLoggedAndTheShutdownSignalStillCounts) {
  {
    SCOPED_TRACE("watching cannot start");
    zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Warn};
    Watcher watcher{std::unexpected(Error{"Failed to install the SIGINT handler: Invalid argument"})};
    EXPECT_TRUE(zt_testing::wait_until([&] { return capture.sink().contains(kWatchFailed); }));
    EXPECT_TRUE(watcher.none_fired());
    watcher.shutdown_tx.reset();  // the last sender gone counts as the signal
    EXPECT_TRUE(zt_testing::wait_until([&] { return watcher.all_fired(); }));
    EXPECT_TRUE(logged(capture.sink(), Level::Error,
                       std::string{kWatchFailed} + "Failed to install the SIGINT handler: Invalid argument"));
    EXPECT_FALSE(capture.sink().contains("Received SIGINT"));
  }
  {
    SCOPED_TRACE("watching fails later");
    zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Warn};
    auto interrupts = zt_core::sync::broadcast<InterruptEvent>(4);
    Watcher watcher{InterruptWatch{interrupts.first.subscribe(), interrupts_received()}};
    (void)interrupts.first.send(std::unexpected(Error{"Failed to read the interrupt signal: Bad file descriptor"}));
    EXPECT_TRUE(zt_testing::wait_until([&] { return capture.sink().contains(kWatchFailed); }));
    EXPECT_TRUE(watcher.none_fired());
    EXPECT_TRUE(zt_core::block_on(watcher.shutdown_tx->send(ShutdownSignal{})).has_value());
    EXPECT_TRUE(zt_testing::wait_until([&] { return watcher.all_fired(); }));
    EXPECT_FALSE(capture.sink().contains("Received SIGINT"));
  }
}

TEST(InterruptWatcher, AnInterruptFiresEveryStopWithTheWarning) {
  zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Warn};
  auto interrupts = zt_core::sync::broadcast<InterruptEvent>(4);
  Watcher watcher{InterruptWatch{interrupts.first.subscribe(), interrupts_received()}};
  (void)interrupts.first.send(InterruptEvent{interrupts_received() + 1});
  EXPECT_TRUE(zt_testing::wait_until([&] { return watcher.all_fired(); }));
  EXPECT_TRUE(logged(capture.sink(), Level::Warn, "Received SIGINT, shutting down..."));
}

TEST(InterruptWatcher, TwoWatchersOfOneRuntimeWatchOneAfterTheOther) {
  auto interrupts = zt_core::sync::broadcast<InterruptEvent>(4);
  Watcher first{InterruptWatch{interrupts.first.subscribe(), interrupts_received()}};
  Watcher second{InterruptWatch{interrupts.first.subscribe(), interrupts_received()}, first.shutdown_rx};
  // Whichever holds the shutdown receiver takes the signal; the other only then begins to watch.
  ASSERT_TRUE(zt_core::block_on(first.shutdown_tx->send(ShutdownSignal{})).has_value());
  EXPECT_TRUE(zt_testing::wait_until([&] { return first.all_fired() || second.all_fired(); }));
  Watcher& waiting = first.all_fired() ? second : first;
  EXPECT_TRUE(waiting.none_fired());
  (void)interrupts.first.send(InterruptEvent{interrupts_received() + 1});
  EXPECT_TRUE(zt_testing::wait_until([&] { return waiting.all_fired(); }));
}

// A run that has ended stops its server and waits for its end, whatever ended it: the watcher fires the loop's stop
// a moment before the server's, so a loop that heard its own in that moment finds the server's not fired yet
// (before, start() returned, and a program ending with it cut the followers' last tries off); a run that failed
// has no stop fired at all (before, its server went on serving).
TEST(ServerEnd, ARunThatEndedStopsItsServerAndWaitsForItsEnd) {
  auto ended = stop_signal();
  auto server_stop = std::make_shared<zt_core::sync::Event>();
  auto waiting = zt_core::spawn(end_server(server_stop, ended.second), "server-end");
  ASSERT_TRUE(zt_testing::wait_until([&] { return server_stop->is_set(); }));
  EXPECT_FALSE(waiting.done());  // it cannot end before the server has
  ended.first.send();
  EXPECT_TRUE(zt_testing::wait_until([&] { return waiting.done(); }));
}

// A run's stop sent from another thread (the interrupt watcher's) refuses the strategy's calls before that send
// returns, whether or not the run's own thread has heard it: a call made then is not queued, fails saying the run
// stopped, and a call queued before the stop is dropped unsent. Before, the calls were refused only once the run's
// loop heard the stop, and a callback that kept its thread busy had its order sent after the stop.
TEST(RunStop, RefusesTheStrategysCallsTheMomentItIsSent) {
  auto channels = RuntimeChannels::create();
  const StrategyRequestFn request_fn{channels, 200ms};
  const StrategyRequest queued = strategy::request::Cancel{strategy::new_request_id(), "abc", kestrelia::testing::kBtc};
  const StrategyRequest after = strategy::request::Cancel{strategy::new_request_id(), "def", kestrelia::testing::kBtc};
  auto queued_call = request_fn(queued);
  auto stop = stop_signal(request_fn.refusal());
  std::thread{[&] { stop.first.send(); }}.join();
  EXPECT_TRUE(stop.second.fired());
  auto after_call = request_fn(after);
  EXPECT_FALSE(channels.strategy_call_rx.try_take());  // nothing left for the handler to send
  for (auto [request, call] : {std::pair{&queued, &queued_call}, std::pair{&after, &after_call}}) {
    SCOPED_TRACE(request->debug());
    auto response = zt_core::block_on(std::move(*call));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(),
              fmt::format("channel closed: the run has stopped, and the strategy's requests are no longer served ({} "
                          "request {}: not sent)", request->name(), zt_core::utils::uuid_text(request->id())));
  }
}

}  // namespace
}  // namespace kestrelia::runtime::detail
