// What a long line costs the pace: 1,000 requests lined up at once on a window that is full, each answered as it
// goes, on the steady clock. Prints the wall time the line took to drain and the processor time the process spent
// meanwhile, as a share of one core: the line is woken by its answers and the ageing of its window, so it should
// cost a small part of a core however long it is, and next to nothing while nothing moves.
#include <time.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "zt_core/call_limit.hpp"
#include "zt_core/client/rest/pacer.hpp"
#include "zt_core/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using zt_core::CallLimit;
using zt_core::client::rest::Pacer;
using zt_core::client::rest::PaceSlot;

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Whose requests wait in the address's window: public ones, each of an account of its own (followers' copies, each
// account's window with room), or all of one account whose own window lets through half what the address does.
enum class Whose : unsigned char { Public, EachItsOwnAccount, OneAccount };

// The windows request `i` of `whose` counts in, behind an address of `limit` in `span`.
std::vector<PaceSlot> slots_of(Whose whose, std::size_t i, std::size_t limit, std::chrono::milliseconds span) {
  std::vector<PaceSlot> slots{{"address line.example", {limit, span}}};
  if (whose == Whose::EachItsOwnAccount) {
    const std::string account = "follower-" + std::to_string(i);
    slots.push_back({"account line.example " + account + " /v5/order/create", {10, span}, account});
  } else if (whose == Whose::OneAccount) {
    slots.push_back({"account line.example burst /v5/order/create", {std::max<std::size_t>(1, limit / 2), span},
                     "burst"});
  }
  return slots;
}

// `waiters` requests of `whose` lined up at once behind a window of `limit` in `span` that is full when they come;
// returns {wall seconds, processor seconds} until the last is through.
std::pair<double, double> drain(std::size_t waiters, std::size_t limit, std::chrono::milliseconds span,
                                Whose whose = Whose::Public) {
  Pacer pacer;
  const std::vector<PaceSlot> address{{"address line.example", {limit, span}}};
  for (std::size_t i = 0; i < limit; ++i) (void)pacer.try_admit(address);  // answered now: the window is full
  std::vector<std::vector<PaceSlot>> slots;
  slots.reserve(waiters);
  for (std::size_t i = 0; i < waiters; ++i) slots.push_back(slots_of(whose, i, limit, span));
  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = cpu_seconds();
  std::vector<zt_core::Task> line;
  line.reserve(waiters);
  for (std::size_t i = 0; i < waiters; ++i)
    line.push_back(zt_core::spawn(
        [](Pacer& pacer, const std::vector<PaceSlot>& slots) -> asio::awaitable<void> {
          auto ticket = co_await pacer.admit(slots, CallLimit::within(1h));
          if (!ticket) std::fprintf(stderr, "a request in line was refused\n");
        }(pacer, slots[i]),
        "request in line"));
  for (auto& task : line) zt_core::block_on(task.join());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  return {wall, cpu_seconds() - cpu0};
}

// `waiters` parked behind a window that frees nothing for `quiet`: what the line costs while nothing moves.
double parked(std::size_t waiters, std::chrono::milliseconds quiet) {
  Pacer pacer;
  const std::vector<PaceSlot> slots{{"address quiet.example", {1, 1h}}};
  (void)pacer.try_admit(slots);
  std::vector<zt_core::Task> line;
  for (std::size_t i = 0; i < waiters; ++i)
    line.push_back(zt_core::spawn(
        [](Pacer& pacer, const std::vector<PaceSlot>& slots) -> asio::awaitable<void> {
          (void)co_await pacer.admit(slots, CallLimit::until_withdrawn());
        }(pacer, slots),
        "request parked"));
  std::this_thread::sleep_for(200ms);  // all parked
  const double cpu0 = cpu_seconds();
  std::this_thread::sleep_for(quiet);
  const double cpu = cpu_seconds() - cpu0;
  for (auto& task : line) task.cancel();
  for (auto& task : line) zt_core::block_on(task.join());
  return cpu / std::chrono::duration<double>(quiet).count();
}

}  // namespace

int main() {
  struct Case {
    std::size_t limit;
    std::chrono::milliseconds span;
  };
  for (const Case c : {Case{100, 200ms}, Case{600, 1000ms}}) {
    const auto [wall, cpu] = drain(1000, c.limit, c.span);
    std::printf("1000 waiters, window of %zu in %lld ms: drained in %.2f s, %.3f s of processor time (%.1f%% of a core)\n",
                c.limit, static_cast<long long>(c.span.count()), wall, cpu, 100.0 * cpu / wall);
  }
  // What holds each up is read from its account's window too, whenever anyone looks.
  for (const auto& [whose, name] : {std::pair{Whose::EachItsOwnAccount, "each of an account of its own"},
                                    std::pair{Whose::OneAccount, "all of one account limited to half"}}) {
    const auto [wall, cpu] = drain(1000, 100, 200ms, whose);
    std::printf("1000 waiters %s, address window of 100 in 200 ms: drained in %.2f s, %.3f s of processor time "
                "(%.1f%% of a core)\n",
                name, wall, cpu, 100.0 * cpu / wall);
  }
  std::printf("1000 waiters parked on a window that frees nothing: %.2f%% of a core\n", 100.0 * parked(1000, 2s));
}
