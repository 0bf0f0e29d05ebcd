// Rolling windows of sent requests and connections by key, each request counted for its cost, and the bans venues
// put on keys.
#include "zt_core/client/rest/pacer.hpp"

#include "zt_core/client/rest/connection_lanes.hpp"
#include "zt_core/immortal.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace zt_core::client::rest {

using namespace std::chrono_literals;

RateLimit with_margin(RateLimit documented) noexcept {
  documented.requests = std::max<std::size_t>(1, documented.requests - documented.requests / 10);
  return documented;
}

VenuePace with_margin(VenuePace documented) {
  if (documented.per_address) documented.per_address = with_margin(*documented.per_address);
  for (auto& route : documented.per_account) route.limit = with_margin(route.limit);
  return documented;
}

namespace {

// The same window as the strategy's, with a lower ceiling for a follower: what is left above it only the strategy
// can take.
RateLimit ceiling_of(RateLimit limit, PaceLane lane, double follower_share) {
  if (lane == PaceLane::Follower)
    limit.requests = std::max<std::size_t>(
        1, static_cast<std::size_t>(static_cast<double>(limit.requests) * std::clamp(follower_share, 0.0, 1.0)));
  return limit;
}

}  // namespace

std::vector<PaceSlot> pace_slots(const VenuePace& pace, std::string_view host, std::string_view account,
                                 std::string_view path, PaceLane lane, std::string_view body) {
  std::vector<PaceSlot> slots;
  if (pace.per_address && pace.per_address->requests > 0)
    slots.push_back(PaceSlot{pace_key::address(host), ceiling_of(*pace.per_address, lane, pace.follower_share)});
  if (account.empty()) return slots;
  for (const RouteLimit& route : pace.per_account)
    if (route.path == path && route.limit.requests > 0) {
      const std::size_t cost = route.cost ? std::max<std::size_t>(1, route.cost(body)) : 1;
      std::string key = pace.line.empty() ? fmt::format("account {} {} {}", host, account, path)
                                          : fmt::format("account {} {} {} {}", host, pace.line, account, path);
      slots.push_back(PaceSlot{std::move(key), route.limit, std::string{account}, cost});
    }
  return slots;
}

std::vector<PaceSlot> connection_slots(RateLimit limit, std::string_view host) {
  if (limit.requests == 0) return {};
  return {PaceSlot{fmt::format("connections {}", host), limit}};
}

std::vector<PaceSlot> connection_slots(RateLimit limit, std::string_view host, PaceLane lane) {
  std::vector<PaceSlot> slots = connection_slots(limit, host);
  // The share the requests' window leaves followers: one rule for requests and connections alike.
  for (PaceSlot& slot : slots) slot.limit = ceiling_of(slot.limit, lane, VenuePace{}.follower_share);
  return slots;
}

namespace {

class SteadyPaceClock final : public PaceClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  asio::awaitable<bool> wait_until(time_point at) const override {
    SteadyTimer wait{co_await asio::this_coro::executor, at};
    auto [ec] = co_await wait.async_wait();
    co_return !ec;
  }
};

}  // namespace

// What a look at the windows is for: an estimate (the requests under way taken as answered now), or one more let
// through, counted.
enum class Fit : unsigned char { Estimate, Take };

std::shared_ptr<const PaceClock> steady_pace_clock() {
  static const Immortal<std::shared_ptr<const PaceClock>> clock{std::make_shared<const SteadyPaceClock>()};
  return *clock;
}

namespace pace_key {

std::string address(std::string_view host) { return fmt::format("address {}", host); }

std::string account(std::string_view host, std::string_view account) {
  return account.empty() ? address(host) : fmt::format("account {} {}", host, account);
}

}  // namespace pace_key

