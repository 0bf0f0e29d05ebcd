// StrategyRequestFn: the one way to reach the running strategy. A call takes its place among the strategy's
// requests at once, in the order calls are made (a run whose idle handler may let a caller serve itself decides
// when the call is first awaited), and waits for its answer at most `timeout` from when it was made; a delivery of
// a run that serves the runtime's deliveries first (see CallOrder) waits without a limit, so that it is never given
// up and always reaches the trader before the strategy hears of it. That time limit is the call's own
// (zt_core::CallLimit): its serve, the pace of the exchange's limits and the attempts of its REST request end at it
// too, and a call given up or stopped sends nothing more. No request is lost: each is answered, or its
// caller is told why not. A failed strategy operation is not an error here: it comes
// back as a response holding the error's text.
//
//   auto response = co_await request_fn(StrategyRequest{request::Position{new_request_id(), pair}});
//   if (!response) ...;  // "Timeout(10 secs) waiting for strategy response: deadline has elapsed (Position
//                        //  request 3f2b…: not sent, 12 requests were before it)"
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "kestrelia/error.hpp"
#include "kestrelia/runtime/channels.hpp"
#include "zt_core/asio.hpp"

namespace kestrelia::runtime {

inline constexpr std::chrono::seconds kStrategyResponseTimeout{10};

namespace detail {
class AtOnceLane;
class ServeGate;
}

// Cheap to copy: copies share one state, and the call queue stays open while any copy or any call lives.
class StrategyRequestFn {
 public:
  explicit StrategyRequestFn(const RuntimeChannels& channels,
                             std::chrono::steady_clock::duration timeout = kStrategyResponseTimeout);
  // The same for the runtime's own handler behind `gate`: a call made while the handler is idle, nothing waits in
  // the queue and nobody watches the requests is served by its caller, on the caller's strand, without the queue;
  // its answer is not sent to the watchers. With the lane of a run whose handler shares the callers' thread (see
  // answer_in_call).
  StrategyRequestFn(const RuntimeChannels& channels, std::chrono::steady_clock::duration timeout,
                    std::shared_ptr<detail::ServeGate> gate, std::shared_ptr<detail::AtOnceLane> lane = nullptr);

  // The matching response, or, each naming the request ("Open request <id>"):
  // "Timeout(N secs) waiting for strategy response: deadline has elapsed (… not sent, N requests were before it)"
  // when the handler had not taken it (it is taken back and never sent; N counts the one being served),
  // "(… not sent, and withdrawn while it was served)" when it was being served and nothing of it had left (nothing
  // will), "(… sent before its caller gave up, …)" when something had; the same "not sent" or "sent" when its
  // caller is cancelled; "channel closed: …" when the handler is gone or the run has stopped (a call being served
  // then that had sent nothing is withdrawn, and says so too).
  [[nodiscard]] asio::awaitable<Result<StrategyResponse>> operator()(StrategyRequest request) const;
  // The response, answered in this call, to a request that never waits (a position, a price, a row) when this
  // function has a lane or a gate and the strategy is idle: no call made earlier is still waiting or being
  // served. Otherwise nothing, and the request (untouched) goes the usual way.
  [[nodiscard]] std::optional<StrategyResponse> answer_in_call(StrategyRequest& request) const;
  // The runtime's, when a run ends (or its own requests make way for a run): every call not yet taken by the
  // handler fails at once ("channel closed: the run has stopped, …"), and so does every call made until
  // accept_calls(), which a run's own function never hears; a call being served sends nothing more.
  void refuse_calls() const;
  // A copy for one callback: from the moment `refused` is set, each of its calls fails at once, as once the run has
  // stopped ("channel closed: the run has stopped, …: not sent"), and sends nothing. What a run stopped waiting for
  // at its stop (a callback that goes on past its cancellation) sends nothing more, though the run's own calls
  // stay open a while yet (a backtest's stop writes its finished passes through them).
  [[nodiscard]] StrategyRequestFn refused_once(std::shared_ptr<const std::atomic<bool>> refused) const;
  // Whether calls are refused because the run stopped: from the moment its stop is set, on whatever thread, which
  // may be before the run's loop has heard it.
  [[nodiscard]] bool stopped() const;
  // refuse_calls(), then waits until no call is being served: what was on the wire has its answer.
  [[nodiscard]] asio::awaitable<void> stop_serving() const;
  void accept_calls() const;
  // For a live run's end, once no call is served: the strategy's trader ends the account streams it keeps
  // (Trader::end_streams), so that nothing of the stopped run dials again. Nothing where the function does not
  // reach the strategy (no gate).
  [[nodiscard]] asio::awaitable<void> end_trader_streams() const;
  // For the next run: the trader's order stream opened again (Trader::open_streams), which its runtime's
  // subscription reads as before; the run makes no subscription of its own, so one that ends early keeps nothing.
  [[nodiscard]] asio::awaitable<Result<>> reopen_trader_streams() const;
  // A receiver of every response the handler gives from now on (what the copy-trade server learns the leader's
  // order ids from).
  [[nodiscard]] zt_core::sync::BroadcastReceiver<StrategyResponse> subscribe_responses() const;

  // What the copies share; opaque outside the function's own source.
  struct State;

  // What a run's stop holds to refuse the calls the moment it is sent. It does not keep the call queue open, as a
  // copy of the function would (the handler would never hear the queue close, nor end); once every copy is gone,
  // it does nothing.
  class Refusal {
   public:
    // The first half of refuse_calls(): every call made from now on fails at once, as it does once the run has
    // stopped; those queued or being served are left to refuse().
    void close() const;
    // refuse_calls().
    void refuse() const;

   private:
    friend class StrategyRequestFn;
    explicit Refusal(std::weak_ptr<const State> state) : state_{std::move(state)} {}
    std::weak_ptr<const State> state_;
  };
  [[nodiscard]] Refusal refusal() const { return Refusal{state_}; }

 private:
  std::shared_ptr<const State> state_;
  std::shared_ptr<const std::atomic<bool>> refused_;  // this copy's own refusal (refused_once), or null
};

}  // namespace kestrelia::runtime
