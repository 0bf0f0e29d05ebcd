// The pace's windows on a clock the test moves: a window goes once nothing in it can delay a request, and never
// sooner; what the venue told of an account stays while a client holds the account; a request counts for its cost;
// a key the venue banned refuses its requests at once until the ban ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zt_core/client/rest/holds.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/manual_clock.hpp"
#include "zt_testing/support.hpp"

namespace pacer_test {
namespace {

using namespace std::chrono_literals;
using zt_core::client::rest::Pacer;
using zt_core::client::rest::PaceSlot;
using zt_core::client::rest::RateLimit;
using zt_testing::ManualClock;

using zt_core::CallLimit;

struct Paced {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Pacer pacer{clock};

  // Whether one more request of `slots` is let through now; it is answered at once.
  bool lets_through(const std::vector<PaceSlot>& slots) {
    return zt_core::block_on([&]() -> asio::awaitable<bool> {
      const auto ticket = co_await pacer.admit(slots, CallLimit::until(clock->now()));
      co_return ticket.has_value();
    }());
  }

  // Brings the pace to sweep its windows, as new accounts coming do: a window of its own falls silent, then windows
  // of new keys (which count for an hour) are added until their number falls, which only a sweep makes it do. How
  // many it added, all still counting.
  std::optional<std::size_t> sweep() {
    static int sweeps = 0;
    const int sweep = ++sweeps;
    if (!lets_through({{fmt::format("sweep {} probe", sweep), {1, 1ms}}})) return std::nullopt;
    clock->advance(2ms);
    for (std::size_t added = 1; added <= 100000; ++added) {
      const std::size_t before = pacer.windows();
      if (!lets_through({{fmt::format("sweep {} key {}", sweep, added), {1, 1h}}})) return std::nullopt;
      if (pacer.windows() <= before) return added;
    }
    return std::nullopt;
  }
};

std::vector<PaceSlot> account_slot(const std::string& account, RateLimit limit, std::size_t cost = 1) {
  return {{"account api.bybit.com " + account + " /v5/order/create", limit, account, cost}};
}

// Followers created and deleted leave windows that fell silent: they go, where before they stayed for the process's
// life. A window paced all along keeps its count, and one with a request under way past its span still holds the
// next one back until that request's answer.
TEST(Pacer, ForgetsWindowsSilentForLongerThanTheirSpan) {
  constexpr std::size_t kFollowers = 500;
  constexpr auto kSpan = 50ms;
  Paced paced;
  for (std::size_t i = 0; i < kFollowers; ++i)
    ASSERT_TRUE(paced.lets_through(account_slot("follower-" + std::to_string(i), {10, kSpan})));
  const std::vector<PaceSlot> live{{"address api.bybit.com", {3, 1h}}};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(paced.lets_through(live));
  const std::vector<PaceSlot> slow{{"address slow.example", {1, 1ms}}};
  auto admitted = zt_core::block_on(paced.pacer.admit(slow, CallLimit::until(paced.clock->now())));
  ASSERT_TRUE(admitted.has_value());
  std::optional<Pacer::Ticket> under_way{std::move(*admitted)};
  EXPECT_GE(paced.pacer.windows(), 2u);

  paced.clock->advance(kSpan);
  const auto added = paced.sweep();
  ASSERT_TRUE(added.has_value()) << "no sweep";
  EXPECT_EQ(paced.pacer.windows(), 2 + *added) << "only the live window, the one under way and the sweep's are left";
  EXPECT_FALSE(paced.lets_through(live)) << "the live window lost its count";
  EXPECT_FALSE(paced.lets_through(slow)) << "the request under way no longer holds the next one back";

  under_way.reset();
  const auto added_after = paced.sweep();
  ASSERT_TRUE(added_after.has_value()) << "no sweep";
  EXPECT_EQ(paced.pacer.windows(), 1 + *added + *added_after) << "the window answered and silent stayed";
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
  Paced paced;
  std::vector<std::vector<PaceSlot>> slots;
  std::vector<Pacer::Hold> holds;
  for (const Case& c : cases) {
    slots.push_back(account_slot(std::string{c.name}, {c.documented, kSpan}));
    Pacer::Hold hold = paced.pacer.hold(std::string{c.name});
    ASSERT_TRUE(paced.lets_through(slots.back()));
    paced.pacer.told_limit(slots.back(), c.told);
    if (c.held) holds.push_back(std::move(hold));
  }
  paced.clock->advance(kSpan);
  ASSERT_TRUE(paced.sweep().has_value()) << "no sweep";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(paced.lets_through(slots[i]));
    EXPECT_EQ(paced.lets_through(slots[i]), cases[i].second_goes_at_once);
  }
}

// A batch counts for each of its orders where the venue counts them so: two batches of 5 do not fit a window of 9
// together, a batch larger than the whole limit still goes into an empty window (the venue takes what fits of it),
// and the window frees by what its answers cost, oldest first.
TEST(Pacer, CountsEachRequestForItsCost) {
  constexpr RateLimit kLimit{9, 1s};
  Paced paced;
  const auto of = [](std::size_t cost) { return account_slot("batches", kLimit, cost); };
  EXPECT_TRUE(paced.lets_through(of(5)));
  EXPECT_FALSE(paced.lets_through(of(5)));
  EXPECT_TRUE(paced.lets_through(of(4)));
  EXPECT_FALSE(paced.lets_through(of(1)));
  EXPECT_EQ(paced.pacer.turn_in(of(1)), 1s) << "the first batch's answer leaving makes room";

  paced.clock->advance(1s);
  EXPECT_TRUE(paced.lets_through(of(12))) << "an empty window takes any batch";
  EXPECT_FALSE(paced.lets_through(of(1)));
  paced.clock->advance(1s);
  EXPECT_TRUE(paced.lets_through(of(1)));
}

// A turn taken at once is counted only where it fits now and no key of it is banned: a caller that is refused goes
// on to say it waits and to wait, and a refusal counts nothing.
TEST(Pacer, ATurnTakenAtOnceCountsOnlyWhereItFitsNow) {
  namespace pace_key = zt_core::client::rest::pace_key;
  constexpr RateLimit kLimit{2, 1s};
  Paced paced;
  const std::vector<PaceSlot> slots{{pace_key::address("venue.example"), kLimit}};
  std::optional<Pacer::Ticket> first = paced.pacer.try_admit(slots);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(paced.pacer.try_admit(slots).has_value()) << "its answer in at once, the second fits too";
  EXPECT_FALSE(paced.pacer.try_admit(slots).has_value()) << "a third in the same second";
  EXPECT_GT(paced.pacer.turn_in(slots), 0s) << "the refused one waits for its turn";
  paced.clock->advance(kLimit.window);
  EXPECT_TRUE(paced.pacer.try_admit(slots).has_value()) << "the refusal was counted";

  paced.clock->advance(kLimit.window);
  ASSERT_TRUE(paced.pacer.ban(pace_key::address("venue.example"), paced.clock->now() + 1s, "banned"));
  EXPECT_FALSE(paced.pacer.try_admit(slots).has_value()) << "let through a banned key";
  EXPECT_TRUE(paced.pacer.try_admit({}).has_value()) << "a request no window counts goes at once";
}

// A request held back waits on the pace's clock and goes on once the window has passed, without a wall-clock wait;
// one whose deadline comes first is refused at once, counting nothing.
TEST(Pacer, AWaitingRequestGoesOnOnceItsClockHasPassedTheWindow) {
  constexpr RateLimit kLimit{1, 10s};
  Paced paced;
  const std::vector<PaceSlot> slots{{"address api.bybit.com", kLimit}};
  ASSERT_TRUE(paced.lets_through(slots));
  EXPECT_FALSE(zt_core::block_on(paced.pacer.admit(slots, CallLimit::until(paced.clock->now() + 9s))).has_value());

  std::optional<bool> admitted;
  auto waiting = zt_core::spawn(
      [](Paced& paced, const std::vector<PaceSlot>& slots, std::optional<bool>& admitted) -> asio::awaitable<void> {
        const auto ticket = co_await paced.pacer.admit(slots, CallLimit::until(paced.clock->now() + 1h));
        admitted = ticket.has_value();
      }(paced, slots, admitted),
      "waiting request");
  ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
  paced.clock->advance(5s);
  ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
  EXPECT_FALSE(waiting.done()) << "let through before the window passed";
  paced.clock->advance(5s);
  zt_core::block_on(waiting.join());
  EXPECT_EQ(admitted, true);
}

// A call withdrawn (its caller gave up, its run or follower stopped) while the pace holds it back ends its wait at once,
// however long the window had still to go, and counts nothing: the next request goes as soon as the window passes.
TEST(Pacer, AWithdrawnCallEndsItsWaitAtOnceAndCountsNothing) {
  constexpr RateLimit kLimit{1, 10s};
  Paced paced;
  const std::vector<PaceSlot> slots{{"address api.bybit.com", kLimit}};
  ASSERT_TRUE(paced.lets_through(slots));
  const CallLimit limit = CallLimit::until_withdrawn();
  limit.take_up();  // as the request that waits does
  std::optional<bool> admitted;
  auto waiting = zt_core::spawn(
      [](Paced& paced, const std::vector<PaceSlot>& slots, CallLimit limit,
         std::optional<bool>& admitted) -> asio::awaitable<void> {
        const auto ticket = co_await paced.pacer.admit(slots, std::move(limit));
        admitted = ticket.has_value();
      }(paced, slots, limit, admitted),
      "withdrawn request");
  ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
  EXPECT_FALSE(limit.withdraw("the run stopped"));
  zt_core::block_on(waiting.join());
  EXPECT_EQ(admitted, false);
  EXPECT_EQ(paced.clock->waiting(), 0u);
  EXPECT_FALSE(zt_core::block_on(paced.pacer.admit(slots, limit)).has_value()) << "a withdrawn call was let in";
  paced.clock->advance(kLimit.window);
  EXPECT_TRUE(paced.lets_through(slots)) << "the withdrawn call was counted";
}

// A request of `slots` in line, waiting as a task of its own, without a deadline, until its turn is due within
// `ahead`; `near` is set once it is.
asio::awaitable<void> near_later(Pacer::Place& place, Paced& paced, Pacer::Clock::duration ahead,
                                 std::optional<bool>& near) {
  const auto limit = CallLimit::until(paced.clock->now() + 1h);
  near = (co_await place.near(limit, ahead)).has_value();
}

// A burst opens its connections (after Place::near) no faster than its window lets it through within the horizon: a
// request waits, holding nothing but its place, until its turn is that near, every request before it taken to go
// first, so that a window of 2 has 2 near however many are in line. One stepping aside (its connection opening)
// holds those behind it back for the horizon at most; one whose turn would come past its deadline is refused at
// once.
TEST(Pacer, ABurstComesNearItsTurnOnlyAsItsWindowLetsItThrough) {
  constexpr RateLimit kLimit{2, 10s};
  constexpr auto kAhead = 1s;
  Paced paced;
  const auto t0 = paced.clock->now();
  const std::vector<PaceSlot> slots{{"address api.bybit.com", kLimit}};
  const auto near_now = [&](Pacer::Place& place, Pacer::Clock::time_point deadline) {
    return zt_core::block_on(place.near(CallLimit::until(deadline), kAhead)).has_value();
  };
  std::optional<Pacer::Place> first{paced.pacer.line_up(slots)};
  std::optional<Pacer::Place> second{paced.pacer.line_up(slots)};
  ASSERT_TRUE(near_now(*first, t0 + 1h));
  ASSERT_TRUE(near_now(*second, t0 + 1h));
  EXPECT_EQ(paced.clock->waiting(), 0u);

  Pacer::Place third = paced.pacer.line_up(slots);
  std::optional<bool> third_near;
  auto waiting = zt_core::spawn(near_later(third, paced, kAhead, third_near), "third in line");
  ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
  EXPECT_FALSE(waiting.done()) << "a third came near beside two that fill the window";

  // The two take their turns and are answered: the third's turn is a window on, and it comes near a horizon before.
  const auto limit = CallLimit::until(t0 + 1h);
  for (auto* place : {&first, &second}) {
    auto ticket = zt_core::block_on((*place)->turn(limit, Pacer::Counts::Always, Pacer::Clock::time_point::max()));
    ASSERT_TRUE(ticket.has_value() && ticket->has_value());
  }
  paced.clock->advance(kLimit.window - kAhead - 500ms);
  ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
  EXPECT_FALSE(waiting.done()) << "it came near while its turn was further off than the horizon";
  paced.clock->advance(500ms);
  zt_core::block_on(waiting.join());
  EXPECT_EQ(third_near, true);

  Pacer::Place late = paced.pacer.line_up(slots);
  EXPECT_FALSE(near_now(late, t0 + kLimit.window - 1ms)) << "near a turn past its deadline";
  EXPECT_EQ(paced.clock->waiting(), 0u) << "it waited to be refused";

  // The third steps aside (its connection opening): the one behind it is held back for the horizon, then goes by.
  third.aside(kAhead);
  Pacer::Place fourth = paced.pacer.line_up(slots);
  std::optional<bool> fourth_near;
  auto behind = zt_core::spawn(near_later(fourth, paced, 0s, fourth_near), "fourth in line");
  ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
  paced.clock->advance(kAhead);
  zt_core::block_on(behind.join());
  EXPECT_EQ(fourth_near, true);
}

// A turn that has not come by the time its caller gave it (the connection it holds meanwhile is given back) ends the
// wait and keeps the request's place: one coming later does not pass it, and its turn comes first once the window
// has passed.
TEST(Pacer, ATurnNotComeByItsBoundKeepsItsPlace) {
  constexpr RateLimit kLimit{1, 10s};
  Paced paced;
  const std::vector<PaceSlot> slots{{"address bound.example", kLimit}};
  ASSERT_TRUE(paced.lets_through(slots));
  Pacer::Place place = paced.pacer.line_up(slots);
  const auto limit = CallLimit::until(paced.clock->now() + 1h);
  std::optional<bool> came;
  auto waiting = zt_core::spawn("bounded turn", [&]() -> asio::awaitable<void> {
    auto turn = co_await place.turn(limit, Pacer::Counts::Always, paced.clock->now() + 1s);
    came = turn.has_value() && turn->has_value();
  });
  ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
  paced.clock->advance(1s);
  zt_core::block_on(waiting.join());
  EXPECT_EQ(came, false) << "its turn came before the window passed, or its wait was refused";

  paced.clock->advance(kLimit.window - 1s);
  EXPECT_FALSE(paced.pacer.try_admit(slots).has_value()) << "a later request passed one that let go of its wait";
  auto turn = zt_core::block_on(place.turn(limit, Pacer::Counts::Always, paced.clock->now()));
  EXPECT_TRUE(turn.has_value() && turn->has_value());
}

// The windows serve their waiting requests in the order they came: one that comes as the room frees, or asks once
// (try_admit), does not take it from those waiting; the strategy's own requests still go before its followers'
// (whose share of the address is lower), and a request held up by its account's own window holds no other account
// back in the address's. Before, a request that found no room slept to a computed time and asked again, and one that
// came meanwhile took the room at once.
TEST(Pacer, ServesItsWaitingRequestsInTheOrderTheyCame) {
  constexpr auto kWindow = 10s;
  Paced paced;
  const auto limit = CallLimit::until(paced.clock->now() + 1h);
  const std::vector<PaceSlot> one{{"account api.bybit.com key /v5/order/create", {1, kWindow}, "key"}};
  ASSERT_TRUE(paced.lets_through(one));
  std::vector<int> order;
  std::mutex order_mutex;
  const auto in_order = [&](int which) -> asio::awaitable<void> {
    auto ticket = co_await paced.pacer.admit(one, limit);
    std::lock_guard lock{order_mutex};
    if (ticket) order.push_back(which);
  };
  std::vector<zt_core::Task> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(zt_core::spawn(in_order(i), "waiting placement"));
    ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == waiting.size(); }));
  }
  for (std::size_t turn = 0; turn < waiting.size(); ++turn) {
    paced.clock->advance(kWindow);
    EXPECT_FALSE(paced.pacer.try_admit(one).has_value()) << "one asking as the room freed passed those waiting";
    ASSERT_TRUE(zt_testing::wait_until([&] {
      std::lock_guard lock{order_mutex};
      return order.size() == turn + 1;
    }));
  }
  for (auto& task : waiting) zt_core::block_on(task.join());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  // A follower waiting for its share of the address holds the strategy back in none of it.
  const std::vector<PaceSlot> strategy{{"address lanes.example", {4, kWindow}}};
  const std::vector<PaceSlot> follower{{"address lanes.example", {3, kWindow}}};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(paced.lets_through(strategy));
  std::optional<bool> follower_went;
  auto copy = zt_core::spawn("follower", [&]() -> asio::awaitable<void> {
    follower_went = (co_await paced.pacer.admit(follower, limit)).has_value();
  });
  ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
  EXPECT_TRUE(paced.lets_through(strategy)) << "the strategy's request waited behind a follower's";

  // An account whose own window is full holds another account back in no window they share.
  const std::vector<PaceSlot> full{{"address shared.example", {10, kWindow}}, {"account full", {1, kWindow}, "a"}};
  const std::vector<PaceSlot> other{{"address shared.example", {10, kWindow}}, {"account other", {1, kWindow}, "b"}};
  ASSERT_TRUE(paced.lets_through(full));
  std::optional<bool> full_went;
  auto held = zt_core::spawn("held by its account", [&]() -> asio::awaitable<void> {
    full_went = (co_await paced.pacer.admit(full, limit)).has_value();
  });
  ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 2; }));
  EXPECT_TRUE(paced.lets_through(other)) << "another account waited behind one its own window holds";
  paced.clock->advance(kWindow);
  zt_core::block_on(copy.join());
  zt_core::block_on(held.join());
  EXPECT_EQ(follower_went, true);
  EXPECT_EQ(full_went, true);
}

