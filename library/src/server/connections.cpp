// The cap on open connections and the choice of the connection to close for a new one.
#include "connections.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "zt_core/descriptors.hpp"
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

Result<std::size_t> configured_follower_cap(const ServerOptions& options) {
  auto cap = configured_cap("KESTRELIA_SERVER_MAX_FOLLOWERS", options.max_followers);
  if (cap && *cap == 0) return fail("ServerOptions::max_followers must be above 0");
  return cap;
}

namespace {

std::string limit_text(const std::optional<std::size_t>& limit) {
  return limit ? std::to_string(*limit) : std::string{"unlimited"};
}

// How the process came by its limit, for the line that says what it has.
std::string limit_origin(const zt_core::DescriptorLimit& limit) {
  if (limit.raise_errno != 0)
    return fmt::format("its soft limit, which could not be raised toward its hard limit of {}: {}",
                       limit_text(limit.hard), std::strerror(limit.raise_errno));
  if (limit.initial != limit.soft)
    return fmt::format("its soft limit, raised from {} toward its hard limit of {}", limit_text(limit.initial),
                       limit_text(limit.hard));
  if (limit.soft == limit.hard) return "its soft limit, which is its hard limit";
  return fmt::format("its soft limit; its hard limit is {}", limit_text(limit.hard));
}

}  // namespace

Result<std::size_t> follower_cap(const ServerOptions& options, std::size_t connections) {
  auto cap = configured_follower_cap(options);
  if (!cap) return cap;
  // The limit as it is now, which the run's own code may have set since the engine raised it.
  rlimit now{};
  if (getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur == RLIM_INFINITY) {
    ZT_LOG_INFO(kLogTarget, "Serving at most {} followers: the process may open any number of file descriptors",
                *cap);
    return cap;
  }
  const auto soft = static_cast<std::size_t>(now.rlim_cur);
  // Where they cannot be counted, as many are taken to be open as are kept for the strategy.
  const std::size_t open = zt_core::open_descriptors().value_or(kStrategyDescriptors);
  const std::size_t kept = open + kStrategyDescriptors + connections;
  const std::size_t room = soft > kept ? (soft - kept) / kDescriptorsPerFollower : 0;
  const std::size_t followers = std::min(*cap, room);
  const zt_core::DescriptorLimit& limit = zt_core::descriptor_limit();
  ZT_LOG_INFO(kLogTarget,
              "Serving at most {} followers{}: the process may open {} file descriptors ({}), of which {} are open, "
              "{} are kept for the strategy's connections and {} for the server's, which leaves room for {} "
              "followers at {} each ({} REST connections at most, a private stream)",
              followers, followers < *cap ? fmt::format(" of the {} asked for", *cap) : std::string{}, soft,
              limit.soft == soft ? limit_origin(limit) : std::string{"its soft limit as the run set it"}, open,
              kStrategyDescriptors, connections, room, kDescriptorsPerFollower, kFollowerRestConnections);
  return followers;
}

}  // namespace kestrelia::server
