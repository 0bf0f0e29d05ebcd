// The scripted websocket server's session, shared by its plain and TLS halves: each half instantiates the session
// for its own stream kind, so neither file compiles both.
#pragma once

#include "zt_testing/fake_ws_server.hpp"

// GCC 12 pairs Asio's recycling frame allocator (operator new of awaitable_frame_base) with the std::free it
// ends in and warns about a mismatch that is not there; it only does so for the TLS session's frame.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "zt_core/runtime.hpp"

namespace zt_testing {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using zt_core::use_tuple;
using ErrorCode = boost::system::error_code;

namespace ws_detail {

// A live session as stop() and send() see it; server thread only.
class SessionBase {
 public:
  virtual ~SessionBase() = default;
  virtual void push(WsStep step) = 0;
  virtual void abort() = 0;
};

}  // namespace ws_detail

// Members that sessions touch come before `io`, so that a session destroyed with the io_context finds them.
struct FakeWsServer::State {
  FakeWsServerOptions options;
  std::optional<ssl::context> tls;

  mutable std::mutex mutex;  // guards the members up to `sessions`, shared with the test thread
  mutable std::condition_variable changed;
  std::uint64_t version = 0;  // bumped by every change, so a waiter cannot miss one
  std::vector<WsConnectionRecord> records;
  std::vector<WsUpgrade> upgrade_log;
  std::deque<std::vector<WsStep>> scripts;
  std::vector<WsStep> default_script;
  std::deque<std::pair<unsigned, std::string>> refusals;
  std::optional<std::pair<unsigned, std::string>> refusing;  // refuse_upgrades until accept_upgrades
  std::deque<std::chrono::milliseconds> delays;
  WsResponder responder;

  std::map<std::size_t, std::shared_ptr<ws_detail::SessionBase>> sessions;  // open websocket sessions; server thread only
  // Sockets before the upgrade, with the timer an upgrade held back waits on; server thread only.
  std::map<tcp::socket*, asio::steady_timer*> pending;
  bool stopped = false;  // set by stop(): a connection accepted before it but served after it is closed at once
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  zt_core::Task accept_task;
  std::thread thread;

  template <class F>
  void update(F&& change) {
    {
      std::lock_guard lock{mutex};
      change();
      ++version;
    }
    changed.notify_all();
  }
  WsConnectionRecord& record(std::size_t index) { return records.at(index - 1); }
};

namespace ws_detail {

using State = FakeWsServer::State;

constexpr std::chrono::milliseconds kCloseGrace{500};

inline tcp::socket& lowest(tcp::socket& socket) { return socket; }
inline tcp::socket& lowest(ssl::stream<tcp::socket>& stream) { return stream.next_layer(); }

template <class Stream>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(State* state, std::size_t index, Stream stream, std::vector<WsStep> script)
      : state_{state}, index_{index}, ws_{std::move(stream)}, wake_{state->io}, script_{std::move(script)} {
    silent_ = std::any_of(script_.begin(), script_.end(), [](const WsStep& s) { return s.kind == WsStep::Kind::Silence; });
    wake_.expires_at(asio::steady_timer::time_point::max());
  }

  websocket::stream<Stream>& ws() noexcept { return ws_; }

  void push(WsStep step) override {
    pending_.push_back(std::move(step));
    wake_.cancel();
  }

  // Closing the socket is not enough: Beast parks an operation that waits for the other one's read or write
  // block off the socket. A close that has sent its frame waits for the read block while the read, which found the
  // peer's close frame already buffered, waits for the write block to answer it; neither ever resumes, and the
  // io_context, which their parked handlers keep busy, never runs out of work. Only a cancellation releases them.
  void abort() override {
    auto self = this->shared_from_this();  // a cancelled operation resumes its coroutine inside emit()
    closed_ = true;
    ErrorCode ignored;
    lowest(ws_.next_layer()).close(ignored);
    wake_.cancel();
    if (waiting_close_ != nullptr) waiting_close_->cancel();
    read_cancel_.emit(asio::cancellation_type::terminal);
    step_cancel_.emit(asio::cancellation_type::terminal);
  }

  void record_frame(WsFrame frame) {
    state_->update([&] { state_->record(index_).received.push_back(std::move(frame)); });
  }

  void start_script() {
    if (started_) return;
    started_ = true;
    for (auto& step : script_)
      if (step.kind != WsStep::Kind::Silence) push(std::move(step));
  }

