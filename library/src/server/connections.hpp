// The cap on the server's open connections. Past it the connection idle the longest is closed to make room, and
// a new connection is refused when every open one is busy, so that connections left open by clients can never use
// up the descriptors the trader needs for the exchange and the management service.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>

#include "kestrelia/error.hpp"
#include "kestrelia/server/server.hpp"
#include "zt_core/client/rest/common.hpp"
#include "zt_core/runtime.hpp"

namespace kestrelia::server {

// What a connection does, as the cap sees it: it waits for a request (idle, since when), handles one (busy), or
// writes its answer (since the write last made progress). Idle from its accept, so that connections never sent
// anything are closed in the order they came; then its session writes it, and the accept loop reads it from
// another thread.
class ConnectionActivity {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionActivity() noexcept { idle(); }
  void idle() noexcept { stamp(kIdle); }
  void busy() noexcept { word_.store(kBusy); }
  // An answer's write begins, or has just made progress.
  void writing() noexcept { stamp(kWriting); }

  // Whether a new connection may take this one's place at `now`, and then since when it has been idle: while it
  // waits for a request, or once its answer's write has made no progress for `write_stall`, since a client that
  // never reads would otherwise hold its place as busy until the I/O time-out.
  [[nodiscard]] std::optional<Clock::rep> closable_since(Clock::time_point now,
                                                         Clock::duration write_stall) const noexcept;

 private:
  // One word, so that the accept loop never reads one state's time with another state's kind: the time in clock
  // ticks (never negative on the monotonic clock) times two, plus the kind.
  static constexpr std::int64_t kBusy = -1;
  static constexpr std::int64_t kIdle = 0;
  static constexpr std::int64_t kWriting = 1;
  void stamp(std::int64_t kind) noexcept { word_.store(Clock::now().time_since_epoch().count() * 2 + kind); }

  std::atomic<std::int64_t> word_{kBusy};
};

// The open connections; touched by the accept loop only. Dropping the table closes every connection.
class ConnectionTable {
 public:
  ConnectionTable(std::size_t cap, ConnectionActivity::Clock::duration write_stall)
      : cap_{cap}, write_stall_{write_stall} {}

  // Room for one more connection, closing the one idle the longest when the table is full (a write stalled past
  // write_stall counts as idle); false when every open connection is busy and the new one must be refused.
  [[nodiscard]] bool make_room();
  void add(std::shared_ptr<const ConnectionActivity> activity, zt_core::Task session);
  // Cancels every session and waits until each has ended: a request in flight (a follower being built) is over
  // by the time it returns.
  [[nodiscard]] asio::awaitable<void> close();
  [[nodiscard]] std::size_t cap() const noexcept { return cap_; }

 private:
  struct Open {
    std::shared_ptr<const ConnectionActivity> activity;
    zt_core::Task session;
  };
  std::size_t cap_;
  ConnectionActivity::Clock::duration write_stall_;
  std::list<Open> open_;
};

// The cap to apply: ServerOptions::max_connections or KESTRELIA_SERVER_MAX_CONNECTIONS, and never more than half
// of the process's descriptor limit, which stays in reserve for the rest of the run.
[[nodiscard]] Result<std::size_t> connection_cap(const ServerOptions& options);
// The most followers the server is asked to keep: ServerOptions::max_followers or KESTRELIA_SERVER_MAX_FOLLOWERS.
[[nodiscard]] Result<std::size_t> configured_follower_cap(const ServerOptions& options);

// The most one follower holds open at once: its REST connections (every REST client of its account shares one pool,
// which holds at most zt_core::client::rest::common::kFollowerConnections, dials included) and its private stream.
// Its call to the management service comes before either is opened, over the server's one channel. Idle, it holds
// one REST connection and its stream: what a catch-up opened beside that one is closed within seconds of its last
// use (HttpClientConfig::spare_idle_timeout), with no later request needed to trim it.
inline constexpr std::size_t kFollowerRestConnections = zt_core::client::rest::common::kFollowerConnections;
inline constexpr std::size_t kDescriptorsPerFollower = kFollowerRestConnections + 1;
// Kept for the strategy beyond what it holds open as the server starts: its REST connections as a burst adds
// some, a stream redialling while the old connection closes, the data service's, gRPC's own.
inline constexpr std::size_t kStrategyDescriptors = 64;

// The most followers the server keeps: the configured cap, held to what the process's descriptors leave once
// those open now, kStrategyDescriptors and the server's `connections` have theirs, at kDescriptorsPerFollower
// each. Logs what the process has and how many followers that leaves.
[[nodiscard]] Result<std::size_t> follower_cap(const ServerOptions& options, std::size_t connections);

}  // namespace kestrelia::server
