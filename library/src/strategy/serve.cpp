// Pairing of strategy requests with the operations that serve them and the responses that answer them.
#include <utility>

#include "kestrelia/strategy/strategy.hpp"
#include "kestrelia/trader/outcome.hpp"
#include "zt_core/domain/exchanges/common.hpp"

namespace kestrelia::strategy {

std::optional<RateHold> rate_hold(const Error& error) noexcept {
  using zt_core::domain::exchanges::common::ExchangeError;
  using zt_core::domain::exchanges::common::ExchangeErrorKind;
  const auto* failure = error.find_payload<ExchangeError>();
  if (failure == nullptr || failure->kind() != ExchangeErrorKind::RateLimit || !failure->error_type.retry_after)
    return std::nullopt;
  return RateHold{*failure->error_type.retry_after, !failure->held};
}

namespace {

Failure failure_of(const Error& error) noexcept {
  if (trader::outcome_unknown(error)) return Failure::OutcomeUnknown;
  if (trader::venue_away(error)) return Failure::VenueAway;
  return Failure::Refused;
}

template <class T>
Reply<T> reply(Result<T> result) {
  if (!result) {
    ReplyError failed{result.error().message(), failure_of(result.error())};
    failed.hold = rate_hold(result.error());
    return std::unexpected(std::move(failed));
  }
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
  if (std::holds_alternative<request::StartBacktestPass>(request))
    return response::StartBacktestPass{id, reply(strategy.start_backtest_pass())};
  if (auto* r = std::get_if<request::AdvanceClock>(&request))
    return response::AdvanceClock{id, reply(strategy.advance_clock(r->at))};
  return response::WriteBacktestResult{id, reply(strategy.write_backtest_result())};
}

bool completes_at_once(const StrategyRequest& request) {
  return std::holds_alternative<request::GetCurrentPrice>(request) ||
         std::holds_alternative<request::Position>(request) ||
         std::holds_alternative<request::UpdateBacktestPerformance>(request) ||
         std::holds_alternative<request::ContinuePermutation>(request) ||
         std::holds_alternative<request::WriteBacktestResult>(request) ||
         std::holds_alternative<request::StartBacktestPass>(request) ||
         std::holds_alternative<request::AdvanceClock>(request);
}

}  // namespace

std::optional<StrategyResponse> serve_request_now(StatefulStrategy& strategy, StrategyRequest& request) {
  if (auto* r = std::get_if<request::Update>(&request)) {
    auto done = strategy.update_now(r->update, r->symbol, r->close);
    if (!done) return std::nullopt;
    return response::Update{request.id(), reply(std::move(*done))};
  }
  if (!completes_at_once(request)) return std::nullopt;
  return serve_at_once(strategy, request);
}

namespace {

// One small coroutine per kind of request, chosen by a plain function: a single coroutine over every kind would
// keep room for every kind's result and awaitable in one frame, larger than the block size Asio reuses, so each
// request would take its frame from the heap.
//
// The awaited result is held in a local before the response is built around it: GCC 12 mishandles temporaries
// of a co_await inside a braced initialiser.
template <class Response, class Operation>
asio::awaitable<StrategyResponse> answer(RequestId id, Operation operation) {
  auto done = co_await std::move(operation);
  co_return Response{id, reply(std::move(done))};
}

}  // namespace

// Every operation called here takes its arguments by value, so nothing refers to `request` once it returns. What
// an operation does before its first wait (a log line, say) runs in this call, and every caller awaits the answer
// at once, as it awaited the single coroutine before.
asio::awaitable<StrategyResponse> serve_request(StatefulStrategy& strategy, StrategyRequest request) {
  if (completes_at_once(request)) return zt_core::ready(serve_at_once(strategy, request));
  const RequestId id = request.id();
  if (auto* r = std::get_if<request::Update>(&request))
    return answer<response::Update>(id, strategy.update(std::move(r->update), std::move(r->symbol), r->close));
  if (auto* r = std::get_if<request::HandleOrderUpdate>(&request))
    return answer<response::HandleOrderUpdate>(id, strategy.handle_order_update(std::move(r->update)));
  if (auto* r = std::get_if<request::Open>(&request))
    return answer<response::Open>(
        id, strategy.open(r->params.side, r->params.quantity, r->params.limit, r->take_profit, r->stop_loss,
                          std::move(r->params.symbol), std::move(r->params.client_order_id)));
  if (auto* r = std::get_if<request::Order>(&request))
    return answer<response::Order>(id, strategy.order(std::move(r->params)));
  if (auto* r = std::get_if<request::Cancel>(&request))
    return answer<response::Cancel>(id, strategy.cancel(std::move(r->order_id), std::move(r->symbol)));
  if (auto* r = std::get_if<request::Close>(&request))
    return answer<response::Close>(id, strategy.close(r->order_side, r->quantity, std::move(r->symbol)));
  auto* r = std::get_if<request::GetCurrentAvailableBalance>(&request);
  return answer<response::GetCurrentAvailableBalance>(id, strategy.get_current_available_balance(std::move(r->symbol)));
}

}  // namespace kestrelia::strategy
