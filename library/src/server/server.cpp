// The server's state, its follower registry and the following task that replays the leader's requests.
#include "kestrelia/server/server.hpp"

#include <mutex>

#include "kestrelia/runtime/runtime.hpp"
#include "state.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/escaped.hpp"

namespace kestrelia::server {

using zt_core::sync::RecvError;

Server::State::State(zt_core::sync::BroadcastReceiver<strategy::StrategyRequest> requests,
                     strategy::LiveStrategyParams params, ServerOptions options)
    : requests{std::move(requests)},
      params{std::move(params)},
      options{std::move(options)},
      traders{this->options.follower_traders ? this->options.follower_traders : live_follower_traders()},
      // The first receiver goes at once: receivers subscribe when they want updates.
      updates{zt_core::sync::broadcast<CopyTradeUpdate>(kCopyTradeChannelCapacity).first} {}

FollowerResult<void> Server::State::reserve(const std::string& user_id) {
  std::unique_lock lock{mutex_};
  if (followers_.contains(user_id))
    return std::unexpected(FollowerError{FollowerError::Kind::Exists, "This user already follows the strategy"});
  if (!pending_.insert(user_id).second)
    return std::unexpected(
        FollowerError{FollowerError::Kind::Pending, "This user's follower is still being created"});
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
                      strategy::LiveStrategyParams params, ServerOptions options) {
  return Server{std::make_shared<State>(std::move(requests), std::move(params), std::move(options))};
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

// The follower's own answer is dropped: the leader's request was answered by the leader's handler.
asio::awaitable<void> replay_on(std::shared_ptr<Follower> follower, strategy::StrategyRequest request) {
  auto strategy = co_await follower->strategy.lock();
  if (!strategy || !**strategy) co_return;
  auto response = co_await runtime::handle_strategy_request(std::move(request), ***strategy);
  ZT_LOG_DEBUG(kLogTarget, "[FOLLOWING_THREAD] Follower {} answered {}", zt_core::text::escaped(follower->info.user_id),
               response.debug());
}

// Every follower at once; the next request waits until each follower has handled this one, so every follower
// sees the leader's requests in the leader's order.
asio::awaitable<void> replay_on_all(std::vector<std::shared_ptr<Follower>> followers,
                                    const strategy::StrategyRequest& request) {
  std::vector<zt_core::Task> replays;
  replays.reserve(followers.size());
  for (auto& follower : followers)
    replays.push_back(zt_core::spawn(replay_on(std::move(follower), request), "follower-replay"));
  for (const auto& replay : replays) co_await replay.join();
}

}  // namespace

asio::awaitable<Result<>> Server::start_following() const {
  auto state = state_;
  auto requests = state->requests.resubscribe();
  for (;;) {
    auto request = co_await requests.recv();
    if (request) {
      co_await replay_on_all(state->snapshot(), *request);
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
