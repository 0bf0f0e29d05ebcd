// The socket that waits where its strand runs: the queue's own watching when it has one, the reactor otherwise.
#include "zt_core/client/loop_socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/bind_executor.hpp>

namespace zt_core::client {

namespace loop_socket {

namespace {

ErrorCode last_error() noexcept { return ErrorCode{errno, asio::error::get_system_category()}; }

constexpr Interest kInterests[] = {Interest::Read, Interest::Write};

}  // namespace

Core::Core(asio::ip::tcp::socket socket, Executor strand)
    : executor_{std::move(strand)},
      queue_{serial_queue_of(executor_)},
      reactor_{executor_},
      protocol_{asio::ip::tcp::v4()} {
  ErrorCode ec;
  const auto local = socket.local_endpoint(ec);
  if (!ec) protocol_ = local.protocol();
  socket.non_blocking(true, ec);
  if (!ec && queue_ && queue_->watches_descriptors()) {
    // Out of the reactor altogether: registered there as well, every message would also wake an I/O thread.
    const int released = socket.release(ec);
    if (!ec) {
      fd_ = released;
      watched_ = true;
      return;
    }
  }
  reactor_ = std::move(socket);
  fd_ = reactor_.is_open() ? reactor_.native_handle() : -1;
}

Core::~Core() { close(); }

std::size_t Core::transfer(Interest interest, const iovec* buffers, int count, ErrorCode& ec) noexcept {
  if (fd_ < 0) {
    ec = asio::error::bad_descriptor;
    return 0;
  }
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(buffers);
  message.msg_iovlen = static_cast<std::size_t>(count);
  for (;;) {
    // MSG_NOSIGNAL: a peer that went away is an error code, not a SIGPIPE for the whole process.
    const ssize_t n = interest == Interest::Read ? ::recvmsg(fd_, &message, 0) : ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (n > 0 || (n == 0 && interest == Interest::Write)) {
      ec = {};
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      ec = asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    ec = last_error();
    if (ec == asio::error::try_again) ec = asio::error::would_block;
    return 0;
  }
}

std::uint64_t Core::wait(Interest interest, Resume resume) {
  Waiter& waiter = waiters_[index(interest)];
  waiter.resume = std::move(resume);
  waiter.id = ++next_id_;
  const std::uint64_t id = waiter.id;
  if (fd_ < 0) {
    fail_later(interest, asio::error::operation_aborted);
    return id;
  }
  if (watched_ && !waiter.queue_watches) {
    waiter.queue_watches =
        queue_->watch(fd_, interest, [weak = weak_from_this(), on = executor_, interest](SerialQueue::WatchEvent event) {
          const auto wake = [weak, interest, event] {
            if (auto core = weak.lock()) core->on_watch(interest, event);
          };
          // A job of the queue but not of the strand: inside the strand at once when it is idle, else its next
          // job, which a queue draining its jobs in a row runs in this same turn.
          const auto* strand = on.target<SharedStrand>();
          if (strand != nullptr && strand->run_in_place(wake)) return;
          asio::post(on, wake);
        });
    if (!waiter.queue_watches) to_reactor();  // the queue stopped watching (its loop is gone)
  }
  if (!watched_) arm_reactor(interest);
  return id;
}

void Core::on_watch(Interest interest, SerialQueue::WatchEvent event) {
  Waiter& waiter = waiters_[index(interest)];
  if (event == SerialQueue::WatchEvent::Ended) {
    waiter.queue_watches = false;
    if (watched_ && fd_ >= 0) to_reactor();
    return;
  }
  if (!watched_ || fd_ < 0 || !waiter.queue_watches) return;
  if (!waiter.resume) {
    // Nothing waits. The watch would fire on every turn of the loop until the data is read, so it goes until
    // the next wait; a reader that comes back at once finds the data without one.
    queue_->unwatch(fd_, interest);
    waiter.queue_watches = false;
    return;
  }
  auto resume = std::exchange(waiter.resume, nullptr);
  resume({});
}

void Core::arm_reactor(Interest interest) {
  Waiter& waiter = waiters_[index(interest)];
  if (waiter.reactor_armed || fd_ < 0) return;
  waiter.reactor_armed = true;
  const auto kind = interest == Interest::Read ? asio::socket_base::wait_read : asio::socket_base::wait_write;
  reactor_.async_wait(kind, asio::bind_executor(executor_, [weak = weak_from_this(), interest](ErrorCode ec) {
                        auto core = weak.lock();
                        if (!core) return;
                        Waiter& armed = core->waiters_[index(interest)];
                        armed.reactor_armed = false;
                        if (core->fd_ < 0 || core->watched_ || !armed.resume) return;
                        // The cancel of the other direction's wait ends this one too.
                        if (ec == asio::error::operation_aborted) return core->arm_reactor(interest);
                        // Any other outcome: the next system call tells what it is.
                        auto resume = std::exchange(armed.resume, nullptr);
                        resume({});
                      }));
}

void Core::unwatch_all() {
  for (const Interest interest : kInterests) {
    Waiter& waiter = waiters_[index(interest)];
    if (waiter.queue_watches) queue_->unwatch(fd_, interest);
    waiter.queue_watches = false;
  }
}

void Core::to_reactor() {
  unwatch_all();
  watched_ = false;
  ErrorCode ec;
  reactor_.assign(protocol_, fd_, ec);
  if (ec) {
    ::close(fd_);
    fd_ = -1;
    for (const Interest interest : kInterests) fail_later(interest, ec);
    return;
  }
  for (const Interest interest : kInterests)
    if (waiters_[index(interest)].resume) arm_reactor(interest);
}

void Core::cancel(Interest interest, std::uint64_t id) {
  asio::post(executor_, [weak = weak_from_this(), interest, id] {
    auto core = weak.lock();
    if (!core) return;
    Waiter& waiter = core->waiters_[index(interest)];
    if (waiter.id != id || !waiter.resume) return;  // done already
    auto resume = std::exchange(waiter.resume, nullptr);
    if (waiter.reactor_armed) {
      ErrorCode ignored;
      core->reactor_.cancel(ignored);  // the other direction's wait arms itself again
    }
    resume(asio::error::operation_aborted);
  });
}

void Core::fail_later(Interest interest, ErrorCode ec) {
  auto resume = std::exchange(waiters_[index(interest)].resume, nullptr);
  if (resume) asio::post(executor_, [resume = std::move(resume), ec]() mutable { resume(ec); });
}

void Core::shutdown_send(ErrorCode& ec) noexcept {
  ec = {};
  if (fd_ >= 0 && ::shutdown(fd_, SHUT_WR) != 0) ec = last_error();
}

void Core::close() noexcept {
  if (fd_ < 0) return;
  // Before the descriptor goes: a host loop's selector must not keep a number the system may hand out again.
  unwatch_all();
  if (watched_) {
    ::close(fd_);
  } else {
    ErrorCode ignored;
    reactor_.close(ignored);
  }
  fd_ = -1;
  // Later, on the strand: close() is called from inside handlers of the very operations it ends.
  for (const Interest interest : kInterests) fail_later(interest, asio::error::operation_aborted);
}

}  // namespace loop_socket

LoopSocket::LoopSocket(asio::ip::tcp::socket socket, Executor strand)
    : core_{std::make_shared<loop_socket::Core>(std::move(socket), std::move(strand))} {}

LoopSocket& LoopSocket::operator=(LoopSocket&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
    teardown_limit_ = other.teardown_limit_;
  }
  return *this;
}

LoopSocket::~LoopSocket() { close(); }

}  // namespace zt_core::client
