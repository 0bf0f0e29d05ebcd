// kestrelia._bridge_test: native entry points that drive each bridge mechanism from Python, for the test suite
// and bench/bridge_roundtrip.py. Not part of the public API.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "bridge/blocking.hpp"
#include "bridge/call_python.hpp"
#include "bridge/future.hpp"
#include "bridge/interpreter.hpp"
#include "bridge/loop_queue.hpp"
#include "bridge/module.hpp"
#include "bridge/task_registry.hpp"
#include "zt_core/log.hpp"
#include "zt_core/sync/event.hpp"

namespace kestrelia::bridge {

namespace {

namespace nb = nanobind;
using zt_core::Error;
using zt_core::Result;

constexpr std::string_view kPrefix = "bridge test: ";

std::atomic<int> g_cancelled_sleeps{0};
std::atomic<int> g_native_steps{0};  // steps of native work run on a loop by log_then_step_on_loop

std::chrono::nanoseconds duration_of(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>{seconds});
}

// GCC 12 miscompiles a co_await in the condition of an if or while at a coroutine's top level, and destroys
// lambda and aggregate temporaries of a co_await expression twice: awaited values are bound to locals first, and
// calls are built in a statement of their own.
asio::awaitable<Result<PyRef>> sleep_then(std::chrono::nanoseconds duration, PyRef value) {
  const bool slept = co_await zt_core::sleep_for(duration);
  if (!slept) {
    g_cancelled_sleeps.fetch_add(1);
    co_return std::unexpected(Error{"sleep cancelled"});
  }
  co_return std::move(value);
}

asio::awaitable<Result<PyRef>> fail_after(std::chrono::nanoseconds duration, std::string message) {
  [[maybe_unused]] const bool slept = co_await zt_core::sleep_for(duration);
  co_return std::unexpected(Error{std::move(message)});
}

asio::awaitable<Result<long long>> call_repeatedly(TaskLocals locals, std::shared_ptr<PyRef> fn, long long count) {
  long long sum = 0;
  for (long long i = 0; i < count; ++i) {
    auto call = call_python<long long>(
        locals, [fn, i] { return fn->object()(i); },
        [](nb::handle result) -> Result<long long> { return nb::cast<long long>(result); });
    auto value = co_await std::move(call);
    if (!value) co_return std::unexpected(value.error());
    sum += *value;
  }
  co_return sum;
}

asio::awaitable<Result<PyRef>> await_once(TaskLocals locals, std::shared_ptr<PyRef> fn) {
  auto call = call_python<PyRef>(
      locals, [fn] { return fn->object()(); },
      [](nb::handle result) -> Result<PyRef> { return PyRef::borrow(result); });
  co_return co_await std::move(call);
}

asio::awaitable<Result<bool>> log_on_worker(zt_core::log::Level level, std::string target, std::string message,
                                            std::vector<zt_core::log::Field> fields) {
  const bool enabled = zt_core::log::enabled(level, target);
  zt_core::log::emit({level, std::move(target), std::move(message), std::move(fields)});
  co_return enabled;
}

asio::awaitable<Result<void>> drop_on_worker(PyRef object) {
  object.reset();  // on a worker thread, without the lock: a deferred release
  co_return Result<void>{};
}

asio::awaitable<void> log_forever(std::string target) {
  for (;;) {
    ZT_LOG_INFO(target, "still running at {}", std::chrono::steady_clock::now().time_since_epoch().count());
    co_await zt_core::sleep_for(std::chrono::microseconds{200});
  }
}

zt_core::log::Level parse_level(const std::string& name) {
  using zt_core::log::Level;
  if (name == "error") return Level::Error;
  if (name == "warn") return Level::Warn;
  if (name == "info") return Level::Info;
  if (name == "debug") return Level::Debug;
  if (name == "trace") return Level::Trace;
  throw nb::value_error("level must be one of error, warn, info, debug, trace");
}

// A latch that native code blocks on and Python opens: proves a blocking call leaves the lock free.
struct Gate {
  std::mutex mutex;
  std::shared_ptr<zt_core::sync::Event> event = std::make_shared<zt_core::sync::Event>();
  std::atomic<int> waiting{0};
};
Gate& gate() {
  static auto* instance = new Gate;
  return *instance;
}

nb::object to_python(PyRef value) { return value.object(); }

// Work that outlives its caller's interest, as an order the run keeps serving after its caller gave up: it takes
// a cancellation as news, not as its end, and goes on waiting for its gate.
using HeldGate = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
struct Held {
  std::mutex mutex;
  std::vector<std::shared_ptr<HeldGate>> gates;  // guarded by mutex
  std::atomic<int> cancelled{0};
  std::atomic<int> ended{0};
};
Held& held() {
  static auto* instance = new Held;
  return *instance;
}

asio::awaitable<Result<void>> held_until_opened(std::shared_ptr<HeldGate> gate) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto [ec] = co_await gate->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) {
    held().cancelled.fetch_add(1);
    // Heard; the rest of the wait no longer listens.
    std::tie(ec) = co_await gate->async_receive(
        asio::bind_cancellation_slot(asio::cancellation_slot{}, asio::as_tuple(asio::use_awaitable)));
  }
  held().ended.fetch_add(1);
  co_return Result<void>{};
}

}  // namespace

