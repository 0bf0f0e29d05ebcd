// The process-wide runtime and the spawn helper.
#include "zt_core/runtime.hpp"
#include "zt_core/descriptors.hpp"
#include "zt_core/serial_executor.hpp"

#include <cassert>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detail/thread_context.hpp>
#include <boost/asio/detail/thread_info_base.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "zt_core/call_executor.hpp"
#include "zt_core/log.hpp"
#include "zt_core/immortal.hpp"
#include "zt_core/sync/event.hpp"
#include "zt_core/thread_signals.hpp"

namespace zt_core {

namespace {
thread_local bool tls_io_thread = false;
constexpr std::string_view kTarget = "zt_core::runtime";
}  // namespace

AsyncRuntime::AsyncRuntime(std::size_t io_threads, std::size_t blocking_threads)
    : AsyncRuntime(io_threads, blocking_threads, ThreadsTakeNoSignals{}) {}

AsyncRuntime::AsyncRuntime(std::size_t io_threads, std::size_t blocking_threads,
                           const ThreadsTakeNoSignals& made_here)
    : io_{static_cast<int>(io_threads)}, work_{asio::make_work_guard(io_)}, blocking_{blocking_threads} {
  threads_.reserve(io_threads);
  for (std::size_t i = 0; i < io_threads; ++i)
    threads_.emplace_back([this, program = made_here.program_mask()] {
      tls_io_thread = true;
      // The I/O threads hand the engine's log records to the program's logging (the Python module's sink).
      runs_program_code_with(program);
      io_.run();
    });
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

Executor AsyncRuntime::continuation_executor() noexcept {
  return asio::prefer(io_.get_executor(), asio::execution::relationship.continuation);
}

bool AsyncRuntime::in_io_thread() const noexcept { return tls_io_thread; }

void AsyncRuntime::shutdown() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  blocking_.stop();
  blocking_.join();
}

AsyncRuntime& runtime() {
  // Before the first descriptor of the engine's own: every connection of the run counts against the raised limit.
  [[maybe_unused]] static const bool raised = (descriptor_limit(), true);
  // Immortal: threads that still run at process exit must not find a destroyed io_context.
  static Immortal<AsyncRuntime> instance{std::max<std::size_t>(1u, std::thread::hardware_concurrency()),
                                         std::max<std::size_t>(2, std::thread::hardware_concurrency() / 2)};
  return *instance;
}

namespace detail {

struct TaskState {
  explicit TaskState(Executor shared) : strand{std::move(shared)} {}
  Executor strand;  // a strand, or a SharedStrand
  asio::cancellation_signal signal;  // emitted only on `strand`
  sync::Event finished;
};

namespace {
void report_task_exception(const std::string& name, std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) return;  // cancellation, not a failure
    ZT_LOG_ERROR(kTarget, "task {} failed: {}", name, e.what());
  } catch (const std::exception& e) {
    ZT_LOG_ERROR(kTarget, "task {} failed: {}", name, e.what());
  } catch (...) {
    ZT_LOG_ERROR(kTarget, "task {} failed with an unknown exception", name);
  }
}
}  // namespace

}  // namespace detail

namespace {

// A task is nobody's call: spawned from a step of one, on the strand that step runs on, co_spawn may run its first
// steps at once, and they must not take that call's limit (CallExecutor) for their own.
const CallLimit kOutsideAnyCall{};

Task spawn_on_strand(asio::awaitable<void> work, std::string name, Executor strand) {
  auto state = std::make_shared<detail::TaskState>(std::move(strand));
  const CallLimit::Scope outside{kOutsideAnyCall};
  boost::asio::co_spawn(state->strand, std::move(work),
                        asio::bind_cancellation_slot(state->signal.slot(),
                                                     [state, name = std::move(name)](std::exception_ptr error) {
                                                       if (error) detail::report_task_exception(name, error);
                                                       state->finished.set();
                                                     }));
  return Task{std::move(state)};
}

}  // namespace

Task spawn(asio::awaitable<void> work, std::string name, Executor executor) {
  return spawn_on_strand(std::move(work), std::move(name), make_strand(std::move(executor)));
}

namespace {

bool runs_here(const Executor& strand) noexcept {
  if (const auto* shared = strand.target<SharedStrand>()) return shared->running_in_this_thread();
  if (const auto* asio_strand = strand.target<asio::strand<Executor>>()) return asio_strand->running_in_this_thread();
  return false;
}

// The bottom frame of a task that start_here began: Asio's own entry point would first await a dispatch to the
// executor and, after a work that never waited, a post before its end, which are the hand-overs start_here exists
// to leave out. The tracked executor keeps the work's context counted as busy while the work waits, as co_spawn's
// guard does.
asio::awaitable<asio::detail::awaitable_thread_entry_point, Executor> started_here(asio::awaitable<void> work,
                                                                                   std::string name,
                                                                                   [[maybe_unused]] Executor tracked) {
  try {
    co_await std::move(work);
  } catch (...) {
    detail::report_task_exception(name, std::current_exception());
  }
}

}  // namespace

