// RuntimeChannels: the strategy-request bus. Calls go to the one task that serves the strategy through a queue that
// never loses one and keeps their order; each call carries its own reply slot, so any number may be in flight at
// once and none can miss its answer. Two broadcast channels show the same traffic to watchers (the copy-trade
// server): each request as the handler takes it, and each answer it gives.
//
//   auto channels = RuntimeChannels::create();
//   StrategyRequestFn request_fn{channels};
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "kestrelia/strategy/request.hpp"
#include "zt_core/sync/broadcast.hpp"
#include "zt_core/sync/oneshot.hpp"

namespace kestrelia::runtime {

using strategy::StrategyRequest;
using strategy::StrategyResponse;

// Created with 255; the broadcast channels round up and keep the latest 256 messages for their watchers.
inline constexpr std::size_t kStrategyChannelCapacity = 255;
// Calls the queue holds for the handler; further ones wait, in the order made, until it has room.
inline constexpr std::size_t kStrategyCallCapacity = 256;

// One request on its way to the handler, and where its answer goes (the caller may have stopped waiting).
struct StrategyCall {
  StrategyRequest request;
  zt_core::sync::OneshotSender<StrategyResponse> reply;
};

namespace detail {
struct CallQueueState;
struct WaitingCall;
}  // namespace detail

// The callers' end of the call queue; copies share it, and the queue closes once the last is gone.
class CallSender {
 public:
  // Where a call went: into the queue at once, or into the line of calls waiting for room.
  class Placed {
   public:
    Placed() = default;
    explicit Placed(std::shared_ptr<detail::WaitingCall> waiting) : waiting_{std::move(waiting)} {}

   private:
    friend class CallSender;
    std::shared_ptr<detail::WaitingCall> waiting_;  // null: it went into the queue at once
  };

  explicit CallSender(std::shared_ptr<detail::CallQueueState> state);
  CallSender(const CallSender& other);
  CallSender(CallSender&&) noexcept = default;
  CallSender& operator=(CallSender other) noexcept;
  ~CallSender();

  // Places the call behind every call made before it, without waiting: into the queue when it has room and
  // nothing waits, else at the end of the line. Hands the call back when the handler is gone.
  [[nodiscard]] std::expected<Placed, StrategyCall> place(StrategyCall call) const;
  // Takes a call out of the line while it still waits there, so that it is never sent; the number of calls
  // that were ahead of it. Nothing once it reached the queue: the handler serves it.
  [[nodiscard]] std::optional<std::size_t> withdraw(const Placed& placed) const;

 private:
  std::shared_ptr<detail::CallQueueState> state_;
};

// The handler's end. Dropping it refuses further calls and drops those not taken yet, whose callers then hear
// that their request will not be answered.
class CallReceiver {
 public:
  enum class Ended { Closed, Cancelled };

  explicit CallReceiver(std::shared_ptr<detail::CallQueueState> state);
  CallReceiver(CallReceiver&&) noexcept = default;
  CallReceiver& operator=(CallReceiver&& other) noexcept;
  ~CallReceiver();

  // The oldest call, letting the first waiting one into the queue; Closed once every sender is gone and nothing
  // is left, Cancelled when the wait was cancelled.
  [[nodiscard]] asio::awaitable<std::expected<StrategyCall, Ended>> recv();

 private:
  void close() noexcept;
  std::shared_ptr<detail::CallQueueState> state_;
  std::shared_ptr<zt_core::sync::detail::Waker> waker_;
};

struct RuntimeChannels {
  CallSender strategy_call_tx;
  CallReceiver strategy_call_rx;
  // What the handler takes and answers, for watchers; it never waits on them, and one that falls behind lags.
  zt_core::sync::BroadcastSender<StrategyRequest> strategy_req_tx;
  zt_core::sync::BroadcastReceiver<StrategyRequest> strategy_req_rx;
  zt_core::sync::BroadcastSender<StrategyResponse> strategy_resp_tx;
  zt_core::sync::BroadcastReceiver<StrategyResponse> strategy_resp_rx;

  // With room for `call_capacity` calls in the queue.
  [[nodiscard]] static RuntimeChannels create(std::size_t call_capacity = kStrategyCallCapacity);
};

}  // namespace kestrelia::runtime
