// The client side of TLS that the HTTP client and the websocket transport share: one verifying context per
// trust-store setting, and the per-connection peer check (SNI and host-name or address verification).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include "zt_core/asio.hpp"
#include "zt_core/error.hpp"

typedef struct ssl_st SSL;

namespace zt_core::client::detail {

// A client context that verifies peers against the system roots (set_default_verify_paths, so SSL_CERT_FILE and
// SSL_CERT_DIR apply) and refuses anything older than TLS 1.2. Contexts made under the same SSL_CERT_FILE and
// SSL_CERT_DIR are shared. The error is a text such as "TLS is unavailable: …".
[[nodiscard]] Result<std::shared_ptr<asio::ssl::context>, std::string> shared_tls_context();

// SNI for names (RFC 6066 forbids it for addresses) and verification of the peer against the name or address
// dialled, on one connection before its handshake.
[[nodiscard]] boost::system::error_code configure_peer_check(SSL* ssl, const std::string& host);

// "TLS handshake with <authority> failed: <reason>", with the certificate verdict when verification failed.
[[nodiscard]] std::string handshake_failure(SSL* ssl, std::string_view authority, const boost::system::error_code& ec);

}  // namespace zt_core::client::detail
