// The native side of one asyncio event loop. Native threads hand it jobs, which run on the loop's thread under
// the interpreter lock. The loop watches an eventfd of ours (add_reader), so posting never takes the lock and one
// wake-up serves every job queued before the loop gets to them. A loop that cannot watch a descriptor is woken
// through call_soon_threadsafe instead, which does take the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "bridge/interpreter.hpp"
#include "zt_core/serial_executor.hpp"

namespace kestrelia::bridge {

namespace detail {

// Whether staying awake pays: in a backtest the other side answers within microseconds, in a live run a callback
// answers only after the order it places has made its network round trip, and every poll is a core spent for
// nothing. After a few polls in a row that came away empty-handed a side parks at once, and tries again now and
// then in case the work has changed.
class Patience {
 public:
  bool worth_it() noexcept {
    if (misses_.load(std::memory_order_relaxed) < kMissesToGiveUp) return true;
    return calls_.fetch_add(1, std::memory_order_relaxed) % kRetryEvery == 0;
  }
  void outcome(bool answered) noexcept {
    if (answered)
      misses_.store(0, std::memory_order_relaxed);
    else if (misses_.load(std::memory_order_relaxed) < kMissesToGiveUp)
      misses_.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  static constexpr unsigned kMissesToGiveUp = 4;
  static constexpr unsigned kRetryEvery = 64;
  std::atomic<unsigned> misses_{0};
  std::atomic<unsigned> calls_{0};
};

}  // namespace detail

class EventLoop : public std::enable_shared_from_this<EventLoop> {
 public:
  // Runs on the loop's thread with the lock held; `loop` is the asyncio loop. A Python error it throws is
  // reported through sys.unraisablehook and does not stop the jobs after it.
  using Job = std::move_only_function<void(nb::handle loop)>;

  // The bridge of the loop running in this thread, created on first use. Needs the lock; where no loop runs it
  // raises the RuntimeError of asyncio.get_running_loop().
  static std::shared_ptr<EventLoop> running();
  // Closes every bridge and drops the jobs still queued; for the exit hook, lock held.
  static void close_all();

  // Queues `job`. False, with the job dropped, once the loop has closed: a queued job whose loop closes is
  // dropped unrun, so whatever it owns (a oneshot sender, say) tells its waiter.
  bool post(Job job);
  // The same, but a job the closed loop refuses is left with the caller.
  bool try_post(Job& job);
  bool closed() const;
  // Calls `fn` once as the loop closes, on the thread that closes it (at once when it has closed already), unless
  // the token handed back is gone by then: for native work that lives on the loop and must end with it, where no
  // job of the loop will ever run again to tell it.
  using Closer = std::function<void()>;
  [[nodiscard]] std::shared_ptr<Closer> when_closed(Closer fn);
  // Runs the queued jobs now, and those they queue in turn. On the loop's thread, lock held; does nothing inside
  // drain() unless a job there runs a Python call's first step (PythonStep). For a caller on the loop's thread
  // whose next step is in the queue (native work it just handed to a queue this loop drains), so the step runs
  // before the caller goes on instead of on a later loop iteration.
  void run_queued();
  // Waits up to `budget`, with the lock released, for a job to arrive and runs what came. On the loop's thread,
  // lock held, right after answering a native waiter: a caller that sends its next call at once (a backtest,
  // row after row) then finds the loop awake instead of paying for its wake-up. Does nothing inside drain(), and
  // nothing while lingering keeps coming away empty-handed (a live run, whose callers do not call again at once).
  void linger(std::chrono::nanoseconds budget);
  // The asyncio loop; valid while the loop is open. Needs the lock.
  nb::handle loop() const noexcept { return nb::handle{loop_}; }
  // Whether native work may run a Python call to its first wait right here: on the loop's thread, lock held,
  // inside a drain the loop itself started (not one run from inside Python code, whose frame would then see
  // another coroutine run in the middle of one of its calls), and only while that drain has kept the loop from its
  // own callbacks for less than kTurnEvery. Past that a call goes as a task, which the loop runs on its next turn:
  // what waits in asyncio's queue (a caller's cancellation, a time limit's timer) is heard between two callbacks
  // of a replay whose callbacks never wait, instead of once the replay has ended.
  bool runs_python_at_once() const noexcept;
  static constexpr std::chrono::milliseconds kTurnEvery{2};
  // Whether this loop is the one running in this thread now. Needs the lock.
  bool running_here() const;
  // Whether the caller is on the loop's thread and holds the interpreter lock: where the loop's jobs run.
  bool on_own_thread() const noexcept;
  // Python calls of native waiters scheduled as tasks and not yet answered: while there are any, a new call
  // goes after them as a task too, so the calls keep their order.
  std::atomic<int> calls_in_flight{0};
  // Marks the first step of a Python call that a job runs at once, for the life of the object: the native work
  // that step asks for may run inside it (run_queued), and no other call is begun at once meanwhile.
  class PythonStep {
   public:
    explicit PythonStep(EventLoop& loop) noexcept : loop_{loop}, was_{std::exchange(loop.python_step_, true)} {}
    PythonStep(const PythonStep&) = delete;
    PythonStep& operator=(const PythonStep&) = delete;
    ~PythonStep() { loop_.python_step_ = was_; }