  asio::awaitable<void> read_loop() {
    auto self = this->shared_from_this();
    boost::beast::flat_buffer buffer;
    while (!closed_) {
      if (started_ && silent_) {
        // A dead peer: nothing more is read, so nothing is answered; only abort() ends the wait.
        co_await wake_for_close();
        break;
      }
      buffer.clear();
      auto [ec, n] = co_await ws_.async_read(buffer, asio::bind_cancellation_slot(read_cancel_.slot(), use_tuple));
      read_cancel_.slot().clear();
      if (ec) break;
      WsFrame frame{ws_.got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary,
                    boost::beast::buffers_to_string(buffer.data())};
      record_frame(frame);
      start_script();
      WsResponder responder;
      {
        std::lock_guard lock{state_->mutex};
        responder = state_->responder;
      }
      if (responder)
        for (auto& step : responder(frame, index_)) push(std::move(step));
    }
    finish();
  }

  asio::awaitable<void> write_loop() {
    auto self = this->shared_from_this();
    while (!closed_) {
      if (pending_.empty()) {
        co_await wake_.async_wait(use_tuple);
        if (!closed_) wake_.expires_at(asio::steady_timer::time_point::max());
        continue;
      }
      WsStep step = std::move(pending_.front());
      pending_.pop_front();
      co_await take(step);
    }
  }

 private:
  auto cancellable_step() { return asio::bind_cancellation_slot(step_cancel_.slot(), use_tuple); }

  asio::awaitable<void> wake_for_close() {
    asio::steady_timer forever{state_->io, asio::steady_timer::time_point::max()};
    waiting_close_ = &forever;
    co_await forever.async_wait(use_tuple);
    waiting_close_ = nullptr;
  }

  asio::awaitable<void> take(const WsStep& step) {
    switch (step.kind) {
      case WsStep::Kind::Text:
      case WsStep::Kind::Binary: {
        ws_.text(step.kind == WsStep::Kind::Text);
        co_await ws_.async_write(asio::buffer(step.payload), cancellable_step());
        break;
      }
      case WsStep::Kind::Ping: {
        websocket::ping_data payload{step.payload.begin(), step.payload.end()};
        co_await ws_.async_ping(payload, cancellable_step());
        break;
      }
      case WsStep::Kind::Pause: {
        asio::steady_timer pause{state_->io, step.pause};
        co_await pause.async_wait(cancellable_step());
        break;
      }
      case WsStep::Kind::Close:
      case WsStep::Kind::CloseThenDrop: {
        // The read loop may take the peer's answer to our close frame, and then async_close waits for it in vain
        // while the client waits for our TCP close: the connection ends after a grace period whatever happened.
        asio::steady_timer grace{state_->io, step.kind == WsStep::Kind::Close ? kCloseGrace
                                                                              : std::chrono::milliseconds{1}};
        grace.async_wait([self = this->shared_from_this()](ErrorCode ec) {
          if (!ec) self->abort();
        });
        co_await ws_.async_close(websocket::close_reason{static_cast<websocket::close_code>(step.code), step.payload},
                                 cancellable_step());
        grace.cancel();
        break;
      }
      case WsStep::Kind::Repeat: {
        ws_.text(true);
        while (!closed_) {
          auto [ec, n] = co_await ws_.async_write(asio::buffer(step.payload), cancellable_step());
          step_cancel_.slot().clear();
          if (ec) {
            abort();  // the client has gone
            break;
          }
          asio::steady_timer pause{state_->io, step.pause};
          co_await pause.async_wait(cancellable_step());
          step_cancel_.slot().clear();
        }
        break;
      }
      case WsStep::Kind::Drop: abort(); break;
      case WsStep::Kind::Silence: break;
    }
    step_cancel_.slot().clear();
  }

  // Once out of `sessions` nothing else can end the write loop's step.
  void finish() {
    abort();
    state_->sessions.erase(index_);
    state_->update([&] { state_->record(index_).open = false; });
  }

  State* state_;
  std::size_t index_;
  websocket::stream<Stream> ws_;
  asio::steady_timer wake_;
  std::vector<WsStep> script_;
  std::deque<WsStep> pending_;
  asio::steady_timer* waiting_close_ = nullptr;
  // Each is cleared once its operation is over: the handler an operation leaves there may point into what has gone
  // with it (a step's timer), and abort() would reach it.
  asio::cancellation_signal read_cancel_;  // the read loop's read
  asio::cancellation_signal step_cancel_;  // the write loop's step
  bool silent_ = false;
  bool started_ = false;
  bool closed_ = false;
};

// Closes the socket of a session that has not been upgraded yet when stop() runs, and cancels `hold`, which an
// upgrade held back waits on. A session that starts after stop() ran finds its socket closed at once.
class PendingSocket {
 public:
  PendingSocket(State* state, tcp::socket& socket, asio::steady_timer* hold = nullptr)
      : state_{state}, socket_{&socket} {
    state_->pending.emplace(socket_, hold);
    if (state_->stopped) {
      ErrorCode ignored;
      socket_->close(ignored);
    }
  }
  ~PendingSocket() { state_->pending.erase(socket_); }
  PendingSocket(const PendingSocket&) = delete;
  PendingSocket& operator=(const PendingSocket&) = delete;

