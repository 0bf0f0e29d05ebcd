// Redaction of endpoint URLs for log lines.
#include "zt_core/client/ws/redact.hpp"

#include <algorithm>

namespace zt_core::client::ws {

namespace {

// Long enough that no path word of an exchange's endpoint reaches it ("private", "v5", "ws", "spot"), short
// enough that every listen key and token does.
constexpr std::size_t kSecretSegmentLength = 16;

void append_redacted_path(std::string& out, std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    out += segment.size() >= kSecretSegmentLength ? std::string_view{"***"} : segment;
    if (end == path.size()) break;
    out += '/';
    start = end + 1;
  }
}

void append_redacted_query(std::string& out, std::string_view query) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos) {
      out += pair.substr(0, equals + 1);
      if (equals + 1 < pair.size()) out += "***";
    } else {
      out += pair.size() >= kSecretSegmentLength ? std::string_view{"***"} : pair;
    }
    if (end == query.size()) break;
    out += '&';
    start = end + 1;
  }
}

}  // namespace

std::string redact_url(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "***";
  const std::size_t authority_start = scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority_start), url.size());
  std::string out{url.substr(0, authority_start)};
  const std::string_view authority = url.substr(authority_start, authority_end - authority_start);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) out += "***@";
  out += at == std::string_view::npos ? authority : authority.substr(at + 1);
  const std::string_view rest = url.substr(authority_end);
  const std::size_t fragment = std::min(rest.find('#'), rest.size());
  const std::size_t query = std::min(rest.find('?'), fragment);
  append_redacted_path(out, rest.substr(0, query));
  if (query < fragment) {
    out += '?';
    append_redacted_query(out, rest.substr(query + 1, fragment - query - 1));
  }
  if (fragment < rest.size()) out += "#***";
  return out;
}

}  // namespace zt_core::client::ws
