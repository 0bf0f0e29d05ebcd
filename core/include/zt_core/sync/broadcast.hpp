// Multi-producer, multi-consumer broadcast channel: every receiver sees every message sent after it subscribed.
// The channel keeps the last `capacity` messages (rounded up to a power of two: 255 keeps 256); a receiver that
// falls further behind gets one Lagged error carrying the number of messages it missed and then continues with
// the oldest one kept. A send with no receiver fails and hands the value back. When the last sender is dropped,
// receivers drain what is left and then see Closed. Channels made with one SendOrder stamp each message with the
// next number of it, so a reader of several of them can take their messages in the order they were sent.
//
//   auto [tx, rx] = zt_core::sync::broadcast<Update>(255);
//   tx.send(update);
//   auto next = co_await rx.recv();  // Result<Update, RecvError>
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "zt_core/error.hpp"
#include "zt_core/sync/detail/waker.hpp"

namespace zt_core::sync {

struct RecvError {
  enum class Kind { Closed, Lagged, Cancelled };
  Kind kind;
  std::uint64_t skipped = 0;  // for Lagged: messages missed
  bool operator==(const RecvError&) const = default;
};

struct TryRecvError {
  enum class Kind { Empty, Closed, Lagged };
  Kind kind;
  std::uint64_t skipped = 0;
  bool operator==(const TryRecvError&) const = default;
};

// The count that the channels made with it share: every message takes the next number when it is sent. For
// messages sent one after another (from one task, say), the numbers give their order across the channels.
using SendOrder = std::shared_ptr<std::atomic<std::uint64_t>>;
inline SendOrder make_send_order() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

// A failed send returns the value it could not deliver.
template <class T>
struct SendError {
  T value;
};

namespace detail {

template <class T>
struct BroadcastState {
  BroadcastState(std::size_t capacity, SendOrder order)
      : slots(std::bit_ceil(std::max<std::size_t>(capacity, 1))),
        mask(slots.size() - 1),
        order{std::move(order)},
        stamps(this->order ? slots.size() : 0) {}

  std::mutex mutex;
  std::vector<std::optional<T>> slots;
  const std::uint64_t mask;
  // The sequence number of the next message. Written under the mutex only; read without it by has_unread().
  std::atomic<std::uint64_t> tail = 0;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::vector<std::shared_ptr<Waker>> waiting;
  const SendOrder order;              // null: messages carry no stamp
  std::vector<std::uint64_t> stamps;  // per slot, with an order

  std::uint64_t next() const { return tail.load(std::memory_order_relaxed); }
  std::uint64_t oldest() const { return next() > slots.size() ? next() - slots.size() : 0; }
};

}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state) : state_{std::move(state)} {
    std::lock_guard lock{state_->mutex};
    ++state_->senders;
  }
  BroadcastSender(const BroadcastSender& other) : BroadcastSender(other.state_) {}
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BroadcastSender() { release(); }

  // The number of receivers that will see the message, or the value back when there is none.
  Result<std::size_t, SendError<T>> send(T value) const {
    std::vector<std::shared_ptr<detail::Waker>> waiting;
    std::size_t receivers;
    {
      std::lock_guard lock{state_->mutex};
      receivers = state_->receivers;
      if (receivers == 0) return std::unexpected(SendError<T>{std::move(value)});
      const std::uint64_t sequence = state_->next();
      state_->slots[sequence & state_->mask] = std::move(value);
      if (state_->order) state_->stamps[sequence & state_->mask] = state_->order->fetch_add(1, std::memory_order_relaxed);
      state_->tail.store(sequence + 1, std::memory_order_release);
      waiting.swap(state_->waiting);
    }
    for (auto& w : waiting) w->notify();
    return receivers;
  }

  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>{state_}; }
  std::size_t receiver_count() const {
    std::lock_guard lock{state_->mutex};
    return state_->receivers;
  }
  std::size_t capacity() const noexcept { return state_->slots.size(); }

 private:
  void release() noexcept {
    if (!state_) return;
    std::vector<std::shared_ptr<detail::Waker>> waiting;
    {
      std::lock_guard lock{state_->mutex};
      if (--state_->senders == 0) waiting.swap(state_->waiting);
    }
    for (auto& w : waiting) w->notify();
    state_.reset();
  }
  std::shared_ptr<detail::BroadcastState<T>> state_;
};

