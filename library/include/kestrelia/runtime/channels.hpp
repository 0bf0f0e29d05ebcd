// RuntimeChannels: the strategy-request bus. Calls go to the one task that serves the strategy through one queue
// that never loses one and keeps their order; each call carries its own reply slot, so any number may be in flight
// at once and none can miss its answer. Each call leaves the queue one way (Settled): taken by the handler, taken
// back by its caller who gave up (and then never sent), or dropped when the run stops. In a run on live data the
// runtime's own deliveries (a candle, an order update) go before the strategy's calls, so that a burst of orders
// never holds them up. Two broadcast channels show the same traffic to watchers (the copy-trade server): each
// request as the handler takes it, and each answer it gives.
//
//   auto channels = RuntimeChannels::create();
//   StrategyRequestFn request_fn{channels};
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "kestrelia/strategy/request.hpp"
#include "zt_core/call_limit.hpp"
#include "zt_core/sync/broadcast.hpp"
#include "zt_core/sync/oneshot.hpp"

namespace kestrelia::runtime {

using strategy::StrategyRequest;
using strategy::StrategyResponse;

// Created with 255; the broadcast channels round up and keep the latest 256 messages for their watchers.
inline constexpr std::size_t kStrategyChannelCapacity = 255;

namespace detail {
struct CallQueueState;

// Counts a call as being served for as long as it lives: the call the handler took, or one its caller serves. A run
// that stops while it is served withdraws its limit: what it has not sent by then is never sent.
class InService {
 public:
  // Made with the queue's lock held.
  struct Locked {};

  InService() = default;
  InService(std::shared_ptr<CallQueueState> state, zt_core::CallLimit limit);
  InService(std::shared_ptr<CallQueueState> state, zt_core::CallLimit limit, Locked);
  InService(InService&& other) noexcept;
  InService& operator=(InService&& other) noexcept;
  ~InService();

 private:
  std::shared_ptr<CallQueueState> state_;
  std::uint64_t number_ = 0;
};
}  // namespace detail

// One request on its way to the handler, and where its answer goes (the caller may have stopped waiting).
struct StrategyCall {
  StrategyRequest request;
  zt_core::sync::OneshotSender<StrategyResponse> reply;
  // Set as the handler takes it: the call counts as the one being served until it goes.
  detail::InService in_service{};
  // Its caller's time limit and its withdrawal, which every wait of its serve ends at (handle_strategy_request).
  zt_core::CallLimit limit{};
};

// The order the handler takes calls in: as they were made, or the runtime's own deliveries (Update,
// HandleOrderUpdate) before the strategy's calls, each kind in the order made. A queue that puts deliveries first
// never lets one go on time (see StrategyRequestFn).
enum class CallOrder : unsigned char { AsMade, DeliveriesFirst };

// How a call placed in the queue left it; each call leaves it exactly one way.
enum class Settled : unsigned char {
  Taken,      // the handler took it: it is served, or was, whether its caller still waits or not
  Withdrawn,  // its caller took it back: it is never sent
  Dropped,    // the run stopped, or the handler went, before it was taken: it is never sent
};

// What withdraw() found: how the call left the queue and, when withdrawn, how many calls were to be served before
// it (the one being served included).
struct Settlement {
  Settled way;
  std::size_t ahead = 0;
};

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

  // Whether the queue serves `request` as one of the runtime's deliveries: before the strategy's calls, and
  // without a time limit.
  [[nodiscard]] bool is_delivery(const StrategyRequest& request) const noexcept;
  // Places the call behind every call of its kind made before it, without waiting. Hands the call back when the
  // handler is gone or the queue refuses calls (see refuse()).
  [[nodiscard]] std::expected<Placed, StrategyCall> place(StrategyCall call) const;
  // Takes the call back, so that it is never sent, unless it already left the queue another way. Called once per
  // placed call at most, and only by its caller.
  [[nodiscard]] Settlement withdraw(const Placed& placed) const;
  // Marks a call its caller serves itself, under `limit`, as the one being served, for as long as the result lives.
  [[nodiscard]] detail::InService serve_in_caller(zt_core::CallLimit limit) const;

  // The run has stopped: every call not taken yet is dropped (its caller hears it will not be answered), further
  // calls are handed back, until accept(), and each call being served is withdrawn: it sends nothing more.
  void refuse() const;
  // Further calls are handed back as after refuse(), until accept(); the calls queued or being served stay.
  void close() const;
  // Waits until no call is being served (refuse() first, so that none starts).
  [[nodiscard]] asio::awaitable<void> served() const;
  void accept() const;
  // Whether calls are taken: the handler is there and the queue does not refuse them.
  [[nodiscard]] bool accepting() const noexcept;
  // Whether the queue refuses calls because its run stopped, whether or not its handler is still there (a run's
  // handler ends with the run; a call made on its queue later is refused as the stop refuses it).
  [[nodiscard]] bool stopped() const;
  // Whether no call waits to be taken. A caller that serves its own call, or answers one in its call, needs this:
  // it never overtakes a call placed before it.
  [[nodiscard]] bool none_waiting() const noexcept;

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
  // The next call, which is from now on the handler's to serve and counts as being served while it lives;
  // nothing when none waits (all taken back).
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
