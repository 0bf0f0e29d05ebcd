// Sending one strategy request and waiting for its answer.
#include "kestrelia/runtime/request_fn.hpp"

#include <fmt/format.h>

#include "at_once_lane.hpp"
#include "kestrelia/runtime/runtime.hpp"
#include "kestrelia/trader/outcome.hpp"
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

// A call its caller serves itself runs apart from the caller, so that a caller who stops waiting (its time limit
// passed) does not cut the operation short: like a call the handler serves, it ends, and only then is the next
// one served. The gate keeps the strategy the serve works on.
asio::awaitable<void> serve_apart(std::shared_ptr<detail::ServeGate> gate, detail::ServeGate::Turn turn,
                                  detail::InService in_service, asio::awaitable<StrategyResponse> serving,
                                  zt_core::sync::OneshotSender<StrategyResponse> reply) {
  auto response = co_await std::move(serving);
  { auto served = std::move(in_service); }
  turn.unlock();
  (void)reply.send(std::move(response));  // fails only when the caller gave up waiting
}

// Not a coroutine: the request goes into the serve here, so that neither the frame that waits for the answer nor
// the serve's own holds it too, and both stay within the size of the blocks Asio reuses for frames. On the caller's
// own strand the serve starts at once, in this thread, and runs up to its first wait (an order: until its bytes
// are written).
zt_core::sync::OneshotReceiver<StrategyResponse> serve_in_caller(std::shared_ptr<detail::ServeGate> gate,
                                                                 detail::ServeGate::Turn turn,
                                                                 detail::InService in_service,
                                                                 StrategyRequest request, zt_core::CallLimit limit,
                                                                 const zt_core::Executor& executor) {
  auto [reply, answer] = zt_core::sync::oneshot<StrategyResponse>();
  auto serving = handle_strategy_request(std::move(request), gate->strategy(), std::move(limit));
  zt_core::spawn_detached(serve_apart(std::move(gate), std::move(turn), std::move(in_service), std::move(serving),
                                      std::move(reply)),
                          "strategy-request", executor);
  return std::move(answer);
}

// The limit a call takes into its serve: one that may reach the exchange counts its time from now, and can be
// withdrawn where it waits there. The rest (a row, an order update, a price) need none: their answer is waited for
// at most their time from the first wait for it, but a delivery's of a run that serves them first.
zt_core::CallLimit limit_of(const StrategyRequest& request, bool delivery,
                            std::chrono::steady_clock::duration timeout) {
  if (delivery || request.effect() == strategy::Effect::None) return {};
  return zt_core::CallLimit::within(timeout);
}

// How the messages name a request: "Open request <id>".
std::string named(std::string_view kind, const strategy::RequestId& id) {
  return fmt::format("{} request {}", kind, zt_core::utils::uuid_text(id));
}

// What a call the run's stop refused says; `what` names its request.
Error stopped_refusal(std::string_view what) {
  return Error{fmt::format("channel closed: the run has stopped, and the strategy's requests are no longer served "
                           "({}: not sent)",
                           what)};
}

asio::awaitable<Result<StrategyResponse>> refused(Error error) { co_return std::unexpected(std::move(error)); }

