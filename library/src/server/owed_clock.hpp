// When a follower next tries what it owes its account (a cancel, a look-up, a copy; what is owed lives in its
// Counterparts, see counterparts.hpp): after a back-off that grows with each round of refusals, and at once when
// its exchange is heard from again. The follower's watcher hands the try to the replay once it is due, so that it
// runs in the follower's turn.
//
//   OwedClock owed{500ms, 30s};
//   const auto wait = owed.refused();  // 500 ms, then 1 s, 2 s, ... 30 s while the exchange refuses
//   owed.held(800ms);                  // a try met the exchange's hold: the next comes as it ends, the waits as they were
//   owed.answered();                   // a request went through: the back-off starts over, a try comes at once
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "zt_core/asio.hpp"
#include "zt_core/sync/mpsc.hpp"
#include "zt_core/utils/backoff.hpp"

namespace kestrelia::server {

class OwedClock {
 public:
  using Clock = std::chrono::steady_clock;
  OwedClock(Clock::duration first, Clock::duration limit) : backoff_{first, limit} {}

  // A try was refused and something is still owed: the next try comes after this round's wait, unless one is set
  // already, and never before `hold` (the wait the exchange's refusal named) has passed. The wait until the next try.
  Clock::duration refused(Clock::duration hold = {});
  // A try was held back unsent by the exchange's hold on such calls, which lasts `left` longer: no refusal, so the
  // waits do not grow, and the next try comes once that hold has passed. The wait until the next try.
  Clock::duration held(Clock::duration left);
  // Nothing is owed any more: the waits start over.
  void nothing_owed();
  // The follower's exchange answers again (a placement or a cancel of its went through) or its order stream is
  // back: the waits start over, and what refusals left owed is tried at once, not after a wait that grew while
  // the exchange was away. A look-up answered does not count: what is refused right after it would be tried again
  // at once, and again.
  void answered();
  void stream_back();
  // Something new is owed that needs no wait (a copy owed again): a try at once.
  void due_now();
  // When the next try is due; nullopt while none is set.
  [[nodiscard]] std::optional<Clock::time_point> due() const;
  // Claims the try that is due, once per time set.
  [[nodiscard]] bool take_due();
  // Until a new time is set: false once cancelled.
  [[nodiscard]] asio::awaitable<bool> changed();

 private:
  // The waits start over, and a try comes at once.
  void start_over_locked();
  void wake();
  // Guards backoff_, refused_ and due_.
  mutable std::mutex mutex_;
  zt_core::utils::Backoff backoff_;
  // Whether a try was refused since the waits last started over.
  bool refused_ = false;
  std::optional<Clock::time_point> due_;
  // Sender and receiver of the wake-ups changed() waits for.
  std::pair<zt_core::sync::mpsc::Sender<bool>, zt_core::sync::mpsc::Receiver<bool>> wake_ =
      zt_core::sync::mpsc::unbounded<bool>();
};

}  // namespace kestrelia::server
