// Where and how a management channel connects. The address "https://host:port" (or "http://…") gives the gRPC
// target "host:port"; for https the server's certificate chain is probed once with the system's trust store and
// the anchor of the chain that passed becomes the channel's only trusted root, for that host name.
//
//   auto endpoint = management::construct_endpoint("https://manage.example.com:8443");   // blocking: run it on
//   endpoint->target == "manage.example.com:8443";                                        // the blocking pool
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/error.hpp"

namespace management {

struct TlsConfig {
  std::string root_certificate_pem;  // the one trusted root
  std::string domain_name;           // the host name the server's certificate must name
};

struct Endpoint {
  std::string uri;     // the address as given
  std::string host;    // without brackets for an IPv6 literal
  std::uint16_t port = 0;
  std::string target;  // "host:port", what the gRPC channel dials
  bool secure = false;  // the scheme is https: never connected in clear text
  std::optional<TlsConfig> tls;
  // Why a secure endpoint has no TLS configuration (the probe's failure), for the connect error.
  std::string probe_failure;
};

struct EndpointConfig {
  // Bound on the certificate probe: name resolution aside, TCP connect and TLS handshake together.
  std::chrono::milliseconds probe_timeout{std::chrono::seconds{10}};
};

// Parses the address and, for https, probes the server's certificate. Fails when the address is not an absolute
// http or https URI with a host. Blocks the calling thread for at most about `probe_timeout` plus name resolution.
[[nodiscard]] zt_core::Result<Endpoint> construct_endpoint(std::string_view address, const EndpointConfig& config = {});

}  // namespace management
