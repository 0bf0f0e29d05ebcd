// The live trader's cancels: one order's, settled by a look-up when its answer is lost, and a cancel of them all.
#include <string>
#include <utility>

#include "kestrelia/trader/outcome.hpp"
#include "trader/exchange/trader_parts.hpp"

namespace kestrelia::trader {

namespace {

using exchange::StreamOrder;
using exchange::Unanswered;
using StreamStatus = ::bybit::ws::models::OrderStatus;

namespace entities = zt_core::domain::exchanges::entities;

bool cancelled_status(StreamStatus status) {
  return status == StreamStatus::Cancelled || status == StreamStatus::PartiallyFilledCancelled ||
         status == StreamStatus::Deactivated;
}

// A cancel that got no whole answer may have taken effect, as a placement may: told failed, a strategy would hold
// an order for open that is gone. The order is looked up as a placement is, until it is seen ended: cancelled, the
// cancel succeeds; ended otherwise (filled, say), or still open after the three looks, it failed; when the
// exchange cannot be asked, or lists the order nowhere, the failure is of unknown outcome.
asio::awaitable<Result<OrderResponse>> settle_unanswered_cancel(Error failure, std::string order_id,
                                                                std::string link_id, Unanswered where) {
  const std::string named = zt_core::text::debug_str(order_id.empty() ? link_id : order_id);
  const auto unknown = [&](std::string why) {
    return std::unexpected(outcome_unknown_error(fmt::format("{}; {}: {}", failure.message(), kCancelUnknown, why)));
  };
  if (!where.lookup || where.symbol.empty()) co_return unknown("the account's orders cannot be looked up");
  exchange::Looked looked = co_await exchange::look_for(where, order_id, link_id,
                                    [](const StreamOrder& record) { return !exchange::is_open(record.order_status); });
  if (looked.stopped) co_return unknown("the trader stopped looking for order " + named);
  if (looked.unread)
    co_return unknown("the exchange could not be asked for order " + named + ": " + looked.unread->message());
  if (!looked.record) co_return unknown("the exchange lists no order " + named);
  StreamOrder& record = *looked.record;
  if (cancelled_status(record.order_status)) {
    ZT_LOG_WARN(kExchangeTraderTarget, "[CANCEL_ORDER] The cancel of order {} got no answer ({}); the exchange lists "
                "it as {}: it is cancelled", named, failure.message(), zt_core::text::dbg(record.order_status));
    co_return OrderResponse{where.exchange, entities::ExchangeOrderId{std::move(record.order_id)},
                            entities::ClientOrderId{std::move(record.order_link_id)}, zt_core::json::Value{}};
  }
  if (exchange::is_open(record.order_status))
    co_return fail(fmt::format("{}; the exchange lists order {} as still open: it was not cancelled",
                               failure.message(), named));
  co_return fail(fmt::format("{}; the exchange lists order {} as {}: it was not cancelled", failure.message(), named,
                             zt_core::text::dbg(record.order_status)));
}

}  // namespace

asio::awaitable<Result<OrderResponse>> ExchangeTrader::cancel_order(CancelOrderRequest request) {
  // Kept for a look-up of the order, should the cancel's answer be lost.
  std::string order_id, link_id;
  if (const auto* id = std::get_if<entities::ExchangeOrderId>(&request.order_id))
    order_id = id->value;
  else
    link_id = request.order_id.to_string();
  Unanswered unanswered = unanswered_on(request.currency_pair ? exchange_symbol(*request.currency_pair) : "");
  bool unsure = false;
  auto reply = exchange::answer_of(co_await rest_->unified_cancel_order(std::move(request)), unsure);
  if (unsure)
    reply = co_await settle_unanswered_cancel(std::move(reply.error()), std::move(order_id), std::move(link_id),
                                              std::move(unanswered));
  if (!reply) co_return reply;
  co_return OrderResponse{state_.exchange, std::move(reply->exchange_order_id), std::move(reply->client_order_id),
                          zt_core::json::Value{}};
}

asio::awaitable<Result<>> ExchangeTrader::cancel_all_orders(CancelAllOrdersRequest request) const {
  co_return exchange::logged(co_await rest_->unified_cancel_all_orders(std::move(request)));
}

}  // namespace kestrelia::trader
