// Broadcast channel that never loses a message, for exchange websocket frames. A send waits while `capacity`
// messages are still held for some active receiver, and while no receiver is active at all; a push never waits.
// An InactiveReceiver keeps the channel open without holding anything back; activate() turns a copy of it into a
// receiver that sees every message sent from then on. zt_core::sync::broadcast is the other kind: it overwrites
// the oldest message and tells a lagging receiver how many it missed.
//
//   auto [tx, rx] = zt_core::sync::fanout::channel<Frame>(65535);
//   auto inactive = std::move(rx).deactivate();
//   auto listener = inactive.activate();    // sees what is sent from now on
//   co_await tx.send(frame);                // waits for room and for an active receiver
//   tx.push(notice);                        // at once, to the receivers active now
//   auto next = co_await listener.recv();   // Result<Frame, fanout::RecvError>
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "zt_core/error.hpp"
#include "zt_core/sync/detail/waker.hpp"

namespace zt_core::sync::fanout {

enum class RecvError : unsigned char {
  Closed,     // every sender is gone and this receiver has taken everything meant for it
  Cancelled,  // the waiting coroutine was cancelled
};

// A send that could not deliver: every receiver, active or inactive, is gone (closed), or the wait was cancelled.
// Hands the value back.
template <class T>
struct SendError {
  T value;
  bool closed = false;
};

namespace detail {

template <class T>
struct State {
  explicit State(std::size_t capacity) : capacity{capacity} {}

  struct Slot {
    T value;
    std::size_t pending;  // active receivers that have not taken it yet
  };

  std::mutex mutex;
  std::deque<Slot> queue;
  std::uint64_t head = 0;  // sequence number of queue.front()
  const std::size_t capacity;
  std::size_t senders = 0;
  std::size_t active = 0;
  std::size_t inactive = 0;
  std::vector<std::shared_ptr<sync::detail::Waker>> receivers_waiting;
  std::vector<std::shared_ptr<sync::detail::Waker>> senders_waiting;

  std::uint64_t tail() const noexcept { return head + queue.size(); }

  // Marks the slots from `from` on as taken by one receiver; true when a slot was freed.
  bool release_from(std::uint64_t from) {
    for (std::uint64_t seq = std::max(from, head); seq < tail(); ++seq) --queue[seq - head].pending;
    return pop_taken();
  }
  bool pop_taken() {
    bool freed = false;
    while (!queue.empty() && queue.front().pending == 0) {
      queue.pop_front();
      ++head;
      freed = true;
    }
    return freed;
  }
};

inline void wake(std::vector<std::shared_ptr<sync::detail::Waker>>& wakers) {
  for (auto& w : wakers) w->notify();
}

}  // namespace detail

template <class T>
class Receiver;
template <class T>
class InactiveReceiver;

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
    std::vector<std::shared_ptr<sync::detail::Waker>> receivers;
    {
      std::lock_guard lock{state_->mutex};
      if (--state_->senders == 0) receivers.swap(state_->receivers_waiting);
    }
    detail::wake(receivers);
  }

  // Waits for an active receiver and for room, then hands the value to every receiver active at that moment.
  asio::awaitable<Result<void, SendError<T>>> send(T value) const {
    std::shared_ptr<sync::detail::Waker> waker;
    std::vector<std::shared_ptr<sync::detail::Waker>> receivers;
    for (;;) {
      {
        std::lock_guard lock{state_->mutex};
        auto& s = *state_;
        if (s.active + s.inactive == 0) co_return std::unexpected(SendError<T>{std::move(value), true});
        if (s.active > 0 && s.queue.size() < s.capacity) {
          s.queue.push_back({std::move(value), s.active});
          receivers.swap(s.receivers_waiting);
          break;
        }
        if (!waker) waker = std::make_shared<sync::detail::Waker>();
        waker->reset();
        s.senders_waiting.push_back(waker);
      }
      if (!co_await waker->wait()) {
        std::lock_guard lock{state_->mutex};
        std::erase(state_->senders_waiting, waker);
        co_return std::unexpected(SendError<T>{std::move(value), false});
      }
    }
    detail::wake(receivers);
    co_return Result<void, SendError<T>>{};
  }

  // Hands the value to every receiver active at this moment without waiting, past the capacity if need be: for a
  // rare message that must keep its place among the others and cannot wait for room. False when no receiver is
  // active, and nothing is held then.
  bool push(T value) const {
    std::vector<std::shared_ptr<sync::detail::Waker>> receivers;
    {
      std::lock_guard lock{state_->mutex};
      auto& s = *state_;
      if (s.active == 0) return false;
      s.queue.push_back({std::move(value), s.active});
      receivers.swap(s.receivers_waiting);
    }
    detail::wake(receivers);
    return true;
  }

  // Messages held for a receiver that has not taken them yet.
  std::size_t len() const {
    std::lock_guard lock{state_->mutex};
    return state_->queue.size();
  }
  std::size_t capacity() const noexcept { return state_->capacity; }

 private:
  std::shared_ptr<detail::State<T>> state_;
};