struct Pacer::State {
  struct Answered {
    Clock::time_point at;
    std::size_t cost = 1;
  };
  struct Window {
    // The slot's window: how long an answer counts in it.
    Clock::duration span{};
    // What the venue told of this account's limit; 0: the slot's own.
    std::size_t told = 0;
    // The account told of, whose holds keep `told`.
    std::string account;
    // What the requests let through and not yet answered cost.
    std::size_t under_way = 0;
    // The requests in line (Reservation), by when each stops counting, and what those still counting cost. One counts
    // from room() to the end of its attempt, or until its turn has been gone for as long as it was put in line ahead
    // of it: one whose connection is slow to open (a gate that stalls its handshake) holds no other back for longer.
    std::multimap<Clock::time_point, std::size_t> in_line;
    std::size_t in_line_cost = 0;

    // What the requests in line at `now` cost.
    std::size_t lined_up(Clock::time_point now) {
      while (!in_line.empty() && in_line.begin()->first <= now) {
        in_line_cost -= in_line.begin()->second;
        in_line.erase(in_line.begin());
      }
      return in_line_cost;
    }
    void out_of_line(Clock::time_point until, std::size_t cost) {
      const auto [first, last] = in_line.equal_range(until);
      const auto it = std::find_if(first, last, [&](const auto& entry) { return entry.second == cost; });
      if (it == last) return;  // it had stopped counting
      in_line_cost -= cost;
      in_line.erase(it);
    }
    // When the answers of the others came in, oldest first, and what they cost in all.
    std::deque<Answered> answered;
    std::size_t answered_cost = 0;

    void forget_before(Clock::time_point since) {
      while (!answered.empty() && answered.front().at <= since) {
        answered_cost -= answered.front().cost;
        answered.pop_front();
      }
    }
  };

  // Below this many windows a sweep is not worth its walk.
  static constexpr std::size_t kFirstSweep = 64;

  explicit State(std::shared_ptr<const PaceClock> clock) : clock{std::move(clock)} {}

  const std::shared_ptr<const PaceClock> clock;
  // Guards everything below: requests of every thread of the process count in the same windows.
  std::mutex mutex;
  // A window is only ever forgotten with no request under way in it: a ticket's answer always finds its window.
  std::unordered_map<std::string, Window> windows;
  // The clients holding each account (Hold), by API key.
  std::unordered_map<std::string, std::size_t> holders;
  // The number of windows at which the next sweep runs.
  std::size_t sweep_at = kFirstSweep;
  // The keys a venue refused, until when. Few and short-lived: one goes when it is next looked at past its end, or
  // at a sweep.
  std::unordered_map<std::string, Pacer::Ban> bans;

  Window& window_of(const PaceSlot& slot) {
    Window& window = windows[slot.key];
    window.span = slot.limit.window;
    return window;
  }

  // Nothing in it can delay a request, and nothing it keeps is still anyone's.
  bool forgotten(const Window& window, Clock::time_point now) const {
    if (window.under_way > 0 || (!window.in_line.empty() && window.in_line.rbegin()->first > now)) return false;
    if (!window.answered.empty() && window.answered.back().at > now - window.span) return false;
    return window.told == 0 || !holders.contains(window.account);
  }

  // Once the windows have doubled since the last sweep: each sweep walks at most twice the windows that were left
  // after the one before, and as many have been added since, so a request pays for a constant part of it.
  void sweep_if_due(Clock::time_point now) {
    if (windows.size() < sweep_at) return;
    std::erase_if(windows, [&](const auto& entry) { return forgotten(entry.second, now); });
    std::erase_if(bans, [&](const auto& entry) { return entry.second.until <= now; });
    sweep_at = std::max(kFirstSweep, 2 * windows.size());
  }

  // The ban that holds one of `slots` back now, the one lasting longest if several do.
  std::optional<Pacer::Ban> banned(std::span<const PaceSlot> slots, Clock::time_point now) {
    std::lock_guard lock{mutex};
    if (bans.empty()) return std::nullopt;
    const Pacer::Ban* longest = nullptr;
    for (const PaceSlot& slot : slots) {
      const auto it = bans.find(slot.key);
      if (it == bans.end()) continue;
      if (it->second.until <= now) {
        bans.erase(it);
        continue;
      }
      if (longest == nullptr || it->second.until > longest->until) longest = &it->second;
    }
    if (longest == nullptr) return std::nullopt;
    return *longest;
  }

