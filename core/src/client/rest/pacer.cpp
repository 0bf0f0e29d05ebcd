// Rolling windows of sent requests by key, and the venues' documented limits they are held to.
#include "zt_core/client/rest/pacer.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

namespace zt_core::client::rest {

using domain::exchanges::entities::Exchange;
using namespace std::chrono_literals;

namespace pacer {

// Bybit's v5 figures (its "Rate Limit Rules"): 600 requests in any 5 s per address to all of its hosts, beyond
// which it answers "403, access too frequent" and bans the address for at least 10 minutes; order calls per
// account (UID) and second, the lowest of its categories. Other routes are held by the address's window only.
const VenuePace& bybit() {
  static const VenuePace pace{RateLimit{600, 5s},
                              {{"/v5/order/create", {10, 1s}},
                               {"/v5/order/amend", {10, 1s}},
                               {"/v5/order/cancel", {10, 1s}},
                               {"/v5/order/cancel-all", {1, 1s}},
                               {"/v5/order/create-batch", {10, 1s}},
                               {"/v5/order/amend-batch", {10, 1s}},
                               {"/v5/order/cancel-batch", {10, 1s}}},
                              "X-Bapi-Limit"};
  return pace;
}

bool is_bybit(Exchange exchange) noexcept {
  switch (exchange) {
    case Exchange::BybitSpot:
    case Exchange::BybitLinear:
    case Exchange::BybitOption:
    case Exchange::BybitCopyTrade:
    case Exchange::BybitInverse:
    case Exchange::BybitSpotMargin: return true;
    default: return false;
  }
}

// The venue counts arrivals, and the network can bunch requests sent evenly: a tenth of each limit is kept free.
RateLimit with_margin(RateLimit documented) {
  documented.requests = std::max<std::size_t>(1, documented.requests - documented.requests / 10);
  return documented;
}

}  // namespace pacer

VenuePace venue_pace(Exchange exchange) {
  if (!pacer::is_bybit(exchange)) return {};
  VenuePace pace = pacer::bybit();
  if (pace.per_address) pace.per_address = pacer::with_margin(*pace.per_address);
  for (auto& route : pace.per_account) route.limit = pacer::with_margin(route.limit);
  return pace;
}

std::vector<PaceSlot> pace_slots(const VenuePace& pace, std::string_view host, std::string_view account,
                                 std::string_view path, PaceLane lane) {
  std::vector<PaceSlot> slots;
  if (pace.per_address && pace.per_address->requests > 0) {
    RateLimit limit = *pace.per_address;
    // The same window as the strategy's, with a lower ceiling: what is left above it only the strategy can take.
    if (lane == PaceLane::Follower)
      limit.requests = std::max<std::size_t>(
          1, static_cast<std::size_t>(static_cast<double>(limit.requests) * std::clamp(pace.follower_share, 0.0, 1.0)));
    slots.push_back(PaceSlot{fmt::format("address {}", host), limit});
  }
  if (account.empty()) return slots;
  for (const RouteLimit& route : pace.per_account)
    if (route.path == path && route.limit.requests > 0)
      slots.push_back(
          PaceSlot{fmt::format("account {} {} {}", host, account, path), route.limit, std::string{account}});
  return slots;
}

struct Pacer::State {
  struct Window {
    // The slot's window: how long an answer counts in it.
    Clock::duration span{};
    // What the venue told of this account's limit; 0: the slot's own.
    std::size_t told = 0;
    // The account told of, whose holds keep `told`.
    std::string account;
    std::size_t under_way = 0;
    // When the answers of the others came in, oldest first.
    std::deque<Clock::time_point> answered;
  };

  // Below this many windows a sweep is not worth its walk.
  static constexpr std::size_t kFirstSweep = 64;

  // Guards everything below: requests of every thread of the process count in the same windows.
  std::mutex mutex;
  // A window is only ever forgotten with no request under way in it: a ticket's answer always finds its window.
  std::unordered_map<std::string, Window> windows;
  // The clients holding each account (Hold), by API key.
  std::unordered_map<std::string, std::size_t> holders;
  // The number of windows at which the next sweep runs.
  std::size_t sweep_at = kFirstSweep;

  Window& window_of(const PaceSlot& slot) {
    Window& window = windows[slot.key];
    window.span = slot.limit.window;
    return window;
  }

  // Nothing in it can delay a request, and nothing it keeps is still anyone's.
  bool forgotten(const Window& window, Clock::time_point now) const {
    if (window.under_way > 0) return false;
    if (!window.answered.empty() && window.answered.back() > now - window.span) return false;
    return window.told == 0 || !holders.contains(window.account);
  }

