// The pace of a run's REST requests and stream connections within what each venue documents: a rolling window per
// address (every connector of the run shares the one the process sends from) and per account and route. Every
// attempt of ExchangeClient takes its place in line here, opens its connection once its turn is near and waits for
// its turn once that is open, before it is signed and written, and every
// stream connection whose venue limits them before it is dialled (ws::open_websocket), so the strategy's trader and
// every follower's account count in the
// same windows; nothing else (the runtime's own deliveries) ever waits on it. The figures are the venue's: its route
// table, in its own folder, is the VenuePace its connector hands its ExchangeClient; nothing here knows a venue.
// The followers fill the address's window only up to a share of it: the rest is always the strategy's, which its
// followers never hold back.
//
//   std::vector<PaceSlot> slots = pace_slots(pace, "api.bybit.com", api_key, "/v5/order/create");
//   Pacer::Place place = Pacer::shared().line_up(slots);  // its place in line, first come, first served
//   if (!co_await place.near(limit, 500ms)) not_sent();  // its turn near; it holds nothing meanwhile
//   auto connection = co_await open();  // no dial or handshake holds a turn
//   auto ticket = co_await place.turn(limit, Pacer::Counts::OnceSent, now + 500ms);  // its deadline, withdrawal
//   if (!ticket) not_sent(ticket.error().ban);  // held by the venue's refusal, past its deadline or withdrawn
//   if (!*ticket) again();  // not within the half second: the connection goes back to its pool while it waits
//   auto outcome = co_await send(sign());
//   if (may_have_left(outcome)) (*ticket)->sent();  // then drop it: it counts as of its answer; else never
//
// A venue that refuses for its limits ("too many", a ban) holds a key for as long as it says: Pacer::ban, and until
// then every request counting in that key fails at once, not sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/asio.hpp"
#include "zt_core/call_limit.hpp"
#include "zt_core/client/rest/common.hpp"
#include "zt_core/client/rest/pace_lane.hpp"
#include "zt_core/client/rest/rate_limit.hpp"

namespace zt_core::client::rest {

// What one request counts for in its route's window, read from the body it sends (a batch counts each of its
// orders where the venue counts them so); at least one.
using RequestCost = std::size_t (*)(std::string_view body);

// A route's limit per account (its path as sent, without the query) and what a request to it costs there; no cost:
// one a request.
struct RouteLimit {
  std::string_view path;
  RateLimit limit;
  RequestCost cost = nullptr;
};

// How a venue counts one of its routes beyond the address and the account, from its own table of limits: the limit
// it shares with other routes, and whether it counts in the account's order count. A route no row names has a limit
// of its own, its method and path. What a venue's refusal for one of them holds is exactly that (HoldKeys).
//
//   {POST, "/api/v4/futures/usdt/orders", "placements"}     // 10 a second with the batch and the amendments
//   {DELETE, "/api/v4/futures/usdt/orders/{id}", "cancels"}  // 200 a second with the cancel-all
//   {POST, "/fapi/v1/order", {}, true}                       // counts in the unfilled order count
struct CountedRoute {
  common::HTTPMethod method = common::HTTPMethod::GET;
  // As the route table writes it: a "{name}" stands for any one segment.
  std::string_view path;
  // The limit it shares with every row naming the same ("placements"), as a refusal tells of it; empty: its own.
  std::string_view limit;
  // It counts in the account's order count (a venue's "new orders": placements, and amendments where counted).
  bool counts_orders = false;
};

// The pace a venue documents. A venue without one is not paced.
struct VenuePace {
  // Every request to the venue's hosts from one address; none: no such limit.
  std::optional<RateLimit> per_address;
  // Requests of one account to one route, until the venue tells the account's own.
  std::vector<RouteLimit> per_account;
  // The response header in which the venue tells the account's limit on the route answered (an account may have
  // had its limits raised); empty: none.
  std::string_view limit_header;
  // Of the per-address window, what a follower's request may fill it up to (counting everyone's): the rest is
  // left to the strategy's own requests.
  double follower_share = 0.75;
  // The part of the venue whose per-account limits count apart from those of its other parts (a Bybit business
  // line: one account's placements on spot and on linear fill windows of their own, each told its own limit); it
  // names the account's windows. Empty: the venue counts an account's route as one.
  std::string_view line;
  // The routes the venue counts together in a limit of the account's, or in its order count: what a refusal for
  // those limits holds. It paces nothing by itself.
  std::vector<CountedRoute> counted;

