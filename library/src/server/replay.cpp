// A follower's replay of the leader's requests, step by step from its backlog, the cancels of its orders that no
// longer answer an open order of the leader's, and the resync of a follower that fell behind.
#include <fmt/format.h>

#include <atomic>
#include <chrono>

#include "kestrelia/runtime/runtime.hpp"
#include "kestrelia/trader/trader.hpp"
#include "state.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/escaped.hpp"

namespace kestrelia::server {

namespace replay {

using strategy::CurrencyPair;
using strategy::StrategyRequest;
using strategy::StrategyResponse;
using zt_core::text::escaped;

// One request on the follower's strategy; nothing once the follower has stopped.
asio::awaitable<std::optional<StrategyResponse>> serve_on(Follower& follower, StrategyRequest request) {
  auto strategy = co_await follower.strategy.lock();
  if (!strategy || !**strategy) co_return std::nullopt;
  auto response = co_await runtime::handle_strategy_request(std::move(request), ***strategy);
  ZT_LOG_DEBUG(kLogTarget, "[FOLLOWING_THREAD] Follower {} answered {}", escaped(follower.info.user_id),
               response.debug());
  co_return response;
}

std::string follower_name(const Follower& follower) { return zt_core::text::escaped_str(follower.info.user_id); }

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

// One try of the cancel of an order of the follower's: it was taken for it in the pairing first, so no other way of
// the follower's (a cancel of the leader's, the end of the leader's order, a resync, a try of what it owes) cancels
// it meanwhile. A refused cancel (a time-out, a rate limit, an exchange that is down) leaves the order paired and
// owed a cancel, tried again on the follower's backoff and when its stream is back, until the order is known to
// have ended (the cancel went through, or its own stream told of its end).
asio::awaitable<void> cancel_own(Server::State& state, Follower& follower, Settle settle) {
  // Named, not a temporary in the awaited call: GCC 12 destroys a converted temporary of a co_await twice.
  StrategyRequest cancel{strategy::request::Cancel{strategy::new_request_id(), settle.own_client_id, settle.symbol}};
  auto response = co_await serve_on(follower, std::move(cancel));
  if (response && !response->error()) {
    state.pairing.own_cancelled(follower.counterparts, settle.own_client_id);
    co_return;
  }
  // The follower stopped (its trader is gone): its stop gave what it owed a last try already.
  if (!response) co_return;
  const auto refusals = state.pairing.cancel_failed(follower.counterparts, settle.own_client_id);
  if (!refusals) co_return;  // its own stream told of its end meanwhile
  const auto wait = follower.owed->refused();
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
}

void log_settle(const Follower& follower, const Settle& settle) {
  switch (settle.cause) {
    case Settle::Cause::LeaderCancelled: return;  // the leader's own cancel, replayed: nothing to tell
    case Settle::Cause::LeaderEnded:
      ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] The leader's order {} {}: follower {} cancels its order {}",
                  escaped(settle.leader_id), settle.leader_outcome(), follower_name(follower),
                  escaped(settle.own_client_id));
      return;
    case Settle::Cause::LeaderLost:
      ZT_LOG_WARN(kLogTarget, "[FOLLOWING_THREAD] The leader's order {} {}: follower {} cancels its order {}",
                  escaped(settle.leader_id), settle.leader_outcome(), follower_name(follower),
                  escaped(settle.own_client_id));
      return;
    case Settle::Cause::LeaderFailed:
    case Settle::Cause::Unanswered:
      ZT_LOG_WARN(kLogTarget,
                  "[FOLLOWING_THREAD] The leader's order {}: follower {} cancels its order {} placed in answer",
                  settle.leader_outcome(), follower_name(follower), escaped(settle.own_client_id));
      return;
  }
}

asio::awaitable<void> settle_own(Server::State& state, Follower& follower, Settle settle) {
  log_settle(follower, settle);
  co_await cancel_own(state, follower, std::move(settle));
}

// A leader's cancel names the leader's order: the follower cancels its own order answering it, and sends nothing
// when it holds none (never the leader's id, which on an account shared with the leader is the leader's order).
asio::awaitable<void> replay_cancel(Server::State& state, Follower& follower, const strategy::request::Cancel& cancel) {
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
  if (const auto* open = std::get_if<strategy::request::Open>(&request)) return open->symbol;
  if (const auto* order = std::get_if<strategy::request::Order>(&request)) return order->params.symbol;
  return std::nullopt;
}

