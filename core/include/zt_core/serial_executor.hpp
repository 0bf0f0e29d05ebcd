// An executor over a queue that one thread drains in order, for work that must run on a thread the runtime does
// not own (a host language's event loop, say). Timers and sockets of work on it still live on the process-wide
// runtime: their completions are handed to the queue.
//
//   auto strand = asio::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}});
//   asio::co_spawn(strand, run(), asio::detached);  // every step of run() goes through queue->post()
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/strand.hpp>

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
  friend bool operator==(const SerialExecutor& a, const SerialExecutor& b) noexcept { return a.queue_ == b.queue_; }
  friend bool operator!=(const SerialExecutor& a, const SerialExecutor& b) noexcept { return a.queue_ != b.queue_; }

 private:
  std::shared_ptr<SerialQueue> queue_;
  bool never_blocking_ = false;
};

// A strand held behind one pointer, so that an Executor keeps it in place. An asio::strand<Executor> is larger
// than the room an Executor has inside, so each of its copies there is a separate allocation, and Asio makes one
// on nearly every step: every co_spawn, work guard and completed operation asks for a copy with its work tracked.
// Behaves as the strand it holds (the same queue, the same "running in this thread"); work tracking is not
// offered, which changes nothing for a strand over a serial queue, whose queue tracks none. Only for strands
// over a serial queue (as_executor wraps no other): what it does not run at once, it queues.
//
//   const Executor on = as_executor(asio::make_strand(Executor{SerialExecutor{queue}}));
class SharedStrand {
 public:
  explicit SharedStrand(asio::strand<Executor> strand);

  const asio::strand<Executor>& strand() const noexcept { return never_ ? state_->never : state_->possibly; }
  bool running_in_this_thread() const noexcept { return state_->possibly.running_in_this_thread(); }

  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return asio::query(state_->possibly, asio::execution::context);
  }
  // Answered here as the SerialExecutor inside would answer: asking the strand asks its type-erased inner
  // executor, and Boost 1.81 hands the answer to such a query back in a heap allocation. Asio asks this on
  // every copy of an Executor made from a SharedStrand (each co_spawn's work guard, each post).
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
    // From inside the strand, unless never-blocking was required, the strand runs the function at once. That is
    // decided here, the same way, and the rest is queued on the strand without the strand deciding it again:
    // it would ask its type-erased inner executor whether it may block (the allocation above), once for every
    // step a coroutine on the strand takes.
    if (!never_ && running_in_this_thread()) {
      std::decay_t<F> now(std::forward<F>(f));
      now();
      return;
    }
    strand().post(std::forward<F>(f), std::allocator<void>{});
  }

  friend bool operator==(const SharedStrand& a, const SharedStrand& b) noexcept {
    return a.state_->possibly == b.state_->possibly && a.never_ == b.never_;
  }
  friend bool operator!=(const SharedStrand& a, const SharedStrand& b) noexcept { return !(a == b); }

 private:
  struct State {
    asio::strand<Executor> possibly;
    asio::strand<Executor> never;  // the same strand, over its inner executor with never-blocking required
  };
  std::shared_ptr<const State> state_;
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

// `strand` as an Executor: a strand over a serial queue goes in a SharedStrand, any other as it is (its work
// tracking is what keeps the runtime's threads running).
Executor as_executor(asio::strand<Executor> strand);

// The strand behind `executor`, held directly or in a SharedStrand, else null. Points into `executor`.
const asio::strand<Executor>* strand_of(const Executor& executor) noexcept;

// The queue behind `executor` when it is a SerialExecutor or a strand over one, else null.
SerialQueue* serial_queue_of(const Executor& executor) noexcept;

}  // namespace zt_core
