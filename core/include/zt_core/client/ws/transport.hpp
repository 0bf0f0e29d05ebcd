// One websocket connection, Beast kept behind this interface. Every touch of the socket runs on the strand the
// connection was opened on: the connect, and the tasks that read and write, are all spawned on executor(), so
// Beast never sees two threads at once. The data-service stream and the exchange client both sit on it.
//
//   auto transport = co_await open_websocket(url, settings, on_control, strand);
//   Incoming in = co_await (*transport)->read();   // from a task on (*transport)->executor()
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/strand.hpp>

#include "zt_core/asio.hpp"
#include "zt_core/client/rest/pace_lane.hpp"
#include "zt_core/client/rest/rate_limit.hpp"
#include "zt_core/client/ws/frame.hpp"
#include "zt_core/client/ws/transport_error.hpp"
#include "zt_core/error.hpp"

namespace zt_core::client::ws {

// The log target of the line that tells of a connection waiting for its turn.
inline constexpr std::string_view kTransportTarget = "zt_core::client::ws::transport";

// What one read brings: a data message, or how the connection ended.
struct Incoming {
  enum class Kind : unsigned char {
    Text,
    Binary,
    CloseFrame,  // the peer's close frame (the closing handshake was answered)
    Ended,       // the peer closed TCP without a close frame
    Failed,      // any other read error, the idle limit and the size limit included
  };
  Kind kind = Kind::Ended;
  std::string payload;  // for CloseFrame: the peer's close reason
  WsClientError error;  // for Failed
  std::uint16_t close_code = 0;  // for CloseFrame: the peer's close code; 0 when its close frame had no body
};

enum class ControlKind : unsigned char { Ping, Pong, Close };
// Called on the strand while a read runs, once per control frame (Beast answers pings on its own as well).
using ControlHandler = std::function<void(ControlKind kind, std::string_view payload)>;

struct WsSettings {
  // Name lookup, TCP, TLS, the upgrade and the first frame; zero: no limit.
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds{30};
  // A read that brings no data message for this long fails with TimedOut. Only text and binary messages count:
  // pings, and the pongs that answer the keep-alive pings sent at half of it, prove a live socket but not a
  // live feed. Zero: no limit and no keep-alive pings.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::steady_clock::duration::zero();
  std::size_t max_message_size = kDefaultMaxMessageSize;
  // The closing handshake, ours or the one that ends a connection after a message above the limit: a peer that
  // has not closed its end this long after our close frame (one that keeps writing and never answers it) has the
  // connection closed under it, and the close is done. Zero: as long as the peer takes.
  std::chrono::steady_clock::duration close_timeout = std::chrono::seconds{5};
  // The venue's limit on connections to the stream's host from one address: each attempt first waits for its turn
  // in the process's pace (rest::Pacer), outside the connect's time limit, and says once that it waits. None: no
  // such limit.
  std::optional<rest::RateLimit> connections;
  // Whose stream connects: a follower's fills the venue's limit on connections only up to its share of it, so the
  // strategy's own streams come back first (rest::connection_slots).
  rest::PaceLane lane = rest::PaceLane::Own;
  // The longest the attempt may wait for its turn: one whose turn is further off fails at once (HeldBack, with how
  // long it would have waited), without waiting or counting. None: as long as it takes.
  std::optional<std::chrono::steady_clock::duration> longest_turn;
};

class WsTransport {
 public:
  virtual ~WsTransport() = default;
  // One read, from a task running on executor(); only one may be outstanding. A read cancelled (terminal) ends the
  // connection and itself as Failed.
  [[nodiscard]] virtual asio::awaitable<Incoming> read() = 0;
  // One write, from a task running on executor(); only one may be outstanding.
  [[nodiscard]] virtual asio::awaitable<Result<void, WsClientError>> write(Frame frame) = 0;
  // The closing handshake, from a task running on executor(); done at once when the peer closed first.
  [[nodiscard]] virtual asio::awaitable<Result<void, WsClientError>> close() = 0;
  // Cancels every operation on the socket; a read in progress then ends as Failed. Callable from any thread.
  virtual void abort() = 0;
  // The connection's strand.
  [[nodiscard]] virtual asio::any_io_executor executor() const = 0;
};

// Drops one owner's reference on the connection's strand, so that the last one destroys the socket there and
// never races a timer handler of Beast's on another thread.
void release(std::shared_ptr<WsTransport> transport);

// Connects to a ws or wss URL on `strand` (a strand, see zt_core::make_strand), runs the upgrade and writes
// `first_frame` (when given), all within settings.connect_timeout, once the venue's limit on connections gives the
// attempt its turn. Plain ws reaches a loopback host only. The
// query is sent byte for byte as written: it may hold characters RFC 3986 would have encoded (a literal "[", as
// in KuCoin's documented endpoint) but no space, control or non-ASCII byte. `on_control` is installed before
// anything can be read.
[[nodiscard]] asio::awaitable<Result<std::shared_ptr<WsTransport>, WsClientError>> open_websocket(
    std::string url, WsSettings settings, ControlHandler on_control, Executor strand,
    std::optional<Frame> first_frame = std::nullopt);

}  // namespace zt_core::client::ws
