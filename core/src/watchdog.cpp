// The watchdog behind the per-row time limits: a list of calls ordered by due time and one lazily re-armed timer.
#include "zt_core/watchdog.hpp"

#include <mutex>

namespace zt_core {

struct Watchdog::Core : std::enable_shared_from_this<Core> {
  std::mutex mutex;
  // Every use of the timer (arming, cancelling) happens under `mutex`: the timer's own handler arms it again
  // from whichever I/O thread it fired on.
  std::optional<asio::steady_timer> timer;
  Entry* first = nullptr;  // the list, earliest due first
  Entry* last = nullptr;
  bool armed = false;  // a wait is pending, set to fire at `armed_at`
  Clock::time_point armed_at{};
  std::uint64_t generation = 0;  // tells a superseded wait from the current one
  bool closed = false;

  void link(Entry& entry) {
    // Calls of one owner share one limit, so a new call nearly always belongs at the end.
    Entry* after = last;
    while (after != nullptr && after->due_ > entry.due_) after = after->prev_;
    entry.prev_ = after;
    entry.next_ = after != nullptr ? after->next_ : first;
    (entry.next_ != nullptr ? entry.next_->prev_ : last) = &entry;
    (after != nullptr ? after->next_ : first) = &entry;
    entry.linked_ = true;
  }

  void unlink(Entry& entry) noexcept {
    (entry.prev_ != nullptr ? entry.prev_->next_ : first) = entry.next_;
    (entry.next_ != nullptr ? entry.next_->prev_ : last) = entry.prev_;
    entry.prev_ = entry.next_ = nullptr;
    entry.linked_ = false;
  }

  // Called with `mutex` held.
  void arm(Clock::time_point due) {
    if (!timer) timer.emplace(zt_core::runtime().executor());
    armed = true;
    armed_at = due;
    const std::uint64_t current = ++generation;
    timer->expires_at(due);  // a pending wait, if any, ends with operation_aborted and is ignored
    timer->async_wait([self = shared_from_this(), current](boost::system::error_code ec) {
      if (!ec) self->fire(current);
    });
  }

  void fire(std::uint64_t current) {
    std::lock_guard lock{mutex};
    if (closed || current != generation) return;
    armed = false;
    const auto now = Clock::now();
    while (first != nullptr && first->due_ <= now) {
      Entry* expired = first;
      unlink(*expired);
      expired->expire();
    }
    if (first != nullptr) arm(first->due_);
  }
};

Watchdog::Watchdog() : core_{std::make_shared<Core>()} {}

Watchdog::~Watchdog() {
  std::lock_guard lock{core_->mutex};
  core_->closed = true;
  if (core_->timer) core_->timer->cancel();
}

void Watchdog::watch(Entry& entry, Clock::time_point due) {
  std::lock_guard lock{core_->mutex};
  entry.due_ = due;
  core_->link(entry);
  // While the timer is set no later than this call's due time, its firing re-arms it for this call.
  if (!core_->armed || due < core_->armed_at) core_->arm(due);
}

void Watchdog::unwatch(Entry& entry) noexcept {
  std::lock_guard lock{core_->mutex};
  if (entry.linked_) core_->unlink(entry);
}

}  // namespace zt_core
