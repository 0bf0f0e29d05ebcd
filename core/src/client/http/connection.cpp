// Connecting, writing and reading for the HTTP client. Every await yields its error code (use_tuple); the
// deadline and cancellation come from the caller's time limit, which each step here honours.
#include "connection.hpp"

#include <poll.h>

#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>

#include "../resolve.hpp"
#include "../tls.hpp"
#include "zt_core/call_executor.hpp"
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

asio::awaitable<Result<Connection::Tls, TransportError>> secure(tcp::socket socket, const Origin& origin,
                                                                asio::ssl::context& tls) {
  Connection::Tls stream{std::move(socket), tls};
  if (auto ec = client::detail::configure_peer_check(stream.native_handle(), origin.host))
    co_return failure(TransportErrorKind::NotSent, fmt::format("TLS setup for {} failed: {}", origin.authority, ec.message()));
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (ec == asio::error::operation_aborted) co_return cancelled();
  if (ec)
    co_return failure(TransportErrorKind::NotSent,
                      client::detail::handshake_failure(stream.native_handle(), origin.authority, ec));
  co_return std::move(stream);
}

}  // namespace

namespace {

// Beast reads as much as the buffer has room for, at least 512 bytes, and the parser empties the buffer after
// every read of a body: a buffer left at its first size would take a large reply (a backtest's history) 512 bytes
// per system call and per wake-up of the executor.
constexpr std::size_t kReadBufferBytes = 64 * 1024;

}  // namespace

Connection::Connection(const Origin& origin, Plain socket)
    : stream_{std::in_place_type<Plain>, std::move(socket)}, key_{origin.key}, authority_{origin.authority} {
  buffer_.reserve(kReadBufferBytes);
}

Connection::Connection(const Origin& origin, Tls stream)
    : stream_{std::in_place_type<Tls>, std::move(stream)}, key_{origin.key}, authority_{origin.authority} {
  buffer_.reserve(kReadBufferBytes);
}

Connection::~Connection() {
  if (open_) --*open_;
}

void Connection::count_in(std::shared_ptr<std::atomic<std::size_t>> open) noexcept {
  if (open_) --*open_;
  open_ = std::move(open);
  if (open_) ++*open_;
}

asio::ip::tcp::socket& Connection::socket() noexcept {
  if (auto* tls = std::get_if<Tls>(&stream_)) return tls->next_layer();
  return std::get<Plain>(stream_);
}

asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> Connection::write(const std::string& wire) {
  return std::visit([&](auto& stream) { return asio::async_write(stream, asio::buffer(wire), use_tuple); }, stream_);
}

asio::awaitable<boost::system::error_code> Connection::read(Parser& parser) {
  has_read_ = true;
  auto [ec, n] = co_await std::visit(
      [&](auto& stream) { return boost::beast::http::async_read(stream, buffer_, parser, use_tuple); }, stream_);
  co_return ec;
}

bool Connection::looks_reusable() noexcept {
  pollfd ready{socket().native_handle(), POLLIN | POLLRDHUP, 0};
  if (::poll(&ready, 1, 0) < 0) return false;
  // The peer closed its side (a venue dropping idle connections) or reset it: nothing written now would be read.
  if ((ready.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
  if ((ready.revents & POLLIN) == 0) return true;
  // Bytes nobody asked for. On a TLS connection that has read nothing yet they are the server's own messages after
  // the handshake (TLS 1.3 session tickets), which the first read takes in; after an exchange they are a late reply
  // or an alert, and the connection cannot carry another.
  return std::holds_alternative<Tls>(stream_) && !has_read_;
}

asio::awaitable<Result<std::unique_ptr<Connection>, TransportError>> connect(const Origin& origin,
                                                                             asio::ssl::context* tls) {
  auto [resolve_ec, endpoints] = co_await client::detail::resolve(origin.host, origin.port);
  if (resolve_ec == asio::experimental::error::channel_cancelled) co_return cancelled();
  if (resolve_ec)
    co_return failure(TransportErrorKind::NotSent, client::detail::unresolved(origin.host, resolve_ec));

  // A pooled connection serves later calls: it keeps none of the call that opened it.
  tcp::socket socket{outside_call(co_await asio::this_coro::executor)};
  auto [connect_ec, endpoint] = co_await client::detail::connect_any(socket, endpoints);
  if (connect_ec == asio::error::operation_aborted) co_return cancelled();
  if (client::detail::descriptor_shortage(connect_ec))
    co_return failure(TransportErrorKind::NotSent, fmt::format("failed to connect to {}: {}", origin.authority,
                                                               client::detail::shortage_text(connect_ec)));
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
