// RuntimeChannels: the strategy-request bus. Calls go to the one task that serves the strategy through one queue
// that never loses one and keeps their order; each call carries its own reply slot, so any number may be in flight
// at once and none can miss its answer. A call whose caller gives up before the handler takes it is taken back
// wherever it waits, and never sent. In a run on live data the runtime's own deliveries (a candle, an order update)
// go before the strategy's calls, so that a burst of orders never holds them up. Two broadcast channels show the
// same traffic to watchers (the copy-trade server): each request as the handler takes it, and each answer it gives.
//
//   auto channels = RuntimeChannels::create();
//   StrategyRequestFn request_fn{channels};
#pragma once

#include <cstddef>
#include <cstdint>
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

// One request on its way to the handler, and where its answer goes (the caller may have stopped waiting).
struct StrategyCall {
  StrategyRequest request;
  zt_core::sync::OneshotSender<StrategyResponse> reply;
};

// The order the handler takes calls in: as they were made, or the runtime's own deliveries (Update,
// HandleOrderUpdate) before the strategy's calls, each kind in the order made.
enum class CallOrder : unsigned char { AsMade, DeliveriesFirst };

namespace detail {
struct CallQueueState;
}  // namespace detail

// The callers' end of the call queue; copies share it, and the queue closes once the last is gone.
class CallSender {
 public:
  // Where a call waits until the handler takes it.
  class Placed {
   public:
    Placed(std::uint64_t number, bool delivery) : number_{number}, delivery_{delivery} {}

   private:
    friend class CallSender;
    std::uint64_t number_;
    bool delivery_;
  };

  explicit CallSender(std::shared_ptr<detail::CallQueueState> state);
  CallSender(const CallSender& other);
  CallSender(CallSender&&) noexcept = default;
  CallSender& operator=(CallSender other) noexcept;
  ~CallSender();

  // Places the call behind every call of its kind made before it, without waiting. Hands the call back when the
  // handler is gone or the queue refuses calls (see refuse()).
  [[nodiscard]] std::expected<Placed, StrategyCall> place(StrategyCall call) const;
  // Takes a call back while the handler has not taken it, so that it is never sent: the number of calls that
  // were to be taken before it. Nothing once the handler took it (it is served), or the queue dropped it.
  [[nodiscard]] std::optional<std::size_t> withdraw(const Placed& placed) const;

  // The run has stopped: every call not taken yet is dropped (its caller hears it will not be answered) and
  // further calls are handed back, until accept(). The number dropped.
  std::size_t refuse() const;
  void accept() const;
  // Whether calls are taken: the handler is there and the queue does not refuse them.
  [[nodiscard]] bool serving() const noexcept;
  // Whether the queue refuses calls while its handler is still there.
  [[nodiscard]] bool stopped() const;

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

  // Waits until a call is there to take; Closed once every sender is gone and nothing is left, Cancelled when
  // the wait was cancelled.
  [[nodiscard]] asio::awaitable<std::expected<void, Ended>> ready();
  // The next call, which is from now on the handler's to serve; nothing when none waits (all taken back).
  [[nodiscard]] std::optional<StrategyCall> try_take();
  // ready(), then try_take().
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

  [[nodiscard]] static RuntimeChannels create(CallOrder order = CallOrder::AsMade);
};

}  // namespace kestrelia::runtime
