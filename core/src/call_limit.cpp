// A call's deadline and withdrawal, the waits that end at it, and the limit of the call being begun on a thread.
#include "zt_core/call_limit.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "zt_core/sync/detail/waker.hpp"

namespace zt_core {

namespace call_limit {

using Waker = sync::detail::Waker;

thread_local const CallLimit* t_current = nullptr;

asio::awaitable<bool> sleep_until(CallLimit::Clock::time_point at) {
  SteadyTimer timer{co_await asio::this_coro::executor, at};
  auto [ec] = co_await timer.async_wait();
  co_return !ec;
}

// `work`, cut short (false) at `deadline`.
asio::awaitable<bool> before(CallLimit::Clock::time_point deadline, asio::awaitable<bool> work) {
  using namespace asio::experimental::awaitable_operators;
  if (CallLimit::Clock::now() >= deadline) co_return false;
  // Named, not temporaries in the awaited call: GCC 12 destroys the temporaries of a co_await twice.
  auto timer = sleep_until(deadline);
  auto first = co_await (std::move(work) || std::move(timer));
  co_return first.index() == 0 && std::get<0>(first);
}

}  // namespace call_limit

struct CallLimit::State {
  std::mutex mutex;
  // Guarded by mutex.
  std::optional<std::string_view> withdrawn;
  // The requests senders took up, and those of them that may have left.
  std::size_t requests = 0;
  std::size_t sent = 0;

  bool sent_locked() const noexcept { return requests == 0 || sent > 0; }
  // Woken when the call is withdrawn.
  std::vector<std::shared_ptr<call_limit::Waker>> waiting;
};

CallLimit CallLimit::until(Clock::time_point deadline) {
  return CallLimit{std::make_shared<State>(), deadline, deadline - Clock::now()};
}

CallLimit CallLimit::within(Clock::duration limit) {
  const auto now = Clock::now();
  const auto deadline = limit >= Clock::time_point::max() - now ? Clock::time_point::max() : now + limit;
  return CallLimit{std::make_shared<State>(), deadline, limit};
}

CallLimit CallLimit::sooner(Clock::time_point deadline, Clock::duration limit) const {
  if (deadline >= deadline_) return *this;
  return CallLimit{state_, deadline, limit};
}

bool CallLimit::withdraw(std::string_view reason) const {
  if (!state_) return true;
  std::vector<std::shared_ptr<call_limit::Waker>> waiting;
  bool sent = false;
  {
    std::lock_guard lock{state_->mutex};
    sent = state_->sent_locked();
    if (state_->withdrawn) return sent;
    state_->withdrawn = reason;
    waiting.swap(state_->waiting);
  }
  for (auto& waker : waiting) waker->notify();
  return sent;
}

std::optional<std::string_view> CallLimit::withdrawn() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock{state_->mutex};
  return state_->withdrawn;
}

bool CallLimit::sent() const {
  if (!state_) return true;
  std::lock_guard lock{state_->mutex};
  return state_->sent_locked();
}

void CallLimit::take_up() const {
  if (!state_) return;
  std::lock_guard lock{state_->mutex};
  ++state_->requests;
}

bool CallLimit::begin_send() const {
  if (expired(Clock::now())) return false;
  if (!state_) return true;
  std::lock_guard lock{state_->mutex};
  if (state_->withdrawn) return false;
  ++state_->sent;
  return true;
}

void CallLimit::unsent() const {
  if (!state_) return;
  std::lock_guard lock{state_->mutex};
  if (state_->sent > 0) --state_->sent;
}

asio::awaitable<bool> CallLimit::unless_withdrawn(asio::awaitable<bool> wait) const {
  using namespace asio::experimental::awaitable_operators;
  if (!state_) co_return co_await std::move(wait);
  auto waker = std::make_shared<call_limit::Waker>();
  {
    std::lock_guard lock{state_->mutex};
    if (state_->withdrawn) co_return false;
    state_->waiting.push_back(waker);
  }
  // Named, not a temporary in the awaited call: GCC 12 destroys the temporaries of a co_await twice.
  auto withdrawal = waker->wait();
  auto first = co_await (std::move(wait) || std::move(withdrawal));
  std::lock_guard lock{state_->mutex};
  std::erase(state_->waiting, waker);
  co_return first.index() == 0 && std::get<0>(first) && !state_->withdrawn;
}

asio::awaitable<bool> CallLimit::wait_until(Clock::time_point at) const {
  return unless_withdrawn(call_limit::sleep_until(at));
}

asio::awaitable<bool> CallLimit::within_limit(asio::awaitable<bool> work) const {
  if (deadline_ == Clock::time_point::max()) co_return co_await unless_withdrawn(std::move(work));
  // Named, not a temporary in the awaited call: GCC 12 destroys the temporaries of a co_await twice.
  auto timed = call_limit::before(deadline_, std::move(work));
  co_return co_await unless_withdrawn(std::move(timed));
}

CallLimit CallLimit::current() {
  if (call_limit::t_current == nullptr) return CallLimit{};
  return *call_limit::t_current;
}

CallLimit::Scope::Scope(const CallLimit& limit) noexcept : below_{call_limit::t_current} {
  call_limit::t_current = &limit;
}

CallLimit::Scope::~Scope() { call_limit::t_current = below_; }

}  // namespace zt_core
