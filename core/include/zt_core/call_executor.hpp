// CallExecutor: the executor a call's work runs on (under(), call_scope.hpp), the one beneath it with the call's
// limit made current around every step it runs. Asio resumes a coroutine through the executor of the task it
// belongs to, so each step of the call's coroutines, at any depth and after any wait, runs with the limit current,
// and every request one of them makes takes it as its own, as asyncio carries a task's context into each of its
// steps. What outlives the call is no step of it: a task spawned from it (zt_core::spawn) runs on the executor
// beneath (outside_call), and the caller the call resumes gets its own limit back.
//
//   zt_core::start_here(work(), "call", zt_core::Executor{zt_core::CallExecutor{strand, limit}});
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/recycling_allocator.hpp>

#include "zt_core/asio.hpp"
#include "zt_core/call_limit.hpp"

namespace zt_core {

class CallExecutor {
 public:
  CallExecutor(Executor on, CallLimit limit)
      : state_{std::allocate_shared<const State>(asio::recycling_allocator<State>{}, std::move(on), std::move(limit))} {}

  // The executor the call's steps run on.
  [[nodiscard]] const Executor& on() const noexcept { return state_->on; }
  [[nodiscard]] const CallLimit& limit() const noexcept { return state_->limit; }

  template <class Property>
    requires asio::can_query<const Executor&, const Property&>::value
  decltype(auto) query(const Property& property) const {
    return asio::query(state_->on, property);
  }
  template <class Property>
    requires asio::can_require<const Executor&, const Property&>::value
  CallExecutor require(const Property& property) const {
    return CallExecutor{asio::require(state_->on, property), state_->limit};
  }
  template <class Property>
    requires asio::can_prefer<const Executor&, const Property&>::value
  CallExecutor prefer(const Property& property) const {
    return CallExecutor{asio::prefer(state_->on, property), state_->limit};
  }

  template <class F>
  void execute(F&& f) const {
    state_->on.execute(Step<std::decay_t<F>>{state_, std::forward<F>(f)});
  }

  friend bool operator==(const CallExecutor& a, const CallExecutor& b) noexcept {
    return a.state_ == b.state_ || (a.state_->on == b.state_->on && a.state_->limit.same_call(b.state_->limit));
  }
  friend bool operator!=(const CallExecutor& a, const CallExecutor& b) noexcept { return !(a == b); }

 private:
  struct State {
    State(Executor executor, CallLimit call) : on{std::move(executor)}, limit{std::move(call)} {}
    Executor on;
    CallLimit limit;
  };
  // One step of the call: the limit is current while it runs, and the one before it again once it has returned,
  // whatever it ran inline (a strand runs a dispatch from inside it at once).
  template <class F>
  struct Step {
    std::shared_ptr<const State> state;
    F f;
    void operator()() {
      const CallLimit::Scope scope{state->limit};
      f();
    }
  };
  std::shared_ptr<const State> state_;
};

// `executor` without the call it may run a step of: what work that outlives the call (a task spawned from it, a
// connection it opens for later calls) runs on. Any other executor comes back as it is.
[[nodiscard]] inline Executor outside_call(Executor executor) {
  if (const auto* call = executor.target<CallExecutor>()) return call->on();
  return executor;
}

}  // namespace zt_core
