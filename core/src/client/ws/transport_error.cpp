// Texts of the transport's error.
#include "zt_core/client/ws/transport_error.hpp"

#include <string_view>

#include "zt_core/text/debug.hpp"

namespace zt_core::client::ws {

namespace {

std::string_view kind_name(WsClientError::Kind kind) {
  switch (kind) {
    case WsClientError::Kind::Url: return "Url";
    case WsClientError::Kind::Io: return "Io";
    case WsClientError::Kind::Tls: return "Tls";
    case WsClientError::Kind::Handshake: return "Handshake";
    case WsClientError::Kind::Rejected: return "Rejected";
    case WsClientError::Kind::Protocol: return "Protocol";
    case WsClientError::Kind::TimedOut: return "TimedOut";
    case WsClientError::Kind::Capacity: return "Capacity";
    case WsClientError::Kind::Login: return "Login";
    case WsClientError::Kind::HeldBack: return "HeldBack";
  }
  return "Io";
}

}  // namespace

std::string WsClientError::debug() const {
  std::string out{kind_name(kind)};
  out += '(';
  text::append_debug_str(out, message);
  out += ')';
  return out;
}

}  // namespace zt_core::client::ws
