// The cap on open connections and the choice of the connection to close for a new one.
#include "connections.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "zt_core/log.hpp"

namespace kestrelia::server {

std::optional<ConnectionActivity::Clock::rep> ConnectionActivity::closable_since(
    Clock::time_point now, Clock::duration write_stall) const noexcept {
  const std::int64_t word = word_.load();
  if (word == kBusy) return std::nullopt;
  const Clock::rep since = word / 2;
  if (word % 2 == kWriting && now.time_since_epoch().count() - since < write_stall.count()) return std::nullopt;
  return since;
}

bool ConnectionTable::make_room() {
  open_.remove_if([](const Open& open) { return open.session.done(); });
  if (open_.size() < cap_) return true;
  const auto now = ConnectionActivity::Clock::now();
  auto oldest = open_.end();
  ConnectionActivity::Clock::rep oldest_since = 0;
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    const auto since = it->activity->closable_since(now, write_stall_);
    if (!since || (oldest != open_.end() && *since >= oldest_since)) continue;
    oldest = it;
    oldest_since = *since;
  }
  if (oldest == open_.end()) return false;
  // Cancelling ends the session's wait for a request or its write; its socket closes as its frame unwinds, on its
  // own strand.
  oldest->session.cancel();
  open_.erase(oldest);
  return true;
}

void ConnectionTable::add(std::shared_ptr<const ConnectionActivity> activity, zt_core::Task session) {
  open_.push_back(Open{std::move(activity), std::move(session)});
}

asio::awaitable<void> ConnectionTable::close() {
  auto open = std::move(open_);
  open_.clear();
  for (Open& connection : open) connection.session.cancel();
  for (const Open& connection : open) co_await connection.session.join();
}

namespace {

// `variable` when it is set, else `fallback`.
Result<std::size_t> configured_cap(std::string_view variable, std::size_t fallback) {
  const char* value = std::getenv(std::string{variable}.c_str());
  if (value == nullptr || *value == '\0') return fallback;
  const std::string_view text{value};
  std::size_t cap = 0;
  const auto [end, parsed] = std::from_chars(text.data(), text.data() + text.size(), cap);
  if (parsed != std::errc{} || end != text.data() + text.size() || cap == 0)
    return fail(fmt::format("{} must be a whole number above 0, not {}", variable, text));
  return cap;
}

}  // namespace

Result<std::size_t> connection_cap(const ServerOptions& options) {
  auto cap = configured_cap("KESTRELIA_SERVER_MAX_CONNECTIONS", options.max_connections);
  if (!cap) return cap;
  if (*cap == 0) return fail("ServerOptions::max_connections must be above 0");
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return cap;
  const auto half = std::max<std::size_t>(1, static_cast<std::size_t>(limit.rlim_cur / 2));
  if (*cap <= half) return cap;
  ZT_LOG_INFO(kLogTarget, "Serving at most {} connections, half of the process's {} file descriptors", half,
              limit.rlim_cur);
  return half;
}

Result<std::size_t> follower_cap(const ServerOptions& options) {
  auto cap = configured_cap("KESTRELIA_SERVER_MAX_FOLLOWERS", options.max_followers);
  if (cap && *cap == 0) return fail("ServerOptions::max_followers must be above 0");
  return cap;
}

}  // namespace kestrelia::server
