// CallLimit: what a call may still do on its way, its deadline and whether its caller still wants it, as one thing
// that reaches every wait the call meets (the strategy's queue, the pace of the venue's limits, the attempts and the
// pause between them, the dial of a connection). Whoever makes the call makes its limit: a strategy's call its time limit, a follower its
// life. A wait ends at the deadline, or at once when the call is withdrawn (its caller gave up, its run or follower
// stopped), and nothing of a withdrawn call, nor of one past its deadline, is sent from then on. A sender takes the
// call's requests up as they begin and claims each before it writes it, so a withdrawal knows whether anything of
// the call may have left:
//
//   const CallLimit limit = CallLimit::within(10s);
//   auto response = co_await under(limit, [&] { return serve(request); });  // call_scope.hpp
//   ...
//   const bool sent = limit.withdraw("its caller gave up");  // "sent" only when a byte of it may have left
//
// and on the sender's side, with the limit of the call it is a step of (current()):
//
//   limit.take_up();                                               // as the request begins
//   if (!co_await limit.wait_until(at)) not_sent();                // withdrawn while it waited (or a clock's wait:
//                                                                  // unless_withdrawn)
//   if (!co_await limit.within_limit(dial())) not_sent();          // past its deadline or withdrawn meanwhile
//   if (!limit.begin_send()) not_sent();
//   auto outcome = co_await write();
//   if (certainly_never_written(outcome)) limit.unsent();
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "zt_core/asio.hpp"

namespace zt_core {

class CallLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // No deadline, and nobody can withdraw it: the limit of a call made outside any (a Trader driven by hand).
  CallLimit() = default;
  // A call that may wait until `limit` from now and can be withdrawn; Clock::duration::max(): no deadline.
  [[nodiscard]] static CallLimit within(Clock::duration limit);
  // The same with the deadline `deadline`.
  [[nodiscard]] static CallLimit until(Clock::time_point deadline);
  // One without a deadline that can be withdrawn (the calls of a follower, until it stops).
  [[nodiscard]] static CallLimit until_withdrawn() { return within(Clock::duration::max()); }

  // The same call (withdrawn with it, its sends counted with it) with its deadline brought forward to `deadline`
  // when that comes first; `limit` is how long that deadline gives, as error texts name it.
  [[nodiscard]] CallLimit sooner(Clock::time_point deadline, Clock::duration limit) const;

  [[nodiscard]] Clock::time_point deadline() const noexcept { return deadline_; }
  // How long the call was given until its deadline ("10s" in a text); Clock::duration::max() without one.
  [[nodiscard]] Clock::duration span() const noexcept { return span_; }
  // Whether it can be withdrawn (and its senders counted).
  [[nodiscard]] bool withdrawable() const noexcept { return state_ != nullptr; }
  // Neither a deadline nor a way to withdraw it: nothing on the call's way need look at it.
  [[nodiscard]] bool unlimited() const noexcept { return !state_ && deadline_ == Clock::time_point::max(); }

  // Withdraws the call for `reason` (a text that lives as long as the program: "the run stopped"): every wait on
  // its way ends now, and nothing of it is sent from now on. Whether something of it was sent already (sent(): that
  // is not undone). A second withdrawal changes nothing and keeps the first reason.
  bool withdraw(std::string_view reason) const;
  // Why it was withdrawn; nullopt while it was not.
  [[nodiscard]] std::optional<std::string_view> withdrawn() const;
  // Whether something of the call may have reached its peer: a request of it may have left (its first byte may be
  // on its way), or no sender took the call up, and then whatever it did is nothing the limit held back.
  [[nodiscard]] bool sent() const;

  // A sender takes up a request of the call as it begins: from now on the call's fate is that of its requests.
  void take_up() const;
  // The sender's claim on one request, just before it is written: false, and nothing may be sent, once the call is
  // withdrawn or its deadline has passed; else the request counts as sent from now on.
  [[nodiscard]] bool begin_send() const;
  // That request certainly never left (its connection was refused): it no longer counts as sent.
  void unsent() const;

  // Awaits `wait` (true once it has waited its time, false when cut short: a timer's, a clock's), and ends it at
  // once, false, when the call is withdrawn first. The deadline is the waiter's to weigh: this waits out `wait`
  // even past it.
  [[nodiscard]] asio::awaitable<bool> unless_withdrawn(asio::awaitable<bool> wait) const;
  // The same for the steady clock until `at`.
  [[nodiscard]] asio::awaitable<bool> wait_until(Clock::time_point at) const;
  // Awaits `work` (true once it has done what it was for) within the call's limit: false, with the work cancelled and
  // ended, when the deadline passes or the call is withdrawn first; never begun when either has come already. For a
  // step that is no clock's wait and has no deadline of its own to weigh (a connection's dial, its TLS handshake).
  [[nodiscard]] asio::awaitable<bool> within_limit(asio::awaitable<bool> work) const;

  // The limit of the call a step of which runs on this thread now, or the unlimited one: what a request that
  // begins takes as its own (ExchangeClient reads it as a call is made). A call's work runs on a CallExecutor
  // (under() in call_scope.hpp), which makes the call's limit current around each of its steps, so whatever the
  // call goes on to do after a wait, at any depth, is made under it; what outlives the call does not inherit it.
  [[nodiscard]] static CallLimit current();
  // Makes `limit` current on this thread for as long as it lives, and then the one before again: around one step
  // of a call (CallExecutor), around the first steps of its work (under()), or with the unlimited one around work
  // that starts as a task of its own.
  class Scope {
   public:
    explicit Scope(const CallLimit& limit) noexcept;
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    const CallLimit* below_;
  };

  // Whether both are the limit of one call, with one deadline.
  [[nodiscard]] bool same_call(const CallLimit& other) const noexcept {
    return state_ == other.state_ && deadline_ == other.deadline_;
  }
  // Whether its deadline has passed by `now`: nothing of the call is sent from then on.
  [[nodiscard]] bool expired(Clock::time_point now) const noexcept { return now > deadline_; }

  struct State;

 private:
  CallLimit(std::shared_ptr<State> state, Clock::time_point deadline, Clock::duration span) noexcept
      : state_{std::move(state)}, deadline_{deadline}, span_{span} {}

  std::shared_ptr<State> state_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::duration span_ = Clock::duration::max();
};

}  // namespace zt_core
