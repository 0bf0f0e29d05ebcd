// HTTPMethod texts, the response's debug form and the client factory.
#include "zt_core/client/rest/common.hpp"

#include "zt_core/text/debug.hpp"
#include "zt_core/text/excerpt.hpp"

namespace zt_core::client::rest::common {

std::string_view as_str(HTTPMethod method) noexcept {
  switch (method) {
    case HTTPMethod::GET: return "GET";
    case HTTPMethod::POST: return "POST";
    case HTTPMethod::PUT: return "PUT";
    case HTTPMethod::DELETE: return "DELETE";
    case HTTPMethod::PATCH: return "PATCH";
  }
  return "GET";
}

std::string RestResponse::debug() const {
  const std::string_view shown = text::first_chars(content, kDebugContentChars);
  std::string out;
  out.reserve(shown.size() + 64 + header.size() * 48);
  out += "status: ";
  out += std::to_string(status);
  out += ", content: ";
  out += shown;
  out += ", header: {";
  bool first = true;
  for (const auto& field : header) {
    if (!first) out += ", ";
    first = false;
    text::append_debug_str(out, field.name);
    out += ": ";
    text::append_debug_str(out, field.value);
  }
  out += '}';
  return out;
}

std::string content_excerpt(std::string_view content) {
  return text::excerpt(content, text::Quotes::None, kErrorContentChars);
}

http::HttpClient create_client(std::string_view account, PaceLane lane) {
  if (account.empty()) return http::HttpClient{};
  http::HttpClientConfig config;
  if (lane == PaceLane::Follower) config.max_connections = kFollowerConnections;
  return http::HttpClient::shared(account, config);
}

}  // namespace zt_core::client::rest::common
