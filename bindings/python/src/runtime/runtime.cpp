// kestrelia.runtime.Runtime: connect() converts the configuration and wraps the strategy, start() runs the
// library runtime once at a time. Both return awaitables of the caller's loop (bridge/future.hpp).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nanobind/eval.h>
#include <nanobind/nanobind.h>
#ifdef KESTRELIA_TEST_HOOKS
#include <nanobind/stl/optional.h>
#endif

#include "bridge/future.hpp"
#include "bridge/loop_queue.hpp"
#include "bridge/py_error.hpp"
#include "kestrelia/runtime/runtime.hpp"
#include "kestrelia/utils/log_err.hpp"
#include "models/python.hpp"
#include "runtime/adapters.hpp"
#include "runtime/classes.hpp"
#include "runtime/task_locals_slot.hpp"
#include "zt_core/log.hpp"
#include "zt_core/sync/event.hpp"
#include "zt_core/sync/mutex.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace kestrelia::runtime::binding {
namespace {

constexpr const char* kUseConnect =
    "call the 'connect' static method to initialise this class, the constructor is not meant to be used.";

// Whether the Python future of one start() was cancelled; set on the loop, read by the next start().
struct RunTicket {
  std::atomic<bool> cancelled{false};
  // Named the next holder after a cancelled run, and waiting for that run's end; guarded by holder_mutex.
  bool next = false;
  bridge::PyRef future;  // a weak reference to the Python future; touched with the lock held only
  // Set once the run has ended, however it ended: a caller that cancelled its start() waits for it, so that what
  // a stopped run keeps on its way out (a backtest's finished passes) is written before the caller goes on.
  std::shared_ptr<zt_core::sync::Event> ended = std::make_shared<zt_core::sync::Event>();
};

// One connected runtime. Each start() holds a reference for its run, so a run outlives the Python object.
struct Connected {
  Connected(Runtime runtime, std::shared_ptr<TaskLocalsSlot> locals, std::shared_ptr<bridge::PyRef> strategy,
            std::shared_ptr<bridge::LoopQueue> loop_queue)
      : runtime{std::move(runtime)},
        locals{std::move(locals)},
        strategy{std::move(strategy)},
        loop_queue{std::move(loop_queue)} {}

  zt_core::sync::AsyncMutex running;
  Runtime runtime;
  std::shared_ptr<TaskLocalsSlot> locals;
  std::shared_ptr<bridge::PyRef> strategy;  // the handler's reference to the strategy object, shared
  // Bound to the loop of the start() in progress. The run, its request handler and, in live and Paper runs, its
  // market-data stream execute on it, and the strategy's trader requests start on it.
  std::shared_ptr<bridge::LoopQueue> loop_queue;
  std::mutex holder_mutex;
  // The run holding `running`, or the one named next after a cancelled run; guarded by holder_mutex.
  std::shared_ptr<RunTicket> holder;

  std::shared_ptr<RunTicket> current_holder() {
    std::lock_guard lock{holder_mutex};
    return holder;
  }

