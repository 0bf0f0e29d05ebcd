// A zt_core::SerialQueue that only the test drains, as a host language's event loop drains its own: what runs on
// a SerialExecutor over it, and in which order, is then up to the test.
#pragma once

#include <deque>
#include <mutex>

#include "zt_core/serial_executor.hpp"

namespace zt_testing {

class ManualQueue final : public zt_core::SerialQueue {
 public:
  void post(Job job) override {
    std::lock_guard lock{mutex_};
    jobs_.push_back(std::move(job));
  }
  // Whether the test's thread counts as the one the jobs run on, outside drain() too (a host loop's own code).
  void set_runs_jobs_here(bool runs) noexcept { runs_jobs_here_ = runs; }
  bool runs_jobs_here() const noexcept override { return runs_jobs_here_; }
  std::size_t queued() {
    std::lock_guard lock{mutex_};
    return jobs_.size();
  }
  // Runs what is queued, and what that queues, until nothing is left; the number of jobs run.
  int drain() {
    int ran = 0;
    for (;;) {
      Job job;
      {
        std::lock_guard lock{mutex_};
        if (jobs_.empty()) return ran;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
      ++ran;
    }
  }

 private:
  std::mutex mutex_;
  std::deque<Job> jobs_;
  bool runs_jobs_here_ = false;
};

}  // namespace zt_testing
