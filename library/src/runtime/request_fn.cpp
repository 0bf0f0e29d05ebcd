// Sending one strategy request and waiting for the response with its id.
#include "kestrelia/runtime/request_fn.hpp"

#include <fmt/format.h>

#include "at_once_lane.hpp"
#include "kestrelia/runtime/runtime.hpp"
#include "serve_gate.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/serial_executor.hpp"
#include "zt_core/sync/oneshot.hpp"

namespace kestrelia::runtime {

using zt_core::sync::BroadcastReceiver;
using zt_core::sync::BroadcastSender;
using zt_core::sync::RecvError;

struct StrategyRequestFn::State {
  BroadcastSender<StrategyRequest> req_tx;
  // Never read: the source of each call's fresh subscription, and what keeps the response channel open.
  BroadcastReceiver<StrategyResponse> resp_rx;
  std::chrono::steady_clock::duration timeout;
  // Shared by the calls of every copy; each call holds it until it ends.
  std::shared_ptr<zt_core::Watchdog> watchdog = std::make_shared<zt_core::Watchdog>();
  std::shared_ptr<detail::ServeGate> gate;  // null: every request goes over the channel
  std::shared_ptr<detail::AtOnceLane> lane;  // null: no request is served in its caller's call
};

namespace {

Error receive_error(const RecvError& error) {
  switch (error.kind) {
    case RecvError::Kind::Lagged: return Error{fmt::format("channel lagged by {}", error.skipped)};
    case RecvError::Kind::Closed: return Error{"channel closed"};
    case RecvError::Kind::Cancelled: break;
  }
  return Error{"the wait for the strategy response was cancelled"};
}

// "10 secs" for whole seconds (the default), else milliseconds.
std::string describe(std::chrono::steady_clock::duration timeout) {
  using namespace std::chrono;
  if (timeout % seconds{1} == steady_clock::duration::zero())
    return fmt::format("{} secs", duration_cast<seconds>(timeout).count());
  return fmt::format("{} ms", duration_cast<milliseconds>(timeout).count());
}

asio::awaitable<Result<StrategyResponse>> await_response(BroadcastReceiver<StrategyResponse>& responses,
                                                         strategy::RequestId id) {
  for (;;) {
    auto response = co_await responses.recv();
    if (!response) co_return std::unexpected(receive_error(response.error()));
    if (response->id() == id) co_return std::move(*response);
  }
}

// Runs apart from its caller, so that a caller who stops waiting (its time limit passed) does not cut the
// operation short: like a request the handler serves, it ends, and only then is the next one served.
asio::awaitable<void> serve_directly(std::shared_ptr<detail::ServeGate> gate, detail::ServeGate::Turn turn,
                                     StrategyRequest request, zt_core::sync::OneshotSender<StrategyResponse> reply) {
  auto response = co_await handle_strategy_request(std::move(request), gate->strategy());
  turn.unlock();
  (void)reply.send(std::move(response));  // fails only when the caller gave up waiting
}

Result<StrategyResponse> timed_out(std::chrono::steady_clock::duration timeout) {
  return fail(fmt::format("Timeout({}) waiting for strategy response: deadline has elapsed", describe(timeout)));
}

// Not a coroutine: the request goes into the serve here, so that the frame that waits for the answer does not
// hold it too and stays within the size of the blocks Asio reuses for frames. On the caller's own strand the
// serve starts at once, in this thread, and runs up to its first wait (an order: until its bytes are written).
// It runs apart from its caller (see serve_directly).
zt_core::sync::OneshotReceiver<StrategyResponse> start_serving(std::shared_ptr<detail::ServeGate> gate,
                                                               detail::ServeGate::Turn turn, StrategyRequest request,
                                                               const zt_core::Executor& executor) {
  auto [reply, answer] = zt_core::sync::oneshot<StrategyResponse>();
  zt_core::spawn_detached(serve_directly(std::move(gate), std::move(turn), std::move(request), std::move(reply)),
                          "strategy-request", executor);
  return std::move(answer);
}

// What a call took when it was made: its sender handle, its subscription, the request and the limits.
struct Pending {
  BroadcastSender<StrategyRequest> requests;
  BroadcastReceiver<StrategyResponse> responses;
  StrategyRequest request;
  std::chrono::steady_clock::duration timeout;
  std::shared_ptr<zt_core::Watchdog> watchdog;
  std::shared_ptr<detail::ServeGate> gate;
};

// Holds the call behind a pointer: a frame holding all of it would be larger than the blocks Asio reuses for
// frames, and every request would take its frame from the heap.
asio::awaitable<Result<StrategyResponse>> exchange(std::unique_ptr<Pending> pending) {
  Pending& call = *pending;
  if (call.gate) {
    if (auto turn = call.gate->try_direct(call.requests.receiver_count())) {
      auto answer = start_serving(std::move(call.gate), std::move(*turn), std::move(call.request),
                                  co_await asio::this_coro::executor);
      if (answer.ready()) {
        // Served without a wait (a market-data update, a simulated order): no time limit to watch.
        auto response = co_await answer.recv();
        if (!response) co_return std::unexpected(receive_error(response.error()));
        co_return std::move(*response);
      }
      auto response = co_await zt_core::within(*call.watchdog, call.timeout, answer.recv());
      if (!response) co_return timed_out(call.timeout);
      if (!*response) co_return std::unexpected(receive_error(response->error()));
      co_return std::move(**response);
    }
    call.gate->queued();
  }
  const strategy::RequestId id = call.request.id();
  if (auto sent = call.requests.send(std::move(call.request)); !sent) {
    if (call.gate) call.gate->unqueued();
    ZT_LOG_ERROR(kLogTarget, "Unable to send strategy_req_tx SendError({})", sent.error().value.debug());
  }
  auto response = co_await zt_core::within(*call.watchdog, call.timeout, await_response(call.responses, id));
  if (!response) co_return timed_out(call.timeout);
  co_return std::move(*response);
}

}  // namespace

StrategyRequestFn::StrategyRequestFn(BroadcastSender<StrategyRequest> strategy_req_tx,
                                     BroadcastReceiver<StrategyResponse> strategy_resp_rx,
                                     std::chrono::steady_clock::duration timeout)
    : state_{std::make_shared<const State>(State{std::move(strategy_req_tx), std::move(strategy_resp_rx), timeout})} {}

StrategyRequestFn::StrategyRequestFn(BroadcastSender<StrategyRequest> strategy_req_tx,
                                     BroadcastReceiver<StrategyResponse> strategy_resp_rx,
                                     std::chrono::steady_clock::duration timeout,
                                     std::shared_ptr<detail::ServeGate> gate, std::shared_ptr<detail::AtOnceLane> lane)
    : state_{std::make_shared<const State>(State{.req_tx = std::move(strategy_req_tx),
                                                 .resp_rx = std::move(strategy_resp_rx),
                                                 .timeout = timeout,
                                                 .gate = std::move(gate),
                                                 .lane = std::move(lane)})} {}

std::optional<StrategyResponse> StrategyRequestFn::serve_at_once(StrategyRequest& request) const {
  if (state_->lane) return state_->lane->serve(request);
  if (state_->gate) return state_->gate->serve_now(state_->req_tx.receiver_count(), request);
  return std::nullopt;
}

BroadcastReceiver<StrategyResponse> StrategyRequestFn::subscribe_responses() const {
  return state_->resp_rx.resubscribe();
}

asio::awaitable<Result<StrategyResponse>> StrategyRequestFn::operator()(StrategyRequest request) const {
  // Subscribing here, before the operation is first awaited, means no response sent after the call can be
  // missed, however late the caller awaits. Counted here too: a request served at once after this call, even
  // before this one is first awaited, would overtake it.
  if (state_->lane) state_->lane->sending();
  return exchange(std::make_unique<Pending>(Pending{.requests = state_->req_tx,
                                                    .responses = state_->resp_rx.resubscribe(),
                                                    .request = std::move(request),
                                                    .timeout = state_->timeout,
                                                    .watchdog = state_->watchdog,
                                                    .gate = state_->gate}));
}

}  // namespace kestrelia::runtime
