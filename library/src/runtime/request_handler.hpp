// The single task that owns the strategy (and so its trader) and serves the strategy-request bus.
#pragma once

#include <memory>

#include <boost/asio/strand.hpp>

#include "at_once_lane.hpp"
#include "kestrelia/runtime/runtime.hpp"
#include "serve_gate.hpp"

namespace kestrelia::runtime::detail {

// Serves requests one at a time in arrival order, each once any direct serve before it has ended, until the
// request channel closes; then it sends the shutdown signal once and ends. Runs detached: the request channel
// closing is what stops it. It runs on `strand`, or on a strand of its own; the second form lets no caller serve
// directly. With a lane, the strategy is lent to it while the handler waits with nothing to take.
void spawn_request_handler(zt_core::sync::BroadcastReceiver<StrategyRequest> requests, std::shared_ptr<ServeGate> gate,
                           zt_core::sync::BroadcastSender<StrategyResponse> responses,
                           zt_core::sync::mpsc::Sender<ShutdownSignal> shutdown, zt_core::Executor strand,
                           std::shared_ptr<AtOnceLane> lane = nullptr);
void spawn_request_handler(zt_core::sync::BroadcastReceiver<StrategyRequest> requests,
                           std::unique_ptr<strategy::StatefulStrategy> strategy,
                           zt_core::sync::BroadcastSender<StrategyResponse> responses,
                           zt_core::sync::mpsc::Sender<ShutdownSignal> shutdown);

}  // namespace kestrelia::runtime::detail
