// Rolling windows of sent requests and connections by key, each request counted for its cost, and the bans venues
// put on keys.
#include "zt_core/client/rest/pacer.hpp"

#include "zt_core/client/rest/connection_lanes.hpp"
#include "zt_core/immortal.hpp"
#include "zt_core/sync/detail/waker.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <variant>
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
  using Waker = sync::detail::Waker;
  static constexpr Clock::time_point kNever = Clock::time_point::max();

  struct Answered {
    Clock::time_point at;
    std::size_t cost = 1;
  };
  // A window's line is ordered by lane, then by place: the strategy's requests (the higher ceiling in the address's
  // window) stand before every follower's, and each lane is served first come, first served.
  struct LineKey {
    std::size_t lane = 0;
    std::uint64_t number = 0;
    auto operator<=>(const LineKey&) const = default;
  };
  static LineKey key_of(const PaceSlot& slot, std::uint64_t number) {
    return {std::numeric_limits<std::size_t>::max() - slot.limit.requests, number};
  }
  // A request waiting in a window's line, as those behind it see it.
  struct Waiting {
    // Its ceiling in the window (a follower's is below the strategy's).
    std::size_t ceiling = 0;
    std::size_t cost = 1;
    // Whose request it is (its API key; empty: public): another request of the same account never passes it.
    std::string_view account;
    // This window is one that holds it up (or none does, and it goes next): those behind it leave it its room here.
    // One that its account's own window holds up leaves this one (the address's) to the other accounts behind it,
    // however its turn here reads counting its own account's requests before it.
    bool held_here = true;
    // Its turn here is the latest of its windows': a change here that brings it sooner wakes it.
    bool bound_here = true;
    // It looks to take its turn (not only to be near it), and whether it waits, its turn come, for an earlier one
    // of its lane to go first.
    bool takes = false;
    bool behind_lane = false;
    // Until when it holds those behind it back: for a while only once it steps aside (its connection opening).
    Clock::time_point holds_until = kNever;
    // The waiter parked on it, when it looks again by itself (its own timer), and how long before its turn it means
    // to be woken (near): a change of the line that brings that sooner wakes it.
    std::shared_ptr<Waker> waker;
    Clock::time_point wakes_at = kNever;
    Clock::duration early{};
    // Its call's deadline: a change here that proves its turn late before it means to look again wakes it too.
    Clock::time_point deadline = kNever;
  };
  // What the requests before one in a window's line that hold it back here cost (`cost`), what those of them that
  // keep their places for as long as they wait cost (`firm`: none stepping aside; `bounded`: each at most what a
  // window lets through at once), and when the first of those stepping aside stops holding it back.
  struct Ahead {
    std::size_t cost = 0;
    std::size_t firm = 0;
    std::size_t bounded = 0;
    Clock::time_point lets_go = kNever;

    void add(const Waiting& waiting, Clock::time_point now, std::size_t widest) {
      if (waiting.holds_until <= now) return;
      cost += waiting.cost;
      if (waiting.holds_until == kNever) {
        firm += waiting.cost;
        bounded += std::min(waiting.cost, widest);
      } else {
        lets_go = std::min(lets_go, waiting.holds_until);
      }
    }
    void add(const Ahead& other) {
      cost += other.cost;
      firm += other.firm;
      bounded += other.bounded;
      lets_go = std::min(lets_go, other.lets_go);
    }
  };
  // What holds back a request in a window's line: those before it held up there, and those of its own account
  // before it held up elsewhere (its account's own windows), which go before it but hold no other account back.
  // `lane_until`: until when an earlier one of its lane held up there holds it (kNever: until that one goes or
  // leaves; now: none does), which it lets go first where one held up elsewhere stands before that one: counted by
  // neither, it may take the room the earlier one is counted in as soon as its own window lets it.
  struct Before {
    Ahead here;
    Ahead own;
    Clock::time_point lane_until;

    [[nodiscard]] Ahead all() const {
      Ahead ahead = here;
      ahead.add(own);
      return ahead;
    }
  };
  // When a request fits in a window: `at` as the line stands, every request before it taken to stay until answered
  // (kNever: not before some of those under way or ahead are answered, which a change of the line announces); `wake`,
  // when that may come sooner by itself (one ahead stepping aside lets go); `earliest`, the soonest it can come
  // however the line moves, counting only those that keep their places, and `lead`, how far from now that is when it
  // moves on with the clock (zero: a time of its own), so that it passes a deadline `lead` before it.
  struct Turn {
    Clock::time_point at;
    Clock::time_point wake;
    Clock::time_point earliest;
    Clock::duration lead{};
  };
  // When a request of `turn` means to look again, to be woken `early` before its turn: a turn known only as after
  // the horizon of one ahead stepping aside is due `early` before that horizon too, and once that has come, at the
  // horizon itself, when the line it waits behind is known.
  static Clock::time_point due_of(const Turn& turn, Clock::duration early, Clock::time_point now) {
    if (turn.at != kNever) return std::min(turn.wake, turn.at - early);
    if (turn.wake == kNever || turn.wake - early <= now) return turn.wake;
    return turn.wake - early;
  }
  // The moment a deadline of `deadline` is passed by a turn whose soonest moves on `lead` ahead of the clock: from
  // then on it provably cannot come in time (kNever: no such moment, or none comes before the deadline itself).
  static Clock::time_point refused_at(Clock::time_point deadline, Clock::duration lead) {
    if (deadline == kNever || lead <= Clock::duration::zero()) return kNever;
    return deadline - lead + Clock::duration{1};
  }
  struct Window {
    // The slot's window: how long an answer counts in it.
    Clock::duration span{};
    // What the venue told of this account's limit; 0: the slot's own.
    std::size_t told = 0;
    // The account told of, whose holds keep `told`.
    std::string account;
    // What the requests let through and not yet answered cost.
    std::size_t under_way = 0;
    // The highest ceiling of the requests that count in it: what it lets through in a span at most.
    std::size_t top = 0;
    // The requests waiting for their turn in it (Place), in the order they are served.
    std::map<LineKey, Waiting> line;
    // When the answers of the others came in, oldest first, and what they cost in all.
    std::deque<Answered> answered;
    std::size_t answered_cost = 0;

    [[nodiscard]] std::size_t limit_for(std::size_t ceiling) const { return told > 0 ? told : ceiling; }
    [[nodiscard]] std::size_t widest() const { return std::max<std::size_t>(1, told > 0 ? told : top); }

    void forget_before(Clock::time_point since) {
      while (!answered.empty() && answered.front().at <= since) {
        answered_cost -= answered.front().cost;
        answered.pop_front();
      }
    }

    // What holds back the request at `key` of `account` here: those before it held up here, and those of its own
    // account before it wherever they are held up.
    Before ahead_of(const LineKey& key, std::string_view of, Clock::time_point now) const {
      Before before{{}, {}, now};
      const std::size_t most = widest();
      bool elsewhere = false;
      for (auto it = line.begin(); it != line.end() && it->first < key; ++it) {
        const Waiting& waiting = it->second;
        if (waiting.holds_until <= now) continue;
        if (waiting.held_here) {
          before.here.add(waiting, now, most);
          if (elsewhere && it->first.lane == key.lane)
            before.lane_until = std::max(before.lane_until, waiting.holds_until);
        } else {
          elsewhere = true;
          if (!of.empty() && waiting.account == of) before.own.add(waiting, now, most);
        }
      }
      return before;
    }

    // When a request costing `cost` fits, behind `first` that stay, as the answers leave oldest first. A window that
    // holds nothing takes any request, however much it costs. kNever: not even once they have all left.
    Clock::time_point fits(Clock::time_point now, std::size_t first, std::size_t cost, std::size_t limit) const {
      const auto room = [&](std::size_t staying) { return first + staying == 0 || first + staying + cost <= limit; };
      std::size_t staying = answered_cost;
      if (room(staying)) return now;
      for (const Answered& answer : answered) {
        staying -= answer.cost;
        if (room(staying)) return answer.at + span;
      }
      return kNever;
    }

    // The turn of a request of `ceiling` and `cost` behind `ahead`, the old answers forgotten.
    Turn turn_of(std::size_t ceiling, std::size_t cost, Clock::time_point now, const Ahead& ahead) const {
      const std::size_t limit = limit_for(ceiling);
      const Clock::time_point at = fits(now, under_way + ahead.cost, cost, limit);
      const Clock::time_point firm = ahead.cost == ahead.firm ? at : fits(now, under_way + ahead.firm, cost, limit);
      Turn turn{at, at, firm};
      if (firm < at) turn.wake = std::min(at, std::max(firm, ahead.lets_go));
      if (firm == kNever) {
        // Not before what stays now and what keeps its place ahead have been let through: a span each for as much as
        // the widest ceiling lets through, every request going as soon as it can and answered at once.
        const std::size_t most = std::max(widest(), limit);
        const std::size_t before = std::min(under_way, most) + ahead.bounded + std::min(cost, limit);
        const std::size_t spans = before > limit ? std::max<std::size_t>(1, (before - limit + most - 1) / most) : 1;
        turn.lead = span * static_cast<Clock::rep>(spans);
        turn.earliest = now + turn.lead;
      }
      return turn;
    }

    // Something that decides the turns here changed: every request parked in line whose turn this window may now let
    // come sooner than it means to look again, or prove late before then, is woken, in the line's order; the walk ends
    // where those that keep their places fill the window, since none behind them can go before one of those does.
    void stir(Clock::time_point now) {
      if (line.empty()) return;
      forget_before(now - span);
      const std::size_t most = widest();
      Ahead common;
      // Those of an account held up elsewhere, which still hold back its own requests behind them.
      std::vector<std::pair<std::string_view, Ahead>> own;
      const auto own_of = [&](std::string_view account) -> Ahead* {
        for (auto& [whose, ahead] : own)
          if (whose == account) return &ahead;
        return nullptr;
      };
      // Until when those of the lane walked hold the later ones of it, which let them go first (now: none does), and
      // whether one held up elsewhere stood before them.
      std::size_t lane = std::numeric_limits<std::size_t>::max();
      Clock::time_point lane_until = now;
      bool elsewhere = false;
      for (auto& [key, waiting] : line) {
        if (key.lane != lane) {
          lane = key.lane;
          lane_until = now;
        }
        Ahead* mine = waiting.account.empty() ? nullptr : own_of(waiting.account);
        if (waiting.bound_here && waiting.waker && waiting.wakes_at > now) {
          Ahead ahead = common;
          if (mine != nullptr) ahead.add(*mine);
          const Turn turn = turn_of(waiting.ceiling, waiting.cost, now, ahead);
          // One that would take its turn come behind an earlier one of its lane is woken by that one's going.
          const bool behind_lane = waiting.takes && turn.at <= now && lane_until > now;
          const auto due = std::min(behind_lane ? lane_until : due_of(turn, waiting.early, now),
                                    refused_at(waiting.deadline, turn.lead));
          if (due < waiting.wakes_at) {
            waiting.waker->notify();
            waiting.wakes_at = now;
          }
        }
        if (waiting.held_here) {
          common.add(waiting, now, most);
          if (elsewhere && waiting.holds_until > now) lane_until = std::max(lane_until, waiting.holds_until);
        } else if (waiting.holds_until > now) {
          elsewhere = true;
        }
        if (!waiting.held_here && !waiting.account.empty()) {
          if (mine == nullptr) mine = &own.emplace_back(waiting.account, Ahead{}).second;
          mine->add(waiting, now, most);
        }
        const std::size_t staying = under_way + common.firm;
        if (staying > 0 && staying >= limit_for(waiting.ceiling)) break;
      }
    }

    // One of `lane` before `next` went: the later ones of its lane that would take their turn and waited for it to go
    // first look again, up to the first that still holds the rest (its going takes nobody's turn sooner otherwise).
    void let_lane_on(std::map<LineKey, Waiting>::iterator next, std::size_t lane, Clock::time_point now) {
      for (; next != line.end() && next->first.lane == lane; ++next) {
        Waiting& waiting = next->second;
        if (waiting.behind_lane && waiting.waker && waiting.wakes_at > now) {
          waiting.waker->notify();
          waiting.wakes_at = now;
        }
        if (waiting.held_here && waiting.holds_until > now) return;
      }
    }

    // Every request parked in line looks again now.
    void wake_all(Clock::time_point now) {
      for (auto& [key, waiting] : line)
        if (waiting.waker) {
          waiting.waker->notify();
          waiting.wakes_at = now;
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
  // The keys a venue refused, until when. Few and short-lived: one goes when it is next looked at past its end, or
  // at a sweep.
  std::unordered_map<std::string, Pacer::Ban> bans;

  Window& window_of(const PaceSlot& slot) {
    Window& window = windows[slot.key];
    window.span = slot.limit.window;
    window.top = std::max(window.top, slot.limit.requests);
    return window;
  }

  // The account a request of `slots` is sent for: what keeps its requests in the order they came.
  static std::string_view account_of(std::span<const PaceSlot> slots) {
    for (const PaceSlot& slot : slots)
      if (!slot.account.empty()) return slot.account;
    return {};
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

  // A request parked in line whose key is banned is refused at once: every one parked looks again (a ban's key may
  // be none of the windows it waits in, and bans are rare).
  bool ban(const std::string& key, Clock::time_point until, std::string told, Clock::time_point now) {
    std::lock_guard lock{mutex};
    Pacer::Ban& ban = bans[key];  // a new one has long ended
    const bool was_held = ban.until > now;
    if (!was_held || until > ban.until) {
      ban = Pacer::Ban{until, std::move(told)};
      for (auto& [_, window] : windows) window.wake_all(now);
    }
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
    const std::size_t limit = window.limit_for(slot.limit.requests);
    window.forget_before(now - slot.limit.window);
    const std::size_t first =
        window.under_way + window.ahead_of(key_of(slot, kBehindAll), slot.account, now).all().cost;
    const Clock::time_point at = window.fits(now, first, slot.cost, limit);
    return at == kNever ? now + slot.limit.window : at;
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

  // How a waiter that does not go parks: on `waker`, woken by a change of the line that brings its turn within
  // `early` of now, or proves it past `deadline`, and looking again by itself by `until` at the latest (its deadline,
  // its caller's bound) and when its turn could no longer come by its deadline.
  struct Park {
    std::shared_ptr<Waker> waker;
    Clock::duration early{};
    Clock::time_point until = kNever;
    Clock::time_point deadline = kNever;
  };
  // Where the request at place `number` of `slots` stands at `now`: its turn is the latest of its windows'
  // (kNever: not known before the line changes). `take` and its turn now: it goes, counted under way in each window
  // and out of line, unless an earlier one of its lane still waits in one of them. Otherwise each window's line notes
  // whether that window holds it up, for those behind it there, and with `park` whom to wake; `parks_at` is when it
  // looks again by itself (kNever: only once woken).
  struct Look {
    Clock::time_point at;
    Clock::time_point wake;
    Clock::time_point earliest;
    Clock::duration lead{};
    Clock::time_point lane_until;
    Clock::time_point parks_at = kNever;
    bool went = false;
  };
  // What look() notes of one window of the request it looks at: its turn there, and that turn as the requests held up
  // there alone make it (not its own account's held up elsewhere).
  struct Noted {
    Clock::time_point at;
    Clock::time_point here;
  };
  // What look() notes of each window of the request it looks at: kept, so that a look allocates nothing.
  std::vector<Noted> turns;
  Look look(std::span<const PaceSlot> slots, std::uint64_t number, Clock::time_point now, bool take,
            const Park* park = nullptr) {
    std::lock_guard lock{mutex};
    sweep_if_due(now);
    Look look{now, now, now, {}, now};
    const std::string_view account = account_of(slots);
    // Each window's turn, in the order of `slots`: a few a request (its address, its account).
    turns.clear();
    for (const PaceSlot& slot : slots) {
      if (slot.limit.requests == 0) {
        turns.push_back({now, now});
        continue;
      }
      Window& window = window_of(slot);
      window.forget_before(now - window.span);
      const Before before = window.ahead_of(key_of(slot, number), account, now);
      const Turn turn = window.turn_of(slot.limit.requests, slot.cost, now, before.all());
      const Clock::time_point here =
          before.own.cost == 0 ? turn.at : window.turn_of(slot.limit.requests, slot.cost, now, before.here).at;
      turns.push_back({turn.at, here});
      look.at = std::max(look.at, turn.at);
      look.wake = std::max(look.wake, turn.wake);
      look.earliest = std::max(look.earliest, turn.earliest);
      look.lead = std::max(look.lead, turn.lead);
      look.lane_until = std::max(look.lane_until, before.lane_until);
    }
    // Whoever looks first, a later one of a lane takes no room an earlier one of it is counted in: it goes once that
    // one has.
    const bool behind_lane = look.lane_until > now;
    if (take && look.at <= now && !behind_lane) {
      for (const PaceSlot& slot : slots) {
        if (slot.limit.requests == 0) continue;
        Window& window = windows[slot.key];
        window.under_way += slot.cost;
        const LineKey key = key_of(slot, number);
        if (const auto it = window.line.find(key); it != window.line.end())  // one asking at once is in no line
          window.let_lane_on(window.line.erase(it), key.lane, now);
      }
      look.went = true;
      return look;
    }
    if (park != nullptr) {
      const Turn turn{look.at, look.wake, look.earliest, look.lead};
      const auto due = take && look.at <= now ? look.lane_until : due_of(turn, park->early, now);
      look.parks_at = std::min({due, park->until, refused_at(park->deadline, look.lead)});
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].limit.requests == 0) continue;
      Window& window = windows[slots[i].key];
      const auto it = window.line.find(key_of(slots[i], number));
      if (it == window.line.end()) continue;
      Waiting& waiting = it->second;
      // In an account's own window every request is that account's: none passes one before it. In the address's it
      // is held up there only when that window would hold it up without its own account's queue before it.
      const bool own_window = !slots[i].account.empty();
      const bool held = own_window || turns[i].here >= look.at;
      const bool let_go = waiting.held_here && !held;
      waiting.held_here = held;
      waiting.bound_here = own_window || turns[i].at >= look.at;
      waiting.holds_until = kNever;
      if (park != nullptr) {
        waiting.waker = park->waker;
        waiting.wakes_at = look.parks_at;
        waiting.early = park->early;
        waiting.deadline = park->deadline;
        waiting.takes = take;
        waiting.behind_lane = take && look.at <= now && behind_lane;
      }
      // Those of other accounts behind it here no longer leave it its room.
      if (let_go) window.stir(now);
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
    const std::string_view account = account_of(slots);
    for (const PaceSlot& slot : slots)
      if (slot.limit.requests > 0)
        window_of(slot).line[key_of(slot, number)] = Waiting{slot.limit.requests, slot.cost, account};
  }

  // Back at place `number` in the same step as its turn given back unsent (`unsent`, when it had one) leaves the
  // windows: the wake that giving it back makes finds it still first.
  void rejoin(std::span<const PaceSlot> slots, std::uint64_t number, std::span<const PaceSlot> unsent) {
    const auto now = clock->now();
    std::lock_guard lock{mutex};
    join(slots, number);
    change_windows(unsent, now, [](const PaceSlot& slot, Window& window) { window.under_way -= slot.cost; });
  }

  // Each window of `slots` that is still kept, changed by `change`, and then stirred.
  template <typename Change>
  void change_windows(std::span<const PaceSlot> slots, Clock::time_point now, const Change& change) {
    for (const PaceSlot& slot : slots) {
      if (slot.limit.requests == 0) continue;
      // A window forgotten since (a host's, by forget_host) has nothing of it.
      const auto it = windows.find(slot.key);
      if (it == windows.end()) continue;
      change(slot, it->second);
      it->second.stir(now);
    }
  }

  void leave_line(std::span<const PaceSlot> slots, std::uint64_t number) {
    const auto now = clock->now();
    std::lock_guard lock{mutex};
    change_windows(slots, now, [&](const PaceSlot& slot, Window& window) { window.line.erase(key_of(slot, number)); });
  }

  void step_aside(std::span<const PaceSlot> slots, std::uint64_t number, Clock::time_point until) {
    const auto now = clock->now();
    std::lock_guard lock{mutex};
    change_windows(slots, now, [&](const PaceSlot& slot, Window& window) {
      if (const auto it = window.line.find(key_of(slot, number)); it != window.line.end())
        it->second.holds_until = std::min(it->second.holds_until, until);
    });
  }

  void told(std::span<const PaceSlot> slots, std::size_t requests) {
    const auto now = clock->now();
    std::lock_guard lock{mutex};
    for (const PaceSlot& slot : slots) {
      if (slot.account.empty() || slot.limit.requests == 0) continue;
      Window& window = window_of(slot);
      window.told = with_margin(RateLimit{requests, slot.limit.window}).requests;
      if (window.account.empty()) window.account = slot.account;
      window.stir(now);
    }
  }

  void answered(std::span<const PaceSlot> slots) {
    std::lock_guard lock{mutex};
    // Read once the lock is held: an answer noted earlier than it came (its thread kept waiting for the lock by a
    // sweep) would leave its window early and let the next requests through before the venue's window has passed.
    const auto now = clock->now();
    change_windows(slots, now, [&](const PaceSlot& slot, Window& window) {
      window.under_way -= slot.cost;
      window.answered.push_back(Answered{now, slot.cost});
      window.answered_cost += slot.cost;
    });
  }

  void unspent(std::span<const PaceSlot> slots) {
    const auto now = clock->now();
    std::lock_guard lock{mutex};
    change_windows(slots, now, [&](const PaceSlot& slot, Window& window) { window.under_way -= slot.cost; });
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

void Pacer::Place::rejoin(std::optional<Ticket> unsent) noexcept {
  if (!state_ || in_line_) return;
  std::span<const PaceSlot> given_back;
  if (unsent && unsent->state_ == state_ && !unsent->spent_) {
    given_back = unsent->slots_;
    unsent->state_.reset();  // given back below, in the step that takes the place again
  }
  unsent.reset();  // one that may have been sent counts as of now, as it would dropped
  state_->rejoin(slots_, number_, given_back);
  in_line_ = true;
}

void Pacer::Place::aside(Clock::duration ahead) noexcept {
  if (state_ && in_line_) state_->step_aside(slots_, number_, state_->clock->now() + std::max(ahead, ahead.zero()));
}

namespace {

// Until `waker` is notified or `clock` reads `at` (kNever: only the former); false when the waiting coroutine was
// cancelled first.
asio::awaitable<bool> parked(sync::detail::Waker& waker, const PaceClock& clock, PaceClock::time_point at) {
  using namespace asio::experimental::awaitable_operators;
  if (at == PaceClock::time_point::max()) co_return co_await waker.wait();
  // Named, not temporaries in the awaited call: GCC 12 destroys the temporaries of a co_await twice.
  auto timer = clock.wait_until(at);
  auto woken = waker.wait();
  const auto first = co_await (std::move(timer) || std::move(woken));
  co_return std::visit([](bool done) { return done; }, first);
}

}  // namespace

asio::awaitable<std::expected<void, Pacer::Refusal>> Pacer::Place::near(const CallLimit& limit,
                                                                       Clock::duration ahead) {
  ahead = std::max(ahead, Clock::duration::zero());
  const PaceClock& clock = *state_->clock;
  // A call past its deadline sends nothing more, though its request would go at once: its caller has given up.
  if (limit.expired(clock.now())) co_return std::unexpected(Refusal{});
  if (slots_.empty()) co_return std::expected<void, Refusal>{};
  // Made once it has to wait: a request whose turn is near at once parks nowhere.
  State::Park park{nullptr, ahead, limit.deadline(), limit.deadline()};
  for (;;) {
    if (limit.withdrawn()) co_return std::unexpected(Refusal{});
    const auto now = clock.now();
    if (auto ban = state_->banned(slots_, now)) co_return std::unexpected(Refusal{std::move(ban)});
    const State::Look look = state_->look(slots_, number_, now, false, park.waker ? &park : nullptr);
    if (look.earliest > limit.deadline()) co_return std::unexpected(Refusal{});
    if (look.at != State::kNever && look.at <= now + ahead) co_return std::expected<void, Refusal>{};
    if (now >= limit.deadline()) co_return std::unexpected(Refusal{});
    if (!park.waker) {  // parked in the same look that finds its turn, so no change of the line can come between
      park.waker = std::make_shared<sync::detail::Waker>();
      continue;
    }
    auto wait = parked(*park.waker, clock, look.parks_at);
    if (!co_await limit.unless_withdrawn(std::move(wait))) co_return std::unexpected(Refusal{});
  }
}

asio::awaitable<std::expected<std::optional<Pacer::Ticket>, Pacer::Refusal>> Pacer::Place::turn(
    const CallLimit& limit, Counts counts, Clock::time_point by) {
  const PaceClock& clock = *state_->clock;
  if (limit.expired(clock.now())) co_return std::unexpected(Refusal{});
  if (slots_.empty()) co_return std::optional<Ticket>{Ticket{nullptr, slots_, counts}};
  State::Park park{nullptr, Clock::duration::zero(), std::min(by, limit.deadline()), limit.deadline()};
  for (bool waited = false;;) {
    if (limit.withdrawn()) co_return std::unexpected(Refusal{});
    const auto now = clock.now();
    if (auto ban = state_->banned(slots_, now)) co_return std::unexpected(Refusal{std::move(ban)});
    const State::Look look = state_->look(slots_, number_, now, true, park.waker ? &park : nullptr);
    if (look.went) {
      in_line_ = false;
      co_return std::optional<Ticket>{Ticket{state_, slots_, counts, waited}};
    }
    if (look.earliest > limit.deadline() || now >= limit.deadline()) co_return std::unexpected(Refusal{});
    if (now >= by) co_return std::optional<Ticket>{};
    if (!park.waker) {
      park.waker = std::make_shared<sync::detail::Waker>();
      continue;
    }
    waited = true;
    auto wait = parked(*park.waker, clock, look.parks_at);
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
