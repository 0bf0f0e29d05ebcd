// A call's deadline and withdrawal, the waits that end at it, and the limit of the call being begun on a thread.
#include "zt_core/call_limit.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>

namespace zt_core {

namespace call_limit {

// One wait on the call's way: its timer, cancelled on the timer's own executor when the call is withdrawn.
struct Waiting {
  Waiting(const Executor& executor, CallLimit::Clock::time_point at) : executor{executor}, timer{executor, at} {}
  Executor executor;
  SteadyTimer timer;
};

thread_local const CallLimit* t_current = nullptr;

}  // namespace call_limit

struct CallLimit::State {
  std::mutex mutex;
  // Guarded by mutex.
  std::optional<std::string_view> withdrawn;
  // The requests senders took up, and those of them that may have left.
  std::size_t requests = 0;
  std::size_t sent = 0;

  bool sent_locked() const noexcept { return requests == 0 || sent > 0; }
  std::vector<std::shared_ptr<call_limit::Waiting>> waiting;
};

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
  std::vector<std::shared_ptr<call_limit::Waiting>> waiting;
  bool sent = false;
  {
    std::lock_guard lock{state_->mutex};
    sent = state_->sent_locked();
    if (state_->withdrawn) return sent;
    state_->withdrawn = reason;
    waiting.swap(state_->waiting);
  }
  // A timer is touched on its own executor only; one that fired meanwhile is not waited on any more, and a cancel
  // finds nothing to do.
  for (auto& wait : waiting) asio::post(wait->executor, [wait] { wait->timer.cancel(); });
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

asio::awaitable<bool> CallLimit::wait_until(Clock::time_point at) const {
  auto waiting = std::make_shared<call_limit::Waiting>(co_await asio::this_coro::executor, at);
  if (state_) {
    std::lock_guard lock{state_->mutex};
    if (state_->withdrawn) co_return false;
    state_->waiting.push_back(waiting);
  }
  auto [ec] = co_await waiting->timer.async_wait();
  if (!state_) co_return !ec;
  std::lock_guard lock{state_->mutex};
  std::erase(state_->waiting, waiting);
  co_return !ec && !state_->withdrawn;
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
