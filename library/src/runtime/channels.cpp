// The strategy-request bus: the call queue and the watchers' channels.
#include "kestrelia/runtime/channels.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "zt_core/sync/detail/waker.hpp"

namespace kestrelia::runtime {

namespace detail {

// A call in line for room in the queue; emptied when it is let in.
struct WaitingCall {
  std::optional<StrategyCall> call;
};

struct CallQueueState {
  explicit CallQueueState(std::size_t capacity) : capacity{std::max<std::size_t>(capacity, 1)} {}

  std::mutex mutex;
  const std::size_t capacity;
  // Both guarded by mutex. Calls wait in line only while the queue is full: whenever the handler takes one, the
  // first in line takes its place.
  std::deque<StrategyCall> queued;
  std::deque<std::shared_ptr<WaitingCall>> line;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::shared_ptr<zt_core::sync::detail::Waker> receiver_waiting;
};

}  // namespace detail

CallSender::CallSender(std::shared_ptr<detail::CallQueueState> state) : state_{std::move(state)} {
  std::lock_guard lock{state_->mutex};
  ++state_->senders;
}

CallSender::CallSender(const CallSender& other) : CallSender(other.state_) {}

CallSender& CallSender::operator=(CallSender other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}

CallSender::~CallSender() {
  if (!state_) return;
  std::shared_ptr<zt_core::sync::detail::Waker> receiver;
  {
    std::lock_guard lock{state_->mutex};
    if (--state_->senders == 0) receiver = std::move(state_->receiver_waiting);
  }
  if (receiver) receiver->notify();
}

std::expected<CallSender::Placed, StrategyCall> CallSender::place(StrategyCall call) const {
  std::shared_ptr<zt_core::sync::detail::Waker> receiver;
  Placed placed;
  {
    std::lock_guard lock{state_->mutex};
    auto& s = *state_;
    if (!s.receiver_alive) return std::unexpected(std::move(call));
    if (s.line.empty() && s.queued.size() < s.capacity) {
      s.queued.push_back(std::move(call));
      receiver = std::move(s.receiver_waiting);
    } else {
      auto waiting = std::make_shared<detail::WaitingCall>();
      waiting->call.emplace(std::move(call));
      s.line.push_back(waiting);
      placed = Placed{std::move(waiting)};
    }
  }
  if (receiver) receiver->notify();
  return placed;
}

std::optional<std::size_t> CallSender::withdraw(const Placed& placed) const {
  if (!placed.waiting_) return std::nullopt;
  std::optional<StrategyCall> withdrawn;  // released after the lock
  std::lock_guard lock{state_->mutex};
  auto& s = *state_;
  if (!placed.waiting_->call) return std::nullopt;
  const auto at = std::find(s.line.begin(), s.line.end(), placed.waiting_);
  const std::size_t ahead = s.queued.size() + static_cast<std::size_t>(at - s.line.begin());
  if (at != s.line.end()) s.line.erase(at);
  withdrawn = std::move(placed.waiting_->call);
  placed.waiting_->call.reset();
  return ahead;
}

CallReceiver::CallReceiver(std::shared_ptr<detail::CallQueueState> state) : state_{std::move(state)} {}

CallReceiver& CallReceiver::operator=(CallReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
    waker_ = std::move(other.waker_);
  }
  return *this;
}

CallReceiver::~CallReceiver() { close(); }

void CallReceiver::close() noexcept {
  if (!state_) return;
  // Dropped outside the lock: each call's reply slot tells its caller.
  std::deque<StrategyCall> queued;
  std::vector<StrategyCall> waiting;
  {
    std::lock_guard lock{state_->mutex};
    state_->receiver_alive = false;
    queued.swap(state_->queued);
    for (auto& in_line : state_->line) waiting.push_back(*std::exchange(in_line->call, std::nullopt));
    state_->line.clear();
  }
  state_.reset();
}

asio::awaitable<std::expected<StrategyCall, CallReceiver::Ended>> CallReceiver::recv() {
  if (!waker_) waker_ = std::make_shared<zt_core::sync::detail::Waker>();
  for (;;) {
    {
      std::lock_guard lock{state_->mutex};
      auto& s = *state_;
      if (!s.queued.empty()) {
        StrategyCall call = std::move(s.queued.front());
        s.queued.pop_front();
        if (!s.line.empty()) {
          s.queued.push_back(std::move(*s.line.front()->call));
          s.line.front()->call.reset();
          s.line.pop_front();
        }
        co_return std::move(call);
      }
      if (s.senders == 0) co_return std::unexpected(Ended::Closed);
      waker_->reset();
      s.receiver_waiting = waker_;
    }
    if (!co_await waker_->wait()) {
      std::lock_guard lock{state_->mutex};
      if (state_->receiver_waiting == waker_) state_->receiver_waiting.reset();
      co_return std::unexpected(Ended::Cancelled);
    }
  }
}

RuntimeChannels RuntimeChannels::create(std::size_t call_capacity) {
  auto calls = std::make_shared<detail::CallQueueState>(call_capacity);
  auto [req_tx, req_rx] = zt_core::sync::broadcast<StrategyRequest>(kStrategyChannelCapacity);
  auto [resp_tx, resp_rx] = zt_core::sync::broadcast<StrategyResponse>(kStrategyChannelCapacity);
  return RuntimeChannels{CallSender{calls},    CallReceiver{calls},  std::move(req_tx),
                         std::move(req_rx),    std::move(resp_tx),   std::move(resp_rx)};
}

}  // namespace kestrelia::runtime
