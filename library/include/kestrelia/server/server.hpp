// Server: the copy-trading server of a Live run. Its HTTP interface lets signed-in users create and delete
// followers, each a live strategy on the user's own exchange account; the following task replays every request
// of the leader's strategy on all followers, publishes what the followers trade and hold as CopyTradeUpdate, and
// stops a follower whose drawdown from its peak equity reaches its stop-loss.
//
//   auto server = Server::create(request_receiver.resubscribe(), request_fn.subscribe_responses(), params);
//   auto updates = co_await server.subscribe_copy_trade_update();
//   co_await (server.start_server() || server.start_following());   // both end only with an error
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrelia/error.hpp"
#include "kestrelia/server/copy_trade_update.hpp"
#include "kestrelia/strategy/params.hpp"
#include "kestrelia/strategy/request.hpp"
#include "kestrelia/trader/trader.hpp"
#include <boost/asio/ip/address.hpp>

#include "zt_core/asio.hpp"
#include "zt_core/domain/exchanges/entities/open_orders.hpp"
#include "zt_core/sync/broadcast.hpp"

namespace kestrelia::server {

inline constexpr std::string_view kLogTarget = "kestrelia::server";
// Created with 65535; the broadcast channel rounds up and keeps the latest 65536 updates.
inline constexpr std::size_t kCopyTradeChannelCapacity = 65535;

// What a user asks for when following the strategy (the body of "POST /followers").
struct FollowerRequest {
  std::string copy_trade_id;
  // The identifier of the user's exchange secret stored in the management service.
  std::string secret_id;
  // The largest drawdown from the follower's peak equity it accepts, as a fraction in (0, 1]: 0.2 stops
  // following once the equity is 20 % below its peak.
  double stop_loss = 0.0;

  bool operator==(const FollowerRequest&) const = default;
};

// An order of the follower's own account as its exchange lists it now.
struct OwnOrder {
  std::string exchange_order_id;
  // Still open (new, partly filled, waiting for its trigger); else it has ended.
  bool open = false;
};

// What a follower trades through, and how its wallet is read.
struct FollowerAccount {
  std::unique_ptr<trader::StatefulTrader> trader;
  // The account's equity and available balance now, as its wallet reports them. Called by the follower's
  // watcher while the follower's strategy may be using the trader, so it must not touch the trader's state.
  std::function<asio::awaitable<Result<trader::MarketUpdate>>()> sample_wallet;
  // The account's order with this client id on this pair, as the exchange lists it; nullopt when it lists it
  // neither as open nor in its history. It asks the exchange whether an order whose placement or cancel got no
  // answer stands, so it must not touch the trader's state either. Null where the account's orders cannot be
  // looked up.
  std::function<asio::awaitable<Result<std::optional<OwnOrder>>>(std::string client_id, trader::CurrencyPair pair)>
      find_order;
  // The client id of the follower's next copy, chosen before it is sent so that a copy whose answer is lost can
  // still be found, and one placed again can never stand twice. Null: the trader's own form.
  std::function<std::string()> new_client_id;
  // The account's orders open on this pair now, as the exchange lists them (every page), with each it left out. One
  // read tells, for every order a follower owes a cancel of, whether anything is left to cancel, where a look-up of
  // each costs a request or two apiece: after an outage a follower may owe hundreds. An order the list left out is
  // not known gone: it is looked up on its own, or its cancel is sent. It must not touch the trader's state either.
  // Null where the account's open orders cannot be listed.
  std::function<asio::awaitable<Result<zt_core::domain::exchanges::entities::UnifiedOpenOrders>>(
      trader::CurrencyPair pair)>
      open_orders;
  // The equity the wallet read when the account was built: the follower's first peak, so that a fall before its
  // first sample counts toward its stop-loss. Absent: the first sample is the first peak.
  std::optional<double> starting_equity;
};

// Builds a follower's account. The live implementation fetches the user's exchange secret from the management
// service with the user's own access token; tests give a fake.
class FollowerTraderFactory {
 public:
  virtual ~FollowerTraderFactory() = default;

