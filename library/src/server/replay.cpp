// A follower's replay of the leader's requests, step by step from its backlog, the cancels of its orders that no
// longer answer an open order of the leader's, and the resync of a follower that fell behind.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <utility>
#include <vector>

#include "kestrelia/runtime/runtime.hpp"
#include "kestrelia/trader/outcome.hpp"
#include "kestrelia/trader/trader.hpp"
#include "state.hpp"
#include "zt_core/call_scope.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/escaped.hpp"

namespace kestrelia::server {

void copy_owed_again(Follower& follower, const OwedCancel& settle) {
  ZT_LOG_WARN(kLogTarget, "[FOLLOWING_THREAD] The leader's cancel of its order {} failed, and its order may still "
              "stand: follower {}, which cancelled its order {} answering it, places its copy again",
              zt_core::text::escaped(settle.leader_id), zt_core::text::escaped(follower.info.user_id),
              zt_core::text::escaped(settle.own_client_id));
  follower.owed->due_now();
}

namespace replay {

using strategy::CurrencyPair;
using strategy::StrategyRequest;
using strategy::StrategyResponse;
using zt_core::text::escaped;

// One request on the follower's strategy, as one of its calls; nothing once the follower has stopped.
asio::awaitable<std::optional<StrategyResponse>> serve_on(Follower& follower, StrategyRequest request) {
  auto strategy = co_await follower.strategy.lock();
  if (!strategy || !**strategy) co_return std::nullopt;
  auto response = co_await runtime::handle_strategy_request(std::move(request), ***strategy, follower.calls);
  ZT_LOG_DEBUG(kLogTarget, "[FOLLOWING_THREAD] Follower {} answered {}", escaped(follower.info.user_id),
               response.debug());
  co_return response;
}

std::string follower_name(const Follower& follower) { return zt_core::text::escaped_str(follower.info.user_id); }

// Whether the step this runs in was cut off by the follower's stop (replay_backlog): nothing awaited from then on
// completes.
asio::awaitable<bool> cut_off() {
  co_return (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
}

// Refusals of one thing owed told at info level (a warning for a copy's first); the next is an error line that says
// it goes on, and later ones are told at debug level only.
constexpr int kToldRefusals = 3;

std::int64_t ms(std::chrono::steady_clock::duration wait) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
}

zt_core::log::Level refusal_level(int refusals, zt_core::log::Level first) {
  if (refusals == 1) return first;
  if (refusals <= kToldRefusals) return zt_core::log::Level::Info;
  if (refusals == kToldRefusals + 1) return zt_core::log::Level::Error;
  return zt_core::log::Level::Debug;
}

// How one call of what the follower owes (a placement, a cancel, a look-up) failed. Held: the exchange's hold on
// such calls (its refusal of an earlier one) kept it back unsent, so no try of it was made; `wait` is what is left
// of the hold. Otherwise it was tried and refused: Away when that found the exchange away (trader::venue_away), and
// `wait` is the least wait its refusal named.
struct Failed {
  enum class Kind { Refused, Away, Held };
  Kind kind = Kind::Refused;
  std::chrono::steady_clock::duration wait{};
  [[nodiscard]] bool held() const { return kind == Kind::Held; }
};

Failed failed(const std::optional<strategy::RateHold>& hold, bool away) {
  using Duration = std::chrono::steady_clock::duration;
  const Duration wait = hold ? std::chrono::duration_cast<Duration>(hold->left) : Duration{};
  if (hold && !hold->sent) return {Failed::Kind::Held, wait};
  return {away ? Failed::Kind::Away : Failed::Kind::Refused, wait};
}
Failed failed(const Error& error) { return failed(strategy::rate_hold(error), trader::venue_away(error)); }
Failed failed(const StrategyResponse& response) { return failed(response.hold(), response.venue_away()); }

// A call held back unsent (`call` names it): no try was made, so it counts no refusal and tells of no failure. The
// next try of what the follower owes comes as the hold ends, the waits as they were, and the rest of this try waits
// for it: whoever holds the call leaves it owed as it was, and ends the try.
void held_back(Follower& follower, const Failed& held, const std::string& call) {
  const auto wait = follower.owed->held(held.wait);
  ZT_LOG_DEBUG(kLogTarget, "[FOLLOWING_THREAD] Follower {} did not send {}: its exchange holds such calls back; it "
               "tries again in {} ms", follower_name(follower), call, ms(wait));
}

// The order's cancel went through, or a look-up found it ended: when the leader's cancel it answered failed
// meanwhile, its copy is owed again, at once.
void own_gone(Server::State& state, Follower& follower, const OwedCancel& settle) {
  if (state.pairing.own_cancelled(follower.counterparts, settle.own_client_id)) copy_owed_again(follower, settle);
}

using zt_core::domain::exchanges::entities::StillOpen;
using zt_core::domain::exchanges::entities::UnifiedOpenOrders;

// The follower's open orders, read once a pair at the start of one try of what it owes: every owed cancel on that
// pair is told by it whether its order still stands, where a look-up each would cost a request or two apiece
// (after an outage a follower may owe hundreds, each of them waiting on the one before). An order the list left
// out is not known to stand or to have ended.
class OpenListed {
 public:
  // Whether the order of `settle` is open, as its pair's list says; nullopt when its pair was not read, or its
  // read failed.
  [[nodiscard]] std::optional<StillOpen> open(const OwedCancel& settle) const {
    for (const auto& [pair, orders] : read_)
      if (pair == settle.symbol)
        return orders ? std::optional{orders->still_open({.client_id = settle.own_client_id})} : std::nullopt;
    return std::nullopt;
  }
  [[nodiscard]] bool has(const CurrencyPair& pair) const {
    return std::any_of(read_.begin(), read_.end(), [&](const auto& entry) { return entry.first == pair; });
  }
  // What the list of `settle`'s pair left out, for a line.
  [[nodiscard]] std::string left_out(const OwedCancel& settle) const {
    for (const auto& [pair, orders] : read_)
      if (pair == settle.symbol && orders) return orders->named();
    return {};
  }
  void add(CurrencyPair pair, std::optional<UnifiedOpenOrders> orders) {
    read_.emplace_back(std::move(pair), std::move(orders));
  }

