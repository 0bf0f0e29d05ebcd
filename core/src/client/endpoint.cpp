// KESTRELIA_ENDPOINTS: parsed once into a host table, then applied to every base URL.
#include "zt_core/client/endpoint.hpp"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "zt_core/log.hpp"
#include "zt_core/text/case.hpp"

namespace zt_core::client {

namespace {

constexpr std::string_view kTarget = "zt_core::client::endpoint";

struct Target {
  bool tls = false;
  std::string authority;  // address[:port] as written
};

using Table = std::map<std::string, Target, std::less<>>;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_host_name(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The target of one entry, or why it cannot be used.
std::variant<Target, std::string> parse_target(std::string_view text) {
  auto url = boost::urls::parse_uri(text);
  if (!url) return std::string{"the target is not a URL like http://127.0.0.1:41234"};
  const auto scheme = url->scheme_id();
  using boost::urls::scheme;
  if (scheme != scheme::http && scheme != scheme::https && scheme != scheme::ws && scheme != scheme::wss)
    return std::string{"the target's scheme must be http, https, ws or wss"};
  if (!url->has_authority() || url->encoded_host().empty()) return std::string{"the target has no host"};
  if (url->has_userinfo()) return std::string{"the target may not carry credentials"};
  if (url->has_port() && url->port_number() == 0) return std::string{"the target's port is not a port number"};
  if ((!url->encoded_path().empty() && url->encoded_path() != "/") || url->has_query() || url->has_fragment())
    return std::string{"the target may not have a path or query"};
  return Target{scheme == scheme::https || scheme == scheme::wss, std::string{url->encoded_host_and_port()}};
}

void add_entry(std::string_view entry, Table& table) {
  const auto warn = [&](std::string_view reason) {
    ZT_LOG_WARN(kTarget, "ignoring {} entry \"{}\": {}", kEndpointsVariable, entry, reason);
  };
  const auto equals = entry.find('=');
  if (equals == std::string_view::npos) return warn("expected host=scheme://address:port");
  const std::string host = zt_core::text::ascii_lower(trim(entry.substr(0, equals)));
  if (!is_host_name(host)) return warn("the host must be a bare host name or address, without scheme or port");
  auto target = parse_target(trim(entry.substr(equals + 1)));
  if (auto* reason = std::get_if<std::string>(&target)) return warn(*reason);
  if (table.contains(host))
    ZT_LOG_WARN(kTarget, "{} maps {} more than once; the last entry wins", kEndpointsVariable, host);
  table.insert_or_assign(host, std::get<Target>(std::move(target)));
}

Table parse_table(std::string_view text) {
  Table table;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto entry = trim(text.substr(0, comma));
    if (!entry.empty()) add_entry(entry, table);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return table;
}

Table read_table() {
  const char* text = std::getenv(std::string{kEndpointsVariable}.c_str());
  return text == nullptr ? Table{} : parse_table(text);
}

// Read once; reload_endpoints() replaces the table. The variable is parsed outside the lock because parsing
// logs, and a log sink may need locks of its own (the Python bridge takes the GIL).
std::mutex g_mutex;
std::optional<Table> g_table;
std::atomic<std::uint64_t> g_generation{0};

std::optional<Target> find(const Table& table, std::string_view host) {
  auto it = table.find(zt_core::text::ascii_lower(host));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<Target> lookup(std::string_view host) {
  {
    std::lock_guard lock{g_mutex};
    if (g_table) return find(*g_table, host);
  }
  Table table = read_table();
  std::lock_guard lock{g_mutex};
  if (!g_table) g_table = std::move(table);
  return find(*g_table, host);
}

std::string_view mapped_scheme(boost::urls::scheme input, bool tls) {
  using boost::urls::scheme;
  if (input == scheme::ws || input == scheme::wss) return tls ? "wss" : "ws";
  return tls ? "https" : "http";
}

}  // namespace

std::string endpoint(std::string_view base_url) {
  if (base_url.find("://") == std::string_view::npos) {
    auto target = lookup(base_url);
    if (!target) return std::string{base_url};
    return fmt::format("{}://{}", target->tls ? "https" : "http", target->authority);
  }
  auto url = boost::urls::parse_uri(base_url);
  if (!url) return std::string{base_url};
  const auto scheme = url->scheme_id();
  using boost::urls::scheme;
  if (scheme != scheme::http && scheme != scheme::https && scheme != scheme::ws && scheme != scheme::wss)
    return std::string{base_url};
  auto target = lookup(url->host_address());
  if (!target) return std::string{base_url};
  return fmt::format("{}://{}{}", mapped_scheme(scheme, target->tls), target->authority,
                     std::string_view{url->encoded_resource()});
}

void reload_endpoints() {
  Table table = read_table();
  std::lock_guard lock{g_mutex};
  g_table = std::move(table);
  g_generation.fetch_add(1, std::memory_order_release);
}

std::uint64_t endpoints_generation() noexcept { return g_generation.load(std::memory_order_acquire); }

}  // namespace zt_core::client
