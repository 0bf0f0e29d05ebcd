// Both directions of the asyncio bridge: native work resolving a Python future, and native tasks awaiting
// Python coroutines.
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <nanobind/eval.h>
#include <nanobind/nanobind.h>

#include "bridge/call_python.hpp"
#include "bridge/callback.hpp"
#include "bridge/future.hpp"
#include "bridge/loop_queue.hpp"
#include "bridge/no_constructor.hpp"
#include "bridge/py_error.hpp"
#include "bridge/task_registry.hpp"

namespace kestrelia::bridge {

namespace {

// Interned attribute names: the hot path looks them up once per call.
struct Names {
  PyObject* add_done_callback = PyUnicode_InternFromString("add_done_callback");
  PyObject* cancel = PyUnicode_InternFromString("cancel");
  PyObject* cancelled = PyUnicode_InternFromString("cancelled");
  PyObject* copy = PyUnicode_InternFromString("copy");
  PyObject* create_future = PyUnicode_InternFromString("create_future");
  PyObject* create_task = PyUnicode_InternFromString("create_task");
  PyObject* done = PyUnicode_InternFromString("done");
  PyObject* set_exception = PyUnicode_InternFromString("set_exception");
  PyObject* set_result = PyUnicode_InternFromString("set_result");
};

const Names& names() {
  static const auto* interned = new Names;  // lives for the process, like the interpreter's interned strings
  return *interned;
}

nb::object call_method(nb::handle object, PyObject* name) {
  PyObject* result = PyObject_CallMethodNoArgs(object.ptr(), name);
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

nb::object call_method(nb::handle object, PyObject* name, nb::handle argument) {
  PyObject* result = PyObject_CallMethodOneArg(object.ptr(), name, argument.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

bool truthy(const nb::object& value) { return PyObject_IsTrue(value.ptr()) == 1; }

// Resolves `future` on its loop's thread. A cancelled future keeps its state and the outcome is dropped.
void complete(nb::handle future, detail::Outcome& outcome, const std::string& prefix) {
  if (truthy(call_method(future, names().done))) return;
  if (!outcome.error) {
    nb::object value;
    try {
      value = outcome.value();
    } catch (nb::python_error& error) {
      outcome.error = error_from_python(error);
    }
    if (value.is_valid()) {
      call_method(future, names().set_result, value);
      return;
    }
  }
  call_method(future, names().set_exception, to_exception(*outcome.error, prefix));
}

// `cancel`, when given, is the signal whose slot the work was started with. The work's frames keep their
// cancellation state in that signal's slot and touch it on every step until the end, long after the future and
// its done-callback may be gone (cancelled, the future drops its callbacks once they ran), so the work owns it.
asio::awaitable<void> settle(asio::awaitable<detail::Outcome> work, std::shared_ptr<EventLoop> loop,
                             std::shared_ptr<PyRef> future, std::string prefix,
                             [[maybe_unused]] std::shared_ptr<asio::cancellation_signal> cancel = nullptr) {
  detail::Outcome outcome = co_await std::move(work);
  loop->post([future = std::move(future), outcome = std::move(outcome), prefix = std::move(prefix)](nb::handle) mutable {
    try {
      complete(future->handle(), outcome, prefix);
    } catch (nb::python_error& error) {
      // Completing failed (an invalid state, a conversion that cannot even raise cleanly): nothing can carry
      // it to the awaiting code any more, so it goes where Python sends unraisable errors.
      error.discard_as_unraisable("kestrelia: resolving an awaitable");
    }
  });
}

// The coroutine of every task that runs a Python call for a native waiter. The call's outcome is delivered from
// inside the task's own step, so no done-callback (and no further loop iteration) is needed. Exceptions are
// delivered and swallowed; cancellation and exits (BaseException) are delivered and re-raised. A cancellation
// says whether the task was cancelled from outside (its count of cancel requests, Python 3.11 on), which only the
// task's own step can still tell apart from a coroutine raising CancelledError of its own accord.
constexpr const char* kRunner = R"(
from asyncio import CancelledError, current_task

def cancelled_from_outside(error):
    if not isinstance(error, CancelledError):
        return False
    cancelling = getattr(current_task(), "cancelling", None)
    return cancelling is not None and cancelling() > 0

async def run(call):
    try:
        result = await call.start()
    except BaseException as error:
        call.finish(None, error, cancelled_from_outside(error))
        if not isinstance(error, Exception):
            raise
    else:
        call.finish(result, None, False)
)";

nb::handle g_runner;  // `run` above; set at installation, held for the life of the process

// The coroutine of an awaitable made where no loop ran: its first step starts the work on the loop running it.
constexpr const char* kDeferred = R"(
async def deferred(start):
    return await start()
)";

nb::handle g_deferred;  // `deferred` above; set at installation, held for the life of the process

// The rest of a coroutine that start_at_once ran to its first wait, as a task goes on with it: what the task
// sends or throws in goes to the coroutine, and what the coroutine waits on goes to the task.
constexpr const char* kResume = R"(
import types

@types.coroutine
def resume(coroutine, waiting):
    while True:
        try:
            sent = yield waiting
        except GeneratorExit:
            coroutine.close()
            raise
        except BaseException as error:
            try:
                waiting = coroutine.throw(error)
            except StopIteration as done:
                return done.value
        else:
            try:
                waiting = coroutine.send(sent)
            except StopIteration as done:
                return done.value

def reraise(error):
    raise error
)";

nb::handle g_resume;   // `resume` above; set at installation, held for the life of the process
nb::handle g_reraise;  // `reraise` above, likewise
// asyncio's map of each loop's current task (what current_task() reads and a task's step sets); held likewise.
nb::handle g_current_tasks;

// Makes the loop's stand-in task current for the life of the object, and puts back the one it displaced: what
// asyncio's _enter_task and _leave_task do around a task's step, on their map directly.
class StandInCurrent {
 public:
  StandInCurrent(nb::handle loop, nb::handle stand_in) : loop_{loop} {
    displaced_ = nb::borrow(PyDict_GetItemWithError(g_current_tasks.ptr(), loop_.ptr()));
    if (!displaced_.is_valid() && PyErr_Occurred()) throw nb::python_error();
    if (PyDict_SetItem(g_current_tasks.ptr(), loop_.ptr(), stand_in.ptr()) != 0) throw nb::python_error();
  }
  StandInCurrent(const StandInCurrent&) = delete;
  StandInCurrent& operator=(const StandInCurrent&) = delete;
  ~StandInCurrent() {
    // Kept aside: an error of the call itself may be pending while the tasks are swapped back.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    const int restored = displaced_.is_valid() ? PyDict_SetItem(g_current_tasks.ptr(), loop_.ptr(), displaced_.ptr())
                                               : PyDict_DelItem(g_current_tasks.ptr(), loop_.ptr());
    if (restored != 0) PyErr_WriteUnraisable(loop_.ptr());
    PyErr_Restore(type, value, traceback);
  }

