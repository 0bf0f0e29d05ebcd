// One connection of the private stream: the open, the sender task (stop signal, heartbeat, writer, checked in
// that order) and the message stream that reads frames into Messages.
#include "bybit/ws/client.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "zt_core/client/ws/liveness.hpp"
#include "zt_core/client/ws/transport.hpp"
#include "zt_core/json/node.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/oneshot.hpp"
#include "zt_core/text/debug.hpp"

namespace bybit::ws::client {

namespace zws = zt_core::client::ws;
using zt_core::Result;
using Stop = zt_core::sync::OneshotSender<std::monostate>;
using StopReceiver = zt_core::sync::OneshotReceiver<std::monostate>;

namespace {

constexpr std::string_view kQueueClosed = "channel closed";

// Bytes as text for a log line: invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c < 0x80) length = 1;
    else if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c == 0xE0) length = 3, low = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) length = 3;
    else if (c == 0xED) length = 3, high = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) length = 3;
    else if (c == 0xF0) length = 4, low = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) length = 4;
    else if (c == 0xF4) length = 4, high = 0x8F;
    std::size_t valid = length == 0 ? 0 : 1;
    while (valid > 0 && valid < length && i + valid < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + valid]);
      const unsigned char lo = valid == 1 ? low : 0x80, hi = valid == 1 ? high : 0xBF;
      if (next < lo || next > hi) break;
      ++valid;
    }
    if (length != 0 && valid == length) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      i += valid == 0 ? 1 : valid;
    }
  }
  return out;
}

// An authentication frame carries the API key and a signature: a log line shows that it was sent, never what.
bool is_authentication(const Frame& frame) {
  if (frame.kind != Frame::Kind::Text) return false;
  auto doc = zt_core::json::Document::parse(std::string_view{frame.payload});
  if (!doc || !doc->root().is_object()) return false;
  const zt_core::json::Node op = doc->root().find("op");
  return op.valid() && op.is_string() && op.as_str() == "auth";
}

// "Text(\"...\")", "Ping([1, 2])": the frame's kind and payload, as the writer's debug line shows it.
std::string frame_debug(const Frame& frame) {
  auto bytes = [&] {
    std::string out = "[";
    for (std::size_t i = 0; i < frame.payload.size(); ++i) {
      if (i != 0) out += ", ";
      out += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(frame.payload[i])));
    }
    return out + "]";
  };
  switch (frame.kind) {
    case Frame::Kind::Text:
      return is_authentication(frame) ? "Text(<authentication>)" : "Text(" + zt_core::text::debug_str(frame.payload) + ")";
    case Frame::Kind::Binary: return "Binary(" + bytes() + ")";
    case Frame::Kind::Ping: return "Ping(" + bytes() + ")";
    case Frame::Kind::Pong: return "Pong(" + bytes() + ")";
    case Frame::Kind::Close: return "Close(" + zt_core::text::debug_str(frame.payload) + ")";
  }
  return {};
}

// What the transport's control callback needs of its connection. Pings are answered from inside a read, on the
// connection's strand; a refused answer ends the stream at the read's return.
struct ControlState {
  std::mutex mutex;
  std::optional<QueueSender> pong_sender;
  std::weak_ptr<zws::WsTransport> transport;
  std::atomic<bool> pong_refused = false;
  // Only messages count toward the idle limit: Bybit answers the heartbeat in one, and a control frame shows a
  // socket layer alive, not the application behind it.
  std::shared_ptr<zws::Liveness> liveness = std::make_shared<zws::Liveness>();
};