 private:
  std::vector<std::pair<CurrencyPair, std::optional<UnifiedOpenOrders>>> read_;
};

// Reads the open orders of each pair an owed cancel that is looked up first is on. A read that fails leaves its
// cancels to their own look-ups; one that finds the exchange away ends the reads, and sets `away`.
asio::awaitable<OpenListed> list_open(Follower& follower, const std::vector<OwedCancel>& cancels, bool& away) {
  OpenListed listed;
  if (!follower.open_orders) co_return listed;
  for (const OwedCancel& settle : cancels) {
    if (!settle.look_first() || listed.has(settle.symbol)) continue;
    auto listing = zt_core::under(follower.calls, [&] { return follower.open_orders(settle.symbol); });
    auto orders = co_await std::move(listing);
    if (!orders && failed(orders.error()).held()) {
      held_back(follower, failed(orders.error()), "its read of its open orders on " + settle.symbol.to_string());
      away = true;
      co_return listed;
    }
    if (!orders) {
      ZT_LOG_DEBUG(kLogTarget, "[FOLLOWING_THREAD] Follower {} could not list its open orders on {}: {}",
                   follower_name(follower), settle.symbol.to_string(), orders.error().message());
      listed.add(settle.symbol, std::nullopt);
      away = trader::venue_away(orders.error());
      if (away) co_return listed;
      continue;
    }
    listed.add(settle.symbol, std::move(*orders));
  }
  co_return listed;
}

// Before a cancel is sent again, the order is looked up (in `listed` when its pair was read, else on its own): the
// earlier cancel may have gone through with its answer lost (the exchange then refuses another, "order not
// exists"). True when the order is known to have ended or not to be on the account, so that nothing is left to
// cancel. A look-up that finds the exchange away, or that its hold kept back, sets `stopped`.
asio::awaitable<bool> looked_up_gone(Follower& follower, const OwedCancel& settle, const OpenListed* listed,
                                     std::optional<Failed>& stopped) {
  if (!settle.look_first()) co_return false;
  const auto open = listed ? listed->open(settle) : std::nullopt;
  if (open == StillOpen::Yes) co_return false;
  if (open == StillOpen::No) {
    ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] Follower {} does not find its order {} answering {}, whose cancel got "
                "no answer or was refused, among its open orders: nothing is left to cancel", follower_name(follower),
                escaped(settle.own_client_id), settle.leader_order());
    co_return true;
  }
  if (open == StillOpen::NotKnown)
    ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] Follower {} cannot tell from its open orders whether its order {} "
                "answering {} stands: the list left out {}; it looks the order up, or sends its cancel",
                follower_name(follower), escaped(settle.own_client_id), settle.leader_order(),
                listed->left_out(settle));
  if (!follower.find_order) co_return false;
  auto finding =
      zt_core::under(follower.calls, [&] { return follower.find_order(settle.own_client_id, settle.symbol); });
  auto found = co_await std::move(finding);
  if (!found) {
    const Failed failure = failed(found.error());
    if (!failure.held())
      ZT_LOG_DEBUG(kLogTarget, "[FOLLOWING_THREAD] Follower {} could not look up its order {}: {}",
                   follower_name(follower), escaped(settle.own_client_id), found.error().message());
    if (failure.kind != Failed::Kind::Refused) stopped = failure;
    co_return false;
  }
  if (*found && (*found)->open) co_return false;
  ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] Follower {} looked up its order {} answering {}, whose cancel got no "
              "answer or was refused: {}, so nothing is left to cancel", follower_name(follower),
              escaped(settle.own_client_id), settle.leader_order(),
              *found ? "it has ended" : "the exchange does not list it");
  co_return true;
}