  // What one start() is given, decided in one step: the runtime when it is free and no call is named next; while
  // a cancelled run ends, the place next for the first call that finds it so (no lock yet: the run begins at that
  // run's end); nothing otherwise, which refuses the call. A call named next keeps its place until it holds the
  // runtime, the moment the lock is free included, unless it is cancelled in turn.
  struct Claim {
    bool accepted = false;
    std::optional<zt_core::sync::AsyncMutex::Guard> lock;
  };
  Claim claim(const std::shared_ptr<RunTicket>& ticket) {
    std::lock_guard guard{holder_mutex};
    const bool cancelled = holder && holder->cancelled.load(std::memory_order_acquire);
    if (holder && holder->next && !cancelled) return {};
    if (auto lock = running.try_lock()) {
      holder = ticket;
      return {.accepted = true, .lock = std::move(lock)};
    }
    if (!cancelled) return {};
    ticket->next = true;
    holder = ticket;
    return {.accepted = true, .lock = std::nullopt};
  }
  // The run named next holds the runtime now.
  void took(RunTicket& ticket) {
    std::lock_guard guard{holder_mutex};
    ticket.next = false;
  }
};

struct PyRuntime {
  std::shared_ptr<Connected> runtime;
};

#ifdef KESTRELIA_TEST_HOOKS
// The data callbacks' and the strategy requests' time limits of the runtimes connected from now on; zero keeps
// the library's own.
std::atomic<std::chrono::steady_clock::rep> test_callback_timeout{0};
std::atomic<std::chrono::steady_clock::rep> test_strategy_response_timeout{0};
#endif

asio::awaitable<Result<std::shared_ptr<Connected>>> create(RuntimeConfig config, RuntimeHandler handler,
                                                           std::shared_ptr<TaskLocalsSlot> locals,
                                                           std::shared_ptr<bridge::PyRef> strategy,
                                                           std::shared_ptr<bridge::LoopQueue> loop_queue) {
  RuntimeOptions options;
  options.run_executor = zt_core::Executor{zt_core::SerialExecutor{loop_queue}};
#ifdef KESTRELIA_TEST_HOOKS
  if (const auto timeout = test_callback_timeout.load(std::memory_order_relaxed); timeout != 0)
    options.callback_timeout = std::chrono::steady_clock::duration{timeout};
  if (const auto timeout = test_strategy_response_timeout.load(std::memory_order_relaxed); timeout != 0)
    options.strategy_response_timeout = std::chrono::steady_clock::duration{timeout};
#endif
  auto creating = Runtime::create(std::move(config), std::move(handler), std::move(options));  // GCC 12
  auto created = co_await std::move(creating);
  // A connect its caller cancelled (Ctrl-C, say) ends without a failure to report.
  if (!created && (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
    co_return std::unexpected(created.error());
  if (!created) {
    Result<std::shared_ptr<Connected>> failed =
        std::unexpected(Error::wrap("Failed to create a runtime: " + created.error().message(), created.error()));
    co_return utils::log_err(std::move(failed));
  }
  ZT_LOG_INFO(kLogTarget, "Connected to runtime successfully");
  co_return std::make_shared<Connected>(std::move(*created), std::move(locals), std::move(strategy),
                                        std::move(loop_queue));
}

asio::awaitable<Result<>> run(std::shared_ptr<Connected> connected, bridge::TaskLocals caller,
                              std::shared_ptr<RunTicket> ticket, RunStop stop,
                              std::optional<zt_core::sync::AsyncMutex::Guard> lock) {
  // Told last, once the lock and the loop are let go: a start() that follows the cancelled one finds them free.
  struct TellEnded {
    std::shared_ptr<zt_core::sync::Event> ended;
    ~TellEnded() { ended->set(); }
  } tell_ended{ticket->ended};
  // Let go of before the run is told ended (a parameter would outlive every local of the frame).
  std::optional<zt_core::sync::AsyncMutex::Guard> held = std::move(lock);
  // What the stop took for the run (SIGINT) goes back on every way out; Runtime::start takes it from the stop
  // when the run begins, and lets go of it as it returns.
  struct LetGo {
    RunStop stop;
    ~LetGo() { stop.let_go(); }
  } let_go{stop};
  // A run lives on its caller's loop: one whose loop closes under it (a program that closes its loop with the run
  // still a task) is stopped, as a stop does, and a later start() on a new loop waits for its end instead of
  // being refused.
  const auto ends_with_loop = !caller.loop ? nullptr : caller.loop->when_closed([stop, ticket] {
    ticket->cancelled.store(true, std::memory_order_release);
    stop.send();
  });
  // Not yet held: the run in progress was cancelled and is unwinding (the native task stops at its next
  // suspension point), and this one begins once it has.
  if (!held) {
    ZT_LOG_DEBUG(kLogTarget, "Acquiring mutex lock on the runtime...");
    held = co_await connected->running.lock();
    if (!held) co_return fail("cancelled");
    connected->took(*ticket);
  }
  ZT_LOG_DEBUG(kLogTarget, "Acquired mutex lock on the runtime successfully");
  if (connected->loop_queue) connected->loop_queue->bind(caller.loop);
  connected->locals->set(std::move(caller), stop);
  // Cleared however the run ends, cancellation included, before the lock is released.
  struct ClearLocals {
    TaskLocalsSlot& slot;
    bridge::LoopQueue* queue;
    ~ClearLocals() {
      slot.clear();
      if (queue) queue->unbind();
    }
  } clear_locals{*connected->locals, connected->loop_queue.get()};
  auto outcome = co_await connected->runtime.start(std::move(stop));
  if (!outcome)
    co_return std::unexpected(
        Error::wrap("An error occurred while executing the runtime: " + outcome.error().message(), outcome.error()));
  co_return outcome;
}

nb::object connect(nb::handle config_object, nb::handle strategy) {
  models::RuntimeConfig config = models::from_python<models::RuntimeConfig>(config_object);
  ZT_LOG_INFO(kLogTarget, "Connecting to runtime with mode {} on {}...", models::debug_name(config.mode),
              models::debug_name(config.exchange));
  auto converted = models::try_from(config);
  if (!converted) {
    Result<> failed = fail("Failed to parse config: " + converted.error().message());
    bridge::throw_exception(utils::log_err(std::move(failed)).error().message());
  }
  if (auto missing = missing_callbacks(config, strategy)) {
    Result<> failed = fail(std::move(*missing));
    bridge::throw_exception(utils::log_err(std::move(failed)).error().message());
  }
  auto locals = std::make_shared<TaskLocalsSlot>();
  auto strategy_ref = std::make_shared<bridge::PyRef>(bridge::PyRef::borrow(strategy));
  // A run executes on the loop of its start(). A backtest waits for nothing but the strategy's coroutines and
  // its own simulated trader, so no thread of its own would have anything to do. A live or Paper run reads its
  // market data there too: the loop's own selector watches the stream's socket (LoopQueue::watch), so a frame
  // wakes the loop's thread alone, which reads it; the closed candle's callback begins in that same drain, and
  // the order it places goes out from the loop's thread while the strategy's coroutine places it, instead of
  // after the wake-ups of I/O threads.
  auto loop_queue = std::make_shared<bridge::LoopQueue>();
  RuntimeHandler handler = make_handler(config, strategy_ref, locals, loop_queue);
  ZT_LOG_DEBUG(kLogTarget, "Hooked the Python strategy to the runtime handler");
  auto creating = create(std::move(*converted), std::move(handler), std::move(locals), std::move(strategy_ref),
                         std::move(loop_queue));
  return bridge::on_caller_loop("Runtime.connect", [creating = std::move(creating)](
                                                       const bridge::TaskLocals& caller) mutable {
    return bridge::to_future(
        caller, std::move(creating),
        [](std::shared_ptr<Connected> connected) { return nb::cast(PyRuntime{std::move(connected)}); }, "");
  });
}

// Marks the run in progress as cancelled when its Python future is: `await` on a future cancelled a moment ago
// returns before the future's done-callbacks have run, so the callback alone can come too late for the start()
// that follows at once. A cancellation of the task that awaits start() marks its ticket itself (`cancel_run`).
void notice_cancelled_holder(Connected& connected) {
  auto holder = connected.current_holder();
  if (!holder || !holder->future) return;
  nb::handle future{PyWeakref_GetObject(holder->future.ptr())};
  if (!future.is_none() && nb::cast<bool>(future.attr("cancelled")()))
    holder->cancelled.store(true, std::memory_order_release);
}

// What start()'s coroutine awaits (run_awaitable.py, which says how it treats cancellations and Ctrl-C), and
// the one reading of who hears the Ctrl-C that stops the run.
constexpr const char* kRunAwaitable =
#include "runtime/run_awaitable.inc"
    ;

// Completes once the run has ended.
asio::awaitable<Result<>> run_ended(std::shared_ptr<zt_core::sync::Event> ended) {
  (void)co_await ended->wait();  // a wait cancelled by its own caller has nothing more to wait for
  co_return Result<>{};
}

// `Run` and `ctrl_c_is_the_runs` of run_awaitable.py; made with the class, held for the life of the process.
nb::handle g_run_awaitable;
nb::handle g_ctrl_c_is_the_runs;

// The run of `connected` on the loop of `caller`, as an awaitable of that loop (see run_awaitable.py).
nb::object start_on(const std::shared_ptr<Connected>& connected, const bridge::TaskLocals& caller) {
  // A call that will be refused is refused first, before it takes anything a run holds: a stop of its own would
  // take SIGINT and claim the next Ctrl-C, which are the run in progress's and the program's. The first start()
  // after a cancelled one is no such call: it is named next at once, and waits for that run's end.
  notice_cancelled_holder(*connected);
  auto ticket = std::make_shared<RunTicket>();
  auto claimed = connected->claim(ticket);
  if (!claimed.accepted) {
    Result<> refused = fail("Failed to acquire mutex lock, Runtime.start() is called more than once: "
                            "operation would block");
    return bridge::resolved_future(utils::log_err(std::move(refused)), [] { return nb::none(); }, "");
  }
  // A call named next that fails to begin (no memory for its future) gives its place up, as a cancelled one does.
  struct GiveUpPlace {
    RunTicket& ticket;
    bool begun = false;
    ~GiveUpPlace() {
      if (!begun) ticket.cancelled.store(true, std::memory_order_release);
    }
  } place{*ticket};
  auto lock = std::move(claimed.lock);
  // Made next, with the run's watch of Ctrl-C: a Ctrl-C from here on is the run's stop, however soon it lands.
  // Under asyncio.run it is the run's alone, decided here once: asyncio's handler, which would cancel the task
  // awaiting start() for the same Ctrl-C, never hears it, and no cancellation has to be told apart as its.
  const RunStop stop{nb::cast<bool>(g_ctrl_c_is_the_runs()) ? StopInterrupt::KeptByRun : StopInterrupt::PassedOn};
  nb::object future =
      bridge::to_future(caller, run(connected, caller, ticket, stop, std::move(lock)), [] { return nb::none(); }, "");
  place.begun = true;
  // A future done before its run began (cancelled as it was made) leaves nothing to take SIGINT back from it.
  future.attr("add_done_callback")(nb::cpp_function([ticket, stop](nb::handle done) {
    if (nb::cast<bool>(done.attr("cancelled")())) ticket->cancelled.store(true, std::memory_order_release);
    stop.let_go();
  }));
  ticket->future = bridge::PyRef::steal(PyWeakref_NewRef(future.ptr(), nullptr));
  if (!ticket->future) PyErr_Clear();  // a future without weak references is only seen through its callback
  // Made only when a caller cancels: a run that ends by itself leaves nothing behind waiting for it.
  nb::object ended = nb::cpp_function([ended = ticket->ended]() {
    return bridge::to_future(run_ended(ended), [] { return nb::none(); }, "", "Runtime.start");
  });
  // Called as the caller's task is cancelled, a step before the run's future is (run_awaitable.py): the ticket
  // says so at once, so a start() made in that same step is the one that waits for this run's end. Sent without
  // the lock, as from any other thread: what the stop wakes may post to a loop that is woken under it.
  nb::object cancel_run = nb::cpp_function(
      [ticket, stop] {
        ticket->cancelled.store(true, std::memory_order_release);
        stop.send();
      },
      nb::call_guard<nb::gil_scoped_release>());
  return g_run_awaitable(future, ended, cancel_run);
}

// A coroutine wherever it is made: the run begins at its first step, on the loop that runs it, so that
// `asyncio.create_task(runtime.start())` and a TaskGroup's create_task take it as they take any coroutine, and a
// start() never awaited nor scheduled starts nothing.
nb::object start(const PyRuntime& self) {
  return bridge::detail::deferred("Runtime.start", [connected = self.runtime](const bridge::TaskLocals& caller) {
    return start_on(connected, caller);
  });
}

// The runtime holds the strategy, and a strategy often holds its runtime (`self.runtime = runtime`): the
// collector sees that cycle through these two slots. The strategy is shown only while no run holds the
// runtime: a run in progress owns it too, from outside the collector's sight, and keeps both alive until it
// ends. Clearing drops this object's share of the runtime, and with the last share the strategy.
int traverse_runtime(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  const PyRuntime& runtime = *nb::inst_ptr<PyRuntime>(self);
  if (runtime.runtime && runtime.runtime.use_count() == 1 && runtime.runtime->strategy)
    Py_VISIT(runtime.runtime->strategy->ptr());
  return 0;
}

int clear_runtime(PyObject* self) {
  if (nb::inst_ready(self)) nb::inst_ptr<PyRuntime>(self)->runtime.reset();
  return 0;
}

PyType_Slot runtime_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&traverse_runtime)},
    {Py_tp_clear, reinterpret_cast<void*>(&clear_runtime)},
    {0, nullptr},
};

}  // namespace

