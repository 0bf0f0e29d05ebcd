// The strategy-request bus.
#include "kestrelia/runtime/channels.hpp"

namespace kestrelia::runtime {

RuntimeChannels RuntimeChannels::create() {
  auto [req_tx, req_rx] = zt_core::sync::broadcast<StrategyRequest>(kStrategyChannelCapacity);
  auto [resp_tx, resp_rx] = zt_core::sync::broadcast<StrategyResponse>(kStrategyChannelCapacity);
  return RuntimeChannels{std::move(req_tx), std::move(req_rx), std::move(resp_tx), std::move(resp_rx)};
}

}  // namespace kestrelia::runtime