 private:
  nb::handle loop_;
  nb::object displaced_;
};

// The interpreter's error of a first step as call_python's runner would report it. An interrupt or exit goes on
// to the loop as well, which a task's step would have let it reach.
zt_core::Error first_step_error(nb::handle loop) {
  nb::python_error error;
  if (error.matches(PyExc_KeyboardInterrupt) || error.matches(PyExc_SystemExit)) {
    nb::object raised = nb::borrow(error.value());
    PyObject* handle = PyObject_CallMethod(loop.ptr(), "call_soon", "OO", g_reraise.ptr(), raised.ptr());
    if (handle == nullptr) PyErr_WriteUnraisable(loop.ptr());
    Py_XDECREF(handle);
  }
  return error_from_python(error);
}

zt_core::Error builtin_error(const nb::builtin_exception& error) {
  PyErr_SetString(error.type() == nb::exception_type::type_error ? PyExc_TypeError : PyExc_RuntimeError, error.what());
  return fetch_python_error();
}

// The starter a deferred coroutine holds: called once, in the coroutine's first step.
class DeferredStart {
 public:
  explicit DeferredStart(detail::Start start) : start_{std::move(start)} {}

  nb::object operator()() {
    if (!start_) throw nb::type_error("a kestrelia awaitable starts once");
    detail::Start start = std::exchange(start_, nullptr);
    return start(TaskLocals::current());
  }

