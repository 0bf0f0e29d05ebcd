// One websocket connection to the data service, Beast kept behind this interface. Every touch of the socket runs
// on the connection's own strand: the connect, the reader task and the sender task are all spawned on
// executor(), so Beast never sees two threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kestrelia/datasource/client/error.hpp"
#include "kestrelia/datasource/data_source_client.hpp"
#include "zt_core/asio.hpp"
#include "zt_core/error.hpp"

namespace kestrelia::datasource::detail {

// What one read brings: a data message, or how the connection ended.
struct Incoming {
  enum class Kind : unsigned char {
    Text,
    Binary,
    CloseFrame,  // the peer's close frame (the closing handshake was answered)
    Ended,       // the peer closed TCP without a close frame
    Failed,      // any other read error, the idle limit included
  };
  Kind kind = Kind::Ended;
  std::string payload;
  client::WsClientError error;  // for Failed
};

enum class ControlKind : unsigned char { Ping, Pong, Close };
// Called on the strand while a read runs, once per control frame (Beast answers pings on its own as well).
using ControlHandler = std::function<void(ControlKind kind, std::string_view payload)>;

struct WsSettings {
  std::chrono::steady_clock::duration connect_timeout;
  std::chrono::steady_clock::duration idle_timeout;  // zero: none
};

class WsTransport {
 public:
  virtual ~WsTransport() = default;
  // One read, from a task running on executor(); only one may be outstanding.
  [[nodiscard]] virtual asio::awaitable<Incoming> read() = 0;
  // One write, from a task running on executor(); only one may be outstanding.
  [[nodiscard]] virtual asio::awaitable<zt_core::Result<void, client::WsClientError>> write(WsMessage message) = 0;
  // Cancels every operation on the socket; a read in progress then ends as Failed. Callable from any thread.
  virtual void abort() = 0;
  // The connection's strand.
  [[nodiscard]] virtual asio::any_io_executor executor() const = 0;
};

// Drops one owner's reference on the connection's strand, so that the last one destroys the socket there and
// never races a timer handler of Beast's on another thread.
void release(std::shared_ptr<WsTransport> transport);

// Connects to a ws or wss URL, runs the upgrade, logs "Connected to DataSource server successfully" and writes
// `first_message`, all within settings.connect_timeout. ConnectRejected when the upgrade is answered with another
// status than 101, ConnectFailed otherwise. `on_control` is installed before anything can be read.
[[nodiscard]] asio::awaitable<zt_core::Result<std::shared_ptr<WsTransport>, client::Error>> open_websocket(
    std::string url, WsMessage first_message, WsSettings settings, ControlHandler on_control);

}  // namespace kestrelia::datasource::detail
