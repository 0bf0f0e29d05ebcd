// The server's state, its follower registry and the following task that hands the leader's requests on to the
// followers, each of which replays them at its own pace.
#include "kestrelia/server/server.hpp"

#include <fmt/format.h>

#include <algorithm>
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
      traders{this->options.follower_traders ? this->options.follower_traders
                                             : live_follower_traders(this->options.stream_turn_wait)},
      max_followers{this->options.max_followers},
      // The first receiver goes at once: receivers subscribe when they want updates.
      updates{zt_core::sync::broadcast<CopyTradeUpdate>(kCopyTradeChannelCapacity).first},
      // A follower as far behind as it may be still finds the leader's answers and ends it has yet to meet.
      pairing{std::max(this->options.follower_backlog, Pairing::kMinKept)} {}

FollowerResult<std::shared_ptr<Creation>> Server::State::reserve(FollowerInfo info) {
  std::unique_lock lock{mutex_};
  const std::string& user_id = info.user_id;
  if (followers_.contains(user_id))
    return std::unexpected(FollowerError{FollowerError::Kind::Exists, "This user already follows the strategy"});
  if (pending_.contains(user_id))
    return std::unexpected(
        FollowerError{FollowerError::Kind::Pending, "This user's follower is still being created"});
  if (const std::size_t cap = max_followers.load(); followers_.size() + pending_.size() >= cap)
    return std::unexpected(FollowerError{FollowerError::Kind::Full,
                                         fmt::format("This server already serves its limit of {} followers", cap),
                                         options.full_retry_after});
  auto creation = std::make_shared<Creation>(std::move(info));
  pending_.emplace(creation->info.user_id, creation);
  return creation;
}

void Server::State::release(const std::string& user_id) {
  std::shared_ptr<Creation> ended;
  {
    std::unique_lock lock{mutex_};
    if (const auto found = pending_.find(user_id); found != pending_.end()) {
      ended = std::move(found->second);
      pending_.erase(found);
    }
    withdrawn_.erase(user_id);
  }
  if (ended) ended->ended.set();
}

bool Server::State::insert(std::shared_ptr<Follower> follower) {
  std::shared_ptr<Creation> ended;
  {
    std::unique_lock lock{mutex_};
    const std::string& user_id = follower->info.user_id;
    if (withdrawn_.contains(user_id)) return false;
    if (const auto found = pending_.find(user_id); found != pending_.end()) {
      ended = std::move(found->second);
      pending_.erase(found);
    }
    followers_.emplace(user_id, std::move(follower));
  }
  if (ended) ended->ended.set();
  return true;
}

