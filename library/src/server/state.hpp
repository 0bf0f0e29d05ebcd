// The server's shared state: the follower registry and the update channel, and the operations the HTTP routes,
// the following task and the followers' watchers perform on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "backlog.hpp"
#include "counterparts.hpp"
#include "owed_clock.hpp"
#include "kestrelia/server/server.hpp"
#include "kestrelia/strategy/strategy.hpp"
#include "zt_core/call_limit.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/event.hpp"
#include "zt_core/sync/mpsc.hpp"
#include "zt_core/sync/mutex.hpp"

namespace kestrelia::server {

// Looks up an order of the follower's account by its client id (FollowerAccount::find_order).
using FindOrder = std::function<asio::awaitable<Result<std::optional<OwnOrder>>>(std::string, trader::CurrencyPair)>;
// The follower's account's open orders on a pair, with each the list left out (FollowerAccount::open_orders).
using OpenOrdersOf = std::function<asio::awaitable<Result<zt_core::domain::exchanges::entities::UnifiedOpenOrders>>(
    trader::CurrencyPair)>;

struct Follower {
  FollowerInfo info;
  // Tells this follower from a later one of the same user.
  std::uint64_t serial = 0;
  // One request at a time, like the leader's handler task.
  zt_core::sync::Mutex<std::unique_ptr<strategy::StatefulStrategy>> strategy;
  // Which of its orders answers which of the leader's; guarded by the server's Pairing.
  Counterparts counterparts;
  // The leader's requests it has yet to replay; its watcher replays them.
  std::shared_ptr<Backlog> backlog;
  // When it next tries what it owes its account.
  std::shared_ptr<OwedClock> owed;
  // Publishes the follower's trades and balances and stops it at its stop-loss; dropping the follower stops it.
  zt_core::Task watcher;
  // Makes the client id of each of its copies, chosen before the copy is sent and sent on its request: a copy
  // whose answer is lost is still known by it (looked up, paired when its stream tells of it), and one tried again
  // under the same id can stand once at most, as the exchange refuses an id it holds already. An empty id leaves
  // the choice to the trader.
  std::function<std::string()> new_client_id;
  // Null where its account's orders cannot be looked up.
  FindOrder find_order;
  // Null where its account's open orders cannot be listed; set before its watcher starts.
  OpenOrdersOf open_orders;
  // Set by whichever stops the follower first: the watcher at the stop-loss or a deletion or the server's end
  // (which cancel the watcher). Either ends the watcher's branches first, then gives what the follower owes its last
  // tries (end_follower). A later stop waits for `stopped`.
  std::atomic<bool> stopping{false};
  zt_core::sync::Event stopped;
  // What its replay sends goes as one of these calls, withdrawn the moment the follower stops: a request still
  // waiting then (for the pace of its exchange's limits) is never sent, and only what is on the wire is waited for.
  // Its last tries go after the stop, apart from them.
  zt_core::CallLimit calls = zt_core::CallLimit::until_withdrawn();

  Follower(FollowerInfo info, std::uint64_t serial, std::unique_ptr<strategy::StatefulStrategy> strategy,
           std::shared_ptr<Backlog> backlog, std::shared_ptr<OwedClock> owed,
           std::function<std::string()> new_client_id, FindOrder find_order)
      : info{std::move(info)},
        serial{serial},
        strategy{std::move(strategy)},
        backlog{std::move(backlog)},
        owed{std::move(owed)},
        new_client_id{std::move(new_client_id)},
        find_order{std::move(find_order)} {
    counterparts.set_looks_up(static_cast<bool>(this->find_order));
  }
};

// The signed-in user behind an HTTP request.
struct Caller {
  std::string user_id;
  std::string access_token;  // never logged
};

struct FollowerError {
  // SecretUnknown: the request names a secret the management service does not hold for the user; TokenRefused and
  // TokenForbidden: the management service refused the caller's own token (gRPC UNAUTHENTICATED) or what it may
  // do (PERMISSION_DENIED); BuildFailed: anything else on the way (the management service, the exchange) failed;
  // Full: the server keeps as many followers as it may; HeldBack: the exchange's limit on connections from this
  // address gives the follower's stream no turn soon (retry_after says when); Withdrawn: the user deleted the
  // follower while it was being created.
  enum class Kind {
    Exists,
    Pending,
    Missing,
    SecretUnknown,
    TokenRefused,
    TokenForbidden,
    BuildFailed,
    Full,
    HeldBack,
    Withdrawn
  };
  Kind kind;
  std::string message;
  // For HeldBack: the whole seconds until the follower's stream would have its turn; for Full: when to ask again.
  std::optional<std::chrono::seconds> retry_after;
};

// A follower being built, which its user's deletion ends: the build is abandoned, nothing of it is registered,
// and the deletion is answered once the build has ended, so that the user may take the account back at once. The
// build's calls (the management service's, the exchange's) are made under `calls`, withdrawn with it: what they
// have not sent by then is never sent.
struct Creation {
  explicit Creation(FollowerInfo info) : info{std::move(info)} {}

  const FollowerInfo info;
  const zt_core::CallLimit calls = zt_core::CallLimit::until_withdrawn();
  zt_core::sync::Event withdrawn;
  zt_core::sync::Event ended;
};

template <class T>
using FollowerResult = std::expected<T, FollowerError>;

struct Server::State {
  State(zt_core::sync::BroadcastReceiver<strategy::StrategyRequest> requests,
        zt_core::sync::BroadcastReceiver<strategy::StrategyResponse> responses, strategy::LiveStrategyParams params,
        ServerOptions options);

