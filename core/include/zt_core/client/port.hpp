// The port a URL writes, read from its text: what every place that takes an address (a request's URL, a stream's,
// an endpoint override, the market-data service's variables) refuses or takes alike. Boost.URL's port_number()
// keeps the port modulo 65536, so "99999" would reach port 34463, a port nobody wrote.
//
//   if (const auto port = written_port(url.buffer()); port && !read_port(*port)) return refuse("no port");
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

// The port the URL `text` writes, as written: what follows its host's ":" up to its path, query or fragment; nullopt
// when it writes none. Boost.URL reads a port's leading digits alone and takes the rest for a path
// ("http://127.0.0.1:8080abc" is port 8080 and path "abc", "http://h:abc" an empty port), so neither its port() nor
// its has_port() is what was written. Read the URL's own text (`url_view::buffer()`) with this instead.
[[nodiscard]] std::optional<std::string_view> written_port(std::string_view text) noexcept;

}  // namespace zt_core::client
