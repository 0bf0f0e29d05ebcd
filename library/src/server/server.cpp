// The server's state, its follower registry and the following task that replays the leader's requests.
#include "kestrelia/server/server.hpp"

#include <fmt/format.h>

#include <mutex>

#include "kestrelia/runtime/runtime.hpp"
#include "state.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/escaped.hpp"

namespace kestrelia::server {

using zt_core::sync::RecvError;

Server::State::State(zt_core::sync::BroadcastReceiver<strategy::StrategyRequest> requests,
                     zt_core::sync::BroadcastReceiver<strategy::StrategyResponse> responses,
                     strategy::LiveStrategyParams params, ServerOptions options)
    : requests{std::move(requests)},
      responses{std::move(responses)},
      params{std::move(params)},
      options{std::move(options)},
      traders{this->options.follower_traders ? this->options.follower_traders : live_follower_traders()},
      max_followers{this->options.max_followers},
      // The first receiver goes at once: receivers subscribe when they want updates.
      updates{zt_core::sync::broadcast<CopyTradeUpdate>(kCopyTradeChannelCapacity).first} {}

FollowerResult<void> Server::State::reserve(const std::string& user_id) {
  std::unique_lock lock{mutex_};
  if (followers_.contains(user_id))
    return std::unexpected(FollowerError{FollowerError::Kind::Exists, "This user already follows the strategy"});
  if (pending_.contains(user_id))
    return std::unexpected(
        FollowerError{FollowerError::Kind::Pending, "This user's follower is still being created"});
  if (const std::size_t cap = max_followers.load(); followers_.size() + pending_.size() >= cap)
    return std::unexpected(FollowerError{
        FollowerError::Kind::Full, fmt::format("This server already serves its limit of {} followers", cap)});
  pending_.insert(user_id);
  return {};
}

void Server::State::release(const std::string& user_id) {
  std::unique_lock lock{mutex_};
  pending_.erase(user_id);
}

void Server::State::insert(std::shared_ptr<Follower> follower) {
  std::unique_lock lock{mutex_};
  pending_.erase(follower->info.user_id);
  followers_.emplace(follower->info.user_id, std::move(follower));
}

FollowerResult<std::shared_ptr<Follower>> Server::State::remove(const std::string& user_id,
                                                                std::optional<std::uint64_t> serial) {
  std::unique_lock lock{mutex_};
  auto found = followers_.find(user_id);
  if (found == followers_.end() || (serial && found->second->serial != *serial)) {
    if (pending_.contains(user_id))
      return std::unexpected(
          FollowerError{FollowerError::Kind::Pending, "This user's follower is still being created"});
    return std::unexpected(FollowerError{FollowerError::Kind::Missing, "This user does not follow the strategy"});
  }
  auto follower = std::move(found->second);
  followers_.erase(found);
  return follower;
}

std::shared_ptr<Follower> Server::State::find(const std::string& user_id, std::uint64_t serial) const {
  std::shared_lock lock{mutex_};
  auto found = followers_.find(user_id);
  if (found == followers_.end() || found->second->serial != serial) return nullptr;
  return found->second;
}

std::vector<std::shared_ptr<Follower>> Server::State::take_all() {
  std::unique_lock lock{mutex_};
  std::vector<std::shared_ptr<Follower>> out;
  out.reserve(followers_.size());
  for (auto& entry : followers_) out.push_back(std::move(entry.second));
  followers_.clear();
  return out;
}

std::vector<std::shared_ptr<Follower>> Server::State::snapshot() const {
  std::shared_lock lock{mutex_};
  std::vector<std::shared_ptr<Follower>> out;
  out.reserve(followers_.size());
  for (const auto& entry : followers_) out.push_back(entry.second);
  return out;
}

Server Server::create(zt_core::sync::BroadcastReceiver<strategy::StrategyRequest> requests,
                      zt_core::sync::BroadcastReceiver<strategy::StrategyResponse> responses,
                      strategy::LiveStrategyParams params, ServerOptions options) {
  return Server{
      std::make_shared<State>(std::move(requests), std::move(responses), std::move(params), std::move(options))};
}

asio::awaitable<zt_core::sync::BroadcastReceiver<CopyTradeUpdate>> Server::subscribe_copy_trade_update() const {
  co_return state_->updates.subscribe();
}

asio::awaitable<Result<>> Server::start_server() const {
  auto state = state_;
  auto served = co_await serve_http(state);
  // However the server ended, its followers stop with it, and it returns only once none of their calls runs.
  co_await asio::this_coro::reset_cancellation_state();
  co_await stop_followers(*state);
  if (!served) co_return served;
  co_return fail("Kestrelia Internal Server stopped unexpectedly");
}

std::optional<std::uint16_t> Server::local_port() const {
  const auto port = state_->port.load();
  if (port == 0) return std::nullopt;
  return port;
}

std::vector<FollowerInfo> Server::followers() const {
  std::vector<FollowerInfo> out;
  for (const auto& follower : state_->snapshot()) out.push_back(follower->info);
  return out;
}

namespace {

using strategy::CurrencyPair;
using strategy::StrategyRequest;
using strategy::StrategyResponse;
using zt_core::sync::TryRecvError;
using zt_core::text::escaped;

// The pair of a leader's placement request; nullopt for any other request.
std::optional<CurrencyPair> placement_pair(const StrategyRequest& request) {
  if (const auto* open = std::get_if<strategy::request::Open>(&request)) return open->symbol;
  if (const auto* order = std::get_if<strategy::request::Order>(&request)) return order->params.symbol;
  return std::nullopt;
}

// The order a placement's answer names: nullopt for a failed placement, nothing at all for another answer.
std::optional<std::optional<strategy::OrderResponse>> placed_order(const StrategyResponse& response) {
  const auto placed = [](const strategy::Reply<strategy::OrderResponse>& reply) {
    return reply ? std::optional<strategy::OrderResponse>{*reply} : std::nullopt;
  };
  if (const auto* open = std::get_if<strategy::response::Open>(&response)) return placed(open->response);
  if (const auto* order = std::get_if<strategy::response::Order>(&response)) return placed(order->response);
  return std::nullopt;
}

// One request on the follower's strategy; nothing once the follower has stopped.
asio::awaitable<std::optional<StrategyResponse>> serve_on(Follower& follower, StrategyRequest request) {
  auto strategy = co_await follower.strategy.lock();
  if (!strategy || !**strategy) co_return std::nullopt;
  auto response = co_await runtime::handle_strategy_request(std::move(request), ***strategy);
  ZT_LOG_DEBUG(kLogTarget, "[FOLLOWING_THREAD] Follower {} answered {}", escaped(follower.info.user_id),
               response.debug());
  co_return response;
}

asio::awaitable<void> cancel_own(Follower& follower, std::string own_id, CurrencyPair symbol) {
  // Named, not a temporary in the awaited call: GCC 12 destroys a converted temporary of a co_await twice.
  StrategyRequest cancel{strategy::request::Cancel{strategy::new_request_id(), own_id, std::move(symbol)}};
  auto response = co_await serve_on(follower, std::move(cancel));
  if (response && !response->error()) follower.counterparts.own_ended(own_id);
}

// A leader's cancel names the leader's order: the follower cancels its own order answering it, and sends nothing
// when it holds none (never the leader's id, which on an account shared with the leader is the leader's order).
asio::awaitable<void> replay_cancel(Follower& follower, const strategy::request::Cancel& cancel) {
  auto own = follower.counterparts.own_order(cancel.order_id);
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

// The follower's own answer is dropped (the leader's handler answered the leader); a placement's order is kept in
// `placed`, to be paired with the leader's.
using Placed = std::vector<std::optional<strategy::OrderResponse>>;

asio::awaitable<void> replay_on(std::shared_ptr<Follower> follower, StrategyRequest request,
                                std::shared_ptr<Placed> placed, std::size_t slot) {
  if (const auto* cancel = std::get_if<strategy::request::Cancel>(&request)) {
    co_await replay_cancel(*follower, *cancel);
    co_return;
  }
  auto response = co_await serve_on(*follower, std::move(request));
  if (!response) co_return;
  if (auto order = placed_order(*response); order && *order) (*placed)[slot] = std::move(*order);
}

// Every follower at once; the next request waits until each follower has handled this one, so every follower
// sees the leader's requests in the leader's order. Returns the orders the followers placed in answer to a
// placement.
asio::awaitable<Placements::Answers> replay_on_all(const std::vector<std::shared_ptr<Follower>>& followers,
                                                   const StrategyRequest& request) {
  // Shared with the replays: one cut short by the following's end still has its slot to write to.
  auto placed = std::make_shared<Placed>(followers.size());
  std::vector<zt_core::Task> replays;
  replays.reserve(followers.size());
  for (std::size_t i = 0; i < followers.size(); ++i)
    replays.push_back(zt_core::spawn(replay_on(followers[i], request, placed, i), "follower-replay"));
  for (const auto& replay : replays) co_await replay.join();
  Placements::Answers answers;
  const auto symbol = placement_pair(request);
  if (!symbol) co_return answers;
  for (std::size_t i = 0; i < followers.size(); ++i)
    if ((*placed)[i]) answers.push_back(Placements::Answer{followers[i], std::move(*(*placed)[i]), *symbol});
  co_return answers;
}

// Orders of followers whose leader's placement failed: the follower holds an order the leader does not.
asio::awaitable<void> cancel_unanswered(Placements::Answers orphans) {
  for (auto& orphan : orphans) {
    ZT_LOG_WARN(kLogTarget,
                "[FOLLOWING_THREAD] The leader's order failed: follower {} cancels its order {} placed in answer",
                escaped(orphan.follower->info.user_id), escaped(orphan.order.client_order_id.value));
    std::string own_id = orphan.order.client_order_id.value;
    co_await cancel_own(*orphan.follower, std::move(own_id), std::move(orphan.symbol));
  }
}

// Takes every answer of the leader's sent so far: a cancel of the leader's comes only after the answer to the
// placement that named its order, so the pair is known by the time the cancel is replayed.
asio::awaitable<void> take_leader_answers(zt_core::sync::BroadcastReceiver<StrategyResponse>& responses,
                                          Placements& placements) {
  for (;;) {
    auto response = responses.try_recv();
    if (!response) {
      if (response.error().kind != TryRecvError::Kind::Lagged) co_return;
      ZT_LOG_WARN(kLogTarget,
                  "[FOLLOWING_THREAD] Strategy response channel was lagged by {}: the followers' orders answering "
                  "those of the leader's are not known",
                  response.error().skipped);
      continue;
    }
    auto order = placed_order(*response);
    if (!order) continue;
    auto orphans = placements.leader_answered(response->id(), std::move(*order));
    if (!orphans.empty()) co_await cancel_unanswered(std::move(orphans));
  }
}

asio::awaitable<void> follow(const Server::State& state, const StrategyRequest& request,
                             zt_core::sync::BroadcastReceiver<StrategyResponse>& responses, Placements& placements) {
  co_await take_leader_answers(responses, placements);
  auto followers = state.snapshot();
  // The leader's order updates are about the leader's orders: each follower learns from them which of the
  // leader's orders ended; its own trader hears its own orders' updates.
  if (const auto* update = std::get_if<strategy::request::HandleOrderUpdate>(&request)) {
    for (const auto& follower : followers)
      if (auto own = follower->counterparts.leader_update(update->update)) {
        ZT_LOG_INFO(kLogTarget, "[FOLLOWING_THREAD] The leader's order {} ended unfilled: follower {} cancels its order {}",
                    escaped(update->update.client_order_id), escaped(follower->info.user_id), escaped(*own));
        std::string own_id = std::move(*own);
        CurrencyPair symbol = update->update.symbol;
        co_await cancel_own(*follower, std::move(own_id), std::move(symbol));
      }
    co_return;
  }
  auto answers = co_await replay_on_all(followers, request);
  if (!answers.empty()) {
    auto orphans = placements.followers_answered(request.id(), std::move(answers));
    if (!orphans.empty()) co_await cancel_unanswered(std::move(orphans));
  }
  co_await take_leader_answers(responses, placements);
}

}  // namespace

asio::awaitable<Result<>> Server::start_following() const {
  auto state = state_;
  auto requests = state->requests.resubscribe();
  auto responses = state->responses.resubscribe();
  Placements placements;
  for (;;) {
    auto request = co_await requests.recv();
    if (request) {
      co_await follow(*state, *request, responses, placements);
      continue;
    }
    switch (request.error().kind) {
      case RecvError::Kind::Lagged:
        // The followers miss what the leader did meanwhile; they go on with what comes next.
        ZT_LOG_WARN(kLogTarget, "[FOLLOWING_THREAD] Strategy request channel was lagged by {}",
                    request.error().skipped);
        continue;
      case RecvError::Kind::Closed:
        co_return fail("[FOLLOWING_THREAD] The channel for strategy request has been closed");
      case RecvError::Kind::Cancelled:
        co_return fail("[FOLLOWING_THREAD] Following was cancelled");
    }
  }
}

}  // namespace kestrelia::server
