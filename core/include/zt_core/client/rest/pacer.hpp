// The pace of a run's REST requests within what each venue documents: a rolling window per address (every
// connector of the run shares the one the process sends from) and per account and route. Every attempt of
// ExchangeClient waits here before it is written, so the strategy's trader and every follower's account count in
// the same windows; nothing else (streams, the runtime's own deliveries) ever waits on it. The followers fill the
// address's window only up to a share of it: the rest is always the strategy's, which its followers never hold
// back.
//
//   const VenuePace pace = venue_pace(Exchange::BybitLinear);
//   std::vector<PaceSlot> slots = pace_slots(pace, "api.bybit.com", api_key, "/v5/order/create");
//   auto ticket = co_await Pacer::shared().admit(slots, limit);  // the call's deadline and withdrawal
//   if (!ticket) not_sent();
//   co_await send();  // then drop the ticket: the request counts as of its answer
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/asio.hpp"
#include "zt_core/call_limit.hpp"
#include "zt_core/client/rest/pace_lane.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"

namespace zt_core::client::rest {

// At most `requests` in any `window`.
struct RateLimit {
  std::size_t requests = 0;
  std::chrono::steady_clock::duration window{};
};

// A route's limit per account (its path as sent, without the query).
struct RouteLimit {
  std::string_view path;
  RateLimit limit;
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

  [[nodiscard]] bool empty() const noexcept { return !per_address && per_account.empty(); }
};

// One window a request counts in: the address or the account and route it belongs to, and that window's limit.
struct PaceSlot {
  std::string key;
  RateLimit limit;
  // Whose window of its own this is (its API key); empty: the address's.
  std::string account;
};

// The windows a request to `host` (its authority, "api.bybit.com") signed for `account` (empty: public) on `path`
// counts in. A follower's counts in the address's window as everyone's do, but fits only within its share.
[[nodiscard]] std::vector<PaceSlot> pace_slots(const VenuePace& pace, std::string_view host, std::string_view account,
                                               std::string_view path, PaceLane lane = PaceLane::Own);

// The venue's documented figures, less a margin (the venue counts arrivals, which the network can bunch up).
[[nodiscard]] VenuePace venue_pace(domain::exchanges::entities::Exchange exchange);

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

  // A request let through: it counts as under way until dropped, and from then on as of then.
  class Ticket {
   public:
    Ticket(std::shared_ptr<State> state, std::span<const PaceSlot> slots) noexcept
        : state_{std::move(state)}, slots_{slots} {}
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket();

   private:
    std::shared_ptr<State> state_;
    std::span<const PaceSlot> slots_;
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

  [[nodiscard]] static Pacer& shared();

  // Waits until one more request fits in every window of `slots` (which must outlive the ticket), and counts it in
  // each. Nullopt, with nothing counted, when it would not fit before the call's deadline, or the call is withdrawn
  // (at once, however long the wait had still to go), or the waiting coroutine was cancelled.
  [[nodiscard]] asio::awaitable<std::optional<Ticket>> admit(std::span<const PaceSlot> slots,
                                                             CallLimit limit);
  // The venue told the account's limit on the route of the per-account windows of `slots` (its window as the
  // slot's): from now on that, less the margin venue_pace keeps.
  void told_limit(std::span<const PaceSlot> slots, std::size_t requests);
  // Keeps what the venue tells of `account`'s limits while the hold lives; an empty account holds nothing.
  [[nodiscard]] Hold hold(std::string_view account);
  // How many windows are kept: those that still count, and those fallen silent since the last sweep.
  [[nodiscard]] std::size_t windows() const;

  Pacer();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zt_core::client::rest
