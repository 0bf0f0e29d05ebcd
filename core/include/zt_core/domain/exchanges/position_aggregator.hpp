// Streams of unified records built on a connector's own stream: `UnifiedPositionListener` and
// `UnifiedWalletListener`, and `forward_unified`, the one task that turns raw messages into unified lists.
//
//   auto raw = co_await listen_positions();
//   if (!raw) co_return std::unexpected(raw.error());
//   co_return forward_unified<Raw, UnifiedPosition>(std::move(*raw), [](const Raw& m) { return convert(m); });
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/mpsc.hpp"

namespace zt_core::domain::exchanges {

namespace position_aggregator {

class UnifiedPositionListener : public traits::BaseClient {
 public:
  [[nodiscard]] virtual std::string debug() const = 0;
  [[nodiscard]] virtual asio::awaitable<Result<sync::mpsc::Receiver<std::vector<entities::UnifiedPosition>>>>
  listen_unified_positions() const = 0;
};

}  // namespace position_aggregator

namespace wallet_aggregator {

class UnifiedWalletListener : public traits::BaseClient {
 public:
  [[nodiscard]] virtual std::string debug() const = 0;
  [[nodiscard]] virtual asio::awaitable<Result<sync::mpsc::Receiver<std::vector<entities::UnifiedBalance>>>>
  listen_unified_wallet() const = 0;
};

}  // namespace wallet_aggregator

// Starts the task that converts each raw message into a list of unified records and returns the unified
// queue. The task ends when the raw stream ends or as soon as nobody holds the unified queue any more (which
// drops the raw queue in turn); a message that does not convert is logged (target "zt_core::domain::exchanges")
// and skipped, so one bad frame never ends the stream, and one that converts to nothing tells nothing.
template <class Raw, class U>
sync::mpsc::Receiver<std::vector<U>> forward_unified(sync::mpsc::Receiver<Raw> raw,
                                                     std::function<Result<std::vector<U>>(const Raw&)> convert) {
  auto [tx, rx] = sync::mpsc::unbounded<std::vector<U>>();
  auto pump = [](sync::mpsc::Receiver<Raw> raw, sync::mpsc::Sender<std::vector<U>> tx,
                 std::function<Result<std::vector<U>>(const Raw&)> convert) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
      // Raced against the consumer's drop: a consumer that left ends the task at once, and with it the raw
      // stream and whatever subscription feeds it, even while no message comes.
      auto next = co_await (raw.recv() || tx.closed());
      if (next.index() == 1) co_return;
      auto& message = std::get<0>(next);
      if (!message) co_return;  // the raw stream ended
      auto unified = convert(*message);
      if (!unified) {
        ZT_LOG_ERROR("zt_core::domain::exchanges", "dropping a stream message that did not convert: {}",
                     unified.error().message());
        continue;
      }
      if (unified->empty()) continue;  // every record left out: nothing to tell
      if (!tx.try_send(std::move(*unified))) co_return;  // the unified queue's receiver is gone
    }
  };
  // Owned by its channels: it stops when either end closes, so it is detached on purpose.
  spawn(pump(std::move(raw), std::move(tx), std::move(convert)), "forward_unified").detach();
  return std::move(rx);
}

}  // namespace zt_core::domain::exchanges
