// Endpoint kinds and their text in API names.
#include "zt_exchanges/common/endpoint_kind.hpp"

namespace zt_exchanges::common {

std::string_view to_string(EndpointKind kind) noexcept {
  switch (kind) {
    case EndpointKind::Rest: return "rest";
    case EndpointKind::WebsocketPublic: return "websocket-public";
    case EndpointKind::WebsocketPrivate: return "websocket-private";
  }
  return "rest";
}

std::string api_name(std::string_view api, EndpointKind kind) {
  std::string name{api};
  name += '-';
  name += to_string(kind);
  return name;
}

}  // namespace zt_exchanges::common
