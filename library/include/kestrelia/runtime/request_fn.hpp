// StrategyRequestFn: the one way to reach the running strategy. A call subscribes to the responses at once,
// then (when awaited) sends the request and waits for the response carrying its id, at most `timeout`. A
// failed strategy operation is not an error here: it comes back as a response holding the error's text.
//
//   auto response = co_await request_fn(StrategyRequest{request::Position{new_request_id(), pair}});
//   if (!response) ...;  // "Timeout(10 secs) waiting for strategy response: deadline has elapsed"
#pragma once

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

// Cheap to copy: copies share one state, and the response channel stays open while any copy lives.
class StrategyRequestFn {
 public:
  StrategyRequestFn(zt_core::sync::BroadcastSender<StrategyRequest> strategy_req_tx,
                    zt_core::sync::BroadcastReceiver<StrategyResponse> strategy_resp_rx,
                    std::chrono::steady_clock::duration timeout = kStrategyResponseTimeout);
  // The same for the runtime's own handler behind `gate`: a call made while the handler is idle and nothing is
  // queued is served on the caller's strand, without the channel; its answer is not sent on the response channel.
  // With the lane of a run whose handler shares the callers' thread (see serve_at_once).
  StrategyRequestFn(zt_core::sync::BroadcastSender<StrategyRequest> strategy_req_tx,
                    zt_core::sync::BroadcastReceiver<StrategyResponse> strategy_resp_rx,
                    std::chrono::steady_clock::duration timeout, std::shared_ptr<detail::ServeGate> gate,
                    std::shared_ptr<detail::AtOnceLane> lane = nullptr);

  // The matching response, or: "Timeout(N secs) waiting for strategy response: deadline has elapsed",
  // "channel lagged by N" (more than 256 responses passed by unread), "channel closed".
  [[nodiscard]] asio::awaitable<Result<StrategyResponse>> operator()(StrategyRequest request) const;
  // The response, served in this call, to a request that never waits (a position, a price, a row) when this
  // function has a lane or a gate and the strategy is idle: nothing sent earlier is still waiting or being
  // served. Otherwise nothing, and the request (untouched) goes the usual way.
  [[nodiscard]] std::optional<StrategyResponse> serve_at_once(StrategyRequest& request) const;
  // A receiver of every response sent on the channel from now on (what the copy-trade server learns the leader's
  // order ids from).
  [[nodiscard]] zt_core::sync::BroadcastReceiver<StrategyResponse> subscribe_responses() const;

 private:
  struct State;
  std::shared_ptr<const State> state_;
};

}  // namespace kestrelia::runtime
