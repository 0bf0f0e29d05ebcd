// The endpoint of a management channel: the address parsed as a URI, and for https a certificate probe whose
// every step (connect, handshake) runs under one deadline, so a silent server cannot hold the caller forever.
#include "management/endpoint.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <boost/url/parse.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace management {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Address {
  bool secure = false;
  std::string host;
  bool host_is_ip = false;
  std::uint16_t port = 0;
};

zt_core::Result<Address> parse_address(std::string_view address) {
  auto bad = [&](std::string_view why) {
    return zt_core::fail("invalid management address \"" + std::string{address} + "\": " + std::string{why});
  };
  auto uri = boost::urls::parse_uri(address);
  if (!uri) return bad(uri.error().message());
  Address out;
  switch (uri->scheme_id()) {
    case boost::urls::scheme::https: out.secure = true; break;
    case boost::urls::scheme::http: out.secure = false; break;
    default: return bad("the scheme is neither http nor https");
  }
  switch (uri->host_type()) {
    case boost::urls::host_type::name: out.host = uri->host(); break;
    case boost::urls::host_type::ipv4: out.host = uri->host_ipv4_address().to_string(); out.host_is_ip = true; break;
    case boost::urls::host_type::ipv6: out.host = uri->host_ipv6_address().to_string(); out.host_is_ip = true; break;
    default: return bad("it names no host");
  }
  if (out.host.empty()) return bad("it names no host");
  out.port = out.secure ? 443 : 80;
  if (uri->has_port()) {
    const std::string_view text = uri->port();
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535)
      return bad("the port is not a number from 1 to 65535");
    out.port = static_cast<std::uint16_t>(value);
  }
  return out;
}

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept { Free(p); }
};
using SslCtx = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

class Socket {
 public:
  explicit Socket(int fd) : fd_{fd} {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

int remaining_ms(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until `fd` is ready for `events`; false when the deadline passed first.
bool wait_ready(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ms = remaining_ms(deadline);
    if (ms == 0) return false;
    const int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

struct Probe {
  std::optional<std::string> anchor_pem;
  std::string failure;
};

// A non-blocking TCP connection to the first address of `host` that answers before the deadline.
zt_core::Result<std::unique_ptr<Socket>> connect_tcp(const Address& address, SteadyClock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return zt_core::fail("cannot resolve " + address.host + ": " + ::gai_strerror(rc));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list{found, ::freeaddrinfo};
  std::string last_error = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    auto socket = std::make_unique<Socket>(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                                    a->ai_protocol));
    if (socket->fd() < 0) continue;
    if (::connect(socket->fd(), a->ai_addr, a->ai_addrlen) == 0) return socket;
    if (errno != EINPROGRESS) {
      last_error = std::strerror(errno);
      continue;
    }
    if (!wait_ready(socket->fd(), POLLOUT, deadline)) return zt_core::fail("connect timed out");
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(socket->fd(), SOL_SOCKET, SO_ERROR, &error, &size);
    if (error == 0) return socket;
    last_error = std::strerror(error);
  }
  return zt_core::fail("connect failed: " + last_error);
}

std::string openssl_failure(SSL* ssl) {
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) return std::string{"certificate verification failed: "} + X509_verify_cert_error_string(verify);
  const unsigned long code = ERR_peek_last_error();
  char text[256] = "TLS handshake failed";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The TLS handshake with SNI and host-name check against the system's trust store; the anchor of the verified
// chain in PEM. Pinning that anchor (not the last certificate the server sent, an intermediate or the leaf
// itself) is what lets the channel verify the same chain again.
Probe probe_certificate(const Address& address, std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  auto socket = connect_tcp(address, deadline);
  if (!socket) return {std::nullopt, socket.error().message()};

  ERR_clear_error();
  SslCtx ctx{SSL_CTX_new(TLS_client_method())};
  if (!ctx) return {std::nullopt, "cannot create a TLS context"};
  SSL_CTX_set_default_verify_paths(ctx.get());  // honours SSL_CERT_FILE and SSL_CERT_DIR
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  Ssl ssl{SSL_new(ctx.get())};
  if (!ssl || SSL_set_fd(ssl.get(), (*socket)->fd()) != 1) return {std::nullopt, "cannot create a TLS session"};
  static constexpr unsigned char kAlpn[] = {2, 'h', '2'};
  SSL_set_alpn_protos(ssl.get(), kAlpn, sizeof kAlpn);
  if (address.host_is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), address.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl.get(), address.host.c_str());
    SSL_set1_host(ssl.get(), address.host.c_str());
  }
  for (;;) {
    const int rc = SSL_connect(ssl.get());
    if (rc == 1) break;
    const int why = SSL_get_error(ssl.get(), rc);
    short events = 0;
    if (why == SSL_ERROR_WANT_READ) events = POLLIN;
    if (why == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) return {std::nullopt, openssl_failure(ssl.get())};
    if (!wait_ready((*socket)->fd(), events, deadline)) return {std::nullopt, "TLS handshake timed out"};
  }

  STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl.get());
  if (chain == nullptr || sk_X509_num(chain) == 0) return {std::nullopt, "the server presented no certificate"};
  X509* anchor = sk_X509_value(chain, sk_X509_num(chain) - 1);
  Bio bio{BIO_new(BIO_s_mem())};
  if (!bio || PEM_write_bio_X509(bio.get(), anchor) != 1) return {std::nullopt, "cannot write the certificate"};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return {std::string(data, static_cast<std::size_t>(size)), {}};
}

}  // namespace

zt_core::Result<Endpoint> construct_endpoint(std::string_view address, const EndpointConfig& config) {
  auto parsed = parse_address(address);
  if (!parsed) return std::unexpected(parsed.error());
  Endpoint endpoint;
  endpoint.uri = std::string{address};
  endpoint.host = parsed->host;
  endpoint.port = parsed->port;
  const bool ipv6 = parsed->host.find(':') != std::string::npos;
  endpoint.target = (ipv6 ? "[" + parsed->host + "]" : parsed->host) + ":" + std::to_string(parsed->port);
  endpoint.secure = parsed->secure;
  if (!parsed->secure) return endpoint;
  Probe probe = probe_certificate(*parsed, config.probe_timeout);
  if (probe.anchor_pem) {
    endpoint.tls = TlsConfig{std::move(*probe.anchor_pem), parsed->host};
  } else {
    endpoint.probe_failure = std::move(probe.failure);
  }
  return endpoint;
}

}  // namespace management