// The follower placed its copy while it was being stopped (deleted, or at its stop-loss), which waited for the
// placement's answer: nothing will follow that order any more, so it is cancelled here, or the line says it stays.
asio::awaitable<void> cancel_placed_while_stopping(Follower& follower, const std::string& leader_order,
                                                   std::string own_id, CurrencyPair symbol) {
  ZT_LOG_WARN(kLogTarget, "[FOLLOWING_THREAD] Follower {} stopped while it placed its copy of {}: it cancels that "
              "order {}", follower_name(follower), leader_order, escaped(own_id));
  StrategyRequest cancel{strategy::request::Cancel{strategy::new_request_id(), own_id, std::move(symbol)}};
  auto response = co_await serve_on(follower, std::move(cancel));
  if (!response || response->error())
    ZT_LOG_ERROR(kLogTarget, "[FOLLOWING_THREAD] Follower {} could not cancel its order {} placed as it stopped ({}): "
                 "it stays open on the follower's account", follower_name(follower), escaped(own_id),
                 response ? *response->error() : std::string{"the follower's trader had stopped"});
}

// The follower could not place its copy: owed, tried again as a cancel is, until placed or no longer wanted.
void owe_copy(Server::State& state, Follower& follower, OwedCopy copy, const std::string& refusal) {
  ++copy.refusals;
  const int refusals = copy.refusals;
  const std::string leader_order = state.pairing.leader_order_of(copy.request->id());
  if (auto given_up = state.pairing.owe_copy(follower.counterparts, std::move(copy)))
    ZT_LOG_ERROR(kLogTarget, "[FOLLOWING_THREAD] Follower {} owes more copies than it keeps: it gives up its copy of "
                 "{}, which is not placed", follower_name(follower),
                 state.pairing.leader_order_of(given_up->request->id()));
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

// Places the follower's copy of a placement of the leader's. A copy is not placed when the leader's order is already
// known to have ended unfilled; one placed is paired with the leader's order, or cancelled at once when the leader
// holds no open order for it; one refused is owed.
asio::awaitable<void> place_copy(Server::State& state, Follower& follower, OwedCopy copy) {
  const StrategyRequest& request = *copy.request;
  if (auto ended = state.pairing.not_to_copy(follower.counterparts, request.id())) {
    ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] {} {} before follower {} copied it: no copy is placed",
                ended->leader_id.empty() ? std::string{"The leader's placement"}
                                         : "The leader's order " + zt_core::text::escaped_str(ended->leader_id),
                ended->leader_outcome(), follower_name(follower));
    co_return;
  }
  auto response = co_await serve_on(follower, request);
  if (!response) co_return;
  auto placed = placed_order(*response);
  if (!placed) co_return;
  if (!*placed) {
    std::string refusal = response->error().value_or("refused");
    if (!response->outcome_unknown()) {
      owe_copy(state, follower, std::move(copy), refusal);
      co_return;
    }
    // Placed again, the copy could be held twice: named and left to the user instead.
    ZT_LOG_ERROR(kLogTarget, "[FOLLOWING_THREAD] Follower {} got no answer to its copy of {}: {}; the copy is not "
                 "placed again, so that it is never held twice: check the follower's account",
                 follower_name(follower), state.pairing.leader_order_of(request.id()), refusal);
    co_return;
  }
  if (follower.stopping.load()) {
    co_await cancel_placed_while_stopping(follower, state.pairing.leader_order_of(request.id()),
                                          (*placed)->client_order_id.value, copy.symbol);
    co_return;
  }
  if (copy.refusals > 0)
    ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] Follower {} placed its copy {} of {} after {} refusals",
                follower_name(follower), escaped((*placed)->client_order_id.value),
                state.pairing.leader_order_of(request.id()), copy.refusals);
  for (auto& settle : state.pairing.own_placed(follower.counterparts, request.id(), **placed, copy.symbol))
    co_await settle_own(state, follower, std::move(settle));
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

// One try of everything the follower owes; what is refused again stays owed, for the next try.
asio::awaitable<void> try_owed(Server::State& state, Follower& follower, Owed owed) {
  for (auto& settle : owed.cancels) co_await cancel_own(state, follower, std::move(settle));
  for (auto& copy : owed.copies) {
    // A follower that stops places nothing more: its stop gives the copies up, with a line each.
    if (follower.stopping.load())
      (void)state.pairing.owe_copy(follower.counterparts, std::move(copy));
    else
      co_await place_copy(state, follower, std::move(copy));
  }
  if (!state.pairing.owes(follower.counterparts)) follower.owed->settled();
}

