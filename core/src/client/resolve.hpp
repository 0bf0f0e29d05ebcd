// Name lookup and host checks that the HTTP client and the websocket transport share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/ip/tcp.hpp>

#include "zt_core/asio.hpp"

namespace zt_core::client::detail {

// getaddrinfo runs on a helper thread and ignores cancellation, so the lookup reports through a channel: a
// cancelled caller stops waiting at once (with experimental::error::channel_cancelled) and the lookup finishes on
// its own.
[[nodiscard]] asio::awaitable<std::tuple<boost::system::error_code, asio::ip::tcp::resolver::results_type>> resolve(
    const std::string& host, std::uint16_t port);

// "failed to resolve <host>: <reason>", and the variable that would send the host elsewhere: a newcomer without
// network access, or with a local stand-in, finds the way to point the engine at it.
[[nodiscard]] std::string unresolved(std::string_view host, const boost::system::error_code& error);

// True for an IPv4 or IPv6 address written as such (IPv6 without brackets).
[[nodiscard]] bool is_ip_literal(const std::string& host) noexcept;

// True for 127.0.0.0/8, ::1 and "localhost": the only hosts a plain (unencrypted) connection may reach.
[[nodiscard]] bool is_loopback_host(std::string_view host) noexcept;

}  // namespace zt_core::client::detail