  [[nodiscard]] bool empty() const noexcept { return !per_address && per_account.empty(); }
};

// One window a request counts in: the address or the account and route it belongs to, and that window's limit.
struct PaceSlot {
  std::string key;
  RateLimit limit;
  // Whose window of its own this is (its API key); empty: the address's.
  std::string account;
  // What the request counts for in this window. One that costs more than the whole limit still goes into an empty
  // window, as the venue takes it (and refuses what it cannot).
  std::size_t cost = 1;
};

// The windows a request to `host` (its authority, "api.bybit.com") signed for `account` (empty: public) on `path`
// counts in, costing what its route's cost makes of `body`. A follower's counts in the address's window as
// everyone's do, but fits only within its share.
[[nodiscard]] std::vector<PaceSlot> pace_slots(const VenuePace& pace, std::string_view host, std::string_view account,
                                               std::string_view path, PaceLane lane = PaceLane::Own,
                                               std::string_view body = {});

// The keys windows and bans are kept by: every request from the address to `host`, every request of an account
// (its API key) there. A key may hold an API key, so it never reaches a log line or an error text.
namespace pace_key {
[[nodiscard]] std::string address(std::string_view host);
[[nodiscard]] std::string account(std::string_view host, std::string_view account);
}  // namespace pace_key

// The window a connection to a stream `host` (its authority) counts in, where its venue limits them to `limit` from
// one address: shared by every stream of the process to that host. A follower's stream fills it only up to the
// followers' share: connection_slots(limit, host, lane) in connection_lanes.hpp.
[[nodiscard]] std::vector<PaceSlot> connection_slots(RateLimit limit, std::string_view host);

// Documented figures less the margin with_margin keeps, for every limit of the table.
[[nodiscard]] VenuePace with_margin(VenuePace documented);

// Where the pace reads the time and waits: the steady clock, or a test's own, which it moves by hand, so that the
// pace's tests wait for no window to pass.
class PaceClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~PaceClock() = default;
  [[nodiscard]] virtual time_point now() const = 0;
  // Until the clock reads `at` or later; false when the waiting coroutine was cancelled first.
  [[nodiscard]] virtual asio::awaitable<bool> wait_until(time_point at) const = 0;
};

// The steady clock, with a timer of the waiting coroutine's executor.
[[nodiscard]] std::shared_ptr<const PaceClock> steady_pace_clock();

