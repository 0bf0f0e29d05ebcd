// The look-up of an order whose placement or cancel got no whole answer, made in one place for both, and the
// reading of a connector's answer that tells such a call from a failed one.
#include <utility>

#include "kestrelia/trader/outcome.hpp"
#include "trader/exchange/trader_parts.hpp"
#include "zt_core/domain/exchanges/common.hpp"

namespace kestrelia::trader {

namespace exchange {

bool outcome_unknown_of(const zt_core::domain::exchanges::rest_caller::UnifiedRestClientError& error) {
  const zt_core::Error* exchange = error.exchange_error();
  const auto* failure =
      exchange ? exchange->find_payload<zt_core::domain::exchanges::common::ExchangeError>() : nullptr;
  return failure != nullptr && failure->outcome_unknown;
}

Result<OrderResponse> answer_of(
    zt_core::Result<OrderResponse, zt_core::domain::exchanges::rest_caller::UnifiedRestClientError> sent,
    bool& outcome_unknown) {
  outcome_unknown = !sent && outcome_unknown_of(sent.error());
  return logged(std::move(sent));
}

asio::awaitable<Looked> look_for(const Unanswered& where, const std::string& order_id, const std::string& link_id,
                                 bool (*settles)(const StreamOrder&)) {
  constexpr int kLooks = 3;
  Looked looked;
  for (int look = 0; look < kLooks; ++look) {
    // A caller that gave up on the call (a follower that stops cuts its call off) waits for no look: on an exchange
    // that answers nothing, each would wait out its own deadline before the caller's stop could go on.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none ||
        (look > 0 && !co_await zt_core::sleep_for(where.pause * (1 << (look - 1))))) {
      looked.stopped = true;
      co_return looked;
    }
    auto found = co_await where.lookup->find(where.symbol, order_id, link_id);
    if (!found) {
      looked.unread = std::move(found.error());
      continue;
    }
    looked.unread.reset();
    looked.record = std::move(*found);
    if (looked.record && settles(*looked.record)) break;
  }
  co_return looked;
}

}  // namespace exchange

// An option's symbol names its expiry and strike, which the pair does not give: its orders are neither followed
// by the order stream under it nor looked for.
std::string ExchangeTrader::exchange_symbol(const CurrencyPair& pair) const {
  if (state_.exchange == Exchange::BybitOption) return {};
  return pair.symbol_by_exchange(state_.exchange);
}

exchange::Unanswered ExchangeTrader::unanswered_on(std::string symbol) const {
  return exchange::Unanswered{symbol.empty() ? nullptr : order_lookup_, std::move(symbol), state_.exchange,
                              options_.reconnect_delay_unit};
}

}  // namespace kestrelia::trader
