// Creating and deleting followers, and each follower's watcher: it replays the leader's requests on the follower,
// publishes the follower's trades and sampled balances as CopyTradeUpdate and stops the follower once its drawdown
// from the peak equity reaches its stop-loss.
#include <cmath>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "kestrelia/strategy/live_strategy.hpp"
#include "kestrelia/trader/exchange_trader.hpp"
#include "kestrelia/trader/management.hpp"
#include "management/auth_interceptor.hpp"
#include "state.hpp"
#include "zt_core/call_scope.hpp"
#include "zt_core/client/ws/transport_error.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/escaped.hpp"

namespace kestrelia::server {

namespace {

using strategy::UnifiedOrderUpdate;
using zt_core::sync::RecvError;
using zt_core::text::escaped;

// Waits for the replay of a leader's request the follower may be running (or for another stop), then stops its trader's tasks and
// drops its strategy and trader here: nothing of the follower's calls runs once this returns. A cancelled wait
// leaves the rest to whoever cancelled it.
asio::awaitable<void> stop_calls(Follower& follower) {
  auto locked = co_await follower.strategy.lock();
  if (!locked) co_return;
  // Held to the end: a second stop returns only once this one has finished.
  std::unique_ptr<strategy::StatefulStrategy>& strategy = **locked;
  if (strategy && strategy->trader_mut()) co_await strategy->trader_mut()->stop();
  strategy.reset();
}

// Ends the watcher quietly on cancellation and on a closed stream (the trader is gone); a lag only costs updates.
bool keep_watching(const RecvError& error, const FollowerInfo& info, std::string_view stream) {
  if (error.kind == RecvError::Kind::Lagged) {
    ZT_LOG_WARN(kLogTarget, "[COPY_TRADE] Follower {} missed {} {}", escaped(info.user_id), error.skipped, stream);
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

using WalletSampler = std::function<asio::awaitable<Result<trader::MarketUpdate>>()>;

// Samples the wallet every period; drawdown is measured from the highest equity seen since the follower was
// created, the one its wallet read at creation included. A failed sample is skipped: it says nothing about the drawdown. At the stop-loss it marks the follower
// stopping, hands it out in `reached` and ends, which ends the watcher's other branches: the watcher then stops
// the follower as a deletion does (see watch_follower).
asio::awaitable<void> watch_equity(std::weak_ptr<Server::State> server, FollowerInfo info, std::uint64_t serial,
                                   WalletSampler sample_wallet, std::optional<double> starting_equity,
                                   std::chrono::steady_clock::duration period, std::shared_ptr<Follower>& reached) {
  double peak = starting_equity && std::isfinite(*starting_equity) ? std::max(*starting_equity, 0.0) : 0.0;
  for (;;) {
    if (!co_await zt_core::sleep_for(period)) co_return;
    auto sample = co_await sample_wallet();
    if (!sample) {
      ZT_LOG_WARN(kLogTarget, "[COPY_TRADE] Failed to read the wallet of follower {}: {}", escaped(info.user_id),
                  sample.error().message());
      continue;
    }
    auto state = server.lock();
    if (!state) co_return;
    const double equity = sample->first.value;
    if (std::isfinite(equity)) peak = std::max(peak, equity);
    const double drawdown = std::isfinite(equity) && peak > 0.0 ? (peak - equity) / peak : 0.0;
    // Decided before it is published: a sample that did not reach the stop-loss never removes the follower later.
    (void)state->updates.send(
        CopyTradeUpdate{copy_trade_update::MarketUpdate{info.user_id, info.copy_trade_id, *sample}});
    if (drawdown < info.stop_loss) continue;
    ZT_LOG_WARN(kLogTarget,
                "[COPY_TRADE] Follower {} stopped: drawdown {} from peak equity {} reached its stop-loss {}",
                escaped(info.user_id), drawdown, peak, info.stop_loss);
    // The sampler reads through the follower's connector: it goes before the follower's calls are awaited.
    sample_wallet = nullptr;
    // Only this very follower (the user may have replaced it meanwhile); a deletion under way stops it already.
    auto follower = state->find(info.user_id, serial);
    if (!follower || follower->stopping.exchange(true)) {
      co_await idle();
      co_return;
    }
    reached = std::move(follower);
    co_return;
  }
}

// The follower's own orders' updates, applied to its own trader as the leader's runtime applies the leader's (its
// position and trades follow its own account) and kept in step with the pairs of its orders with the leader's.
asio::awaitable<void> apply_own_updates(std::weak_ptr<Server::State> server, FollowerInfo info, std::uint64_t serial,
                                        std::optional<trader::Receiver<UnifiedOrderUpdate>> updates) {
  for (;;) {
    if (!updates) {
      co_await idle();
      co_return;
    }
    auto update = co_await updates->recv();
    if (!update) {
      if (keep_watching(update.error(), info, "order updates")) continue;
      if (update.error().kind != RecvError::Kind::Cancelled) co_await idle();
      co_return;
    }
    auto state = server.lock();
    if (!state) co_return;
    auto follower = state->find(info.user_id, serial);
    if (!follower) continue;
    // An order still open that a refused cancel left owed is cancelled again, in the follower's turn.
    auto told = state->pairing.own_updated(follower->counterparts, *update);
    if (told.cancel) follower->backlog->push(Step{std::move(*told.cancel)});
    if (told.copy_again) copy_owed_again(*follower, *told.copy_again);
    auto strategy = co_await follower->strategy.lock();
    if (!strategy || !**strategy) continue;
    UnifiedOrderUpdate own = std::move(*update);
    auto applied = co_await (**strategy)->handle_order_update(std::move(own));
    if (!applied)
      ZT_LOG_WARN(kLogTarget, "[COPY_TRADE] Follower {} could not apply its order update: {}",
                  escaped(info.user_id), applied.error().message());
  }
}

// Hands the follower's replay a try of what it owes once its time has come (see OwedClock); a stream that is back
// makes it come at once.
asio::awaitable<void> hand_on_owed(std::weak_ptr<Server::State> server, FollowerInfo info, std::uint64_t serial,
                                   std::shared_ptr<OwedClock> owed) {
  for (;;) {
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    const auto due = owed->due();
    if (!due) {
      if (!co_await owed->changed()) co_return;
      continue;
    }
    if (const auto wait = *due - OwedClock::Clock::now(); wait > OwedClock::Clock::duration::zero()) {
      // Named, not a temporary in the awaited call: GCC 12 destroys a converted temporary of a co_await twice.
      auto changed = owed->changed();
      auto woken = co_await zt_core::with_timeout(wait, std::move(changed));
      if (woken && !*woken) co_return;
      continue;
    }
    if (!owed->take_due()) continue;
    auto state = server.lock();
    if (!state) co_return;
    auto follower = state->find(info.user_id, serial);
    if (!follower) continue;
    follower->backlog->push(Step{TryOwed{}});
    ZT_LOG_DEBUG(kLogTarget, "[FOLLOWING_THREAD] Follower {} is due a try of what it owes", escaped(info.user_id));
  }
}

asio::awaitable<void> watch_stream_back(std::shared_ptr<OwedClock> owed,
                                        std::optional<trader::Receiver<trader::StreamBack>> back) {
  if (!back) {
    co_await idle();
    co_return;
  }
  for (;;) {
    auto told = co_await back->recv();
    if (told || told.error().kind == RecvError::Kind::Lagged) {
      owed->stream_back();
      continue;
    }
    if (told.error().kind != RecvError::Kind::Cancelled) co_await idle();
    co_return;
  }
}

struct Watch {
  trader::Receiver<trader::Trade> trades;
  WalletSampler sample_wallet;
  std::optional<double> starting_equity;
  // Absent for a trader that streams no order updates.
  std::optional<trader::Receiver<UnifiedOrderUpdate>> order_updates;
  // Absent for a trader without an order stream that can come back.
  std::optional<trader::Receiver<trader::StreamBack>> stream_back;
};

// Also replays the leader's requests on the follower: stopping the watcher stops the replay with it.
asio::awaitable<void> watch_follower(std::weak_ptr<Server::State> server, FollowerInfo info, std::uint64_t serial,
                                     Watch watch, std::shared_ptr<Backlog> backlog, std::shared_ptr<OwedClock> owed,
                                     std::chrono::steady_clock::duration period) {
  using namespace asio::experimental::awaitable_operators;
  std::shared_ptr<Follower> reached;
  co_await (forward_trades(server, info, std::move(watch.trades)) ||
            watch_equity(server, info, serial, std::move(watch.sample_wallet), watch.starting_equity, period, reached) ||
            apply_own_updates(server, info, serial, std::move(watch.order_updates)) ||
            hand_on_owed(server, info, serial, owed) || watch_stream_back(owed, std::move(watch.stream_back)) ||
            replay_backlog(server, info, serial, std::move(backlog)));
  if (!reached) co_return;
  // At its stop-loss: its branches have ended, as a deletion ends them, and it stops the same way. Listed until
  // nothing of it runs; a deletion or the server's end meanwhile waits for this stop.
  auto state = server.lock();
  if (!state) {
    reached->watcher.detach();
    reached->stopped.set();
    co_return;
  }
  co_await end_follower(*state, *reached);
  // This very task may hold the follower's last reference: its handle lets it end on its own.
  reached->watcher.detach();
  (void)state->remove(info.user_id, serial);
}

struct Built {
  std::unique_ptr<strategy::StatefulStrategy> strategy;
  Watch watch;
  std::function<std::string()> new_client_id;
  FindOrder find_order;
  OpenOrdersOf open_orders;
};

// The trader's own form of a client id, for an account that makes none of its own.
std::function<std::string()> trader_client_ids(const trader::TraderState& state) {
  return [bot = state.bot_id, exchange = state.exchange] {
    auto id = zt_core::domain::exchanges::entities::ClientOrderId::construct(bot, exchange);
    return id ? std::move(id->value) : std::string{};
  };
}

// Whether the exchange's answer refused the key itself (Bybit's 10003 "API key is invalid", say), as its REST
// tells it: a stream's refused login alone does not, for its stream may refuse logins for a while that its REST
// takes.
bool key_refused(const Error& error) {
  const auto* refusal = error.find_payload<zt_core::domain::exchanges::common::ExchangeError>();
  return refusal != nullptr && refusal->kind() == zt_core::domain::exchanges::common::ExchangeErrorKind::Authentication;
}

using OwnUpdates = std::optional<trader::Receiver<UnifiedOrderUpdate>>;

// The follower's own order updates, from its order stream connected or being connected: a first connection that
// failed while the exchange is away (its stream host refusing connections, its logins refused for a while) leaves
// the stream to its reconnections, which read back what it missed once it is in. Refused when the stream has no
// turn soon (the user is told when to come back), and when its login was refused and the exchange, asked again with
// the same key over REST, refuses the key too: that key is refused for good. None where the exchange streams no
// order updates: the follower goes without them.
asio::awaitable<Result<OwnUpdates>> own_order_updates(FollowerAccount& account, const Caller& caller) {
  auto subscribing = account.trader->subscribe_order_update_connecting();  // GCC 12
  auto subscribed = co_await std::move(subscribing);
  if (!subscribed) {
    if (trader::ExchangeTrader::streams_order_updates(account.trader->state().exchange))
      co_return std::unexpected(subscribed.error());
    ZT_LOG_WARN(kLogTarget, "[COPY_TRADE] The follower's orders of user {} are followed without their updates: {}",
                escaped(caller.user_id), subscribed.error().message());
    co_return OwnUpdates{};
  }
  if (const auto& failure = subscribed->first_failure) {
    if (failure->find_payload<zt_core::client::ws::LoginRefused>() != nullptr) {
      auto asking = account.sample_wallet();  // GCC 12
      auto asked = co_await std::move(asking);
      if (!asked && key_refused(asked.error()))
        co_return std::unexpected(
            Error{failure->message() + "; the exchange refuses the key: " + asked.error().message()});
    }
    ZT_LOG_WARN(kLogTarget, "[COPY_TRADE] The follower of user {} follows its orders' updates once its order stream "
                "connects: {}", escaped(caller.user_id), failure->message());
  }
  co_return OwnUpdates{std::move(subscribed->updates)};
}

asio::awaitable<Result<Built>> build(const Server::State& state, const FollowerRequest& request,
                                     const Caller& caller) {
  auto account = co_await state.traders->create(request, caller.access_token, state.params);
  if (!account) co_return std::unexpected(account.error());
  if (!account->trader || !account->sample_wallet) co_return fail("the follower's account has no trader or wallet");
  // Taken before the strategy owns the trader, so the watcher sees every trade from the start.
  auto trades = co_await account->trader->subscribe_trades();
  if (!trades) co_return std::unexpected(trades.error());
  auto stream_back = account->trader->subscribe_stream_back();
  auto following = own_order_updates(*account, caller);  // GCC 12
  auto order_updates = co_await std::move(following);
  if (!order_updates) {
    // Nothing of it is kept: a stream it was connecting ends here, before the creation is answered.
    co_await account->trader->stop();
    co_return std::unexpected(order_updates.error());
  }
  auto new_client_id = account->new_client_id ? std::move(account->new_client_id)
                                              : trader_client_ids(account->trader->state());
  auto strategy =
      co_await strategy::LiveStrategy::builder().params(state.params).trader(std::move(account->trader)).build();
  if (!strategy) co_return std::unexpected(strategy.error());
  co_return Built{std::move(*strategy),
                  Watch{std::move(*trades), std::move(account->sample_wallet), account->starting_equity,
                        std::move(*order_updates), std::move(stream_back)},
                  std::move(new_client_id), std::move(account->find_order), std::move(account->open_orders)};
}

// Whose failure a build's error is: the caller's (an unknown secret, a token the management service refused), the
// exchange's limit on connections for now, or the server's side.
FollowerError::Kind failure_kind(const Error& error) {
  if (error.find_payload<trader::management::SecretNotRegistered>() != nullptr)
    return FollowerError::Kind::SecretUnknown;
  if (error.find_payload<zt_core::client::ws::HeldBack>() != nullptr) return FollowerError::Kind::HeldBack;
  if (const auto* status = error.find_payload<::management::Status>()) {
    if (status->code == ::management::StatusCode::Unauthenticated) return FollowerError::Kind::TokenRefused;
    if (status->code == ::management::StatusCode::PermissionDenied) return FollowerError::Kind::TokenForbidden;
  }
  return FollowerError::Kind::BuildFailed;
}

// The whole seconds a client is asked to wait, rounded up: never before the turn.
std::chrono::seconds retry_after(const zt_core::client::ws::HeldBack& held) {
  return std::max(std::chrono::seconds{1}, std::chrono::ceil<std::chrono::seconds>(held.wait));
}

// The refusal of a build's error, logged once: the caller's own mistakes below error level, and a stream with no
// turn soon as a warning, since the server is only busy.
FollowerError build_refusal(const Caller& caller, const Error& error) {
  const FollowerError::Kind kind = failure_kind(error);
  const std::string& cause = error.message();
  // An unknown secret or a refused token is the user's own mistake, answered with a 4xx: the operator's error log
  // is for what fails on the server's side, and no signed-in user can fill it.
  if (kind == FollowerError::Kind::BuildFailed)
    ZT_LOG_ERROR(kLogTarget, "[COPY_TRADE] Failed to create a follower for user {}: {}", escaped(caller.user_id),
                 cause);
  else if (kind == FollowerError::Kind::HeldBack)
    ZT_LOG_WARN(kLogTarget, "[COPY_TRADE] Refused a follower for user {} for now: {}", escaped(caller.user_id), cause);
  else
    ZT_LOG_INFO(kLogTarget, "[COPY_TRADE] Refused a follower for user {}: {}", escaped(caller.user_id), cause);
  FollowerError refused{kind, "Failed to create the follower: " + cause, std::nullopt};
  if (const auto* held = error.find_payload<zt_core::client::ws::HeldBack>()) refused.retry_after = retry_after(*held);
  return refused;
}

// A creation refused before it built anything: an unknown secret is still told as such (422), whatever else stands
// in the way, so that the user learns of the mistake now and not after the follower it would replace has gone. The
// refusal is decided: the check has a short limit of its own, and a management service that cannot tell in it
// (away, or busy with other users' calls) leaves the refusal as it was.
asio::awaitable<FollowerError> reservation_refused(const Server::State& state, const FollowerRequest& request,
                                                   const Caller& caller, FollowerError refused) {
  const auto limit = state.options.secret_check_timeout;
  // Named, not temporaries in the awaited call: GCC 12 destroys the temporaries of a co_await twice.
  auto under_its_limit = zt_core::under(zt_core::CallLimit::within(limit), [&] {
    return state.traders->check_secret(request, caller.access_token, state.params);
  });
  auto checking = zt_core::with_timeout(limit, std::move(under_its_limit));
  auto known = co_await std::move(checking);
  if (known && !*known && failure_kind(known->error()) == FollowerError::Kind::SecretUnknown)
    co_return build_refusal(caller, known->error());
  if (refused.kind == FollowerError::Kind::Full)
    ZT_LOG_WARN(kLogTarget, "[COPY_TRADE] Refused a follower for user {}: {}", escaped(caller.user_id),
                refused.message);
  co_return refused;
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

// A follower's trader, connections and streams are many small allocations: freed, glibc keeps their pages in
// its arenas, and a server whose followers came and went would keep the memory of the most it ever had.
void give_memory_back() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

asio::awaitable<void> idle() {
  // Named, not a temporary in the awaited call: GCC 12 destroys a converted temporary of a co_await twice.
  const std::chrono::steady_clock::duration day = std::chrono::hours{24};
  for (;;) {
    const bool slept = co_await zt_core::sleep_for(day);
    if (!slept) co_return;
  }
}

asio::awaitable<FollowerResult<FollowerInfo>> create_follower(std::shared_ptr<Server::State> state,
                                                             FollowerRequest request, Caller caller) {
  using namespace asio::experimental::awaitable_operators;
  FollowerInfo info{caller.user_id, request.copy_trade_id, request.stop_loss};
  auto reserved = state->reserve(info);
  if (!reserved) {
    auto refusing = reservation_refused(*state, request, caller, reserved.error());  // GCC 12
    FollowerError refused = co_await std::move(refusing);
    co_return std::unexpected(std::move(refused));
  }
  const std::shared_ptr<Creation> creation = std::move(*reserved);
  Reservation reservation{*state, caller.user_id};

  // Named, not temporaries in the awaited race: GCC 12 destroys the temporaries of a co_await twice. The race ends
  // only once the build has: every wait of it, a blocking one on the management service included, ends at the
  // deletion, and nothing of it is left to send once the deletion is answered.
  auto under_its_calls = zt_core::under(creation->calls, [&] { return build(*state, request, caller); });
  auto building = zt_core::with_timeout(state->options.build_timeout, std::move(under_its_calls));
  auto withdrawal = creation->withdrawn.wait();
  auto first = co_await (std::move(building) || std::move(withdrawal));
  // A build the deletion cut off may end first, failed for it ("not sent: the follower was deleted").
  const bool cut_off = first.index() == 0 && !(std::get<0>(first) && *std::get<0>(first)) &&
                       creation->calls.withdrawn().has_value();
  if (first.index() == 1 || cut_off) {
    ZT_LOG_INFO(kLogTarget, "[COPY_TRADE] User {} deleted its follower while it was being created: nothing of it "
                "is left", escaped(caller.user_id));
    co_return std::unexpected(FollowerError{FollowerError::Kind::Withdrawn,
                                            "The follower was deleted while it was being created", std::nullopt});
  }
  auto built = std::get<0>(std::move(first));
  if (!built) {
    ZT_LOG_ERROR(kLogTarget, "[COPY_TRADE] Failed to create a follower for user {}: it took too long",
                 escaped(caller.user_id));
    co_return std::unexpected(
        FollowerError{FollowerError::Kind::BuildFailed, "Failed to create the follower: it took too long", {}});
  }
  if (!*built) co_return std::unexpected(build_refusal(caller, (*built).error()));

  const auto serial = state->next_serial();
  auto backlog = std::make_shared<Backlog>(state->options.follower_backlog);
  auto owed = std::make_shared<OwedClock>(state->options.cancel_retry_delay, state->options.owed_retry_limit);
  auto follower = std::make_shared<Follower>(info, serial, std::move((*built)->strategy), backlog, owed,
                                             std::move((*built)->new_client_id), std::move((*built)->find_order));
  follower->open_orders = std::move((*built)->open_orders);
  follower->watcher = zt_core::spawn(
      watch_follower(std::weak_ptr<Server::State>{state}, info, serial, std::move((*built)->watch),
                     std::move(backlog), std::move(owed), state->options.equity_sample_period),
      "follower-watcher");
  if (!state->insert(follower)) {
    // Deleted as it was being registered: it stops as a deleted follower does, owing nothing yet.
    co_await stop_follower(*state, std::move(follower));
    ZT_LOG_INFO(kLogTarget, "[COPY_TRADE] User {} deleted its follower while it was being created: nothing of it "
                "is left", escaped(caller.user_id));
    co_return std::unexpected(FollowerError{FollowerError::Kind::Withdrawn,
                                            "The follower was deleted while it was being created", std::nullopt});
  }
  reservation.fulfilled();
  ZT_LOG_INFO(kLogTarget, "[COPY_TRADE] User {} follows the strategy as copy trade {} (stop-loss {})",
              escaped(info.user_id), escaped(info.copy_trade_id), info.stop_loss);
  co_return info;
}

asio::awaitable<void> end_follower(Server::State& state, Follower& follower) {
  co_await last_tries(state, follower);
  co_await stop_calls(follower);
  follower.stopped.set();
}

asio::awaitable<void> stop_follower(Server::State& state, std::shared_ptr<Follower> follower) {
  if (!follower->stopping.exchange(true)) {
    follower->watcher.cancel();
    co_await follower->watcher.join();
    co_await end_follower(state, *follower);
    co_return;
  }
  // The stop-loss stops it: its watcher runs that stop to its end.
  (void)co_await follower->stopped.wait();
}

asio::awaitable<FollowerResult<FollowerInfo>> delete_follower(Server::State& state, const std::string& user_id) {
  auto taken = state.take_for_deletion(user_id);
  if (!taken) co_return std::unexpected(taken.error());
  if (auto* creation = std::get_if<std::shared_ptr<Creation>>(&*taken)) {
    ZT_LOG_INFO(kLogTarget, "[COPY_TRADE] User {} stopped following the strategy before its follower was created",
                escaped(user_id));
    // Answered once the build has ended, as a follower's deletion is once it has stopped.
    (void)co_await (*creation)->ended.wait();
    co_return (*creation)->info;
  }
  auto& removed = std::get<std::shared_ptr<Follower>>(*taken);
  ZT_LOG_INFO(kLogTarget, "[COPY_TRADE] User {} stopped following the strategy", escaped(user_id));
  // Answered once the follower has stopped: the caller may take the account back at once.
  co_await stop_follower(state, removed);
  FollowerInfo info = removed->info;
  removed.reset();
  give_memory_back();
  co_return info;
}

asio::awaitable<void> stop_followers(Server::State& state) {
  // All at once: each may give what it owes a last try, which an exchange that is down makes last.
  std::vector<zt_core::Task> stopping;
  for (auto& follower : state.take_all())
    stopping.push_back(zt_core::spawn(stop_follower(state, std::move(follower)), "follower-stop"));
  for (auto& task : stopping) co_await task.join();
}

}  // namespace kestrelia::server