// A ban holds every request counting in its key, whether the key has a window or not, and no other: each is refused
// at once (not after waiting out its deadline), saying what the venue said, and nothing is counted for it. A ban
// already there is lengthened, never shortened, and only the first says it is new; once it ends the key takes
// requests again, and a host's bans can be lifted all at once.
TEST(Pacer, ABanRefusesTheRequestsOfItsKeyAtOnceUntilItEnds) {
  using zt_core::client::rest::add_ban_slots;
  using zt_core::client::rest::hold_keys;
  using zt_core::client::rest::common::HTTPMethod;
  namespace pace_key = zt_core::client::rest::pace_key;
  constexpr auto kBan = 150ms;
  Paced paced;
  Pacer& pacer = paced.pacer;
  const auto keys = [](std::string_view host, std::string_view path) {
    return hold_keys({}, host, "key-1", HTTPMethod::POST, path);
  };
  std::vector<PaceSlot> orders{{pace_key::address("venue.example"), {100, 1s}}};
  add_ban_slots(orders, keys("venue.example", "/order"));
  std::vector<PaceSlot> reads;
  add_ban_slots(reads, keys("venue.example", "/balance"));
  std::vector<PaceSlot> elsewhere;
  add_ban_slots(elsewhere, keys("other.example", "/order"));
  ASSERT_EQ(orders.size(), 3u) << "the address, the account and the route";

  const auto until = paced.clock->now() + kBan;
  EXPECT_TRUE(pacer.ban(keys("venue.example", "/order").route, until, "venue.example holds /order"));
  EXPECT_FALSE(pacer.ban(keys("venue.example", "/order").route, until - 100ms, "shorter"));
  const auto refused = zt_core::block_on(pacer.admit(orders, CallLimit::until(paced.clock->now() + 10s)));
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(refused.error().ban.has_value());
  EXPECT_EQ(refused.error().ban->told, "venue.example holds /order");
  EXPECT_EQ(refused.error().ban->until, until);
  EXPECT_EQ(paced.clock->waiting(), 0u) << "the request waited for the ban instead of failing at once";
  EXPECT_TRUE(paced.lets_through(reads)) << "another route of the account";
  EXPECT_TRUE(paced.lets_through(elsewhere)) << "another host";

  // The address banned: every route of every account, once ended free again.
  ASSERT_TRUE(pacer.ban(pace_key::address("venue.example"), paced.clock->now() + kBan, "venue.example banned this address"));
  EXPECT_FALSE(paced.lets_through(reads));
  EXPECT_FALSE(paced.lets_through(orders));
  EXPECT_TRUE(paced.lets_through(elsewhere));
  paced.clock->advance(kBan);
  EXPECT_TRUE(paced.lets_through(orders));
  EXPECT_TRUE(paced.lets_through(reads));

  ASSERT_TRUE(
      pacer.ban(pace_key::account("venue.example", "key-1"), paced.clock->now() + 1h, "venue.example holds this account"));
  EXPECT_FALSE(paced.lets_through(reads));
  pacer.forget_host("venue.example");
  EXPECT_TRUE(paced.lets_through(reads));
}