  // Once the windows have doubled since the last sweep: each sweep walks at most twice the windows that were left
  // after the one before, and as many have been added since, so a request pays for a constant part of it.
  void sweep_if_due(Clock::time_point now) {
    if (windows.size() < sweep_at) return;
    std::erase_if(windows, [&](const auto& entry) { return forgotten(entry.second, now); });
    sweep_at = std::max(kFirstSweep, 2 * windows.size());
  }

  // When one more request fits in every window of `slots`: now (and then it is counted) or later.
  Clock::time_point fits(std::span<const PaceSlot> slots, Clock::time_point now) {
    std::lock_guard lock{mutex};
    sweep_if_due(now);
    Clock::time_point at = now;
    for (const PaceSlot& slot : slots) {
      Window& window = window_of(slot);
      const std::size_t limit = window.told > 0 ? window.told : slot.limit.requests;
      auto& times = window.answered;
      while (!times.empty() && times.front() <= now - slot.limit.window) times.pop_front();
      if (window.under_way + times.size() < limit) continue;
      // Full of requests under way: one of them frees a place once answered, which nothing announces here.
      if (window.under_way >= limit) {
        at = std::max(at, now + std::max<Clock::duration>(slot.limit.window / 20, std::chrono::milliseconds{1}));
        continue;
      }
      at = std::max(at, times[times.size() + window.under_way - limit] + slot.limit.window);
    }
    if (at > now) return at;
    for (const PaceSlot& slot : slots) ++windows[slot.key].under_way;
    return now;
  }

  void told(std::span<const PaceSlot> slots, std::size_t requests) {
    std::lock_guard lock{mutex};
    for (const PaceSlot& slot : slots) {
      if (slot.account.empty()) continue;
      Window& window = window_of(slot);
      window.told = pacer::with_margin(RateLimit{requests, slot.limit.window}).requests;
      if (window.account.empty()) window.account = slot.account;
    }
  }

  void answered(std::span<const PaceSlot> slots, Clock::time_point now) {
    std::lock_guard lock{mutex};
    for (const PaceSlot& slot : slots) {
      Window& window = windows[slot.key];
      --window.under_way;
      window.answered.push_back(now);
    }
  }

  void hold(const std::string& account) {
    std::lock_guard lock{mutex};
    ++holders[account];
  }

  void release(const std::string& account) {
    std::lock_guard lock{mutex};
    if (const auto it = holders.find(account); it != holders.end() && --it->second == 0) holders.erase(it);
  }

  std::size_t count() {
    std::lock_guard lock{mutex};
    return windows.size();
  }
};

Pacer::Ticket& Pacer::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    if (state_) state_->answered(slots_, Clock::now());
    state_ = std::move(other.state_);
    slots_ = other.slots_;
  }
  return *this;
}

Pacer::Ticket::~Ticket() {
  if (state_) state_->answered(slots_, Clock::now());
}

Pacer::Hold& Pacer::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    if (state_) state_->release(account_);
    state_ = std::move(other.state_);
    account_ = std::move(other.account_);
  }
  return *this;
}

Pacer::Hold::~Hold() {
  if (state_) state_->release(account_);
}

Pacer::Pacer() : state_{std::make_shared<State>()} {}

Pacer& Pacer::shared() {
  static Pacer pacer;
  return pacer;
}

void Pacer::told_limit(std::span<const PaceSlot> slots, std::size_t requests) {
  if (requests > 0) state_->told(slots, requests);
}

Pacer::Hold Pacer::hold(std::string_view account) {
  if (account.empty()) return {};
  std::string held{account};
  state_->hold(held);
  return Hold{state_, std::move(held)};
}

std::size_t Pacer::windows() const { return state_->count(); }

asio::awaitable<std::optional<Pacer::Ticket>> Pacer::admit(std::span<const PaceSlot> slots,
                                                           CallLimit limit) {
  if (slots.empty()) co_return Ticket{nullptr, slots};
  for (;;) {
    if (limit.withdrawn()) co_return std::nullopt;
    const auto now = Clock::now();
    const auto at = state_->fits(slots, now);
    if (at <= now) co_return Ticket{state_, slots};
    if (at > limit.deadline()) co_return std::nullopt;
    if (!co_await limit.wait_until(at)) co_return std::nullopt;
  }
}

}  // namespace zt_core::client::rest