   private:
    EventLoop& loop_;
    bool was_;
  };
  // Descriptor watches for the native sockets of work that runs on this loop (SerialQueue::watch): the loop's
  // selector wakes its thread for them, and `fn` runs in a drain, so the work it hands on runs in the same turn.
  // A watch ends (fn gets Ended) when the loop drops it or closes, or through end_watches(). `owner` names
  // whoever registered it, for end_watches().
  // Whether watch() would take a descriptor: on the loop's thread, lock held, a loop that can watch descriptors.
  bool watches_descriptors() const;
  bool watch(int fd, zt_core::SerialQueue::Interest interest, const void* owner, zt_core::SerialQueue::WatchFn fn);
  // Any thread: without the lock, or off the loop's thread, the selector lets go of it in a job of the loop.
  void unwatch(int fd, zt_core::SerialQueue::Interest interest);
  // Ends every watch of `owner` (their fn gets Ended, on the caller's thread). Any thread.
  void end_watches(const void* owner);
  // A new future of this loop: loop.create_future(), made without that method's Python frame where the loop
  // keeps asyncio's own. Lock held, loop open.
  nb::object create_future();
  // A finished task of this loop, made on first use: the current task while such a call runs, so that what
  // asks for it there (asyncio.timeout, say) finds a task as it would inside one of its own. Lock held.
  nb::handle stand_in_task();

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

 private:
  struct ReaderHandle;
  struct ScheduledDrain;
  struct Watch;
  struct WatchHolder;
  using WatchKey = std::pair<int, zt_core::SerialQueue::Interest>;
  // Runs `job` in a drain of its own, started here: what the job posts runs in the same drain. Loop's thread.
  void drain_with(Job job);
  // Drops the selector's registration of `key` if it still belongs to `watch`: at once on the loop's thread with
  // the lock held, in a job of the loop from anywhere else.
  void forget_watch(const WatchKey& key, const std::shared_ptr<Watch>& watch);
  explicit EventLoop(nb::handle loop) : loop_{loop.ptr()} {}
  static std::shared_ptr<EventLoop> create(nb::handle loop);

  enum class Wake : unsigned char { Other, ByDescriptor };
  void drain(Wake wake = Wake::Other);  // on the loop's thread
  void run_batch(nb::handle loop);       // the rest of draining_, in order
  // A loop that closes ends the Python calls still under way on it (ByLoop); the exit hook leaves them to
  // release_unfinished_calls (AtExit).
  enum class Closing : unsigned char { ByLoop, AtExit };
  void close(Closing closing = Closing::ByLoop) noexcept;
  void signal();
  // A new reference to the loop, or null once closed. Needs the lock; for calls into the loop from outside a job.
  nb::object open_loop() const;
  // A wake-up from the loop's own thread: a drain in the loop's next iteration, without a system call.
  void signal_here();

