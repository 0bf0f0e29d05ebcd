// Channel semantics the runtime and traders rely on: lag counts, capacity rounding, closure, failed sends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "zt_core/runtime.hpp"
#include "zt_core/sync/broadcast.hpp"
#include "zt_core/sync/detail/waker.hpp"
#include "zt_core/sync/mpsc.hpp"
#include "zt_core/sync/mutex.hpp"
#include "zt_core/sync/oneshot.hpp"

using namespace std::chrono_literals;
using zt_core::block_on;
using zt_core::sync::RecvError;
using zt_core::sync::TryRecvError;

TEST(Broadcast, CapacityRoundsUpToPowerOfTwo) {
  struct Case { std::size_t asked, kept; };
  for (const auto& c : {Case{255, 256}, Case{256, 256}, Case{65535, 65536}, Case{1, 1}, Case{3, 4}}) {
    SCOPED_TRACE(c.asked);
    auto [tx, rx] = zt_core::sync::broadcast<int>(c.asked);
    EXPECT_EQ(tx.capacity(), c.kept);
  }
}

TEST(Broadcast, SlowReceiverGetsLagCountThenContinuesWithOldestKept) {
  auto [tx, rx] = zt_core::sync::broadcast<int>(255);
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(tx.send(i).has_value());
  auto lagged = rx.try_recv();
  ASSERT_FALSE(lagged.has_value());
  EXPECT_EQ(lagged.error(), (TryRecvError{TryRecvError::Kind::Lagged, 44}));
  // 300 sent, 256 kept: the receiver resumes at message 44 and reads the rest in order.
  for (int i = 44; i < 300; ++i) {
    auto v = rx.try_recv();
    ASSERT_TRUE(v.has_value()) << i;
    EXPECT_EQ(*v, i);
  }
  EXPECT_EQ(rx.try_recv().error().kind, TryRecvError::Kind::Empty);
}

TEST(Broadcast, AsyncRecvReportsLagOnce) {
  auto [tx, rx] = zt_core::sync::broadcast<int>(2);
  for (int i = 0; i < 5; ++i) (void)tx.send(i);
  auto first = block_on(rx.recv());
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), (RecvError{RecvError::Kind::Lagged, 3}));
  EXPECT_EQ(block_on(rx.recv()).value(), 3);
  EXPECT_EQ(block_on(rx.recv()).value(), 4);
}

TEST(Broadcast, SendWithoutReceiverHandsValueBack) {
  auto [tx, rx] = zt_core::sync::broadcast<std::string>(4);
  { auto drop = std::move(rx); }
  auto sent = tx.send("order-1");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().value, "order-1");
  auto late = tx.subscribe();
  EXPECT_EQ(tx.send("order-2").value(), 1u);
  EXPECT_EQ(late.try_recv().value(), "order-2");
}

TEST(Broadcast, ReceiversDrainThenSeeClosure) {
  auto [tx, rx] = zt_core::sync::broadcast<int>(8);
  auto other = tx.subscribe();
  EXPECT_EQ(tx.send(7).value(), 2u);
  { auto drop = std::move(tx); }
  EXPECT_EQ(block_on(rx.recv()).value(), 7);
  EXPECT_EQ(block_on(rx.recv()).error().kind, RecvError::Kind::Closed);
  EXPECT_EQ(block_on(other.recv()).value(), 7);
  EXPECT_EQ(other.try_recv().error().kind, TryRecvError::Kind::Closed);
}

