// Rolling windows of sent requests and connections by key, each request counted for its cost, and the bans venues
// put on keys.
#include "zt_core/client/rest/pacer.hpp"

#include "zt_core/client/rest/connection_lanes.hpp"
#include "zt_core/immortal.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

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
  // A request waiting in a window's line, as those behind it see it.
  struct Waiting {
    // Its ceiling in the window (a follower's is below the strategy's): one behind it with a higher one goes first.
    std::size_t ceiling = 0;
    std::size_t cost = 1;
    // This window is one that holds it up (or none does, and it goes next): those behind it leave it its room here.
    // One that only another of its windows holds up (its account's own) leaves this one (the address's) to them.
    bool held_here = true;
    // Until when it holds those behind it back: for a while only once it steps aside (its connection opening).
    Clock::time_point holds_until = Clock::time_point::max();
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
    // The requests waiting for their turn in it (Place), by their places: first come, first served.
    std::map<std::uint64_t, Waiting> line;

    // What the requests before place `number` that hold it back here cost (`cost`), what those of them that keep their
    // places for as long as they wait cost (`firm`: none stepping aside), and when the first of those stepping aside
    // stops holding it back.
    struct Ahead {
      std::size_t cost = 0;
      std::size_t firm = 0;
      Clock::time_point lets_go = Clock::time_point::max();
    };
    Ahead ahead_of(std::uint64_t number, std::size_t ceiling, Clock::time_point now) const {
      Ahead ahead;
      for (auto it = line.begin(); it != line.end() && it->first < number; ++it) {
        const Waiting& waiting = it->second;
        if (waiting.ceiling < ceiling || !waiting.held_here || waiting.holds_until <= now) continue;
        ahead.cost += waiting.cost;
        if (waiting.holds_until == Clock::time_point::max())
          ahead.firm += waiting.cost;
        else
          ahead.lets_go = std::min(ahead.lets_go, waiting.holds_until);
      }
      return ahead;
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
  // The place the last request to line up was given.
  std::uint64_t last_place = 0;
  // What look() notes of each window of the request it looks at: kept, so that a look allocates nothing.
  std::vector<Clock::time_point> turns;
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
    if (window.under_way > 0 || !window.line.empty()) return false;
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
      return entry.second.under_way == 0 && entry.second.line.empty() && of_host(entry.first);
    });
  }

  // When one more request of `slot` would fit in `window` as things stand, the requests under way taken as answered
  // now and those waiting in line as let through now: an estimate, which counts nothing.
  static Clock::time_point estimate_in(Window& window, const PaceSlot& slot, Clock::time_point now) {
    const std::size_t limit = window.told > 0 ? window.told : slot.limit.requests;
    window.forget_before(now - slot.limit.window);
    const std::size_t first = window.under_way + window.ahead_of(kBehindAll, slot.limit.requests, now).cost;
    const auto room = [&](std::size_t staying) { return staying == 0 || staying + slot.cost <= limit; };
    std::size_t staying = window.answered_cost + first;
    if (room(staying)) return now;
    for (const Answered& answer : window.answered) {
      staying -= answer.cost;
      if (room(staying)) return answer.at + slot.limit.window;
    }
    return now + slot.limit.window;
  }

  // When a request of `slot`, behind what `ahead` costs of the line, fits in `window`. A window that holds nothing
  // takes any request, however much it costs; otherwise the answers leave it oldest first until what stays, the
  // requests under way and in line before it, and it fit the limit. Those under way stay until answered, which nothing
  // announces here: a window they fill is looked at again a little later (`known` false), and the request's turn
  // cannot come before a window has passed for every limit's worth of them that keeps its place (`earliest`).
  struct Turn {
    Clock::time_point at;
    Clock::time_point earliest;
    bool known = true;
  };
  static Turn turn_in(Window& window, const PaceSlot& slot, Clock::time_point now, const Window::Ahead& ahead) {
    const std::size_t limit = window.told > 0 ? window.told : slot.limit.requests;
    window.forget_before(now - slot.limit.window);
    const std::size_t first = window.under_way + ahead.cost;
    const auto room = [&](std::size_t staying) { return first + staying == 0 || first + staying + slot.cost <= limit; };
    std::size_t staying = window.answered_cost;
    if (room(staying)) return {now, now};
    for (const Answered& answer : window.answered) {
      staying -= answer.cost;
      if (!room(staying)) continue;
      const Clock::time_point at = answer.at + slot.limit.window;
      return {at, at};
    }
    const auto again = now + std::max<Clock::duration>(slot.limit.window / 20, std::chrono::milliseconds{1});
    // Those stepping aside may let go of their places before their turns: the bound counts them for nothing.
    const auto windows = static_cast<Clock::rep>((window.under_way + ahead.firm) / std::max<std::size_t>(limit, 1));
    return {std::min(again, ahead.lets_go), now + slot.limit.window * windows, false};
  }

  // How long one more request of `slots` would wait as things stand.
  Clock::time_point estimate(std::span<const PaceSlot> slots, Clock::time_point now) {
    std::lock_guard lock{mutex};
    sweep_if_due(now);
    Clock::time_point at = now;
    for (const PaceSlot& slot : slots)  // a slot without requests is a ban key
      if (slot.limit.requests > 0) at = std::max(at, estimate_in(window_of(slot), slot, now));
    return at;
  }

  // A place behind every request in line: one that asks once, without lining up.
  static constexpr std::uint64_t kBehindAll = std::numeric_limits<std::uint64_t>::max();

  // Where the request at place `number` of `slots` stands at `now`: its turn is the latest of its windows', known
  // once each of them knows it. `take` and its turn now: it goes, counted under way in each window and out of line.
  // Otherwise each window's line notes whether that window holds it up, for those behind it there.
  struct Look {
    Clock::time_point at;
    Clock::time_point earliest;
    bool known = true;
    bool went = false;
  };
  Look look(std::span<const PaceSlot> slots, std::uint64_t number, Clock::time_point now, bool take) {
    std::lock_guard lock{mutex};
    sweep_if_due(now);
    Look look{now, now};
    // Each window's turn, where it is known, in the order of `slots`: a few a request (its address, its account).
    turns.clear();
    for (const PaceSlot& slot : slots) {
      if (slot.limit.requests == 0) {
        turns.push_back(now);
        continue;
      }
      Window& window = window_of(slot);
      const Turn turn = turn_in(window, slot, now, window.ahead_of(number, slot.limit.requests, now));
      turns.push_back(turn.known ? turn.at : Clock::time_point::max());
      look = {std::max(look.at, turn.at), std::max(look.earliest, turn.earliest), look.known && turn.known};
    }
    if (take && look.known && look.at <= now) {
      for (const PaceSlot& slot : slots) {
        if (slot.limit.requests == 0) continue;
        Window& window = windows[slot.key];
        window.under_way += slot.cost;
        window.line.erase(number);
      }
      look.went = true;
      return look;
    }
    const Clock::time_point turn = look.known ? look.at : Clock::time_point::max();
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].limit.requests == 0) continue;
      Window& window = windows[slots[i].key];
      const auto it = window.line.find(number);
      if (it == window.line.end()) continue;
      it->second.held_here = turns[i] >= turn;
      it->second.holds_until = Clock::time_point::max();
    }
    return look;
  }

  std::uint64_t line_up(std::span<const PaceSlot> slots) {
    std::lock_guard lock{mutex};
    const std::uint64_t number = ++last_place;
    join(slots, number);
    return number;
  }

  void join(std::span<const PaceSlot> slots, std::uint64_t number) {
    for (const PaceSlot& slot : slots)
      if (slot.limit.requests > 0) window_of(slot).line[number] = Waiting{slot.limit.requests, slot.cost};
  }

  void rejoin(std::span<const PaceSlot> slots, std::uint64_t number) {
    std::lock_guard lock{mutex};
    join(slots, number);
  }

  void leave_line(std::span<const PaceSlot> slots, std::uint64_t number) {
    std::lock_guard lock{mutex};
    for (const PaceSlot& slot : slots) {
      if (slot.limit.requests == 0) continue;
      // A window forgotten since (a host's, by forget_host) has nothing of it.
      if (const auto it = windows.find(slot.key); it != windows.end()) it->second.line.erase(number);
    }
  }

  void step_aside(std::span<const PaceSlot> slots, std::uint64_t number, Clock::time_point until) {
    std::lock_guard lock{mutex};
    for (const PaceSlot& slot : slots) {
      if (slot.limit.requests == 0) continue;
      const auto window = windows.find(slot.key);
      if (window == windows.end()) continue;
      if (const auto it = window->second.line.find(number); it != window->second.line.end())
        it->second.holds_until = std::min(it->second.holds_until, until);
    }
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

Pacer::Place::Place(Place&& other) noexcept
    : state_{std::move(other.state_)},
      slots_{other.slots_},
      number_{other.number_},
      in_line_{std::exchange(other.in_line_, false)} {}

Pacer::Place& Pacer::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    leave();
    state_ = std::move(other.state_);
    slots_ = other.slots_;
    number_ = other.number_;
    in_line_ = std::exchange(other.in_line_, false);
  }
  return *this;
}

