// The interpreter as native threads see it: owned references that any thread may drop (a drop without the
// interpreter lock is queued and applied by the next lock holder), and the guarded lock acquisition that worker
// threads use, which refuses once the interpreter has begun to exit.
#pragma once

#include <cstdint>
#include <optional>

#include <nanobind/nanobind.h>

#include "zt_core/thread_signals.hpp"

namespace kestrelia::bridge {

namespace nb = nanobind;

// An owned reference to a Python object, safe to move to and destroy on any thread. Destroyed by a thread that
// holds the interpreter lock, it releases at once; elsewhere it joins the deferred-release queue, so a worker
// never takes the lock just to decref. Once the interpreter is gone, the reference is leaked, never touched.
// Copying would need the lock, so a PyRef only moves; share one through a shared_ptr.
class PyRef {
 public:
  PyRef() noexcept = default;
  // Takes over `object` (a new reference), which may be null.
  static PyRef steal(PyObject* object) noexcept;
  // A further reference to `object`; needs the lock.
  static PyRef borrow(nb::handle object) noexcept;
  PyRef(PyRef&& other) noexcept : object_{other.object_} { other.object_ = nullptr; }
  PyRef& operator=(PyRef&& other) noexcept;
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { reset(); }

  PyObject* ptr() const noexcept { return object_; }
  nb::handle handle() const noexcept { return nb::handle{object_}; }
  // A new reference as a nanobind object; needs the lock.
  nb::object object() const noexcept { return nb::borrow(object_); }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  void reset() noexcept;

 private:
  PyObject* object_ = nullptr;
};

// Releases `object` now when this thread holds the lock, else through the deferred-release queue.
void release(PyObject* object) noexcept;
// Applies every queued release. Needs the lock; cheap when the queue is empty.
void drain_releases() noexcept;
// Releases queued and not yet applied, for tests.
std::size_t pending_releases() noexcept;

// The interpreter lock for native code, refused once the interpreter exits: `WorkerGil gil; if (!gil) return;`.
// Reentrant: a thread that holds the lock already keeps it. An engine thread runs Python under it with the
// program's signal mask (zt_core::ProgramSignalMask): the Python code it runs (a logging handler) may start threads
// and processes, which inherit it.
class WorkerGil {
 public:
  WorkerGil() noexcept;
  ~WorkerGil();
  WorkerGil(const WorkerGil&) = delete;
  WorkerGil& operator=(const WorkerGil&) = delete;
  explicit operator bool() const noexcept { return held_; }

 private:
  bool held_ = false;
  PyGILState_STATE state_{};
  std::optional<zt_core::ProgramSignalMask> program_mask_;  // while the lock is held
};

// How often native code had to acquire a lock it did not hold; tests use it to prove a path never takes it.
std::uint64_t gil_acquisitions() noexcept;

// Work that threads without the lock hand over to the next holder (the log records of worker threads, which never
// wait for the lock), done wherever Python is about to see what native code did: at the start of each loop drain
// and at the end of each blocking call. Set once; `run` needs the lock.
void set_handed_over_work(void (*run)()) noexcept;
// Does that work now. Needs the lock; cheap when there is none.
void run_handed_over_work() noexcept;

// While one lives on the thread that holds the lock, the log records that thread writes are handed over like a
// worker's instead of going to Python's logging at once; the outermost one does the handed-over work when it ends.
// A loop's drain holds them: native work it runs (an order the strategy placed) writes its bytes before Python's
// logging handlers run, and Python still sees the records before anything that follows the drain.
class HoldRecords {
 public:
  HoldRecords() noexcept;
  ~HoldRecords();
  HoldRecords(const HoldRecords&) = delete;
  HoldRecords& operator=(const HoldRecords&) = delete;
};
// True inside a HoldRecords on this thread.
bool records_held() noexcept;

// Lifecycle. Running until the exit hook starts; from then on only the exiting thread touches Python.
bool interpreter_running() noexcept;
// Called by the exit hook, lock held: refuses further WorkerGil entries and waits, with the lock released, until
// every thread that entered has left.
void close_worker_entry();
// Called once Python has finalised: from then on references are leaked instead of released.
void mark_interpreter_gone() noexcept;

}  // namespace kestrelia::bridge
