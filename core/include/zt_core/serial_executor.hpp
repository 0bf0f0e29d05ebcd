// An executor over a queue that one thread drains in order, for work that must run on a thread the runtime does
// not own (a host language's event loop, say). Timers and sockets of work on it still live on the process-wide
// runtime: their completions are handed to the queue.
//
//   auto strand = asio::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}});
//   asio::co_spawn(strand, run(), asio::detached);  // every step of run() goes through queue->post()
#pragma once

#include <functional>
#include <memory>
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

// The queue behind `executor` when it is a SerialExecutor or a strand over one, else null.
SerialQueue* serial_queue_of(const Executor& executor) noexcept;

}  // namespace zt_core
