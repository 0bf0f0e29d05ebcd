// An executor over a queue that one thread drains in order, for work that must run on a thread the runtime does
// not own (a host language's event loop, say). Timers and sockets of work on it still live on the process-wide
// runtime: their completions are handed to the queue.
//
//   const auto strand = zt_core::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}});
//   zt_core::spawn_detached(run(), "run", strand);  // every step of run() goes through queue->post()
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/recycling_allocator.hpp>

#include "zt_core/asio.hpp"

namespace zt_core {

class SerialQueue {
 public:
  using Job = std::move_only_function<void()>;
  virtual ~SerialQueue() = default;
  // Runs `job` later, after the jobs posted before it and never at the same time as another job of the queue.
  // Any thread.
  virtual void post(Job job) = 0;

  // Descriptor watching, for a queue whose thread waits on descriptors of its own (a host loop's selector): a
  // socket whose work runs on the queue can then be woken there, where its data is wanted, instead of on an I/O
  // thread that would only hand the data over. The default queue watches nothing.
  enum class Interest : unsigned char { Read, Write };
  enum class WatchEvent : unsigned char {
    Ready,  // the descriptor is ready for the interest (level-triggered: again and again until unwatched)
    Ended,  // the queue stopped watching on its own (its thread's loop went away); never followed by anything
  };
  using WatchFn = std::function<void(WatchEvent)>;
  // Whether watch() would take a descriptor now. From a job of the queue.
  virtual bool watches_descriptors() const { return false; }
  // Calls `fn` as a job of the queue whenever `fd` is ready for `interest`, until unwatch() or Ended; one watch
  // per descriptor and interest. From a job of the queue; false when this queue cannot (any more).
  virtual bool watch(int fd, Interest interest, WatchFn fn) {
    (void)fd, (void)interest, (void)fn;
    return false;
  }
  // Stops a watch before its descriptor is closed; `fn` is not called again. Any thread.
  virtual void unwatch(int fd, Interest interest) { (void)fd, (void)interest; }

  // Whether the calling thread may run a job of this queue in place, now: it is the thread the jobs run on, in a
  // state they may run in (inside a job, or in the host loop's own code between them). The default: never.
  virtual bool runs_jobs_here() const noexcept { return false; }
};

class SerialExecutor {
 public:
  explicit SerialExecutor(std::shared_ptr<SerialQueue> queue) noexcept : queue_{std::move(queue)} {}

  // Timers and sockets belong to the process-wide runtime's context.
  asio::execution_context& query(asio::execution::context_t) const noexcept;
  // execute() always queues. It still answers "possibly" unless never-blocking was required (as post() does),
  // because a strand over it asks this to decide whether a dispatch() from inside the strand may run at once.
  // Answering "never" would queue those too, and Boost 1.81's co_spawn forwards a cancellation to the work's
  // strand by dispatching a raw pointer into the handler it keeps in the canceller's slot: queued, that job can
  // run after the work ended and its canceller was freed.
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    if (never_blocking_) return asio::execution::blocking.never;
    return asio::execution::blocking.possibly;
  }
  SerialExecutor require(asio::execution::blocking_t::never_t) const noexcept {
    SerialExecutor never = *this;
    never.never_blocking_ = true;
    return never;
  }
  SerialExecutor require(asio::execution::blocking_t::possibly_t) const noexcept {
    SerialExecutor possibly = *this;
    possibly.never_blocking_ = false;
    return possibly;
  }

  template <class F>
  void execute(F&& f) const {
    queue_->post(SerialQueue::Job{std::forward<F>(f)});
  }

  SerialQueue* queue() const noexcept { return queue_.get(); }
  const std::shared_ptr<SerialQueue>& shared_queue() const noexcept { return queue_; }
  friend bool operator==(const SerialExecutor& a, const SerialExecutor& b) noexcept { return a.queue_ == b.queue_; }
  friend bool operator!=(const SerialExecutor& a, const SerialExecutor& b) noexcept { return a.queue_ != b.queue_; }

 private:
  std::shared_ptr<SerialQueue> queue_;
  bool never_blocking_ = false;
};

namespace detail {

// A function queued on a SharedStrand, in the strand's own list: one allocation per job, from Asio's per-thread
// cache of small blocks, and no type-erased executor around it.
struct StrandJob {
  StrandJob* next = nullptr;
  void (*finish)(StrandJob* job, bool run) = nullptr;  // runs the function (unless !run), then frees the job
};

template <class F>
struct StrandJobOf final : StrandJob {
  using Allocator = asio::recycling_allocator<StrandJobOf>;
  explicit StrandJobOf(F&& f) : fn{std::move(f)} { finish = &finish_job; }
  static StrandJob* make(F&& f) {
    Allocator allocator;
    StrandJobOf* job = allocator.allocate(1);
    try {
      return new (job) StrandJobOf{std::move(f)};
    } catch (...) {
      allocator.deallocate(job, 1);
      throw;
    }
  }
  static void finish_job(StrandJob* base, bool run) {
    auto* job = static_cast<StrandJobOf*>(base);
    // Freed before it runs: what the function does next may reuse the block (a coroutine's next step, say).
    F fn{std::move(job->fn)};
    job->~StrandJobOf();
    Allocator{}.deallocate(job, 1);
    if (run) fn();
  }
  F fn;
};

// Marks a strand as running on the calling thread while it lives; a thread's marks form a list, innermost first.
class RunningStrand {
 public:
  explicit RunningStrand(const void* strand) noexcept;
  ~RunningStrand();
  RunningStrand(const RunningStrand&) = delete;
  RunningStrand& operator=(const RunningStrand&) = delete;
  // Whether `strand` is marked on the calling thread.
  static bool here(const void* strand) noexcept;

