// Whether a websocket peer is still there: any frame it sends (data, ping, pong or close) proves it. A connection's
// control handler touches the record for every control frame, and read_watched ends a read that has waited
// longer than an idle limit without any frame, or past a deadline, by aborting the connection.
//
//   auto liveness = std::make_shared<Liveness>();
//   ControlHandler on_control = [liveness](ControlKind, std::string_view) { liveness->touch(); };
//   Incoming in = co_await read_watched(transport, liveness, {.idle_limit = 60s});   // Failed (TimedOut) when silent
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "zt_core/asio.hpp"
#include "zt_core/client/ws/transport.hpp"

namespace zt_core::client::ws {

class Liveness {
 public:
  Liveness() noexcept { touch(); }
  // From any thread.
  void touch() noexcept { last_.store(std::chrono::steady_clock::now().time_since_epoch().count()); }
  [[nodiscard]] std::chrono::steady_clock::time_point last() const noexcept {
    return std::chrono::steady_clock::time_point{std::chrono::steady_clock::duration{last_.load()}};
  }

 private:
  std::atomic<std::chrono::steady_clock::rep> last_{0};
};

struct ReadLimits {
  // No frame of any kind for this long while the read waits: the peer is taken for gone. Zero: no limit.
  std::chrono::steady_clock::duration idle_limit = std::chrono::steady_clock::duration::zero();
  // The read must have brought a message by then, whatever else arrived.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The connection's control frames do not touch the liveness (its peer answers in messages): the idle limit's
  // error then says that no message came.
  bool messages_only = false;
};

// One read from `transport`, from a task on its strand, watched against `limits`. The wait counts from the read's
// start. When a limit runs out the connection is aborted and the read ends as Failed with TimedOut, whose text
// says which limit it was. Without limits it is the transport's own read.
[[nodiscard]] asio::awaitable<Incoming> read_watched(std::shared_ptr<WsTransport> transport,
                                                     std::shared_ptr<Liveness> liveness, ReadLimits limits);

}  // namespace zt_core::client::ws
