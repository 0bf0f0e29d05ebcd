// The live tasks the bridge spawned for Python. A Python future cancels its task through here, and the exit hook
// stops them all before the interpreter finalises, so no task touches Python after it has gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "zt_core/runtime.hpp"

namespace kestrelia::bridge {

class TaskRegistry {
 public:
  static TaskRegistry& instance();

  // Spawns `work` on the process-wide runtime and tracks it until it ends. Returns its id, or 0 (work dropped)
  // once shut down.
  std::uint64_t spawn(asio::awaitable<void> work, std::string name);
  // The same on a strand of `executor`.
  std::uint64_t spawn(asio::awaitable<void> work, std::string name, zt_core::Executor executor);
  // Cancels the task if it still runs; any thread.
  void cancel(std::uint64_t id) noexcept;
  std::size_t size() const;
  // Refuses new tasks, cancels every live one and waits up to `limit` for them to end. True when all ended.
  bool shutdown(std::chrono::milliseconds limit);

 private:
  struct Forget;
  static asio::awaitable<void> tracked(asio::awaitable<void> work, TaskRegistry* registry, std::uint64_t id);
  void forget(std::uint64_t id) noexcept;

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::map<std::uint64_t, zt_core::Task> tasks_;  // guarded by mutex_
  std::uint64_t next_id_ = 1;                     // guarded by mutex_
  bool shut_down_ = false;                        // guarded by mutex_
};

}  // namespace kestrelia::bridge