 private:
  State* state_;
  tcp::socket* socket_;
};

template <class Stream>
asio::awaitable<void> refuse(Stream& stream, unsigned status, std::string body) {
  http::response<http::string_body> response{static_cast<http::status>(status), 11};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.keep_alive(false);
  response.body() = std::move(body);
  response.prepare_payload();
  co_await http::async_write(stream, response, use_tuple);
  ErrorCode ignored;
  lowest(stream).shutdown(tcp::socket::shutdown_both, ignored);
  lowest(stream).close(ignored);
}

template <class Stream>
asio::awaitable<void> serve(State* state, Stream stream) {
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> request;
  asio::steady_timer hold{state->io};
  // Until the session is registered: a refusal's answer too is cut short by stop().
  std::optional<PendingSocket> pending{std::in_place, state, lowest(stream), &hold};
  {
    auto [ec, n] = co_await http::async_read(stream, buffer, request, use_tuple);
    if (ec) co_return;
    std::optional<std::chrono::milliseconds> delay;
    {
      std::lock_guard lock{state->mutex};
      if (!state->delays.empty()) {
        delay = state->delays.front();
        state->delays.pop_front();
      }
    }
    if (delay) {
      hold.expires_after(*delay);
      co_await hold.async_wait(use_tuple);
      if (!lowest(stream).is_open()) co_return;  // stop() closed it meanwhile
    }
  }
  const std::string target{request.target()};
  ErrorCode peer_error;
  const auto peer = lowest(stream).remote_endpoint(peer_error);
  const std::string from = peer_error ? std::string{} : peer.address().to_string();
  std::optional<std::pair<unsigned, std::string>> refusal;
  if (!websocket::is_upgrade(request)) refusal.emplace(400, "not a websocket upgrade");
  state->update([&] {
    if (!refusal && !state->refusals.empty()) {
      refusal = std::move(state->refusals.front());
      state->refusals.pop_front();
    }
    if (!refusal) refusal = state->refusing;
    state->upgrade_log.push_back({std::chrono::steady_clock::now(), target, refusal ? refusal->first : 101u, from});
  });
  if (refusal) {
    co_await refuse(stream, refusal->first, std::move(refusal->second));
    co_return;
  }

  std::size_t index = 0;
  std::vector<WsStep> script;
  {
    std::lock_guard lock{state->mutex};
    index = state->records.size() + 1;
    if (!state->scripts.empty()) {
      script = std::move(state->scripts.front());
      state->scripts.pop_front();
    } else {
      script = state->default_script;
    }
  }
  pending.reset();  // the socket moves into the session, which stop() aborts from here on
  auto session = std::make_shared<Session<Stream>>(state, index, std::move(stream), std::move(script));
  auto& ws = session->ws();
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  std::weak_ptr<Session<Stream>> weak = session;
  ws.control_callback([weak](websocket::frame_type kind, boost::beast::string_view payload) {
    auto self = weak.lock();
    if (!self) return;
    const WsFrame::Kind frame = kind == websocket::frame_type::ping   ? WsFrame::Kind::Ping
                                : kind == websocket::frame_type::pong ? WsFrame::Kind::Pong
                                                                      : WsFrame::Kind::Close;
    self->record_frame({frame, std::string{payload}});
  });
  // Recorded before the 101 goes out: a client that holds a connection always finds it in connections().
  WsConnectionRecord record;
  record.index = index;
  record.target = target;
  for (const auto& field : request) record.headers.add(field.name_string(), field.value());
  record.accepted_at = std::chrono::steady_clock::now();
  state->update([&] { state->records.push_back(std::move(record)); });
  state->sessions.emplace(index, session);
  auto [accept_ec] = co_await ws.async_accept(request, use_tuple);
  if (accept_ec) {
    session->abort();
    state->sessions.erase(index);
    state->update([&] { state->record(index).open = false; });
    co_return;
  }

  if (state->options.script_start == ScriptStart::Accept) session->start_script();
  zt_core::spawn(session->write_loop(), "fake ws writer", state->io.get_executor()).detach();
  co_await session->read_loop();
}

// Serves one accepted connection: a plain one in fake_ws_server.cpp, a TLS one (handshake first) in
// fake_ws_server_tls.cpp.
asio::awaitable<void> serve_plain(State* state, tcp::socket socket);
asio::awaitable<void> serve_tls(State* state, tcp::socket socket);

}  // namespace ws_detail
}  // namespace zt_testing
