// The cap on the server's open connections. Past it the oldest idle connection is closed to make room, and a
// new connection is refused when every open one is busy, so that connections left open by clients can never use
// up the descriptors the trader needs for the exchange and the management service.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>

#include "kestrelia/error.hpp"
#include "kestrelia/server/server.hpp"
#include "zt_core/runtime.hpp"

namespace kestrelia::server {

// Whether a connection waits for a request (idle, and since when) or handles one. Idle from its accept, so that
// connections never sent anything are closed in the order they came; then its session writes it, and the
// accept loop reads it from another thread.
class ConnectionActivity {
 public:
  ConnectionActivity() noexcept { idle(); }
  void idle() noexcept { since_.store(std::chrono::steady_clock::now().time_since_epoch().count()); }
  void busy() noexcept { since_.store(kBusy); }
  [[nodiscard]] bool is_idle() const noexcept { return since_.load() != kBusy; }
  // Larger for a connection that went idle later; meaningful only while idle.
  [[nodiscard]] std::chrono::steady_clock::rep idle_since() const noexcept { return since_.load(); }

 private:
  static constexpr std::chrono::steady_clock::rep kBusy = -1;
  std::atomic<std::chrono::steady_clock::rep> since_{kBusy};
};

// The open connections; touched by the accept loop only. Dropping the table closes every connection.
class ConnectionTable {
 public:
  explicit ConnectionTable(std::size_t cap) : cap_{cap} {}

  // Room for one more connection, closing the oldest idle one when the table is full; false when every open
  // connection is busy and the new one must be refused.
  [[nodiscard]] bool make_room();
  void add(std::shared_ptr<const ConnectionActivity> activity, zt_core::Task session);
  [[nodiscard]] std::size_t cap() const noexcept { return cap_; }

 private:
  struct Open {
    std::shared_ptr<const ConnectionActivity> activity;
    zt_core::Task session;
  };
  std::size_t cap_;
  std::list<Open> open_;
};

// The cap to apply: ServerOptions::max_connections or KESTRELIA_SERVER_MAX_CONNECTIONS, and never more than half
// of the process's descriptor limit, which stays in reserve for the rest of the run.
[[nodiscard]] Result<std::size_t> connection_cap(const ServerOptions& options);

}  // namespace kestrelia::server
