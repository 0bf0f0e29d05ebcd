// A connected TCP socket, read and written with non-blocking calls on the thread of its strand. When the strand
// runs over a queue whose thread waits on descriptors itself (a host language's event loop, see
// SerialQueue::watch), the socket waits for readiness there: a message that arrives wakes that one thread, which
// reads it and goes on with it at once, where an Asio socket would wake an I/O thread that reads it and then has
// to wake that thread too. Anywhere else, or once the queue stops watching, it waits through the runtime's
// reactor as any Asio socket does. Beast takes it as the lowest layer of a stream.
//
//   LoopSocket socket{std::move(connected), strand};  // on the strand
//   websocket::stream<LoopSocket> ws{std::move(socket)};
//
// Like an Asio socket, one read and one write may be outstanding at once, each from the strand; close() from the
// strand ends both with operation_aborted. A per-operation cancellation does the same for its operation.
#pragma once

#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "zt_core/asio.hpp"
#include "zt_core/serial_executor.hpp"

namespace zt_core::client {

namespace loop_socket {

using ErrorCode = boost::system::error_code;
using Interest = SerialQueue::Interest;
using Resume = std::move_only_function<void(ErrorCode)>;

// What the socket's operations share with the watches and waits they leave behind; it never moves.
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(asio::ip::tcp::socket socket, Executor strand);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // One recvmsg or sendmsg of at least one byte; would_block when the socket is not ready.
  std::size_t transfer(Interest interest, const iovec* buffers, int count, ErrorCode& ec) noexcept;
  // Calls `resume` on the strand once the socket may be ready for `interest` (no error: try again), or with
  // operation_aborted once closed or cancelled. On the strand; one wait per interest. Returns the wait's number.
  std::uint64_t wait(Interest interest, Resume resume);
  // Ends wait number `id` with operation_aborted, if it still waits. Any thread.
  void cancel(Interest interest, std::uint64_t id);
  void close() noexcept;  // on the strand
  void shutdown_send(ErrorCode& ec) noexcept;
  bool is_open() const noexcept { return fd_ >= 0; }
  // Whether the strand's queue watches the descriptor (rather than the runtime's reactor).
  bool watched() const noexcept { return watched_; }
  // The strand: what Beast's layers ask for on every operation.
  const Executor& executor() const noexcept { return executor_; }

 private:
  struct Waiter {
    Resume resume;
    std::uint64_t id = 0;
    bool queue_watches = false;  // the queue has a watch for this interest
    bool reactor_armed = false;  // an async_wait of the reactor is outstanding
  };
  static int index(Interest interest) noexcept { return interest == Interest::Read ? 0 : 1; }
  void on_watch(Interest interest, SerialQueue::WatchEvent event);
  void arm_reactor(Interest interest);
  void unwatch_all();
  void to_reactor();
  void fail_later(Interest interest, ErrorCode ec);

  Executor executor_;
  SerialQueue* queue_;             // of the strand; null when it is no SerialQueue's
  asio::ip::tcp::socket reactor_;  // holds the descriptor while the reactor watches it
  asio::ip::tcp protocol_;
  int fd_ = -1;
  bool watched_ = false;
  std::uint64_t next_id_ = 0;
  Waiter waiters_[2];
};

// At most this many buffers go to one system call; the rest waits for the next, as read_some allows.
inline constexpr int kMaxBuffers = 16;

template <class Buffers>
int to_iovecs(const Buffers& buffers, iovec (&out)[kMaxBuffers], std::size_t& total) noexcept {
  int count = 0;
  total = 0;
  for (auto it = asio::buffer_sequence_begin(buffers), end = asio::buffer_sequence_end(buffers);
       it != end && count < kMaxBuffers; ++it) {
    const auto buffer = asio::buffer(*it);
    if (buffer.size() == 0) continue;
    out[count].iov_base = const_cast<void*>(static_cast<const void*>(buffer.data()));
    out[count].iov_len = buffer.size();
    total += buffer.size();
    ++count;
  }
  return count;
}

// read_some or write_some: one system call, and a wait for readiness while it would block. Completes through
// the handler's executor, never inside the initiating call.
template <Interest kInterest, class Buffers>
class TransferOp {
 public:
  TransferOp(std::shared_ptr<Core> core, const Buffers& buffers) : core_{std::move(core)}, buffers_{buffers} {}