// One try of the cancel of an order of the follower's: it was taken for it in the pairing first, so no other way of
// the follower's (a cancel of the leader's, the end of the leader's order, a resync, a try of what it owes) cancels
// it meanwhile. A refused cancel (a time-out, a rate limit, an exchange that is down) leaves the order paired and
// owed a cancel, tried again on the follower's backoff and when its stream is back, until the order is known to
// have ended (the cancel went through, or its own stream told of its end). False when the exchange was away: its
// look-up or its cancel said so (trader::venue_away).
asio::awaitable<bool> cancel_own(Server::State& state, Follower& follower, OwedCancel settle,
                                 const OpenListed* listed = nullptr) {
  std::optional<Failed> stopped;
  if (co_await looked_up_gone(follower, settle, listed, stopped)) {
    own_gone(state, follower, settle);
    co_return true;
  }
  if (stopped && stopped->held()) {
    held_back(follower, *stopped,
              fmt::format("its look-up of its order {} answering {}, before its cancel", escaped(settle.own_client_id),
                          settle.leader_order()));
    state.pairing.give_back(follower.counterparts, Owed{.cancels = {std::move(settle)}});
    co_return false;
  }
  if (stopped) {
    // Left owed as it was, for the next try: the cancel would only meet the outage too.
    (void)state.pairing.cancel_failed(follower.counterparts, settle.own_client_id);
    (void)follower.owed->refused();
    co_return false;
  }
  // Named, not a temporary in the awaited call: GCC 12 destroys a converted temporary of a co_await twice.
  StrategyRequest cancel{strategy::request::Cancel{strategy::new_request_id(), settle.own_client_id, settle.symbol}};
  auto response = co_await serve_on(follower, std::move(cancel));
  if (response && !response->error()) {
    // Its exchange answers again. A look-up answered does not count: a cancel or a copy refused right after one
    // would be tried again at once, and again.
    follower.owed->answered();
    own_gone(state, follower, settle);
    co_return true;
  }
  // The follower stopped (its trader is gone): its stop gave what it owed a last try already.
  if (!response) co_return true;
  const Failed failure = failed(*response);
  if (failure.held()) {
    held_back(follower, failure,
              fmt::format("its cancel of its order {} answering {}", escaped(settle.own_client_id),
                          settle.leader_order()));
    state.pairing.give_back(follower.counterparts, Owed{.cancels = {std::move(settle)}});
    co_return false;
  }
  const auto refusals = state.pairing.cancel_failed(follower.counterparts, settle.own_client_id);
  if (!refusals) co_return !response->venue_away();  // its own stream told of its end meanwhile
  const auto wait = follower.owed->refused(failure.wait);
  const auto level = refusal_level(*refusals, zt_core::log::Level::Info);
  if (level != zt_core::log::Level::Error)
    ZT_LOG(level, kLogTarget, "[FOLLOWING_THREAD] Follower {} could not cancel its order {} answering {}: {}; it "
           "tries again in {} ms", follower_name(follower), escaped(settle.own_client_id), settle.leader_order(),
           *response->error(), ms(wait));
  else
    ZT_LOG_ERROR(kLogTarget,
                 "[FOLLOWING_THREAD] Follower {} could not cancel its order {} answering {} ({}) in {} tries: {}; it "
                 "goes on trying, at least every {} ms and at once when the follower's order stream is back, until "
                 "that order has ended",
                 follower_name(follower), escaped(settle.own_client_id), settle.leader_order(),
                 settle.leader_outcome(), *refusals, *response->error(), ms(state.options.owed_retry_limit));
  co_return !response->venue_away();
}

void log_settle(const Follower& follower, const OwedCancel& settle) {
  switch (settle.cause) {
    case OwedCancel::Cause::LeaderCancelled: return;  // the leader's own cancel, replayed: nothing to tell
    case OwedCancel::Cause::LeaderEnded:
      ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] The leader's order {} {}: follower {} cancels its order {}",
                  escaped(settle.leader_id), settle.leader_outcome(), follower_name(follower),
                  escaped(settle.own_client_id));
      return;
    case OwedCancel::Cause::LeaderLost:
      ZT_LOG_WARN(kLogTarget, "[FOLLOWING_THREAD] The leader's order {} {}: follower {} cancels its order {}",
                  escaped(settle.leader_id), settle.leader_outcome(), follower_name(follower),
                  escaped(settle.own_client_id));
      return;
    case OwedCancel::Cause::FollowerStopped: return;  // told as it was placed
    case OwedCancel::Cause::LeaderFailed:
    case OwedCancel::Cause::Unanswered:
      ZT_LOG_WARN(kLogTarget,
                  "[FOLLOWING_THREAD] The leader's order {}: follower {} cancels its order {} placed in answer",
                  settle.leader_outcome(), follower_name(follower), escaped(settle.own_client_id));
      return;
  }
}

asio::awaitable<void> settle_own(Server::State& state, Follower& follower, OwedCancel settle) {
  log_settle(follower, settle);
  co_await cancel_own(state, follower, std::move(settle));
}

// A leader's cancel names the leader's order: the follower cancels its own order answering it, and sends nothing
// when it holds none (never the leader's id, which on an account shared with the leader is the leader's order).
asio::awaitable<void> replay_cancel(Server::State& state, Follower& follower, const strategy::request::Cancel& cancel) {
  if (state.pairing.cancel_failed_before(cancel.id)) {
    ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] The leader's cancel of its order {} failed before follower {} came to "
                "it: the follower keeps its order answering it", escaped(cancel.order_id), follower_name(follower));
    co_return;
  }
  auto own = state.pairing.take_answer_to(follower.counterparts, cancel.order_id);
  if (!own && state.pairing.settled_on_placing(follower.counterparts, cancel.order_id)) {
    ZT_LOG_DEBUG(kLogTarget,
                 "[FOLLOWING_THREAD] Follower {} did not copy the leader's order {}, or cancelled its copy when it "
                 "placed it",
                 follower_name(follower), escaped(cancel.order_id));
    co_return;
  }
  if (!own) {
    ZT_LOG_INFO(kLogTarget,
                "[FOLLOWING_THREAD] Follower {} holds no order answering the leader's order {}: its cancel is not "
                "replayed",
                follower_name(follower), escaped(cancel.order_id));
    co_return;
  }
  co_await settle_own(state, follower, std::move(*own));
}

// The pair of a leader's placement request; nullopt for any other request.
std::optional<CurrencyPair> placement_pair(const StrategyRequest& request) {
  if (const auto* placed = request.placement()) return placed->symbol;
  return std::nullopt;
}


// The copy owed as it is; past what the follower keeps, the one owed longest is given up.
void keep_owed(Server::State& state, Follower& follower, OwedCopy copy) {
  if (auto given_up = state.pairing.owe_copy(follower.counterparts, std::move(copy)))
    ZT_LOG_ERROR(kLogTarget, "[FOLLOWING_THREAD] Follower {} owes more copies than it keeps: it gives up its copy of "
                 "{}, which is not placed", follower_name(follower),
                 state.pairing.leader_order_of(given_up->request->id()));
}

