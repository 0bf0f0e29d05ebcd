// The look-up of an order whose placement or cancel got no whole answer, made in one place for both and once per
// account, and the reading of a connector's answer that tells such a call from a failed one.
#include <utility>

#include "kestrelia/trader/outcome.hpp"
#include "trader/exchange/trader_parts.hpp"
#include "zt_core/call_limit.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/utils/backoff.hpp"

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

asio::awaitable<bool> look_three_times(std::chrono::steady_clock::duration pause,
                                       std::function<asio::awaitable<bool>()> look) {
  constexpr int kLooks = 3;
  zt_core::utils::Backoff waits{pause, pause * (1 << (kLooks - 2))};
  // The call's, whose step this is: its pauses end at its withdrawal as its looks' requests do.
  const zt_core::CallLimit limit = zt_core::CallLimit::current();
  for (int n = 0; n < kLooks; ++n) {
    // A withdrawn call's pause ends at once, false; so does a cancelled one's (its timer is cancelled).
    if (n > 0 && !co_await limit.wait_until(std::chrono::steady_clock::now() + waits.next())) co_return false;
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none || limit.withdrawn()) co_return false;
    if (co_await look()) co_return true;
  }
  // The last look's answer is the exchange's, unless the call was withdrawn while it was made (nothing of it left).
  co_return !limit.withdrawn();
}

std::string_view stop_reason() { return zt_core::CallLimit::current().withdrawn().value_or("its caller gave up"); }

asio::awaitable<Looked> look_for(const Unanswered& where, const std::string& order_id, const std::string& link_id,
                                 bool (*settles)(const StreamOrder&)) {
  Looked looked;
  looked.stopped = !co_await look_three_times(where.pause, [&]() -> asio::awaitable<bool> {
    auto finding = where.lookup->find(where.symbol, order_id, link_id);  // GCC 12
    auto found = co_await std::move(finding);
    if (!found) {
      looked.unread = std::move(found.error());
      co_return false;
    }
    looked.unread.reset();
    looked.record = std::move(*found);
    co_return looked.record && settles(*looked.record);
  });
  co_return looked;
}

}  // namespace exchange

namespace unanswered {

// An option's symbol names its expiry and strike, which the pair does not give: its orders are neither followed
// by the order stream under it nor looked for.
bool pair_names_symbol(Exchange exchange) { return exchange != Exchange::BybitOption; }

asio::awaitable<Result<std::optional<ListedOrder>>> find_listed(
    std::shared_ptr<const zt_exchanges::bybit::OrderLookup> lookup, std::string symbol, std::string client_id) {
  auto finding = lookup->find(std::move(symbol), "", std::move(client_id));  // GCC 12
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (!*found) co_return std::optional<ListedOrder>{};
  const bool open = exchange::is_open((*found)->order_status);
  co_return ListedOrder{.exchange_order_id = std::move((*found)->order_id), .open = open};
}

}  // namespace unanswered

std::shared_ptr<const ExchangeTrader::OrderRecords> ExchangeTrader::OrderRecords::of(
    const ExchangeCredentials& credential, std::chrono::steady_clock::duration pause) {
  auto records = std::make_shared<OrderRecords>();
  records->exchange = credential.exchange();
  records->pause = pause;
  // Only a Bybit account's orders can be looked for: elsewhere an unanswered placement is told as unknown.
  if (auto lookup = zt_exchanges::bybit::OrderLookup::create(credential))
    records->lookup = std::move(*lookup);
  else
    records->error = lookup.error().message();
  return records;
}

std::string ExchangeTrader::OrderRecords::symbol(const CurrencyPair& pair) const {
  if (!unanswered::pair_names_symbol(exchange)) return {};
  return pair.symbol_by_exchange(exchange);
}

exchange::Unanswered ExchangeTrader::OrderRecords::unanswered_on(std::string symbol) const {
  return exchange::Unanswered{symbol.empty() ? nullptr : lookup, std::move(symbol), exchange, pause};
}

OrderFinder ExchangeTrader::order_finder() const {
  if (!order_records_->lookup || !unanswered::pair_names_symbol(order_records_->exchange)) return {};
  // Not a coroutine: the look-up's frame holds what it needs, whatever becomes of this function object.
  return [records = order_records_](std::string client_id, CurrencyPair pair) {
    return unanswered::find_listed(records->lookup, records->symbol(pair), std::move(client_id));
  };
}

}  // namespace kestrelia::trader