// A waiting request as a task of its own: whether it was let through (its ticket dropped at once, answered then),
// and the ban that refused it, if one did.
struct Waiter {
  std::optional<bool> went;
  std::optional<Pacer::Ban> ban;
  zt_core::Task task;

  Waiter(Paced& paced, const std::vector<PaceSlot>& slots, CallLimit limit) {
    task = zt_core::spawn(
        [](Waiter& self, Paced& paced, const std::vector<PaceSlot>& slots, CallLimit limit) -> asio::awaitable<void> {
          auto ticket = co_await paced.pacer.admit(slots, std::move(limit));
          if (!ticket) self.ban = ticket.error().ban;
          self.went = ticket.has_value();
        }(*this, paced, slots, std::move(limit)),
        "waiting request");
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter() {
    task.cancel();  // one that never ended has failed its test already
    zt_core::block_on(task.join());
  }

  [[nodiscard]] bool ended() { return zt_testing::wait_until([&] { return task.done(); }); }
};

// A request waiting in line is woken by what changes its turn, with no clock moving: a turn taken before it and given
// back unsent lets it through at once; one ahead of it withdrawn brings its turn to what the line then says; a ban on
// its key refuses it at once, as it would refuse one coming. Before, each slept to the turn it had computed (the
// first for ever on a clock that does not move, the second a whole answer later, the third until its turn).
TEST(Pacer, WhatChangesTheLineWakesTheRequestsWaitingInIt) {
  const std::vector<PaceSlot> one{{"address woken.example", {1, 10s}}};
  [&] {
    SCOPED_TRACE("a turn given back unsent");
    Paced paced;
    auto turn = zt_core::block_on(paced.pacer.admit(one, CallLimit{}, Pacer::Counts::OnceSent));
    ASSERT_TRUE(turn.has_value());
    Waiter next{paced, one, CallLimit::until(paced.clock->now() + 1h)};
    ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
    EXPECT_FALSE(next.task.done());
    { auto unsent = std::move(*turn); }
    ASSERT_TRUE(next.ended()) << "the turn given back woke nobody";
    EXPECT_EQ(next.went, true);
  }();
  [&] {
    SCOPED_TRACE("one ahead withdrawn");
    Paced paced;
    const auto t0 = paced.clock->now();
    const std::vector<PaceSlot> three{{"address woken.example", {3, 5s}}};
    for (int i = 0; i < 3; ++i) {  // answers at 0, 1 and 2 s: room at 5 s, and again at 6 s
      if (i > 0) paced.clock->advance(1s);
      ASSERT_TRUE(paced.lets_through(three));
    }
    const CallLimit ahead = CallLimit::until_withdrawn();
    ahead.take_up();
    Waiter first{paced, three, ahead};
    ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
    Waiter second{paced, three, CallLimit::until(t0 + 1h)};
    ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 2; }));
    EXPECT_FALSE(ahead.withdraw("the run stopped"));
    ASSERT_TRUE(first.ended());
    EXPECT_EQ(first.went, false);
    paced.clock->advance(3s);  // 5 s: the first room, which the withdrawn one would have taken
    ASSERT_TRUE(second.ended()) << "it slept on to the turn it had behind the one withdrawn";
    EXPECT_EQ(second.went, true);
  }();
  [&] {
    SCOPED_TRACE("a ban while it waits");
    Paced paced;
    ASSERT_TRUE(paced.lets_through(one));
    Waiter next{paced, one, CallLimit::until(paced.clock->now() + 1h)};
    ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
    ASSERT_TRUE(paced.pacer.ban(one.front().key, paced.clock->now() + 1h, "woken.example banned this address"));
    ASSERT_TRUE(next.ended()) << "a ban that came while it waited left it waiting for its turn";
    EXPECT_EQ(next.went, false);
    ASSERT_TRUE(next.ban.has_value());
    EXPECT_EQ(next.ban->told, "woken.example banned this address");
  }();
}

