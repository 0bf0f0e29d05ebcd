// The pace's windows: a window goes once nothing in it can delay a request, and never sooner; what the venue told
// of an account stays while a client holds the account.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rest_test_support.hpp"

namespace pacer_test {
namespace {

using namespace std::chrono_literals;
using zt_core::client::rest::Pacer;
using zt_core::client::rest::PaceSlot;
using Clock = Pacer::Clock;

// Whether one more request of `slots` is let through within `wait`; it is answered at once.
bool lets_through(Pacer& pacer, const std::vector<PaceSlot>& slots, Clock::duration wait = 0ms) {
  return zt_core::block_on([&]() -> asio::awaitable<bool> {
    const auto ticket = co_await pacer.admit(slots, zt_core::CallLimit::within(wait));
    co_return ticket.has_value();
  }());
}

std::vector<PaceSlot> account_slot(const std::string& account, zt_core::client::rest::RateLimit limit) {
  return {{"account api.bybit.com " + account + " /v5/order/create", limit, account}};
}

// Followers created and deleted leave windows that fell silent: they go, where before they stayed for the process's
// life. A window paced all along keeps its count, and one with a request under way past its span still holds the
// next one back until that request's answer.
TEST(Pacer, ForgetsWindowsSilentForLongerThanTheirSpan) {
  constexpr std::size_t kFollowers = 500;
  constexpr auto kSpan = 50ms;
  Pacer pacer;
  for (std::size_t i = 0; i < kFollowers; ++i)
    ASSERT_TRUE(lets_through(pacer, account_slot("follower-" + std::to_string(i), {10, kSpan})));
  const auto silent_from = Clock::now() + kSpan;
  const std::vector<PaceSlot> live{{"address api.bybit.com", {3, 1h}}};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(lets_through(pacer, live));
  const std::vector<PaceSlot> slow{{"address slow.example", {1, 1ms}}};
  auto under_way = zt_core::block_on(pacer.admit(slow, zt_core::CallLimit::within(0ms)));
  ASSERT_TRUE(under_way.has_value());
  EXPECT_GE(pacer.windows(), 2u);

  rest_test::wait_until(silent_from);
  const auto added = rest_test::sweep(pacer);
  ASSERT_TRUE(added.has_value()) << "no sweep";
  EXPECT_EQ(pacer.windows(), 2 + *added) << "only the live window, the one under way and the sweep's own are left";
  EXPECT_FALSE(lets_through(pacer, live)) << "the live window lost its count";
  EXPECT_FALSE(lets_through(pacer, slow, 20ms)) << "the request under way no longer holds the next one back";

  under_way.reset();
  const auto added_after = rest_test::sweep(pacer);
  ASSERT_TRUE(added_after.has_value()) << "no sweep";
  EXPECT_EQ(pacer.windows(), 1 + *added + *added_after) << "the window answered and silent stayed";
}

// What the venue told of an account's limit (X-Bapi-Limit) is kept through a silence while a client holds the
// account, lowered or raised, and goes with its last client: the next request is paced as the account is.
TEST(Pacer, KeepsWhatTheVenueToldOfAnAccountWhileAClientHoldsIt) {
  struct Case {
    std::string_view name;
    std::size_t documented;
    std::size_t told;
    bool held;
    bool second_goes_at_once;
  };
  const Case cases[] = {
      {"a lowered limit of a held account holds the second request back", 5, 1, true, false},
      {"a raised limit of a held account lets the second one go", 1, 20, true, true},
      {"a lowered limit goes with the account's last client", 5, 1, false, true},
  };
  constexpr auto kSpan = 200ms;
  Pacer pacer;
  std::vector<std::vector<PaceSlot>> slots;
  std::vector<Pacer::Hold> holds;
  for (const Case& c : cases) {
    slots.push_back(account_slot(std::string{c.name}, {c.documented, kSpan}));
    Pacer::Hold hold = pacer.hold(std::string{c.name});
    ASSERT_TRUE(lets_through(pacer, slots.back()));
    pacer.told_limit(slots.back(), c.told);
    if (c.held) holds.push_back(std::move(hold));
  }
  rest_test::wait_until(Clock::now() + kSpan);
  ASSERT_TRUE(rest_test::sweep(pacer).has_value()) << "no sweep";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(lets_through(pacer, slots[i]));
    EXPECT_EQ(lets_through(pacer, slots[i], 20ms), cases[i].second_goes_at_once);
  }
}

}  // namespace
}  // namespace pacer_test