zws::ControlHandler control_handler(std::shared_ptr<ControlState> state) {
  return [state = std::move(state)](zws::ControlKind kind, std::string_view payload) {
    if (kind == zws::ControlKind::Pong) {
      ZT_LOG_DEBUG(kLogTarget, "Received PONG frame: {}", lossy_utf8(payload));
      return;
    }
    if (kind != zws::ControlKind::Ping) return;  // a close frame ends the read, which reports it
    ZT_LOG_DEBUG(kLogTarget, "Received PING frame: {}", lossy_utf8(payload));
    std::shared_ptr<zws::WsTransport> transport;
    bool queued = false;
    {
      std::lock_guard lock{state->mutex};
      if (!state->pong_sender) return;  // the stream is gone
      // Beast has echoed the ping already; the empty pong is the reply the exchange documents.
      queued = state->pong_sender->try_send(Frame::pong()).has_value();
      if (!queued) transport = state->transport.lock();
    }
    if (queued) {
      ZT_LOG_DEBUG(kLogTarget, "Responded with an empty PONG frame");
      return;
    }
    ZT_LOG_ERROR(kLogTarget, "Failed to send message to websocket connection: {}", kQueueClosed);
    state->pong_refused = true;
    if (transport) transport->abort();
  };
}

// GCC 12 may destroy a temporary of a co_await expression twice: every awaited operation here is made in a
// statement of its own and then awaited by name.
// True when the stop was sent; false when its sending end was dropped with the stream, by the stream's owner.
asio::awaitable<bool> await_stop(StopReceiver stop) {
  auto received = stop.recv();
  auto stop_sent = co_await std::move(received);
  co_return stop_sent.has_value();
}

asio::awaitable<zws::Incoming> read_on_strand(std::shared_ptr<zws::WsTransport> transport,
                                              std::shared_ptr<zws::Liveness> liveness, zws::ReadLimits limits) {
  auto read = zws::read_watched(std::move(transport), std::move(liveness), limits);
  co_return co_await std::move(read);
}

// The next frame, read on the transport's strand (a dropped reader cancels the read safely there).
asio::awaitable<zws::Incoming> read_from(std::shared_ptr<zws::WsTransport> transport,
                                         std::shared_ptr<zws::Liveness> liveness, zws::ReadLimits limits) {
  auto executor = transport->executor();
  auto read = read_on_strand(std::move(transport), std::move(liveness), limits);
  co_return co_await zt_core::await_on(std::move(executor), std::move(read));
}

asio::awaitable<void> write_frames(std::shared_ptr<zws::WsTransport> transport,
                                   zt_core::sync::mpsc::Receiver<Frame>& queue) {
  while (auto frame = co_await queue.recv()) {
    if (zt_core::log::enabled(zt_core::log::Level::Debug, kLogTarget))
      ZT_LOG_DEBUG(kLogTarget, "Sending websocket message: {}", frame_debug(*frame));
    auto write = transport->write(std::move(*frame));
    auto sent = co_await std::move(write);
    if (sent)
      ZT_LOG_DEBUG(kLogTarget, "Sent websocket message successfully");
    else
      ZT_LOG_ERROR(kLogTarget, "Failed to send websocket message: {}", sent.error().to_string());
  }
}

// Ends on the stop signal (sent, or its sending end dropped); ending drops the write side without a close frame.
asio::awaitable<void> sender_task(std::shared_ptr<zws::WsTransport> transport, zt_core::sync::mpsc::Receiver<Frame> queue,
                                  StopReceiver stop, QueueSender heartbeat_sender,
                                  std::chrono::steady_clock::duration interval) {
  using namespace asio::experimental::awaitable_operators;
  auto stopped = await_stop(std::move(stop));
  auto beating = Client::heartbeat(std::move(heartbeat_sender), interval);
  auto writing = write_frames(transport, queue);
  auto ended = co_await (std::move(stopped) || std::move(beating) || std::move(writing));
  if (ended.index() == 0 && std::get<0>(ended))
    ZT_LOG_WARN(kLogTarget, "Websocket sender task has been exited");
  else if (ended.index() == 0)
    ZT_LOG_DEBUG(kLogTarget, "Websocket sender task has been exited: its stream was dropped");
  else if (ended.index() == 2)
    ZT_LOG_ERROR(kLogTarget, "Websocket sender task exited unexpectedly");
  queue.close();
  zws::release(std::move(transport));
}

}  // namespace

// ---- Error ------------------------------------------------------------------------------------------------

