// The Beast side of the websocket transport: the connection class and the upgrade, written once for any stream
// type. The plain and the TLS half each instantiate them in a file of their own, so no translation unit compiles
// Beast's websocket stream twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "zt_core/client/loop_socket.hpp"
#include "zt_core/client/ws/transport.hpp"
#include "zt_core/serial_executor.hpp"

namespace zt_core::client {

namespace teardown {

using Clock = std::chrono::steady_clock;

// What bounds the end of one connection: once its deadline has passed the socket is closed, which ends whatever
// the teardown still waits on, and the teardown is done all the same. On the socket's strand.
struct Bound {
  explicit Bound(const Executor& strand) : timer{strand} {}
  asio::steady_timer timer;
  bool expired = false;  // the deadline closed the socket
  bool over = false;     // the teardown ended before it
};

// When a teardown of `socket` that starts now must be over (its limit from now; never without one).
inline Clock::time_point deadline(const LoopSocket& socket) {
  const Clock::duration limit = socket.teardown_limit();
  return limit > Clock::duration::zero() ? Clock::now() + limit : Clock::time_point::max();
}

inline std::shared_ptr<Bound> arm(LoopSocket& socket, Clock::time_point due) {
  auto bound = std::make_shared<Bound>(socket.get_executor());
  if (due == Clock::time_point::max()) return bound;
  bound->timer.expires_at(due);
  // The teardown outlives the wait (end() cancels it), and the socket the teardown.
  bound->timer.async_wait([bound, &socket](boost::system::error_code ec) {
    if (ec || bound->over) return;
    bound->expired = true;
    socket.close();
  });
  return bound;
}

inline void end(Bound& bound) {
  bound.over = true;
  bound.timer.cancel();
}

// The TCP half of a websocket's end, by `due`: as over an Asio socket, the client reads until the server closes,
// then closes too. A peer that never closes (one that keeps writing and never answers the close frame, say) has
// the connection closed under it at `due`.
template <class Handler>
void tcp_until(boost::beast::role_type role, LoopSocket& socket, Clock::time_point due, Handler&& handler) {
  // On the heap: the operation moves while a read into it waits.
  auto discard = std::make_unique<char[]>(2048);
  asio::async_compose<Handler, void(boost::system::error_code)>(
      [&socket, role, discard = std::move(discard), bound = arm(socket, due), reading = false](
          auto& self, boost::system::error_code ec = {}, std::size_t = 0) mutable {
        if (!reading || !ec) {
          reading = true;
          return socket.async_read_some(asio::buffer(discard.get(), 2048), std::move(self));
        }
        if (ec == asio::error::eof || bound->expired) ec = {};
        end(*bound);
        boost::system::error_code shut;
        if (role == boost::beast::role_type::client && socket.is_open()) socket.shutdown_send(shut);
        socket.close();
        self.complete(ec ? ec : shut);
      },
      handler, socket.get_executor());
}

}  // namespace teardown

// How Beast ends a websocket's TCP connection after the closing handshake when the socket is ours, within the
// socket's teardown limit.
template <class Handler>
void async_teardown(boost::beast::role_type role, LoopSocket& socket, Handler&& handler) {
  teardown::tcp_until(role, socket, teardown::deadline(socket), std::forward<Handler>(handler));
}

}  // namespace zt_core::client

namespace zt_core::client::ws::transport_impl {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = asio::ssl;
using ErrorCode = boost::system::error_code;
using Strand = zt_core::Executor;  // a strand (zt_core::make_strand)
using zt_core::use_tuple;
using OpenResult = Result<std::shared_ptr<WsTransport>, WsClientError>;
using zt_core::client::LoopSocket;

inline std::unexpected<WsClientError> failure(WsClientError::Kind kind, std::string message) {
  return std::unexpected(WsClientError{kind, std::move(message)});
}

struct WsTarget {
  bool tls = false;
  std::string host;       // name or address, without brackets
  std::uint16_t port = 0;
  std::string authority;  // host[:port] as the Host header carries it
  std::string target;     // path and query
};

inline WsClientError read_failure(const ErrorCode& ec, std::size_t limit) {
  if (ec == beast::error::timeout) return {WsClientError::Kind::TimedOut, "the connection was silent for too long"};
  if (ec == websocket::error::message_too_big)
    return {WsClientError::Kind::Capacity, fmt::format("the peer sent a message larger than the limit of {} bytes", limit)};
  if (ec.category() == websocket::make_error_code(websocket::error::closed).category())
    return {WsClientError::Kind::Protocol, ec.message()};
  return {WsClientError::Kind::Io, ec.message()};
}

template <class Ws>
class Transport final : public WsTransport, public std::enable_shared_from_this<Transport<Ws>> {
 public:
  template <class... Args>
  explicit Transport(Strand strand, Args&&... args)
      : executor_{strand},
        ws_{std::forward<Args>(args)...},
        idle_{strand},
        keep_alive_sent_{strand} {}