void start_here(asio::awaitable<void> work, std::string name, const Executor& executor, asio::cancellation_slot slot) {
  Executor tracked = asio::prefer(executor, asio::execution::outstanding_work.tracked);
  const asio::cancellation_state state{slot};
  asio::detail::awaitable_thread<Executor>{started_here(std::move(work), std::move(name), std::move(tracked)),
                                           executor, slot, state}
      .launch();
}

void spawn_detached(asio::awaitable<void> work, std::string name, Executor executor) {
  Executor strand = make_strand(std::move(executor));
  const CallLimit::Scope outside{kOutsideAnyCall};
  if (runs_here(strand)) return start_here(std::move(work), std::move(name), strand);
  boost::asio::co_spawn(std::move(strand), std::move(work), [name = std::move(name)](std::exception_ptr error) {
    if (error) detail::report_task_exception(name, error);
  });
}

void spawn_detached(asio::awaitable<void> work, std::string name, Executor executor,
                    std::shared_ptr<asio::cancellation_signal> cancel) {
  Executor strand = make_strand(std::move(executor));
  const CallLimit::Scope outside{kOutsideAnyCall};
  const asio::cancellation_slot slot = cancel->slot();
  // co_spawn's own frame outlives the work by a step, which also touches the slot: its handler keeps the signal.
  boost::asio::co_spawn(std::move(strand), std::move(work),
                        asio::bind_cancellation_slot(slot, [name = std::move(name), cancel = std::move(cancel)](
                                                               std::exception_ptr error) {
                          if (error) detail::report_task_exception(name, error);
                        }));
}

Task spawn(asio::awaitable<void> work, std::string name, asio::strand<Executor> strand) {
  return spawn_on_strand(std::move(work), std::move(name), Executor{std::move(strand)});
}

Task spawn(asio::awaitable<void> work, std::string name, const SharedStrand& strand) {
  return spawn_on_strand(std::move(work), std::move(name), Executor{strand});
}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

Task::~Task() { cancel(); }

void Task::cancel() noexcept {
  if (!state_ || state_->finished.is_set()) return;
  asio::post(state_->strand, [state = state_] { state->signal.emit(asio::cancellation_type::all); });
}

bool Task::done() const noexcept { return !state_ || state_->finished.is_set(); }

asio::awaitable<void> Task::join() const {
  if (!state_) co_return;
  auto state = state_;
  co_await state->finished.wait();
}

asio::awaitable<bool> with_timeout(std::chrono::steady_clock::duration limit, asio::awaitable<void> work) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer{co_await asio::this_coro::executor, limit};
  auto first = co_await (std::move(work) || timer.async_wait(use_tuple));
  co_return first.index() == 0;
}

asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer{co_await asio::this_coro::executor, duration};
  auto [ec] = co_await timer.async_wait(use_tuple);
  co_return !ec;
}

}  // namespace zt_core

