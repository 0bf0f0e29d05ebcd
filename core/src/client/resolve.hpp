// Name lookup, the TCP dial and host checks that the HTTP client and the websocket transport share.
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

// Connects `socket` to the first of `endpoints` that takes it, trying each in turn. A socket that cannot be opened
// for lack of descriptors ends the dial with that error, where Asio's range connect would tell it as
// operation_aborted, a cancellation; no other address would get one either. One that cannot be opened for its
// address alone (a family the machine lacks) passes on to the next, and the dial fails with the last error.
[[nodiscard]] asio::awaitable<std::tuple<boost::system::error_code, asio::ip::tcp::endpoint>> connect_any(
    asio::ip::tcp::socket& socket, const asio::ip::tcp::resolver::results_type& endpoints);

// Whether `error` is the process's or the system's shortage of descriptors (EMFILE, ENFILE).
[[nodiscard]] bool descriptor_shortage(const boost::system::error_code& error) noexcept;

// "the process has no file descriptors left (Too many open files)", or the system's: why a socket could not be had.
[[nodiscard]] std::string shortage_text(const boost::system::error_code& error);

// "failed to resolve <host>: <reason>", and the variable that would send the host elsewhere: a newcomer without
// network access, or with a local stand-in, finds the way to point the engine at it.
[[nodiscard]] std::string unresolved(std::string_view host, const boost::system::error_code& error);

// True for an IPv4 or IPv6 address written as such (IPv6 without brackets).
[[nodiscard]] bool is_ip_literal(const std::string& host) noexcept;

// True for 127.0.0.0/8, ::1 and "localhost": the only hosts a plain (unencrypted) connection may reach.
[[nodiscard]] bool is_loopback_host(std::string_view host) noexcept;

}  // namespace zt_core::client::detail
