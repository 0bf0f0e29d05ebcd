// Pairing of strategy requests with the operations that serve them and the responses that answer them.
#include <utility>

#include "kestrelia/strategy/strategy.hpp"

namespace kestrelia::strategy {

namespace {

template <class T>
Reply<T> reply(Result<T> result) {
  if (!result) return std::unexpected(result.error().message());
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

StrategyResponse serve_at_once(StatefulStrategy& strategy, StrategyRequest& request) {
  const RequestId id = request.id();
  if (auto* r = std::get_if<request::GetCurrentPrice>(&request))
    return response::GetCurrentPrice{id, reply(strategy.get_current_price(r->symbol))};
  if (auto* r = std::get_if<request::Position>(&request))
    return response::Position{id, reply(strategy.position(r->symbol))};
  if (std::holds_alternative<request::UpdateBacktestPerformance>(request))
    return response::UpdateBacktestPerformance{id, reply(strategy.update_backtest_performance())};
  if (auto* r = std::get_if<request::ContinuePermutation>(&request))
    return response::ContinuePermutation{
        id, reply(strategy.continue_permutations(std::move(r->permutation_id), std::move(r->permutation_params)))};
  return response::WriteBacktestResult{id, reply(strategy.write_backtest_result())};
}

bool completes_at_once(const StrategyRequest& request) {
  return std::holds_alternative<request::GetCurrentPrice>(request) ||
         std::holds_alternative<request::Position>(request) ||
         std::holds_alternative<request::UpdateBacktestPerformance>(request) ||
         std::holds_alternative<request::ContinuePermutation>(request) ||
         std::holds_alternative<request::WriteBacktestResult>(request);
}

}  // namespace

std::optional<StrategyResponse> serve_request_now(StatefulStrategy& strategy, StrategyRequest& request) {
  if (auto* r = std::get_if<request::Update>(&request)) {
    auto done = strategy.update_now(r->update, r->symbol);
    if (!done) return std::nullopt;
    return response::Update{request.id(), reply(std::move(*done))};
  }
  if (!completes_at_once(request)) return std::nullopt;
  return serve_at_once(strategy, request);
}

// Every awaited result is held in a local before the response is built around it: GCC 12 mishandles
// temporaries of a co_await inside a braced initialiser.
asio::awaitable<StrategyResponse> serve_request(StatefulStrategy& strategy, StrategyRequest request) {
  if (completes_at_once(request)) co_return serve_at_once(strategy, request);
  const RequestId id = request.id();
  if (auto* r = std::get_if<request::Update>(&request)) {
    auto done = co_await strategy.update(std::move(r->update), std::move(r->symbol));
    co_return response::Update{id, reply(std::move(done))};
  }
  if (auto* r = std::get_if<request::HandleOrderUpdate>(&request)) {
    auto done = co_await strategy.handle_order_update(std::move(r->update));
    co_return response::HandleOrderUpdate{id, reply(std::move(done))};
  }
  if (auto* r = std::get_if<request::Open>(&request)) {
    auto placed =
        co_await strategy.open(r->side, r->quantity, r->limit, r->take_profit, r->stop_loss, std::move(r->symbol));
    co_return response::Open{id, reply(std::move(placed))};
  }
  if (auto* r = std::get_if<request::Order>(&request)) {
    auto placed = co_await strategy.order(std::move(r->params));
    co_return response::Order{id, reply(std::move(placed))};
  }
  if (auto* r = std::get_if<request::Cancel>(&request)) {
    auto cancelled = co_await strategy.cancel(std::move(r->order_id), std::move(r->symbol));
    co_return response::Cancel{id, reply(std::move(cancelled))};
  }
  if (auto* r = std::get_if<request::Close>(&request)) {
    auto closed = co_await strategy.close(r->order_side, r->quantity, std::move(r->symbol));
    co_return response::Close{id, reply(std::move(closed))};
  }
  auto* r = std::get_if<request::GetCurrentAvailableBalance>(&request);
  auto balance = co_await strategy.get_current_available_balance(std::move(r->symbol));
  co_return response::GetCurrentAvailableBalance{id, reply(std::move(balance))};
}

}  // namespace kestrelia::strategy