namespace zt_core {

asio::execution_context& SerialExecutor::query(asio::execution::context_t) const noexcept {
  return asio::query(runtime().executor(), asio::execution::context_as<asio::execution_context&>);
}

// An Executor keeps a target of up to this size in place (Boost 1.81's any_executor); a larger one is copied to
// the heap by every prefer() and require().
static_assert(sizeof(SharedStrand) <= sizeof(std::shared_ptr<void>) + sizeof(void*));
static_assert(std::is_nothrow_copy_constructible_v<SharedStrand>);

struct SharedStrand::State {
  explicit State(std::shared_ptr<SerialQueue> serial) : queue{std::move(serial)} {}
  ~State() {
    // Jobs still waiting when the last reference goes (the queue dropped the strand's turn unrun): freed unrun.
    while (waiting != nullptr) {
      detail::StrandJob* job = std::exchange(waiting, waiting->next);
      job->finish(job, false);
    }
  }
  const std::shared_ptr<SerialQueue> queue;
  std::mutex mutex;
  // Guarded by mutex: the jobs not yet run, in order, and whether the strand has its turn (a job of the queue
  // that will run them is queued or running, or a caller entered it in place). Only whoever has the turn runs
  // the strand's jobs.
  detail::StrandJob* waiting = nullptr;
  detail::StrandJob* last = nullptr;
  bool turn_taken = false;
};

namespace detail {

namespace {
thread_local RunningStrand* t_running = nullptr;
}  // namespace

RunningStrand::RunningStrand(const void* strand) noexcept : strand_{strand}, below_{t_running} { t_running = this; }

RunningStrand::~RunningStrand() { t_running = below_; }

bool RunningStrand::here(const void* strand) noexcept {
  for (const RunningStrand* running = t_running; running != nullptr; running = running->below_)
    if (running->strand_ == strand) return true;
  return false;
}

}  // namespace detail

SharedStrand::SharedStrand(std::shared_ptr<SerialQueue> queue) : state_{std::make_shared<State>(std::move(queue))} {}

bool SharedStrand::running_in_this_thread() const noexcept { return detail::RunningStrand::here(state_.get()); }

SerialQueue* SharedStrand::queue() const noexcept { return state_->queue.get(); }

asio::execution_context& SharedStrand::query(asio::execution::context_t) const noexcept {
  return asio::query(runtime().executor(), asio::execution::context_as<asio::execution_context&>);
}

void SharedStrand::run_turn(const std::shared_ptr<State>& state) {
  detail::StrandJob* batch = nullptr;
  {
    std::lock_guard lock{state->mutex};
    batch = std::exchange(state->waiting, nullptr);
    state->last = nullptr;
  }
  struct Rest {  // gives the rest of the batch back when a job throws, ahead of what came later
    const std::shared_ptr<State>& state;
    detail::StrandJob*& batch;
    ~Rest() {
      if (batch != nullptr) {
        std::lock_guard lock{state->mutex};
        detail::StrandJob* tail = batch;
        while (tail->next != nullptr) tail = tail->next;
        tail->next = state->waiting;
        if (state->waiting == nullptr) state->last = tail;
        state->waiting = std::exchange(batch, nullptr);
      }
      give_turn_back(state);
    }
  } rest{state, batch};
  const detail::RunningStrand here{state.get()};
  while (batch != nullptr) {
    detail::StrandJob* job = std::exchange(batch, batch->next);
    job->next = nullptr;
    job->finish(job, true);
  }
}

// The jobs that came while the turn was held get a job of the queue; with none, the strand is idle.
void SharedStrand::give_turn_back(const std::shared_ptr<State>& state) {
  {
    std::lock_guard lock{state->mutex};
    if (state->waiting == nullptr) {
      state->turn_taken = false;
      return;
    }
  }
  state->queue->post([state] { run_turn(state); });
}

void SharedStrand::enqueue(const std::shared_ptr<State>& state, detail::StrandJob* job) {
  {
    std::lock_guard lock{state->mutex};
    if (state->last != nullptr)
      state->last->next = job;
    else
      state->waiting = job;
    state->last = job;
    if (std::exchange(state->turn_taken, true)) return;
  }
  state->queue->post([state] { run_turn(state); });
}

bool SharedStrand::enter() const {
  if (!state_->queue->runs_jobs_here()) return false;
  std::lock_guard lock{state_->mutex};
  return !std::exchange(state_->turn_taken, true);
}

SharedStrand::Entered::Entered(const SharedStrand& strand) noexcept
    : strand_{strand}, running_{strand.state_.get()} {}

// The turn is given back while the strand is still marked here: that only takes the lock and perhaps queues a job.
SharedStrand::Entered::~Entered() { give_turn_back(strand_.state_); }

Executor make_strand(Executor executor) {
  executor = outside_call(std::move(executor));  // work given its own strand outlives the call it came from
  if (is_strand(executor)) return executor;
  if (const auto* serial = executor.target<SerialExecutor>())
    return Executor{SharedStrand{std::shared_ptr<SerialQueue>{serial->shared_queue()}}};
  return Executor{asio::make_strand(std::move(executor))};
}

bool is_strand(const Executor& executor) noexcept {
  if (const auto* call = executor.target<CallExecutor>()) return is_strand(call->on());
  return executor.target<SharedStrand>() != nullptr || executor.target<asio::strand<Executor>>() != nullptr;
}

namespace {

// The key under which a drain's cache is pushed on Asio's per-thread stack. It is no scheduler's, so no
// io_context takes the thread for one of its own (their running_in_this_thread() looks for their own key); only
// the allocator, which uses whatever cache is on top, sees it.
struct DrainContext : asio::detail::thread_context {
  using thread_context::thread_call_stack;
};
DrainContext drain_key;

struct DrainCache {
  asio::detail::thread_info_base cache;  // frees the blocks it keeps when the thread ends
  std::optional<DrainContext::thread_call_stack::context> pushed;
};
thread_local DrainCache t_drain;

}  // namespace

DrainScope::DrainScope() noexcept : lent_{asio::detail::thread_context::top_of_thread_call_stack() == nullptr} {
  if (lent_) t_drain.pushed.emplace(&drain_key, t_drain.cache);
}

DrainScope::~DrainScope() {
  if (lent_) t_drain.pushed.reset();
}

SerialQueue* serial_queue_of(const Executor& executor) noexcept {
  if (const auto* call = executor.target<CallExecutor>()) return serial_queue_of(call->on());
  if (const auto* serial = executor.target<SerialExecutor>()) return serial->queue();
  if (const auto* shared = executor.target<SharedStrand>()) return shared->queue();
  if (const auto* strand = executor.target<asio::strand<Executor>>()) {
    // get_inner_executor() returns a copy: what target() points into must outlive the statement.
    const Executor inner = strand->get_inner_executor();
    if (const auto* serial = inner.target<SerialExecutor>()) return serial->queue();
  }
  return nullptr;
}

}  // namespace zt_core