void add_test_module(nb::module_& module) {
  nb::module_ m = module.def_submodule("_bridge_test", "Native entry points that exercise the asyncio bridge.");

  m.def("sleep", [](double seconds, nb::object value) {
    return to_future(sleep_then(duration_of(seconds), PyRef::borrow(value)), &to_python, std::string{kPrefix});
  }, nb::arg("seconds"), nb::arg("value") = nb::none());

  m.def("fail_after", [](double seconds, std::string message) {
    return to_future(fail_after(duration_of(seconds), std::move(message)), &to_python, std::string{kPrefix});
  });

  m.def("call_repeatedly", [](nb::object fn, long long count) {
    auto locals = TaskLocals::current();
    auto shared = std::make_shared<PyRef>(PyRef::borrow(fn));
    return to_future(locals, call_repeatedly(locals, std::move(shared), count),
                     [](long long sum) { return nb::cast(sum); }, std::string{kPrefix});
  }, "Awaits fn(i) for i in range(count) from a native task, one after another; resolves to the sum.");

  m.def("await_once", [](nb::object fn) {
    auto locals = TaskLocals::current();
    auto shared = std::make_shared<PyRef>(PyRef::borrow(fn));
    return to_future(locals, await_once(locals, std::move(shared)), &to_python, std::string{kPrefix});
  }, nb::arg("fn"));

  m.def("log_from_worker", [](std::string level, std::string target, std::string message, nb::dict fields) {
    std::vector<zt_core::log::Field> native_fields;
    for (auto [name, value] : fields) native_fields.push_back({nb::cast<std::string>(name), nb::cast<std::string>(value)});
    return to_future(log_on_worker(parse_level(level), std::move(target), std::move(message), std::move(native_fields)),
                     [](bool enabled) { return nb::cast(enabled); }, std::string{kPrefix});
  }, nb::arg("level"), nb::arg("target"), nb::arg("message"), nb::arg("fields") = nb::dict());

  // Logs `message` on a runtime thread while this thread keeps the lock, and tells whether the worker's log call
  // returned within `limit_ms` all the same.
  m.def("log_while_locked", [](std::string target, std::string message, int limit_ms) {
    auto [tx, rx] = zt_core::sync::oneshot<bool>();
    asio::post(zt_core::runtime().executor(), [tx = std::move(tx), target = std::move(target),
                                               message = std::move(message)]() mutable {
      zt_core::log::emit({zt_core::log::Level::Info, std::move(target), std::move(message), {}});
      (void)tx.send(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds{limit_ms};
    while (!rx.ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return rx.ready();
  });

  // A job of the running loop's next drain, as an order placed from the loop's thread is: it logs `message` at
  // info, then takes one native step, then resolves the returned future.
  m.def("log_then_step_on_loop", [](std::string target, std::string message) {
    auto bridge = EventLoop::running();
    nb::object future = bridge->loop().attr("create_future")();
    auto resolved = std::make_shared<PyRef>(PyRef::borrow(future));
    bridge->post([target = std::move(target), message = std::move(message), resolved](nb::handle) mutable {
      zt_core::log::emit({zt_core::log::Level::Info, std::move(target), std::move(message), {}});
      g_native_steps.fetch_add(1);
      resolved->handle().attr("set_result")(nb::none());
    });
    return future;
  });
  m.def("native_steps", [] { return g_native_steps.load(); });

  m.def("log_enabled", [](std::string level, std::string target) {
    return zt_core::log::enabled(parse_level(level), target);
  });

  m.def("drop_on_worker", [](nb::object value) {
    return to_future(drop_on_worker(PyRef::borrow(value)), std::string{kPrefix});
  });

  m.def("log_forever", [](std::string target) {
    // Detached on purpose: nothing stops it, so the exit path must cope with a worker that keeps logging.
    zt_core::spawn(log_forever(std::move(target)), "log forever").detach();
  });

  m.def("block_on_gate", [] {
    auto& g = gate();
    std::shared_ptr<zt_core::sync::Event> event;
    {
      std::lock_guard lock{g.mutex};
      event = g.event;
    }
    g.waiting.fetch_add(1);
    (void)block_on(event->wait());
    g.waiting.fetch_sub(1);
  }, "Blocks the calling thread, lock released, until open_gate().");
  m.def("gate_waiters", [] { return gate().waiting.load(); });
  m.def("open_gate", [] {
    auto& g = gate();
    std::lock_guard lock{g.mutex};
    g.event->set();
    g.event = std::make_shared<zt_core::sync::Event>();
  });

  // Work on a strand of the running loop's own queue (as a run's requests are), so its future is the one a
  // request gives: it goes on after a cancellation until open_held().
  m.def("held_on_loop", [] {
    auto queue = std::make_shared<LoopQueue>();
    queue->bind(EventLoop::running());
    auto gate = std::make_shared<HeldGate>(zt_core::runtime().executor(), 1);
    {
      std::lock_guard lock{held().mutex};
      held().gates.push_back(gate);
    }
    return to_future_on(zt_core::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}}),
                        held_until_opened(std::move(gate)), [] { return nb::none(); }, std::string{kPrefix});
  });
  m.def("open_held", [] {
    std::vector<std::shared_ptr<HeldGate>> gates;
    {
      std::lock_guard lock{held().mutex};
      gates.swap(held().gates);
    }
    for (auto& gate : gates) gate->try_send(boost::system::error_code{});
  });
  // Keeps the running loop's bridge until the interpreter has finalised, then lets it go on a thread of its own:
  // as native work does that ends after the exit hook (a request still in flight when the process exits).
  m.def("drop_bridge_after_exit", [] {
    static std::shared_ptr<EventLoop> kept;  // touched by this call and the hook below only
    kept = EventLoop::running();
    static const bool registered = Py_AtExit([] {
      std::thread{[bridge = std::move(kept)]() mutable { bridge.reset(); }}.join();
    }) == 0;
    if (!registered) throw std::runtime_error("no room for another finalisation hook");
  });
  m.def("held_counts", [] { return nb::make_tuple(held().cancelled.load(), held().ended.load()); },
        "How many held works heard a cancellation, and how many ended.");

  m.def("hold_back_next_wakeup", [](double seconds) { hold_back_next_wakeup(duration_of(seconds)); },
        "The next wake-up a native thread sends a loop goes out only after `seconds`.");
  m.def("held_back_wakeups", [] { return held_back_wakeups(); });
  m.def("run_queued", [] { EventLoop::running()->run_queued(); },
        "Runs what native threads queued for the running loop now, as native work on the loop's thread does.");
  m.def("cancelled_sleeps", [] { return g_cancelled_sleeps.load(); });
  m.def("live_tasks", [] { return TaskRegistry::instance().size(); });
  m.def("gil_acquisitions", [] { return gil_acquisitions(); });
  m.def("pending_releases", [] { return pending_releases(); });
}

}  // namespace kestrelia::bridge