  zt_core::sync::BroadcastReceiver<strategy::StrategyRequest> requests;
  // The leader's answers: the ids of the leader's orders, which the leader's cancels name.
  zt_core::sync::BroadcastReceiver<strategy::StrategyResponse> responses;
  const strategy::LiveStrategyParams params;
  const ServerOptions options;
  const std::shared_ptr<FollowerTraderFactory> traders;
  zt_core::sync::BroadcastSender<CopyTradeUpdate> updates;
  // Every follower's orders against the leader's.
  Pairing pairing;
  std::atomic<std::uint16_t> port{0};
  // The most followers, the ones being created included (see follower_cap); set when the server starts serving.
  std::atomic<std::size_t> max_followers;

  // Claims the user's slot while its follower is built, so two creations for one user never both build.
  [[nodiscard]] FollowerResult<std::shared_ptr<Creation>> reserve(FollowerInfo info);
  // Gives the slot of the user's creation back and tells those waiting for it that it has ended.
  void release(const std::string& user_id);
  // Fills the slot reserved for the follower's user; false when its creation was withdrawn meanwhile, and then
  // the follower is not registered.
  [[nodiscard]] bool insert(std::shared_ptr<Follower> follower);
  // Takes the user's follower out, or nullptr; with a serial, only that very follower.
  [[nodiscard]] FollowerResult<std::shared_ptr<Follower>> remove(const std::string& user_id,
                                                                 std::optional<std::uint64_t> serial = std::nullopt);
  // What a deletion ends: the user's follower, taken out, or its creation under way, withdrawn (its build then
  // ends, and registers nothing).
  using Deleted = std::variant<std::shared_ptr<Follower>, std::shared_ptr<Creation>>;
  [[nodiscard]] FollowerResult<Deleted> take_for_deletion(const std::string& user_id);
  // The user's follower when it is this very one (`serial`), else nullptr; it stays registered.
  [[nodiscard]] std::shared_ptr<Follower> find(const std::string& user_id, std::uint64_t serial) const;
  // Takes every follower out.
  [[nodiscard]] std::vector<std::shared_ptr<Follower>> take_all();
  [[nodiscard]] std::vector<std::shared_ptr<Follower>> snapshot() const;
  std::uint64_t next_serial() { return serial_.fetch_add(1) + 1; }

 private:
  // Guards followers_ and pending_; never held across an await.
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<Follower>> followers_;
  std::map<std::string, std::shared_ptr<Creation>> pending_;
  // The users whose creation a deletion withdrew, until that creation has ended.
  std::set<std::string> withdrawn_;
  std::atomic<std::uint64_t> serial_{0};
};

// Builds the caller's follower and registers it; on any failure nothing of it remains.
[[nodiscard]] asio::awaitable<FollowerResult<FollowerInfo>> create_follower(std::shared_ptr<Server::State> state,
                                                                            FollowerRequest request, Caller caller);
// Takes the caller's follower out, stops it and waits until nothing of it runs.
[[nodiscard]] asio::awaitable<FollowerResult<FollowerInfo>> delete_follower(Server::State& state,
                                                                            const std::string& user_id);
// Cancels the follower's watcher and waits for it, gives what it owes its last tries, then waits for its calls (see
// stop_calls in follower.cpp); behind a stop already under way (the stop-loss's), waits for that one.
[[nodiscard]] asio::awaitable<void> stop_follower(Server::State& state, std::shared_ptr<Follower> follower);
// Gives what the follower owes its last tries, then waits for its calls and drops its strategy and trader; run
// once its watcher has ended, by whichever stopped it. Later stops wait for it (Follower::stopped).
[[nodiscard]] asio::awaitable<void> end_follower(Server::State& state, Follower& follower);
// Every follower, taken out and stopped: what a stopping server leaves behind runs no call any more.
[[nodiscard]] asio::awaitable<void> stop_followers(Server::State& state);

// Sleeps until cancelled: a branch of a task that has nothing more to do, and must not end the others.
[[nodiscard]] asio::awaitable<void> idle();

// A follower that stops (deleted, at its stop-loss, or with the server) gives each cancel it owes, and each copy
// whose placement got no answer a look-up and a cancel of what it finds, one last try, all together within
// ServerOptions::last_cancel_timeout; it names in an error line each order that may stay open, and gives up the
// copies it owes. Run once its watcher has ended, so that its replay takes no step that could owe more.
[[nodiscard]] asio::awaitable<void> last_tries(Server::State& state, Follower& follower);

// The follower's order `settle` names ended on a cancel of the leader's that has failed, and its copy is owed
// again (Pairing::own_cancelled, own_updated): says so, and has the follower try it at once.
void copy_owed_again(Follower& follower, const OwedCancel& settle);

// Replays the follower's backlog on it, step by step, until cancelled (a branch of the follower's watcher).
[[nodiscard]] asio::awaitable<void> replay_backlog(std::weak_ptr<Server::State> server, FollowerInfo info,
                                                   std::uint64_t serial, std::shared_ptr<Backlog> backlog);

// The HTTP interface, until the listener fails; cancelling it closes every connection.
[[nodiscard]] asio::awaitable<Result<>> serve_http(std::shared_ptr<Server::State> state);

}  // namespace kestrelia::server