// One ahead whose connection stalls (it stepped aside to open it) holds the next back for its horizon and no longer,
// and is not counted as if it kept its place: the next, with 2 s left in a window whose next room is 5 s away, is not
// refused and goes as the horizon ends. Before, it was refused at once, and without a deadline waited for the room.
TEST(Pacer, AStalledDialHoldsTheNextForItsHorizonAndRefusesNobodyWhoseTurnComes) {
  constexpr auto kAhead = 500ms;
  Paced paced;
  const auto t0 = paced.clock->now();
  const std::vector<PaceSlot> slots{{"address stalled.example", {3, 5s}}};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(paced.lets_through(slots));
  Pacer::Place dialling = paced.pacer.line_up(slots);
  ASSERT_TRUE(zt_core::block_on(dialling.near(CallLimit::until(t0 + 1h), kAhead)).has_value());
  dialling.aside(kAhead);

  Waiter next{paced, slots, CallLimit::until(t0 + 2s)};
  ASSERT_TRUE(zt_testing::wait_until([&] { return next.task.done() || paced.clock->waiting() == 1; }));
  ASSERT_FALSE(next.task.done()) << "refused at once, its turn counted behind the stalled dial in full";
  paced.clock->advance(kAhead - 1ms);
  ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
  EXPECT_FALSE(next.task.done()) << "it went before the stalled one's horizon ended";
  paced.clock->advance(1ms);
  ASSERT_TRUE(next.ended()) << "the horizon's end woke nobody";
  EXPECT_EQ(next.went, true);
}

