// The live trader's cancels: one order's, settled by a look-up when its answer is lost, and a cancel of them all.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrelia/trader/outcome.hpp"
#include "trader/exchange/trader_parts.hpp"

namespace kestrelia::trader {

namespace {

using exchange::StreamOrder;
using exchange::Unanswered;
using StreamStatus = ::bybit::ws::models::OrderStatus;

namespace entities = zt_core::domain::exchanges::entities;
using entities::StillOpen;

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
  if (looked.stopped) {
    // Said here too: the call's caller may be gone (its run stopped), and the line is the last word of the order.
    auto stopped = unknown(fmt::format("the trader stopped looking for order {} ({})", named,
                                       exchange::stop_reason()));
    ZT_LOG_ERROR(kExchangeTraderTarget, "[CANCEL_ORDER] {}", stopped.error().message());
    co_return stopped;
  }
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

// The ids of `orders`, quoted, for a line.
std::string named_ids(const UnifiedOpenOrders& orders) {
  std::string ids;
  for (const UnifiedGetOrder& order : orders)
    ids += (ids.empty() ? "" : ", ") + zt_core::text::debug_str(order.exchange_order_id.to_string());
  return ids;
}

// A cancel of every open order of a pair that got no whole answer may have taken effect, as one order's cancel
// may. The pair's open orders are read back at once, after one pause and after two more, until none is listed:
// none listed, the cancel succeeds; some still listed after the three reads, it failed, naming them; when the
// open orders cannot be read, or the last read left an order out (a record that does not read may be an order
// still open), the failure is of unknown outcome, naming what was left out. Any venue lists its open orders, so
// this holds wherever the account trades. The list is asked the question the cancel was (the call's own extra
// parameters, its side among them): a connector whose venue's list cannot filter so filters what it read, and an
// order of the other side left open is no order this cancel missed.
asio::awaitable<Result<>> settle_unanswered_cancel_all(std::shared_ptr<UnifiedRestClient> rest, Error failure,
                                                       CancelAllOrdersRequest asked,
                                                       std::chrono::steady_clock::duration pause) {
  const std::string pair = asked.currency_pair.to_string();
  const auto unknown = [&](std::string why) {
    return std::unexpected(
        outcome_unknown_error(fmt::format("{}; {}: {}", failure.message(), kCancelAllUnknown, why)));
  };
  UnifiedOpenOrders open;
  std::optional<Error> unread;
  const bool looked = co_await exchange::look_three_times(pause, [&]() -> asio::awaitable<bool> {
    auto listed = co_await rest->unified_get_open_orders(asked.currency_pair, asked.extra_params);
    if (!listed) {
      unread = listed.error().into_error();
      co_return false;
    }
    unread.reset();
    open = std::move(*listed);
    co_return open.none_open() == StillOpen::Yes;
  });
  if (!looked) {
    auto stopped =
        unknown(fmt::format("the trader stopped reading the open orders of {} ({})", pair, exchange::stop_reason()));
    ZT_LOG_ERROR(kExchangeTraderTarget, "[CANCEL_ALL_ORDERS] {}", stopped.error().message());
    co_return stopped;
  }
  if (unread)
    co_return unknown("the exchange could not be asked for the open orders of " + pair + ": " + unread->message());
  switch (open.none_open()) {
    case StillOpen::Yes:
      ZT_LOG_WARN(kExchangeTraderTarget, "[CANCEL_ALL_ORDERS] The cancel of every open order of {} got no answer "
                  "({}); the exchange lists none open: they are cancelled", pair, failure.message());
      co_return Result<>{};
    case StillOpen::NotKnown:
      co_return unknown(fmt::format("the exchange lists no order of {} that reads, and left out {}: it may still be "
                                    "open", pair, open.named()));
    case StillOpen::No: break;
  }
  const std::string left_out = open.complete() ? "" : "; it also left out " + open.named();
  co_return fail(fmt::format("{}; the exchange lists {} order(s) of {} still open ({}): they were not cancelled{}",
                             failure.message(), open.size(), pair, named_ids(open), left_out));
}

// The cancel and, should its answer be lost, its look-ups, in a frame of their own.
asio::awaitable<Result<OrderResponse>> cancel_and_settle(std::shared_ptr<UnifiedRestClient> rest, Exchange exchange,
                                                         CancelOrderRequest request, Unanswered unanswered) {
  // Kept for a look-up of the order, should the cancel's answer be lost.
  std::string order_id, link_id;
  if (const auto* id = std::get_if<entities::ExchangeOrderId>(&request.order_id))
    order_id = id->value;
  else
    link_id = request.order_id.to_string();
  bool outcome_unknown = false;
  auto reply = exchange::answer_of(co_await rest->unified_cancel_order(std::move(request)), outcome_unknown);
  if (outcome_unknown)
    reply = co_await settle_unanswered_cancel(std::move(reply.error()), std::move(order_id), std::move(link_id),
                                              std::move(unanswered));
  if (!reply) co_return reply;
  co_return OrderResponse{exchange, std::move(reply->exchange_order_id), std::move(reply->client_order_id),
                          zt_core::json::Value{}};
}

asio::awaitable<Result<>> cancel_all_and_settle(std::shared_ptr<UnifiedRestClient> rest,
                                                CancelAllOrdersRequest request,
                                                std::chrono::steady_clock::duration pause) {
  CancelAllOrdersRequest asked = request;  // what is read back, should the answer be lost
  auto sent = co_await rest->unified_cancel_all_orders(std::move(request));
  const bool outcome_unknown = !sent && exchange::outcome_unknown_of(sent.error());
  auto reply = exchange::logged(std::move(sent));
  if (!outcome_unknown) co_return reply;
  auto settling =  // GCC 12: named, not a temporary of the co_await
      settle_unanswered_cancel_all(rest, std::move(reply.error()), std::move(asked), pause);
  co_return co_await std::move(settling);
}

}  // namespace

asio::awaitable<Result<OrderResponse>> ExchangeTrader::cancel_order(CancelOrderRequest request) {
  Unanswered unanswered =
      order_records_->unanswered_on(request.currency_pair ? order_records_->symbol(*request.currency_pair) : "");
  return cancel_and_settle(rest_, state_.exchange, std::move(request), std::move(unanswered));
}

asio::awaitable<Result<>> ExchangeTrader::cancel_all_orders(CancelAllOrdersRequest request) const {
  return cancel_all_and_settle(rest_, std::move(request), options_.reconnect_delay_unit);
}

}  // namespace kestrelia::trader
