// A channel for exactly one value. The receiver learns when the sender was dropped without sending; a send
// fails, handing the value back, when the receiver is gone.
//
//   auto [tx, rx] = zt_core::sync::oneshot<Response>();
//   tx.send(response);
//   auto r = co_await rx.recv();  // Result<Response, RecvError>
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "zt_core/error.hpp"
#include "zt_core/sync/broadcast.hpp"
#include "zt_core/sync/detail/waker.hpp"

namespace zt_core::sync {

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::shared_ptr<Waker> waiting;
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_{std::move(state)} {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;
  ~OneshotSender() { finish(std::nullopt); }

  Result<void, SendError<T>> send(T value) {
    if (!state_) return std::unexpected(SendError<T>{std::move(value)});
    bool receiver_gone = false;
    std::shared_ptr<detail::Waker> waiting;
    {
      // One look and one store under one lock: a receiver that closes between the two would otherwise neither
      // find the value nor have it handed back.
      std::lock_guard lock{state_->mutex};
      receiver_gone = !state_->receiver_alive;
      if (!receiver_gone) {
        state_->value = std::move(value);
        waiting = std::move(state_->waiting);
      }
      state_->sender_alive = false;
    }
    // Released only after the guard: this may be the last reference, and the mutex lives in the state.
    state_.reset();
    if (receiver_gone) return std::unexpected(SendError<T>{std::move(value)});
    if (waiting) waiting->notify();
    return {};
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock{state_->mutex};
    return !state_->receiver_alive;
  }

 private:
  void finish(std::optional<T> value) {
    if (!state_) return;
    std::shared_ptr<detail::Waker> waiting;
    {
      std::lock_guard lock{state_->mutex};
      if (value) state_->value = std::move(value);
      state_->sender_alive = false;
      waiting = std::move(state_->waiting);
    }
    if (waiting) waiting->notify();
    state_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_{std::move(state)} {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
  ~OneshotReceiver() {
    if (!state_) return;
    std::lock_guard lock{state_->mutex};
    state_->receiver_alive = false;
  }

  // Whether recv() would complete at once: a value is there, or the sender is gone.
  bool ready() const {
    std::lock_guard lock{state_->mutex};
    return state_->value.has_value() || !state_->sender_alive;
  }

  // Stops receiving, as dropping the receiver would: a send after this fails and hands its value back. Returns the
  // value sent before, if any, so that a receiver that gives up knows which of the two sides has the value; a
  // value the sender sent is then never lost between a cancelled recv() and the receiver's end.
  std::optional<T> close() {
    std::lock_guard lock{state_->mutex};
    state_->receiver_alive = false;
    return std::exchange(state_->value, std::nullopt);
  }

  // The value; Closed when the sender was dropped without sending, Cancelled when the wait was cancelled.
  asio::awaitable<Result<T, RecvError>> recv() {
    std::shared_ptr<detail::Waker> waker;  // made only when there is something to wait for
    for (;;) {
      {
        std::lock_guard lock{state_->mutex};
        if (state_->value) {
          T value = std::move(*state_->value);
          state_->value.reset();
          co_return value;
        }
        if (!state_->sender_alive) co_return std::unexpected(RecvError{RecvError::Kind::Closed});
        if (!waker) waker = std::make_shared<detail::Waker>();
        state_->waiting = waker;
      }
      if (!co_await waker->wait()) co_return std::unexpected(RecvError{RecvError::Kind::Cancelled});
    }
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>{state}, OneshotReceiver<T>{state}};
}

}  // namespace zt_core::sync
