// The client of Bybit's version 5 private stream. This header is its connection layer: one websocket connection,
// a sender task per connection that writes the outgoing queue and beats every 20 s with {"op":"ping"}, and the
// message stream that reads frames into Messages. client/private.hpp builds the authenticated, subscribed and
// self-reconnecting stream on it.
//
//   auto conn = co_await Client{}.websocket_conn(url, on_connect);   // Result<Connection, Error>
//   while (auto item = co_await conn->messages.next()) { if (*item) handle(**item); }   // nullopt: ended
//
// Log target "bybit::ws::client".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bybit/ws/models/private.hpp"
#include "zt_core/asio.hpp"
#include "zt_core/client/rest/pace_lane.hpp"
#include "zt_core/client/ws/frame.hpp"
#include "zt_core/client/ws/transport_error.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/error.hpp"
#include "zt_core/sync/mpsc.hpp"
#include "zt_exchanges/bybit/routes.hpp"

namespace bybit::ws::client {

inline constexpr std::string_view kLogTarget = "bybit::ws::client";

// The error of every operation of the private stream client.
struct Error {
  struct SendWSMessage {
    std::string error;  // the outgoing queue's refusal
  };
  struct ConnectFailed {
    zt_core::client::ws::WsClientError error;
  };
  struct ConnectRejected {
    unsigned status = 0;
    std::string reason;  // the refusal's body, or "Unknown reason"
  };
  struct ConnectionClosed {
    std::string reason;
  };
  struct Deserialization {
    zt_core::json::Error error;
  };
  // The exchange refused the login: the key, its permissions or the signature are wrong.
  struct Authentication {
    std::string reason;
  };
  // The exchange did not answer in time: the key may be right, the exchange or the way to it is not.
  struct TimedOut {
    std::string reason;  // what went unanswered, with the wait: "no answer to the login within 10s"
  };
  std::variant<SendWSMessage, ConnectFailed, ConnectRejected, ConnectionClosed, Deserialization, Authentication,
               TimedOut>
      value;

  // "Failed sending websocket message: …", "Failed to connect: …", "Connection rejected: …",
  // "Connection closed: …", "Failed to deserialize message: …", "Authentication failed: …", "Timed out: …".
  [[nodiscard]] std::string to_string() const;
  // The variant's name and fields: ConnectRejected { status: 503, reason: "busy" }.
  [[nodiscard]] std::string debug() const;
};

using Frame = zt_core::client::ws::Frame;
// A sending end of a connection's outgoing queue; a send waits while the queue holds 100 frames.
using QueueSender = zt_core::sync::mpsc::Sender<Frame>;
using Message = models::private_::Message;
// Runs once a connection is open, before its sender task starts: what it queues is written first.
using OnConnect = std::function<asio::awaitable<zt_core::Result<void, Error>>(QueueSender)>;

inline constexpr std::size_t kOutgoingCapacity = 100;

// Time constants of a connection; tests shorten them.
struct ConnectionSettings {
  std::chrono::steady_clock::duration heartbeat_interval = std::chrono::seconds{20};
  // Name lookup, TCP, TLS and the upgrade.
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds{30};
  // The exchange answers every heartbeat in a message ({"op":"pong",…}): a connection that brings no message for
  // this many intervals has lost its peer and ends, whatever control frames its socket layer still sends (a
  // websocket ping or pong shows the socket alive, not the application). 0: no such limit.
  std::uint32_t idle_heartbeats = 3;
  // Connections to the stream host from one address, however many streams redial at once: each attempt waits for
  // its turn within Bybit's limit. None: no limit.
  std::optional<zt_core::client::rest::RateLimit> connections = zt_exchanges::bybit::routes::stream_connections();
  // Whose stream connects: a follower's waits within the followers' share of that limit.
  zt_core::client::rest::PaceLane lane = zt_core::client::rest::PaceLane::Own;
  // The longest the attempt waits for its turn within that limit: further off, it fails at once (ConnectFailed,
  // HeldBack, telling how long). None: as long as it takes.
  std::optional<std::chrono::steady_clock::duration> longest_turn;
};

// The frames of one connection, read as Messages. Dropping it tells the sender task to end and closes the
// connection.
class MessageStream {
 public:
  struct State;
  explicit MessageStream(std::shared_ptr<State> state);
  MessageStream(MessageStream&&) noexcept;
  MessageStream& operator=(MessageStream&&) noexcept;
  ~MessageStream();

  // The next item: a Message, or an absent one for a frame that carries none (a frame that could not be read is
  // logged and skipped). nullopt once the connection has ended; it stays ended. A connection that has brought no
  // message for its idle limit, or nothing by `deadline`, is closed and ends.
  [[nodiscard]] asio::awaitable<std::optional<std::optional<Message>>> next(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  std::shared_ptr<State> state_;
};

struct Connection {
  MessageStream messages;
  QueueSender sender;
};

namespace private_ {
enum class Topic : std::uint8_t;
struct PrivateConnectOptions;
struct PrivateStreamSettings;
class PrivateStream;
struct PrivateOpening;
}  // namespace private_

// Holds nothing: every operation stands alone. The private stream's operations are declared here and described
// in client/private.hpp, which their callers include.
class Client {
 public:
  Client() = default;

  // Opens one connection to a ws or wss `url`, runs `on_connect` with a sending end of its outgoing queue, then
  // starts its sender task. ConnectFailed or ConnectRejected when it cannot connect; `on_connect`'s error as is.
  [[nodiscard]] asio::awaitable<zt_core::Result<Connection, Error>> websocket_conn(
      std::string url, OnConnect on_connect, ConnectionSettings settings = {}) const;

  // Queues {"op":"ping"} at every tick of `interval` after the first, immediate one; never ends by itself.
  [[nodiscard]] static asio::awaitable<void> heartbeat(
      QueueSender sender, std::chrono::steady_clock::duration interval = std::chrono::seconds{20});

  [[nodiscard]] static std::string make_private_url(const std::optional<std::string>& max_alive_time, bool testnet);
  [[nodiscard]] static zt_core::Result<Frame, Error> make_authentication_message(
      const private_::PrivateConnectOptions& options);
  [[nodiscard]] static zt_core::Result<Frame, Error> make_authentication_message(
      const private_::PrivateConnectOptions& options, std::uint64_t now_ms);
  [[nodiscard]] static Frame make_subscription_message(const std::vector<std::string>& topic_names);
  [[nodiscard]] asio::awaitable<zt_core::Result<Connection, Error>> private_websocket_conn(
      std::string url, std::vector<std::string> topic_names, private_::PrivateConnectOptions options) const;
  [[nodiscard]] asio::awaitable<zt_core::Result<Connection, Error>> private_websocket_conn(
      std::string url, std::vector<std::string> topic_names, private_::PrivateConnectOptions options,
      ConnectionSettings settings) const;
  [[nodiscard]] asio::awaitable<zt_core::Result<private_::PrivateStream, Error>> private_persist(
      std::vector<private_::Topic> topics, bool testnet, private_::PrivateConnectOptions options) const;
  [[nodiscard]] asio::awaitable<zt_core::Result<private_::PrivateStream, Error>> private_persist(
      std::vector<private_::Topic> topics, bool testnet, private_::PrivateConnectOptions options,
      private_::PrivateStreamSettings settings) const;
  [[nodiscard]] asio::awaitable<private_::PrivateOpening> private_connecting(
      std::vector<private_::Topic> topics, bool testnet, private_::PrivateConnectOptions options,
      private_::PrivateStreamSettings settings) const;
};

}  // namespace bybit::ws::client