  // `params` are the leader's: the follower trades the same exchange, market and pairs. A failure leaves
  // nothing behind. One whose account's order stream has no turn soon within its exchange's limit on connections
  // fails with a zt_core::client::ws::HeldBack payload that tells how long it would wait.
  virtual asio::awaitable<Result<FollowerAccount>> create(const FollowerRequest& request,
                                                          const std::string& access_token,
                                                          const strategy::LiveStrategyParams& params) = 0;
  // Whether the secret the request names is the user's, for a creation refused before it builds anything (the
  // user follows already, or its follower is still being created): an unknown secret is told as such, whatever
  // else stands in the way. Fails with a trader::management::SecretNotRegistered payload for one the user does not
  // hold; by default, takes every secret.
  virtual asio::awaitable<Result<>> check_secret(const FollowerRequest& request, const std::string& access_token,
                                                 const strategy::LiveStrategyParams& params) {
    (void)request;
    (void)access_token;
    (void)params;
    co_return Result<>{};
  }
};

// The traders of live exchange accounts: the follower's exchange secret comes from the management service. A
// follower's order stream waits at most `stream_turn_wait` for its first turn within its exchange's limit on
// connections (ServerOptions::stream_turn_wait).
[[nodiscard]] std::shared_ptr<FollowerTraderFactory> live_follower_traders(
    std::chrono::steady_clock::duration stream_turn_wait);

class BoundListener;

struct ServerOptions {
  // All interfaces, port 8000. Port 0 takes a free port (see Server::local_port()). The variable
  // KESTRELIA_SERVER_BIND ("127.0.0.1:8000", "[::1]:8080", "localhost:8000": a host name is resolved) replaces
  // both when it is set.
  asio::ip::address bind_address = asio::ip::address_v4::any();
  std::uint16_t port = 8000;
  // Larger request bodies are refused with 413 before they are read.
  std::size_t max_body_bytes = 64 * 1024;
  // Open connections at most; the variable KESTRELIA_SERVER_MAX_CONNECTIONS replaces it when set. A new
  // connection beyond it closes the connection idle the longest, or is refused when all are busy. Never more
  // than half the process's descriptor limit, so that the trader's own connections always find descriptors.
  std::size_t max_connections = 256;
  // Followers at most (those being created included); the variable KESTRELIA_SERVER_MAX_FOLLOWERS replaces it
  // when set. Each follower holds a live trader, its connections and a private stream on the user's account, so
  // never more than the process's descriptors leave room for, once the strategy's own and the server's
  // connections have theirs. A creation beyond it is refused with 503 and Retry-After: full_retry_after.
  std::size_t max_followers = 100;
  std::chrono::seconds full_retry_after{60};
  // The longest a connection may take to send one request or to read one response.
  std::chrono::steady_clock::duration io_timeout = std::chrono::seconds{30};
  // How long the write of a response may make no progress before its connection counts as idle for the cap: a
  // client that stops reading keeps its connection until a new one needs the place, never against it.
  std::chrono::steady_clock::duration write_stall_limit = std::chrono::seconds{5};
  // How often each follower's wallet is read for its equity (published, and checked against its stop-loss).
  std::chrono::steady_clock::duration equity_sample_period = std::chrono::seconds{60};
  // The longest the creation of one follower (secret, trader, strategy) may take.
  std::chrono::steady_clock::duration build_timeout = std::chrono::seconds{60};
  // A creation refused before it builds anything (the followers' limit reached, the user following already or
  // being created) first asks the management service whether its secret is the user's, so that an unknown one is
  // told first (422); this is the longest it asks. Past it, as while the service is away, the refusal is answered
  // as it was decided.
  std::chrono::steady_clock::duration secret_check_timeout = std::chrono::seconds{3};
  // The longest a creation waits for its follower's order stream to have its turn within the exchange's limit on
  // connections from this address (the followers' share of it): a turn further off refuses the creation at once,
  // 503 with Retry-After, the seconds until that turn.
  std::chrono::steady_clock::duration stream_turn_wait = std::chrono::seconds{5};
  // How many of the leader's requests a follower may have yet to replay. A follower further behind skips what it
  // has not replayed, cancels its orders that answer no open order of the leader's and logs it as an error: it
  // goes on from the leader's present instead of drifting. The requests are shared by all followers, so this bounds
  // the memory of a slow follower too.
  std::size_t follower_backlog = 1024;
  // What a follower owes its account is tried again after this wait, then after twice, four times it … up to
  // owed_retry_limit, and at once, the waits starting over, when the follower's exchange answers again (its order
  // stream is back after an outage, or a placement or cancel of its goes through): a cancel its exchange refused
  // (a time-out, a rate limit, an outage), until its order is known to have ended, and a copy of the leader's order
  // it could not place, while the leader's order is open. The fourth refusal of one is logged as an error that says
  // it goes on.
  std::chrono::steady_clock::duration cancel_retry_delay = std::chrono::milliseconds{500};
  std::chrono::steady_clock::duration owed_retry_limit = std::chrono::seconds{30};
  // A follower deleted or stopped gives what it still owes (each cancel, and a look-up and cancel of each copy
  // whose placement got no answer) one last try, all of them together and within this long; a look-up gets half of
  // it, and one not answered by then leaves the cancel to tell. An order that may stay open then is named in an
  // error line.
  std::chrono::steady_clock::duration last_cancel_timeout = std::chrono::seconds{5};
  // A follower deleted or stopped while one of its calls is on its way waits this long for its answer (a
  // placement's own limit) before it cuts the call off; a copy cut off is then looked up in its last tries.
  std::chrono::steady_clock::duration stop_wait = std::chrono::seconds{10};
  // Where the leader's trader tells of the orders it gives up following (trader::Trader::lost_orders): the
  // followers' copies of them are cancelled. A Live run sets it from its trader.
  std::optional<trader::Sender<trader::LostOrder>> leader_lost_orders;
  // Accepted difference between the token clock and ours for "exp" and "nbf".
  std::chrono::seconds token_leeway{0};
  // nullptr: live_follower_traders(stream_turn_wait).
  std::shared_ptr<FollowerTraderFactory> follower_traders;
  // The listener bind_listener() made ahead of the server, which start_server() takes; nullptr: it listens then.
  std::shared_ptr<BoundListener> listener;
};

// Checks the server's settings and binds its port: a Live run does it before it logs in anywhere, so that a
// taken port or a bad setting is its one failure, reported before the exchange or the management service is
// asked anything. The error is the one start_server() would end with.
[[nodiscard]] Result<std::shared_ptr<BoundListener>> bind_listener(const ServerOptions& options);

// A follower as the server reports it.
struct FollowerInfo {
  std::string user_id;
  std::string copy_trade_id;
  double stop_loss = 0.0;

