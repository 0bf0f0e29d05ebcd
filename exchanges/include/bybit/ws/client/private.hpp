// The Bybit private stream as the live trader reads it: authenticated with the account's key (each connection
// waits for the exchange's answer to its login), subscribed to its topics, and replaced by a new authenticated and
// subscribed connection whenever it ends, for as long as it is read. The first connection's failure is returned
// (private_persist), or told beside a stream that connects as it reconnects (private_connecting); later ones are
// retried without end, waiting 1 s, 2 s, 4 s … up to 60 s between attempts, and also before the first attempt
// after a connection that ended before it was stable (up 2 s); a connection that stayed up starts again from 1 s.
//
//   auto stream = co_await Client{}.private_persist({Topic::OrderLinear}, false, {key, secret, std::nullopt});
//   for (;;) if (auto message = co_await stream->next()) handle(*message);
//
// Log target "bybit::ws::client::private". The namespace is the client's "private" module; the keyword takes the
// trailing underscore.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bybit/ws/client.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/utils/backoff.hpp"

namespace bybit::ws::client::private_ {

inline constexpr std::string_view kLogTarget = "bybit::ws::client::private";

enum class Topic : std::uint8_t {
  Order,
  OrderSpot,
  OrderLinear,
  OrderInverse,
  OrderOption,
  Execution,
  ExecutionSpot,
  ExecutionLinear,
  ExecutionInverse,
  ExecutionOption,
};

// "order", "order.spot", … "execution.option".
[[nodiscard]] std::string_view as_str(Topic topic) noexcept;

// The order topic of a market's account: the private stream carries order updates of Bybit's spot, linear,
// option and inverse accounts, and of no other market.
[[nodiscard]] std::optional<Topic> order_topic(zt_core::domain::exchanges::entities::Exchange exchange) noexcept;

// Credentials of the stream. The secret only keys the signature: it is never sent, logged or printed.
struct PrivateConnectOptions {
  std::string api_key;
  std::string api_secret;
  std::optional<std::string> max_alive_time;  // sent as "?max_alive_time=" unchanged when present
};

// Time constants of the private stream (tests shorten them), and what its owner is told of an outage.
struct PrivateStreamSettings {
  ConnectionSettings connection{};
  // The wait after a failed reconnection counts in these: 1 at first, doubled after each failure up to
  // max_reconnect_delay. Log lines give the count ("Try again in 4 second").
  std::chrono::steady_clock::duration reconnect_delay_unit = std::chrono::seconds{1};
  std::uint64_t max_reconnect_delay = 60;
  // A connection that stayed up this long before it ended starts the next reconnection from 1 again; one that
  // ended sooner is waited out with the current delay before the next attempt (zt_core::utils::BackoffPolicy).
  std::chrono::steady_clock::duration stable_connection = zt_core::utils::BackoffPolicy{}.stable;
  // How long a new connection waits for the exchange's answer to its login.
  std::chrono::steady_clock::duration login_timeout = std::chrono::seconds{10};
  // The longest the first connection waits for its turn within Bybit's limit on connections (connection.lane
  // says in which share): further off, private_persist fails at once, ConnectFailed with a HeldBack error that
  // tells how long. None: as long as it takes. A reconnection always waits its turn.
  std::optional<std::chrono::steady_clock::duration> first_turn;
  // Called once when a connection of the stream ends, before the stream reconnects, and once when a new one is
  // logged in again, so the owner can tell a user when an outage starts and ends. With on_disconnect set, the
  // stream's own account of the outage (beyond its reconnection lines) goes to the debug level.
  std::function<void()> on_disconnect;
  std::function<void()> on_reconnect;
};

// Never ends: when a connection ends, next() reconnects, waiting out failed attempts.
class PrivateStream {
 public:
  struct State;
  explicit PrivateStream(std::unique_ptr<State> state);
  PrivateStream(PrivateStream&&) noexcept;
  PrivateStream& operator=(PrivateStream&&) noexcept;
  ~PrivateStream();

  // The next item: a Message, or absent (a frame without one, or the item that marks a reconnection).
  [[nodiscard]] asio::awaitable<std::optional<Message>> next();
  // How many of the stream's connections the exchange has logged in: 1 after private_persist, one more for each
  // reconnection (0 for a stream of private_connecting whose first connection failed, until one is logged in). A
  // reader that sees it grow knows that the stream was away and what it may have missed.
  [[nodiscard]] std::uint64_t logins() const noexcept;

 private:
  std::unique_ptr<State> state_;
};

// A stream and how its first connection went. With `first_failure`, the stream has no connection yet: that failure
// was its first failed attempt, and next() connects it as it reconnects one that was lost, after the first wait.
// Dropped unread, it never dials again.
struct PrivateOpening {
  PrivateStream stream;
  std::optional<Error> first_failure;
};

// Client's operations on the private stream (declared in client.hpp):
//   make_private_url(max_alive_time, testnet): the private endpoint, "wss://stream.bybit.com/v5/private" (testnet:
//     stream-testnet.bybit.com), through the endpoint overrides, with "?max_alive_time=<value>" appended when given;
//   make_authentication_message(options[, now_ms]): {"args":[api_key,expires,signature],"op":"auth"}, expires being
//     the clock reading in Unix milliseconds + 10 s and the signature hex HMAC-SHA256 of "GET/realtime" + expires
//     under the secret; never logged;
//   make_subscription_message(topic_names): {"args":[topics…],"op":"subscribe"};
//   private_websocket_conn(url, topic_names, options[, settings]): one connection that signs and queues the
//     authentication, then the subscription, as soon as it is open (so a slow connect never sends a login that
//     has expired); the exchange's replies arrive later as Operation messages;
//   private_persist(topics, testnet, options[, settings]): the private stream, or the first connection's error
//     (never retried): Authentication when the exchange refused the login, TimedOut when it did not answer it
//     within settings.login_timeout, ConnectionClosed when the connection ended before the answer, and
//     ConnectFailed or ConnectRejected when no connection was made (a connect that outlasts
//     settings.connection.connect_timeout says so, with the wait);
//   private_connecting(topics, testnet, options, settings): the private stream whatever its first connection met,
//     with that connection's failure (as private_persist would return it) when it did not connect, for an owner
//     that must not be left without the stream while the exchange is away for a while (a copy-trading follower).

}  // namespace bybit::ws::client::private_