TEST(Broadcast, ChannelsOfOneSendOrderGiveTheOrderOfTheirSendsAcrossThem) {
  auto order = zt_core::sync::make_send_order();
  auto [words_tx, words] = zt_core::sync::broadcast<std::string>(4, order);
  auto [numbers_tx, numbers] = zt_core::sync::broadcast<int>(4, order);
  EXPECT_FALSE(words.has_unread());
  EXPECT_EQ(words.next_stamp(), std::nullopt);
  (void)words_tx.send("a");
  (void)numbers_tx.send(1);
  (void)numbers_tx.send(2);
  (void)words_tx.send("b");
  EXPECT_TRUE(words.has_unread() && numbers.has_unread());

  // Always taking the lower stamp gives the messages back in the order they were sent.
  std::vector<std::string> merged;
  for (;;) {
    const auto word = words.next_stamp();
    const auto number = numbers.next_stamp();
    if (!word && !number) break;
    if (word && (!number || *word < *number))
      merged.push_back(words.try_recv().value());
    else
      merged.push_back(std::to_string(numbers.try_recv().value()));
  }
  EXPECT_EQ(merged, (std::vector<std::string>{"a", "1", "2", "b"}));
  EXPECT_FALSE(words.has_unread() || numbers.has_unread());

  // A lag is no message: the stamp is absent and try_recv() reports it; a channel without an order stamps nothing.
  for (int i = 0; i < 6; ++i) (void)numbers_tx.send(i);
  EXPECT_TRUE(numbers.has_unread());
  EXPECT_EQ(numbers.next_stamp(), std::nullopt);
  EXPECT_EQ(numbers.try_recv().error(), (TryRecvError{TryRecvError::Kind::Lagged, 2}));
  EXPECT_EQ(numbers.next_stamp(), 6u);  // the third of the six, after "b" had 3
  auto [plain_tx, plain] = zt_core::sync::broadcast<int>(4);
  (void)plain_tx.send(1);
  EXPECT_TRUE(plain.has_unread());
  EXPECT_EQ(plain.next_stamp(), std::nullopt);
}

TEST(Broadcast, WaitingReceiverWakesOnSendFromAnotherThread) {
  auto [tx, rx] = zt_core::sync::broadcast<int>(8);
  std::thread producer{[tx = tx] {
    std::this_thread::sleep_for(20ms);
    (void)tx.send(42);
  }};
  EXPECT_EQ(block_on(rx.recv()).value(), 42);
  producer.join();
}

TEST(Broadcast, RecvRacedAgainstTimerIsCancelled) {
  auto [tx, rx] = zt_core::sync::broadcast<int>(8);
  auto got = block_on(zt_core::with_timeout(20ms, rx.recv()));
  EXPECT_FALSE(got.has_value());
  // The receiver is still usable after the cancelled wait.
  (void)tx.send(1);
  EXPECT_EQ(block_on(rx.recv()).value(), 1);
}

// Every channel parks a waiter on a waker under its lock and waits after it: a notification that comes in between
// must be kept, also once an earlier wait lost a race and was cancelled, or the value it announced waits for the
// next one (a stream's push left unread until another comes).
TEST(Waker, KeepsANotificationThatComesBeforeTheWaitAfterACancelledOne) {
  zt_core::sync::detail::Waker waker;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_FALSE(block_on(zt_core::with_timeout(10ms, waker.wait())).has_value()) << "woken with nothing sent";
    waker.notify();
    const auto woke = block_on(zt_core::with_timeout(5s, waker.wait()));
    ASSERT_TRUE(woke.has_value()) << "the notification that came before the wait was lost";
    EXPECT_TRUE(*woke);
  }
}

TEST(Mpsc, BoundedSendWaitsForRoomAndClosesWithSenders) {
  auto [tx, rx] = zt_core::sync::mpsc::bounded<int>(1);
  ASSERT_TRUE(tx.try_send(1).has_value());
  EXPECT_FALSE(tx.try_send(2).has_value());  // full
  auto producer = zt_core::spawn(
      [](zt_core::sync::mpsc::Sender<int> tx) -> asio::awaitable<void> {
        for (int i = 2; i <= 4; ++i) (void)co_await tx.send(i);
      }(std::move(tx)),
      "producer");
  std::vector<int> got;
  while (auto v = block_on(rx.recv())) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
}

