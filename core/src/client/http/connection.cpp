// Connecting, writing and reading for the HTTP client. Every await yields its error code (use_tuple); the
// deadline and cancellation come from the caller's race, which each step here honours.
#include "connection.hpp"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "zt_core/log.hpp"

namespace zt_core::client::http::detail {

namespace {

constexpr std::string_view kTarget = "zt_core::client::http";

using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

std::unexpected<TransportError> failure(TransportErrorKind kind, std::string message) {
  return std::unexpected(TransportError{kind, std::move(message)});
}

std::unexpected<TransportError> cancelled() { return failure(TransportErrorKind::Cancelled, "request cancelled"); }

// Name lookup runs getaddrinfo on a helper thread and ignores cancellation; the lookup therefore reports
// through a channel, so a cancelled exchange stops waiting at once and the lookup finishes on its own.
asio::awaitable<std::tuple<ErrorCode, tcp::resolver::results_type>> resolve(const Origin& origin) {
  using Channel = asio::experimental::concurrent_channel<void(ErrorCode, tcp::resolver::results_type)>;
  struct Lookup {
    explicit Lookup(const Executor& executor) : resolver{executor}, done{executor, 1} {}
    tcp::resolver resolver;
    Channel done;
  };
  auto lookup = std::make_shared<Lookup>(co_await asio::this_coro::executor);
  lookup->resolver.async_resolve(origin.host, std::to_string(origin.port), tcp::resolver::numeric_service,
                                 [lookup](ErrorCode ec, tcp::resolver::results_type results) {
                                   lookup->done.try_send(ec, std::move(results));
                                 });
  auto [ec, results] = co_await lookup->done.async_receive(use_tuple);
  co_return std::tuple{ec, std::move(results)};
}

bool is_ip_literal(const std::string& host) {
  ErrorCode ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// SNI for names (RFC 6066 forbids it for addresses) and the peer check against the name or address we dialled.
ErrorCode configure_tls(Connection::Tls& stream, const Origin& origin) {
  SSL* ssl = stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool ok = false;
  if (is_ip_literal(origin.host)) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(param, origin.host.c_str()) == 1;
  } else {
    ok = SSL_set_tlsext_host_name(ssl, origin.host.c_str()) == 1 &&
         X509_VERIFY_PARAM_set1_host(param, origin.host.c_str(), origin.host.size()) == 1;
  }
  if (!ok) return ErrorCode{static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()};
  ErrorCode ec;
  stream.set_verify_mode(asio::ssl::verify_peer, ec);
  return ec;
}

std::string handshake_failure(Connection::Tls& stream, const Origin& origin, const ErrorCode& ec) {
  std::string text = fmt::format("TLS handshake with {} failed: {}", origin.authority, ec.message());
  const long verify = SSL_get_verify_result(stream.native_handle());
  if (verify != X509_V_OK) text += fmt::format(" ({})", X509_verify_cert_error_string(verify));
  return text;
}

asio::awaitable<Result<Connection::Tls, TransportError>> secure(tcp::socket socket, const Origin& origin,
                                                                asio::ssl::context& tls) {
  Connection::Tls stream{std::move(socket), tls};
  if (auto ec = configure_tls(stream, origin))
    co_return failure(TransportErrorKind::NotSent, fmt::format("TLS setup for {} failed: {}", origin.authority, ec.message()));
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (ec == asio::error::operation_aborted) co_return cancelled();
  if (ec) co_return failure(TransportErrorKind::NotSent, handshake_failure(stream, origin, ec));
  co_return std::move(stream);
}

}  // namespace

Connection::Connection(const Origin& origin, Plain socket)
    : stream_{std::in_place_type<Plain>, std::move(socket)}, key_{origin.key}, authority_{origin.authority} {}

Connection::Connection(const Origin& origin, Tls stream)
    : stream_{std::in_place_type<Tls>, std::move(stream)}, key_{origin.key}, authority_{origin.authority} {}

asio::ip::tcp::socket& Connection::socket() noexcept {
  if (auto* tls = std::get_if<Tls>(&stream_)) return tls->next_layer();
  return std::get<Plain>(stream_);
}

asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> Connection::write(Message& message) {
  return std::visit([&](auto& stream) { return boost::beast::http::async_write(stream, message, use_tuple); },
                    stream_);
}

asio::awaitable<boost::system::error_code> Connection::read(Parser& parser) {
  auto [ec, n] = co_await std::visit(
      [&](auto& stream) { return boost::beast::http::async_read(stream, buffer_, parser, use_tuple); }, stream_);
  co_return ec;
}

bool Connection::looks_reusable() noexcept {
  char byte = 0;
  const auto n = ::recv(socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n >= 0) return false;  // 0: the peer closed; >0: unsolicited bytes (a late reply, a TLS alert)
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

asio::awaitable<Result<std::unique_ptr<Connection>, TransportError>> connect(const Origin& origin,
                                                                             asio::ssl::context* tls) {
  auto [resolve_ec, endpoints] = co_await resolve(origin);
  if (resolve_ec == asio::experimental::error::channel_cancelled) co_return cancelled();
  if (resolve_ec)
    co_return failure(TransportErrorKind::NotSent, fmt::format("failed to resolve {}: {}", origin.host, resolve_ec.message()));

  tcp::socket socket{co_await asio::this_coro::executor};
  auto [connect_ec, endpoint] = co_await asio::async_connect(socket, endpoints, use_tuple);
  if (connect_ec == asio::error::operation_aborted) co_return cancelled();
  if (connect_ec)
    co_return failure(TransportErrorKind::NotSent, fmt::format("failed to connect to {}: {}", origin.authority, connect_ec.message()));
  ErrorCode option_ec;
  socket.set_option(tcp::no_delay{true}, option_ec);  // requests are small and latency-bound
  ZT_LOG_DEBUG(kTarget, "connected to {} ({})", origin.authority, endpoint.address().to_string());

  if (!origin.tls) co_return std::make_unique<Connection>(origin, std::move(socket));
  auto stream = co_await secure(std::move(socket), origin, *tls);
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  co_return std::make_unique<Connection>(origin, std::move(*stream));
}

}  // namespace zt_core::client::http::detail