  bool ban(const std::string& key, Clock::time_point until, std::string told, Clock::time_point now) {
    std::lock_guard lock{mutex};
    Pacer::Ban& ban = bans[key];  // a new one has long ended
    const bool was_held = ban.until > now;
    if (!was_held || until > ban.until) ban = Pacer::Ban{until, std::move(told)};
    return !was_held;
  }

  // A test's stand-in leaves its port to the next one with nothing of what it played: its bans, and the windows
  // (its connections' included) that hold nothing under way.
  void forget_host(std::string_view host) {
    std::lock_guard lock{mutex};
    const std::string address = pace_key::address(host);
    const std::string address_route = address + ' ';
    const std::string account = fmt::format("account {} ", host);
    const std::string connections = fmt::format("connections {}", host);
    const auto of_host = [&](const std::string& key) {
      return key == address || key.starts_with(address_route) || key.starts_with(account) || key == connections;
    };
    std::erase_if(bans, [&](const auto& entry) { return of_host(entry.first); });
    std::erase_if(windows, [&](const auto& entry) {
      return entry.second.under_way == 0 && entry.second.in_line.empty() && of_host(entry.first);
    });
  }

  // When one more request of `slot` fits in `window`. A window that holds nothing takes any request, however much
  // it costs; otherwise the answers leave it oldest first until what stays and the request fit the limit. The
  // requests under way stay until answered, which nothing announces here: to estimate, they are taken as answered
  // now; to admit, a window they fill is looked at again a little later.
  static Clock::time_point fits_in(Window& window, const PaceSlot& slot, Clock::time_point now, bool estimate) {
    const std::size_t limit = window.told > 0 ? window.told : slot.limit.requests;
    window.forget_before(now - slot.limit.window);
    const std::size_t under_way = estimate ? 0 : window.under_way;
    const auto room = [&](std::size_t staying) {
      return under_way + staying == 0 || under_way + staying + slot.cost <= limit;
    };
    std::size_t staying = window.answered_cost + (estimate ? window.under_way : 0);
    if (room(staying)) return now;
    for (const Answered& answer : window.answered) {
      staying -= answer.cost;
      if (room(staying)) return answer.at + slot.limit.window;
    }
    if (estimate) return now + slot.limit.window;
    return now + std::max<Clock::duration>(slot.limit.window / 20, std::chrono::milliseconds{1});
  }

  // When the next request of `slot` may go in line in `window`, and when its turn would come then: its turn comes
  // once the window lets it through after every request already in line or under way (each taken to go before it,
  // as soon as it can), and it goes in line `ahead` before that. Answers still counting hold its turn until they no
  // longer do; the requests in line and under way, until some are answered, which nothing announces here: the window
  // is looked at again a little later, its turn not known yet.
  struct Line {
    Clock::time_point at;
    Clock::time_point turn;
  };
  static Line line_in(Window& window, const PaceSlot& slot, Clock::time_point now, Clock::duration ahead) {
    const std::size_t limit = window.told > 0 ? window.told : slot.limit.requests;
    window.forget_before(now - slot.limit.window);
    // Every request under way went through the line, but one of a caller that never does (admit alone) counts too.
    const std::size_t first = std::max(window.lined_up(now), window.under_way);
    const auto room = [&](std::size_t staying) { return first + staying == 0 || first + staying + slot.cost <= limit; };
    std::size_t staying = window.answered_cost;
    if (room(staying)) return {now, now};
    for (const Answered& answer : window.answered) {
      staying -= answer.cost;
      if (!room(staying)) continue;
      const Clock::time_point turn = answer.at + slot.limit.window;
      return {std::max(now, turn - ahead), turn};
    }
    auto again = now + std::max<Clock::duration>(slot.limit.window / 20, std::chrono::milliseconds{1});
    // The first of those in line to stop counting may leave room before anything is answered.
    if (!window.in_line.empty()) again = std::min(again, window.in_line.begin()->first);
    return {again, again};
  }

