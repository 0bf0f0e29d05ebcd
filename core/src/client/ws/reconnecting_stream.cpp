// The reconnecting stream: the first connection with its retries, reads and writes that wait while a lost
// connection is replaced, and the end once the retries run out.
#include "reconnecting_stream.hpp"

#include <algorithm>
#include <utility>

#include "zt_core/runtime.hpp"

namespace zt_core::client::ws::detail {

namespace {

// A closed stream waits this long at most for the peer to answer its close frame.
constexpr auto kCloseLimit = std::chrono::seconds{5};

std::unexpected<WsClientError> stream_error(std::string_view text) {
  return std::unexpected(WsClientError{WsClientError::Kind::Io, std::string{text}});
}

}  // namespace

ReconnectingStream::ReconnectingStream(Strand strand, Establish establish, models::ReconnectOptions options,
                                       std::shared_ptr<Liveness> liveness, models::Duration idle_limit,
                                       bool messages_only)
    : strand_{std::move(strand)},
      establish_{std::move(establish)},
      options_{std::move(options)},
      liveness_{std::move(liveness)},
      idle_limit_{idle_limit},
      messages_only_{messages_only} {
  if (options_.keep_reconnecting) backoff_ = utils::Backoff{*options_.keep_reconnecting};
}

ReconnectingStream::~ReconnectingStream() {
  if (!transport_) return;
  transport_->abort();
  release(std::move(transport_));
}

asio::awaitable<Result<void, WsClientError>> ReconnectingStream::connect_first() {
  if (co_await attempt()) co_return Result<void, WsClientError>{};
  if (!options_.exit_if_first_connect_fails) {
    for (const auto delay : options_.retry_delays()) {
      if (!co_await sleep_for(delay)) break;
      if (co_await attempt()) co_return Result<void, WsClientError>{};
    }
  }
  state_ = State::Exhausted;
  co_return std::unexpected(last_error_);
}

asio::awaitable<bool> ReconnectingStream::attempt() {
  auto transport = co_await establish_(strand_);
  if (!transport) {
    last_error_ = std::move(transport.error());
    options_.on_connect_fail_callback();
    co_return false;
  }
  if (state_ == State::Closed) {
    (*transport)->abort();
    release(std::move(*transport));
    co_return false;
  }
  transport_ = std::move(*transport);
  connected_at_ = std::chrono::steady_clock::now();
  ++generation_;
  state_ = State::Connected;
  options_.on_connect_callback();
  wake_waiters();
  co_return true;
}

asio::awaitable<std::shared_ptr<WsTransport>> ReconnectingStream::current() {
  for (;;) {
    if (state_ == State::Connected) co_return transport_;
    if (state_ != State::Reconnecting && state_ != State::Connecting) co_return nullptr;
    auto waker = std::make_shared<sync::detail::Waker>();
    waiting_.push_back(waker);
    if (!co_await waker->wait()) co_return nullptr;
  }
}

asio::awaitable<void> ReconnectingStream::lost(std::uint64_t generation) {
  if (state_ != State::Connected || generation_ != generation) co_return;  // already being replaced
  state_ = State::Reconnecting;
  transport_->abort();
  release(std::move(transport_));
  options_.on_disconnect_callback();
  const bool unsettled = std::exchange(unsettled_, false);
  if (options_.keep_reconnecting) {
    co_await keep_reconnecting(unsettled);
    co_return;
  }
  // A connection the exchange keeps refusing is dialled again along a growing wait, never in a tight loop: each
  // such connection would otherwise start a fresh series of the short retry delays.
  if (!unsettled) {
    unsettled_backoff_.reset();
  } else {
    if (!co_await sleep_for(unsettled_backoff_.next())) {
      finish(State::Closed);
      co_return;
    }
    if (state_ == State::Closed) co_return;
  }
  for (const auto delay : options_.retry_delays()) {
    if (!co_await sleep_for(delay)) {
      finish(State::Closed);
      co_return;
    }
    if (state_ == State::Closed) co_return;
    if (co_await attempt()) co_return;
  }
  finish(State::Exhausted);
}

asio::awaitable<void> ReconnectingStream::keep_reconnecting(bool unsettled) {
  if (!unsettled) backoff_.ended_after(std::chrono::steady_clock::now() - connected_at_);
  for (;;) {
    const models::Duration delay = backoff_.next();
    // Cancelled: the client is gone, and with it the reason to reconnect.
    if (!co_await sleep_for(delay)) {
      finish(State::Closed);
      co_return;
    }
    if (state_ == State::Closed) co_return;
    if (co_await attempt()) co_return;
  }
}

asio::awaitable<StreamItem> ReconnectingStream::read() {
  if (reported_loss_) {
    const std::uint64_t generation = *reported_loss_;
    reported_loss_.reset();
    co_await lost(generation);
  }
  for (;;) {
    auto transport = co_await current();
    if (!transport) co_return StreamItem{StreamItem::Kind::End};
    const std::uint64_t generation = generation_;
    Incoming incoming = co_await read_watched(transport, liveness_, {.idle_limit = idle_limit_, .messages_only = messages_only_});
    switch (incoming.kind) {
      case Incoming::Kind::Text:
        co_return StreamItem{.kind = StreamItem::Kind::Data, .frame = Frame::text(std::move(incoming.payload)),
                             .connection = generation};
      case Incoming::Kind::Binary:
        co_return StreamItem{.kind = StreamItem::Kind::Data, .frame = Frame::binary(std::move(incoming.payload)),
                             .connection = generation};
      case Incoming::Kind::CloseFrame:
        if (!options_.reconnect_on_close_frame) co_return StreamItem{StreamItem::Kind::Close};
        break;
      case Incoming::Kind::Ended:
      case Incoming::Kind::Failed: break;
    }
    if (state_ == State::Closed || state_ == State::Exhausted) co_return StreamItem{StreamItem::Kind::End};
    // The writer found the loss first and is replacing the connection: wait for the new one.
    if (state_ != State::Connected || generation != generation_) continue;
    reported_loss_ = generation;
    StreamItem item{StreamItem::Kind::Error};
    if (replacing_ == generation) {
      item.error = WsClientError{WsClientError::Kind::Io, "the connection was dropped to be replaced: reconnecting"};
      item.expected = true;
      co_return item;
    }
    switch (incoming.kind) {
      case Incoming::Kind::Ended:
        item.error = WsClientError{WsClientError::Kind::Io, "the peer closed the connection without a close frame"};
        break;
      case Incoming::Kind::CloseFrame:
        // What a server restarting or ending long-lived connections sends: a routine loss.
        item.error = WsClientError{WsClientError::Kind::Io, "the peer closed the connection with code " +
                                                                std::to_string(incoming.close_code) + ": reconnecting"};
        item.expected = true;
        break;
      default: item.error = std::move(incoming.error); break;
    }
    co_return item;
  }
}

asio::awaitable<Result<void, WsClientError>> ReconnectingStream::write(Frame frame) {
  auto written = co_await write_on(0, std::move(frame));
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return Result<void, WsClientError>{};
}

asio::awaitable<Result<bool, WsClientError>> ReconnectingStream::write_on(std::uint64_t connection, Frame frame) {
  auto transport = co_await current();
  if (!transport) co_return stream_error(state_ == State::Exhausted ? kExhausted : "the websocket stream is closed");
  const std::uint64_t generation = generation_;
  if (connection != 0 && connection != generation) co_return false;
  auto written = co_await transport->write(std::move(frame));
  // Only a failed socket means a lost connection; a frame the transport refused to write leaves it as it is.
  if (!written && written.error().kind == WsClientError::Kind::Io) co_await lost(generation);
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return true;
}

asio::awaitable<Result<void, WsClientError>> ReconnectingStream::close() {
  // Taken out before finish(), which would abort it: the closing handshake still needs the socket.
  auto transport = state_ == State::Connected ? std::move(transport_) : nullptr;
  finish(State::Closed);
  if (!transport) co_return Result<void, WsClientError>{};
  auto closed = co_await with_timeout(kCloseLimit, transport->close());
  transport->abort();
  release(std::move(transport));
  if (!closed) co_return stream_error("the peer did not answer the close frame in time");
  co_return std::move(*closed);
}

void ReconnectingStream::replace() {
  asio::post(strand_, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->state_ != State::Connected || !self->transport_) return;
    self->replacing_ = self->generation_;
    // The read in progress ends as Failed, and read() reports the loss that reconnects.
    self->transport_->abort();
  });
}

void ReconnectingStream::replace_unsettled(std::uint64_t connection) {
  if (state_ != State::Connected || !transport_ || generation_ != connection) return;
  replacing_ = generation_;
  unsettled_ = true;
  transport_->abort();
}

void ReconnectingStream::shutdown() {
  asio::post(strand_, [self = shared_from_this()] { self->finish(State::Closed); });
}

void ReconnectingStream::finish(State state) {
  state_ = state;
  if (transport_) {
    transport_->abort();
    release(std::move(transport_));
  }
  wake_waiters();
}

void ReconnectingStream::wake_waiters() {
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& waker : waiting) waker->notify();
}

}  // namespace zt_core::client::ws::detail
