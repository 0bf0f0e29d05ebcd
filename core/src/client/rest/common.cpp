// HTTPMethod texts, the response's debug form and the client factory.
#include "zt_core/client/rest/common.hpp"

#include "zt_core/text/debug.hpp"

namespace zt_core::client::rest::common {

namespace {

// The first `count` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) noexcept {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace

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
  const std::string_view shown =
      content.size() <= kDebugContentChars ? std::string_view{content} : first_chars(content, kDebugContentChars);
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
  if (content.size() <= kErrorContentChars) return std::string{content};
  const std::string_view shown = first_chars(content, kErrorContentChars);
  if (shown.size() == content.size()) return std::string{content};
  return std::string{shown} + "... (" + std::to_string(content.size()) + " bytes in all)";
}

http::HttpClient create_client() { return http::HttpClient{}; }

}  // namespace zt_core::client::rest::common
