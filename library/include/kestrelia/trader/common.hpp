// The trader steps both traders share: the check and bookkeeping of order updates (the live trader records
// fills with them; the simulated trader keeps its own pools) and the first step of every Trader::update.
//
//   if (auto ok = verify_order_update(update); !ok) co_return ok;
//   auto recorded = handle_order_update(state, std::move(update), trade_tx);
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "kestrelia/datasource/row.hpp"
#include "kestrelia/error.hpp"
#include "kestrelia/trader/trader.hpp"

namespace kestrelia::trader::common {

inline constexpr std::string_view kLogTarget = "kestrelia::trader::common";

// The wall-clock time at the trader's own precision.
[[nodiscard]] DateTime now();

// A price or quantity the simulated trader works with, and the price hint "market_price" in every mode: finite
// and not below zero. "Order market_price must be a finite number not below zero, got NaN".
[[nodiscard]] Result<> check_order_amount(std::string_view what, double value);

// The distinct pairs of the candle topics, in order of first appearance; "Invalid candle topic '<topic>'" for a
// topic no pair can be read from.
[[nodiscard]] Result<std::vector<CurrencyPair>> symbols_of(const std::vector<std::string>& candle_topics);

// Sends a copy of the active orders on `tx` every `period`, logging under `log_target` when nobody receives them;
// ticks missed while the task was held up follow at once. A zero period asks for no ticks: the task then waits,
// silent, until it is stopped. Ends when its timer is cancelled.
asio::awaitable<void> tick_active_orders(SharedActiveOrders orders, Sender<std::vector<ActiveOrder>> tx,
                                         std::chrono::steady_clock::duration period, std::string_view log_target);

// Success for the statuses the traders handle (Created, PartiallyFilled, PartiallyFilledCancelled, Filled,
// Cancelled, Triggered). Any other status is logged as a warning and refused with "[VERIFY_ORDER_UPDATE]
// Received order update with status <Name>, which can't be handled locally".
[[nodiscard]] Result<> verify_order_update(const UnifiedOrderUpdate& update);

// Records the fill an update reports in the pair's trade history and publishes the trade on `trade_sender`. Each
// order's recorded fill is kept in `state.recorded_fills`, so an update records only the quantity filled since the
// previous one; updates that end an order (Filled, PartiallyFilledCancelled, Cancelled) record their last fill and
// drop the order's entry. Partial fills of reduce-only market and limit orders are recorded together when the order
// ends. A limit order followed in `active_orders` also has its unfilled quantity set to the update's remaining size.
// A trade's price is that of its own fills: what the update's filled value grew by over what its filled quantity
// grew by, in exact decimals; an update without a filled value (or after one without) books the update's price, the
// order's average. The trade opens or closes a position: in hedge mode by reduce-only, in net mode by comparing its
// side with the net position before it. A trade nobody receives stays recorded (an error line is logged). An error
// for a pair without a trade history, and for quantities the decimal arithmetic refuses.
[[nodiscard]] Result<> handle_order_update(TraderState& state, UnifiedOrderUpdate update, TradeSender trade_sender);

// The shared first step of Trader::update: replaces the pair's market snapshot with one read from `data`,
// values the pair's open position at the new close (logged at debug level, not stored) and extends the
// available-balance series by the last balance at the candle's time. An error, with nothing changed, for a pair
// without a market snapshot or a trade history and for a row that is not a candle row; "`update` was called
// before `init`" for an empty balance series (the snapshot has been replaced by then).
[[nodiscard]] Result<> update(StatefulTrader& trader, datasource::DataRow data, CurrencyPair symbol,
                              MarketUpdateSender market_update_sender);

}  // namespace kestrelia::trader::common
