// under(): a call's limit is current in every step of the call's work, at any depth and after any kind of wait, on a
// strand and off one; neither the caller it resumes nor a task it spawns, which outlives it, takes it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zt_core/call_scope.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/event.hpp"
#include "zt_core/unless_set.hpp"
#include "zt_testing/support.hpp"

namespace zt_core {
namespace {

using namespace std::chrono_literals;

// Whose limit is current on this thread now, as one of `limits` (its index), or -1 for none of them (the unlimited
// one, or another's).
int whose(const std::vector<const CallLimit*>& limits) {
  const CallLimit current = CallLimit::current();
  for (std::size_t i = 0; i < limits.size(); ++i)
    if (current.same_call(*limits[i])) return static_cast<int>(i);
  return -1;
}

asio::awaitable<void> one_level_down(std::function<asio::awaitable<void>()> wait, std::vector<int>& seen,
                                     const CallLimit& limit) {
  co_await wait();
  seen.push_back(whose({&limit}));
}

// Each wait the work's steps resume from, two coroutines deep.
struct Wait {
  const char* name;
  std::function<asio::awaitable<void>()> wait;
};

std::vector<Wait> waits() {
  return {
      {"a timer", []() -> asio::awaitable<void> { (void)co_await sleep_for(1ms); }},
      {"an event another task sets",
       []() -> asio::awaitable<void> {
         auto set = std::make_shared<sync::Event>();
         auto setter = spawn("set", [set]() -> asio::awaitable<void> {
           (void)co_await sleep_for(1ms);
           set->set();
         });
         setter.detach();
         co_await set->wait();
       }},
      {"a race of a timer and an event (each branch its own task)",
       []() -> asio::awaitable<void> {
         using namespace asio::experimental::awaitable_operators;
         sync::Event never;
         (void)co_await (sleep_for(1ms) || never.wait());
       }},
      {"a watched call with a time limit",
       []() -> asio::awaitable<void> {
         Watchdog watchdog;
         (void)co_await within(watchdog, 1h, sleep_for(1ms));
       }},
      {"a stop-watched call",
       []() -> asio::awaitable<void> {
         sync::Event stop;
         (void)co_await unless_set(stop, [] { return sleep_for(1ms); });
       }},
      {"work on the blocking pool", []() -> asio::awaitable<void> { co_await run_blocking([] {}); }},
  };
}

// The call's work: its first step, then after the wait two coroutines down, then after another wait of its own.
asio::awaitable<int> work(const Wait& wait, std::vector<int>& seen, const CallLimit& limit) {
  seen.push_back(whose({&limit}));
  co_await one_level_down(wait.wait, seen, limit);
  (void)co_await sleep_for(1ms);
  seen.push_back(whose({&limit}));
  co_return 1;
}

// Runs `awaited` to its end on a strand (block_on's), or on the I/O threads' executor itself, where under() cannot
// start the work in place.
void run_on(bool on_strand, const std::function<asio::awaitable<void>()>& awaited) {
  if (on_strand) return block_on(awaited());
  sync::Event ended;
  boost::asio::co_spawn(
      runtime().executor(),
      [&]() -> asio::awaitable<void> {
        co_await awaited();
        ended.set();
      },
      asio::detached);
  ASSERT_TRUE(zt_testing::wait_until([&] { return ended.is_set(); }, 10s));
}

// Before, the limit was current only in the work's first steps, up to its first wait: a request made after it
// was under no limit.
TEST(CallScope, TheCallsLimitIsCurrentInEveryStepOfItsWorkAfterAnyWait) {
  for (const bool on_strand : {true, false}) {
    for (const Wait& wait : waits()) {
      SCOPED_TRACE(std::string{wait.name} + (on_strand ? ", on a strand" : ", off a strand"));
      const CallLimit limit = CallLimit::until_withdrawn();
      std::vector<int> seen;
      std::optional<int> outcome;
      run_on(on_strand, [&]() -> asio::awaitable<void> {
        outcome = co_await under(limit, [&] { return work(wait, seen, limit); });
      });
      EXPECT_EQ(outcome, 1);
      EXPECT_EQ(seen, (std::vector<int>{0, 0, 0})) << "0: the call's limit; -1: none";
    }
  }
}

struct Seen {
  std::vector<const CallLimit*> limits;
  std::vector<int> caller;
  std::vector<int> task;
  std::vector<int> detached;
  sync::Event task_done;
  sync::Event detached_done;
};

// A task that outlives the call that spawned it: whose limit it runs under at its first step and after a wait.
asio::awaitable<void> outliving(Seen& seen, std::vector<int>& into, sync::Event& done) {
  into.push_back(whose(seen.limits));
  (void)co_await sleep_for(5ms);
  into.push_back(whose(seen.limits));
  done.set();
}

asio::awaitable<int> inner_work(Seen& seen) {
  const Executor here = co_await asio::this_coro::executor;
  spawn(outliving(seen, seen.task, seen.task_done), "outliving", here).detach();
  spawn_detached(outliving(seen, seen.detached, seen.detached_done), "outliving, detached", here);
  (void)co_await sleep_for(1ms);
  co_return 1;
}

asio::awaitable<int> outer_work(Seen& seen, const CallLimit& inner) {
  const auto answered = co_await under(inner, [&] { return inner_work(seen); });
  seen.caller.push_back(answered == 1 ? whose(seen.limits) : -2);
  (void)co_await sleep_for(1ms);
  seen.caller.push_back(whose(seen.limits));
  co_return 2;
}

// The caller a call resumes goes on under its own limit, never the inner call's: on a strand that of an outer call,
// off one (the I/O threads' own executor, where the call runs on a strand of its own and its end is handed back to
// the caller from inside the call's last step) none. A task the call spawns, which outlives it, runs under none: at
// its first step, which may run at once on the call's strand, and after its waits, once the call has ended.
TEST(CallScope, NeitherTheCallerNorATaskTheCallSpawnsTakesTheCallsLimit) {
  for (const bool on_strand : {true, false}) {
    SCOPED_TRACE(on_strand ? "on a strand" : "off a strand");
    const CallLimit outer = CallLimit::until_withdrawn();
    const CallLimit inner = CallLimit::until_withdrawn();
    Seen seen;
    seen.limits = {&outer, &inner};
    std::optional<int> outcome;
    run_on(on_strand, [&]() -> asio::awaitable<void> {
      if (on_strand)
        outcome = co_await under(outer, [&] { return outer_work(seen, inner); });
      else
        outcome = co_await outer_work(seen, inner);
    });
    EXPECT_EQ(outcome, 2);
    ASSERT_TRUE(zt_testing::wait_until([&] { return seen.task_done.is_set() && seen.detached_done.is_set(); }, 10s));
    const int callers_own = on_strand ? 0 : -1;
    EXPECT_EQ(seen.caller, (std::vector<int>{callers_own, callers_own})) << "0: the outer call's limit; 1: the inner "
                                                                            "call's; -1: none";
    EXPECT_EQ(seen.task, (std::vector<int>{-1, -1}));
    EXPECT_EQ(seen.detached, (std::vector<int>{-1, -1}));
  }
}

// A task is started outside any call, through zt_core's spawn helpers (above: neither the task nor the detached one
// takes the call's limit). Asio's own co_spawn, whose task runs on the executor it is handed (from a step of a
// call, that call's) or starts at once inside the step that starts it, does not compile through the facade.
template <class On>
concept CoSpawnable = requires(On on, asio::awaitable<void> work) {
  asio::co_spawn(on, std::move(work), asio::detached);
};
static_assert(!CoSpawnable<Executor>);
static_assert(!CoSpawnable<asio::strand<Executor>>);
static_assert(!CoSpawnable<asio::io_context&>);

}  // namespace
}  // namespace zt_core