// Holds the channel open and can give active receivers; never receives itself and never holds a message back.
template <class T>
class InactiveReceiver {
 public:
  explicit InactiveReceiver(std::shared_ptr<detail::State<T>> state) : state_{std::move(state)} {
    std::lock_guard lock{state_->mutex};
    ++state_->inactive;
  }
  InactiveReceiver(const InactiveReceiver& other) : InactiveReceiver(other.state_) {}
  InactiveReceiver(InactiveReceiver&&) noexcept = default;
  InactiveReceiver& operator=(InactiveReceiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~InactiveReceiver() {
    if (!state_) return;
    std::vector<std::shared_ptr<sync::detail::Waker>> senders;
    {
      std::lock_guard lock{state_->mutex};
      --state_->inactive;
      if (state_->active + state_->inactive == 0) senders.swap(state_->senders_waiting);
    }
    detail::wake(senders);
  }

  // A new active receiver that sees every message sent from now on.
  Receiver<T> activate() const { return Receiver<T>{state_}; }

 private:
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_{std::move(state)} {
    std::vector<std::shared_ptr<sync::detail::Waker>> senders;
    {
      std::lock_guard lock{state_->mutex};
      ++state_->active;
      next_ = state_->tail();
      senders.swap(state_->senders_waiting);  // a sender may be waiting for its first active receiver
    }
    detail::wake(senders);
  }
  Receiver(Receiver&& other) noexcept
      : state_{std::move(other.state_)}, next_{other.next_}, waker_{std::move(other.waker_)} {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      leave();
      state_ = std::move(other.state_);
      next_ = other.next_;
      waker_ = std::move(other.waker_);
    }
    return *this;
  }
  ~Receiver() { leave(); }

  // An inactive receiver on the same channel; this one stops holding messages back.
  InactiveReceiver<T> deactivate() && {
    InactiveReceiver<T> inactive{state_};
    leave();
    return inactive;
  }

  asio::awaitable<Result<T, RecvError>> recv() {
    if (!waker_) waker_ = std::make_shared<sync::detail::Waker>();
    for (;;) {
      std::optional<T> value;
      std::vector<std::shared_ptr<sync::detail::Waker>> senders;
      bool closed = false;
      {
        std::lock_guard lock{state_->mutex};
        auto& s = *state_;
        if (next_ < s.tail()) {
          auto& slot = s.queue[next_ - s.head];
          ++next_;
          // The last receiver to take a message takes it by move.
          if (--slot.pending == 0)
            value.emplace(std::move(slot.value));
          else
            value.emplace(slot.value);
          if (s.pop_taken()) senders.swap(s.senders_waiting);
        } else if (s.senders == 0) {
          closed = true;
        } else {
          waker_->reset();
          s.receivers_waiting.push_back(waker_);
        }
      }
      if (value) {
        detail::wake(senders);
        co_return std::move(*value);
      }
      if (closed) co_return std::unexpected(RecvError::Closed);
      if (!co_await waker_->wait()) {
        std::lock_guard lock{state_->mutex};
        std::erase(state_->receivers_waiting, waker_);
        co_return std::unexpected(RecvError::Cancelled);
      }
    }
  }

 private:
  void leave() noexcept {
    if (!state_) return;
    std::vector<std::shared_ptr<sync::detail::Waker>> senders;
    {
      std::lock_guard lock{state_->mutex};
      auto& s = *state_;
      --s.active;
      if (waker_) std::erase(s.receivers_waiting, waker_);
      // Room for a waiting sender, or no receiver left that it could wait for.
      if (s.release_from(next_) || s.active + s.inactive == 0) senders.swap(s.senders_waiting);
    }
    detail::wake(senders);
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
  std::uint64_t next_ = 0;
  std::shared_ptr<sync::detail::Waker> waker_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto state = std::make_shared<detail::State<T>>(std::max<std::size_t>(capacity, 1));
  Sender<T> tx{state};
  return {std::move(tx), Receiver<T>{state}};
}

}  // namespace zt_core::sync::fanout