void define_runtime(nb::module_& module) {
  nb::class_<PyRuntime>(module, "Runtime", nb::is_final(), nb::is_weak_referenceable(), nb::type_slots(runtime_slots))
      .def("__init__", [](PyRuntime*) { bridge::throw_exception(kUseConnect); })
      .def_static("connect", &connect, "_config"_a, "py_strategy"_a)
      .def("start", &start);
  module.def("_interrupts_received", [] { return interrupts_received(); });
  nb::dict scope;
  scope["__builtins__"] = nb::module_::import_("builtins");
  scope["__name__"] = "kestrelia.runtime";
  nb::exec(nb::str(kRunAwaitable), scope);
  g_run_awaitable = nb::object{scope["Run"]}.release();
  g_ctrl_c_is_the_runs = nb::object{scope["ctrl_c_is_the_runs"]}.release();
}

#ifdef KESTRELIA_TEST_HOOKS
// Sets `limit` to `seconds` (None: the library's own).
void set_test_limit(std::atomic<std::chrono::steady_clock::rep>& limit, std::optional<double> seconds) {
  if (seconds && !(*seconds > 0)) throw nb::value_error("the time limit must be above zero");
  const auto timeout = seconds ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>{*seconds})
                               : std::chrono::steady_clock::duration::zero();
  limit.store(timeout.count(), std::memory_order_relaxed);
}

void define_test_hooks(nb::module_& module) {
  // A test cannot wait out the minute a data callback has, nor the 10 seconds a strategy request has: it shortens
  // the limit of the runtimes it connects next.
  module.def(
      "set_callback_timeout", [](std::optional<double> seconds) { set_test_limit(test_callback_timeout, seconds); },
      "seconds"_a.none());
  module.def(
      "set_strategy_response_timeout",
      [](std::optional<double> seconds) { set_test_limit(test_strategy_response_timeout, seconds); },
      "seconds"_a.none());
}
#endif

void runtime(nb::module_& module) {
  define_runtime(module);
  define_datasource_result(module);
  define_strategy_trader(module);
}

}  // namespace kestrelia::runtime::binding
