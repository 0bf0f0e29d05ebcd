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
  // A request waiting in a window's line, as those behind it see it. Which of its windows hold it up is no mark of
  // its own: it is read from its windows' lines as they stand, whenever anyone looks.
  struct Waiting {
    // Its ceiling in the window (a follower's is below the strategy's).
    std::size_t ceiling = 0;
    std::size_t cost = 1;
    // Whose request it is (its API key; empty: public): another request of the same account never passes it.
    std::string_view account;
    // Every window it waits in, its own account's included (they outlive its place): where those behind it read
    // whether this window or another holds it up.
    std::span<const PaceSlot> slots;
    // It looks to take its turn (not only to be near it): one whose turn has come waits for an earlier one of its
    // lane to go first.
    bool takes = false;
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
  // as it will stand once those ahead stepping aside let go at their horizons, the first of which is `lets_go`;
  // `earliest`, the soonest it can come however the line moves, counting only those that keep their places, and
  // `lead`, how far from now that is when it moves on with the clock (zero: a time of its own), so that it passes a
  // deadline `lead` before it.
  struct Turn {
    Clock::time_point at;
    Clock::time_point wake;
    Clock::time_point earliest;
    Clock::duration lead{};
    Clock::time_point lets_go = kNever;
  };
  // When a request of `turn` means to look again, to be woken `early` before its turn: `early` before the turn it
  // will have once those stepping aside ahead of it have let go, whatever else bounds that turn; and once that has
  // come while one of them still holds it, as the first lets go, when the line it waits behind is known (or `early`
  // before the turn it has behind them, if that comes first).
  static Clock::time_point due_of(const Turn& turn, Clock::duration early, Clock::time_point now) {
    if (turn.wake == kNever) return kNever;
    if (turn.wake - early > now) return turn.wake - early;
    const Clock::time_point known = turn.lets_go > now ? turn.lets_go : turn.wake;
    return turn.at == kNever ? known : std::min(known, turn.at - early);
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
    // An account's own window: every request in it is the account's, and holds up every one behind it here. In a
    // window every account shares (the address's), one its account's own window holds up holds no other account back.
    bool own = false;
    // The requests waiting for their turn in it (Place), in the order they are served, and how many of them are an
    // account's: in a shared window none but those can be held up elsewhere.
    std::map<LineKey, Waiting> line;
    std::size_t accounts_in_line = 0;
    // When the answers of the others came in, oldest first, and what they cost in all.
    std::deque<Answered> answered;
    std::size_t answered_cost = 0;
    // An account's own window as read so far in the step `read_step` under the lock: what stands before each
    // request read, the next to read and what all those read cost. What the line holds and the clock reads do not
    // change within a step, and the requests of the account that a shared window's walk meets ask in line order.
    std::uint64_t read_step = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::pair<LineKey, Ahead>> read;
    std::map<LineKey, Waiting>::const_iterator read_next;
    Ahead read_all;

    [[nodiscard]] std::size_t limit_for(std::size_t ceiling) const { return told > 0 ? told : ceiling; }
    [[nodiscard]] std::size_t widest() const { return std::max<std::size_t>(1, told > 0 ? told : top); }

    void forget_before(Clock::time_point since) {
      while (!answered.empty() && answered.front().at <= since) {
        answered_cost -= answered.front().cost;
        answered.pop_front();
      }
    }

    // When a request costing `cost` fits, behind `first` that stay, as the answers leave oldest first. A window that
    // holds nothing takes any request, however much it costs. kNever: not even once they have all left.
    Clock::time_point fits(Clock::time_point now, std::size_t first, std::size_t cost, std::size_t limit) const {
      const auto room = [&](std::size_t staying) { return first + staying == 0 || first + staying + cost <= limit; };
      std::size_t staying = answered_cost;
      if (room(staying)) return now;
      if (first > 0 && first + cost > limit) return kNever;  // not even once every answer has left
      for (const Answered& answer : answered) {
        staying -= answer.cost;
        if (room(staying)) return answer.at + span;
      }
      return kNever;
    }

    // When a request of `ceiling` and `cost` fits behind `ahead` as the line stands: turn_of(...).at alone.
    Clock::time_point at_of(std::size_t ceiling, std::size_t cost, Clock::time_point now, const Ahead& ahead) const {
      return fits(now, under_way + ahead.cost, cost, limit_for(ceiling));
    }

    // The turn of a request of `ceiling` and `cost` behind `ahead`, the old answers forgotten.
    Turn turn_of(std::size_t ceiling, std::size_t cost, Clock::time_point now, const Ahead& ahead) const {
      const std::size_t limit = limit_for(ceiling);
      const Clock::time_point at = fits(now, under_way + ahead.cost, cost, limit);
      const Clock::time_point firm = ahead.cost == ahead.firm ? at : fits(now, under_way + ahead.firm, cost, limit);
      Turn turn{at, at, firm, {}, ahead.lets_go};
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

    void enter(const LineKey& key, Waiting waiting) {
      const bool of_account = !waiting.account.empty();
      if (const auto [it, added] = line.insert_or_assign(key, std::move(waiting)); added && of_account)
        ++accounts_in_line;
    }
    void leave(const LineKey& key) {
      const auto it = line.find(key);
      if (it == line.end()) return;  // one asking at once is in no line
      if (!it->second.account.empty()) --accounts_in_line;
      line.erase(it);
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
  // A window is only ever forgotten with no request under way in it and none in its line: a ticket's answer always
  // finds its window, and a request in line finds every window it waits in.
  std::unordered_map<std::string, Window> windows;
  // The clients holding each account (Hold), by API key.
  std::unordered_map<std::string, std::size_t> holders;
  // The number of windows at which the next sweep runs.
  std::size_t sweep_at = kFirstSweep;
  // The place the last request to line up was given.
  std::uint64_t last_place = 0;
  // The step under the lock that reads the lines now (Window::read): each look and each stir is one.
  std::uint64_t step = 0;
  // The keys a venue refused, until when. Few and short-lived: one goes when it is next looked at past its end, or
  // at a sweep.
  std::unordered_map<std::string, Pacer::Ban> bans;

  Window& window_of(const PaceSlot& slot) {
    Window& window = windows[slot.key];
    window.span = slot.limit.window;
    window.top = std::max(window.top, slot.limit.requests);
    window.own = !slot.account.empty();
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

  // What stands before `key` in an account's own window: every request of the account before it, for as long as each
  // holds the line (one stepping aside for its horizon). Each request is read once a step (Window::read).
  Ahead ahead_in_own(Window& window, const LineKey& key, Clock::time_point now) {
    if (window.read_step != step) {
      window.read_step = step;
      window.read.clear();
      window.read_next = window.line.begin();
      window.read_all = {};
    }
    const std::size_t most = window.widest();
    for (; window.read_next != window.line.end() && window.read_next->first < key; ++window.read_next) {
      window.read.emplace_back(window.read_next->first, window.read_all);
      window.read_all.add(window.read_next->second, now, most);
    }
    const auto before = std::lower_bound(window.read.begin(), window.read.end(), key,
                                         [](const auto& entry, const LineKey& at) { return entry.first < at; });
    return before == window.read.end() ? window.read_all : before->second;
  }

  // When the request at place `number` of `slot` fits in its account's own window, as the line stands.
  Clock::time_point own_turn(const PaceSlot& slot, std::uint64_t number, Clock::time_point now) {
    Window& window = window_of(slot);
    window.forget_before(now - window.span);
    return window.at_of(slot.limit.requests, slot.cost, now, ahead_in_own(window, key_of(slot, number), now));
  }

  // Whether `window`, one every account shares, holds up `waiting` at `key` behind `ahead`, as the lines stand: its
  // turn here counting only those held up here is as late as its turn anywhere, its own account's requests held up
  // elsewhere and its account's own windows counted. A public request, and every one in an account's own window,
  // is held up where it waits.
  bool held_here(const Window& window, const LineKey& key, const Waiting& waiting, const Before& ahead,
                 Clock::time_point now) {
    if (window.own || waiting.account.empty()) return true;
    const Clock::time_point here = window.at_of(waiting.ceiling, waiting.cost, now, ahead.here);
    if (here == kNever) return true;
    if (ahead.own.cost > 0 && window.at_of(waiting.ceiling, waiting.cost, now, ahead.all()) > here) return false;
    for (const PaceSlot& slot : waiting.slots)
      if (!slot.account.empty() && slot.limit.requests > 0 && own_turn(slot, key.number, now) > here) return false;
    return true;
  }

  // A walk of a window's line in its order, reading where each request stands as the lines are now: what is before it
  // that the window holds up, what of its own account is before it held up elsewhere, and until when an earlier one
  // of its lane held up here stands behind one held up elsewhere.
  class Walk {
   public:
    Walk(State& state, Window& window, Clock::time_point now)
        : state_{state}, window_{window}, now_{now}, most_{window.widest()}, lane_until_{now} {
      window.forget_before(now - window.span);
    }

    // What holds back a request of `account` at `key`, of those walked past.
    [[nodiscard]] Before before(const LineKey& key, std::string_view account) {
      Before walked{common_, {}, key.lane == lane_ ? lane_until_ : now_};
      if (const Ahead* mine = own_of(account)) walked.own = *mine;
      return walked;
    }

    // Past the request at `key`: counted where the lines hold it up, for as long as it holds its place.
    void pass(const LineKey& key, const Waiting& waiting) {
      if (key.lane != lane_) {
        lane_ = key.lane;
        lane_until_ = now_;
      }
      if (waiting.holds_until <= now_) return;
      if (state_.held_here(window_, key, waiting, before(key, waiting.account), now_)) {
        common_.add(waiting, now_, most_);
        if (elsewhere_) lane_until_ = std::max(lane_until_, waiting.holds_until);
        return;
      }
      elsewhere_ = true;
      if (waiting.account.empty()) return;
      Ahead* mine = own_of(waiting.account);
      if (mine == nullptr) mine = &own_.emplace_back(waiting.account, Ahead{}).second;
      mine->add(waiting, now_, most_);
    }

    // What the requests walked past that the window holds up cost, those keeping their places apart.
    [[nodiscard]] const Ahead& common() const noexcept { return common_; }

   private:
    Ahead* own_of(std::string_view account) {
      if (account.empty()) return nullptr;
      // An account's requests come in runs (a burst): the last one found is the likeliest.
      if (last_ < own_.size() && own_[last_].first == account) return &own_[last_].second;
      for (std::size_t i = 0; i < own_.size(); ++i)
        if (own_[i].first == account) {
          last_ = i;
          return &own_[i].second;
        }
      return nullptr;
    }

    State& state_;
    Window& window_;
    const Clock::time_point now_;
    const std::size_t most_;
    Ahead common_;
    // Those of each account held up elsewhere, which still hold back its own requests behind them.
    std::vector<std::pair<std::string_view, Ahead>> own_;
    std::size_t last_ = 0;
    // The lane walked, until when those of it walked past hold the later ones of it (now: none does), and whether
    // one held up elsewhere stood before them.
    std::size_t lane_ = std::numeric_limits<std::size_t>::max();
    Clock::time_point lane_until_;
    bool elsewhere_ = false;
  };

  // What holds back the request of `account` at `key` in `window`, as the lines stand now.
  Before before(Window& window, const LineKey& key, std::string_view account, Clock::time_point now) {
    if (window.own) {
      window.forget_before(now - window.span);
      return Before{ahead_in_own(window, key, now), {}, now};
    }
    Walk walk{*this, window, now};
    for (auto it = window.line.begin(); it != window.line.end() && it->first < key; ++it)
      walk.pass(it->first, it->second);
    return walk.before(key, account);
  }

  // Where a request stands in one of its windows: its turn there, and until when an earlier one of its lane holds it.
  struct Reading {
    Turn turn;
    Clock::time_point lane_until;

    // Where it stands here and in another of its windows together: the latest turn of the two, the first of those
    // stepping aside to let go, and the later hold of its lane.
    void join(const Reading& there) {
      turn.at = std::max(turn.at, there.turn.at);
      turn.wake = std::max(turn.wake, there.turn.wake);
      turn.earliest = std::max(turn.earliest, there.turn.earliest);
      turn.lead = std::max(turn.lead, there.turn.lead);
      turn.lets_go = std::min(turn.lets_go, there.turn.lets_go);
      lane_until = std::max(lane_until, there.lane_until);
    }
  };
  Reading read(const PaceSlot& slot, std::uint64_t number, std::string_view account, Clock::time_point now) {
    Window& window = window_of(slot);
    const Before ahead = before(window, key_of(slot, number), account, now);
    return {window.turn_of(slot.limit.requests, slot.cost, now, ahead.all()), ahead.lane_until};
  }

  // Something that decides the turns in `window` changed: every request parked in its line whose turn, read in all of
  // its windows, may now come sooner than it means to look again, or prove late before then, is woken, in the line's
  // order; the walk ends where those that keep their places fill the window, since none behind them can go before
  // one of those does.
  void stir(Window& window, Clock::time_point now) {
    if (window.line.empty()) return;
    ++step;
    Walk walk{*this, window, now};
    for (auto& [key, waiting] : window.line) {
      if (waiting.waker && waiting.wakes_at > now) {
        const Before ahead = walk.before(key, waiting.account);
        Reading reading{window.turn_of(waiting.ceiling, waiting.cost, now, ahead.all()), ahead.lane_until};
        for (const PaceSlot& slot : waiting.slots) {
          if (slot.limit.requests == 0) continue;
          const auto other = windows.find(slot.key);
          if (other == windows.end() || &other->second == &window) continue;
          reading.join(read(slot, key.number, waiting.account, now));
        }
        const Turn& turn = reading.turn;
        // One that would take its turn come behind an earlier one of its lane is woken by that one's going.
        const bool behind_lane = waiting.takes && turn.at <= now && reading.lane_until > now;
        const auto due = std::min(behind_lane ? reading.lane_until : due_of(turn, waiting.early, now),
                                  refused_at(waiting.deadline, turn.lead));
        if (due < waiting.wakes_at) {
          waiting.waker->notify();
          waiting.wakes_at = now;
        }
      }
      walk.pass(key, waiting);
      const std::size_t staying = window.under_way + walk.common().firm;
      if (staying > 0 && staying >= window.limit_for(waiting.ceiling)) break;
    }
  }

  // Each window of `slots` that is still kept, changed by `change`, and then, every change made, each stirred: a
  // change in one window (an account's) changes what another (the address's) holds up.
  template <typename Change>
  void change_windows(std::span<const PaceSlot> slots, Clock::time_point now, const Change& change) {
    for (const PaceSlot& slot : slots) {
      if (slot.limit.requests == 0) continue;
      // A window forgotten since (a host's, by forget_host) has nothing of it.
      if (const auto it = windows.find(slot.key); it != windows.end()) change(slot, it->second);
    }
    stir_all(slots, now);
  }

  void stir_all(std::span<const PaceSlot> slots, Clock::time_point now) {
    for (const PaceSlot& slot : slots) {
      if (slot.limit.requests == 0) continue;
      if (const auto it = windows.find(slot.key); it != windows.end()) stir(it->second, now);
    }
  }

  // When one more request of `slot` would fit in `window` as things stand, the requests under way taken as answered
  // now and those waiting in line as let through now: an estimate, which counts nothing.
  Clock::time_point estimate_in(Window& window, const PaceSlot& slot, Clock::time_point now) {
    const std::size_t limit = window.limit_for(slot.limit.requests);
    const std::size_t first = window.under_way + before(window, key_of(slot, kBehindAll), slot.account, now).all().cost;
    const Clock::time_point at = window.fits(now, first, slot.cost, limit);
    return at == kNever ? now + slot.limit.window : at;
  }

  // How long one more request of `slots` would wait as things stand.
  Clock::time_point estimate(std::span<const PaceSlot> slots, Clock::time_point now) {
    std::lock_guard lock{mutex};
    sweep_if_due(now);
    ++step;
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
  // Where the request at place `number` of `slots` stands at `now` (Reading): its turn is the latest of its windows'
  // (kNever: not known before the line changes). `take` and its turn now: it goes, counted under way in each window
  // and out of line, unless an earlier one of its lane still waits in one of them. Otherwise, with `park`, each
  // window's line notes whom to wake; `parks_at` is when it looks again by itself (kNever: only once woken).
  struct Look : Reading {
    Clock::time_point parks_at = kNever;
    bool went = false;
  };
  Look look(std::span<const PaceSlot> slots, std::uint64_t number, Clock::time_point now, bool take,
            const Park* park = nullptr) {
    std::lock_guard lock{mutex};
    sweep_if_due(now);
    ++step;
    Look look{{Turn{now, now, now}, now}};
    const std::string_view account = account_of(slots);
    for (const PaceSlot& slot : slots)
      if (slot.limit.requests > 0) look.join(read(slot, number, account, now));
    // Whoever looks first, a later one of a lane takes no room an earlier one of it is counted in: it goes once that
    // one has.
    const bool behind_lane = look.lane_until > now;
    if (take && look.turn.at <= now && !behind_lane) {
      for (const PaceSlot& slot : slots) {
        if (slot.limit.requests == 0) continue;
        Window& window = windows[slot.key];
        window.under_way += slot.cost;
        window.leave(key_of(slot, number));
      }
      // Going, it counts as it did waiting for everyone behind it, but for the later ones of its lane that waited for
      // it to go first, which only one held up elsewhere standing before it makes wait: where the line holds an
      // account's request held up elsewhere, it is read again.
      for (const PaceSlot& slot : slots) {
        if (slot.limit.requests == 0) continue;
        if (Window& window = windows[slot.key]; !window.own && window.accounts_in_line > 0) stir(window, now);
      }
      look.went = true;
      return look;
    }
    if (park != nullptr) {
      const auto due = take && look.turn.at <= now ? look.lane_until : due_of(look.turn, park->early, now);
      look.parks_at = std::min({due, park->until, refused_at(park->deadline, look.turn.lead)});
    }
    for (const PaceSlot& slot : slots) {
      if (slot.limit.requests == 0) continue;
      Window& window = windows[slot.key];
      const auto it = window.line.find(key_of(slot, number));
      if (it == window.line.end()) continue;  // one asking at once is in no line
      Waiting& waiting = it->second;
      // Back in its place as it looks: a connection it stepped aside to open is open, or it means to go.
      waiting.holds_until = kNever;
      if (park != nullptr) {
        waiting.waker = park->waker;
        waiting.wakes_at = look.parks_at;
        waiting.early = park->early;
        waiting.deadline = park->deadline;
        waiting.takes = take;
      }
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
        window_of(slot).enter(key_of(slot, number), Waiting{slot.limit.requests, slot.cost, account, slots});
  }

  // Back at place `number` in the same step as its turn given back unsent (`unsent`, when it had one) leaves the
  // windows: the wake that giving it back makes finds it still first.
  void rejoin(std::span<const PaceSlot> slots, std::uint64_t number, std::span<const PaceSlot> unsent) {
    const auto now = clock->now();
    std::lock_guard lock{mutex};
    join(slots, number);
    change_windows(unsent, now, [](const PaceSlot& slot, Window& window) { window.under_way -= slot.cost; });
  }

  void leave_line(std::span<const PaceSlot> slots, std::uint64_t number) {
    const auto now = clock->now();
    std::lock_guard lock{mutex};
    change_windows(slots, now, [&](const PaceSlot& slot, Window& window) { window.leave(key_of(slot, number)); });
  }

  void step_aside(std::span<const PaceSlot> slots, std::uint64_t number, Clock::time_point until) {
    const auto now = clock->now();
    std::lock_guard lock{mutex};
    change_windows(slots, now, [&](const PaceSlot& slot, Window& window) {
      if (const auto it = window.line.find(key_of(slot, number)); it != window.line.end())
        it->second.holds_until = std::min(it->second.holds_until, until);
    });
  }

  // The account's own windows of `slots` take the told limit, and then every window of them is stirred: a lower
  // limit there leaves the address's to other accounts, a higher one takes it back.
  void told(std::span<const PaceSlot> slots, std::size_t requests) {
    const auto now = clock->now();
    std::lock_guard lock{mutex};
    for (const PaceSlot& slot : slots) {
      if (slot.account.empty() || slot.limit.requests == 0) continue;
      Window& window = window_of(slot);
      window.told = with_margin(RateLimit{requests, slot.limit.window}).requests;
      if (window.account.empty()) window.account = slot.account;
    }
    stir_all(slots, now);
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
    if (look.turn.earliest > limit.deadline()) co_return std::unexpected(Refusal{});
    if (look.turn.at != State::kNever && look.turn.at <= now + ahead) co_return std::expected<void, Refusal>{};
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
    if (look.turn.earliest > limit.deadline() || now >= limit.deadline()) co_return std::unexpected(Refusal{});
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