// The follower could not place its copy: owed, tried again as a cancel is, until placed or no longer wanted.
void owe_copy(Server::State& state, Follower& follower, OwedCopy copy, const std::string& refusal) {
  ++copy.refusals;
  const int refusals = copy.refusals;
  const std::string leader_order = state.pairing.leader_order_of(copy.request->id());
  keep_owed(state, follower, std::move(copy));
  const auto wait = follower.owed->refused();
  const auto level = refusal_level(refusals, zt_core::log::Level::Warn);
  if (level != zt_core::log::Level::Error)
    ZT_LOG(level, kLogTarget, "[FOLLOWING_THREAD] Follower {} could not place its copy of {}: {}; it tries again in "
           "{} ms, and at once when the follower's order stream is back, unless the leader's order ends unfilled",
           follower_name(follower), leader_order, refusal, ms(wait));
  else
    ZT_LOG_ERROR(kLogTarget, "[FOLLOWING_THREAD] Follower {} could not place its copy of {} in {} tries: {}; it goes "
                 "on trying, at least every {} ms and at once when the follower's order stream is back, unless the "
                 "leader's order ends unfilled",
                 follower_name(follower), leader_order, refusals, refusal, ms(state.options.owed_retry_limit));
}

// The leader's placement `request` for `quantity` instead of its own.
std::shared_ptr<const StrategyRequest> sized(const StrategyRequest& request, double quantity) {
  StrategyRequest copy = request;
  if (auto* placed = copy.placement()) placed->quantity = quantity;
  return std::make_shared<const StrategyRequest>(std::move(copy));
}

// The leader's placement `request` sent under the client id `client_id`, or under the trader's own when it is
// empty: never under an id the leader's request came with, which on an account shared with the leader would be
// the leader's order.
StrategyRequest sent_as(const StrategyRequest& request, const std::string& client_id) {
  StrategyRequest copy = request;
  std::optional<std::string> id;
  if (!client_id.empty()) id = client_id;
  if (auto* placed = copy.placement()) placed->client_order_id = std::move(id);
  return copy;
}

// Orders of the follower's handed back for their cancel: cancelled now, or, in a step the follower's stop cut off
// (nothing awaited completes any more), left owed for its last tries.
asio::awaitable<void> cancel_now_or_owe(Server::State& state, Follower& follower, std::vector<OwedCancel> settles) {
  const bool cut = co_await cut_off();
  for (auto& settle : settles) {
    if (cut)
      (void)state.pairing.cancel_failed(follower.counterparts, settle.own_client_id);
    else
      co_await settle_own(state, follower, std::move(settle));
  }
}

// The copy got no answer, or the follower's stop cut its placement off: it may stand under its client id. It is
// paired with the leader's order as a placed one is, so that it follows that order once its stream or a look-up
// tells that it stands, and it is never placed again while that is open.
asio::awaitable<void> copy_outcome_unknown(Server::State& state, Follower& follower, const OwedCopy& copy,
                                  const std::string& failure) {
  const std::string leader_order = state.pairing.leader_order_of(copy.request->id());
  if (copy.client_id.empty()) {
    // The trader chose the id, which nobody knows now: named and left to the user.
    ZT_LOG_ERROR(kLogTarget, "[FOLLOWING_THREAD] Follower {} got no answer to its copy of {}: {}; the copy is not "
                 "placed again, so that it is never held twice: check the follower's account",
                 follower_name(follower), leader_order, failure);
    co_return;
  }
  ZT_LOG_WARN(kLogTarget, "[FOLLOWING_THREAD] Follower {} got no answer to its copy {} of {}: {}; {}",
              follower_name(follower), escaped(copy.client_id), leader_order, failure,
              follower.find_order ? "it looks that copy up, and follows it should it stand"
                                  : "it follows that copy should its order stream tell of it");
  auto settles = state.pairing.own_outcome_unknown(follower.counterparts, copy.request->id(), copy);
  if (follower.find_order) (void)follower.owed->refused();
  co_await cancel_now_or_owe(state, follower, std::move(settles));
}

// What a look-up of a refused copy found: it stands or has ended (Found), it is not there, or nobody knows; Held
// when the exchange's hold kept the look-up back unsent.
enum class Lookup { Found, NotThere, Unknown, Held };

// Before a refused copy is sent again under its client id, it is looked up: a refusal may have come after the
// exchange took it (a gateway's answer, say). One that stands is paired as a placed copy.
asio::awaitable<Lookup> found_placed(Server::State& state, Follower& follower, const OwedCopy& copy) {
  if (!follower.find_order) co_return Lookup::Unknown;
  auto finding = zt_core::under(follower.calls, [&] { return follower.find_order(copy.client_id, copy.symbol); });
  auto found = co_await std::move(finding);
  if (!found && failed(found.error()).held()) {
    held_back(follower, failed(found.error()),
              fmt::format("its look-up of its copy {} of {}, whose placement was refused", escaped(copy.client_id),
                          state.pairing.leader_order_of(copy.request->id())));
    co_return Lookup::Held;
  }
  if (!found) co_return Lookup::Unknown;
  if (!*found) co_return Lookup::NotThere;
  ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] Follower {} found its copy {} of {}, whose placement was refused, on "
              "its account: {}", follower_name(follower), escaped(copy.client_id),
              state.pairing.leader_order_of(copy.request->id()),
              (*found)->open ? "it follows the leader's order from now on" : "it has ended");
  if (!(*found)->open) co_return Lookup::Found;
  trader::OrderResponse placed;
  placed.client_order_id.value = copy.client_id;
  placed.exchange_order_id.value = (*found)->exchange_order_id;
  auto settles = state.pairing.own_placed(follower.counterparts, copy.request->id(), placed, copy);
  co_await cancel_now_or_owe(state, follower, std::move(settles));
  co_return Lookup::Found;
}

