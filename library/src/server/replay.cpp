// A follower's replay of the leader's requests, step by step from its backlog, the cancels of its orders that no
// longer answer an open order of the leader's, and the resync of a follower that fell behind.
#include <fmt/format.h>

#include "kestrelia/runtime/runtime.hpp"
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

// The one cancel an order of the follower's gets: it was taken out of the pairing first, so no other way of the
// follower's (a cancel of the leader's, the end of the leader's order, a resync) cancels it again.
asio::awaitable<void> cancel_own(Follower& follower, std::string own_id, CurrencyPair symbol) {
  // Named, not a temporary in the awaited call: GCC 12 destroys a converted temporary of a co_await twice.
  StrategyRequest cancel{strategy::request::Cancel{strategy::new_request_id(), own_id, std::move(symbol)}};
  auto response = co_await serve_on(follower, std::move(cancel));
  if (response && response->error())
    ZT_LOG_WARN(kLogTarget, "[FOLLOWING_THREAD] Follower {} could not cancel its order {}: {}",
                escaped(follower.info.user_id), escaped(own_id), *response->error());
}

void log_settle(const Follower& follower, const Settle& settle) {
  if (settle.cause == Settle::Cause::LeaderEnded)
    ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] The leader's order {} {}: follower {} cancels its order {}",
                escaped(settle.leader_id), settle.leader_outcome(), escaped(follower.info.user_id),
                escaped(settle.own_client_id));
  else
    ZT_LOG_WARN(kLogTarget, "[FOLLOWING_THREAD] The leader's order {}: follower {} cancels its order {} placed in answer",
                settle.leader_outcome(), escaped(follower.info.user_id), escaped(settle.own_client_id));
}

asio::awaitable<void> settle_own(Follower& follower, Settle settle) {
  log_settle(follower, settle);
  co_await cancel_own(follower, std::move(settle.own_client_id), std::move(settle.symbol));
}

// A leader's cancel names the leader's order: the follower cancels its own order answering it, and sends nothing
// when it holds none (never the leader's id, which on an account shared with the leader is the leader's order).
asio::awaitable<void> replay_cancel(Server::State& state, Follower& follower, const strategy::request::Cancel& cancel) {
  auto own = state.pairing.take_answer_to(follower.counterparts, cancel.order_id);
  if (!own && state.pairing.settled_on_placing(follower.counterparts, cancel.order_id)) {
    ZT_LOG_DEBUG(kLogTarget,
                 "[FOLLOWING_THREAD] Follower {} cancelled its answer to the leader's order {} when it placed it",
                 escaped(follower.info.user_id), escaped(cancel.order_id));
    co_return;
  }
  if (!own) {
    ZT_LOG_INFO(kLogTarget,
                "[FOLLOWING_THREAD] Follower {} holds no order answering the leader's order {}: its cancel is not "
                "replayed",
                escaped(follower.info.user_id), escaped(cancel.order_id));
    co_return;
  }
  std::string own_id = std::move(*own);
  CurrencyPair symbol = cancel.symbol;
  co_await cancel_own(follower, std::move(own_id), std::move(symbol));
}

// The pair of a leader's placement request; nullopt for any other request.
std::optional<CurrencyPair> placement_pair(const StrategyRequest& request) {
  if (const auto* open = std::get_if<strategy::request::Open>(&request)) return open->symbol;
  if (const auto* order = std::get_if<strategy::request::Order>(&request)) return order->params.symbol;
  return std::nullopt;
}

// The order a successful placement's answer names.
std::optional<strategy::OrderResponse> placed_own(const StrategyResponse& response) {
  if (const auto* open = std::get_if<strategy::response::Open>(&response); open && open->response)
    return *open->response;
  if (const auto* order = std::get_if<strategy::response::Order>(&response); order && order->response)
    return *order->response;
  return std::nullopt;
}

// The follower's own answer is dropped (the leader's handler answered the leader); a placement's order is paired
// with the leader's, or cancelled at once when the leader holds no open order for it.
asio::awaitable<void> replay_request(Server::State& state, Follower& follower, const StrategyRequest& request) {
  if (const auto* cancel = std::get_if<strategy::request::Cancel>(&request)) {
    co_await replay_cancel(state, follower, *cancel);
    co_return;
  }
  auto response = co_await serve_on(follower, request);
  if (!response) co_return;
  const auto symbol = placement_pair(request);
  auto own = placed_own(*response);
  if (!symbol || !own) co_return;
  for (auto& settle : state.pairing.own_placed(follower.counterparts, request.id(), *own, *symbol))
    co_await settle_own(follower, std::move(settle));
}

// A follower that fell behind skipped what it had yet to replay: it cancels its orders that answer no open order of
// the leader's any more (their cancels or ends were among what it skipped, or came meanwhile) and says so, once.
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
// the leader's any more (their cancels or ends were among what it skipped, or came meanwhile) and says so, once.
asio::awaitable<void> resync(Server::State& state, Follower& follower, const Skipped& skipped) {
  auto out_of_line = state.pairing.take_out_of_line(follower.counterparts);
  ZT_LOG_ERROR(kLogTarget,
               "[FOLLOWING_THREAD] Follower {} fell behind the leader by more than {} requests and skipped {} of them "
               "({}); it cancels its orders that answer no open order of the leader's ({}) and goes on from the "
               "leader's next request",
               escaped(follower.info.user_id), state.options.follower_backlog, skipped.total(), skipped.text(),
               own_ids(out_of_line));
  for (auto& settle : out_of_line) {
    std::string own_id = std::move(settle.own_client_id);
    co_await cancel_own(follower, std::move(own_id), std::move(settle.symbol));
  }
}

asio::awaitable<void> take_step(Server::State& state, Follower& follower, Step step) {
  if (auto* request = std::get_if<std::shared_ptr<const StrategyRequest>>(&step)) {
    if (*request) co_await replay_request(state, follower, **request);
  } else if (auto* settle = std::get_if<Settle>(&step)) {
    // The follower's order may have gone meanwhile: its own end, a cancel of the leader's replayed before.
    if (state.pairing.take_settled(follower.counterparts, settle->own_client_id))
      co_await settle_own(follower, std::move(*settle));
  }
}

}  // namespace replay

asio::awaitable<void> replay_backlog(std::weak_ptr<Server::State> server, FollowerInfo info, std::uint64_t serial,
                                     std::shared_ptr<Backlog> backlog) {
  for (;;) {
    auto next = co_await backlog->next();
    if (!next) co_return;
    auto state = server.lock();
    if (!state) co_return;
    // Registered before the server hands it anything; gone once it is deleted or stopped.
    auto follower = state->find(info.user_id, serial);
    if (!follower) continue;
    if (auto* skipped = std::get_if<Skipped>(&*next))
      co_await replay::resync(*state, *follower, *skipped);
    else
      co_await replay::take_step(*state, *follower, std::move(std::get<Step>(*next)));
  }
}

}  // namespace kestrelia::server
