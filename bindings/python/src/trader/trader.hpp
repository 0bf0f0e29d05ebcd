// What a kestrelia.trader.Trader holds: its live trader and the receiving ends of the update streams it
// subscribed to.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kestrelia/trader/exchange_trader.hpp"
#include "trader/classes.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/serial_executor.hpp"
#include "zt_core/sync/mutex.hpp"

namespace kestrelia::trader::binding {

// A position or wallet stream's receiving end. Each update goes to exactly one listener: the listeners queue on
// the mutex, and the holder takes the next list, first from `returned` (lists a cancelled listener never got,
// oldest first), then from the stream.
template <class T>
struct Queue {
  explicit Queue(zt_core::sync::mpsc::Receiver<std::vector<T>> rx) : rx{std::move(rx)} {}

  std::optional<std::vector<T>> take_returned() {
    std::lock_guard lock{returned_mutex};
    if (returned.empty()) return std::nullopt;
    auto values = std::move(returned.front());
    returned.pop_front();
    return values;
  }

  zt_core::sync::AsyncMutex mutex;
  zt_core::sync::mpsc::Receiver<std::vector<T>> rx;
  std::mutex returned_mutex;
  std::deque<std::vector<T>> returned;
};

// Every field is read and written with the interpreter lock held; the pending futures hold shares of their own.
struct PyTrader {
  std::shared_ptr<ExchangeTrader> trader;
  // Where its calls start, one after the other in the order they were made: each takes its place in line at the
  // venue's pace before the next begins, so one account's burst is served in the order it was asked.
  zt_core::Executor calls = zt_core::make_strand(zt_core::runtime().executor());
  // Never read itself: the source of a fresh receiver per listen call.
  std::optional<Receiver<UnifiedOrderUpdate>> order_update_rx;
  std::shared_ptr<Queue<UnifiedPosition>> position_update_rx;
  std::shared_ptr<Queue<UnifiedBalance>> wallet_update_rx;
};

}  // namespace kestrelia::trader::binding