// Places the follower's copy of a placement of the leader's. A copy is not placed when the leader's order is already
// known to have ended unfilled, and only what filled when it ended partly filled; one placed is paired with the
// leader's order, or cancelled at once when the leader holds no open order for it; one refused is owed; one that
// got no answer is paired by its client id and looked up. False when its answer found the exchange away.
asio::awaitable<bool> place_copy(Server::State& state, Follower& follower, OwedCopy copy) {
  auto plan = state.pairing.to_copy(follower.counterparts, copy);
  if (auto& ended = plan.skip) {
    ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] {} {} before follower {} copied it: no copy is placed",
                ended->leader_id.empty() ? std::string{"The leader's placement"}
                                         : "The leader's order " + zt_core::text::escaped_str(ended->leader_id),
                ended->leader_outcome(), follower_name(follower));
    // A refusal may have come after the exchange took the copy (a gateway's answer): looked up, a copy that stands
    // is paired, and so cancelled along with the leader's order; one nobody can tell of yet (its look-up failed, or
    // was held back unsent) is paired as of unknown outcome, and so looked up again and cancelled should it stand.
    if (copy.refusals == 0 || copy.client_id.empty()) co_return true;
    const Lookup looked = co_await found_placed(state, follower, copy);
    if (looked != Lookup::Unknown && looked != Lookup::Held) co_return true;
    if (looked == Lookup::Unknown)
      ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] Follower {} could not look up its copy {} of {}, whose placement "
                  "was refused: it is kept as of unknown outcome, and cancelled should it stand",
                  follower_name(follower), escaped(copy.client_id), state.pairing.leader_order_of(copy.request->id()));
    auto settles = state.pairing.own_outcome_unknown(follower.counterparts, copy.request->id(), copy);
    co_await cancel_now_or_owe(state, follower, std::move(settles));
    co_return looked != Lookup::Held;
  }
  if (plan.filled && !copy.sized_to_fill) {
    ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] {} ended partly filled ({} filled) before follower {} copied it: it "
                "copies what filled", state.pairing.leader_order_of(copy.request->id()), *plan.filled,
                follower_name(follower));
    copy.request = sized(*copy.request, *plan.filled);
    copy.sized_to_fill = true;
  }
  if (copy.client_id.empty()) {
    if (follower.new_client_id) copy.client_id = follower.new_client_id();
  } else if (copy.refusals > 0) {
    const Lookup looked = co_await found_placed(state, follower, copy);
    if (looked == Lookup::Found) co_return true;
    if (looked == Lookup::Held) {
      keep_owed(state, follower, std::move(copy));
      co_return false;
    }
  }
  // Named, not a temporary in the awaited call: GCC 12 destroys a converted temporary of a co_await twice.
  StrategyRequest sending = sent_as(*copy.request, copy.client_id);
  auto response = co_await serve_on(follower, std::move(sending));
  if (!response) co_return true;
  const StrategyRequest& request = *copy.request;
  auto placed = placed_order(*response);
  if (!placed) co_return true;
  if (!*placed) {
    std::string refusal = response->error().value_or("refused");
    if (co_await cut_off())
      co_await copy_outcome_unknown(state, follower, copy, "the follower stopped while it waited for the answer");
    else if (response->outcome_unknown())
      co_await copy_outcome_unknown(state, follower, copy, refusal);
    else if (follower.stopping.load())
      // Withdrawn by the stop before it left, or refused: owed as it was, its stop's last lines name it.
      (void)state.pairing.owe_copy(follower.counterparts, std::move(copy));
    else if (const Failed failure = failed(*response); failure.held()) {
      held_back(follower, failure, "its copy of " + state.pairing.leader_order_of(copy.request->id()));
      keep_owed(state, follower, std::move(copy));
    } else
      owe_copy(state, follower, std::move(copy), refusal);
    co_return !response->venue_away();
  }
  if (follower.stopping.load()) {
    // Nothing will follow that order any more: its cancel is owed, and the stop's last tries carry it out.
    ZT_LOG_WARN(kLogTarget, "[FOLLOWING_THREAD] Follower {} stopped while it placed its copy of {}: it cancels that "
                "order {}", follower_name(follower), state.pairing.leader_order_of(request.id()),
                escaped((*placed)->client_order_id.value));
    state.pairing.own_orphaned(follower.counterparts, request.id(), **placed, copy.symbol);
    co_return true;
  }
  follower.owed->answered();
  if (copy.refusals > 0)
    ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] Follower {} placed its copy {} of {} after {} refusals",
                follower_name(follower), escaped((*placed)->client_order_id.value),
                state.pairing.leader_order_of(request.id()), copy.refusals);
  auto settles = state.pairing.own_placed(follower.counterparts, request.id(), **placed, copy);
  co_await cancel_now_or_owe(state, follower, std::move(settles));
  co_return true;
}

// A look-up of a copy whose placement got no answer: it stands (and follows the leader's order from now on), it
// ended, or it is not there, and is placed again under the same client id while the leader's order is open. A
// look-up that fails leaves it owed. False when the exchange was away.
asio::awaitable<bool> look_up_copy(Server::State& state, Follower& follower, OutcomeUnknownCopy copy) {
  auto finding =
      zt_core::under(follower.calls, [&] { return follower.find_order(copy.own_client_id, copy.symbol); });
  auto found = co_await std::move(finding);
  if (!found) {
    (void)state.pairing.own_looked_up(follower.counterparts, copy.own_client_id, std::nullopt, true);
    if (const Failed failure = failed(found.error()); failure.held()) {
      held_back(follower, failure,
                fmt::format("its look-up of its copy {} of {}, whose placement got no answer",
                            escaped(copy.own_client_id), copy.leader_order));
      co_return false;
    }
    const auto wait = follower.owed->refused();
    ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] Follower {} could not look up its copy {} of {}, whose placement got "
                "no answer: {}; it tries again in {} ms", follower_name(follower), escaped(copy.own_client_id),
                copy.leader_order, found.error().message(), ms(wait));
    co_return !trader::venue_away(found.error());
  }
  auto again = state.pairing.own_looked_up(follower.counterparts, copy.own_client_id, *found, false);
  ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] Follower {} looked up its copy {} of {}, whose placement got no "
              "answer: {}", follower_name(follower), escaped(copy.own_client_id), copy.leader_order,
              !*found          ? "it was not placed, and is placed again under the same client id"
              : (*found)->open ? "it stands, and follows the leader's order from now on"
                               : "it has ended");
  if (!again) co_return true;
  if (follower.stopping.load()) {
    (void)state.pairing.owe_copy(follower.counterparts, std::move(*again));
    co_return true;
  }
  const bool answered = co_await place_copy(state, follower, std::move(*again));
  co_return answered;
}

