// Order-update bookkeeping, the shared update step of the traders, and the pieces of their construction both
// share: the pairs of the candle topics and the active-order tick.
#include "kestrelia/trader/common.hpp"

#include <algorithm>
#include <cmath>

#include "internal/exact.hpp"
#include "internal/time_text.hpp"
#include "kestrelia/datasource/topic.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"

namespace kestrelia::trader::common {

namespace {

using zt_core::domain::exchanges::entities::OrderStatus;
using zt_core::domain::exchanges::entities::OrderTypeKind;
using zt_core::domain::exchanges::entities::to_string;

// Cancelled counts here because an order can fill in part before it is cancelled; its last update
// may carry fills that were not booked yet.
bool carries_fills(OrderStatus status) {
  return status == OrderStatus::PartiallyFilled || status == OrderStatus::Filled ||
         status == OrderStatus::PartiallyFilledCancelled || status == OrderStatus::Cancelled;
}

// After these the order fills no further, so its recorded fill is no longer needed.
bool ends_order(OrderStatus status) {
  return status == OrderStatus::Filled || status == OrderStatus::PartiallyFilledCancelled ||
         status == OrderStatus::Cancelled || status == OrderStatus::Rejected || status == OrderStatus::Deactivated;
}

// The exchange's id wins when both are given. Both record maps of the state are indexed by this
// key.
std::string fill_key(const UnifiedOrderUpdate& update) {
  return update.exchange_order_id.empty() ? update.client_order_id : update.exchange_order_id;
}

// In hedge mode the reduce-only flag decides. Otherwise the side is held against the net position
// of the history: with a net Buy of 2, a Buy opens and a Sell closes, and a Sell of 5 is typed
// Close as a whole. The history must not hold the new fill yet, or the fill would be compared with
// itself.
Result<TradeType> trade_type_of(const UnifiedOrderUpdate& update, const TradeHistory& history, bool hedge_mode) {
  if (hedge_mode) return update.is_reduce_only ? TradeType::Close : TradeType::Open;
  auto condensed = history.condensed(false);
  if (!condensed) return std::unexpected(condensed.error());
  if (!condensed->has_value()) return TradeType::Open;
  const Trade& net = (**condensed)[0];
  // A net quantity of zero is a flat position, so a fill of either side opens.
  if (net.quantity == 0.0 || net.side == update.side) return TradeType::Open;
  return TradeType::Close;
}

// Both maps are cleared together, since price_of_fill pairs the quantity and the value of one and
// the same update. A key that was never recorded is no error.
void forget_fills(TraderState& state, const std::string& key) {
  state.recorded_fills.erase(key);
  state.recorded_values.erase(key);
}

// The price of what the order filled since its last recorded update: the growth of its filled value over the
// growth of its filled quantity, when the update and the record before it both tell the value. The update's own
// price is the average of every fill so far (Bybit's "avgPrice"): a second fill booked at it would move the
// position's entry price away from what the account holds. Without the values, the average is all there is.
Result<double> price_of_fill(const TraderState& state, const std::string& key, const UnifiedOrderUpdate& update) {
  if (!update.filled_value) return update.price;
  const auto filled = state.recorded_fills.find(key);
  const auto valued = state.recorded_values.find(key);
  // For an order's first fill both stay zero, and the step price covers everything filled so far.
  double value_before = 0.0;
  double filled_before = 0.0;
  if (filled != state.recorded_fills.end()) {
    // The last fill was recorded without its value, so the growth in value since then cannot be
    // told.
    if (valued == state.recorded_values.end()) return update.price;
    filled_before = filled->second;
    value_before = valued->second;
  }
  if (*update.filled_value <= value_before) return update.price;  // a venue that left the value out
  // With 1 filled for 100 on record and an update telling 3 filled for 320, the step is 220 over
  // 2, a price of 110, where the average would be about 106.67.
  return internal::exact_step_price(*update.filled_value, value_before, update.filled_size, filled_before);
}

void track_active_order(TraderState& state, const UnifiedOrderUpdate& update) {
  state.active_orders->write([&](std::vector<ActiveOrder>& orders) {
    const auto entry = std::find_if(orders.begin(), orders.end(), [&](const ActiveOrder& order) {
      return order.client_order_id == update.client_order_id;
    });
    // An order that is not in the list is passed over in silence.
    if (entry == orders.end()) return;
    // A failure is only logged, so the caller still books the fill in the trade history.
    if (auto filled = entry->update_filled_quantity(update.remain_size); !filled)
      ZT_LOG_ERROR(kLogTarget, "[HANDLE_ORDER_UPDATE] Unable to track active order {}: {}", update.client_order_id,
                   filled.error().message());
  });
}

}  // namespace

// Any status that falls to the default is both logged as a warning and returned as an error.
Result<> verify_order_update(const UnifiedOrderUpdate& update) {
  switch (update.status) {
    case OrderStatus::Created:
    case OrderStatus::PartiallyFilled:
    case OrderStatus::PartiallyFilledCancelled:
    case OrderStatus::Filled:
    case OrderStatus::Cancelled:
    case OrderStatus::Triggered: return {};
    default: break;
  }
  const std::string_view status = to_string(update.status);
  ZT_LOG_WARN(kLogTarget, "[VERIFY_EXECUTION_UPDATE] Received order update with status {}, which will not be handled locally",
              status);
  return fail(fmt::format("[VERIFY_ORDER_UPDATE] Received order update with status {}, which can't be handled locally",
                          status));
}

Result<> handle_order_update(TraderState& state, UnifiedOrderUpdate update, TradeSender trade_sender) {
  const auto history = state.trades.find(update.symbol);
  if (history == state.trades.end())
    return fail("[Runtime: Update] Failed to retrieve trades from state due to unrecognized symbol. Symbol: " +
                update.symbol.to_string());
  // These statuses book no trade, but Rejected and Deactivated still end the order and so drop its
  // record.
  if (!carries_fills(update.status)) {
    if (ends_order(update.status)) forget_fills(state, fill_key(update));
    return {};
  }
  // Each fill is booked as it comes, a reduce-only order's too: the exchange reduces the position at each of them.
  const std::string key = fill_key(update);
  const auto recorded = state.recorded_fills.find(key);
  // The update tells the total filled so far, so the new part is the growth over the record: 2
  // recorded and 5 told gives 3. A repeated update gives 0 and books nothing.
  auto quantity = internal::exact_difference(update.filled_size,
                                             recorded == state.recorded_fills.end() ? 0.0 : recorded->second);
  if (!quantity) return std::unexpected(quantity.error());
  // Runs even when nothing new was filled, and for limit orders only.
  if (update.order_type.kind == OrderTypeKind::Limit) track_active_order(state, update);

  if (*quantity > 0.0) {
    // Type and price are both settled before anything is stored: the type needs the position
    // without this fill, the price needs the previous record, and an error in either returns with
    // history and records untouched.
    auto trade_type = trade_type_of(update, history->second, state.hedge_mode);
    if (!trade_type) return std::unexpected(trade_type.error());
    auto price = price_of_fill(state, key, update);
    if (!price) return std::unexpected(price.error());
    const Trade trade{*quantity, update.side, *price, update.updated_time, *trade_type};
    history->second.push_back(trade);
    // A failed send does not end the call. The trade is already in the history, so the records
    // below must still move on, or the next update would book the same quantity again.
    if (auto sent = trade_sender.send(trade); !sent)
      ZT_LOG_ERROR(kLogTarget, "{}SendError({})", state.hedge_mode ? "Failed to forward Trade: " : "Failed to forward trade: ",
                   zt_core::text::dbg(sent.error().value));
    // Stores the running total, not the step, since the next update is compared with a total.
    state.recorded_fills[key] = update.filled_size;
    // Without a value the old one is erased: left in place, it would be paired with the newer
    // filled quantity and give a wrong step price.
    if (update.filled_value)
      state.recorded_values[key] = *update.filled_value;
    else
      state.recorded_values.erase(key);
  }
  // Comes last because the quantity and price above are worked out from the records dropped here.
  if (ends_order(update.status)) forget_fills(state, key);
  return {};
}

Result<> update(StatefulTrader& trader, datasource::DataRow data, CurrencyPair symbol,
                MarketUpdateSender market_update_sender) {
  TraderState& state = trader.state_mut();
  const auto market = state.market.find(symbol);
  if (market == state.market.end())
    return fail("[Runtime: Update] Unable to retrieve market data due to unrecognized symbol. Symbol: " +
                symbol.to_string());
  // Looked up before the market data changes, so an unrecognized symbol fails with the state
  // untouched.
  const auto history = state.trades.find(symbol);
  if (history == state.trades.end())
    return fail("[Runtime] Unable to retrieve trades from states due to unrecognized symbol. Symbol: " +
                symbol.to_string());
  auto snapshot = market->second.apply_update(std::move(data));
  if (!snapshot) return std::unexpected(Error::wrap("failed to update: " + snapshot.error().message(), snapshot.error()));
  market->second = std::move(*snapshot);
  ZT_LOG_DEBUG(kLogTarget, "[UPDATE] Updated market data {}", zt_core::text::dbg(state.market));

  auto condensed = history->second.condensed(state.hedge_mode);
  if (!condensed) return std::unexpected(condensed.error());
  const double price = market->second.last_price;
  double pnl = 0.0;
  // Without a position the profit stays 0. The figure goes to the debug line below and is not
  // stored.
  if (condensed->has_value()) {
    const std::vector<Trade>& position = **condensed;
    if (state.hedge_mode) {
      // In hedge mode the long position comes first and the short one second; otherwise there is a
      // single net entry.
      const Trade& l = position[0];
      const Trade& s = position[1];
      // With a short of 2 entered at 110, a long of 1 entered at 90 and a price of 100, this is
      // (220 - 200) + (100 - 90) = 30.
      pnl = (s.entry_price * s.quantity - s.quantity * price) + (price * l.quantity - l.quantity * l.entry_price);
    } else {
      const Trade& p = position[0];
      pnl = p.side == OrderSide::Buy ? price * p.quantity - p.entry_price * p.quantity
                                     : p.entry_price * p.quantity - price * p.quantity;
    }
  }

  // At least one balance must exist before the first update, since `back()` on an empty container
  // is undefined.
  if (state.available_balances.empty()) return fail("`update` was called before `init`");
  const double balance = state.available_balances.back().value;
  // A price update does not change the balance; the last one is repeated under the market's
  // current time, so the series gains an entry per successful call.
  state.available_balances.push_back(ValueWithTime<double>{balance, market->second.current_time});
  ZT_LOG_DEBUG(kLogTarget,
               "[UPDATE: {}] Current Time: {}, Unrealised Pnl: {}, Initial Capital: {} Available Balance: {}",
               symbol.to_string(), internal::display_utc(market->second.current_time),
               zt_core::text::display_float(pnl), zt_core::text::dbg(state.initial_capital),
               zt_core::text::display_float(balance));
  (void)market_update_sender;  // held for the call, as the traders hand it over; nothing is published here
  return {};
}

DateTime now() { return std::chrono::time_point_cast<DateTime::duration>(std::chrono::system_clock::now()); }

// Also refused where a negative value is harmless: a negative order value would raise the balance it is taken from.
Result<> check_order_amount(std::string_view what, double value) {
  // The finite test refuses NaN and both infinities; zero passes.
  if (std::isfinite(value) && value >= 0.0) return {};
  return fail("Order " + std::string{what} + " must be a finite number not below zero, got " +
              zt_core::text::display_float(value));
}

Result<std::vector<CurrencyPair>> symbols_of(const std::vector<std::string>& candle_topics) {
  std::vector<CurrencyPair> symbols;
  for (const std::string& topic : candle_topics) {
    auto pair = datasource::parse_topic_symbol(topic);
    if (!pair) return std::unexpected(Error::wrap("Invalid candle topic '" + topic + "'", pair.error()));
    // Several topics may name the same pair. It is kept once, at its first place, so the result
    // follows the order of the topics.
    if (std::find(symbols.begin(), symbols.end(), *pair) == symbols.end()) symbols.push_back(std::move(*pair));
  }
  return symbols;
}

// Sends a snapshot at once and then one per period, until the wait on the timer ends with an
// error.
asio::awaitable<void> tick_active_orders(SharedActiveOrders orders, Sender<std::vector<ActiveOrder>> tx,
                                         std::chrono::steady_clock::duration period, std::string_view log_target) {
  zt_core::SteadyTimer timer{co_await asio::this_coro::executor};
  // A zero period turns the tick off: nothing is sent and the coroutine sleeps until its wait is
  // ended. In the loop below, a zero period would never move the deadline forward and would send
  // without pause.
  if (period == std::chrono::steady_clock::duration::zero()) {
    timer.expires_at(std::chrono::steady_clock::time_point::max());
    (void)co_await timer.async_wait();
    co_return;
  }
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    // A failed send is logged and the loop goes on; only the wait below ends it.
    if (!tx.send(orders->snapshot())) ZT_LOG_ERROR(log_target, "Failed to forward active orders: channel closed");
    // Counted from the previous deadline, not from the present, so time spent sending adds no
    // drift: with a period of 5 s the ticks fall at 5, 10 and 15 s. After an overrun, the
    // deadlines already past fire one after another.
    due += period;
    timer.expires_at(due);
    if (auto [ec] = co_await timer.async_wait(); ec) co_return;  // stopped
  }
}

}  // namespace kestrelia::trader::common