// A follower behind the strategy's requests, whose turn comes once those under way have left the window, is served
// within its deadline: what it has ahead is read in the figures of the window they take (the strategy's 4 a span),
// not divided by its own share of it. Before, it was refused at once with 1.5 s left.
TEST(Pacer, AFollowerBehindTheStrategyWhoseTurnComesInTimeIsServed) {
  constexpr auto kSpan = 1s;
  Paced paced;
  const auto t0 = paced.clock->now();
  const std::vector<PaceSlot> strategy{{"address lanes.example", {4, kSpan}}};
  const std::vector<PaceSlot> follower{{"address lanes.example", {3, kSpan}}};
  std::vector<Pacer::Ticket> under_way;
  for (int i = 0; i < 4; ++i) {
    auto ticket = zt_core::block_on(paced.pacer.admit(strategy, CallLimit{}));
    ASSERT_TRUE(ticket.has_value());
    under_way.push_back(std::move(*ticket));
  }
  std::vector<std::unique_ptr<Waiter>> ahead;
  for (std::size_t i = 1; i <= 2; ++i) {
    ahead.push_back(std::make_unique<Waiter>(paced, strategy, CallLimit::until(t0 + 1h)));
    ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == i; }));
  }
  Waiter copy{paced, follower, CallLimit::until(t0 + 1500ms)};
  ASSERT_TRUE(zt_testing::wait_until([&] { return copy.task.done() || paced.clock->waiting() == 3; }));
  ASSERT_FALSE(copy.task.done()) << "refused at once, though its turn comes within its deadline";

  under_way.clear();  // answered now: room again a span on, for the strategy's two and then the follower
  paced.clock->advance(kSpan);
  for (auto& waiter : ahead) {
    ASSERT_TRUE(waiter->ended());
    EXPECT_EQ(waiter->went, true);
  }
  ASSERT_TRUE(copy.ended());
  EXPECT_EQ(copy.went, true) << "refused, though its turn had come";
}

// A request of an account that the shared address holds up (its account's own window had room for it) keeps its
// place in its account's window: a later request of the same account, let through by the address as the room frees
// for both, does not take the account's room before it. Before, the later one took it whenever it looked first, and
// the earlier lost a whole window of its account.
TEST(Pacer, AnAccountsRequestsAreServedInTheOrderTheyCame) {
  constexpr auto kSpan = 10s;
  Paced paced;
  const auto limit = CallLimit::until(paced.clock->now() + 1h);
  const std::vector<PaceSlot> others{{"address shared.example", {2, kSpan}}};
  const std::vector<PaceSlot> mine{{"address shared.example", {2, kSpan}},
                                   {"account shared.example key /v5/order/create", {1, kSpan}, "key"}};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(paced.lets_through(others));  // the address is full for a span
  const auto turn_now = [&](Pacer::Place& place) {
    auto turn = zt_core::block_on(place.turn(limit, Pacer::Counts::Always, paced.clock->now()));
    return turn.has_value() && turn->has_value();
  };
  Pacer::Place earlier = paced.pacer.line_up(mine);
  ASSERT_FALSE(turn_now(earlier)) << "its turn came in a full address";  // it keeps its place, held by the address
  Pacer::Place later = paced.pacer.line_up(mine);
  paced.clock->advance(kSpan);  // room for both in the address, for one in the account
  EXPECT_FALSE(turn_now(later)) << "a later request of the account took its room before an earlier one";
  EXPECT_TRUE(turn_now(earlier));
}

// A request whose connection was found closed gives its turn back unsent and rejoins its place in one step: the wake
// that giving the turn back makes finds it still first, and the one waiting behind it takes nothing, whether it
// looks at once or is woken on another thread. Before, the turn was given back first and the place taken after: the
// one behind took the turn (on two cores in some 30 to 60 runs of 500), and the request it was taken from waited a
// whole window.
TEST(Pacer, ATurnGivenBackUnsentKeepsItsPlaceThroughTheWakeItMakes) {
  const std::vector<PaceSlot> one{{"address rejoin.example", {1, 10s}}};
  {
    SCOPED_TRACE("the one behind looks first");
    Paced paced;
    const auto limit = CallLimit::until(paced.clock->now() + 1h);
    const auto turn_now = [&](Pacer::Place& place) {
      return zt_core::block_on(place.turn(limit, Pacer::Counts::OnceSent, paced.clock->now()));
    };
    Pacer::Place first = paced.pacer.line_up(one);
    Pacer::Place behind = paced.pacer.line_up(one);
    auto turn = turn_now(first);
    ASSERT_TRUE(turn.has_value() && turn->has_value());
    first.rejoin(std::move(*turn));
    auto taken = turn_now(behind);
    ASSERT_TRUE(taken.has_value());
    EXPECT_FALSE(taken->has_value()) << "the one behind took the turn given back";
    auto again = turn_now(first);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->has_value()) << "the turn given back was not its own again";
  }
  constexpr int kRuns = 500;
  int taken = 0;
  for (int run = 0; run < kRuns; ++run) {
    Paced paced;
    const auto limit = CallLimit::until(paced.clock->now() + 1h);
    Pacer::Place first = paced.pacer.line_up(one);
    auto turn = zt_core::block_on(first.turn(limit, Pacer::Counts::OnceSent, paced.clock->now()));
    ASSERT_TRUE(turn.has_value() && turn->has_value());
    Waiter next{paced, one, limit};
    ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
    first.rejoin(std::move(*turn));  // as an attempt whose connection was found closed does
    auto again = zt_core::block_on(first.turn(limit, Pacer::Counts::OnceSent, paced.clock->now()));
    ASSERT_TRUE(again.has_value());
    if (!again->has_value()) ++taken;
  }
  EXPECT_EQ(taken, 0) << "the one behind took the turn given back in " << taken << " of " << kRuns << " runs";
}