std::string Error::to_string() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, SendWSMessage>) return "Failed sending websocket message: " + e.error;
        else if constexpr (std::is_same_v<E, ConnectFailed>) return "Failed to connect: " + e.error.to_string();
        else if constexpr (std::is_same_v<E, ConnectRejected>) return "Connection rejected: " + e.reason;
        else if constexpr (std::is_same_v<E, ConnectionClosed>) return "Connection closed: " + e.reason;
        else if constexpr (std::is_same_v<E, Authentication>) return "Authentication failed: " + e.reason;
        else if constexpr (std::is_same_v<E, TimedOut>) return "Timed out: " + e.reason;
        else return "Failed to deserialize message: " + e.error.to_string();
      },
      value);
}

std::string Error::debug() const {
  using zt_core::text::debug_str;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, SendWSMessage>) return "SendWSMessage(" + debug_str(e.error) + ")";
        else if constexpr (std::is_same_v<E, ConnectFailed>) return "ConnectFailed(" + e.error.debug() + ")";
        else if constexpr (std::is_same_v<E, ConnectRejected>)
          return "ConnectRejected { status: " + std::to_string(e.status) + ", reason: " + debug_str(e.reason) + " }";
        else if constexpr (std::is_same_v<E, ConnectionClosed>)
          return "ConnectionClosed { reason: " + debug_str(e.reason) + " }";
        else if constexpr (std::is_same_v<E, Authentication>)
          return "Authentication { reason: " + debug_str(e.reason) + " }";
        else if constexpr (std::is_same_v<E, TimedOut>)
          return "TimedOut { reason: " + debug_str(e.reason) + " }";
        else return "Deserialization(" + debug_str(e.error.to_string()) + ")";
      },
      value);
}

// ---- MessageStream ----------------------------------------------------------------------------------------

struct MessageStream::State {
  std::shared_ptr<zws::WsTransport> transport;
  std::shared_ptr<ControlState> control;
  std::optional<QueueSender> sender;
  std::optional<Stop> stop;
  std::chrono::steady_clock::duration idle_limit{};
  std::int32_t skipped = 0;
  bool ended = false;

  // Drops the read side and the queue sender; `signal` tells the sender task to end (else the dropped sending
  // end of the stop signal does).
  void end(bool signal) {
    ended = true;
    if (signal && stop) (void)stop->send(std::monostate{});
    stop.reset();
    sender.reset();
    if (control) {
      std::lock_guard lock{control->mutex};
      control->pong_sender.reset();
    }
    if (transport) zws::release(std::move(transport));
  }

  ~State() {
    if (!ended) {
      if (transport) transport->abort();
      end(false);
    }
  }
};

MessageStream::MessageStream(std::shared_ptr<State> state) : state_{std::move(state)} {}
MessageStream::MessageStream(MessageStream&&) noexcept = default;
MessageStream& MessageStream::operator=(MessageStream&&) noexcept = default;
MessageStream::~MessageStream() = default;

asio::awaitable<std::optional<std::optional<Message>>> MessageStream::next(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  State& s = *state_;
  if (s.ended) co_return std::nullopt;
  auto read = read_from(s.transport, s.control->liveness,
                        {.idle_limit = s.idle_limit, .deadline = deadline, .messages_only = true});
  zws::Incoming in = co_await std::move(read);
  if (s.control->pong_refused) {
    s.end(false);
    co_return std::nullopt;
  }
  // A read cut short because its reader was cancelled is the owner closing the stream, not a lost connection: it
  // is neither logged nor reported as the end, which would have the reader reconnect. The dropped stream closes
  // the connection.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
    co_return std::optional<Message>{};
  switch (in.kind) {
    case zws::Incoming::Kind::Ended:
      ZT_LOG_ERROR(kLogTarget, "Connection closed unexpectedly");
      s.end(true);
      co_return std::nullopt;
    case zws::Incoming::Kind::Failed:
      ZT_LOG_WARN(kLogTarget, "Connection closed: {}", in.error.to_string());
      s.end(true);
      co_return std::nullopt;
    case zws::Incoming::Kind::CloseFrame:
      if (in.close_code == 0)
        ZT_LOG_WARN(kLogTarget, "Connection closed (received CLOSE frame): No reason");
      else
        ZT_LOG_WARN(kLogTarget, "Connection closed (received CLOSE frame): {} ({})", lossy_utf8(in.payload),
                    in.close_code);
      s.end(true);
      co_return std::nullopt;
    case zws::Incoming::Kind::Text:
    case zws::Incoming::Kind::Binary: break;
  }
  ZT_LOG_DEBUG(kLogTarget, "Received message: {}",
               in.kind == zws::Incoming::Kind::Text ? std::string_view{in.payload} : lossy_utf8(in.payload));
  auto message = models::private_::read_message(in.payload);
  if (!message) {
    ++s.skipped;
    ZT_LOG_WARN(kLogTarget, "Failed to deserialize message (skipped {}): {}", s.skipped, message.error().to_string());
    co_return std::optional<Message>{};
  }
  co_return std::optional<Message>{std::move(*message)};
}

