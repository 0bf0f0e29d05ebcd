// The order logic both strategies share: parameter checks, the choice of order kind, take-profit and stop-loss
// as extra parameters, active-order records, closing positions and cancelling orders. Every helper reaches the
// trader only through the strategy's trader() and trader_mut(), and runs on the task that owns the strategy,
// which must outlive the call.
//
//   auto placed = co_await common::order(strategy, params);   // Result<OrderResponse>
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestrelia/error.hpp"
#include "kestrelia/strategy/strategy.hpp"
#include "zt_core/asio.hpp"

namespace kestrelia::strategy::common {

inline constexpr std::string_view kLogTarget = "kestrelia::strategy::common";

[[nodiscard]] constexpr OrderSide inverse_order_side(OrderSide side) noexcept {
  return side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy;
}

// The text of a number in an extra parameter: the shortest digits that read back as the same double, no
// exponent, no fraction for integral values (100.0 gives "100", 0.25 gives "0.25").
[[nodiscard]] std::string plain_decimal_text(double value);

// A market order: refused with a limit ("Limit price must be None for market orders") or a stop ("Stop price
// must be None for market orders"). Priced at the pair's latest close on the simulated trader, 0.0 on the live
// one. Carries "market_price", "takeProfit", "stopLoss" and "tpslMode" = "partial" as given.
asio::awaitable<Result<OrderResponse>> market_order(StatefulStrategy& strategy, OrderParams params,
                                                    std::optional<double> take_profit,
                                                    std::optional<double> stop_loss, CurrencyPair pair);
// A limit order at params.limit: refused without one ("Limit price must be specified for limit orders") or
// with a stop ("Stop price must be None for limit orders"). Extra parameters as for market_order.
asio::awaitable<Result<OrderResponse>> limit_order(StatefulStrategy& strategy, OrderParams params,
                                                   std::optional<double> take_profit, std::optional<double> stop_loss,
                                                   CurrencyPair pair);
// A stop-limit order at params.limit, or a stop-market order priced at the pair's latest close, triggered by
// params.stop ("Stop params must be specified for stop orders" without one). Carries "stop_price" and, when
// given, "market_price"; never a take-profit or stop-loss.
asio::awaitable<Result<OrderResponse>> stop_order(StatefulStrategy& strategy, OrderParams params, CurrencyPair pair);

// Places the order kind the params describe through the strategy's own operations; a placed non-reduce-only
// limit order is recorded as an active order.
asio::awaitable<Result<OrderResponse>> order(StatefulStrategy& strategy, OrderParams params);
// The same with a take-profit and a stop-loss travelling with a market or limit order as its extra parameters,
// so that the trader places them as far as the order fills.
asio::awaitable<Result<OrderResponse>> order(StatefulStrategy& strategy, OrderParams params,
                                             std::optional<double> take_profit, std::optional<double> stop_loss);
// Refuses a take-profit or stop-loss that is no price (not finite, or not above 0), naming it and its value:
// checked before an entry is placed, so that no position is opened without the protection asked for.
[[nodiscard]] Result<> check_exit_prices(std::optional<double> take_profit, std::optional<double> stop_loss);
// Opens a position with take-profit and stop-loss attached to the entry order as extra parameters; a placed
// limit entry is recorded as an active order with them. An unusable take-profit or stop-loss refuses the call
// before anything is placed (check_exit_prices).
asio::awaitable<Result<OrderResponse>> open(StatefulStrategy& strategy, OrderSide side, double quantity,
                                            std::optional<double> limit, std::optional<double> take_profit,
                                            std::optional<double> stop_loss, CurrencyPair symbol,
                                            std::optional<std::string> client_order_id);
// Closes `quantity` of the position on `order_side` (hedge mode: that side; net mode: the net position) with a
// reduce-only market order of the other side. Without a position it sends nothing and fails with "Attempted call
// to strategy.close() with no position to close." (in every mode). The closing order's failure is returned. On the
// simulated trader in net mode, once the whole position is closed, the pair's pending entries go (its exits went
// with the position).
asio::awaitable<Result<>> close(StatefulStrategy& strategy, OrderSide order_side, double quantity,
                                CurrencyPair symbol);
// Cancels the order whose client order id is `order_id`.
asio::awaitable<Result<OrderResponse>> cancel(StatefulStrategy& strategy, std::string order_id, CurrencyPair symbol);

// The pair's latest close from the trader's market snapshots; an error naming the pair when there is none.
[[nodiscard]] Result<double> current_price(const trader::TraderState& state, const CurrencyPair& pair);

}  // namespace kestrelia::strategy::common
