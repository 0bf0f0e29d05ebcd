// A run of a runtime: its call queue and request handler, made as it begins and ended with it.
#include "run.hpp"

#include "at_once_lane.hpp"
#include "kestrelia/trader/flags.hpp"
#include "request_handler.hpp"
#include "serve_gate.hpp"

namespace kestrelia::runtime::detail {

// What a run is built from, made in one place so that its queue, its request function and its handler share the
// one lane.
struct Run::Parts {
  RuntimeChannels channels;
  std::shared_ptr<AtOnceLane> lane;
  std::pair<zt_core::sync::mpsc::Sender<ShutdownSignal>, ShutdownReceiver> end;
  std::shared_ptr<zt_core::sync::Event> stop = std::make_shared<zt_core::sync::Event>();
};

Run::Run(const Runtime& runtime, const CallsOf& calls, std::shared_ptr<ServeGate> gate)
    : Run{runtime, calls, gate,
          Parts{RuntimeChannels::create(calls.order),
                calls.at_once_lane ? std::make_shared<AtOnceLane>() : nullptr,
                zt_core::sync::mpsc::bounded<ShutdownSignal>(1)}} {}

Run::Run(const Runtime& runtime, const CallsOf& calls, std::shared_ptr<ServeGate> gate, Parts parts)
    : runtime_{runtime},
      watched_{parts.channels.strategy_req_rx},
      requests_{parts.channels, calls.timeout, gate, parts.lane},
      end_tx_{std::move(parts.end.first)},
      end_rx_{std::make_shared<zt_core::sync::Mutex<ShutdownReceiver>>(std::move(parts.end.second))},
      stop_tx_{parts.stop, calls.stop_refuses_calls ? std::optional{requests_.refusal()} : std::nullopt},
      stop_handle_{stop_tx_.handle()},
      stop_rx_{parts.stop},
      handler_{spawn_run_handler(HandlerChannels::take(parts.channels), std::move(gate), calls.handler_executor,
                                 std::move(parts.lane))} {}

Run::~Run() { requests_.refuse_calls(); }

asio::awaitable<void> Run::close() {
  requests_.refuse_calls();
  handler_.cancel();
  co_await handler_.join();
}

asio::awaitable<std::unique_ptr<Run>> open_run(const Runtime& runtime, const CallsOf& calls,
                                               std::shared_ptr<ServeGate> gate) {
  {
    auto turn = co_await gate->turn();
    if (!turn) co_return nullptr;
    gate->strategy().begin_run();
    trader::HEDGE_MODE.store(gate->strategy().trader()->state().hedge_mode);
  }
  co_return std::make_unique<Run>(runtime, calls, std::move(gate));
}

}  // namespace kestrelia::runtime::detail
