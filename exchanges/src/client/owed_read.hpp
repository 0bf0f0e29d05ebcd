// A read the venue owes an answer to, asked for by an update or a reconnection: tried, and tried again after each
// failure along a growing wait, until the venue answers it or the one who asked gives up. The one retry loop of the
// unified listeners' read-backs and of the Binance position requests.
//
//   OwedRead read{retry};                               // retry: a zt_core::utils::BackoffPolicy
//   auto answer = co_await read.until_answered(tries);  // tries: ReadTries<std::vector<UnifiedPosition>>
//   if (!answer) co_return;                             // given up: the receiver is gone, or the run stopped
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "zt_core/asio.hpp"
#include "zt_core/error.hpp"
#include "zt_core/utils/backoff.hpp"

namespace zt_exchanges::client {

// What the tries of one kind of read do, without the reader's state.
template <class T>
struct ReadTries {
  using Clock = std::chrono::steady_clock;
  // One try, bounded by its request's own deadline. Nothing: given up (the receiver is gone, the run stopped).
  std::function<asio::awaitable<std::optional<zt_core::Result<T>>>()> attempt;
  // Waits until `due`, or less when the venue came back meanwhile; false: given up.
  std::function<asio::awaitable<bool>(Clock::time_point due)> pause;
  // Says that a try failed, and in how long the next one goes.
  std::function<void(const zt_core::Error& why, Clock::duration wait)> failed;
};

// Touched by one task alone.
class OwedRead {
 public:
  using Clock = std::chrono::steady_clock;

  explicit OwedRead(zt_core::utils::BackoffPolicy policy) : backoff_{policy} {}

  // The venue's answer, or nothing as soon as a try or a pause gives up. An answer starts the growing wait over:
  // the next read owed, after a later update or reconnection, waits the first wait again after a failure.
  template <class T>
  [[nodiscard]] asio::awaitable<std::optional<T>> until_answered(const ReadTries<T>& tries) {
    for (;;) {
      auto trying = tries.attempt();
      auto answer = co_await std::move(trying);
      if (!answer) co_return std::nullopt;
      if (*answer) {
        backoff_.reset();
        co_return std::move(**answer);
      }
      const Clock::duration wait = backoff_.next();
      tries.failed(answer->error(), wait);
      auto pausing = tries.pause(Clock::now() + wait);
      if (!co_await std::move(pausing)) co_return std::nullopt;
    }
  }

 private:
  zt_core::utils::Backoff backoff_;
};

}  // namespace zt_exchanges::client