 private:
  const void* strand_;
  RunningStrand* below_;
};

}  // namespace detail

// A strand over a serial queue: its functions run one at a time and in order, each inside a job of the queue,
// and a function dispatched from inside the strand runs at once. One pointer, so an Executor keeps it in place
// (an asio::strand is larger than that room, and Asio copies an executor on nearly every step). Its own lock and
// list instead of Asio's strand service: no mutex pool to look up, no type-erased inner executor to ask whether
// it may block, and a strand that can be entered in place (run_in_place) by a caller on the queue's thread.
//
//   const Executor on = zt_core::make_strand(Executor{SerialExecutor{queue}});
class SharedStrand {
 public:
  explicit SharedStrand(std::shared_ptr<SerialQueue> queue);

  // Whether a function of this strand runs on the calling thread (further up its stack, too).
  bool running_in_this_thread() const noexcept;
  SerialQueue* queue() const noexcept;

  asio::execution_context& query(asio::execution::context_t) const noexcept;
  // A dispatch from inside the strand runs at once, as with any strand, unless never-blocking was required.
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    if (never_) return asio::execution::blocking.never;
    return asio::execution::blocking.possibly;
  }
  SharedStrand require(asio::execution::blocking_t::never_t) const noexcept {
    SharedStrand never = *this;
    never.never_ = true;
    return never;
  }
  SharedStrand require(asio::execution::blocking_t::possibly_t) const noexcept {
    SharedStrand possibly = *this;
    possibly.never_ = false;
    return possibly;
  }

  template <class F>
  void execute(F&& f) const {
    if (!never_ && running_in_this_thread()) {
      std::decay_t<F> now(std::forward<F>(f));
      now();
      return;
    }
    enqueue(state_, detail::StrandJobOf<std::decay_t<F>>::make(std::decay_t<F>(std::forward<F>(f))));
  }

  // Calls `f` inside the strand, now: from inside it, or when nothing of the strand is queued or running and the
  // queue lets the calling thread run its jobs at this moment (SerialQueue::runs_jobs_here); what `f` posts to it
  // meanwhile runs after it, in a job of the queue. False, with `f` not called, otherwise: the caller then queues
  // its work as it would have. For a caller on the queue's thread that would post to the strand only to have the
  // queue run that job next: the hand-off costs more than the work.
  template <class F>
  bool run_in_place(F&& f) const {
    if (running_in_this_thread()) {
      std::forward<F>(f)();
      return true;
    }
    if (!enter()) return false;
    const Entered entered{*this};
    std::forward<F>(f)();
    return true;
  }

  friend bool operator==(const SharedStrand& a, const SharedStrand& b) noexcept {
    return a.state_ == b.state_ && a.never_ == b.never_;
  }
  friend bool operator!=(const SharedStrand& a, const SharedStrand& b) noexcept { return !(a == b); }

 private:
  struct State;
  class Entered {  // inside the strand for its life, on a turn taken by enter()
   public:
    explicit Entered(const SharedStrand& strand) noexcept;
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    const SharedStrand& strand_;
    const detail::RunningStrand running_;
  };
  static void enqueue(const std::shared_ptr<State>& state, detail::StrandJob* job);
  static void run_turn(const std::shared_ptr<State>& state);
  static void give_turn_back(const std::shared_ptr<State>& state);
  bool enter() const;
  std::shared_ptr<State> state_;
  bool never_ = false;
};

// Held by the thread that drains a serial queue while it runs the queue's jobs. Asio keeps the small blocks it
// allocates on every step (coroutine frames, handlers, cancellation slots) for reuse, but only on a thread
// inside one of its own run loops; a host loop's thread would allocate and free each of them anew. A scope
// lends its thread a cache that lasts as long as the thread, so a run's steps on that thread reuse their blocks
// from one job and one drain to the next. Nested and already-served threads (Asio's own) are left as they are.
class DrainScope {
 public:
  DrainScope() noexcept;
  ~DrainScope();
  DrainScope(const DrainScope&) = delete;
  DrainScope& operator=(const DrainScope&) = delete;

 private:
  bool lent_;
};

// A strand over `executor`: a SharedStrand over a serial queue, Asio's strand over anything else (its work
// tracking is what keeps the runtime's threads running). A strand comes back as it is, so that work given one
// shares it instead of nesting a strand in it.
Executor make_strand(Executor executor);

// Whether `executor` is a strand: a SharedStrand, or Asio's strand over an Executor.
bool is_strand(const Executor& executor) noexcept;

// The queue behind `executor` when it is a SerialExecutor or a strand over one, else null.
SerialQueue* serial_queue_of(const Executor& executor) noexcept;

}  // namespace zt_core