  mutable std::mutex mutex_;
  std::vector<Job> jobs_;     // guarded by mutex_
  bool wake_pending_ = false;  // guarded by mutex_: a wake-up is on its way, later posts need not send one
  bool closed_ = false;        // guarded by mutex_
  std::vector<std::weak_ptr<Closer>> closers_;  // guarded by mutex_
  std::atomic<bool> queued_{false};  // jobs_ is not empty; read without the mutex by linger()
  bool draining_now_ = false;  // loop thread only
  bool drain_under_python_ = false;  // loop thread only: the drain in progress was run from Python code
  bool python_step_ = false;         // loop thread only: a job runs a Python call's first step
  std::chrono::steady_clock::time_point drain_began_{};  // loop thread only: when the outermost drain began
  PyRef stand_in_task_;  // guarded by the interpreter lock
  // asyncio's future class when the loop's create_future is asyncio's own (which only makes one for the loop),
  // else null. Set when the bridge is made; guarded by the interpreter lock.
  PyRef future_class_;
  detail::Patience linger_patience_;  // loop thread only
  std::vector<Job> draining_;  // loop thread only; keeps its capacity between drains
  std::size_t batch_next_ = 0;  // loop thread only: the next job of draining_ to run
  // The loop watches wake_fd_ (add_reader took it); else it is woken through call_soon_threadsafe. Set once, as
  // the bridge is made.
  bool reader_ = false;
  // The loop's eventfd, closed with the loop (-1 from then on): what the bridge made for a loop goes with it, not
  // with the last native work to let go of the bridge. Written under mutex_, which a wake-up holds to write to it.
  std::atomic<int> wake_fd_{-1};
  std::atomic<bool> fd_signaled_{false};  // a wake-up was written to wake_fd_ and not yet read
  std::thread::id thread_;     // the loop's thread
  PyRef drain_soon_;  // guarded by the interpreter lock: the callable signal_here() schedules, made on first use
  // Borrowed while the loop holds our reader: an open bridge then always has a live loop, and jobs run only while
  // the loop calls us.
  PyObject* loop_ = nullptr;
  // Owned when there is no reader (the loop cannot watch descriptors). A wake-up there is a call into the loop
  // itself, made by whichever thread posted, and a post's wake-up goes out after its job is queued: a drain the
  // loop ran anyway (a linger, a wake-up already on its way) can take the job first, and the caller awaiting it
  // may then finish, close the loop and drop it before the wake-up is sent. A borrowed loop could be freed
  // memory by then; owned, it is at worst closed, which call_soon_threadsafe refuses cleanly and which closes the
  // bridge. It also keeps a later loop at the same address from being taken for this one. Guarded by mutex_;
  // null once closed.
  PyRef owned_loop_;
  mutable std::mutex watch_mutex_;
  std::map<WatchKey, std::shared_ptr<Watch>> watches_;  // guarded by watch_mutex_
};

// For tests: the next wake-up a thread other than the loop's sends goes out only after `duration` (for a loop
// with a reader: after it is marked as sent, before it is written), and how many wake-ups were held back so far.
void hold_back_next_wakeup(std::chrono::nanoseconds duration) noexcept;
int held_back_wakeups() noexcept;

// What a task carries from the Python caller that started it: the caller's loop and a copy of its context.
// Coroutines the task hands back to Python run on that loop, in a copy of that context.
struct TaskLocals {
  std::shared_ptr<EventLoop> loop;
  std::shared_ptr<PyRef> context;  // a contextvars.Context

  // The loop running in this thread and a copy of the current context. Needs the lock; raises where no loop runs.
  static TaskLocals current();
  // The same, or nothing where no loop runs in this thread. Needs the lock.
  static std::optional<TaskLocals> if_running();
};

}  // namespace kestrelia::bridge
