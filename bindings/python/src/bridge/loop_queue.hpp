// Native work run on an asyncio loop's own thread. A LoopQueue is a zt_core::SerialQueue: while bound to a loop,
// its jobs run on that loop's thread with the interpreter lock held, in posting order and in the same drain as
// the job that posted them, so native tasks that hand work to each other and to the loop's coroutines never
// wake another thread. Unbound, or once its loop has closed, its jobs run on the runtime's I/O threads, one at a
// time (a strand of them), so a LoopQueue is serial wherever its jobs run.
//
//   auto queue = std::make_shared<LoopQueue>();
//   queue->bind(EventLoop::running());
//   zt_core::spawn_detached(work(), "work", zt_core::Executor{zt_core::SerialExecutor{queue}});
#pragma once

#include <memory>
#include <mutex>

#include <boost/asio/strand.hpp>

#include "bridge/event_loop.hpp"
#include "zt_core/serial_executor.hpp"

namespace kestrelia::bridge {

class LoopQueue final : public zt_core::SerialQueue {
 public:
  LoopQueue();
  void bind(std::shared_ptr<EventLoop> loop);
  void unbind() noexcept;
  // The bound loop, or null.
  std::shared_ptr<EventLoop> loop() const;
  void post(Job job) override;
  // Sockets of work on this queue are watched by the bound loop's selector; unbinding ends their watches, and
  // they wait on the runtime's reactor from then on.
  bool watches_descriptors() const override;
  bool watch(int fd, Interest interest, WatchFn fn) override;
  void unwatch(int fd, Interest interest) override;
  // On the bound loop's thread, lock held, while the loop is open: where and when its jobs run anyway.
  bool runs_jobs_here() const noexcept override;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<EventLoop> loop_;  // guarded by mutex_
  const asio::strand<zt_core::Executor> fallback_;
};

// The loop whose thread runs work on `executor` (a strand over a bound LoopQueue), or null.
std::shared_ptr<EventLoop> loop_of(const zt_core::Executor& executor);

}  // namespace kestrelia::bridge