  bool operator==(const FollowerInfo&) const = default;
};

// A cheap handle: copies share one server. The operations keep the server alive while they run.
class Server {
 public:
  // The server's state around receivers of the strategy-request and strategy-response channels and the leader's
  // parameters: an empty follower map and the CopyTradeUpdate channel. It cannot fail. The responses tell the
  // leader's order ids, so that a follower replays a leader's cancel on its own order.
  [[nodiscard]] static Server create(zt_core::sync::BroadcastReceiver<strategy::StrategyRequest> requests,
                                     zt_core::sync::BroadcastReceiver<strategy::StrategyResponse> responses,
                                     strategy::LiveStrategyParams params, ServerOptions options = {});

  // A new receiver of the updates published from now on.
  [[nodiscard]] asio::awaitable<zt_core::sync::BroadcastReceiver<CopyTradeUpdate>> subscribe_copy_trade_update()
      const;

  // Serves HTTP until the listener fails (its error) or stops without one ("Kestrelia Internal Server stopped
  // unexpectedly"). Cancelling it closes the listener and every open connection.
  [[nodiscard]] asio::awaitable<Result<>> start_server() const;

  // Replays each request of the leader on every follower's strategy, each follower in the leader's order at its
  // own pace (see ServerOptions::follower_backlog), until the request channel closes ("[FOLLOWING_THREAD] The
  // channel for strategy request has been closed"). Cancelling it stops handing requests on. A leader's cancel is
  // replayed on the follower's order that answers the leader's (skipped, and logged, where the follower holds
  // none); the leader's order updates are the leader's and are not replayed: an order of the leader's that ends
  // other than filled takes the followers' answers to it along.
  [[nodiscard]] asio::awaitable<Result<>> start_following() const;

  // The port the HTTP server listens on, once it does.
  [[nodiscard]] std::optional<std::uint16_t> local_port() const;
  // The followers, ordered by user.
  [[nodiscard]] std::vector<FollowerInfo> followers() const;

  struct State;

 private:
  explicit Server(std::shared_ptr<State> state) : state_{std::move(state)} {}
  std::shared_ptr<State> state_;
};

}  // namespace kestrelia::server

template <>
struct zt_core::json::Describe<kestrelia::server::FollowerRequest> {
  using T = kestrelia::server::FollowerRequest;
  static constexpr std::string_view name = "FollowerRequest";
  static constexpr bool deny_unknown_fields = true;
  static constexpr std::tuple fields{field("copy_trade_id", &T::copy_trade_id), field("secret_id", &T::secret_id),
                                     field("stop_loss", &T::stop_loss)};
};

template <>
struct zt_core::json::Describe<kestrelia::server::FollowerInfo> {
  using T = kestrelia::server::FollowerInfo;
  static constexpr std::string_view name = "FollowerInfo";
  static constexpr std::tuple fields{field("user_id", &T::user_id), field("copy_trade_id", &T::copy_trade_id),
                                     field("stop_loss", &T::stop_loss)};
};