// A request held up only by its own account's window counts in the address's line as its account's alone: a
// public request behind an account's queue (one of its placements under way, its answer slow, two more waiting for
// the account's window) goes at once in an address that holds only the one under way. Before, the second of the
// queue was marked held by the address (its turn there counted the first, so read as unknown), and the public
// request counted it: with half a second to its deadline it was refused at once, and without one it waited.
TEST(Pacer, AnAccountsOwnQueueHoldsNoOtherAccountBackInTheAddressWindow) {
  const std::vector<PaceSlot> queued{{"address queue.example", {2, 1s}},
                                     {"account queue.example a /v5/order/create", {1, 1s}, "a"}};
  const std::vector<PaceSlot> open{{"address queue.example", {2, 1s}}};
  for (const bool with_deadline : {true, false}) {
    SCOPED_TRACE(with_deadline ? "half a second to its deadline" : "no deadline");
    Paced paced;
    const auto t0 = paced.clock->now();
    auto under_way = zt_core::block_on(paced.pacer.admit(queued, CallLimit{}));
    ASSERT_TRUE(under_way.has_value());
    Waiter first{paced, queued, CallLimit::until(t0 + 1h)};
    ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
    Waiter second{paced, queued, CallLimit::until(t0 + 1h)};
    ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 2; }));
    Waiter public_request{paced, open, with_deadline ? CallLimit::until(t0 + 500ms) : CallLimit{}};
    ASSERT_TRUE(zt_testing::wait_until([&] { return public_request.task.done(); }, 2s))
        << "it waited behind the account's queue";
    EXPECT_EQ(public_request.went, true) << "refused behind the account's queue";
    EXPECT_FALSE(first.task.done());
    EXPECT_FALSE(second.task.done());
  }
}

// Two followers waiting in the address's window, behind the strategy's request that its account holds until the
// window frees: whoever looks first, the earlier follower goes before the later. The later one, looking first,
// waits for the earlier, and the strategy's request and the earlier follower take the room. Before, the later went
// (it counted the earlier but not the strategy's, held elsewhere), the strategy's took the room the earlier was
// counted in, and the earlier was left a window behind; woken together by the clock, so in some runs of a hundred.
TEST(Pacer, AFollowerGoesBeforeALaterFollowerWithTheSameWindowsWhoeverLooksFirst) {
  const std::vector<PaceSlot> strategy_address{{"address followers.example", {3, 1s}}};
  const std::vector<PaceSlot> strategy_account{{"account followers.example s /v5/order/create", {1, 1s}, "s"}};
  std::vector<PaceSlot> strategy = strategy_address;
  strategy.push_back(strategy_account.front());
  const std::vector<PaceSlot> follower{{"address followers.example", {2, 1s}}};
  // The address holds two answers until 1 s and the strategy's account one: all three wait for 1 s.
  const auto fill = [&](Paced& paced) {
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(paced.lets_through(strategy_address));
    ASSERT_TRUE(paced.lets_through(strategy_account));
  };
  {
    SCOPED_TRACE("the later follower looks first");
    Paced paced;
    fill(paced);
    const auto limit = CallLimit::until(paced.clock->now() + 1h);
    const auto turn_now = [&](Pacer::Place& place) {
      auto turn = zt_core::block_on(place.turn(limit, Pacer::Counts::Always, paced.clock->now()));
      return turn.has_value() && turn->has_value();
    };
    Pacer::Place own = paced.pacer.line_up(strategy);
    Pacer::Place earlier = paced.pacer.line_up(follower);
    Pacer::Place later = paced.pacer.line_up(follower);
    for (Pacer::Place* place : {&own, &earlier, &later}) ASSERT_FALSE(turn_now(*place));
    paced.clock->advance(1s);
    EXPECT_FALSE(turn_now(later)) << "the later follower went before the earlier";
    EXPECT_TRUE(turn_now(own));
    EXPECT_TRUE(turn_now(earlier)) << "the earlier follower was left behind the later";
  }
  constexpr int kRuns = 300;
  int left_behind = 0;
  for (int run = 0; run < kRuns && left_behind == 0; ++run) {
    Paced paced;
    fill(paced);
    const auto limit = CallLimit::until(paced.clock->now() + 1h);
    Waiter own{paced, strategy, limit};
    ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
    Waiter earlier{paced, follower, limit};
    ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 2; }));
    Waiter later{paced, follower, limit};
    ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 3; }));
    paced.clock->advance(1s);  // all three woken at once
    ASSERT_TRUE(own.ended());
    EXPECT_EQ(own.went, true);
    // Its turn has come: it goes without the clock moving, whoever looked first.
    if (!zt_testing::wait_until([&] { return earlier.task.done(); }, 1s)) ++left_behind;
  }
  EXPECT_EQ(left_behind, 0) << "the later follower was served with the earlier left a window behind";
}

// `place`, near from now within `ahead`: not before `due`, and at `due`.
void expect_near_at(Paced& paced, Pacer::Place& place, Pacer::Clock::duration ahead, Pacer::Clock::time_point due) {
  std::optional<bool> near;
  auto task = zt_core::spawn(near_later(place, paced, ahead, near), "near behind a stalled dial");
  const bool parked = zt_testing::wait_until([&] { return paced.clock->waiting() == 1; });
  paced.clock->advance(due - 1ms - paced.clock->now());
  const bool early = parked && zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }) && task.done();
  paced.clock->advance(1ms);
  const bool on_time = zt_testing::wait_until([&] { return task.done(); }, 1s);
  task.cancel();
  zt_core::block_on(task.join());
  EXPECT_TRUE(parked);
  EXPECT_FALSE(early) << "near before its turn was due";
  EXPECT_TRUE(on_time) << "not near half a second before its turn";
  EXPECT_EQ(near, true);
}

// A request waiting to be near its turn behind one whose dial stalls (it stepped aside) is told so `ahead` before its
// turn, as behind any other: its turn known only as after the stalled one's horizon is due half a second before it.
// Behind a stall whose horizon ends at 0.5 s with its account's window holding it until 1 s, it is near at 0.5 s; a
// follower behind the strategy's stalled dial (its horizon 1.5 s), its turn at 5 s, is near at 4.5 s. Before, each
// was told only at its turn, and dialled with the room standing unused.
TEST(Pacer, ARequestBehindAStalledDialIsNearHalfASecondBeforeItsTurn) {
  constexpr auto kAhead = 500ms;
  {
    SCOPED_TRACE("its account's window holds it until 1 s");
    Paced paced;
    const auto t0 = paced.clock->now();
    const std::vector<PaceSlot> address{{"address dial.example", {1, 10s}}};
    const std::vector<PaceSlot> account{{"account dial.example b /v5/order/create", {1, 1s}, "b"}};
    ASSERT_TRUE(paced.lets_through(account));
    Pacer::Place dialling = paced.pacer.line_up(address);
    ASSERT_TRUE(zt_core::block_on(dialling.near(CallLimit::until(t0 + 1h), kAhead)).has_value());
    dialling.aside(kAhead);
    const std::vector<PaceSlot> both{address.front(), account.front()};
    Pacer::Place next = paced.pacer.line_up(both);
    expect_near_at(paced, next, kAhead, t0 + 500ms);
  }
  {
    SCOPED_TRACE("a follower behind the strategy's dial");
    Paced paced;
    const auto t0 = paced.clock->now();
    const std::vector<PaceSlot> strategy{{"address dial.example", {4, 5s}}};
    const std::vector<PaceSlot> follower{{"address dial.example", {3, 5s}}};
    std::vector<Pacer::Ticket> under_way;
    for (int i = 0; i < 2; ++i) {
      auto ticket = zt_core::block_on(paced.pacer.admit(strategy, CallLimit{}));
      ASSERT_TRUE(ticket.has_value());
      under_way.push_back(std::move(*ticket));
    }
    ASSERT_TRUE(paced.lets_through(strategy));  // answered at 0 s: the follower's room at 5 s
    Pacer::Place dialling = paced.pacer.line_up(strategy);
    ASSERT_TRUE(zt_core::block_on(dialling.near(CallLimit::until(t0 + 1h), 1500ms)).has_value());
    dialling.aside(1500ms);
    Pacer::Place next = paced.pacer.line_up(follower);
    expect_near_at(paced, next, kAhead, t0 + 4500ms);
  }
}