// One call, from when it is made until it is settled, exactly once, one of these ways: its caller serves it
// itself (the handler idle, nothing waiting, nobody watching); or it is placed in the queue and then taken by
// the handler, withdrawn by its caller (never sent), or dropped when the run stops (never sent); or the queue
// refuses it (never sent). Its limit goes with it into its serve: a caller who gives up while it is served
// withdraws it there, and hears whether anything of it had left.
class Call {
 public:
  Call(std::shared_ptr<const StrategyRequestFn::State> fn, StrategyRequest request, bool delivery)
      : fn_{std::move(fn)},
        kind_{request.name()},
        id_{request.id()},
        delivery_{delivery},
        order_{request.order_call()},
        limit_{limit_of(request, delivery, fn_->timeout)},
        request_{std::move(request)} {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  // A call dropped while its request still waits in the queue (its caller was cancelled, or never awaited it)
  // takes the request back: nobody would hear how it went.
  ~Call() { (void)withdraw(); }

  // Still to be placed or served: the caller may serve it itself when it is first awaited.
  bool unsettled() const noexcept { return request_.has_value(); }
  // A delivery of a run that serves them first is never given up on time: it keeps its turn, in order, until
  // the trader has it.
  bool timed() const noexcept { return !delivery_; }

  // Places the request behind every one made before it; a refusal by a gone handler is logged, and the answer
  // then says so.
  void place();
  // The caller's turn to serve the request itself, when the handler is idle, nothing waits and nobody watches:
  // the answer of the serve begun. Nothing, with the request kept, otherwise.
  std::optional<zt_core::sync::OneshotReceiver<StrategyResponse>> try_serve_in_caller(
      const zt_core::Executor& executor);
  // Takes the request back while the handler has not taken it; how it left the queue otherwise.
  std::optional<Settlement> withdraw();
  zt_core::sync::OneshotReceiver<StrategyResponse>& answer() { return *answer_; }
  const StrategyRequestFn::State& fn() const noexcept { return *fn_; }
  const zt_core::CallLimit& limit() const noexcept { return limit_; }
  // It no longer waits in the queue: answered, or dropped unanswered.
  void settled() { placed_.reset(); }

  // The answer its serve gave. One that failed because the run stopped while it was served, before anything of it
  // left, says so as a call the stop dropped does.
  Result<StrategyResponse> answered(StrategyResponse&& response) const;
  Error timed_out(std::optional<Settlement> settlement) const;
  Error cancelled(std::optional<Settlement> settlement) const;
  Error unanswered() const;

 private:
  std::string what() const { return named(kind_, id_); }
  bool stopped() const { return fn_->calls.stopped(); }

  std::shared_ptr<const StrategyRequestFn::State> fn_;
  // What the messages name the request by.
  std::string_view kind_;
  strategy::RequestId id_;
  bool delivery_;
  // An order call: served without its caller, it leaves its order's fate unknown to it.
  bool order_;
  zt_core::CallLimit limit_;
  bool refused_ = false;  // the queue did not take it: the handler was gone, or the run had stopped
  // Held until it is placed in the queue or served by the caller.
  std::optional<StrategyRequest> request_;
  std::optional<CallSender::Placed> placed_;
  std::optional<zt_core::sync::OneshotReceiver<StrategyResponse>> answer_;
};

void Call::place() {
  auto [reply, receiver] = zt_core::sync::oneshot<StrategyResponse>();
  answer_.emplace(std::move(receiver));
  auto placing = fn_->calls.place(StrategyCall{std::move(*request_), std::move(reply), {}, limit_});
  request_.reset();
  if (placing) {
    placed_.emplace(*placing);
    return;
  }
  refused_ = true;
  // A run that stopped refuses calls by design: its caller hears so, and nothing is wrong with the bus.
  if (!stopped()) ZT_LOG_ERROR(kLogTarget, "Unable to send strategy_req_tx SendError({})", placing.error().request.debug());
}

std::optional<zt_core::sync::OneshotReceiver<StrategyResponse>> Call::try_serve_in_caller(
    const zt_core::Executor& executor) {
  // Not once the run has stopped: the queue then refuses the request.
  if (!fn_->calls.accepting()) return std::nullopt;
  auto turn = fn_->gate->try_caller_turn(fn_->watched.receiver_count(), fn_->calls);
  if (!turn) return std::nullopt;
  auto answer = serve_in_caller(fn_->gate, std::move(*turn), fn_->calls.serve_in_caller(limit_), std::move(*request_),
                                limit_, executor);
  request_.reset();
  return answer;
}

std::optional<Settlement> Call::withdraw() {
  if (!placed_) return std::nullopt;
  const Settlement settlement = fn_->calls.withdraw(*placed_);
  placed_.reset();
  return settlement;
}

Result<StrategyResponse> Call::answered(StrategyResponse&& response) const {
  if (limit_.withdrawable() && limit_.withdrawn() && !limit_.sent() && response.error() && stopped())
    return std::unexpected(unanswered());
  return std::move(response);
}

Error Call::timed_out(std::optional<Settlement> settlement) const {
  const std::string lead =
      fmt::format("Timeout({}) waiting for strategy response: deadline has elapsed", describe(fn_->timeout));
  if (settlement && settlement->way == Settled::Dropped) return unanswered();
  if (settlement && settlement->way == Settled::Withdrawn)
    return Error{fmt::format("{} ({}: not sent, {} requests were before it)", lead, what(), settlement->ahead)};
  // Being served: withdrawn there, it sends nothing more; whatever of it had left stays sent.
  if (!limit_.withdraw("its caller gave up"))
    return Error{fmt::format("{} ({}: not sent, and withdrawn while it was served)", lead, what())};
  std::string text = fmt::format("{} ({}: sent before its caller gave up, and served without it; an order's updates "
                                 "still reach on_order_update)",
                                 lead, what());
  if (order_) return trader::outcome_unknown_error(std::move(text));
  return Error{std::move(text)};
}

// The wait was cancelled: the request was taken back if the handler had not taken it yet.
Error Call::cancelled(std::optional<Settlement> settlement) const {
  if (settlement && settlement->way == Settled::Dropped) return unanswered();
  // Taken back from the queue, or withdrawn where it is served before anything of it left.
  const bool unsent = (settlement && settlement->way == Settled::Withdrawn) || !limit_.withdraw("its caller gave up");
  std::string text = fmt::format("the wait for the strategy response was cancelled ({}: {})", what(),
                                 unsent ? "not sent" : "sent, and served without its caller");
  if (order_ && !unsent) return trader::outcome_unknown_error(std::move(text));
  return Error{std::move(text)};
}

Error Call::unanswered() const {
  if (stopped()) return stopped_refusal(what());
  if (refused_) return Error{fmt::format("channel closed: the strategy's requests are no longer served ({}: not sent)", what())};
  return Error{fmt::format("channel closed: the strategy's requests are no longer served ({}: not answered)", what())};
}

// The answer, waited for at most the function's time limit when `timed` (until the call's deadline where it has
// one, else from now), else as long as it takes; nothing when the time ran out. An answer already there needs no
// watch. (No co_await inside a conditional expression: GCC 12
// destroys its temporaries twice.)
asio::awaitable<std::optional<std::expected<StrategyResponse, RecvError>>> wait_for(
    const StrategyRequestFn::State& fn, const zt_core::CallLimit& limit, bool timed,
    zt_core::sync::OneshotReceiver<StrategyResponse>& answer) {
  if (!timed || answer.ready()) co_return co_await answer.recv();
  if (limit.unlimited()) co_return co_await zt_core::within(*fn.watchdog, fn.timeout, answer.recv());
  co_return co_await zt_core::within_until(*fn.watchdog, limit.deadline(), answer.recv());
}

// Holds the call behind a pointer: a frame holding all of it would be larger than the blocks Asio reuses for
// frames, and every request would take its frame from the heap.
asio::awaitable<Result<StrategyResponse>> await_answer(std::unique_ptr<Call> owned) {
  Call& call = *owned;
  const StrategyRequestFn::State& fn = call.fn();
  if (call.unsettled()) {
    // Left to this first await: the handler may be idle, and then the caller serves the request here, on its
    // own strand.
    if (auto answer = call.try_serve_in_caller(co_await asio::this_coro::executor)) {
      if (answer->ready()) {
        // Served without a wait (a market-data update, a simulated order): no time limit to watch.
        auto response = co_await answer->recv();
        if (!response) co_return std::unexpected(call.unanswered());
        co_return call.answered(std::move(*response));
      }
      auto response = co_await wait_for(fn, call.limit(), call.timed(), *answer);
      if (!response) co_return std::unexpected(call.timed_out(std::nullopt));
      if (!*response && response->error().kind == RecvError::Kind::Cancelled)
        co_return std::unexpected(call.cancelled(std::nullopt));
      if (!*response) co_return std::unexpected(call.unanswered());
      co_return call.answered(std::move(**response));
    }
    call.place();
  }
  auto response = co_await wait_for(fn, call.limit(), call.timed(), call.answer());
  if (!response) co_return std::unexpected(call.timed_out(call.withdraw()));
  if (!*response && response->error().kind == RecvError::Kind::Cancelled)
    co_return std::unexpected(call.cancelled(call.withdraw()));
  call.settled();
  if (!*response) co_return std::unexpected(call.unanswered());
  co_return call.answered(std::move(**response));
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

void StrategyRequestFn::refuse_calls() const { state_->calls.refuse(); }

bool StrategyRequestFn::stopped() const { return state_->calls.stopped(); }

void StrategyRequestFn::Refusal::close() const {
  if (const auto state = state_.lock()) state->calls.close();
}

void StrategyRequestFn::Refusal::refuse() const {
  if (const auto state = state_.lock()) state->calls.refuse();
}

asio::awaitable<void> StrategyRequestFn::stop_serving() const {
  state_->calls.refuse();
  co_await state_->calls.served();
}

void StrategyRequestFn::accept_calls() const { state_->calls.accept(); }

asio::awaitable<void> StrategyRequestFn::end_trader_streams() const {
  const std::shared_ptr<detail::ServeGate> gate = state_->gate;
  if (!gate) co_return;
  auto turn = co_await gate->turn();
  if (!turn) co_return;
  if (auto& trader = gate->strategy().trader_mut()) co_await trader->end_streams();
}

asio::awaitable<Result<>> StrategyRequestFn::reopen_trader_streams() const {
  const std::shared_ptr<detail::ServeGate> gate = state_->gate;
  if (!gate) co_return Result<>{};
  auto turn = co_await gate->turn();
  if (!turn) co_return fail("cancelled");
  auto& trader = gate->strategy().trader_mut();
  if (!trader) co_return Result<>{};
  // The stream feeds the runtime's own subscription, made when it was built: the run makes none of its own.
  co_return co_await trader->open_streams();
}

StrategyRequestFn StrategyRequestFn::refused_once(std::shared_ptr<const std::atomic<bool>> refused) const {
  StrategyRequestFn copy = *this;
  copy.refused_ = std::move(refused);
  return copy;
}

std::optional<StrategyResponse> StrategyRequestFn::answer_in_call(StrategyRequest& request) const {
  const State& state = *state_;
  // Refused, it goes the usual way, which refuses it.
  if (!state.calls.accepting() || (refused_ && refused_->load(std::memory_order_acquire))) return std::nullopt;
  if (state.lane) return state.lane->answer_in_call(state.calls, request);
  if (state.gate) return state.gate->answer_in_call(state.watched.receiver_count(), state.calls, request);
  return std::nullopt;
}

BroadcastReceiver<StrategyResponse> StrategyRequestFn::subscribe_responses() const {
  return state_->resp_rx.resubscribe();
}

asio::awaitable<Result<StrategyResponse>> StrategyRequestFn::operator()(StrategyRequest request) const {
  if (refused_ && refused_->load(std::memory_order_acquire))
    return request_fn::refused(request_fn::stopped_refusal(request_fn::named(request.name(), request.id())));
  const State& state = *state_;
  const bool delivery = state.calls.is_delivery(request);
  // Made in place: it stays where it is from here on (it withdraws its request when it goes).
  auto call = std::make_unique<request_fn::Call>(state_, std::move(request), delivery);
  // The request takes its place among the strategy's requests now, in the order the calls are made, unless the
  // caller might serve it itself: that is decided when it is first awaited.
  if (!state.gate || !state.gate->callers_may_serve(state.watched.receiver_count())) call->place();
  return request_fn::await_answer(std::move(call));
}

}  // namespace kestrelia::runtime
