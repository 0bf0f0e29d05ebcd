// What the live trader's files share. Its jobs sit one to a file: construction and its account checks
// (exchange_trader.cpp), placement (placement.cpp) and its sizing (sizing.cpp), cancels (cancels.cpp), the look-up of
// an order whose call got no whole answer (unanswered.cpp), the queries (queries.cpp), the streams
// (subscriptions.cpp) and the order updates, from the stream to the trader's books (order_updates.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "bybit/ws/models/private.hpp"
#include "kestrelia/trader/exchange_trader.hpp"
#include "kestrelia/utils/log_err.hpp"
#include "trader/exchange/open_orders.hpp"
#include "zt_core/call_limit.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/sync/mutex.hpp"
#include "zt_exchanges/bybit/order_lookup.hpp"

namespace kestrelia::trader {

namespace exchange {

using StreamOrder = ::bybit::ws::models::private_::Order;  // an order record as the lookup reads it

// Where an order whose placement or cancel got no whole answer is looked for, before the trader answers.
struct Unanswered {
  // Null where the account's order records cannot be read: not a Bybit account, or an option, whose symbol the
  // pair does not give.
  std::shared_ptr<const zt_exchanges::bybit::OrderLookup> lookup;
  std::string symbol;  // the exchange's own symbol text
  Exchange exchange = Exchange::BybitLinear;
  std::chrono::steady_clock::duration pause{};  // before the second look; doubled before the third
};

// What the looks for an order whose call got no answer found: the last record read, unless the last look failed
// (`unread`) or the trader stopped meanwhile.
struct Looked {
  std::optional<StreamOrder> record;
  std::optional<Error> unread;
  bool stopped = false;
};

// Runs `look` at once, after `pause` and after twice that again, until it answers true: what a call that got no
// whole answer did may show on the exchange a moment late. The looks and the pauses are steps of the call whose
// answer was lost, under its limit (zt_core::under), so its caller giving up or its run stopping ends them where
// they wait, and no look leaves after that (the one on its way gets its answer). False when the looks could not
// tell: the call was withdrawn (its caller gave up, its run stopped: stop_reason) or cancelled (a follower that
// stops cuts its call off) before a look settled it. The pause ends at once then, and no further look leaves: on
// an exchange that answers nothing, each look would wait out its own deadline before the caller's stop could go on.
[[nodiscard]] asio::awaitable<bool> look_three_times(std::chrono::steady_clock::duration pause,
                                                     std::function<asio::awaitable<bool>()> look);
// Why look_three_times stopped short, in a step of the call: the reason the call was withdrawn for, else its
// caller's cancellation.
[[nodiscard]] std::string_view stop_reason();

// Asks for the order by its id (by its client id when `order_id` is empty) through look_three_times, until
// `settles` holds of the record read: the records may trail the call by a moment.
[[nodiscard]] asio::awaitable<Looked> look_for(const Unanswered& where, const std::string& order_id,
                                               const std::string& link_id, bool (*settles)(const StreamOrder&));

// The call's answer, logged as every call's is; `outcome_unknown` tells whether it failed without a whole answer (the
// connectors say so of a time-out, a connection dropped after the write, a gateway's 504 and a venue's own "the
// back end did not answer in time").
[[nodiscard]] Result<OrderResponse> answer_of(
    zt_core::Result<OrderResponse, zt_core::domain::exchanges::rest_caller::UnifiedRestClientError> sent,
    bool& outcome_unknown);
// The same of a connector's failure alone.
[[nodiscard]] bool outcome_unknown_of(const zt_core::domain::exchanges::rest_caller::UnifiedRestClientError& error);

// The connector's answer as the call's, its failure logged at error level.
template <class T>
Result<T> logged(zt_core::Result<T, zt_core::domain::exchanges::rest_caller::UnifiedRestClientError> result) {
  result = utils::log_err(std::move(result));
  if (!result) return std::unexpected(result.error().into_error());
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

}  // namespace exchange

// The account's one private order stream: opened by the first order-update subscription, read by its task for
// as long as the trader lives.
struct ExchangeTrader::OrderStream {
  zt_core::sync::AsyncMutex opening;
  zt_core::Task reader;
  // Set under `opening`; read without it by placements, which only decide whether to follow an order.
  std::atomic<bool> open = false;
  const std::shared_ptr<exchange::OpenOrders> orders = std::make_shared<exchange::OpenOrders>();

  // How a placed order on the exchange's `symbol` is followed (not at all while the stream is not open, nor
  // without a symbol).
  [[nodiscard]] exchange::Following following(const std::string& symbol) const;
};

// Where the account's orders are looked for by their ids, after a call that got no answer or an outage of the
// order stream: made once per account, and lent to a caller beside the trader through order_finder().
struct ExchangeTrader::OrderRecords {
  // Null where the account's order records cannot be read (not a Bybit account), `error` saying why.
  std::shared_ptr<const zt_exchanges::bybit::OrderLookup> lookup;
  std::string error;
  Exchange exchange = Exchange::BybitLinear;
  std::chrono::steady_clock::duration pause{};  // of an unanswered call's looks (Unanswered::pause)

  [[nodiscard]] static std::shared_ptr<const OrderRecords> of(const ExchangeCredentials& credential,
                                                              std::chrono::steady_clock::duration pause);
  // The exchange's own symbol of `pair`, under which an order is followed and looked for; empty where it cannot
  // be told from the pair (an option's).
  [[nodiscard]] std::string symbol(const CurrencyPair& pair) const;
  // Where an order on `symbol` whose call got no answer is looked for.
  [[nodiscard]] exchange::Unanswered unanswered_on(std::string symbol) const;
};

}  // namespace kestrelia::trader
