// Redaction of endpoint URLs for log lines.
#include "zt_core/client/ws/redact.hpp"

#include <algorithm>
#include <array>
#include <cctype>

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

constexpr std::array<std::string_view, 13> kCredentialNames{
    "listenkey", "listen_key", "token",  "access_token", "accesstoken", "apikey",    "api_key",
    "key",       "sign",       "signature", "secret",    "api_secret",  "passphrase"};

bool is_credential_name(std::string_view name) {
  return std::any_of(kCredentialNames.begin(), kCredentialNames.end(), [name](std::string_view known) {
    return known.size() == name.size() && std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  });
}

// The index just past the JSON string that opens at `open` (a quote), or npos when it never closes.
std::size_t string_end(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i + 1;
  }
  return std::string_view::npos;
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

}  // namespace

std::string redact_frame(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t i = text.find('"');
  while (i != std::string_view::npos) {
    const std::size_t name_end = string_end(text, i);
    if (name_end == std::string_view::npos) break;
    std::size_t next = name_end;
    const std::size_t colon = skip_space(text, name_end);
    if (colon < text.size() && text[colon] == ':') {
      const std::size_t value = skip_space(text, colon + 1);
      if (value < text.size() && text[value] == '"') {
        const std::size_t value_end = string_end(text, value);
        if (value_end == std::string_view::npos) {
          // An unterminated credential value is still a credential: hide the rest.
          if (is_credential_name(text.substr(i + 1, name_end - i - 2))) {
            out.append(text.substr(copied, value + 1 - copied));
            out += "***";
            return out;
          }
          break;
        }
        if (is_credential_name(text.substr(i + 1, name_end - i - 2))) {
          out.append(text.substr(copied, value + 1 - copied));
          out += "***\"";
          copied = value_end;
        }
        next = value_end;
      }
    }
    i = text.find('"', next);
  }
  out.append(text.substr(copied));
  return out;
}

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