TEST(Mpsc, BoundedSendFailsOnlyWhenTheReceiverIsGone) {
  // Eight producers race for two slots: a slot seen free must still be free when the value goes in.
  constexpr int kProducers = 8;
  constexpr int kEach = 20000;
  auto [tx, rx] = zt_core::sync::mpsc::bounded<int>(2);
  std::atomic<int> failed{0};
  std::vector<zt_core::Task> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.push_back(zt_core::spawn(
        "producer",
        [&failed](zt_core::sync::mpsc::Sender<int> tx) -> asio::awaitable<void> {
          for (int i = 0; i < kEach; ++i)
            if (!co_await tx.send(i)) ++failed;
        },
        tx));
  { auto drop = std::move(tx); }
  const int received = block_on([&rx]() -> asio::awaitable<int> {
    int count = 0;
    while (co_await rx.recv()) ++count;
    co_return count;
  }());
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(received, kProducers * kEach);
}

TEST(Mpsc, SendAfterReceiverDropFailsWithValue) {
  auto [tx, rx] = zt_core::sync::mpsc::unbounded<std::string>();
  { auto drop = std::move(rx); }
  auto sent = tx.try_send("x");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().value, "x");
}

TEST(Oneshot, DeliversValueOrClosure) {
  {
    auto [tx, rx] = zt_core::sync::oneshot<int>();
    ASSERT_TRUE(tx.send(5).has_value());
    EXPECT_EQ(block_on(rx.recv()).value(), 5);
  }
  {
    auto [tx, rx] = zt_core::sync::oneshot<int>();
    { auto drop = std::move(tx); }
    EXPECT_EQ(block_on(rx.recv()).error().kind, RecvError::Kind::Closed);
  }
  {
    auto [tx, rx] = zt_core::sync::oneshot<int>();
    { auto drop = std::move(rx); }
    EXPECT_EQ(tx.send(9).error().value, 9);
  }
}

TEST(Oneshot, SendRacingTheReceiversDropReleasesTheStateOnce) {
  // Whichever side lets go last frees the shared state, and never while its own lock on it is held.
  for (int i = 0; i < 2000; ++i) {
    auto [tx, rx] = zt_core::sync::oneshot<std::string>();
    std::thread dropper{[rx = std::move(rx)]() mutable { auto gone = std::move(rx); }};
    auto sent = tx.send("value");
    dropper.join();
    if (!sent) {
      EXPECT_EQ(sent.error().value, "value");
    }
  }
}

TEST(Oneshot, ClosedReceiverKeepsWhatCameBeforeAndRefusesWhatComesAfter) {
  {
    auto [tx, rx] = zt_core::sync::oneshot<int>();
    ASSERT_TRUE(tx.send(5).has_value());
    EXPECT_EQ(rx.close(), 5);
  }
  {
    auto [tx, rx] = zt_core::sync::oneshot<int>();
    EXPECT_EQ(rx.close(), std::nullopt);
    EXPECT_EQ(tx.send(9).error().value, 9);
  }
  // Raced: the value is either the receiver's or handed back to the sender, never both and never neither.
  for (int i = 0; i < 2000; ++i) {
    auto [tx, rx] = zt_core::sync::oneshot<int>();
    std::optional<int> kept;
    std::thread closer{[&kept, &rx] { kept = rx.close(); }};
    auto sent = tx.send(i);
    closer.join();
    EXPECT_EQ(sent.has_value(), kept.has_value());
    if (!sent) {
      EXPECT_EQ(sent.error().value, i);
    }
    if (kept) {
      EXPECT_EQ(*kept, i);
    }
  }
}

TEST(AsyncMutex, SerialisesCoroutinesAndSurvivesCancelledWaiters) {
  zt_core::sync::Mutex<int> counter{0};
  auto worker = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 200; ++i) {
      auto guard = co_await counter.lock();
      int seen = **guard;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);  // yield while holding
      **guard = seen + 1;
    }
  };
  std::vector<zt_core::Task> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(zt_core::spawn(worker(), "worker"));
  for (auto& t : tasks) block_on(t.join());
  EXPECT_EQ(**block_on(counter.lock()), 800);

  // A waiter that times out must not keep the lock from the next one.
  auto held = block_on(counter.lock());
  EXPECT_FALSE(block_on(zt_core::with_timeout(10ms, counter.lock())).has_value());
  held.reset();
  EXPECT_TRUE(block_on(zt_core::with_timeout(1s, counter.lock())).has_value());
}