// The same where the turn behind the stall is a known time, not only "after the stalled one": whatever else bounds
// it (its own account's window, the answers ahead), it is near half a second before the turn it has once the stall's
// horizon has passed. Behind another account's stalled dial (horizon 0.5 s) in an address of 2 holding an answer for
// 10 s, its account's window full until 1 s, it is near at 0.5 s; a follower behind the strategy's stalled dial
// (horizon 1.5 s), its turn 5 s on as the answers ahead leave, is near at 4.5 s. Before, the stall's horizon bounded
// the moment it looked again as a turn of its own, never brought forward: near at 1 s and at 5 s, at the turn itself.
TEST(Pacer, ARequestBehindAStalledDialIsNearHalfASecondBeforeAKnownTurn) {
  constexpr auto kAhead = 500ms;
  {
    SCOPED_TRACE("another account's dial, its own account's window full until 1 s");
    Paced paced;
    const auto t0 = paced.clock->now();
    const PaceSlot address{"address known.example", {2, 10s}};
    const PaceSlot account_a{"account known.example a /v5/order/create", {1, 1s}, "a"};
    const PaceSlot account_b{"account known.example b /v5/order/create", {1, 1s}, "b"};
    ASSERT_TRUE(paced.lets_through({address}));    // in the address until 10 s
    ASSERT_TRUE(paced.lets_through({account_b}));  // b's window full until 1 s
    const std::vector<PaceSlot> a{address, account_a};
    Pacer::Place dialling = paced.pacer.line_up(a);
    ASSERT_TRUE(zt_core::block_on(dialling.near(CallLimit::until(t0 + 1h), kAhead)).has_value());
    dialling.aside(kAhead);
    const std::vector<PaceSlot> b{address, account_b};
    Pacer::Place next = paced.pacer.line_up(b);
    expect_near_at(paced, next, kAhead, t0 + 500ms);
  }
  {
    SCOPED_TRACE("a follower behind the strategy's dial, behind answers at 0 and 1 s");
    Paced paced;
    const auto t0 = paced.clock->now();
    const std::vector<PaceSlot> strategy{{"address known.example", {4, 5s}}};
    const std::vector<PaceSlot> follower{{"address known.example", {3, 5s}}};
    ASSERT_TRUE(paced.lets_through(strategy));
    paced.clock->advance(1s);
    ASSERT_TRUE(paced.lets_through(strategy));
    auto under_way = zt_core::block_on(paced.pacer.admit(strategy, CallLimit{}));
    ASSERT_TRUE(under_way.has_value());
    Pacer::Place dialling = paced.pacer.line_up(strategy);
    ASSERT_TRUE(zt_core::block_on(dialling.near(CallLimit::until(t0 + 1h), 1500ms)).has_value());
    dialling.aside(1500ms);
    Pacer::Place next = paced.pacer.line_up(follower);
    expect_near_at(paced, next, kAhead, t0 + 4500ms);
  }
}

// An account's requests waiting behind a full address for their account's own window (a request of it answered,
// its next room 2 s on) hold no other account back once the address has room: what holds each of them up is read
// from the lines as they stand, not as they stood when it last looked. A public request behind two of them goes at
// once when a turn under way in the address is given back unsent, and at the address's next room (1 s) when one is
// answered, whether it waited as the address freed or came after with a deadline before the account's room. Before,
// the second of the account's queue kept the mark "held by the address" from its look into the full address, and
// the public request counted it: it waited until the account's first went at 2 s, or was refused as held past its
// deadline, though the address had room.
TEST(Pacer, AnAccountsQueueBehindAFullAddressHoldsNoOtherAccountBackOnceTheAddressFrees) {
  enum class Frees : unsigned char { GivenBack, Answered };
  struct Case {
    std::string_view name;
    Frees frees;
    bool comes_after;                 // the public request lines up once the address has freed
    Pacer::Clock::duration deadline;  // the public request's, from the start
  };
  const Case cases[] = {
      {"waiting as a turn is given back unsent", Frees::GivenBack, false, 1h},
      {"coming after a turn was given back unsent, 1 s to its deadline", Frees::GivenBack, true, 1s},
      {"waiting as an answer comes in", Frees::Answered, false, 1h},
      {"coming after an answer came in, 1.5 s to its deadline", Frees::Answered, true, 1500ms},
  };
  const PaceSlot address{"address queue-frees.example", {2, 1s}};
  const PaceSlot account{"account queue-frees.example a /v5/order/create", {1, 2s}, "a"};
  const std::vector<PaceSlot> queued{address, account};
  const std::vector<PaceSlot> open{address};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paced paced;
    const auto t0 = paced.clock->now();
    ASSERT_TRUE(paced.lets_through({account}));  // the account's room again at 2 s
    std::vector<Pacer::Ticket> under_way;
    for (int i = 0; i < 2; ++i) {  // the address full while the queue lines up
      auto ticket = zt_core::block_on(paced.pacer.admit(open, CallLimit{}, Pacer::Counts::OnceSent));
      ASSERT_TRUE(ticket.has_value());
      under_way.push_back(std::move(*ticket));
    }
    Waiter first{paced, queued, CallLimit::until(t0 + 1h)};
    ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
    Waiter second{paced, queued, CallLimit::until(t0 + 1h)};
    ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 2; }));
    const auto frees = [&] {
      if (c.frees == Frees::Answered) under_way.front().sent();
      under_way.erase(under_way.begin());
    };
    std::optional<Waiter> public_request;
    if (c.comes_after) frees();
    public_request.emplace(paced, open, CallLimit::until(t0 + c.deadline));
    ASSERT_TRUE(zt_testing::wait_until([&] { return public_request->task.done() || paced.clock->waiting() == 3; }));
    if (!c.comes_after) frees();
    if (c.frees == Frees::Answered) {
      ASSERT_FALSE(public_request->task.done()) << "refused, or went before the answer had left the address";
      paced.clock->advance(1s - 1ms);
      ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 3; }));
      EXPECT_FALSE(public_request->task.done()) << "it went before the answer had left the address";
      paced.clock->advance(1ms);
    }
    ASSERT_TRUE(zt_testing::wait_until([&] { return public_request->task.done(); }, 2s))
        << "it waited behind the account's queue in an address with room";
    EXPECT_EQ(public_request->went, true) << "refused behind the account's queue";
    EXPECT_FALSE(first.task.done()) << "the account's first went before its account's room";
    EXPECT_FALSE(second.task.done());
  }
}

