// Reading a URL's port.
#include "zt_core/client/port.hpp"

namespace zt_core::client {

std::optional<std::uint16_t> read_port(std::string_view digits) noexcept {
  if (digits.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Stops before the sum can wrap, however many digits follow.
    if (port > kMaxPort) return std::nullopt;
  }
  if (port == 0) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::optional<std::string_view> written_port(std::string_view text) noexcept {
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view authority = text.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // An IPv6 literal holds colons of its own, within its brackets.
  if (authority.starts_with('[')) {
    const auto closing = authority.find(']');
    if (closing == std::string_view::npos) return std::nullopt;
    authority.remove_prefix(closing + 1);
  }
  const auto colon = authority.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return authority.substr(colon + 1);
}

}  // namespace zt_core::client