template <class T>
class BroadcastReceiver {
 public:
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state) : state_{std::move(state)} {
    std::lock_guard lock{state_->mutex};
    ++state_->receivers;
    next_ = state_->next();
  }
  // A copy starts where the original stands.
  BroadcastReceiver(const BroadcastReceiver& other) : state_{other.state_} {
    std::lock_guard lock{state_->mutex};
    ++state_->receivers;
    next_ = other.next_;
  }
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_{std::move(other.state_)}, next_{other.next_}, waker_{std::move(other.waker_)} {}
  BroadcastReceiver& operator=(BroadcastReceiver other) noexcept {
    std::swap(state_, other.state_);
    std::swap(next_, other.next_);
    std::swap(waker_, other.waker_);
    return *this;
  }
  ~BroadcastReceiver() {
    if (!state_) return;
    std::lock_guard lock{state_->mutex};
    --state_->receivers;
    if (waker_) std::erase(state_->waiting, waker_);
  }

  // A new receiver that sees only messages sent from now on.
  BroadcastReceiver resubscribe() const { return BroadcastReceiver{state_}; }

  Result<T, TryRecvError> try_recv() {
    std::lock_guard lock{state_->mutex};
    return take_locked();
  }

  // Whether a message was sent since this receiver last took one (it may have been lost to lagging since): a
  // check without the channel's lock, for a reader that polls often and mostly finds nothing.
  bool has_unread() const noexcept { return state_->tail.load(std::memory_order_acquire) != next_; }

  // The stamp of the message try_recv() would give now, on a channel made with a SendOrder; nullopt when it would
  // give no message (nothing new, a lag, the closing) or the channel stamps none.
  std::optional<std::uint64_t> next_stamp() const {
    std::lock_guard lock{state_->mutex};
    const auto& s = *state_;
    if (!s.order || next_ < s.oldest() || next_ == s.next()) return std::nullopt;
    return s.stamps[next_ & s.mask];
  }

  asio::awaitable<Result<T, RecvError>> recv() {
    if (!waker_) waker_ = std::make_shared<detail::Waker>();
    for (;;) {
      {
        std::lock_guard lock{state_->mutex};
        auto taken = take_locked();
        if (taken) co_return std::move(*taken);
        switch (taken.error().kind) {
          case TryRecvError::Kind::Closed: co_return std::unexpected(RecvError{RecvError::Kind::Closed});
          case TryRecvError::Kind::Lagged:
            co_return std::unexpected(RecvError{RecvError::Kind::Lagged, taken.error().skipped});
          case TryRecvError::Kind::Empty: break;
        }
        waker_->reset();
        state_->waiting.push_back(waker_);
      }
      if (!co_await waker_->wait()) {
        std::lock_guard lock{state_->mutex};
        std::erase(state_->waiting, waker_);
        co_return std::unexpected(RecvError{RecvError::Kind::Cancelled});
      }
    }
  }

 private:
  Result<T, TryRecvError> take_locked() {
    auto& s = *state_;
    if (next_ < s.oldest()) {
      const std::uint64_t skipped = s.oldest() - next_;
      next_ = s.oldest();
      return std::unexpected(TryRecvError{TryRecvError::Kind::Lagged, skipped});
    }
    if (next_ == s.next())
      return std::unexpected(TryRecvError{s.senders == 0 ? TryRecvError::Kind::Closed : TryRecvError::Kind::Empty});
    return *s.slots[next_++ & s.mask];
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_ = 0;
  std::shared_ptr<detail::Waker> waker_;
};

// With `order`, the channel stamps its messages with it (see SendOrder).
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity, SendOrder order = nullptr) {
  auto state = std::make_shared<detail::BroadcastState<T>>(capacity, std::move(order));
  BroadcastSender<T> tx{state};
  BroadcastReceiver<T> rx{state};
  return {std::move(tx), std::move(rx)};
}

}  // namespace zt_core::sync