 private:
  detail::Start start_;
};

// One Python call as its task's coroutine sees it.
class PythonCall {
 public:
  PythonCall(std::shared_ptr<detail::CallState> state, MakeAwaitable make, detail::Deliver deliver,
             std::shared_ptr<EventLoop> bridge)
      : state_{std::move(state)}, make_{std::move(make)}, deliver_{std::move(deliver)}, bridge_{std::move(bridge)} {
    link();
  }
  PythonCall(PythonCall&& other) noexcept
      : state_{std::move(other.state_)},
        make_{std::exchange(other.make_, nullptr)},
        deliver_{std::exchange(other.deliver_, nullptr)},
        bridge_{std::move(other.bridge_)} {
    link();
  }
  PythonCall& operator=(PythonCall&&) = delete;
  ~PythonCall() { unlink(); }

  // For the exit hook, once every native task has stopped: drops what the call still holds. `make_` and
  // `deliver_` are native captures of Python objects (the callable a call was made with, a conversion's
  // captures), which the collector cannot see. A call whose task never took its first step still holds `make_`,
  // and its callable often leads back to the task: the coroutine awaited by a sibling call that did start (an
  // Event's wait, say) is reached through it, that coroutine's task holds the loop, and the loop's ready queue
  // holds this call's task. The collector then sees the callable as referenced from outside, finalisation frees
  // none of it, and every call and callback in that cycle outlives the interpreter.
  // The task this call's state holds is let go as well: the task's coroutine holds this call, so that hold is the
  // one edge of their cycle the collector cannot see.
  void let_go() noexcept {
    if (make_) close_unstarted_coroutine();
    MakeAwaitable make = std::exchange(make_, nullptr);
    detail::Deliver deliver = std::exchange(deliver_, nullptr);
    std::shared_ptr<EventLoop> bridge = std::move(bridge_);
    if (state_) {
      state_->queued.reset();
      state_->task.reset();
    }
  }

  // The call's loop closed while its task waited (see end_calls_of): let go of as at exit, and its coroutine, which
  // no step of the loop will ever resume, closed where it waits, as a cancellation would have ended it.
  void end_with(const EventLoop& loop) noexcept {
    if (bridge_.get() != &loop) return;
    nb::object task = state_ ? state_->task_object() : nb::object{};
    const bool started = state_ && state_->started;
    let_go();
    if (!started || !task.is_valid()) return;
    try {
      nb::object coroutine = task.attr("get_coro")();
      if (!coroutine.is_none()) coroutine.attr("close")();
    } catch (nb::python_error& error) {
      error.discard_as_unraisable("kestrelia: closing a Python call's coroutine as its loop closed");
    }
  }

  // Every call alive, most recent first. Guarded by the interpreter lock: calls are made, moved and freed only
  // with it held.
  static std::vector<nb::object> all_alive() {
    std::vector<nb::object> alive;
    for (PythonCall* call = g_first; call != nullptr; call = call->next_)
      if (nb::object object = nb::find(*call); object.is_valid())
        alive.push_back(std::move(object));
      else
        PyErr_Clear();  // the temporary a call is made in, not yet moved into its Python object
    return alive;
  }

  // Makes the awaitable: inside the task's first step, so in the task's context and with the task current. From
  // here on the task is held until it ends: nothing but its maker may hold what it awaits.
  nb::object start() {
    if (!make_) throw nb::type_error("a Python call starts once");
    static nb::handle current_task =
        nb::object{nb::module_::import_("asyncio").attr("current_task")}.release();  // held for the process
    // The task the weak reference names; an eager task factory runs this step inside create_task, before there
    // is one.
    nb::object task = state_->task_object();
    if (!task.is_valid()) task = current_task();
    state_->started = true;
    if (!task.is_none()) state_->task = PyRef::steal(task.release().ptr());
    state_->queued.reset();
    MakeAwaitable make = std::move(make_);
    make_ = nullptr;
    return make();
  }

  void finish(nb::handle result, nb::handle error, bool cancelled_from_outside) {
    if (error.is_none()) {
      deliver(result);
      return;
    }
    zt_core::Error failure = error_from_exception(error);
    if (cancelled_from_outside) {
      std::string message = failure.message();
      failure = zt_core::Error::with_payload(std::move(message), TaskCancelled{}, std::move(failure));
    }
    deliver(std::unexpected(std::move(failure)));
  }