  Ws& ws() noexcept { return ws_; }
  asio::any_io_executor executor() const override { return executor_; }
  void configure(const WsSettings& settings) { settings_ = settings; }
  const WsSettings& settings() const noexcept { return settings_; }

  // Defined below the class and not inline, so that a file can instantiate them apart from the rest
  // (transport_tls.hpp).
  asio::awaitable<Incoming> read() override;
  asio::awaitable<Result<void, WsClientError>> write(Frame message) override;
  asio::awaitable<Result<void, WsClientError>> close() override;

  // Closed rather than cancelled: a cancel finds nothing to stop while Beast is between two reads of a frame
  // (a pong, say), and the read it starts next would wait for ever.
  void abort() override {
    asio::post(executor_, [self = this->shared_from_this()] { beast::get_lowest_layer(self->ws_).close(); });
  }

 private:
  // Only a data message ends a read, so the timer measures the time without one; a pong answering the keep-alive
  // ping arrives inside the read and leaves it running. The timer is not set and cancelled for every read (a
  // system call each, and each cancellation wakes an I/O thread on a stream that brings a message every few
  // milliseconds): once armed it stays so, and when it fires it looks at the read in progress, pinging the peer
  // half-way through the read's limit, ending the read once the limit has passed, and waiting for the rest of it
  // otherwise. Beast's own idle timeout would do the pinging, but it re-arms its timer for every frame read. The
  // handler runs on the strand, like read().
  void arm_idle_check() {
    idle_expired_ = false;
    pinged_ = false;
    read_started_ = std::chrono::steady_clock::now();
    if (settings_.idle_timeout <= std::chrono::steady_clock::duration::zero() || idle_armed_) return;
    arm_idle_timer(read_started_ + settings_.idle_timeout / 2);
  }

  void arm_idle_timer(std::chrono::steady_clock::time_point due) {
    idle_armed_ = true;
    idle_.expires_at(due);
    idle_.async_wait([weak = this->weak_from_this()](ErrorCode ec) {
      auto self = weak.lock();
      if (!self) return;
      self->idle_armed_ = false;
      if (ec || !self->reading_) return;  // between two reads: the next one arms it again
      self->check_idle(std::chrono::steady_clock::now());
    });
  }

  void check_idle(std::chrono::steady_clock::time_point now) {
    if (!pinged_) {
      const auto ping_due = read_started_ + settings_.idle_timeout / 2;
      if (now < ping_due) return arm_idle_timer(ping_due);
      pinged_ = true;
      send_keep_alive();
    }
    const auto limit = read_started_ + settings_.idle_timeout;
    if (now < limit) return arm_idle_timer(limit);
    idle_expired_ = true;
    beast::get_lowest_layer(ws_).close();
  }

  // Beast takes one ping or pong at a time: a caller's waits for this one (write()), and this one is left out
  // while a caller's is on its way, which keeps the connection busy just as well.
  void send_keep_alive() {
    if (keep_alive_sending_ || caller_control_sending_ || !ws_.is_open()) return;
    keep_alive_sending_ = true;
    ws_.async_ping({}, [weak = this->weak_from_this()](ErrorCode) {
      auto self = weak.lock();
      if (!self) return;
      self->keep_alive_sending_ = false;
      self->keep_alive_sent_.cancel();
    });
  }

