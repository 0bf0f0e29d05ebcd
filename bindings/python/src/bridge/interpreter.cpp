// Owned references, the deferred-release queue and the worker gate in front of the interpreter lock.
#include "bridge/interpreter.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrelia::bridge {

namespace {

enum class Phase { Running, Exiting, Gone };

std::atomic<Phase> g_phase{Phase::Running};
// The thread that runs the exit hook and, after it, the interpreter's finalisation: the one thread still allowed
// to touch Python once the exit began.
std::atomic<std::thread::id> g_exit_thread{};
std::atomic<int> g_inside{0};  // threads between WorkerGil entry and exit
std::atomic<std::uint64_t> g_acquisitions{0};
std::atomic<void (*)()> g_handed_over{nullptr};

std::mutex g_release_mutex;
std::vector<PyObject*> g_releases;        // guarded by g_release_mutex
bool g_pending_call_scheduled = false;    // guarded by g_release_mutex

bool may_touch_python() noexcept {
  switch (g_phase.load(std::memory_order_acquire)) {
    case Phase::Running: return PyGILState_Check() != 0;
    case Phase::Exiting: return std::this_thread::get_id() == g_exit_thread.load(std::memory_order_relaxed);
    case Phase::Gone: return false;
  }
  return false;
}

// Runs on the main thread at its next check of the interpreter's eval breaker, lock held.
int drain_pending(void*) {
  {
    std::lock_guard lock{g_release_mutex};
    g_pending_call_scheduled = false;
  }
  drain_releases();
  return 0;
}

void defer(PyObject* object) noexcept {
  const Phase phase = g_phase.load(std::memory_order_acquire);
  if (phase == Phase::Gone) return;  // the interpreter is gone: leaking is the only safe choice
  bool schedule = false;
  {
    std::lock_guard lock{g_release_mutex};
    g_releases.push_back(object);
    // While exiting, the exit hook drains the queue itself; pending calls would no longer run.
    if (phase == Phase::Running && !g_pending_call_scheduled) schedule = g_pending_call_scheduled = true;
  }
  // Py_AddPendingCall needs no lock. It makes sure the queue drains even when no loop drain or log record
  // comes along to do it; a full pending-call table only delays the drain to the next lock holder.
  if (schedule && Py_AddPendingCall(&drain_pending, nullptr) != 0) {
    std::lock_guard lock{g_release_mutex};
    g_pending_call_scheduled = false;
  }
}

}  // namespace

PyRef PyRef::steal(PyObject* object) noexcept {
  PyRef ref;
  ref.object_ = object;
  return ref;
}

PyRef PyRef::borrow(nb::handle object) noexcept {
  Py_XINCREF(object.ptr());
  return steal(object.ptr());
}

PyRef& PyRef::operator=(PyRef&& other) noexcept {
  if (this != &other) {
    reset();
    object_ = other.object_;
    other.object_ = nullptr;
  }
  return *this;
}

void PyRef::reset() noexcept {
  if (PyObject* object = std::exchange(object_, nullptr)) release(object);
}

void release(PyObject* object) noexcept {
  if (object == nullptr) return;
  if (may_touch_python())
    Py_DECREF(object);
  else
    defer(object);
}

void drain_releases() noexcept {
  std::vector<PyObject*> batch;
  for (;;) {
    {
      std::lock_guard lock{g_release_mutex};
      if (g_releases.empty()) return;
      batch.swap(g_releases);
    }
    // Outside the mutex: a release may run a destructor that drops further references.
    for (PyObject* object : batch) Py_DECREF(object);
    batch.clear();
  }
}

std::size_t pending_releases() noexcept {
  std::lock_guard lock{g_release_mutex};
  return g_releases.size();
}

WorkerGil::WorkerGil() noexcept {
  g_inside.fetch_add(1, std::memory_order_seq_cst);
  const Phase phase = g_phase.load(std::memory_order_seq_cst);
  const bool allowed = phase == Phase::Running ||
                       (phase == Phase::Exiting && std::this_thread::get_id() == g_exit_thread.load());
  if (!allowed) {
    if (g_inside.fetch_sub(1) == 1) g_inside.notify_all();
    return;
  }
  state_ = PyGILState_Ensure();
  if (state_ == PyGILState_UNLOCKED) g_acquisitions.fetch_add(1, std::memory_order_relaxed);
  held_ = true;
  program_mask_.emplace();
}

WorkerGil::~WorkerGil() {
  if (!held_) return;
  drain_releases();  // a release may run a finaliser of the program's
  program_mask_.reset();
  PyGILState_Release(state_);
  if (g_inside.fetch_sub(1) == 1) g_inside.notify_all();
}

void set_handed_over_work(void (*run)()) noexcept { g_handed_over.store(run, std::memory_order_release); }

void run_handed_over_work() noexcept {
  if (auto* run = g_handed_over.load(std::memory_order_acquire)) run();
}

namespace {
thread_local int t_records_held = 0;
}  // namespace

HoldRecords::HoldRecords() noexcept { ++t_records_held; }

HoldRecords::~HoldRecords() {
  if (--t_records_held == 0) run_handed_over_work();
}

bool records_held() noexcept { return t_records_held > 0; }

std::uint64_t gil_acquisitions() noexcept { return g_acquisitions.load(std::memory_order_relaxed); }

bool interpreter_running() noexcept { return g_phase.load(std::memory_order_acquire) == Phase::Running; }

void close_worker_entry() {
  g_exit_thread.store(std::this_thread::get_id());
  g_phase.store(Phase::Exiting, std::memory_order_seq_cst);
  // Threads already past the gate may be waiting for the lock this thread holds: let them finish.
  nb::gil_scoped_release unlocked;
  for (int inside = g_inside.load(); inside != 0; inside = g_inside.load()) g_inside.wait(inside);
}

void mark_interpreter_gone() noexcept { g_phase.store(Phase::Gone, std::memory_order_release); }

}  // namespace kestrelia::bridge
