// The lossless broadcast: a send waits for room and for an active receiver instead of overwriting (a push never
// waits), inactive receivers hold nothing back, and a slow receiver loses nothing.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "zt_core/runtime.hpp"
#include "zt_core/sync/fanout.hpp"

using namespace std::chrono_literals;
using zt_core::block_on;
namespace fanout = zt_core::sync::fanout;

namespace {

// Whether a send finishes within a short bound: how a test shows that it waits.
bool sends_within(const fanout::Sender<int>& tx, int value, std::chrono::milliseconds limit = 100ms) {
  return block_on(zt_core::with_timeout(limit, tx.send(value))).has_value();
}

int take(fanout::Receiver<int>& rx) {
  auto value = block_on(zt_core::with_timeout(5s, rx.recv()));
  if (!value || !*value) throw std::runtime_error("nothing to receive");
  return **value;
}

}  // namespace

TEST(Fanout, ASendWaitsAtExactCapacityUntilTheSlowestReceiverTakesOne) {
  auto [tx, first] = fanout::channel<int>(3);
  const auto inactive = std::move(first).deactivate();
  auto fast = inactive.activate();
  auto slow = inactive.activate();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sends_within(tx, i));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(take(fast), i);
  EXPECT_EQ(tx.len(), 3u);             // still held for the slow receiver
  EXPECT_FALSE(sends_within(tx, 99));  // not 4: the capacity is exact, and nothing is overwritten
  EXPECT_EQ(take(slow), 0);
  EXPECT_TRUE(sends_within(tx, 3));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(take(slow), i);
  EXPECT_EQ(take(fast), 3);
}

// A push keeps its place among the sends at once, past a full channel, and goes to nobody without an active
// receiver; the sends behind it wait as before.
TEST(Fanout, APushNeverWaitsAndKeepsItsPlace) {
  auto [tx, first] = fanout::channel<int>(2);
  const auto inactive = std::move(first).deactivate();
  EXPECT_FALSE(tx.push(0));  // nobody listens
  auto rx = inactive.activate();
  for (int i = 1; i <= 2; ++i) ASSERT_TRUE(sends_within(tx, i));
  EXPECT_TRUE(tx.push(3));
  EXPECT_FALSE(sends_within(tx, 99));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(take(rx), i);
  EXPECT_TRUE(sends_within(tx, 4));
  EXPECT_EQ(take(rx), 4);
}

TEST(Fanout, WithoutAnActiveReceiverTheSenderWaitsAndTheFirstActivatedGetsTheFrame) {
  auto [tx, rx] = fanout::channel<int>(8);
  const auto inactive = std::move(rx).deactivate();
  EXPECT_FALSE(sends_within(tx, 1));  // an inactive receiver keeps the channel open but receives nothing
  auto task = zt_core::spawn(
      [](fanout::Sender<int> sender) -> asio::awaitable<void> { (void)co_await sender.send(7); }(tx), "send");
  auto late = inactive.activate();
  EXPECT_EQ(take(late), 7);
  auto later = inactive.activate();  // sees only what is sent after its activation
  ASSERT_TRUE(sends_within(tx, 8));
  EXPECT_EQ(take(later), 8);
  EXPECT_EQ(take(late), 8);
}

TEST(Fanout, DroppingTheSlowReceiverFreesTheSender) {
  auto [tx, rx] = fanout::channel<int>(1);
  const auto inactive = std::move(rx).deactivate();
  auto kept = inactive.activate();
  {
    auto slow = inactive.activate();
    ASSERT_TRUE(sends_within(tx, 1));
    EXPECT_EQ(take(kept), 1);
    EXPECT_FALSE(sends_within(tx, 2));
  }
  EXPECT_TRUE(sends_within(tx, 2));
  EXPECT_EQ(take(kept), 2);
}

TEST(Fanout, ClosesOnEitherSide) {
  {
    auto [tx, rx] = fanout::channel<int>(4);
    ASSERT_TRUE(sends_within(tx, 1));
    { auto gone = std::move(tx); }
    EXPECT_EQ(take(rx), 1);  // what is left is still received, then the closure
    EXPECT_EQ(block_on(rx.recv()).error(), fanout::RecvError::Closed);
  }
  {
    auto [tx, rx] = fanout::channel<int>(4);
    auto inactive = std::move(rx).deactivate();
    { auto gone = std::move(inactive); }
    auto refused = block_on(tx.send(5));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().closed);
    EXPECT_EQ(refused.error().value, 5);
  }
}

TEST(Fanout, ASlowReceiverOnAnotherThreadLosesNothing) {
  constexpr int kCount = 20000;
  auto [tx, rx] = fanout::channel<int>(16);
  const auto inactive = std::move(rx).deactivate();
  auto read_all = [](fanout::Receiver<int> receiver, bool slow) -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto value = co_await receiver.recv()) {
      got.push_back(*value);
      if (slow && got.size() % 64 == 0) co_await zt_core::sleep_for(0ms);
    }
    co_return got;
  };
  auto fast_rx = inactive.activate();
  auto slow_rx = inactive.activate();
  auto fast = std::async(std::launch::async, [&] { return block_on(read_all(std::move(fast_rx), false)); });
  auto slow = std::async(std::launch::async, [&] { return block_on(read_all(std::move(slow_rx), true)); });
  block_on([](fanout::Sender<int> sender) -> asio::awaitable<void> {
    for (int i = 0; i < kCount; ++i)
      if (!co_await sender.send(i)) co_return;
  }(std::move(tx)));
  std::vector<int> expected(kCount);
  for (int i = 0; i < kCount; ++i) expected[i] = i;
  EXPECT_EQ(fast.get(), expected);
  EXPECT_EQ(slow.get(), expected);
}