  // When one more request fits in every window of `slots`: now (and then it is counted) or later.
  Clock::time_point fits(std::span<const PaceSlot> slots, Clock::time_point now, Fit fit) {
    std::lock_guard lock{mutex};
    sweep_if_due(now);
    Clock::time_point at = now;
    for (const PaceSlot& slot : slots)  // a slot without requests is a ban key
      if (slot.limit.requests > 0) at = std::max(at, fits_in(window_of(slot), slot, now, fit == Fit::Estimate));
    if (at > now || fit != Fit::Take) return at;
    for (const PaceSlot& slot : slots)
      if (slot.limit.requests > 0) windows[slot.key].under_way += slot.cost;
    return now;
  }

  // When one more request of `slots` may go in line, `ahead` before its turn in every window, and when that turn
  // would come: at once (and then it is put in line, if its turn comes by `deadline`) or later.
  Line line_up(std::span<const PaceSlot> slots, Clock::time_point now, Clock::duration ahead,
               Clock::time_point deadline) {
    std::lock_guard lock{mutex};
    sweep_if_due(now);
    Line line{now, now};
    for (const PaceSlot& slot : slots) {
      if (slot.limit.requests == 0) continue;
      const Line in = line_in(window_of(slot), slot, now, ahead);
      line = {std::max(line.at, in.at), std::max(line.turn, in.turn)};
    }
    if (line.at > now || line.turn > deadline) return line;
    for (const PaceSlot& slot : slots) {
      if (slot.limit.requests == 0) continue;
      Window& window = windows[slot.key];
      window.in_line.emplace(line.turn + ahead, slot.cost);
      window.in_line_cost += slot.cost;
    }
    return line;
  }

  void told(std::span<const PaceSlot> slots, std::size_t requests) {
    std::lock_guard lock{mutex};
    for (const PaceSlot& slot : slots) {
      if (slot.account.empty() || slot.limit.requests == 0) continue;
      Window& window = window_of(slot);
      window.told = with_margin(RateLimit{requests, slot.limit.window}).requests;
      if (window.account.empty()) window.account = slot.account;
    }
  }

  void answered(std::span<const PaceSlot> slots) {
    const auto now = clock->now();
    std::lock_guard lock{mutex};
    for (const PaceSlot& slot : slots) {
      if (slot.limit.requests == 0) continue;
      Window& window = windows[slot.key];
      window.under_way -= slot.cost;
      window.answered.push_back(Answered{now, slot.cost});
      window.answered_cost += slot.cost;
    }
  }

  void unspent(std::span<const PaceSlot> slots) {
    std::lock_guard lock{mutex};
    for (const PaceSlot& slot : slots)
      if (slot.limit.requests > 0) windows[slot.key].under_way -= slot.cost;
  }

  void out_of_line(std::span<const PaceSlot> slots, Clock::time_point until) {
    std::lock_guard lock{mutex};
    for (const PaceSlot& slot : slots) {
      if (slot.limit.requests == 0) continue;
      // A window forgotten since (a host's, by forget_host) has nothing of it.
      if (const auto it = windows.find(slot.key); it != windows.end()) it->second.out_of_line(until, slot.cost);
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
    end();
    state_ = std::move(other.state_);
    slots_ = other.slots_;
    spent_ = other.spent_;
  }
  return *this;
}

Pacer::Ticket::~Ticket() { end(); }

void Pacer::Ticket::end() noexcept {
  if (!state_) return;
  if (spent_)
    std::exchange(state_, nullptr)->answered(slots_);
  else
    std::exchange(state_, nullptr)->unspent(slots_);
}

Pacer::Reservation& Pacer::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    if (state_) state_->out_of_line(slots_, until_);
    state_ = std::move(other.state_);
    slots_ = other.slots_;
    until_ = other.until_;
  }
  return *this;
}