// Rolling windows by key, shared by the whole process: an address is the process's, whichever connector sends.
// A request counts from the moment it is let through until its answer is in, and then as of that moment: the venue
// counts it when it arrives, which is somewhere in between, so no window the venue counts can hold more than the
// limit, however the network delays some requests and not others.
//
// Accounts come and go (a follower deleted, a Trader dropped) and their windows go after them: a window with no
// request under way and no answer within its span holds nothing that can delay a request, and is forgotten, unless
// it keeps what the venue told of an account that a client still holds (Hold). They are swept out whenever the
// windows have doubled in number since the last sweep: a request pays for no walk of them but its share of one, and
// there are never more than twice as many as counted at the last sweep (or 64).
class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  struct State;
  class Place;

  // When a turn let through counts once its ticket is dropped: whatever became of it (a stream connection's attempt,
  // which the venue may count however far it got), or only once its request is marked sent (Ticket::sent), so that
  // a request ending before its first byte left (not assembled, withdrawn, its connection refused) wherever it
  // ends gives its turn back by itself.
  enum class Counts : unsigned char { Always, OnceSent };

  // A request let through: it counts as under way until dropped, and from then on as of then (or never: a
  // Counts::OnceSent ticket never marked sent gives its turn back).
  class Ticket {
   public:
    Ticket(std::shared_ptr<State> state, std::span<const PaceSlot> slots, Counts counts = Counts::Always,
           bool waited = false) noexcept
        : state_{std::move(state)}, slots_{slots}, spent_{counts == Counts::Always}, waited_{waited} {}
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket();

    // Its request may have left (its first byte is on its way, or it was answered): it counts once dropped.
    void sent() noexcept { spent_ = true; }
    // Its turn was not there when it asked: it waited for a window to pass (or for answers to come in) first.
    [[nodiscard]] bool waited() const noexcept { return waited_; }

   private:
    friend class Place;
    // Gives the turn back, or counts it as of now: the end of every ticket.
    void end() noexcept;

    std::shared_ptr<State> state_;
    std::span<const PaceSlot> slots_;
    bool spent_ = true;
    bool waited_ = false;
  };

  // A client's claim on what the venue tells of its account's limits: while any is held, the account's told limits
  // stay however long it sends nothing, since the venue goes on applying them (a limit lowered for the account
  // would be exceeded if the pace fell back to the documented one). Once the last one is dropped they go with the
  // windows, and a client that comes for the account later starts from the documented figures, as a new process
  // would.
  class Hold {
   public:
    Hold() = default;
    Hold(std::shared_ptr<State> state, std::string account) noexcept
        : state_{std::move(state)}, account_{std::move(account)} {}
    Hold(Hold&& other) noexcept = default;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();

   private:
    std::shared_ptr<State> state_;
    std::string account_;
  };

  // A key the venue refused for a while: nothing counting in it is let through before `until`.
  struct Ban {
    Clock::time_point until;
    // What to tell of it: who refused whose requests, until when, in the venue's words; never the key.
    std::string told;
  };
  // Why admit let a request not through: a ban on one of its keys, or none when its deadline had passed or it
  // would not fit before it, or its caller gave up while it waited.
  struct Refusal {
    std::optional<Ban> ban;
  };

  // A request's place in the line its windows keep of their waiting requests, from line_up() until its turn comes
  // (turn()) or it is dropped. The line is served first come, first served: in every window of its slots a request
  // takes room only once it fits behind the requests before it that the window holds up (the line stands the
  // strategy's own before its followers', whatever their places; one held up by another of its windows, an
  // account's own, holds no other account back in the address's, but every later request of its own account), and
  // whoever looks first, it takes no room that an earlier one of its lane is counted in. Which window holds up a
  // request is read from the lines as they stand whenever anyone looks, never kept from its own last look. Its
  // place is its number, given as it lines up, and is kept through every wait until its turn, and again when its turn
  // was given back unused (rejoin()). A waiting request is parked in its windows' lines and woken by what decides
  // its turn, wherever that changes (an account's window changing what holds up that account's requests in the
  // address's wakes those behind them there): an answer in, a turn given back unsent, a place leaving the line, one
  // ahead stepping aside, going or its horizon ending, a ban, a told limit, and its own timer for the room the
  // window's oldest answers leave and for the moment its turn could no longer come by its deadline, when it is
  // refused.
  class Place {
   public:
    Place() = default;
    Place(std::shared_ptr<State> state, std::span<const PaceSlot> slots, std::uint64_t number) noexcept
        : state_{std::move(state)}, slots_{slots}, number_{number} {}
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    ~Place();

    // Waits, holding nothing but its place, until its turn is due within `ahead`: every request before it taken to
    // go as soon as it can, and those under way to hold their room until answered. Refused as admit is, the bound
    // read from the line as it is: only those ahead that keep their places count (not one stepping aside), each in
    // its own lane's figures. Behind one stepping aside, it is woken `ahead` before the turn it has once that one's
    // horizon has passed, whatever else bounds that turn (its account's window, the answers ahead), and is near from
    // that horizon on if it ends later. For a caller with work to do before it takes its turn (a connection to
    // open): a burst paced over seconds does that work for what its windows let through within `ahead`, not for each
    // of its requests.
    [[nodiscard]] asio::awaitable<std::expected<void, Refusal>> near(const CallLimit& limit, Clock::duration ahead);
    // While its caller does that work: for `ahead` at most it holds back those behind it as it did, and after that
    // none of them (a connection slow to open holds no other request back for longer).
    void aside(Clock::duration ahead) noexcept;
    // Waits for its turn until `by`: a ticket (and it is out of line), or none when `by` came first (it keeps its
    // place, and its caller lets go of what it holds while it waits again); refused as admit is.
    [[nodiscard]] asio::awaitable<std::expected<std::optional<Ticket>, Refusal>> turn(const CallLimit& limit,
                                                                                      Counts counts,
                                                                                      Clock::time_point by);
    // Back in line at the place it had, after the turn it was given went unused (its connection was found closed),
    // with the ticket of that turn when it has one: given back unsent in the same step, so that none behind it takes
    // the turn it gives back (one that may have been sent counts as of now).
    void rejoin(std::optional<Ticket> unsent) noexcept;

   private:
    void leave() noexcept;

    std::shared_ptr<State> state_;
    std::span<const PaceSlot> slots_;
    std::uint64_t number_ = 0;
    bool in_line_ = true;
  };

  // The process's, on the steady clock.
  [[nodiscard]] static Pacer& shared();

  // Waits in line (Place) until one more request fits in every window of `slots` (which must outlive the ticket),
  // and counts it in each. Refused at once when the call's deadline has passed (with no slots too), while one of its
  // keys is banned (also when the ban comes while it waits), when it would not fit before the call's deadline, when
  // the call is withdrawn (at once, however long the wait had still to go), or when the waiting coroutine was
  // cancelled; nothing is counted then.
  // `counts`: when the turn counts (Counts).
  [[nodiscard]] asio::awaitable<std::expected<Ticket, Refusal>> admit(std::span<const PaceSlot> slots,
                                                                      CallLimit limit, Counts counts = Counts::Always);
  // A place in the line of every window of `slots` (which must outlive it), behind every request already in it.
  [[nodiscard]] Place line_up(std::span<const PaceSlot> slots);
  // A ticket at once when one more request of `slots` fits now and none of its keys is banned; otherwise nothing is
  // counted. For a caller that says it is held back only where it is: a zero from turn_in may be taken by another
  // caller before this one's admit, and one that then waits would never have said so.
  [[nodiscard]] std::optional<Ticket> try_admit(std::span<const PaceSlot> slots);
  // How long one more request of `slots` would wait as things stand (zero: it goes now), the requests under way taken
  // as answered now; counts nothing. For a caller that says it is held back before it waits.
  [[nodiscard]] Clock::duration turn_in(std::span<const PaceSlot> slots) const;
  // Bans `key` until `until` (a later ban already on it stays, told as it was). True when the key was not banned
  // until then: the first refusal of those that answer the requests already under way.
  bool ban(const std::string& key, Clock::time_point until, std::string told);
  // Lifts the bans on every key of `host` and forgets its windows (its connections' included) that hold nothing
  // under way: what a test's stand-in played on a port the next one may be given.
  void forget_host(std::string_view host);
  // The venue told the account's limit on the route of the per-account windows of `slots` (its window as the
  // slot's): from now on that, less the margin with_margin keeps.
  void told_limit(std::span<const PaceSlot> slots, std::size_t requests);
  // Keeps what the venue tells of `account`'s limits while the hold lives; an empty account holds nothing.
  [[nodiscard]] Hold hold(std::string_view account);
  // How many windows are kept: those that still count, and those fallen silent since the last sweep.
  [[nodiscard]] std::size_t windows() const;

  explicit Pacer(std::shared_ptr<const PaceClock> clock = steady_pace_clock());

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zt_core::client::rest