// The follower's own answer is dropped (the leader's handler answered the leader).
asio::awaitable<void> replay_request(Server::State& state, Follower& follower,
                                     std::shared_ptr<const StrategyRequest> request) {
  if (const auto* cancel = std::get_if<strategy::request::Cancel>(&*request)) {
    co_await replay_cancel(state, follower, *cancel);
    co_return;
  }
  if (auto symbol = placement_pair(*request)) {
    // Named, not a temporary in the awaited call: GCC 12 destroys a converted temporary of a co_await twice.
    OwedCopy copy{std::move(request), std::move(*symbol)};
    co_await place_copy(state, follower, std::move(copy));
    co_return;
  }
  (void)co_await serve_on(follower, *request);
}

// One try of everything the follower owes; what is refused again stays owed, for the next try. The try ends at the
// first answer that finds the exchange away (trader::venue_away: no answer in time, no connection, a 5xx, its rate
// limit): what it did not come to is given back untouched, so an outage costs a request or so a try, not one for
// every order owed, and the follower sends nothing more into it until the next try. A try may come to a cancel
// before the step that settles it (the try was queued first): a cancel tried for the first time says why, as that
// step would have, unless `named` (a resync names what it cancels in its own line).
asio::awaitable<void> try_owed(Server::State& state, Follower& follower, Owed owed, bool named = false) {
  bool away = false;
  const OpenListed listed = co_await list_open(follower, owed.cancels, away);
  Owed untried;
  for (auto& settle : owed.cancels) {
    if (away) {
      untried.cancels.push_back(std::move(settle));
      continue;
    }
    if (!named && settle.refusals == 0) log_settle(follower, settle);
    away = !co_await cancel_own(state, follower, std::move(settle), &listed);
  }
  for (auto& copy : owed.lookups) {
    if (away)
      untried.lookups.push_back(std::move(copy));
    else
      away = !co_await look_up_copy(state, follower, std::move(copy));
  }
  for (auto& copy : owed.copies) {
    // A follower that stops places nothing more: its stop gives the copies up, with a line each.
    if (away || follower.stopping.load())
      untried.copies.push_back(std::move(copy));
    else
      away = !co_await place_copy(state, follower, std::move(copy));
  }
  state.pairing.give_back(follower.counterparts, std::move(untried));
  if (away) {
    (void)follower.owed->refused();
    ZT_LOG_DEBUG(kLogTarget, "[FOLLOWING_THREAD] Follower {} found its exchange away: what it owes waits for its next "
                 "try", follower_name(follower));
  }
  if (!state.pairing.owes(follower.counterparts)) follower.owed->nothing_owed();
}

// "a, b, c", at most ten of them and how many more; "none".
std::string own_ids(const std::vector<OwedCancel>& settles) {
  constexpr std::size_t kNamed = 10;
  std::string out;
  for (std::size_t i = 0; i < settles.size() && i < kNamed; ++i)
    out += (i == 0 ? "" : ", ") + zt_core::text::escaped_str(settles[i].own_client_id);
  if (settles.size() > kNamed) out += fmt::format(" and {} more", settles.size() - kNamed);
  return out.empty() ? "none" : out;
}

// A follower that fell behind skipped what it had yet to replay: it cancels its orders that answer no open order of
// the leader's any more (their cancels or ends were among what it skipped, or came meanwhile), tries the copies it
// owes, and says so, once.
asio::awaitable<void> resync(Server::State& state, Follower& follower, const Skipped& skipped) {
  auto owed = state.pairing.take_owed(follower.counterparts);
  ZT_LOG_ERROR(kLogTarget,
               "[FOLLOWING_THREAD] Follower {} fell behind the leader by more than {} requests and skipped {} of them "
               "({}); it cancels its orders that answer no open order of the leader's ({}) and goes on from the "
               "leader's next request",
               escaped(follower.info.user_id), state.options.follower_backlog, skipped.total(), skipped.text(),
               own_ids(owed.cancels));
  co_await try_owed(state, follower, std::move(owed), true);
}

asio::awaitable<void> take_step(Server::State& state, Follower& follower, Step step) {
  if (auto* request = std::get_if<std::shared_ptr<const StrategyRequest>>(&step)) {
    if (*request) co_await replay_request(state, follower, std::move(*request));
  } else if (auto* settle = std::get_if<OwedCancel>(&step)) {
    // The follower's order may have gone meanwhile: its own end, a cancel of the leader's replayed before.
    if (state.pairing.take_settled(follower.counterparts, settle->own_client_id))
      co_await settle_own(state, follower, std::move(*settle));
  } else if (std::holds_alternative<TryOwed>(step)) {
    Owed owed = state.pairing.take_owed(follower.counterparts);
    co_await try_owed(state, follower, std::move(owed));
  }
}

