// The strategy-request bus: the call queue and the watchers' channels.
#include "kestrelia/runtime/channels.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <variant>

#include "zt_core/sync/detail/waker.hpp"

namespace kestrelia::runtime {

namespace detail {

// A call as it waits: numbered in the order made, so that it can be found again to be taken back.
struct QueuedCall {
  std::uint64_t number;
  StrategyCall call;
};

struct CallQueueState {
  explicit CallQueueState(CallOrder order) : order{order} {}

  const CallOrder order;
  std::mutex mutex;
  // Guarded by mutex; each in the order made. Deliveries stays empty when calls are taken as made.
  std::deque<QueuedCall> deliveries;
  std::deque<QueuedCall> calls;
  std::uint64_t made = 0;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool refusing = false;
  std::shared_ptr<zt_core::sync::detail::Waker> receiver_waiting;
  // Written under mutex; read without it on a request's way in.
  std::atomic<bool> serving{true};

  bool is_delivery(const StrategyRequest& request) const noexcept {
    return order == CallOrder::DeliveriesFirst &&
           (std::holds_alternative<strategy::request::Update>(request) ||
            std::holds_alternative<strategy::request::HandleOrderUpdate>(request));
  }
  bool empty() const noexcept { return deliveries.empty() && calls.empty(); }
};

}  // namespace detail

namespace channels {

// Where in `line` the call numbered `number` waits, or its end.
std::deque<detail::QueuedCall>::iterator find(std::deque<detail::QueuedCall>& line, std::uint64_t number) {
  auto at = std::lower_bound(line.begin(), line.end(), number,
                             [](const detail::QueuedCall& queued, std::uint64_t n) { return queued.number < n; });
  return at != line.end() && at->number == number ? at : line.end();
}

}  // namespace channels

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
  auto& s = *state_;
  const bool delivery = s.is_delivery(call.request);
  std::uint64_t number = 0;
  {
    std::lock_guard lock{s.mutex};
    if (!s.receiver_alive || s.refusing) return std::unexpected(std::move(call));
    number = ++s.made;
    (delivery ? s.deliveries : s.calls).push_back(detail::QueuedCall{number, std::move(call)});
    receiver = std::move(s.receiver_waiting);
  }
  if (receiver) receiver->notify();
  return Placed{number, delivery};
}

std::optional<std::size_t> CallSender::withdraw(const Placed& placed) const {
  std::optional<StrategyCall> withdrawn;  // released after the lock: its reply slot is dropped unanswered
  std::lock_guard lock{state_->mutex};
  auto& s = *state_;
  auto& line = placed.delivery_ ? s.deliveries : s.calls;
  const auto at = channels::find(line, placed.number_);
  if (at == line.end()) return std::nullopt;
  std::size_t ahead = static_cast<std::size_t>(at - line.begin());
  if (!placed.delivery_) ahead += s.deliveries.size();
  withdrawn.emplace(std::move(at->call));
  line.erase(at);
  return ahead;
}

std::size_t CallSender::refuse() const {
  std::deque<detail::QueuedCall> deliveries;
  std::deque<detail::QueuedCall> calls;
  {
    std::lock_guard lock{state_->mutex};
    state_->refusing = true;
    state_->serving.store(false, std::memory_order_release);
    deliveries.swap(state_->deliveries);
    calls.swap(state_->calls);
  }
  return deliveries.size() + calls.size();
}

void CallSender::accept() const {
  std::lock_guard lock{state_->mutex};
  state_->refusing = false;
  state_->serving.store(state_->receiver_alive, std::memory_order_release);
}

bool CallSender::serving() const noexcept { return state_->serving.load(std::memory_order_acquire); }

bool CallSender::stopped() const {
  std::lock_guard lock{state_->mutex};
  return state_->refusing && state_->receiver_alive;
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
  std::deque<detail::QueuedCall> deliveries;
  std::deque<detail::QueuedCall> calls;
  {
    std::lock_guard lock{state_->mutex};
    state_->receiver_alive = false;
    state_->serving.store(false, std::memory_order_release);
    deliveries.swap(state_->deliveries);
    calls.swap(state_->calls);
  }
  state_.reset();
}

asio::awaitable<std::expected<void, CallReceiver::Ended>> CallReceiver::ready() {
  if (!waker_) waker_ = std::make_shared<zt_core::sync::detail::Waker>();
  for (;;) {
    {
      std::lock_guard lock{state_->mutex};
      auto& s = *state_;
      if (!s.empty()) co_return std::expected<void, Ended>{};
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

std::optional<StrategyCall> CallReceiver::try_take() {
  std::lock_guard lock{state_->mutex};
  auto& s = *state_;
  auto& line = !s.deliveries.empty() ? s.deliveries : s.calls;
  if (line.empty()) return std::nullopt;
  StrategyCall call = std::move(line.front().call);
  line.pop_front();
  return call;
}

asio::awaitable<std::expected<StrategyCall, CallReceiver::Ended>> CallReceiver::recv() {
  for (;;) {
    auto ready_now = co_await ready();
    if (!ready_now) co_return std::unexpected(ready_now.error());
    if (auto call = try_take()) co_return std::move(*call);
  }
}

RuntimeChannels RuntimeChannels::create(CallOrder order) {
  auto calls = std::make_shared<detail::CallQueueState>(order);
  auto [req_tx, req_rx] = zt_core::sync::broadcast<StrategyRequest>(kStrategyChannelCapacity);
  auto [resp_tx, resp_rx] = zt_core::sync::broadcast<StrategyResponse>(kStrategyChannelCapacity);
  return RuntimeChannels{CallSender{calls},    CallReceiver{calls},  std::move(req_tx),
                         std::move(req_rx),    std::move(resp_tx),   std::move(resp_rx)};
}

}  // namespace kestrelia::runtime
