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

}  // namespace zt_core::client