FollowerResult<Server::State::Deleted> Server::State::take_for_deletion(const std::string& user_id) {
  std::shared_ptr<Creation> creation;
  {
    std::unique_lock lock{mutex_};
    if (auto found = followers_.find(user_id); found != followers_.end()) {
      auto follower = std::move(found->second);
      followers_.erase(found);
      return Deleted{std::move(follower)};
    }
    const auto pending = pending_.find(user_id);
    if (pending == pending_.end())
      return std::unexpected(
          FollowerError{FollowerError::Kind::Missing, "This user does not follow the strategy"});
    withdrawn_.insert(user_id);
    creation = pending->second;
  }
  // Outside the lock: the build that waits for it resumes on its own strand.
  (void)creation->calls.withdraw("the follower was deleted");
  creation->withdrawn.set();
  return Deleted{std::move(creation)};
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

namespace following {

using strategy::StrategyRequest;
using strategy::StrategyResponse;
using zt_core::sync::TryRecvError;
using Requests = zt_core::sync::BroadcastReceiver<StrategyRequest>;
using Responses = zt_core::sync::BroadcastReceiver<StrategyResponse>;

void hand_on(Pairing::OwedCancels settles) {
  for (auto& [follower, settle] : settles) follower->backlog->push(Step{std::move(settle)});
}

// A cancel of the leader's that failed leaves the leader's order standing, unless it had ended: a follower that
// cancelled its copy on the cancel's request owes that copy again, and one yet to replay it keeps its copy.
void cancel_failed(Server::State& state, const strategy::response::Cancel& cancel) {
  for (auto& [follower, leader_id] : state.pairing.leader_cancel_failed(cancel.id, state.snapshot())) {
    ZT_LOG_WARN(kLogTarget, "[FOLLOWING_THREAD] The leader's cancel of its order {} failed ({}), and its order may "
                "still stand: follower {}, which cancelled its copy of it, places that copy again",
                zt_core::text::escaped_str(leader_id), cancel.response.error().text,
                zt_core::text::escaped_str(follower->info.user_id));
    follower->owed->due_now();
  }
}

void take_answer(Server::State& state, const StrategyResponse& response) {
  if (const auto* cancel = std::get_if<strategy::response::Cancel>(&response)) {
    if (!cancel->response) cancel_failed(state, *cancel);
    return;
  }
  auto order = placed_order(response);
  if (!order) return;
  hand_on(state.pairing.leader_answered(response.id(), std::move(*order), state.snapshot()));
}

void answers_lagged(std::uint64_t skipped) {
  ZT_LOG_WARN(kLogTarget,
              "[FOLLOWING_THREAD] Strategy response channel was lagged by {}: the followers' orders answering those "
              "of the leader's are not known",
              skipped);
}

// Takes every answer of the leader's sent so far: a cancel of the leader's comes only after the answer to the
// placement that named its order, so the pair is known by the time a follower replays the cancel.
void take_answers_sent(Server::State& state, Responses& responses) {
  for (;;) {
    auto response = responses.try_recv();
    if (response) {
      take_answer(state, *response);
      continue;
    }
    if (response.error().kind != TryRecvError::Kind::Lagged) return;
    answers_lagged(response.error().skipped);
  }
}

// The leader's answers that come between its requests (a placement answered while no request follows): the
// followers' orders waiting for them are paired at once. The request reader takes them too, on its own receiver,
// before it hands a request on; the pairing takes each answer once.
asio::awaitable<void> follow_answers(Server::State& state, Responses responses) {
  for (;;) {
    auto response = co_await responses.recv();
    if (response) {
      take_answer(state, *response);
      continue;
    }
    if (response.error().kind != zt_core::sync::RecvError::Kind::Lagged) break;
  }
  // The responses ended with the leader's handler; the requests decide when following ends.
  co_await idle();
}

// The orders the leader's trader gave up following (the exchange listed them neither as open nor in its history):
// the followers' copies of them are cancelled, as for an order of the leader's that ended unfilled.
asio::awaitable<void> follow_lost_orders(Server::State& state, std::optional<trader::Receiver<trader::LostOrder>> lost) {
  if (!lost) {
    co_await idle();
    co_return;
  }
  for (;;) {
    auto order = co_await lost->recv();
    if (order) {
      hand_on(state.pairing.leader_lost(order->client_order_id, order->exchange_order_id, state.snapshot()));
      continue;
    }
    if (order.error().kind == RecvError::Kind::Lagged) {
      ZT_LOG_WARN(kLogTarget, "[FOLLOWING_THREAD] Missed {} of the orders the leader's trader gave up following: the "
                  "followers' copies of them stay until the leader's requests settle them", order.error().skipped);
      continue;
    }
    co_await idle();
    co_return;
  }
}

// Hands one request of the leader's to every follower, never waiting for one. The leader's order updates are
// about the leader's orders: the followers learn from them which of the leader's orders ended, and their own
// traders hear their own orders' updates.
void hand_on(Server::State& state, StrategyRequest request) {
  auto followers = state.snapshot();
  if (const auto* update = std::get_if<strategy::request::HandleOrderUpdate>(&request)) {
    hand_on(state.pairing.leader_updated(update->update, followers));
    return;
  }
  if (const auto* cancel = std::get_if<strategy::request::Cancel>(&request))
    state.pairing.leader_cancelling(cancel->id, cancel->order_id);
  if (followers.empty()) return;
  auto shared = std::make_shared<const StrategyRequest>(std::move(request));
  for (const auto& follower : followers) follower->backlog->push(Step{shared});
}

asio::awaitable<Result<>> follow_requests(Server::State& state, Requests requests, Responses responses) {
  for (;;) {
    auto request = co_await requests.recv();
    take_answers_sent(state, responses);
    if (request) {
      const std::string_view name = request->name();
      const strategy::RequestId id = request->id();
      hand_on(state, std::move(*request));
      ZT_LOG_DEBUG(kLogTarget, "[FOLLOWING_THREAD] Took the leader's {} {}", name, zt_core::utils::uuid_text(id));
      continue;
    }
    switch (request.error().kind) {
      case RecvError::Kind::Lagged:
        // What the followers missed is not known: each of them resyncs with the leader's orders and says so.
        ZT_LOG_WARN(kLogTarget, "[FOLLOWING_THREAD] Strategy request channel was lagged by {}",
                    request.error().skipped);
        for (const auto& follower : state.snapshot()) follower->backlog->lost(request.error().skipped);
        continue;
      case RecvError::Kind::Closed:
        co_return fail("[FOLLOWING_THREAD] The channel for strategy request has been closed");
      case RecvError::Kind::Cancelled:
        co_return fail("[FOLLOWING_THREAD] Following was cancelled");
    }
  }
}

}  // namespace following

asio::awaitable<Result<>> Server::start_following() const {
  using namespace asio::experimental::awaitable_operators;
  auto state = state_;
  auto requests = state->requests.resubscribe();
  auto responses = state->responses.resubscribe();
  auto answers = state->responses.resubscribe();
  std::optional<trader::Receiver<trader::LostOrder>> lost;
  if (state->options.leader_lost_orders) lost = state->options.leader_lost_orders->subscribe();
  auto ended = co_await (following::follow_requests(*state, std::move(requests), std::move(responses)) ||
                         following::follow_answers(*state, std::move(answers)) ||
                         following::follow_lost_orders(*state, std::move(lost)));
  if (ended.index() == 0) co_return std::get<0>(std::move(ended));
  co_return fail("[FOLLOWING_THREAD] Following was cancelled");
}

}  // namespace kestrelia::server