Pacer::Place::~Place() { leave(); }

void Pacer::Place::leave() noexcept {
  if (state_ && in_line_) state_->leave_line(slots_, number_);
  in_line_ = false;
}

void Pacer::Place::rejoin() noexcept {
  if (!state_ || in_line_) return;
  state_->rejoin(slots_, number_);
  in_line_ = true;
}

void Pacer::Place::aside(Clock::duration ahead) noexcept {
  if (state_ && in_line_) state_->step_aside(slots_, number_, state_->clock->now() + std::max(ahead, ahead.zero()));
}

asio::awaitable<std::expected<void, Pacer::Refusal>> Pacer::Place::near(const CallLimit& limit,
                                                                       Clock::duration ahead) {
  ahead = std::max(ahead, Clock::duration::zero());
  const PaceClock& clock = *state_->clock;
  // A call past its deadline sends nothing more, though its request would go at once: its caller has given up.
  if (limit.expired(clock.now())) co_return std::unexpected(Refusal{});
  if (slots_.empty()) co_return std::expected<void, Refusal>{};
  for (;;) {
    if (limit.withdrawn()) co_return std::unexpected(Refusal{});
    const auto now = clock.now();
    if (auto ban = state_->banned(slots_, now)) co_return std::unexpected(Refusal{std::move(ban)});
    const State::Look look = state_->look(slots_, number_, now, false);
    if (look.earliest > limit.deadline()) co_return std::unexpected(Refusal{});
    if (look.known && look.at <= now + ahead) co_return std::expected<void, Refusal>{};
    // Named, not a temporary in the awaited call: GCC 12 destroys the temporaries of a co_await twice.
    auto wait = clock.wait_until(look.known ? look.at - ahead : look.at);
    if (!co_await limit.unless_withdrawn(std::move(wait))) co_return std::unexpected(Refusal{});
  }
}