  zt_core::Executor executor_;  // the strand
  Ws ws_;
  beast::flat_buffer buffer_;
  WsSettings settings_;
  asio::steady_timer idle_;
  asio::steady_timer keep_alive_sent_;  // never expires: cancelled when a keep-alive ping has gone
  std::chrono::steady_clock::time_point read_started_{};
  bool idle_armed_ = false;
  bool pinged_ = false;  // in the read in progress
  bool keep_alive_sending_ = false;
  bool caller_control_sending_ = false;  // a ping or pong of write()'s is on its way
  bool reading_ = false;
  bool idle_expired_ = false;
};

template <class Ws>
asio::awaitable<Incoming> Transport<Ws>::read() {
  buffer_.clear();
  arm_idle_check();
  reading_ = true;
  // A cancelled read ends the connection, always: Beast can miss a cancellation that comes while it handles a
  // control frame between two data frames and would wait on for data, so the socket is closed instead, which ends
  // whatever Beast is reading. Beast itself is not handed the cancellation.
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot cancelled = state.slot();
  if (cancelled.is_connected())
    cancelled.assign([weak = this->weak_from_this()](asio::cancellation_type) {
      if (auto self = weak.lock()) self->abort();
    });
  auto [ec, n] = co_await ws_.async_read(buffer_, asio::bind_cancellation_slot(asio::cancellation_slot{}, use_tuple));
  if (cancelled.is_connected()) cancelled.clear();
  reading_ = false;
  Incoming in;
  if (ec == websocket::error::message_too_big) {
    // What ended the connection, even where the closing handshake that followed outlasted the idle limit.
    in.kind = Incoming::Kind::Failed;
    in.error = read_failure(ec, settings_.max_message_size);
  } else if (idle_expired_) {
    in.kind = Incoming::Kind::Failed;
    in.error = read_failure(beast::error::timeout, settings_.max_message_size);
  } else if (ec == websocket::error::closed || (ec && ws_.reason().code != websocket::close_code::none)) {
    // The peer's close frame, answered or not: a peer that drops TCP right after its close frame (a server going
    // away) fails Beast's answer with a socket error, yet the close is what happened.
    in.kind = Incoming::Kind::CloseFrame;
    in.close_code = static_cast<std::uint16_t>(ws_.reason().code);
    in.payload.assign(ws_.reason().reason.data(), ws_.reason().reason.size());
  } else if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
    in.kind = Incoming::Kind::Ended;
  } else if (ec) {
    in.kind = Incoming::Kind::Failed;
    in.error = read_failure(ec, settings_.max_message_size);
  } else {
    in.kind = ws_.got_text() ? Incoming::Kind::Text : Incoming::Kind::Binary;
    in.payload = beast::buffers_to_string(buffer_.data());
  }
  co_return in;
}

template <class Ws>
asio::awaitable<Result<void, WsClientError>> Transport<Ws>::write(Frame message) {
  ErrorCode ec;
  switch (message.kind) {
    case Frame::Kind::Text:
    case Frame::Kind::Binary: {
      ws_.text(message.kind == Frame::Kind::Text);
      auto [write_ec, n] = co_await ws_.async_write(asio::buffer(message.payload), use_tuple);
      ec = write_ec;
      break;
    }
    case Frame::Kind::Ping:
    case Frame::Kind::Pong: {
      websocket::ping_data payload;
      if (message.payload.size() > payload.max_size())
        co_return failure(WsClientError::Kind::Protocol, "a ping or pong payload holds at most 125 bytes");
      payload.assign(message.payload.begin(), message.payload.end());
      while (keep_alive_sending_) {
        keep_alive_sent_.expires_at(std::chrono::steady_clock::time_point::max());
        (void)co_await keep_alive_sent_.async_wait(use_tuple);
      }
      caller_control_sending_ = true;
      auto [ping_ec] = message.kind == Frame::Kind::Ping ? co_await ws_.async_ping(payload, use_tuple)
                                                          : co_await ws_.async_pong(payload, use_tuple);
      caller_control_sending_ = false;
      ec = ping_ec;
      break;
    }
    case Frame::Kind::Close: {
      if (message.payload.size() > websocket::reason_string::static_capacity)
        co_return failure(WsClientError::Kind::Protocol, "a close reason holds at most 123 bytes");
      auto [close_ec] = co_await ws_.async_close(
          websocket::close_reason{websocket::close_code::normal, message.payload}, use_tuple);
      ec = close_ec;
      break;
    }
  }
  if (ec) co_return failure(WsClientError::Kind::Io, ec.message());
  co_return Result<void, WsClientError>{};
}

