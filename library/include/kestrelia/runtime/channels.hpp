// RuntimeChannels: the strategy-request bus, two broadcast channels (requests out, responses back). Every
// caller takes its own response subscription, so any number of requests may be in flight at once.
//
//   auto channels = RuntimeChannels::create();
//   StrategyRequestFn request_fn{channels.strategy_req_tx, channels.strategy_resp_rx};
#pragma once

#include <cstddef>

#include "kestrelia/strategy/request.hpp"
#include "zt_core/sync/broadcast.hpp"

namespace kestrelia::runtime {

using strategy::StrategyRequest;
using strategy::StrategyResponse;

// Created with 255; the broadcast channel rounds up and keeps the latest 256 messages.
inline constexpr std::size_t kStrategyChannelCapacity = 255;

struct RuntimeChannels {
  zt_core::sync::BroadcastSender<StrategyRequest> strategy_req_tx;
  zt_core::sync::BroadcastReceiver<StrategyRequest> strategy_req_rx;
  zt_core::sync::BroadcastSender<StrategyResponse> strategy_resp_tx;
  zt_core::sync::BroadcastReceiver<StrategyResponse> strategy_resp_rx;

  // The request channel first, then the response channel.
  [[nodiscard]] static RuntimeChannels create();
};

}  // namespace kestrelia::runtime