  template <class Self>
  void operator()(Self& self) {
    if (deferred_) return self.complete(result_, transferred_);
    step(self, true);
  }
  template <class Self>
  void operator()(Self& self, ErrorCode waited) {
    if (waited) return self.complete(waited, 0);
    step(self, false);
  }

 private:
  template <class Self>
  void step(Self& self, bool initiating) {
    iovec buffers[kMaxBuffers];
    std::size_t total = 0;
    const int count = to_iovecs(buffers_, buffers, total);
    ErrorCode ec;
    std::size_t n = 0;
    if (total > 0) {
      n = core_->transfer(kInterest, buffers, count, ec);
      if (ec == asio::error::would_block) {
        auto slot = self.get_cancellation_state().slot();
        auto core = core_;
        const std::uint64_t id = core->wait(kInterest, [self = std::move(self)](ErrorCode result) mutable {
          auto executor = self.get_executor();
          asio::dispatch(executor, [self = std::move(self), result]() mutable { self(result); });
        });
        if (slot.is_connected())
          slot.assign([weak = std::weak_ptr<Core>{core}, id](asio::cancellation_type type) {
            if (type == asio::cancellation_type::none) return;
            if (auto alive = weak.lock()) alive->cancel(kInterest, id);
          });
        return;
      }
    }
    if (initiating) {
      deferred_ = true;
      result_ = ec;
      transferred_ = n;
      return asio::post(std::move(self));
    }
    self.complete(ec, n);
  }

  std::shared_ptr<Core> core_;
  Buffers buffers_;
  bool deferred_ = false;
  ErrorCode result_;
  std::size_t transferred_ = 0;
};

}  // namespace loop_socket

class LoopSocket {
 public:
  using executor_type = Executor;
  using lowest_layer_type = LoopSocket;

  // A connected socket, on `strand`.
  LoopSocket(asio::ip::tcp::socket socket, Executor strand);
  LoopSocket(LoopSocket&& other) noexcept = default;
  LoopSocket& operator=(LoopSocket&& other) noexcept;
  ~LoopSocket();

  executor_type get_executor() const noexcept { return core_->executor(); }
  LoopSocket& lowest_layer() noexcept { return *this; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(loop_socket::ErrorCode, std::size_t)>(
        loop_socket::TransferOp<loop_socket::Interest::Read, MutableBuffers>{core_, buffers}, token, core_->executor());
  }
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(loop_socket::ErrorCode, std::size_t)>(
        loop_socket::TransferOp<loop_socket::Interest::Write, ConstBuffers>{core_, buffers}, token, core_->executor());
  }
  // From the strand. Ends what waits on the socket with operation_aborted.
  void close() noexcept {
    if (core_) core_->close();
  }
  bool is_open() const noexcept { return core_ && core_->is_open(); }
  void shutdown_send(loop_socket::ErrorCode& ec) noexcept { core_->shutdown_send(ec); }
  // Whether the strand's own thread watches the socket.
  bool watched_by_queue() const noexcept { return core_ && core_->watched(); }
  // How long the end of a websocket over this socket waits for the peer's part of the closing handshake before it
  // closes the socket all the same (the websocket transport's async_teardown); zero: as long as the peer takes.
  void set_teardown_limit(std::chrono::steady_clock::duration limit) noexcept { teardown_limit_ = limit; }
  std::chrono::steady_clock::duration teardown_limit() const noexcept { return teardown_limit_; }

  friend void beast_close_socket(LoopSocket& socket) { socket.close(); }

 private:
  std::shared_ptr<loop_socket::Core> core_;
  std::chrono::steady_clock::duration teardown_limit_{};
};

}  // namespace zt_core::client
