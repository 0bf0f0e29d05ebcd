// The kinds of endpoint every exchange's API table names, and how an API name spells them
// ("bybit-linear_v5-rest", "okx-inverse_contract-websocket-private"). Each exchange's api.hpp names this type as
// its own EndpointKind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zt_exchanges::common {

enum class EndpointKind : std::uint8_t { Rest, WebsocketPublic, WebsocketPrivate };

// "rest", "websocket-public", "websocket-private".
[[nodiscard]] std::string_view to_string(EndpointKind kind) noexcept;

// api + "-" + the kind's text.
[[nodiscard]] std::string api_name(std::string_view api, EndpointKind kind);

}  // namespace zt_exchanges::common
