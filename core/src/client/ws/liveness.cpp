// A read watched by a timer on the connection's strand: the timer wakes at the earlier of the idle limit (counted
// from the last frame) and the deadline, and either aborts the connection or, when a frame came meanwhile, sleeps
// again until the new limit.
#include "zt_core/client/ws/liveness.hpp"

#include <fmt/format.h>

namespace zt_core::client::ws {

namespace {

using Clock = std::chrono::steady_clock;

enum class Expiry : unsigned char { None, Idle, Deadline };

// Touched on the connection's strand only: by the reading task and by the timer's handler.
struct Watch {
  explicit Watch(const Executor& executor) : timer{executor} {}
  asio::steady_timer timer;
  bool done = false;
  Expiry expiry = Expiry::None;
};

std::string duration_text(Clock::duration d) {
  const auto ms = std::chrono::round<std::chrono::milliseconds>(d).count();
  return ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}ms", ms);
}

std::string idle_text(const ReadLimits& limits) {
  if (limits.messages_only)
    return fmt::format("no message, not even the answer to a ping, for {}: the peer is taken for gone",
                       duration_text(limits.idle_limit));
  return fmt::format("no frame of any kind for {}: the peer is taken for gone", duration_text(limits.idle_limit));
}

void arm(std::shared_ptr<Watch> watch, std::weak_ptr<WsTransport> transport, std::shared_ptr<Liveness> liveness,
         ReadLimits limits) {
  auto due = Clock::time_point::max();
  if (limits.idle_limit > Clock::duration::zero()) due = liveness->last() + limits.idle_limit;
  if (limits.deadline) due = std::min(due, *limits.deadline);
  watch->timer.expires_at(due);
  auto& timer = watch->timer;
  timer.async_wait([watch = std::move(watch), transport = std::move(transport), liveness = std::move(liveness),
                    limits](const boost::system::error_code& ec) mutable {
    // A wake-up already on its way when the read ended finds `done`: the connection is no longer the read's.
    if (ec || watch->done) return;
    const auto now = Clock::now();
    if (limits.deadline && now >= *limits.deadline)
      watch->expiry = Expiry::Deadline;
    else if (limits.idle_limit > Clock::duration::zero() && now - liveness->last() >= limits.idle_limit)
      watch->expiry = Expiry::Idle;
    if (watch->expiry == Expiry::None) {
      arm(std::move(watch), std::move(transport), std::move(liveness), limits);  // a frame came meanwhile
      return;
    }
    if (auto open = transport.lock()) open->abort();
  });
}

}  // namespace

asio::awaitable<Incoming> read_watched(std::shared_ptr<WsTransport> transport, std::shared_ptr<Liveness> liveness,
                                       ReadLimits limits) {
  if (limits.idle_limit <= Clock::duration::zero() && !limits.deadline) co_return co_await transport->read();
  liveness->touch();  // the silence counts from the read's start: nobody listened before it
  auto watch = std::make_shared<Watch>(transport->executor());
  arm(watch, transport, liveness, limits);
  Incoming in = co_await transport->read();
  watch->done = true;
  watch->timer.cancel();
  switch (watch->expiry) {
    case Expiry::None:
      if (in.kind == Incoming::Kind::Text || in.kind == Incoming::Kind::Binary) liveness->touch();
      co_return in;
    case Expiry::Idle:
      co_return Incoming{Incoming::Kind::Failed, {},
                         WsClientError{WsClientError::Kind::TimedOut, idle_text(limits)}};
    case Expiry::Deadline:
      co_return Incoming{Incoming::Kind::Failed, {},
                         WsClientError{WsClientError::Kind::TimedOut, "no message came before the read's deadline"}};
  }
  co_return in;
}

}  // namespace zt_core::client::ws