Pacer::Reservation::~Reservation() {
  if (state_) state_->out_of_line(slots_, until_);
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

Pacer::Pacer(std::shared_ptr<const PaceClock> clock) : state_{std::make_shared<State>(std::move(clock))} {}

Pacer& Pacer::shared() {
  // Never destroyed: a stream still redialling on an I/O thread at process exit asks it for its turn while static
  // destructors run.
  static Immortal<Pacer> pacer;
  return *pacer;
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

bool Pacer::ban(const std::string& key, Clock::time_point until, std::string told) {
  return state_->ban(key, until, std::move(told), state_->clock->now());
}

void Pacer::forget_host(std::string_view host) { state_->forget_host(host); }

Pacer::Clock::duration Pacer::turn_in(std::span<const PaceSlot> slots) const {
  if (slots.empty()) return Clock::duration::zero();
  const auto now = state_->clock->now();
  return state_->fits(slots, now, Fit::Estimate) - now;
}

std::optional<Pacer::Ticket> Pacer::try_admit(std::span<const PaceSlot> slots) {
  if (slots.empty()) return Ticket{nullptr, slots};
  const auto now = state_->clock->now();
  if (state_->banned(slots, now)) return std::nullopt;
  if (state_->fits(slots, now, Fit::Take) > now) return std::nullopt;
  return Ticket{state_, slots};
}

namespace {

// Waits until one more request of `slots` fits now, and takes it; whether it had to wait for that, or why it would not:
// the refusals of Pacer::admit. `line` (Pacer::room): it waits instead to go in line, `*line` before its turn, and
// `until` is when it stops counting there.
asio::awaitable<std::expected<bool, Pacer::Refusal>> wait_to_fit(Pacer::State& state, std::span<const PaceSlot> slots,
                                                                 const CallLimit& limit,
                                                                 std::optional<Pacer::Clock::duration> line = {},
                                                                 Pacer::Clock::time_point* until = nullptr) {
  const PaceClock& clock = *state.clock;
  // A call past its deadline sends nothing more, though its request would go at once: its caller has given up.
  if (limit.expired(clock.now())) co_return std::unexpected(Pacer::Refusal{});
  if (slots.empty()) co_return false;
  for (bool waited = false;; waited = true) {
    if (limit.withdrawn()) co_return std::unexpected(Pacer::Refusal{});
    const auto now = clock.now();
    if (auto ban = state.banned(slots, now)) co_return std::unexpected(Pacer::Refusal{std::move(ban)});
    Pacer::State::Line fit;
    if (line) {
      fit = state.line_up(slots, now, *line, limit.deadline());
      if (fit.at <= now && fit.turn <= limit.deadline()) {
        if (until) *until = fit.turn + *line;
        co_return waited;
      }
    } else {
      fit.at = fit.turn = state.fits(slots, now, Fit::Take);
      if (fit.at <= now) co_return waited;
    }
    if (fit.turn > limit.deadline()) co_return std::unexpected(Pacer::Refusal{});
    // Named, not a temporary in the awaited call: GCC 12 destroys the temporaries of a co_await twice.
    auto turn = clock.wait_until(fit.at);
    if (!co_await limit.unless_withdrawn(std::move(turn))) co_return std::unexpected(Pacer::Refusal{});
  }
}

}  // namespace

asio::awaitable<std::expected<Pacer::Ticket, Pacer::Refusal>> Pacer::admit(std::span<const PaceSlot> slots,
                                                                         CallLimit limit, Counts counts) {
  auto fitted = co_await wait_to_fit(*state_, slots, limit);
  if (!fitted) co_return std::unexpected(std::move(fitted.error()));
  co_return Ticket{slots.empty() ? nullptr : state_, slots, counts, *fitted};
}

asio::awaitable<std::expected<Pacer::Reservation, Pacer::Refusal>> Pacer::room(std::span<const PaceSlot> slots,
                                                                              CallLimit limit, Clock::duration ahead) {
  ahead = std::max(ahead, Clock::duration::zero());
  Clock::time_point until{};
  auto fitted = co_await wait_to_fit(*state_, slots, limit, ahead, &until);
  if (!fitted) co_return std::unexpected(std::move(fitted.error()));
  co_return Reservation{slots.empty() ? nullptr : state_, slots, until};
}

}  // namespace zt_core::client::rest
