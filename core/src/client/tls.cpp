// The shared TLS client context and the peer check.
#include "tls.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "zt_core/immortal.hpp"

namespace zt_core::client::detail {

namespace {

using ErrorCode = boost::system::error_code;

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string{} : std::string{value};
}

// OpenSSL frees its own state at process exit, from the exit handler its first initialisation registers, while
// the I/O threads may still run: a wss handshake redialling then, or a request being signed, would use freed
// ciphers, providers and error tables. Initialised first with OPENSSL_INIT_NO_ATEXIT, OpenSSL keeps its state to
// the process's end, as an Immortal does (zt_core/immortal.hpp), and the process's end reclaims it. Done as this
// library loads, before anything of it can use OpenSSL. Only the first initialisation in a process decides: a
// host that initialised OpenSSL before it loaded this library keeps its exit handler.
bool keep_openssl_to_the_end() noexcept {
  return OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                          nullptr) == 1;
}
[[maybe_unused]] const bool g_openssl_kept_to_the_end = keep_openssl_to_the_end();

Result<std::shared_ptr<asio::ssl::context>, std::string> make_tls_context() {
  std::shared_ptr<asio::ssl::context> context;
  try {
    context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("TLS is unavailable: {}", e.what()));
  }
  ErrorCode ec;
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1,
                       ec);
  if (!ec) context->set_default_verify_paths(ec);  // honours SSL_CERT_FILE and SSL_CERT_DIR
  if (!ec) context->set_verify_mode(asio::ssl::verify_peer, ec);
  if (ec) return std::unexpected(fmt::format("TLS is unavailable: {}", ec.message()));
  return context;
}

}  // namespace

// Loading the root store costs tens of milliseconds, so clients made under the same SSL_CERT_FILE and
// SSL_CERT_DIR share one context; an SSL_CTX serves any number of connections at once. The cache is never
// destroyed, like the runtime: a client released on an I/O thread at process exit, after OpenSSL has cleaned up,
// must never be the one that frees a context.
Result<std::shared_ptr<asio::ssl::context>, std::string> shared_tls_context() {
  using Contexts = std::map<std::pair<std::string, std::string>, std::shared_ptr<asio::ssl::context>>;
  static Immortal<std::mutex> mutex;
  static Immortal<Contexts> contexts;
  std::pair key{env_or_empty("SSL_CERT_FILE"), env_or_empty("SSL_CERT_DIR")};
  std::lock_guard lock{*mutex};
  if (auto it = contexts->find(key); it != contexts->end()) return it->second;
  auto context = make_tls_context();
  if (context) contexts->emplace(std::move(key), *context);
  return context;
}

ErrorCode configure_peer_check(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  ErrorCode address_ec;
  asio::ip::make_address(host, address_ec);
  bool ok = false;
  if (!address_ec) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  } else {
    ok = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
         X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
  }
  if (!ok) return ErrorCode{static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()};
  SSL_set_verify(ssl, SSL_VERIFY_PEER, SSL_get_verify_callback(ssl));
  return {};
}

std::string handshake_failure(SSL* ssl, std::string_view authority, const ErrorCode& ec) {
  std::string text = fmt::format("TLS handshake with {} failed: {}", authority, ec.message());
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) text += fmt::format(" ({})", X509_verify_cert_error_string(verify));
  return text;
}

}  // namespace zt_core::client::detail
