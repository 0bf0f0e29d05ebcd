// Creating and deleting followers, and each follower's watcher: it publishes the follower's trades and balances
// as CopyTradeUpdate and stops the follower once its drawdown from the peak equity reaches its stop-loss.
#include <cmath>

#include "kestrelia/strategy/live_strategy.hpp"
#include "state.hpp"
#include "zt_core/log.hpp"

namespace kestrelia::server {

namespace {

using zt_core::sync::RecvError;

struct Streams {
  trader::Receiver<trader::Trade> trades;
  trader::Receiver<trader::MarketUpdate> market_updates;
};

// Ends the watcher quietly on cancellation and on a closed stream (the trader is gone); a lag only costs updates.
bool keep_watching(const RecvError& error, const FollowerInfo& info, std::string_view stream) {
  if (error.kind == RecvError::Kind::Lagged) {
    ZT_LOG_WARN(kLogTarget, "[COPY_TRADE] Follower {} missed {} {}", info.user_id, error.skipped, stream);
    return true;
  }
  return false;
}

asio::awaitable<void> forward_trades(std::weak_ptr<Server::State> server, FollowerInfo info,
                                     trader::Receiver<trader::Trade> trades) {
  for (;;) {
    auto trade = co_await trades.recv();
    if (!trade) {
      if (keep_watching(trade.error(), info, "trades")) continue;
      co_return;
    }
    auto state = server.lock();
    if (!state) co_return;
    // No receiver (the runtime is not listening yet) is not a failure of the follower.
    (void)state->updates.send(CopyTradeUpdate{copy_trade_update::Trade{info.user_id, info.copy_trade_id,
                                                                       std::move(*trade)}});
  }
}

// Drawdown is measured from the highest equity seen since the follower was created.
asio::awaitable<void> watch_equity(std::weak_ptr<Server::State> server, FollowerInfo info, std::uint64_t serial,
                                   trader::Receiver<trader::MarketUpdate> market_updates) {
  double peak = 0.0;
  for (;;) {
    auto update = co_await market_updates.recv();
    if (!update) {
      if (keep_watching(update.error(), info, "market updates")) continue;
      co_return;
    }
    auto state = server.lock();
    if (!state) co_return;
    const double equity = update->first.value;
    // A balance the exchange could not value says nothing about the drawdown.
    if (std::isfinite(equity)) peak = std::max(peak, equity);
    const double drawdown = std::isfinite(equity) && peak > 0.0 ? (peak - equity) / peak : 0.0;
    // Decided before it is published: an update that did not reach the stop-loss never removes the follower later.
    (void)state->updates.send(
        CopyTradeUpdate{copy_trade_update::MarketUpdate{info.user_id, info.copy_trade_id, *update}});
    if (drawdown < info.stop_loss) continue;
    ZT_LOG_WARN(kLogTarget,
                "[COPY_TRADE] Follower {} stopped: drawdown {} from peak equity {} reached its stop-loss {}",
                info.user_id, drawdown, peak, info.stop_loss);
    // Only this very follower: the user may have replaced it meanwhile.
    if (auto removed = state->remove(info.user_id, serial); removed) (*removed)->watcher.detach();
    co_return;
  }
}

asio::awaitable<void> watch_follower(std::weak_ptr<Server::State> server, FollowerInfo info, std::uint64_t serial,
                                     Streams streams) {
  using namespace asio::experimental::awaitable_operators;
  co_await (forward_trades(server, info, std::move(streams.trades)) ||
            watch_equity(server, info, serial, std::move(streams.market_updates)));
}

// The trader's streams are taken before the strategy owns it, so the watcher sees everything from the start.
asio::awaitable<Result<Streams>> subscribe(trader::StatefulTrader& trader) {
  auto trades = co_await trader.subscribe_trades();
  if (!trades) co_return std::unexpected(trades.error());
  auto market_updates = co_await trader.subscribe_market_update();
  if (!market_updates) co_return std::unexpected(market_updates.error());
  co_return Streams{std::move(*trades), std::move(*market_updates)};
}

struct Built {
  std::unique_ptr<strategy::StatefulStrategy> strategy;
  Streams streams;
};

asio::awaitable<Result<Built>> build(const Server::State& state, const FollowerRequest& request,
                                     const Caller& caller) {
  auto trader = co_await state.traders->create(request, caller.access_token, state.params);
  if (!trader) co_return std::unexpected(trader.error());
  if (!*trader) co_return fail("the trader factory gave no trader");
  auto streams = co_await subscribe(**trader);
  if (!streams) co_return std::unexpected(streams.error());
  auto strategy =
      co_await strategy::LiveStrategy::builder().params(state.params).trader(std::move(*trader)).build();
  if (!strategy) co_return std::unexpected(strategy.error());
  co_return Built{std::move(*strategy), std::move(*streams)};
}

// Gives the user's slot back unless the follower was registered.
class Reservation {
 public:
  Reservation(Server::State& state, std::string user_id) : state_{&state}, user_id_{std::move(user_id)} {}
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() {
    if (state_) state_->release(user_id_);
  }
  void fulfilled() { state_ = nullptr; }

 private:
  Server::State* state_;
  std::string user_id_;
};

}  // namespace

asio::awaitable<FollowerResult<FollowerInfo>> create_follower(std::shared_ptr<Server::State> state,
                                                             FollowerRequest request, Caller caller) {
  if (auto reserved = state->reserve(caller.user_id); !reserved) co_return std::unexpected(reserved.error());
  Reservation reservation{*state, caller.user_id};

  auto built = co_await zt_core::with_timeout(state->options.build_timeout, build(*state, request, caller));
  if (!built || !*built) {
    const std::string cause = built ? (*built).error().message() : "it took too long";
    ZT_LOG_ERROR(kLogTarget, "[COPY_TRADE] Failed to create a follower for user {}: {}", caller.user_id, cause);
    co_return std::unexpected(
        FollowerError{FollowerError::Kind::BuildFailed, "Failed to create the follower: " + cause});
  }

  FollowerInfo info{caller.user_id, request.copy_trade_id, request.stop_loss};
  const auto serial = state->next_serial();
  auto follower = std::make_shared<Follower>(info, serial, std::move((*built)->strategy));
  follower->watcher = zt_core::spawn(
      watch_follower(std::weak_ptr<Server::State>{state}, info, serial, std::move((*built)->streams)),
      "follower-watcher");
  state->insert(std::move(follower));
  reservation.fulfilled();
  ZT_LOG_INFO(kLogTarget, "[COPY_TRADE] User {} follows the strategy as copy trade {} (stop-loss {})", info.user_id,
              info.copy_trade_id, info.stop_loss);
  co_return info;
}

FollowerResult<FollowerInfo> delete_follower(Server::State& state, const std::string& user_id) {
  auto removed = state.remove(user_id);
  if (!removed) return std::unexpected(removed.error());
  ZT_LOG_INFO(kLogTarget, "[COPY_TRADE] User {} stopped following the strategy", user_id);
  // Dropping the follower cancels its watcher; a replay still running keeps its strategy until it ends.
  return (*removed)->info;
}

}  // namespace kestrelia::server
