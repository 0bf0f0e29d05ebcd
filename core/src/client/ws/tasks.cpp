// The exchange client's three tasks: the writer drains the outgoing queue into the stream, the reader forwards
// data frames to the incoming channel, the heartbeat queues a ping and the builder's frame once per period.
#include <utility>

#include "client_state.hpp"
#include "zt_core/client/ws/redact.hpp"
#include "zt_core/log.hpp"

namespace zt_core::client::ws::exchange_client::detail {

namespace {

using ws::detail::ReconnectingStream;
using ws::detail::StreamItem;

asio::awaitable<bool> cancelled() {
  co_return (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
}

std::string heartbeat_text(const Frame& frame) {
  switch (frame.kind) {
    case Frame::Kind::Text: return frame.payload;
    case Frame::Kind::Ping: return "Ping frame";
    case Frame::Kind::Pong: return "Pong frame";
    default: return {};
  }
}

// The authentication frame carries a key and a signature: its line never shows the frame. Some exchanges sign
// each private subscription too, so those lines hide credential members.
void log_sent(const std::string& name, WsMessageKind kind, const Frame& frame) {
  switch (kind) {
    case WsMessageKind::Heartbeat: ZT_LOG_DEBUG(kLogTarget, "[{}] Sent heartbeat: {}", name, heartbeat_text(frame)); break;
    case WsMessageKind::Authentication: ZT_LOG_INFO(kLogTarget, "[{}] Sent authentication", name); break;
    case WsMessageKind::Subscription:
      ZT_LOG_INFO(kLogTarget, "[{}] Sent subscription: {}", name, redact_frame(frame.to_string()));
      break;
    case WsMessageKind::Unsubscription:
      ZT_LOG_INFO(kLogTarget, "[{}] Sent unsubscription: {}", name, redact_frame(frame.to_string()));
      break;
  }
}

// One message at a time, in queue order. A frame whose send fails is logged and dropped.
asio::awaitable<void> send_loop(const std::string& name, ReconnectingStream& stream,
                                sync::mpsc::Receiver<WsMessage>& queue) {
  for (;;) {
    auto message = co_await queue.recv();
    if (co_await cancelled()) co_return;
    if (!message) {
      ZT_LOG_ERROR(kLogTarget, "[{}]: Failed to receive message from the channel: receiving on a closed channel", name);
      co_return;
    }
    const WsMessageKind kind = message->kind;
    auto sent = co_await stream.write_on(message->connection, message->message);
    if (co_await cancelled()) co_return;
    if (sent && !*sent)
      ZT_LOG_DEBUG(kLogTarget, "[{}] Dropped a frame of a connection that has been replaced", name);
    else if (sent)
      log_sent(name, kind, message->message);
    else
      ZT_LOG_ERROR(kLogTarget, "[{}]: Failed to send message to the websocket stream: {}", name, sent.error().to_string());
  }
}

asio::awaitable<void> wait_for_close(sync::mpsc::Receiver<Unit>& close_signal) { (void)co_await close_signal.recv(); }

void signal_close(const std::string& name, const sync::mpsc::Sender<Unit>& close_signal) {
  if (!close_signal.try_send(Unit{}))
    ZT_LOG_ERROR(kLogTarget, "[{}] Failed to send close signal to the websocket stream: channel closed", name);
}

// One heartbeat cycle; false once the outgoing queue has closed (the writer is gone) or the task is stopped.
asio::awaitable<bool> heartbeat_cycle(const HeartbeatSettings& settings, const std::string& name,
                                      const Outgoing& outgoing, const Hooks& hooks, SteadyTimer& timer) {
  std::uint64_t retries_left = settings.retries.count();
  auto next_attempt = std::chrono::steady_clock::now();
  while (retries_left > 0) {
    timer.expires_at(next_attempt);
    if (auto [ec] = co_await timer.async_wait(); ec) co_return false;
    next_attempt += settings.interval;
    if (!outgoing.try_send(WsMessage{WsMessageKind::Heartbeat, Frame::ping()})) {
      ZT_LOG_ERROR(kLogTarget, "[{}]: Heartbeat stopped: sending on a closed channel", name);
      co_return false;
    }
    if (outgoing.try_send(WsMessage{WsMessageKind::Heartbeat, hooks.build_heartbeat()})) co_return true;
    --retries_left;
    ZT_LOG_WARN(kLogTarget, "[{}]: Failed to send heartbeat message: SendError(..)", name);
  }
  co_return true;
}

}  // namespace

asio::awaitable<void> run_writer(std::string name, std::shared_ptr<ReconnectingStream> stream,
                                 sync::mpsc::Receiver<WsMessage> queue, sync::mpsc::Receiver<Unit> close_signal) {
  using namespace asio::experimental::awaitable_operators;
  co_await (wait_for_close(close_signal) || send_loop(name, *stream, queue));
  if (co_await cancelled()) co_return;
  queue.close();  // from here on every operation that queues a frame is refused at once
  auto closed = co_await stream->close();
  if (closed)
    ZT_LOG_WARN(kLogTarget, "[{}]: Websocket stream closed successfully", name);
  else
    ZT_LOG_ERROR(kLogTarget, "[{}]: Failed to close websocket stream: {}", name, closed.error().to_string());
}

asio::awaitable<Result<void, sync::fanout::SendError<Received>>> Arrivals::send(Frame frame) {
  auto sent = co_await channel_.send(Received{std::move(frame)});
  release();
  co_return sent;
}

void Arrivals::reconnected(std::uint64_t connection) {
  if (holding_) {
    held_.push_back(connection);
    return;
  }
  (void)channel_.push(Received{Reconnected{connection}});  // false: nobody listens, and nobody needs it
}

void Arrivals::release() {
  holding_ = false;
  for (const std::uint64_t connection : std::exchange(held_, {})) reconnected(connection);
}

asio::awaitable<void> run_reader(std::string name, std::shared_ptr<ReconnectingStream> stream,
                                 sync::mpsc::Sender<Unit> close_signal, std::shared_ptr<Arrivals> incoming,
                                 std::shared_ptr<const Hooks> hooks, std::shared_ptr<Greeting> greeting) {
  for (;;) {
    StreamItem item = co_await stream->read();
    if (co_await cancelled()) co_return;
    switch (item.kind) {
      case StreamItem::Kind::Data: {
        incoming->take();
        greeting->read(item.connection, item.frame);
        // The frame still goes out: the listeners may read it too.
        if (auto reason = hooks->reconnect_reason(item.frame)) {
          ZT_LOG_WARN(kLogTarget, "[{}] {}: replacing the connection", name, *reason);
          stream->replace();
        }
        ZT_LOG_DEBUG(kLogTarget, "[{}] Received websocket message channel_length: {}, msg: {}", name, incoming->len(),
                     redact_frame(item.frame.to_string()));
        // Waits while the slowest active receiver holds a full channel, or while no receiver is active.
        auto forwarded = co_await incoming->send(std::move(item.frame));
        if (!forwarded && !forwarded.error().closed) co_return;
        if (!forwarded)
          ZT_LOG_DEBUG(kLogTarget,
                       "[{}] Failed to forward message to the message reader channel: sending into a closed channel "
                       "(this could be because of no receiver yet)",
                       name);
        break;
      }
      case StreamItem::Kind::Error:
        if (item.expected)
          ZT_LOG_WARN(kLogTarget, "[{}]: The websocket connection ended: {}", name, item.error.to_string());
        else
          ZT_LOG_ERROR(kLogTarget, "[{}]: Failed to receive message from the websocket stream: {}", name,
                       item.error.to_string());
        break;
      case StreamItem::Kind::Close:
        ZT_LOG_INFO(kLogTarget, "[{}] Received Close frame, closing this websocket connection", name);
        signal_close(name, close_signal);
        co_return;
      case StreamItem::Kind::End:
        // The retries ran out: nothing more can arrive, so the writer closes too and every operation ends.
        ZT_LOG_ERROR(kLogTarget, "[{}]: Websocket stream had ended: no connection and no further attempt", name);
        signal_close(name, close_signal);
        co_return;
    }
  }
}

asio::awaitable<void> run_heartbeat(HeartbeatSettings settings, std::string name, Outgoing outgoing,
                                    std::shared_ptr<const Hooks> hooks, std::shared_ptr<const Beat> beat) {
  SteadyTimer timer{co_await asio::this_coro::executor};
  auto next_cycle = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(next_cycle);
    if (auto [ec] = co_await timer.async_wait(); ec) co_return;
    next_cycle += models::Duration{beat->period.load()};
    if (!co_await heartbeat_cycle(settings, name, outgoing, *hooks, timer)) co_return;
  }
}

ws::ControlHandler control_handler(std::string name, Outgoing outgoing) {
  return [name = std::move(name), outgoing = std::move(outgoing)](ws::ControlKind kind, std::string_view) {
    if (kind == ws::ControlKind::Pong) {
      ZT_LOG_DEBUG(kLogTarget, "[{}] Received Pong frame", name);
      return;
    }
    if (kind != ws::ControlKind::Ping) return;  // a close frame ends the read, which reports it
    ZT_LOG_DEBUG(kLogTarget, "[{}] Received Ping frame", name);
    // Beast has echoed the ping already; this empty pong keeps the reply every exchange documents.
    if (outgoing.try_send(WsMessage{WsMessageKind::Heartbeat, Frame::pong()}))
      ZT_LOG_DEBUG(kLogTarget, "[{}] Sent a Pong frame", name);
    else
      ZT_LOG_ERROR(kLogTarget, "[{}] Failed to send pong message to the websocket server: sending on a closed channel",
                   name);
  };
}

}  // namespace zt_core::client::ws::exchange_client::detail
