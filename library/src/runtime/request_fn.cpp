// Sending one strategy request and waiting for its answer.
#include "kestrelia/runtime/request_fn.hpp"

#include <fmt/format.h>

#include "at_once_lane.hpp"
#include "kestrelia/runtime/runtime.hpp"
#include "serve_gate.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/serial_executor.hpp"
#include "zt_core/sync/oneshot.hpp"
#include "zt_core/utils/uuid.hpp"
#include "zt_core/watchdog.hpp"

namespace kestrelia::runtime {

using zt_core::sync::BroadcastReceiver;
using zt_core::sync::BroadcastSender;
using zt_core::sync::RecvError;

struct StrategyRequestFn::State {
  CallSender calls;
  // Never sent on here: counted, since a watcher must see every request (see ServeGate), and what keeps the
  // watchers' request channel open while calls can still be made.
  BroadcastSender<StrategyRequest> watched;
  // Never read: the source of subscribe_responses().
  BroadcastReceiver<StrategyResponse> resp_rx;
  std::chrono::steady_clock::duration timeout;
  // Shared by the calls of every copy; each call holds it until it ends.
  std::shared_ptr<zt_core::Watchdog> watchdog = std::make_shared<zt_core::Watchdog>();
  std::shared_ptr<detail::ServeGate> gate;  // null: every request goes through the queue
  std::shared_ptr<detail::AtOnceLane> lane;  // null: no request is served in its caller's call
};

namespace request_fn {

// "10 secs" for whole seconds (the default), else milliseconds.
std::string describe(std::chrono::steady_clock::duration timeout) {
  using namespace std::chrono;
  if (timeout % seconds{1} == steady_clock::duration::zero())
    return fmt::format("{} secs", duration_cast<seconds>(timeout).count());
  return fmt::format("{} ms", duration_cast<milliseconds>(timeout).count());
}

// Runs apart from its caller, so that a caller who stops waiting (its time limit passed) does not cut the
// operation short: like a request the handler serves, it ends, and only then is the next one served.
asio::awaitable<void> serve_directly(std::shared_ptr<detail::ServeGate> gate, detail::ServeGate::Turn turn,
                                     StrategyRequest request, zt_core::sync::OneshotSender<StrategyResponse> reply) {
  auto response = co_await handle_strategy_request(std::move(request), gate->strategy());
  turn.unlock();
  (void)reply.send(std::move(response));  // fails only when the caller gave up waiting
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

// One call, from when it is made to its answer: what it took from the function, and where its request is.
struct Pending {
  CallSender calls;
  BroadcastSender<StrategyRequest> watched;
  std::chrono::steady_clock::duration timeout;
  std::shared_ptr<zt_core::Watchdog> watchdog;
  std::shared_ptr<detail::ServeGate> gate;
  std::shared_ptr<detail::AtOnceLane> lane;
  // What the messages name the request by.
  std::string_view kind;
  strategy::RequestId id;
  // Held until it is placed in the queue or served directly.
  std::optional<StrategyRequest> request;
  std::optional<CallSender::Placed> placed;
  std::optional<zt_core::sync::OneshotReceiver<StrategyResponse>> answer;
  bool refused = false;  // the queue did not take it: the handler was gone, or the run had stopped

  // A call dropped while its request still waits in the queue (its caller was cancelled, or never awaited it)
  // takes the request back: nobody would hear how it went.
  ~Pending() { (void)withdraw(); }

  // Places the request behind every one made before it; a refusal by a gone handler is logged, and the answer
  // then says so.
  void place() {
    if (gate) gate->queued();
    auto [reply, receiver] = zt_core::sync::oneshot<StrategyResponse>();
    answer.emplace(std::move(receiver));
    auto placing = calls.place(StrategyCall{std::move(*request), std::move(reply)});
    request.reset();
    if (placing) {
      placed.emplace(*placing);
      return;
    }
    refused = true;
    if (gate) gate->unqueued();
    if (lane) lane->withdrawn();
    // A run that stopped refuses calls by design: its caller hears so, and nothing is wrong with the bus.
    if (!stopped()) ZT_LOG_ERROR(kLogTarget, "Unable to send strategy_req_tx SendError({})", placing.error().request.debug());
  }

  bool stopped() const { return calls.stopped(); }

  // Takes the request back while the handler has not taken it: the number of requests that were to be taken
  // before it then.
  std::optional<std::size_t> withdraw() {
    if (!placed) return std::nullopt;
    auto ahead = calls.withdraw(*placed);
    placed.reset();
    if (!ahead) return std::nullopt;
    if (gate) gate->unqueued();
    if (lane) lane->withdrawn();
    return ahead;
  }

  std::string what() const { return fmt::format("{} request {}", kind, zt_core::utils::uuid_text(id)); }

  Error timed_out(std::optional<std::size_t> unsent_behind) const {
    const std::string lead = fmt::format("Timeout({}) waiting for strategy response: deadline has elapsed",
                                         describe(timeout));
    if (unsent_behind)
      return Error{fmt::format("{} ({}: not sent, {} requests were before it)", lead, what(), *unsent_behind)};
    return Error{fmt::format("{} ({}: sent before its caller gave up, and served without it; an order's updates "
                             "still reach on_order_update)",
                             lead, what())};
  }

  // The wait was cancelled: the request is taken back if the handler has not taken it yet.
  Error cancelled(std::optional<std::size_t> unsent_behind) const {
    return Error{fmt::format("the wait for the strategy response was cancelled ({}: {})", what(),
                             unsent_behind ? "not sent" : "sent, and served without its caller")};
  }

  Error unanswered() const {
    if (stopped())
      return Error{fmt::format("channel closed: the run has stopped, and the strategy's requests are no longer served "
                               "({}: not sent)",
                               what())};
    if (refused) return Error{fmt::format("channel closed: the strategy's requests are no longer served ({}: not sent)", what())};
    return Error{fmt::format("channel closed: the strategy's requests are no longer served ({}: not answered)", what())};
  }
};

// Holds the call behind a pointer: a frame holding all of it would be larger than the blocks Asio reuses for
// frames, and every request would take its frame from the heap.
asio::awaitable<Result<StrategyResponse>> exchange(std::unique_ptr<Pending> pending) {
  Pending& call = *pending;
  if (call.request) {
    // Left to this first await: the handler may be idle, and then the request is served here, on this strand.
    // Not once the run has stopped: the queue then refuses it.
    auto turn = call.calls.serving() ? call.gate->try_direct(call.watched.receiver_count()) : std::nullopt;
    if (turn) {
      auto answer = start_serving(std::move(call.gate), std::move(*turn), std::move(*call.request),
                                  co_await asio::this_coro::executor);
      call.request.reset();
      if (answer.ready()) {
        // Served without a wait (a market-data update, a simulated order): no time limit to watch.
        auto response = co_await answer.recv();
        if (!response) co_return std::unexpected(call.unanswered());
        co_return std::move(*response);
      }
      auto response = co_await zt_core::within(*call.watchdog, call.timeout, answer.recv());
      if (!response) co_return std::unexpected(call.timed_out(std::nullopt));
      if (!*response && response->error().kind == RecvError::Kind::Cancelled)
        co_return std::unexpected(call.cancelled(std::nullopt));
      if (!*response) co_return std::unexpected(call.unanswered());
      co_return std::move(**response);
    }
    call.place();
  }
  auto response = co_await zt_core::within(*call.watchdog, call.timeout, call.answer->recv());
  if (!response) co_return std::unexpected(call.timed_out(call.withdraw()));
  if (!*response && response->error().kind == RecvError::Kind::Cancelled)
    co_return std::unexpected(call.cancelled(call.withdraw()));
  call.placed.reset();  // answered, or dropped unanswered: it no longer waits in the queue
  if (!*response) co_return std::unexpected(call.unanswered());
  co_return std::move(**response);
}

}  // namespace request_fn

StrategyRequestFn::StrategyRequestFn(const RuntimeChannels& channels, std::chrono::steady_clock::duration timeout)
    : StrategyRequestFn(channels, timeout, nullptr, nullptr) {}

StrategyRequestFn::StrategyRequestFn(const RuntimeChannels& channels, std::chrono::steady_clock::duration timeout,
                                     std::shared_ptr<detail::ServeGate> gate, std::shared_ptr<detail::AtOnceLane> lane)
    : state_{std::make_shared<const State>(State{.calls = channels.strategy_call_tx,
                                                 .watched = channels.strategy_req_tx,
                                                 .resp_rx = channels.strategy_resp_rx,
                                                 .timeout = timeout,
                                                 .gate = std::move(gate),
                                                 .lane = std::move(lane)})} {}

void StrategyRequestFn::refuse_calls() const {
  const State& state = *state_;
  const std::size_t dropped = state.calls.refuse();
  if (state.gate) state.gate->unqueued(dropped);
  if (state.lane) state.lane->withdrawn(dropped);
}

void StrategyRequestFn::accept_calls() const { state_->calls.accept(); }

std::optional<StrategyResponse> StrategyRequestFn::serve_at_once(StrategyRequest& request) const {
  if (!state_->calls.serving()) return std::nullopt;
  if (state_->lane) return state_->lane->serve(request);
  if (state_->gate) return state_->gate->serve_now(state_->watched.receiver_count(), request);
  return std::nullopt;
}

BroadcastReceiver<StrategyResponse> StrategyRequestFn::subscribe_responses() const {
  return state_->resp_rx.resubscribe();
}

asio::awaitable<Result<StrategyResponse>> StrategyRequestFn::operator()(StrategyRequest request) const {
  const State& state = *state_;
  // Counted here: a request served at once after this call, even before this one is first awaited, would
  // overtake it.
  if (state.lane) state.lane->sending();
  // Made in place: it stays where it is from here on (it withdraws its request when it goes).
  std::unique_ptr<request_fn::Pending> pending{new request_fn::Pending{.calls = state.calls,
                                                                      .watched = state.watched,
                                                                      .timeout = state.timeout,
                                                                      .watchdog = state.watchdog,
                                                                      .gate = state.gate,
                                                                      .lane = state.lane,
                                                                      .kind = request.name(),
                                                                      .id = request.id(),
                                                                      .request = std::nullopt}};
  pending->request.emplace(std::move(request));
  // The request takes its place among the strategy's requests now, in the order the calls are made, unless the
  // handler might let this caller serve it itself: that is decided when it is first awaited.
  if (!state.gate || !state.gate->may_serve_directly(state.watched.receiver_count())) pending->place();
  return request_fn::exchange(std::move(pending));
}

}  // namespace kestrelia::runtime
