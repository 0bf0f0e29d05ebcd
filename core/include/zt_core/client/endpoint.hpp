// Endpoint overrides: every base URL a connector, the data-service client or a stream builds passes through
// endpoint(), which honours KESTRELIA_ENDPOINTS ("host=scheme://addr:port,..."). Tests, the demo and a user's
// proxy reach a local server this way; without the variable nothing changes.
//
//   // KESTRELIA_ENDPOINTS=api.bybit.com=http://127.0.0.1:41234
//   endpoint("https://api.bybit.com") == "http://127.0.0.1:41234"
//   endpoint("wss://api.bybit.com/v5/private") == "ws://127.0.0.1:41234/v5/private"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zt_core/error.hpp"

namespace zt_core::client {

inline constexpr std::string_view kEndpointsVariable = "KESTRELIA_ENDPOINTS";

// The URL to use in place of `base_url`. A mapped host gets the target's address and port, its path and query
// stay, and its scheme keeps its family (http or ws) while the target decides plain or TLS. A bare host maps to
// the target's base URL. Anything unmapped or unparsable comes back unchanged.
[[nodiscard]] std::string endpoint(std::string_view base_url);

// Refused when KESTRELIA_ENDPOINTS holds an entry that does not read, naming the variable and each such entry:
// what it was meant to send elsewhere would otherwise reach the host it names. A run checks it at its start, and
// the HTTP client and the websocket transport before each connection, so nothing is sent while it fails.
[[nodiscard]] Result<> check_endpoints();

// KESTRELIA_ENDPOINTS is read once, on first use; this reads it again (tests that change it call it).
void reload_endpoints();
// Changes whenever reload_endpoints() runs: what endpoint() returned before may differ after.
[[nodiscard]] std::uint64_t endpoints_generation() noexcept;

}  // namespace zt_core::client
