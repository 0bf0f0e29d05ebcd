// Multi-producer, single-consumer queues, bounded (send waits for room) and unbounded (send never waits).
// recv() gives nullopt once every sender is gone and the queue is drained; a send fails, handing the value
// back, once the receiver is gone; closed() lets a producer wait for that.
//
//   auto [tx, rx] = zt_core::sync::mpsc::bounded<Row>(64);
//   co_await tx.send(row);
//   while (auto row = co_await rx.recv()) handle(*row);
#pragma once

#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "zt_core/error.hpp"
#include "zt_core/sync/broadcast.hpp"
#include "zt_core/sync/detail/waker.hpp"

namespace zt_core::sync::mpsc {

namespace detail {

template <class T>
struct State {
  explicit State(std::size_t capacity) : capacity{capacity} {}
  std::mutex mutex;
  std::deque<T> queue;
  const std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::shared_ptr<sync::detail::Waker> receiver_waiting;
  std::vector<std::shared_ptr<sync::detail::Waker>> senders_waiting;
};

inline void wake_all(std::vector<std::shared_ptr<sync::detail::Waker>>& wakers) {
  for (auto& w : wakers) w->notify();
}

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_{std::move(state)} {
    std::lock_guard lock{state_->mutex};
    ++state_->senders;
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (!state_) return;
    std::shared_ptr<sync::detail::Waker> receiver;
    {
      std::lock_guard lock{state_->mutex};
      if (--state_->senders == 0) receiver = std::move(state_->receiver_waiting);
    }
    if (receiver) receiver->notify();
  }

  // Sends without waiting; fails when the queue is full or the receiver is gone.
  Result<void, SendError<T>> try_send(T value) const {
    std::shared_ptr<sync::detail::Waker> receiver;
    {
      std::lock_guard lock{state_->mutex};
      if (!state_->receiver_alive || state_->queue.size() >= state_->capacity)
        return std::unexpected(SendError<T>{std::move(value)});
      state_->queue.push_back(std::move(value));
      receiver = std::move(state_->receiver_waiting);
    }
    if (receiver) receiver->notify();
    return {};
  }

  // Waits for room. Fails, handing the value back, when the receiver is gone or the wait is cancelled.
  asio::awaitable<Result<void, SendError<T>>> send(T value) const {
    std::shared_ptr<sync::detail::Waker> waker;
    for (;;) {
      {
        std::unique_lock lock{state_->mutex};
        if (!state_->receiver_alive) co_return std::unexpected(SendError<T>{std::move(value)});
        // Room is taken under the same lock that saw it: another producer could fill it in between.
        if (state_->queue.size() < state_->capacity) {
          state_->queue.push_back(std::move(value));
          auto receiver = std::move(state_->receiver_waiting);
          lock.unlock();
          if (receiver) receiver->notify();
          co_return Result<void, SendError<T>>{};
        }
        if (!waker) waker = std::make_shared<sync::detail::Waker>();
        waker->reset();
        state_->senders_waiting.push_back(waker);
      }
      if (!co_await waker->wait()) {
        std::lock_guard lock{state_->mutex};
        std::erase(state_->senders_waiting, waker);
        co_return std::unexpected(SendError<T>{std::move(value)});
      }
    }
  }

  bool is_closed() const {
    std::lock_guard lock{state_->mutex};
    return !state_->receiver_alive;
  }

  // Waits until the receiver is gone: true then, false when the wait was cancelled. A producer that waits for
  // its input races this, so that it stops (and lets go of what it holds) as soon as nobody reads any more.
  asio::awaitable<bool> closed() const {
    auto waker = std::make_shared<sync::detail::Waker>();
    for (;;) {
      {
        std::lock_guard lock{state_->mutex};
        if (!state_->receiver_alive) co_return true;
        waker->reset();
        state_->senders_waiting.push_back(waker);  // woken by close(), and spuriously by every receive
      }
      if (!co_await waker->wait()) {
        std::lock_guard lock{state_->mutex};
        std::erase(state_->senders_waiting, waker);
        co_return false;
      }
    }
  }

 private:
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_{std::move(state)} {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    waker_ = std::move(other.waker_);
    return *this;
  }
  ~Receiver() { close(); }

  // The next value; nullopt when every sender is gone and the queue is empty, or when cancelled.
  asio::awaitable<std::optional<T>> recv() {
    if (!waker_) waker_ = std::make_shared<sync::detail::Waker>();
    for (;;) {
      if (auto value = try_recv()) co_return value;
      {
        std::lock_guard lock{state_->mutex};
        if (!state_->queue.empty()) continue;
        if (state_->senders == 0) co_return std::nullopt;
        waker_->reset();
        state_->receiver_waiting = waker_;
      }
      if (!co_await waker_->wait()) co_return std::nullopt;
    }
  }

  std::optional<T> try_recv() {
    std::optional<T> value;
    std::vector<std::shared_ptr<sync::detail::Waker>> senders;
    {
      std::lock_guard lock{state_->mutex};
      if (state_->queue.empty()) return std::nullopt;
      value.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
      senders.swap(state_->senders_waiting);
    }
    detail::wake_all(senders);
    return value;
  }

  // Refuses further sends; values already queued can still be received.
  void close() {
    if (!state_) return;
    std::vector<std::shared_ptr<sync::detail::Waker>> senders;
    {
      std::lock_guard lock{state_->mutex};
      state_->receiver_alive = false;
      senders.swap(state_->senders_waiting);
    }
    detail::wake_all(senders);
  }

 private:
  std::shared_ptr<detail::State<T>> state_;
  std::shared_ptr<sync::detail::Waker> waker_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  auto state = std::make_shared<detail::State<T>>(std::max<std::size_t>(capacity, 1));
  Sender<T> tx{state};
  return {std::move(tx), Receiver<T>{state}};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto state = std::make_shared<detail::State<T>>(std::numeric_limits<std::size_t>::max());
  Sender<T> tx{state};
  return {std::move(tx), Receiver<T>{state}};
}

}  // namespace zt_core::sync::mpsc
