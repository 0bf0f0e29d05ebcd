// KESTRELIA_ENDPOINTS: parsed once into a host table, then applied to every base URL.
#include "zt_core/client/endpoint.hpp"
#include "zt_core/immortal.hpp"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zt_core/client/port.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/case.hpp"
#include "zt_core/text/debug.hpp"

namespace zt_core::client {

namespace {

constexpr std::string_view kTarget = "zt_core::client::endpoint";

struct Target {
  bool tls = false;
  std::string authority;  // address[:port] as written
};

// The mapped hosts, and why each entry that does not read cannot be used. An override is a safety setting: a
// mistyped entry for a production host, skipped, would send a run there with the keys it was given.
struct Table {
  std::map<std::string, Target, std::less<>> hosts;
  std::vector<std::string> unread;
};

constexpr std::string_view kEntryForm = "host=scheme://address:port, such as api.bybit.com=http://127.0.0.1:41234";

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

// A target as a refusal shows it: credentials ("http://user:secret@host", "user:secret@host") are not repeated.
std::string redacted(std::string_view target) {
  std::string shown{target};
  const auto scheme_end = shown.find("://");
  const auto authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const auto at = shown.find('@', authority);
  if (at != std::string::npos && at < shown.find('/', authority)) shown.replace(authority, at - authority, "***");
  return shown;
}

std::string quoted(std::string_view entry) {
  const auto equals = entry.find('=');
  if (equals == std::string_view::npos) return zt_core::text::debug_str(redacted(entry));
  return zt_core::text::debug_str(std::string{entry.substr(0, equals + 1)} + redacted(entry.substr(equals + 1)));
}

// The target of one entry, or why it cannot be used.
std::variant<Target, std::string> parse_target(std::string_view text) {
  if (text.find("://") == std::string_view::npos)
    return fmt::format("whose target {} has no scheme (write it as http://{})", zt_core::text::debug_str(redacted(text)),
                       redacted(text));
  auto url = boost::urls::parse_uri(text);
  if (!url) return std::string{"whose target is not a URL like http://127.0.0.1:41234"};
  const auto scheme = url->scheme_id();
  using boost::urls::scheme;
  if (scheme != scheme::http && scheme != scheme::https && scheme != scheme::ws && scheme != scheme::wss)
    return std::string{"whose target's scheme must be http, https, ws or wss"};
  if (!url->has_authority() || url->encoded_host().empty()) return std::string{"whose target has no host"};
  if (url->has_userinfo()) return std::string{"whose target may not carry credentials"};
  if (const auto port = written_port(text); port && !read_port(*port))
    return fmt::format("whose target's port {} is no port ({})", zt_core::text::debug_str(*port), kPortRule);
  if ((!url->encoded_path().empty() && url->encoded_path() != "/") || url->has_query() || url->has_fragment())
    return std::string{"whose target may not have a path or query"};
  return Target{scheme == scheme::https || scheme == scheme::wss, std::string{url->encoded_host_and_port()}};
}

void add_entry(std::string_view entry, Table& table) {
  const auto refuse = [&](std::string_view reason) {
    table.unread.push_back(fmt::format("{}, {}", quoted(entry), reason));
  };
  const auto equals = entry.find('=');
  if (equals == std::string_view::npos) return refuse("which has no \"=\" between its host and its target");
  const std::string host = zt_core::text::ascii_lower(trim(entry.substr(0, equals)));
  if (!is_host_name(host))
    return refuse("which names no bare host before its \"=\" (a host name or address, without scheme or port)");
  auto target = parse_target(trim(entry.substr(equals + 1)));
  if (auto* reason = std::get_if<std::string>(&target)) return refuse(*reason);
  if (table.hosts.contains(host))
    ZT_LOG_WARN(kTarget, "{} maps {} more than once; the last entry wins", kEndpointsVariable, host);
  table.hosts.insert_or_assign(host, std::get<Target>(std::move(target)));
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
// Immortal: a stream still redialling on an I/O thread at process exit looks its host up while static
// destructors run.
Immortal<std::mutex> g_mutex_held;
Immortal<std::optional<Table>> g_table_held;
std::mutex& g_mutex = *g_mutex_held;
std::optional<Table>& g_table = *g_table_held;
std::atomic<std::uint64_t> g_generation{0};

// Runs `read` on the table under the lock, reading the variable first where it has not been read.
template <class Read>
auto with_table(Read read) {
  {
    std::lock_guard lock{g_mutex};
    if (g_table) return read(*g_table);
  }
  Table table = read_table();
  std::lock_guard lock{g_mutex};
  if (!g_table) g_table = std::move(table);
  return read(*g_table);
}

std::optional<Target> lookup(std::string_view host) {
  return with_table([&](const Table& table) -> std::optional<Target> {
    auto it = table.hosts.find(zt_core::text::ascii_lower(host));
    if (it == table.hosts.end()) return std::nullopt;
    return it->second;
  });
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

Result<> check_endpoints() {
  auto unread = with_table([](const Table& table) { return table.unread; });
  if (unread.empty()) return {};
  return fail(fmt::format("{} {} that {} not read, so nothing is sent: {} (each entry is {})", kEndpointsVariable,
                          unread.size() == 1 ? "holds an entry" : "holds entries",
                          unread.size() == 1 ? "does" : "do", fmt::join(unread, "; "), kEntryForm));
}

void reload_endpoints() {
  Table table = read_table();
  std::lock_guard lock{g_mutex};
  g_table = std::move(table);
  g_generation.fetch_add(1, std::memory_order_release);
}

std::uint64_t endpoints_generation() noexcept { return g_generation.load(std::memory_order_acquire); }

}  // namespace zt_core::client
