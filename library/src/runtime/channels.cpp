// The strategy-request bus: the call queue and the watchers' channels.
#include "kestrelia/runtime/channels.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "zt_core/sync/detail/waker.hpp"

namespace kestrelia::runtime {

namespace detail {

// A call as it waits: numbered in the order made, so that it can be found again to be taken back.
struct QueuedCall {
  std::uint64_t number;
  StrategyCall call;
};

// The calls of one kind, in the order made, and what tells a call taken from it from one dropped.
struct CallLine {
  std::deque<QueuedCall> waiting;
  // The number of the last call taken. The line is in the order made and taken from its front, so a call that
  // left it with a number up to this one was taken, unless a drop took it.
  std::uint64_t taken_through = 0;
  // The numbers each drop took out of the line, oldest first: above the first of a range, up to the second. A
  // caller may ask how its call left long after later runs stopped too, so every drop's range is kept; ranges that
  // touch (no call was taken between two drops) are one.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> dropped;

  // Drops every call still waiting, up to `made`: handed to the caller, to let go of outside the lock.
  std::deque<QueuedCall> drop(std::uint64_t made) {
    if (!dropped.empty() && dropped.back().second >= taken_through)
      dropped.back().second = made;
    else if (made > taken_through)
      dropped.emplace_back(taken_through, made);
    return std::exchange(waiting, {});
  }
  Settled left_by(std::uint64_t number) const noexcept {
    // The ranges are in the order of their numbers: the last one that starts below the number is the only one
    // that can hold it.
    auto after = std::upper_bound(dropped.begin(), dropped.end(), number,
                                  [](std::uint64_t n, const auto& range) { return n <= range.first; });
    if (after != dropped.begin() && number <= std::prev(after)->second) return Settled::Dropped;
    return Settled::Taken;
  }
};

struct CallQueueState {
  explicit CallQueueState(CallOrder order) : order{order} {}

  const CallOrder order;
  std::mutex mutex;
  // Guarded by mutex. Deliveries stays empty when calls are taken as made.
  CallLine deliveries;
  CallLine calls;
  std::uint64_t made = 0;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool refusing = false;
  std::shared_ptr<zt_core::sync::detail::Waker> receiver_waiting;
  // Written under mutex; read without it on a request's way in.
  std::atomic<bool> accepting{true};
  std::atomic<std::size_t> waiting{0};
  // The calls being served: at most one from the handler and one its caller serves, never both at once (they
  // take one turn), but counted apart.
  std::atomic<std::size_t> in_service{0};
  // Guarded by mutex: the limits of the calls being served that a stop can withdraw, by the number InService drew
  // (0: one that cannot be), and who waits for the last call being served to end (served()), which `awaited`
  // tells without the lock.
  std::map<std::uint64_t, zt_core::CallLimit> serving;
  std::uint64_t served_count = 0;
  std::vector<std::shared_ptr<zt_core::sync::detail::Waker>> waiting_served;
  std::atomic<bool> awaited{false};

