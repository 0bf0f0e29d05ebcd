// The reconnect options' callback chaining.
#include "zt_core/client/ws/models.hpp"

namespace zt_core::client::ws::models {

void ReconnectOptions::hijack_on_connect_callback(std::function<void()> callback) {
  on_connect_callback = [first = std::move(callback), then = std::move(on_connect_callback)] {
    if (first) first();
    if (then) then();
  };
}

}  // namespace zt_core::client::ws::models
