// Name lookup through a channel, and the host checks.
#include "resolve.hpp"

#include <memory>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <fmt/format.h>

#include "zt_core/client/endpoint.hpp"

namespace zt_core::client::detail {

using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

asio::awaitable<std::tuple<ErrorCode, tcp::resolver::results_type>> resolve(const std::string& host,
                                                                           std::uint16_t port) {
  using Channel = asio::experimental::concurrent_channel<void(ErrorCode, tcp::resolver::results_type)>;
  struct Lookup {
    explicit Lookup(const Executor& executor) : resolver{executor}, done{executor, 1} {}
    tcp::resolver resolver;
    Channel done;
  };
  auto lookup = std::make_shared<Lookup>(co_await asio::this_coro::executor);
  lookup->resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                                 [lookup](ErrorCode ec, tcp::resolver::results_type results) {
                                   lookup->done.try_send(ec, std::move(results));
                                 });
  auto [ec, results] = co_await lookup->done.async_receive(use_tuple);
  co_return std::tuple{ec, std::move(results)};
}

asio::awaitable<std::tuple<ErrorCode, tcp::endpoint>> connect_any(tcp::socket& socket,
                                                                   const tcp::resolver::results_type& endpoints) {
  ErrorCode last = asio::error::not_found;
  for (const auto& entry : endpoints) {
    ErrorCode ec;
    if (socket.is_open()) socket.close(ec);
    socket.open(entry.endpoint().protocol(), ec);
    // With no descriptor to spare, no other address would get a socket either; any other refusal (a family the
    // machine lacks: IPv6 on a kernel without it) is this address's alone.
    if (ec && descriptor_shortage(ec)) co_return std::tuple{ec, tcp::endpoint{}};
    if (ec) {
      last = ec;
      continue;
    }
    auto [connect_ec] = co_await socket.async_connect(entry.endpoint(), use_tuple);
    if (!connect_ec) co_return std::tuple{connect_ec, entry.endpoint()};
    if (connect_ec == asio::error::operation_aborted) co_return std::tuple{connect_ec, tcp::endpoint{}};
    last = connect_ec;
  }
  if (socket.is_open()) {
    ErrorCode ignored;
    socket.close(ignored);
  }
  co_return std::tuple{last, tcp::endpoint{}};
}

bool descriptor_shortage(const ErrorCode& error) noexcept {
  return error == boost::system::errc::too_many_files_open ||
         error == boost::system::errc::too_many_files_open_in_system;
}

std::string shortage_text(const ErrorCode& error) {
  const std::string_view whose =
      error == boost::system::errc::too_many_files_open_in_system ? "the system has" : "the process has";
  return fmt::format("{} no file descriptors left ({})", whose, error.message());
}

std::string unresolved(std::string_view host, const ErrorCode& error) {
  return fmt::format("failed to resolve {}: {} ({} sends a host elsewhere: {}={}=http://127.0.0.1:PORT)", host,
                     error.message(), kEndpointsVariable, kEndpointsVariable, host);
}

bool is_ip_literal(const std::string& host) noexcept {
  ErrorCode ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

bool is_loopback_host(std::string_view host) noexcept {
  if (host == "localhost") return true;
  ErrorCode ec;
  auto address = asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

}  // namespace zt_core::client::detail