  bool is_delivery(const StrategyRequest& request) const noexcept {
    return order == CallOrder::DeliveriesFirst &&
           (std::holds_alternative<strategy::request::Update>(request) ||
            std::holds_alternative<strategy::request::HandleOrderUpdate>(request));
  }
  bool empty() const noexcept { return deliveries.waiting.empty() && calls.waiting.empty(); }
  // Under mutex: the count the callers read without it follows the lines.
  void count_waiting() noexcept {
    waiting.store(deliveries.waiting.size() + calls.waiting.size(), std::memory_order_release);
  }
  // Under mutex: every call not taken yet goes, and its caller hears it will not be answered once the returned
  // lines are let go of, outside the lock.
  std::pair<std::deque<QueuedCall>, std::deque<QueuedCall>> drop_all() {
    auto dropped = std::make_pair(deliveries.drop(made), calls.drop(made));
    count_waiting();
    return dropped;
  }
};

// The stop's reason, as a withdrawn call's error gives it.
constexpr std::string_view kRunStopped = "the run stopped";

InService::InService(std::shared_ptr<CallQueueState> state, zt_core::CallLimit limit, Locked)
    : state_{std::move(state)} {
  state_->in_service.fetch_add(1);
  if (!limit.withdrawable()) return;
  number_ = ++state_->served_count;
  state_->serving.emplace(number_, std::move(limit));
}

// A call that cannot be withdrawn (a row, a price) takes no lock on its caller's way to the strategy.
InService::InService(std::shared_ptr<CallQueueState> state, zt_core::CallLimit limit) {
  if (!limit.withdrawable()) {
    state->in_service.fetch_add(1);
    state_ = std::move(state);
    return;
  }
  bool refusing = false;
  {
    std::lock_guard lock{state->mutex};
    refusing = state->refusing;
    *this = InService{std::move(state), limit, Locked{}};
  }
  // A run that stopped as its caller began serving it: the stop passed it by, and withdraws it here.
  if (refusing) (void)limit.withdraw(kRunStopped);
}

InService::InService(InService&& other) noexcept
    : state_{std::move(other.state_)}, number_{std::exchange(other.number_, 0)} {}

InService& InService::operator=(InService&& other) noexcept {
  if (this != &other) {
    InService gone{std::move(*this)};
    state_ = std::move(other.state_);
    number_ = std::exchange(other.number_, 0);
  }
  return *this;
}

InService::~InService() {
  if (!state_) return;
  if (number_ != 0) {
    std::lock_guard lock{state_->mutex};
    state_->serving.erase(number_);
  }
  // Sequentially consistent with served(), which marks itself awaited before it reads the count: either it reads
  // this call gone, or this reads it waiting.
  if (state_->in_service.fetch_sub(1) != 1 || !state_->awaited.load()) return;
  std::vector<std::shared_ptr<zt_core::sync::detail::Waker>> waiting;
  {
    std::lock_guard lock{state_->mutex};
    waiting.swap(state_->waiting_served);
    state_->awaited.store(false);
  }
  for (auto& waker : waiting) waker->notify();
}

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

bool CallSender::is_delivery(const StrategyRequest& request) const noexcept { return state_->is_delivery(request); }

std::expected<CallSender::Placed, StrategyCall> CallSender::place(StrategyCall call) const {
  std::shared_ptr<zt_core::sync::detail::Waker> receiver;
  auto& s = *state_;
  const bool delivery = s.is_delivery(call.request);
  std::uint64_t number = 0;
  {
    std::lock_guard lock{s.mutex};
    if (!s.receiver_alive || s.refusing) return std::unexpected(std::move(call));
    number = ++s.made;
    (delivery ? s.deliveries : s.calls).waiting.push_back(detail::QueuedCall{number, std::move(call)});
    s.count_waiting();
    receiver = std::move(s.receiver_waiting);
  }
  if (receiver) receiver->notify();
  return Placed{number, delivery};
}

Settlement CallSender::withdraw(const Placed& placed) const {
  std::optional<StrategyCall> withdrawn;  // released after the lock: its reply slot is dropped unanswered
  std::lock_guard lock{state_->mutex};
  auto& s = *state_;
  auto& line = placed.delivery_ ? s.deliveries : s.calls;
  const auto at = channels::find(line.waiting, placed.number_);
  if (at == line.waiting.end()) return Settlement{line.left_by(placed.number_)};
  std::size_t ahead = static_cast<std::size_t>(at - line.waiting.begin());
  if (!placed.delivery_) ahead += s.deliveries.waiting.size();
  ahead += s.in_service.load(std::memory_order_acquire);
  withdrawn.emplace(std::move(at->call));
  line.waiting.erase(at);
  s.count_waiting();
  return Settlement{Settled::Withdrawn, ahead};
}

detail::InService CallSender::serve_in_caller(zt_core::CallLimit limit) const {
  return detail::InService{state_, std::move(limit)};
}

void CallSender::refuse() const {
  std::pair<std::deque<detail::QueuedCall>, std::deque<detail::QueuedCall>> dropped;
  std::vector<zt_core::CallLimit> serving;
  {
    std::lock_guard lock{state_->mutex};
    state_->refusing = true;
    state_->accepting.store(false, std::memory_order_release);
    dropped = state_->drop_all();
    for (const auto& [number, limit] : state_->serving) serving.push_back(limit);
  }
  // Outside the lock: a withdrawal wakes the waits of the call, which may take the lock to end.
  for (const auto& limit : serving) (void)limit.withdraw(detail::kRunStopped);
}

void CallSender::close() const {
  std::lock_guard lock{state_->mutex};
  state_->refusing = true;
  state_->accepting.store(false, std::memory_order_release);
}

asio::awaitable<void> CallSender::served() const {
  auto waker = std::make_shared<zt_core::sync::detail::Waker>();
  for (;;) {
    {
      std::lock_guard lock{state_->mutex};
      state_->waiting_served.push_back(waker);
      state_->awaited.store(true);
      if (state_->in_service.load() == 0) {
        std::erase(state_->waiting_served, waker);
        co_return;
      }
    }
    if (!co_await waker->wait()) {
      std::lock_guard lock{state_->mutex};
      std::erase(state_->waiting_served, waker);
      co_return;
    }
  }
}

void CallSender::accept() const {
  std::lock_guard lock{state_->mutex};
  state_->refusing = false;
  state_->accepting.store(state_->receiver_alive, std::memory_order_release);
}

bool CallSender::accepting() const noexcept { return state_->accepting.load(std::memory_order_acquire); }

bool CallSender::stopped() const {
  std::lock_guard lock{state_->mutex};
  return state_->refusing;
}

bool CallSender::none_waiting() const noexcept { return state_->waiting.load(std::memory_order_acquire) == 0; }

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
  {
    // Let go of outside the lock: each call's reply slot tells its caller.
    std::pair<std::deque<detail::QueuedCall>, std::deque<detail::QueuedCall>> dropped;
    std::lock_guard lock{state_->mutex};
    state_->receiver_alive = false;
    state_->accepting.store(false, std::memory_order_release);
    dropped = state_->drop_all();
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
  auto& line = !s.deliveries.waiting.empty() ? s.deliveries : s.calls;
  if (line.waiting.empty()) return std::nullopt;
  line.taken_through = line.waiting.front().number;
  StrategyCall call = std::move(line.waiting.front().call);
  line.waiting.pop_front();
  s.count_waiting();
  call.in_service = detail::InService{state_, call.limit, detail::InService::Locked{}};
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
