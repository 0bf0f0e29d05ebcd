// The live trader's placements: the order completed and sized (place_order) or sent as its caller gave it
// (place_as_given), followed by the order stream before it is sent, and settled by a look-up when its answer is lost.
#include <optional>
#include <string>
#include <utility>

#include "datasource/text.hpp"
#include "kestrelia/trader/common.hpp"
#include "kestrelia/trader/outcome.hpp"
#include "trader/exchange/sizing.hpp"
#include "trader/exchange/trader_parts.hpp"
#include "trader/tick.hpp"
#include "zt_exchanges/common/order_checks.hpp"

namespace kestrelia::trader {

namespace {

using exchange::on_tick;
using exchange::lot_quantity;
using exchange::Looked;
using exchange::StreamOrder;
using exchange::Unanswered;

namespace entities = zt_core::domain::exchanges::entities;
using zt_core::text::dbg;

constexpr std::string_view kBrokerVariable = "BYBIT_BROKER_CODE";

// What the line after a placed order tells.
struct Placing {
  double balance = 0.0;
  Trade trade;
};

void log_placed(const OrderResponse& placed, const Placing& placing) {
  ZT_LOG_DEBUG(kExchangeTraderTarget, "[PLACE_ORDER] place order response: {}", dbg(placed));
  ZT_LOG_INFO(kExchangeTraderTarget, "[PLACED ORDER] available_balance: {}, {}",
              zt_core::text::display_float(placing.balance), dbg(placing.trade));
}

// A placement that got no whole answer may have been taken: told failed, a strategy or a follower would place the
// order again, and hold it twice. Found by its client id, the order is placed; listed nowhere after three looks
// (the records may trail the placement by a moment), it was not; when the exchange cannot be asked, the failure
// is of unknown outcome, and the order stays followed, so that the stream's next read-back tells of it if it is.
asio::awaitable<Result<OrderResponse>> settle_unanswered(Error failure, std::string link_id, Unanswered where) {
  const auto unknown = [&](std::string why) {
    return std::unexpected(outcome_unknown_error(fmt::format("{}; {}: {}", failure.message(), kPlacementUnknown, why)));
  };
  if (!where.lookup || link_id.empty()) co_return unknown("the account's orders cannot be looked up");
  Looked looked = co_await exchange::look_for(where, "", link_id, [](const StreamOrder&) { return true; });
  if (looked.stopped) {
    // Said here too: the call's caller may be gone (its run stopped), and the line is the last word of the order.
    auto stopped = unknown(fmt::format("the trader stopped looking for order {} ({})", zt_core::text::debug_str(link_id),
                                       exchange::stop_reason()));
    ZT_LOG_ERROR(kExchangeTraderTarget, "[PLACE_ORDER] {}", stopped.error().message());
    co_return stopped;
  }
  if (looked.record) {
    ZT_LOG_WARN(kExchangeTraderTarget, "[PLACE_ORDER] The placement of order {} got no answer ({}); the exchange "
                "lists it as order {}: it is placed", zt_core::text::debug_str(link_id), failure.message(),
                zt_core::text::debug_str(looked.record->order_id));
    co_return OrderResponse{where.exchange, entities::ExchangeOrderId{std::move(looked.record->order_id)},
                            entities::ClientOrderId{std::move(link_id)}, zt_core::json::Value{}};
  }
  if (looked.unread)
    co_return unknown("the exchange could not be asked for order " + zt_core::text::debug_str(link_id) + ": " +
                      looked.unread->message());
  co_return fail(fmt::format("{}; the exchange lists no order {}: it was not placed", failure.message(),
                             zt_core::text::debug_str(link_id)));
}

// An order's send and the lines after it, in a frame of their own: the checks before it need none, and a frame
// that held them too would be larger than the blocks Asio reuses. The lines are written by a plain function, so
// that what they format stays out of the frame as well.
asio::awaitable<Result<OrderResponse>> send_order(std::shared_ptr<UnifiedRestClient> rest, OrderRequest order,
                                                  std::optional<Placing> placing, exchange::Following following,
                                                  Unanswered unanswered) {
  // Followed before it is sent: a re-read of the open orders that runs while the answer is on its way must look
  // for it too, or what the order did while the stream was away would be told only after the stream's next outage.
  std::string link_id = order.client_order_id ? order.client_order_id->to_string() : std::string{};
  const bool announced = following.orders && !link_id.empty();
  if (announced) following.orders->placing(link_id, following.symbol);
  bool left_open = false;
  auto placed = exchange::answer_of(co_await rest->unified_create_order(std::move(order)), left_open);
  if (left_open) placed = co_await settle_unanswered(std::move(placed.error()), link_id, std::move(unanswered));
  if (placing && placed) log_placed(*placed, *placing);
  // Named by the client id it was announced under: that is the one sent.
  if (placed && following.orders)
    following.orders->placed(placed->exchange_order_id.to_string(),
                             announced ? std::move(link_id) : placed->client_order_id.to_string(),
                             std::move(following.symbol));
  else if (!placed && announced && !outcome_unknown(placed.error()))
    following.orders->not_placed(link_id);
  co_return placed;
}

}  // namespace

// Not a coroutine: the checks run in the call, which every caller awaits at once, and the send goes on in a
// frame of its own.
asio::awaitable<Result<OrderResponse>> ExchangeTrader::place_order(OrderRequest order) {
  using Answer = Result<OrderResponse>;
  const auto info = state_.symbol_info.find(order.currency_pair);
  if (info == state_.symbol_info.end())
    return zt_core::ready<Answer>(fail("[PLACE_ORDER] No instrument information for " +
                                       order.currency_pair.to_string() + ": the trader was not built for this pair"));
  if (state_.available_balances.empty())
    return zt_core::ready<Answer>(fail("Available balance should exist before placing order"));
  if (!order.client_order_id) {
    auto id = entities::ClientOrderId::construct(state_.bot_id, state_.exchange);
    if (!id) return zt_core::ready<Answer>(std::unexpected(id.error()));
    order.client_order_id = std::move(*id);
  }
  if (auto prices = zt_exchanges::common::check_prices(order); !prices)
    return zt_core::ready<Answer>(std::unexpected(prices.error()));
  auto quantity = lot_quantity(order, info->second);
  if (!quantity) return zt_core::ready<Answer>(std::unexpected(quantity.error()));
  auto price = on_tick(tick::order_price(order, info->second), "price");
  if (!price) return zt_core::ready<Answer>(std::unexpected(price.error()));
  order.quantity = *quantity;
  order.price = *price;
  if (order.order_type.is_stop()) {
    auto trigger = on_tick(tick::trigger(order.order_type.trigger_price, info->second), "trigger price");
    if (!trigger) return zt_core::ready<Answer>(std::unexpected(trigger.error()));
    order.order_type.trigger_price = *trigger;
  }
  if (auto exits = exchange::exits_on_tick(order, info->second); !exits)
    return zt_core::ready<Answer>(std::unexpected(exits.error()));
  if (!order.extra_params) order.extra_params.emplace();
  (*order.extra_params)["Referer"] = datasource::detail::env_utf8(kBrokerVariable).value_or("");

  const std::string symbol = order_records_->symbol(order.currency_pair);
  exchange::Following following = order_stream_->following(symbol);
  Unanswered unanswered = order_records_->unanswered_on(symbol);
  if (order.order_type.is_stop())
    return send_order(rest_, std::move(order), std::nullopt, std::move(following), std::move(unanswered));

  const double balance = state_.available_balances.back().value;
  const auto market = state_.market.find(order.currency_pair);
  const DateTime entry_time = market == state_.market.end() ? common::now() : market->second.current_time;
  ZT_LOG_INFO(kExchangeTraderTarget, "[PLACE_ORDER] available_balance: {}, {}", zt_core::text::display_float(balance),
              dbg(order));
  Placing placing{balance, Trade{order.quantity, order.side, order.price, entry_time, TradeType::Open}};
  return send_order(rest_, std::move(order), std::move(placing), std::move(following), std::move(unanswered));
}

// Not a coroutine, for the reason place_order gives.
asio::awaitable<Result<OrderResponse>> ExchangeTrader::place_as_given(OrderRequest order) {
  using Answer = Result<OrderResponse>;
  if (auto prices = zt_exchanges::common::check_prices(order); !prices)
    return zt_core::ready<Answer>(std::unexpected(prices.error()));
  // Without a client id of its own, a placement whose answer is lost could not be looked for.
  if (!order.client_order_id) {
    auto id = entities::ClientOrderId::construct(state_.bot_id, state_.exchange);
    if (!id) return zt_core::ready<Answer>(std::unexpected(id.error()));
    order.client_order_id = std::move(*id);
  }
  const std::string symbol = order_records_->symbol(order.currency_pair);
  exchange::Following following = order_stream_->following(symbol);
  Unanswered unanswered = order_records_->unanswered_on(symbol);
  return send_order(rest_, std::move(order), std::nullopt, std::move(following), std::move(unanswered));
}

exchange::Following ExchangeTrader::OrderStream::following(const std::string& symbol) const {
  // An option's order comes without a symbol: the stream's record will name it.
  if (!open.load() || symbol.empty()) return {};
  return exchange::Following{orders, symbol};
}

}  // namespace kestrelia::trader