// "a, b, c", at most ten of them and how many more; "none".
std::string own_ids(const std::vector<Settle>& settles) {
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
  co_await try_owed(state, follower, std::move(owed));
}

asio::awaitable<void> take_step(Server::State& state, Follower& follower, Step step) {
  if (auto* request = std::get_if<std::shared_ptr<const StrategyRequest>>(&step)) {
    if (*request) co_await replay_request(state, follower, std::move(*request));
  } else if (auto* settle = std::get_if<Settle>(&step)) {
    // The follower's order may have gone meanwhile: its own end, a cancel of the leader's replayed before.
    if (state.pairing.take_settled(follower.counterparts, settle->own_client_id))
      co_await settle_own(state, follower, std::move(*settle));
  } else if (std::holds_alternative<TryOwed>(step)) {
    Owed owed = state.pairing.take_owed(follower.counterparts);
    co_await try_owed(state, follower, std::move(owed));
  }
}

// The last try of one cancel a stopping follower owes: true when the order is known to have ended.
asio::awaitable<bool> last_try(Server::State& state, Follower& follower, const Settle& settle, std::string& refusal) {
  StrategyRequest cancel{strategy::request::Cancel{strategy::new_request_id(), settle.own_client_id, settle.symbol}};
  auto serving = serve_on(follower, std::move(cancel));
  auto response = co_await zt_core::with_timeout(state.options.last_cancel_timeout, std::move(serving));
  if (!response) {
    refusal = fmt::format("no answer within {} ms", ms(state.options.last_cancel_timeout));
    co_return false;
  }
  if (!*response) {
    refusal = "the follower's trader had stopped";
    co_return false;
  }
  if (auto error = (*response)->error()) {
    refusal = std::move(*error);
    co_return false;
  }
  state.pairing.own_cancelled(follower.counterparts, settle.own_client_id);
  co_return true;
}

}  // namespace replay

asio::awaitable<void> settle_owed_on_stop(Server::State& state, Follower& follower) {
  using replay::escaped;
  using replay::follower_name;
  auto owed = state.pairing.take_owed(follower.counterparts);
  for (const auto& copy : owed.copies)
    ZT_LOG_WARN(kLogTarget, "[FOLLOWING_THREAD] Follower {} stopped before it could place its copy of {}: no copy is "
                "placed", follower_name(follower), state.pairing.leader_order_of(copy.request->id()));
  for (const auto& settle : owed.cancels) {
    std::string refusal;
    if (co_await replay::last_try(state, follower, settle, refusal)) {
      ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] Follower {} stopped and cancelled its order {} answering {}, which "
                  "it owed a cancel", follower_name(follower), escaped(settle.own_client_id), settle.leader_order());
      continue;
    }
    ZT_LOG_ERROR(kLogTarget, "[FOLLOWING_THREAD] Follower {} stopped while it owed a cancel of its order {} answering "
                 "{} ({}), and its last try failed: {}; that order stays open on the follower's account, and nothing "
                 "more is done about it", follower_name(follower), escaped(settle.own_client_id),
                 settle.leader_order(), settle.leader_outcome(), refusal);
  }
}


asio::awaitable<void> replay_backlog(std::weak_ptr<Server::State> server, FollowerInfo info, std::uint64_t serial,
                                     std::shared_ptr<Backlog> backlog) {
  // A step runs to its end when the follower stops meanwhile: a placement cut off while its request is on the wire
  // may leave an order on the exchange that nobody knows of. The stop is noted here and taken after the step. The
  // filter refers to this frame, which outlives it, and owns nothing: GCC 12 destroys the temporaries of a co_await
  // twice, and a filter owning a shared_ptr lost its count that way.
  std::atomic<bool> stopped{false};
  const auto note_stop = [&stopped](asio::cancellation_type type) {
    if (type != asio::cancellation_type::none) stopped.store(true);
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
    co_await asio::this_coro::reset_cancellation_state(note_stop);
    if (auto* skipped = std::get_if<Skipped>(&*next))
      co_await replay::resync(*state, *follower, *skipped);
    else
      co_await replay::take_step(*state, *follower, std::move(std::get<Step>(*next)));
    co_await asio::this_coro::reset_cancellation_state();
    if (stopped.load()) co_return;
  }
}

}  // namespace kestrelia::server
