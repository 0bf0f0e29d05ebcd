// The registry of live bridge tasks.
#include "bridge/task_registry.hpp"

#include "zt_core/immortal.hpp"

namespace kestrelia::bridge {

// Removes the task's entry when its coroutine frame goes, whether it finished, failed or was cancelled.
struct TaskRegistry::Forget {
  TaskRegistry* registry;
  std::uint64_t id;
  ~Forget() { registry->forget(id); }
};

TaskRegistry& TaskRegistry::instance() {
  // Immortal: worker threads may still end tasks while static destructors run.
  static zt_core::Immortal<TaskRegistry> registry;
  return *registry;
}

asio::awaitable<void> TaskRegistry::tracked(asio::awaitable<void> work, TaskRegistry* registry, std::uint64_t id) {
  Forget forget{registry, id};
  co_await std::move(work);
}

std::uint64_t TaskRegistry::spawn(asio::awaitable<void> work, std::string name) {
  return spawn(std::move(work), std::move(name), zt_core::runtime().executor());
}

std::uint64_t TaskRegistry::spawn(asio::awaitable<void> work, std::string name, zt_core::Executor executor) {
  // Held across the spawn so the entry exists before the task can end and forget it (a task starts only once
  // posted to its strand, so forget() cannot run inside this call).
  std::lock_guard lock{mutex_};
  if (shut_down_) return 0;
  const std::uint64_t id = next_id_++;
  tasks_.emplace(id, zt_core::spawn(tracked(std::move(work), this, id), std::move(name), std::move(executor)));
  return id;
}

void TaskRegistry::cancel(std::uint64_t id) noexcept {
  std::lock_guard lock{mutex_};
  if (auto it = tasks_.find(id); it != tasks_.end()) it->second.cancel();
}

std::size_t TaskRegistry::size() const {
  std::lock_guard lock{mutex_};
  return tasks_.size();
}

void TaskRegistry::forget(std::uint64_t id) noexcept {
  std::lock_guard lock{mutex_};
  if (auto it = tasks_.find(id); it != tasks_.end()) {
    it->second.detach();  // it is ending on its own; dropping the handle must not cancel anything
    tasks_.erase(it);
  }
  if (tasks_.empty()) ended_.notify_all();
}

bool TaskRegistry::shutdown(std::chrono::milliseconds limit) {
  std::unique_lock lock{mutex_};
  shut_down_ = true;
  for (auto& [_, task] : tasks_) task.cancel();
  return ended_.wait_for(lock, limit, [this] { return tasks_.empty(); });
}

}  // namespace kestrelia::bridge