// What one last try of a stopping follower came to. Unknown: the trader got no whole answer and could not tell what
// the cancel did (trader::outcome_unknown), so the order may have been cancelled.
struct LastTry {
  enum class Outcome { NoAnswer, Unknown, Failed, Cancelled, Ended, NotPlaced };
  Outcome outcome = Outcome::NoAnswer;
  std::string failure;
};

// Cancels the order on the follower's trader, looking it up first when an earlier cancel of it may have gone
// through or its placement got no answer (`look_first`). A look-up that fails, or has not answered within
// `look_limit`, leaves the cancel to tell: sent by the order's own client id, it is harmless where the order is not
// there, and a look-up that hangs must not spend the whole last try.
asio::awaitable<void> last_try(Follower& follower, trader::StatefulTrader& trader, std::string client_id,
                               CurrencyPair symbol, bool look_first, std::chrono::steady_clock::duration look_limit,
                               LastTry& out) {
  if (look_first && follower.find_order) {
    auto finding = follower.find_order(client_id, symbol);
    auto looked = co_await zt_core::with_timeout(look_limit, std::move(finding));
    const bool answered = looked && *looked;
    if (answered && !**looked) {
      out.outcome = LastTry::Outcome::NotPlaced;
      co_return;
    }
    if (answered && !(**looked)->open) {
      out.outcome = LastTry::Outcome::Ended;
      co_return;
    }
  }
  using zt_core::domain::exchanges::entities::ClientOrderId;
  using zt_core::domain::exchanges::entities::OrderId;
  trader::CancelOrderRequest cancel{.currency_pair = std::move(symbol),
                                    .order_id = OrderId{ClientOrderId{std::move(client_id)}},
                                    .extra_params = std::nullopt};
  auto cancelling = trader.cancel_order(std::move(cancel));
  auto cancelled = co_await std::move(cancelling);
  if (cancelled)
    out.outcome = LastTry::Outcome::Cancelled;
  else if (co_await cut_off())
    out.outcome = LastTry::Outcome::NoAnswer;
  else
    out = {trader::outcome_unknown(cancelled.error()) ? LastTry::Outcome::Unknown : LastTry::Outcome::Failed,
           cancelled.error().message()};
}

// Runs every try at once on the follower's trader, within `limit`: a try still waiting then is cut off, and its
// outcome stays NoAnswer. The strategy's lock is held throughout, so no request of the follower's runs meanwhile.
asio::awaitable<std::vector<LastTry>> run_last_tries(Server::State& state, Follower& follower,
                                                     const std::vector<OwedCancel>& cancels,
                                                     const std::vector<OutcomeUnknownCopy>& copies, std::string& stopped) {
  std::vector<LastTry> tries(cancels.size() + copies.size());
  auto locked = co_await follower.strategy.lock();
  if (!locked || !**locked || !(**locked)->trader_mut()) {
    stopped = "the follower's trader had stopped";
    co_return tries;
  }
  trader::StatefulTrader& trader = *(**locked)->trader_mut();
  std::vector<zt_core::Task> running;
  // Half the bound for a look-up, the rest for the cancel it may leave to tell.
  const auto look_limit = state.options.last_cancel_timeout / 2;
  for (std::size_t i = 0; i < cancels.size(); ++i)
    running.push_back(zt_core::spawn(last_try(follower, trader, cancels[i].own_client_id, cancels[i].symbol,
                                              cancels[i].look_first(), look_limit, tries[i]),
                                     "follower-last-try"));
  for (std::size_t i = 0; i < copies.size(); ++i)
    running.push_back(zt_core::spawn(last_try(follower, trader, copies[i].own_client_id, copies[i].symbol, true,
                                              look_limit, tries[cancels.size() + i]),
                                     "follower-last-try"));
  const auto join_all = [](std::vector<zt_core::Task>& tasks) -> asio::awaitable<void> {
    for (auto& task : tasks) co_await task.join();
  };
  // Named, not a temporary in the awaited call: GCC 12 destroys a converted temporary of a co_await twice.
  auto all = join_all(running);
  (void)co_await zt_core::with_timeout(state.options.last_cancel_timeout, std::move(all));
  // A try cut off ends at once; each is waited for, since it writes its outcome and uses the trader.
  for (auto& task : running) task.cancel();
  for (auto& task : running) co_await task.join();
  co_return tries;
}

}  // namespace replay

