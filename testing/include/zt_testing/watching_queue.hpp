// A zt_core::SerialQueue drained by a thread of its own that also waits on descriptors, as a host language's
// event loop does: sockets whose work runs on it are woken there (level-triggered, like asyncio's selector).
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "zt_core/serial_executor.hpp"

namespace zt_testing {

class WatchingQueue final : public zt_core::SerialQueue {
 public:
  WatchingQueue() : wake_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)}, thread_{[this] { run(); }} {}
  ~WatchingQueue() override {
    stop();
    ::close(wake_);
  }
  // Stops the thread and drops what is still queued. From another thread, before the last reference may go on
  // the queue's own (a job holding a strand over it, say).
  void stop() {
    if (!thread_.joinable() || on_thread()) return;
    stopping_ = true;
    signal();
    thread_.join();
    std::deque<Job> left;
    std::map<Key, WatchFn> watches;
    {
      std::lock_guard lock{mutex_};
      left.swap(jobs_);
      watches.swap(watches_);
    }
  }

  void post(Job job) override {
    {
      std::lock_guard lock{mutex_};
      jobs_.push_back(std::move(job));
    }
    signal();
  }
  bool watches_descriptors() const override { return on_thread() && !ended_; }
  bool watch(int fd, Interest interest, WatchFn fn) override {
    if (!watches_descriptors()) return false;
    std::lock_guard lock{mutex_};
    watches_[{fd, interest}] = std::move(fn);
    return true;
  }
  void unwatch(int fd, Interest interest) override {
    std::lock_guard lock{mutex_};
    watches_.erase({fd, interest});
  }
  // Stops watching for good, as a loop that closes does: every watch gets Ended, and none is taken again.
  void end_watches() {
    post([this] {
      ended_ = true;
      std::map<Key, WatchFn> ended;
      {
        std::lock_guard lock{mutex_};
        ended.swap(watches_);
      }
      for (auto& [key, fn] : ended) fn(WatchEvent::Ended);
    });
  }
  bool on_thread() const noexcept { return std::this_thread::get_id() == thread_.get_id(); }
  bool runs_jobs_here() const noexcept override { return on_thread(); }
  // Readiness callbacks run so far.
  int ready_calls() const noexcept { return ready_calls_.load(); }

 private:
  using Key = std::pair<int, Interest>;

  void signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
  }

  void run() {
    while (!stopping_) {
      for (;;) {
        Job job;
        {
          std::lock_guard lock{mutex_};
          if (jobs_.empty()) break;
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
      std::vector<pollfd> fds{{wake_, POLLIN, 0}};
      std::vector<Key> keys;
      {
        std::lock_guard lock{mutex_};
        for (const auto& [key, fn] : watches_) {
          fds.push_back({key.first, static_cast<short>(key.second == Interest::Read ? POLLIN : POLLOUT), 0});
          keys.push_back(key);
        }
      }
      if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
      if (fds[0].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = ::read(wake_, &count, sizeof count);
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        WatchFn fn;
        {
          std::lock_guard lock{mutex_};
          auto it = watches_.find(keys[i - 1]);
          if (it == watches_.end()) continue;  // unwatched meanwhile
          fn = it->second;
        }
        ++ready_calls_;
        fn(WatchEvent::Ready);
      }
    }
  }

  const int wake_;
  std::mutex mutex_;
  std::deque<Job> jobs_;             // guarded by mutex_
  std::map<Key, WatchFn> watches_;  // guarded by mutex_
  bool ended_ = false;               // queue thread only
  std::atomic<bool> stopping_{false};
  std::atomic<int> ready_calls_{0};
  std::thread thread_;  // last: it starts at once
};

}  // namespace zt_testing
