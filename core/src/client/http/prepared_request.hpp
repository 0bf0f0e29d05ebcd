// A Request checked and turned into what goes on the wire: the origin to connect to and the request's bytes.
// Nothing here touches the network, so every failure is TransportErrorKind::Invalid.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "zt_core/client/http/http_client.hpp"

namespace zt_core::client::http::detail {

struct Origin {
  bool tls = false;
  std::string host;       // as resolved and verified: a DNS name, an IPv4 or a bare IPv6 address
  std::uint16_t port = 0;
  std::string authority;  // host[:port] as the Host header and diagnostics show it
  std::string key;        // scheme://authority, the pool's key
};

struct PreparedRequest {
  Origin origin;
  // Request line, head and body in one buffer: one write hands the whole request to the kernel, with no field
  // container and no serializer in between (an order pays for neither before its bytes leave).
  std::string wire;
  bool head = false;        // a HEAD reply announces a body it never sends
  bool keep_alive = true;   // false when the caller asked for "connection: close"
  CallLimit call;           // Request::call
  std::function<void()> departing;  // Request::departing
};

[[nodiscard]] Result<PreparedRequest, TransportError> prepare(Request request);
// The origin of `url` as prepare checks it: what a connection is opened to before its request is made.
[[nodiscard]] Result<Origin, TransportError> url_origin(std::string_view url);

}  // namespace zt_core::client::http::detail