template <class Ws>
asio::awaitable<Result<void, WsClientError>> Transport<Ws>::close() {
  // After the peer's close frame Beast has answered it already: the connection is closed cleanly.
  if (!ws_.is_open()) co_return Result<void, WsClientError>{};
  co_return co_await write(Frame::close());
}

template <class Ws>
void apply_settings(Ws& ws, const WsSettings& settings, ControlHandler on_control) {
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = websocket::stream_base::none();  // the caller's connect budget covers it
  timeout.idle_timeout = websocket::stream_base::none();       // the transport's own idle check covers it
  timeout.keep_alive_pings = false;
  ws.set_option(timeout);
  // A close that Beast starts after a failed read (a message above the limit) runs no timer of Beast's: the
  // socket's teardown is where it would wait on the peer.
  beast::get_lowest_layer(ws).set_teardown_limit(settings.close_timeout);
  ws.read_message_max(settings.max_message_size);
  ws.control_callback([handler = std::move(on_control)](websocket::frame_type kind, beast::string_view payload) {
    if (!handler) return;
    const std::string_view text{payload.data(), payload.size()};
    switch (kind) {
      case websocket::frame_type::ping: handler(ControlKind::Ping, text); break;
      case websocket::frame_type::pong: handler(ControlKind::Pong, text); break;
      case websocket::frame_type::close: handler(ControlKind::Close, text); break;
    }
  });
}

// Bounds the closing handshakes Beast times itself (a close we start) by `limit`; zero: no bound.
template <class Ws>
void close_within(Ws& ws, std::chrono::steady_clock::duration limit) {
  if (limit <= std::chrono::steady_clock::duration::zero()) return;
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = limit;
  timeout.idle_timeout = websocket::stream_base::none();
  timeout.keep_alive_pings = false;
  ws.set_option(timeout);
}

// The upgrade and the first frame, on the strand. A refusal keeps its status and the start of its body.
template <class Ws>
asio::awaitable<OpenResult> upgrade(std::shared_ptr<Transport<Ws>> transport, const WsTarget& target,
                                    const std::optional<Frame>& first_frame) {
  websocket::response_type response;
  auto [ec] = co_await transport->ws().async_handshake(response, target.authority, target.target, use_tuple);
  const unsigned status = response.result_int();
  if (ec && status != 0 && status != 101) {
    WsClientError refused{WsClientError::Kind::Rejected,
                          fmt::format("the websocket upgrade with {} was refused with HTTP status {}", target.authority,
                                      status)};
    refused.status = status;
    refused.body = response.body().substr(0, kMaxQuotedBody);
    co_return std::unexpected(std::move(refused));
  }
  if (ec)
    co_return failure(WsClientError::Kind::Handshake,
                      fmt::format("websocket upgrade with {} failed: {}", target.authority, ec.message()));
  // Beast times a closing handshake it starts itself (close()) by its handshake limit, no longer the upgrade's.
  close_within(transport->ws(), transport->settings().close_timeout);
  if (first_frame) {
    auto sent = co_await transport->write(*first_frame);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
  }
  co_return std::shared_ptr<WsTransport>{std::move(transport)};
}

// Over a connected TCP stream, within the caller's connect budget: the upgrade and the first frame (plain), or the
// TLS handshake with its peer check first (TLS).
asio::awaitable<OpenResult> open_plain(Strand strand, LoopSocket socket, WsTarget target, WsSettings settings,
                                       ControlHandler on_control, std::optional<Frame> first_frame);
asio::awaitable<OpenResult> open_tls(Strand strand, LoopSocket socket, WsTarget target, WsSettings settings,
                                     ControlHandler on_control, std::optional<Frame> first_frame);

}  // namespace zt_core::client::ws::transport_impl