  void deliver(zt_core::Result<nb::handle> outcome) {
    state_->task.reset();
    state_->queued.reset();
    if (!deliver_) return;
    {
      detail::Deliver deliver = std::move(deliver_);
      deliver_ = nullptr;
      deliver(std::move(outcome));
    }  // the call counts as in flight until here
    // The waiter usually calls again at once (the next row of a backtest): stay awake for it.
    if (bridge_) bridge_->linger(detail::kLinger);
  }

 private:
  // The task's coroutine never ran (the loop stopped first) and never will once the interpreter exits; closed,
  // it is freed without the "never awaited" warning, which would tell the user of a fault that is not theirs.
  void close_unstarted_coroutine() noexcept {
    if (!state_) return;
    try {
      nb::object task = state_->task_object();
      if (!task.is_valid()) return;
      nb::object coroutine = task.attr("get_coro")();
      if (!coroutine.is_none()) coroutine.attr("close")();
    } catch (nb::python_error& error) {
      error.discard_as_unraisable("kestrelia: closing a Python call's coroutine at exit");
    }
  }

  void link() noexcept {
    next_ = g_first;
    if (g_first != nullptr) g_first->prev_ = this;
    g_first = this;
  }
  void unlink() noexcept {
    (prev_ != nullptr ? prev_->next_ : g_first) = next_;
    if (next_ != nullptr) next_->prev_ = prev_;
  }

