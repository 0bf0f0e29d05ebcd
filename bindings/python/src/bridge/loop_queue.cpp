// Jobs of native work on an asyncio loop's thread, or on the I/O threads when no loop takes them.
#include "bridge/loop_queue.hpp"

#include <boost/asio/post.hpp>

#include "zt_core/runtime.hpp"

namespace kestrelia::bridge {

void LoopQueue::bind(std::shared_ptr<EventLoop> loop) {
  std::lock_guard lock{mutex_};
  loop_ = std::move(loop);
}

void LoopQueue::unbind() noexcept {
  std::shared_ptr<EventLoop> old;
  {
    std::lock_guard lock{mutex_};
    old.swap(loop_);
  }
  if (old) old->end_watches(this);
}

bool LoopQueue::watches_descriptors() const {
  auto bound = loop();
  return bound && bound->watches_descriptors();
}

bool LoopQueue::watch(int fd, Interest interest, WatchFn fn) {
  auto bound = loop();
  return bound && bound->watch(fd, interest, this, std::move(fn));
}

void LoopQueue::unwatch(int fd, Interest interest) {
  if (auto bound = loop()) bound->unwatch(fd, interest);
}

bool LoopQueue::runs_jobs_here() const noexcept {
  // Not once the loop has closed: its jobs then run on the I/O threads, and one run here could overlap them.
  auto bound = loop();
  return bound && bound->on_own_thread() && !bound->closed();
}

std::shared_ptr<EventLoop> LoopQueue::loop() const {
  std::lock_guard lock{mutex_};
  return loop_;
}

namespace {

// A job the loop drops unrun (it closed first) goes to the I/O threads instead: it may be a step of a task that
// would otherwise never run again.
class Rescued {
 public:
  Rescued(zt_core::SerialQueue::Job job, asio::strand<zt_core::Executor> fallback)
      : job_{std::move(job)}, fallback_{std::move(fallback)} {}
  Rescued(Rescued&& other) noexcept : job_{std::exchange(other.job_, nullptr)}, fallback_{other.fallback_} {}
  Rescued& operator=(Rescued&&) = delete;
  ~Rescued() {
    if (job_) asio::post(fallback_, std::move(job_));
  }
  void operator()() {
    auto job = std::exchange(job_, nullptr);
    job();
  }

 private:
  zt_core::SerialQueue::Job job_;
  asio::strand<zt_core::Executor> fallback_;
};

}  // namespace

LoopQueue::LoopQueue() : fallback_{asio::make_strand(zt_core::runtime().executor())} {}

void LoopQueue::post(Job job) {
  if (auto bound = loop()) {
    bound->post([job = Rescued{std::move(job), fallback_}](nb::handle) mutable { job(); });
    return;
  }
  asio::post(fallback_, std::move(job));
}

std::shared_ptr<EventLoop> loop_of(const zt_core::Executor& executor) {
  auto* queue = dynamic_cast<LoopQueue*>(zt_core::serial_queue_of(executor));
  return queue ? queue->loop() : nullptr;
}

}  // namespace kestrelia::bridge