asio::awaitable<void> last_tries(Server::State& state, Follower& follower) {
  using replay::escaped;
  using replay::follower_name;
  using Outcome = replay::LastTry::Outcome;
  auto owed = state.pairing.take_owed(follower.counterparts, true);
  for (const auto& copy : owed.copies)
    ZT_LOG_WARN(kLogTarget, "[FOLLOWING_THREAD] Follower {} stopped before it could place its copy of {}: no copy is "
                "placed", follower_name(follower), state.pairing.leader_order_of(copy.request->id()));
  if (owed.cancels.empty() && owed.lookups.empty()) co_return;
  std::string stopped;
  auto tries = co_await replay::run_last_tries(state, follower, owed.cancels, owed.lookups, stopped);
  const std::string no_answer = fmt::format("no answer within {} ms", replay::ms(state.options.last_cancel_timeout));
  const auto unanswered = [&no_answer](const replay::LastTry& tried) {
    return tried.outcome == Outcome::Unknown ? "no whole answer (" + tried.failure + ")" : no_answer;
  };
  for (std::size_t i = 0; i < owed.cancels.size(); ++i) {
    const OwedCancel& settle = owed.cancels[i];
    const replay::LastTry& tried = tries[i];
    if (tried.outcome == Outcome::Cancelled || tried.outcome == Outcome::Ended || tried.outcome == Outcome::NotPlaced) {
      (void)state.pairing.own_cancelled(follower.counterparts, settle.own_client_id);
      ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] Follower {} stopped and {} its order {} answering {}, which it owed "
                  "a cancel", follower_name(follower),
                  tried.outcome == Outcome::Cancelled ? "cancelled" : "found no longer open",
                  escaped(settle.own_client_id),
                  settle.leader_order());
      continue;
    }
    if (tried.outcome == Outcome::Failed || !stopped.empty())
      ZT_LOG_ERROR(kLogTarget, "[FOLLOWING_THREAD] Follower {} stopped while it owed a cancel of its order {} "
                   "answering {} ({}), and its last try failed: {}; that order stays open on the follower's account, "
                   "and nothing more is done about it", follower_name(follower), escaped(settle.own_client_id),
                   settle.leader_order(), settle.leader_outcome(), stopped.empty() ? tried.failure : stopped);
    else
      ZT_LOG_ERROR(kLogTarget, "[FOLLOWING_THREAD] Follower {} stopped while it owed a cancel of its order {} "
                   "answering {} ({}), and its last try got {}; that order may or may not still stand on the "
                   "follower's account, and nothing more is done about it", follower_name(follower),
                   escaped(settle.own_client_id), settle.leader_order(), settle.leader_outcome(), unanswered(tried));
  }
  for (std::size_t i = 0; i < owed.lookups.size(); ++i) {
    const OutcomeUnknownCopy& copy = owed.lookups[i];
    const replay::LastTry& tried = tries[owed.cancels.size() + i];
    (void)state.pairing.own_cancelled(follower.counterparts, copy.own_client_id);
    if (tried.outcome == Outcome::Cancelled || tried.outcome == Outcome::Ended || tried.outcome == Outcome::NotPlaced) {
      ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] Follower {} stopped and looked up its copy {} of {}, whose placement "
                  "got no answer: {}", follower_name(follower), escaped(copy.own_client_id), copy.leader_order,
                  tried.outcome == Outcome::Cancelled ? "it stood, and is cancelled"
                  : tried.outcome == Outcome::Ended   ? "it has ended"
                                                      : "it was not placed");
      continue;
    }
    ZT_LOG_ERROR(kLogTarget, "[FOLLOWING_THREAD] Follower {} stopped while its copy {} of {} was of unknown outcome "
                 "(its placement got no answer), and its last try {}; that copy may or may not stand on the "
                 "follower's account, and nothing more is done about it", follower_name(follower),
                 escaped(copy.own_client_id), copy.leader_order,
                 !stopped.empty()                   ? "failed: " + stopped
                 : tried.outcome == Outcome::Failed ? "failed: " + tried.failure
                                                    : "got " + unanswered(tried));
  }
}

namespace replay {

// One step, or the resync of a follower that fell behind. A cancellation does not throw in it: a step cut off by
// the follower's stop reads that as its calls' failure, and records what it leaves owed.
asio::awaitable<void> run_step(Server::State& state, Follower& follower, Backlog::Next next) {
  co_await asio::this_coro::throw_if_cancelled(false);
  if (auto* skipped = std::get_if<Skipped>(&next))
    co_await resync(state, follower, *skipped);
  else
    co_await take_step(state, follower, std::move(std::get<Step>(next)));
}

}  // namespace replay

asio::awaitable<void> replay_backlog(std::weak_ptr<Server::State> server, FollowerInfo info, std::uint64_t serial,
                                     std::shared_ptr<Backlog> backlog) {
  // A step goes on when the follower stops meanwhile: a placement cut off while its request is on the wire may leave
  // an order on the exchange that nobody knows of. What it has not sent yet is withdrawn at once (a copy waiting for
  // the pace is never placed, and stays owed); what is on the wire gets ServerOptions::stop_wait (a placement's own
  // limit) to end, and is cut off after that: what it leaves (a copy that got no answer, a cancel) is owed to the
  // stop's last tries. The stop is noted by the filter, which withdraws the follower's calls and arms the deadline;
  // both run on this task's strand. The filter
  // refers to this frame, which outlives it, and owns nothing: GCC 12 destroys the temporaries of a co_await twice,
  // and a filter owning a shared_ptr lost its count that way.
  const auto executor = co_await asio::this_coro::executor;
  std::atomic<bool> stopped{false};
  asio::steady_timer deadline{executor};
  auto cut = std::make_shared<asio::cancellation_signal>();
  std::chrono::steady_clock::duration stop_wait{};
  // The follower's calls: what the step has not sent when the follower stops is withdrawn at once.
  zt_core::CallLimit calls;
  const auto note_stop = [&stopped, &deadline, &cut, &stop_wait, &calls](asio::cancellation_type type) {
    if (type != asio::cancellation_type::none && !stopped.exchange(true)) {
      (void)calls.withdraw("the follower stopped");
      deadline.expires_after(stop_wait);
      deadline.async_wait([cut](boost::system::error_code ec) {
        if (!ec) cut->emit(asio::cancellation_type::terminal);
      });
    }
    return asio::cancellation_type::none;
  };
  for (;;) {
    auto next = co_await backlog->next();
    if (!next) co_return;
    auto state = server.lock();
    if (!state) co_return;
    // Registered before the server hands it anything; gone once it is deleted or stopped.
    auto follower = state->find(info.user_id, serial);
    if (!follower) continue;
    stop_wait = state->options.stop_wait;
    calls = follower->calls;
    co_await asio::this_coro::reset_cancellation_state(note_stop);
    // Named, not a temporary in the awaited call: GCC 12 destroys a converted temporary of a co_await twice. The
    // step throws nothing: its calls' failures are values.
    auto running = zt_core::await_on(executor, replay::run_step(*state, *follower, std::move(*next)), cut);
    co_await std::move(running);
    deadline.cancel();
    co_await asio::this_coro::reset_cancellation_state();
    if (stopped.load()) co_return;
  }
}

}  // namespace kestrelia::server