// A request behind one whose answer never comes, in a window of 1 a second, cannot have its turn before its deadline
// 3 s off once that is less than a window away: it is refused then, as held past its deadline by the venue's limits,
// not at its deadline. Before, nothing woke it to see it, and it was refused only at 3 s.
TEST(Pacer, ARequestWhoseTurnCannotComeInTimeIsRefusedOnceThatIsProvable) {
  Paced paced;
  const auto t0 = paced.clock->now();
  const std::vector<PaceSlot> slots{{"address hanging.example", {1, 1s}}};
  auto hanging = zt_core::block_on(paced.pacer.admit(slots, CallLimit{}));
  ASSERT_TRUE(hanging.has_value());
  Waiter next{paced, slots, CallLimit::until(t0 + 3s)};
  ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
  paced.clock->advance(2s);  // its turn could still come at 3 s, were the answer in now
  ASSERT_TRUE(zt_testing::wait_until([&] { return paced.clock->waiting() == 1; }));
  EXPECT_FALSE(next.task.done()) << "refused while its turn could still come in time";
  paced.clock->advance(1ms);
  ASSERT_TRUE(zt_testing::wait_until([&] { return next.task.done(); }, 1s)) << "not refused before its deadline";
  EXPECT_EQ(next.went, false);
  EXPECT_FALSE(next.ban.has_value());
}

// What a request is held by, from its venue's table of counted routes: a cancel or a read on the path of the
// placements never shares their key, every route the table counts in one limit does (a batch with its single
// placements, an id in the path or not), only an order route carries the order count, and a line's keys are its
// own. Each key the request carries is the one a ban on its limit is put on, so the pairs that share a key are
// exactly those held together.
TEST(HoldKeys, ARequestIsHeldByTheLimitsItsVenueCountsItIn) {
  using zt_core::client::rest::CountedRoute;
  using zt_core::client::rest::HoldKeys;
  using zt_core::client::rest::hold_keys;
  using zt_core::client::rest::VenuePace;
  using enum zt_core::client::rest::common::HTTPMethod;
  VenuePace pace;
  pace.counted = {
      {POST, "/futures/usdt/orders", "placements", true},
      {POST, "/futures/usdt/batch_orders", "placements", true},
      {PUT, "/futures/usdt/orders/{id}", "placements", true},
      {DELETE, "/futures/usdt/orders/{id}", "cancels"},
      {DELETE, "/futures/usdt/orders", "cancels"},
      {GET, "/futures/usdt/orders/{id}"},
  };
  VenuePace other_line = pace;
  other_line.line = "btc";
  const auto keys = [&](const VenuePace& of, zt_core::client::rest::common::HTTPMethod method, std::string_view path) {
    return hold_keys(of, "venue.example", "key-1", method, path);
  };
  const HoldKeys place = keys(pace, POST, "/futures/usdt/orders");
  EXPECT_EQ(place.route_told,
            "this account's placements (POST /futures/usdt/orders, POST /futures/usdt/batch_orders, "
            "PUT /futures/usdt/orders/{id})");
  EXPECT_EQ(place.orders_told,
            "this account's new orders (POST /futures/usdt/orders, POST /futures/usdt/batch_orders, "
            "PUT /futures/usdt/orders/{id})");
  EXPECT_EQ(place.account, keys(pace, GET, "/futures/usdt/orders").account) << "one account";
  EXPECT_EQ(place.address, keys(pace, GET, "/anything").address);

  struct Case {
    std::string_view name;
    HoldKeys other;
    bool same_route;
    bool counts_orders;
  };
  const std::vector<Case> cases = {
      {"the batch placement", keys(pace, POST, "/futures/usdt/batch_orders"), true, true},
      {"an amendment, whatever its order", keys(pace, PUT, "/futures/usdt/orders/123"), true, true},
      {"the cancel-all on the placements' path", keys(pace, DELETE, "/futures/usdt/orders"), false, false},
      {"a cancel", keys(pace, DELETE, "/futures/usdt/orders/123"), false, false},
      {"the read of the open orders on the placements' path", keys(pace, GET, "/futures/usdt/orders"), false, false},
      {"the same placement on another line", keys(other_line, POST, "/futures/usdt/orders"), false, true},
      {"a route no row names", keys(pace, POST, "/futures/usdt/price_orders"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.other.route == place.route, c.same_route) << c.other.route_told;
    EXPECT_EQ(!c.other.orders.empty(), c.counts_orders);
    if (c.counts_orders) EXPECT_EQ(c.other.orders == place.orders, c.same_route) << "the order count is the line's";
  }
  // Cancels share theirs; a read by id holds its route whatever the id, and only its method.
  EXPECT_EQ(keys(pace, DELETE, "/futures/usdt/orders/1").route, keys(pace, DELETE, "/futures/usdt/orders").route);
  EXPECT_EQ(keys(pace, GET, "/futures/usdt/orders/1").route, keys(pace, GET, "/futures/usdt/orders/2").route);
  EXPECT_EQ(keys(pace, GET, "/futures/usdt/orders/1").route_told,
            "this account's GET requests to /futures/usdt/orders/{id}");
  EXPECT_NE(keys(pace, GET, "/futures/usdt/orders/1/x").route, keys(pace, GET, "/futures/usdt/orders/1").route);
  EXPECT_EQ(keys({}, POST, "/order").route_told, "this account's POST requests to /order");
  EXPECT_NE(keys({}, POST, "/order").route, keys({}, DELETE, "/order").route) << "a path's methods apart";
}

}  // namespace
}  // namespace pacer_test