// ---- Client -----------------------------------------------------------------------------------------------

asio::awaitable<void> Client::heartbeat(QueueSender sender, std::chrono::steady_clock::duration interval) {
  zt_core::SteadyTimer timer{co_await asio::this_coro::executor};
  auto next_tick = std::chrono::steady_clock::now() + interval;  // the first, immediate tick passes
  for (;;) {
    timer.expires_at(next_tick);
    if (auto [ec] = co_await timer.async_wait(); ec) co_return;
    next_tick += interval;
    auto send = sender.send(Frame::text(R"({"op":"ping"})"));
    if (co_await std::move(send))
      ZT_LOG_DEBUG(kLogTarget, "Sent heartbeat");
    else
      ZT_LOG_ERROR(kLogTarget, "Failed to send heartbeat: {}", kQueueClosed);
  }
}

asio::awaitable<Result<Connection, Error>> Client::websocket_conn(std::string url, OnConnect on_connect,
                                                                  ConnectionSettings settings) const {
  ZT_LOG_INFO(kLogTarget, "Connecting to {}...", url);
  auto control = std::make_shared<ControlState>();
  auto strand = asio::make_strand(zt_core::runtime().executor());
  zws::WsSettings ws_settings;
  ws_settings.connect_timeout = settings.connect_timeout;
  ws_settings.connections = settings.connections;
  ws_settings.lane = settings.lane;
  ws_settings.longest_turn = settings.longest_turn;
  auto open = zws::open_websocket(url, ws_settings, control_handler(control), strand);
  auto opened = co_await std::move(open);
  if (!opened) {
    const zws::WsClientError& error = opened.error();
    if (error.kind == zws::WsClientError::Kind::Rejected)
      co_return std::unexpected(Error{Error::ConnectRejected{
          error.status, error.body.empty() ? std::string{"Unknown reason"} : lossy_utf8(error.body)}});
    co_return std::unexpected(Error{Error::ConnectFailed{error}});
  }
  std::shared_ptr<zws::WsTransport> transport = std::move(*opened);
  ZT_LOG_INFO(kLogTarget, "Connected to {}", url);

  auto [sender, queue] = zt_core::sync::mpsc::bounded<Frame>(kOutgoingCapacity);
  if (on_connect) {
    auto run = on_connect(sender);
    auto connected = co_await std::move(run);
    if (!connected) {
      zws::release(std::move(transport));
      co_return std::unexpected(std::move(connected.error()));
    }
  }
  {
    std::lock_guard lock{control->mutex};
    control->pong_sender.emplace(sender);
    control->transport = transport;
  }
  auto [stop, stop_receiver] = zt_core::sync::oneshot<std::monostate>();
  zt_core::spawn(sender_task(transport, std::move(queue), std::move(stop_receiver), sender, settings.heartbeat_interval),
                 "bybit private sender", strand)
      .detach();

  auto state = std::make_shared<MessageStream::State>();
  state->transport = std::move(transport);
  state->control = std::move(control);
  state->sender.emplace(sender);
  state->stop.emplace(std::move(stop));
  state->idle_limit = settings.heartbeat_interval * settings.idle_heartbeats;
  co_return Connection{MessageStream{std::move(state)}, std::move(sender)};
}

}  // namespace bybit::ws::client
