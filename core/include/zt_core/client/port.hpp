// The port a URL writes, read from its text: what every place that takes an address (a request's URL, a stream's,
// an endpoint override, the market-data service's variables) refuses or takes alike. Boost.URL's port_number()
// keeps the port modulo 65536, so "99999" would reach port 34463, a port nobody wrote.
//
//   if (url.has_port() && !read_port(url.port())) return refuse("the URL's port is no port");
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zt_core::client {

// The largest port, and what a refusal tells the reader a port is.
inline constexpr std::uint32_t kMaxPort = 65535;
inline constexpr std::string_view kPortRule = "a port is a whole number from 1 to 65535";

// The port of `digits` (a URL's port as written, after its ":"), or nullopt when it is no port: empty, anything but
// the digits 0 to 9, 0, or above 65535. Leading zeros are taken, as the URL grammar takes them.
[[nodiscard]] std::optional<std::uint16_t> read_port(std::string_view digits) noexcept;

}  // namespace zt_core::client
