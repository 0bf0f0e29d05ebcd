// The growing wait between failed attempts: doubling to the cap, starting over on reset or after a connection that
// stayed up, never a zero wait.
#include <gtest/gtest.h>

#include <vector>

#include "zt_core/utils/backoff.hpp"

using namespace std::chrono_literals;
using zt_core::utils::Backoff;
using zt_core::utils::BackoffPolicy;

namespace {

std::vector<Backoff::Duration> waits(Backoff& backoff, int count) {
  std::vector<Backoff::Duration> out;
  for (int i = 0; i < count; ++i) out.push_back(backoff.next());
  return out;
}

}  // namespace

TEST(Backoff, DoublesUpToTheCapAndStartsOverOnReset) {
  Backoff backoff{1s, 60s};
  EXPECT_EQ(waits(backoff, 9), (std::vector<Backoff::Duration>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
  backoff.reset();
  EXPECT_EQ(backoff.peek(), 1s);
  EXPECT_EQ(waits(backoff, 2), (std::vector<Backoff::Duration>{1s, 2s}));
}

TEST(Backoff, EdgeCases) {
  struct Case {
    const char* name;
    Backoff::Duration first, cap;
    std::vector<Backoff::Duration> expected;
  };
  const std::vector<Case> cases{
      {"a zero first wait would spin: raised to a millisecond", 0s, 0s, {1ms, 1ms, 1ms}},
      {"a negative first wait is raised the same way", -5s, 4ms, {1ms, 2ms, 4ms, 4ms}},
      {"a cap below the first wait is raised to it", 3s, 1s, {3s, 3s}},
      {"a cap that is no power of two of the first is reached exactly", 100ms, 250ms, {100ms, 200ms, 250ms, 250ms}},
      {"a huge cap never overflows the doubling", 1h, Backoff::Duration::max(),
       {1h, 2h, 4h, 8h, 16h}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Backoff backoff{c.first, c.cap};
    EXPECT_EQ(waits(backoff, static_cast<int>(c.expected.size())), c.expected);
  }
  Backoff huge{1ms, Backoff::Duration::max()};
  Backoff::Duration last{};
  for (int i = 0; i < 200; ++i) last = huge.next();
  EXPECT_EQ(last, Backoff::Duration::max());
}

// A venue that drops every connection a few seconds after it is made is dialled again after the first wait each
// time; one that drops it at once keeps the grown wait.
TEST(Backoff, AConnectionThatStayedUpStartsTheWaitsOver) {
  EXPECT_EQ(BackoffPolicy{}.stable, 2s);
  struct Case {
    const char* name;
    Backoff::Duration uptime;
    bool started_over;
    Backoff::Duration next;
  };
  const std::vector<Case> cases{
      {"dropped every few seconds", 3s, true, 1s},
      {"dropped after exactly the stable time", 2s, true, 1s},
      {"dropped right after the login", 50ms, false, 8s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Backoff backoff{BackoffPolicy{}};
    for (int failed = 0; failed < 3; ++failed) (void)backoff.next();  // 1 s, 2 s, 4 s
    EXPECT_EQ(backoff.ended_after(c.uptime), c.started_over);
    EXPECT_EQ(backoff.peek(), c.next);
  }
}