  static inline PythonCall* g_first = nullptr;  // guarded by the interpreter lock
  PythonCall* prev_ = nullptr;
  PythonCall* next_ = nullptr;
  std::shared_ptr<detail::CallState> state_;
  MakeAwaitable make_;
  detail::Deliver deliver_;  // dropped undelivered (task cancelled before its first step), it closes the waiter
  std::shared_ptr<EventLoop> bridge_;
};

nb::object create_task(nb::handle loop, nb::handle coroutine, nb::handle context) {
#if PY_VERSION_HEX >= 0x030B0000
  nb::object copy = call_method(context, names().copy);
  PyObject* args[] = {loop.ptr(), coroutine.ptr(), copy.ptr()};
  static PyObject* kw_context = Py_BuildValue("(s)", "context");
  PyObject* task = PyObject_VectorcallMethod(names().create_task, args, 2, kw_context);
  if (task == nullptr) throw nb::python_error();
  return nb::steal(task);
#else
  // Before 3.11 a task copies the context current at its creation.
  return context.attr("run")(loop.attr("create_task"), coroutine);
#endif
}

// The weak reference a call keeps to its task until the task's first step. Should the task go before it (its loop
// closed with the step still queued), its coroutine, which never ran, is closed on the way: it then goes without
// the "never awaited" warning, which would tell the user of a fault that is not theirs, and its call with it.
// Null, with no error pending, for a task or coroutine that takes no weak reference (a task factory's own type).
PyRef weak_until_started(nb::handle task, nb::handle coroutine) {
  PyObject* coroutine_ref = PyWeakref_NewRef(coroutine.ptr(), nullptr);
  if (coroutine_ref == nullptr) {
    PyErr_Clear();
    return {};
  }
  nb::object closer = NativeCallback::make([coroutine = PyRef::steal(coroutine_ref)](nb::handle) {
    nb::object unstarted = nb::borrow(PyWeakref_GetObject(coroutine.ptr()));
    if (unstarted.is_none()) return;
    try {
      unstarted.attr("close")();
    } catch (nb::python_error& error) {
      error.discard_as_unraisable("kestrelia: closing the coroutine of a task its loop dropped");
    }
  });
  PyObject* task_ref = PyWeakref_NewRef(task.ptr(), closer.ptr());
  if (task_ref == nullptr) PyErr_Clear();
  return PyRef::steal(task_ref);
}

void start_call(nb::handle loop, std::shared_ptr<detail::CallState> state, MakeAwaitable make,
                detail::Deliver deliver, nb::handle context, std::shared_ptr<EventLoop> bridge) {
  if (state->abandoned.load(std::memory_order_acquire)) return;
  nb::object call =
      nb::cast(PythonCall{state, std::move(make), std::move(deliver), std::move(bridge)}, nb::rv_policy::move);
  nb::object task;
  try {
    nb::object coroutine = g_runner(call);
    task = create_task(loop, coroutine, context);
    // A task whose loop drops it before its first step is no fault of anyone's: asyncio would report it as one
    // ("Task was destroyed but it is pending!"). From its first step on, it is held until it ends.
    if (PyObject_SetAttrString(task.ptr(), "_log_destroy_pending", Py_False) != 0) PyErr_Clear();
    // asyncio keeps its tasks by weak references only; until the task's first step the loop's queue holds it. A
    // task factory may have run that step already (an eager one).
    if (!state->started) {
      state->queued = weak_until_started(task, coroutine);
      if (!state->queued) state->task = PyRef::borrow(task);  // held from now on, as after its first step
    }
  } catch (nb::python_error& error) {
    nb::cast<PythonCall&>(call).deliver(std::unexpected(error_from_python(error)));
    return;
  }
}

}  // namespace

namespace detail {

namespace {

// Work on the queue of `loop`, started from that loop's own thread: it goes as far as it can now, usually to its
// end, so the future needs no task of the registry; a future cancelled while the work still waits cancels it from
// this same thread. The work gets a strand and the cancellation is emitted on it: emitted from outside, Boost
// 1.81's co_spawn would queue the news as a raw pointer into the handler it keeps in `cancel`, which this
// callback's end frees.
nb::object start_on_own_loop(const std::shared_ptr<EventLoop>& loop, asio::awaitable<Outcome> work,
                             std::string error_prefix, const zt_core::Executor& on) {
  nb::object future = loop->create_future();
  auto target = std::make_shared<PyRef>(PyRef::borrow(future));
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto settling = settle(std::move(work), loop, std::move(target), std::move(error_prefix), cancel);
  // A caller that makes many futures hands a strand of its own (making one costs a look-up of Asio's service).
  const zt_core::Executor strand = zt_core::make_strand(on);
  // Inside an idle strand the work starts in this call; otherwise its first step is queued, and run below.
  const auto* shared = strand.target<zt_core::SharedStrand>();
  const bool started = shared != nullptr && shared->run_in_place([&] {
    zt_core::start_here(std::move(settling), "awaitable", strand, cancel->slot());
  });
  if (!started) zt_core::spawn_detached(std::move(settling), "awaitable", strand, cancel);
  loop->run_queued();
  if (truthy(call_method(future, names().done))) return future;
  call_method(future, names().add_done_callback, NativeCallback::make([cancel, strand](nb::handle done) {
                if (truthy(call_method(done, names().cancelled)))
                  asio::post(strand, [cancel] { cancel->emit(asio::cancellation_type::terminal); });
              }));
  return future;
}

// A task of the registry, on `on` or on a strand of its own on the I/O threads.
nb::object start_in_registry(const TaskLocals& locals, asio::awaitable<Outcome> work, std::string error_prefix,
                             std::optional<zt_core::Executor> on) {
  nb::object future = locals.loop->create_future();
  auto target = std::make_shared<PyRef>(PyRef::borrow(future));
  auto settling = settle(std::move(work), locals.loop, std::move(target), error_prefix);
  auto& registry = TaskRegistry::instance();
  const std::uint64_t id = on ? registry.spawn(std::move(settling), "awaitable", *std::move(on))
                              : registry.spawn(std::move(settling), "awaitable");
  if (id == 0) {
    // Only during interpreter exit: the work would be stopped at once anyway.
    call_method(future, names().set_exception,
                to_exception(zt_core::Error{"the interpreter is shutting down"}, error_prefix));
    return future;
  }
  call_method(future, names().add_done_callback, NativeCallback::make([id](nb::handle done) {
                if (truthy(call_method(done, names().cancelled))) TaskRegistry::instance().cancel(id);
              }));
  return future;
}

}  // namespace

nb::object start_future(const TaskLocals& locals, asio::awaitable<Outcome> work, std::string error_prefix,
                        std::optional<zt_core::Executor> on) {
  return start_in_registry(locals, std::move(work), std::move(error_prefix), std::move(on));
}

nb::object start_future_on(zt_core::Executor on, asio::awaitable<Outcome> work, std::string error_prefix) {
  // Python code may call in from a step of its own task, outside any job the loop handed the module.
  const zt_core::DrainScope scope;
  // The usual case, told apart without looking the running loop up or copying the context.
  auto loop = loop_of(on);
  if (loop && loop->running_here()) return start_on_own_loop(loop, std::move(work), std::move(error_prefix), on);
  const TaskLocals caller = TaskLocals::current();
  if (loop && loop == caller.loop) return start_on_own_loop(loop, std::move(work), std::move(error_prefix), on);
  return start_in_registry(caller, std::move(work), std::move(error_prefix), std::move(on));
}

nb::object resolved_future(Outcome outcome, const std::string& error_prefix) {
  static nb::handle get_running_loop = nb::object{nb::module_::import_("asyncio").attr("get_running_loop")}.release();
  nb::object future = call_method(get_running_loop(), names().create_future);
  complete(future, outcome, error_prefix);
  return future;
}

nb::object deferred(const char* name, Start start) {
  nb::object coroutine = g_deferred(nb::cast(DeferredStart{std::move(start)}, nb::rv_policy::move));
  nb::str qualified{name};
  coroutine.attr("__name__") = qualified;
  coroutine.attr("__qualname__") = qualified;
  return coroutine;
}

std::shared_ptr<CallState> schedule_call(const TaskLocals& locals, MakeAwaitable make, Deliver deliver) {
  auto state = std::make_shared<CallState>();
  struct InFlight {
    std::shared_ptr<EventLoop> loop;
    explicit InFlight(std::shared_ptr<EventLoop> l) : loop{std::move(l)} { loop->calls_in_flight.fetch_add(1); }
    InFlight(InFlight&& other) noexcept = default;
    ~InFlight() {
      if (loop) loop->calls_in_flight.fetch_sub(1);
    }
  };
  deliver = [deliver = std::move(deliver),
             in_flight = InFlight{locals.loop}](zt_core::Result<nb::handle> outcome) mutable {
    deliver(std::move(outcome));
  };
  locals.loop->post([state, make = std::move(make), deliver = std::move(deliver), context = locals.context,
                     bridge = std::weak_ptr<EventLoop>{locals.loop}](nb::handle loop) mutable {
    start_call(loop, std::move(state), std::move(make), std::move(deliver), context->handle(), bridge.lock());
  });
  return state;
}

void abandon_call(const std::shared_ptr<CallState>& state, const TaskLocals& locals) noexcept {
  state->abandoned.store(true, std::memory_order_release);
  // The task exists only once the loop ran the start job; a job posted now runs after it.
  locals.loop->post([state](nb::handle) {
    if (nb::object task = state->task_object(); task.is_valid()) call_method(task, names().cancel);
  });
}

nb::object CallState::task_object() const {
  if (task) return task.object();
  if (!queued) return {};
  nb::object referent = nb::borrow(PyWeakref_GetObject(queued.ptr()));
  return referent.is_none() ? nb::object{} : referent;
}

zt_core::Error gave_up_error() {
  return zt_core::Error::with_payload(std::string{"the wait for a Python coroutine was cancelled"}, GaveUp{});
}

zt_core::Error not_finished_error() {
  // Its task was ended from outside (its loop closed, or dropped it unstarted), as Task.cancel would have: nothing
  // of the strategy's own failed.
  return zt_core::Error::with_payload(std::string{"CancelledError: "}, TaskCancelled{});
}

void release_unfinished_calls() noexcept {
  // Held while the calls let go: what one drops may free another's task, and with it that call.
  for (nb::object& call : PythonCall::all_alive()) nb::inst_ptr<PythonCall>(call)->let_go();
}

void end_calls_of(const EventLoop& loop) noexcept {
  // Held while the calls end: what one's coroutine lets go of may free another's task, and with it that call.
  try {
    for (nb::object& call : PythonCall::all_alive()) nb::inst_ptr<PythonCall>(call)->end_with(loop);
  } catch (...) {
    PyErr_Clear();  // a call list that could not be made (no memory): what it held stays, as it did before
  }
}

bool bridge_code(nb::handle code) noexcept {
  static PyObject* const runner = PyObject_GetAttrString(g_runner.ptr(), "__code__");  // held for the process
  static PyObject* const resume = PyObject_GetAttrString(g_resume.ptr(), "__code__");  // likewise
  if (runner == nullptr || resume == nullptr) PyErr_Clear();
  return code.ptr() != nullptr && (code.ptr() == runner || code.ptr() == resume);
}

void install_async(nb::module_& module) {
  nb::class_<PythonCall>(module, "_PythonCall", nb::type_slots(kNoConstructorSlots))
      .def("start", &PythonCall::start)
      .def("finish", &PythonCall::finish, nb::arg("result").none(), nb::arg("error").none(),
           nb::arg("cancelled_from_outside"));
  nb::class_<DeferredStart>(module, "_DeferredStart", nb::type_slots(kNoConstructorSlots))
      .def("__call__", &DeferredStart::operator());
  // The builtins go in by name: what runs inside these coroutines (an import, say) looks them up there.
  nb::dict scope;
  scope["__builtins__"] = nb::module_::import_("builtins");
  nb::exec(nb::str(kRunner), scope);
  g_runner = nb::object{scope["run"]}.release();
  nb::exec(nb::str(kDeferred), scope);
  g_deferred = nb::object{scope["deferred"]}.release();
  nb::exec(nb::str(kResume), scope);
  g_resume = nb::object{scope["resume"]}.release();
  g_reraise = nb::object{scope["reraise"]}.release();
  g_current_tasks = nb::object{nb::module_::import_("asyncio.tasks").attr("_current_tasks")}.release();
}

}  // namespace detail

Begun start_at_once(const TaskLocals& locals, MakeAwaitable make) {
  if (!locals.loop->runs_python_at_once())
    return Begun{.outcome = std::nullopt, .locals = locals, .rest = std::move(make)};
  nb::handle loop = locals.loop->loop();
  PyObject* copied = PyContext_Copy(locals.context->ptr());
  if (copied == nullptr) throw nb::python_error();
  Begun begun{.outcome = std::nullopt,
              .locals = TaskLocals{locals.loop, std::make_shared<PyRef>(PyRef::steal(copied))},
              .rest = nullptr};
  nb::handle context = begun.locals.context->handle();
  if (PyContext_Enter(context.ptr()) != 0) throw nb::python_error();
  struct Leave {
    nb::handle context;
    ~Leave() {
      PyObject *type, *value, *traceback;
      PyErr_Fetch(&type, &value, &traceback);
      if (PyContext_Exit(context.ptr()) != 0) PyErr_WriteUnraisable(context.ptr());
      PyErr_Restore(type, value, traceback);
    }
  } leave{context};
  StandInCurrent current{loop, locals.loop->stand_in_task()};
  EventLoop::PythonStep step{*locals.loop};
  nb::object awaitable;
  try {
    awaitable = make();
  } catch (nb::python_error& error) {
    begun.outcome = std::unexpected(error_from_python(error));
    return begun;
  } catch (const nb::builtin_exception& error) {
    begun.outcome = std::unexpected(builtin_error(error));
    return begun;
  }
  if (!PyCoro_CheckExact(awaitable.ptr())) {
    begun.rest = [awaitable = std::make_shared<PyRef>(PyRef::steal(awaitable.release().ptr()))] {
      return awaitable->object();
    };
    return begun;
  }
  PyObject* yielded = nullptr;
  switch (PyIter_Send(awaitable.ptr(), Py_None, &yielded)) {
    case PYGEN_RETURN:
      Py_XDECREF(yielded);
      begun.outcome = zt_core::Result<void>{};
      return begun;
    case PYGEN_ERROR:
      begun.outcome = std::unexpected(first_step_error(loop));
      return begun;
    case PYGEN_NEXT:
      break;
  }
  nb::object rest = g_resume(awaitable, nb::steal(yielded));
  begun.rest = [rest = std::make_shared<PyRef>(PyRef::steal(rest.release().ptr()))] { return rest->object(); };
  return begun;
}

}  // namespace kestrelia::bridge