asio::awaitable<std::expected<std::optional<Pacer::Ticket>, Pacer::Refusal>> Pacer::Place::turn(
    const CallLimit& limit, Counts counts, Clock::time_point by) {
  const PaceClock& clock = *state_->clock;
  if (limit.expired(clock.now())) co_return std::unexpected(Refusal{});
  if (slots_.empty()) co_return std::optional<Ticket>{Ticket{nullptr, slots_, counts}};
  for (bool waited = false;; waited = true) {
    if (limit.withdrawn()) co_return std::unexpected(Refusal{});
    const auto now = clock.now();
    if (auto ban = state_->banned(slots_, now)) co_return std::unexpected(Refusal{std::move(ban)});
    const State::Look look = state_->look(slots_, number_, now, true);
    if (look.went) {
      in_line_ = false;
      co_return std::optional<Ticket>{Ticket{state_, slots_, counts, waited}};
    }
    if (look.earliest > limit.deadline()) co_return std::unexpected(Refusal{});
    if (now >= by) co_return std::optional<Ticket>{};
    auto wait = clock.wait_until(std::min(look.at, by));
    if (!co_await limit.unless_withdrawn(std::move(wait))) co_return std::unexpected(Refusal{});
  }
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
  return state_->estimate(slots, now) - now;
}

std::optional<Pacer::Ticket> Pacer::try_admit(std::span<const PaceSlot> slots) {
  if (slots.empty()) return Ticket{nullptr, slots};
  const auto now = state_->clock->now();
  if (state_->banned(slots, now)) return std::nullopt;
  // Behind every request in line: one that asks at once passes none of them.
  if (!state_->look(slots, State::kBehindAll, now, true).went) return std::nullopt;
  return Ticket{state_, slots};
}

Pacer::Place Pacer::line_up(std::span<const PaceSlot> slots) {
  return Place{state_, slots, slots.empty() ? 0 : state_->line_up(slots)};
}

asio::awaitable<std::expected<Pacer::Ticket, Pacer::Refusal>> Pacer::admit(std::span<const PaceSlot> slots,
                                                                         CallLimit limit, Counts counts) {
  Place place = line_up(slots);
  auto turn = co_await place.turn(limit, counts, Clock::time_point::max());
  if (!turn) co_return std::unexpected(std::move(turn.error()));
  if (!*turn) co_return std::unexpected(Refusal{});  // never: it waits for as long as its limit lets it
  co_return std::move(**turn);
}

}  // namespace zt_core::client::rest
