// The order helpers both strategies share.
#include "kestrelia/strategy/common.hpp"

#include <string_view>
#include <utility>

#include "kestrelia/trader/common.hpp"
#include "kestrelia/trader/order_pool.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/order_checks.hpp"

namespace kestrelia::strategy::common {

namespace {

using zt_core::domain::exchanges::entities::CancelOrderRequest;
using zt_core::domain::exchanges::entities::ClientOrderId;
using zt_core::domain::exchanges::entities::ExtraParams;
using zt_core::domain::exchanges::entities::OrderId;
using zt_core::domain::exchanges::entities::OrderType;
using zt_core::domain::exchanges::entities::OrderTypeKind;
using zt_core::domain::exchanges::entities::TimeInForce;

constexpr std::string_view kNoPosition = "Attempted call to strategy.close() with no position to close.";

ExtraParams tp_sl_params(const OrderParams& params, std::optional<double> take_profit,
                         std::optional<double> stop_loss) {
  ExtraParams extra;
  if (params.market_price) extra["market_price"] = plain_decimal_text(*params.market_price);
  if (take_profit) {
    extra["takeProfit"] = plain_decimal_text(*take_profit);
    extra["tpslMode"] = "partial";
  }
  if (stop_loss) {
    extra["stopLoss"] = plain_decimal_text(*stop_loss);
    extra.try_emplace("tpslMode", "partial");
  }
  return extra;
}

// The prices a strategy gives, each named after its argument and refused before an order is built of them: the
// exchange would otherwise get the text of a NaN or a negative number ("takeProfit":"NaN"). An empty client id is
// no id, and is refused too, rather than sent as one or replaced by the trader's own.
Result<> check_params(const OrderParams& params, std::optional<double> take_profit, std::optional<double> stop_loss) {
  if (params.client_order_id && params.client_order_id->empty())
    return fail("A client order id, when given, must not be empty");
  const std::pair<std::optional<double>, std::string_view> prices[] = {
      {params.limit, "limit"},
      {params.stop ? std::optional{params.stop->trigger_price} : std::nullopt, "trigger_price"},
      {take_profit, "take_profit"},
      {stop_loss, "stop_loss"},
  };
  for (const auto& [price, argument] : prices) {
    if (!price) continue;
    if (auto checked = zt_exchanges::common::check_price(*price, true, argument); !checked) return checked;
  }
  // The simulated trader's price hint, refused in every mode with the simulated trader's text: a live trader
  // never sends it, so a bad hint would otherwise pass unnoticed until the strategy is simulated.
  if (params.market_price) return trader::common::check_order_amount("market_price", *params.market_price);
  return {};
}

// In the hedge mode of the trader that places it, whatever another runtime of the process trades in.
OrderRequest order_request(const StatefulStrategy& strategy, const OrderParams& params, CurrencyPair pair,
                           OrderType type, double price, ExtraParams extra) {
  return OrderRequest{.currency_pair = std::move(pair),
                      .side = params.side,
                      .order_type = type,
                      .time_in_force = TimeInForce::GTC,
                      .quantity = params.quantity,
                      .client_order_id = params.client_order_id
                                             ? std::optional{ClientOrderId{*params.client_order_id}}
                                             : std::nullopt,
                      .price = price,
                      .reduce_only = params.reduce,
                      .post_only = false,
                      .hedge_mode = strategy.trader()->state().hedge_mode,
                      .extra_params = std::move(extra)};
}

void record_active_order(StatefulStrategy& strategy, trader::ActiveOrderParams params, const OrderResponse& placed) {
  trader::ActiveOrder entry{std::move(params), placed.client_order_id.value};
  strategy.trader_mut()->state_mut().active_orders->write(
      [&](std::vector<trader::ActiveOrder>& orders) { orders.push_back(std::move(entry)); });
}

// Keeps only the reduce-only limit and market orders of the pair's simulated pool: its pending entries would
// reopen what was just closed. A reduce-only market order still in the pool is a close under way (this one's
// remainder when the candle's volume cut it short): removed, it would leave part of the position open for good.
// Each order taken out is told of with an update, as the strategy placed it and asked for no cancel.
Result<> prune_order_pool(trader::StatefulTrader& trader, const CurrencyPair& symbol) {
  // Removing through the pool gives back the value the removed opening orders still hold.
  auto withdrawn = trader.withdraw_orders(symbol, [](const trader::PooledOrder& order) {
    const OrderRequest& placed = order.associated_order_param();
    const OrderTypeKind kind = placed.order_type.kind;
    return !(placed.reduce_only && (kind == OrderTypeKind::Limit || kind == OrderTypeKind::Market));
  });
  if (!withdrawn) return std::unexpected(withdrawn.error());
  return {};
}

}  // namespace

std::string plain_decimal_text(double value) { return zt_core::text::display_float(value); }

Result<double> current_price(const trader::TraderState& state, const CurrencyPair& pair) {
  const auto market = state.market.find(pair);
  if (market == state.market.end())
    return fail("No market data for " + pair.to_string() + ": the trader has seen no data row of it");
  // Before its first candle a pair's entry holds 0.0, which a strategy would take for a price (and divide by).
  if (!market->second.candle)
    return fail("No price for " + pair.to_string() + " yet: no candle of it has come; a pair has a price from its "
                "first candle on");
  return market->second.last_price;
}

// Not a coroutine: its checks need no frame of their own before the trader's place_order, which its callers
// await at once.
asio::awaitable<Result<OrderResponse>> market_order(StatefulStrategy& strategy, OrderParams params,
                                                    std::optional<double> take_profit,
                                                    std::optional<double> stop_loss, CurrencyPair pair) {
  using Answer = Result<OrderResponse>;
  if (params.limit) return zt_core::ready<Answer>(fail("Limit price must be None for market orders"));
  if (params.stop) return zt_core::ready<Answer>(fail("Stop price must be None for market orders"));
  if (auto prices = check_params(params, take_profit, stop_loss); !prices)
    return zt_core::ready<Answer>(std::unexpected(prices.error()));
  ExtraParams extra = tp_sl_params(params, take_profit, stop_loss);
  double price = 0.0;
  if (strategy.trader()->is_local()) {
    auto last = current_price(strategy.trader()->state(), pair);
    if (!last) return zt_core::ready<Answer>(std::unexpected(last.error()));
    price = *last;
  }
  auto request = order_request(strategy, params, std::move(pair), OrderType::market(), price, std::move(extra));
  return strategy.trader_mut()->place_order(std::move(request));
}

asio::awaitable<Result<OrderResponse>> limit_order(StatefulStrategy& strategy, OrderParams params,
                                                   std::optional<double> take_profit, std::optional<double> stop_loss,
                                                   CurrencyPair pair) {
  if (!params.limit) co_return fail("Limit price must be specified for limit orders");
  if (params.stop) co_return fail("Stop price must be None for limit orders");
  if (auto prices = check_params(params, take_profit, stop_loss); !prices) co_return std::unexpected(prices.error());
  ExtraParams extra = tp_sl_params(params, take_profit, stop_loss);
  auto request = order_request(strategy, params, std::move(pair), OrderType::limit(), *params.limit, std::move(extra));
  co_return co_await strategy.trader_mut()->place_order(std::move(request));
}

asio::awaitable<Result<OrderResponse>> stop_order(StatefulStrategy& strategy, OrderParams params, CurrencyPair pair) {
  if (!params.stop) co_return fail("Stop params must be specified for stop orders");
  if (auto prices = check_params(params, std::nullopt, std::nullopt); !prices)
    co_return std::unexpected(prices.error());
  ExtraParams extra;
  if (params.market_price) extra["market_price"] = plain_decimal_text(*params.market_price);
  extra["stop_price"] = plain_decimal_text(params.stop->trigger_price);
  const auto [trigger_price, direction] = *params.stop;
  OrderType type = OrderType::stop_limit(direction, trigger_price);
  double price = 0.0;
  if (params.limit) {
    price = *params.limit;
  } else {
    // A stop-market order is priced at the latest close; a stop-limit one has its own price.
    auto last = current_price(strategy.trader()->state(), pair);
    if (!last) co_return std::unexpected(last.error());
    type = OrderType::stop_market(direction, trigger_price);
    price = *last;
  }
  auto request = order_request(strategy, params, std::move(pair), type, price, std::move(extra));
  co_return co_await strategy.trader_mut()->place_order(std::move(request));
}

asio::awaitable<Result<OrderResponse>> order(StatefulStrategy& strategy, OrderParams params) {
  return order(strategy, std::move(params), std::nullopt, std::nullopt);
}

asio::awaitable<Result<OrderResponse>> order(StatefulStrategy& strategy, OrderParams params,
                                             std::optional<double> take_profit, std::optional<double> stop_loss) {
  ZT_LOG_INFO(kLogTarget, "Doing strategy.order with params {}", zt_core::text::dbg(params));
  if (params.stop) co_return co_await strategy.stop_order(std::move(params));
  if (!params.limit) co_return co_await strategy.market_order(std::move(params), take_profit, stop_loss);

  const trader::ActiveOrderParams tracked{params.quantity, std::nullopt, std::nullopt, params.side};
  const bool reduce = params.reduce;
  auto placed = co_await strategy.limit_order(std::move(params), take_profit, stop_loss);
  if (placed && !reduce) record_active_order(strategy, tracked, *placed);
  co_return placed;
}

namespace {

asio::awaitable<Result<OrderResponse>> open_limit(StatefulStrategy& strategy, OrderParams params,
                                                  std::optional<double> take_profit, std::optional<double> stop_loss) {
  const trader::ActiveOrderParams tracked{params.quantity, take_profit, stop_loss, params.side};
  auto placed = co_await strategy.limit_order(std::move(params), take_profit, stop_loss);
  if (placed) record_active_order(strategy, tracked, *placed);
  co_return placed;
}

}  // namespace

Result<> check_exit_prices(std::optional<double> take_profit, std::optional<double> stop_loss) {
  for (const auto& [name, price] : {std::pair{"take_profit", take_profit}, std::pair{"stop_loss", stop_loss}}) {
    if (!price) continue;
    if (auto checked = zt_exchanges::common::check_price(*price, true, name); !checked) return checked;
  }
  return {};
}

// Not a coroutine: a market order, the usual reaction to a candle, goes on to the strategy's market_order
// without a frame of its own in between.
asio::awaitable<Result<OrderResponse>> open(StatefulStrategy& strategy, OrderSide side, double quantity,
                                            std::optional<double> limit, std::optional<double> take_profit,
                                            std::optional<double> stop_loss, CurrencyPair symbol,
                                            std::optional<std::string> client_order_id) {
  if (auto usable = check_exit_prices(take_profit, stop_loss); !usable)
    return zt_core::ready<Result<OrderResponse>>(std::unexpected(usable.error()));
  OrderParams params{.side = side,
                     .quantity = quantity,
                     .limit = limit,
                     .stop = std::nullopt,
                     .reduce = false,
                     .symbol = std::move(symbol),
                     .market_price = std::nullopt,
                     .client_order_id = std::move(client_order_id)};
  ZT_LOG_INFO(kLogTarget, "Doing strategy.open with params {}", zt_core::text::dbg(params));
  if (!limit) return strategy.market_order(std::move(params), take_profit, stop_loss);
  return open_limit(strategy, std::move(params), take_profit, stop_loss);
}

asio::awaitable<Result<>> close(StatefulStrategy& strategy, OrderSide order_side, double quantity,
                                CurrencyPair symbol) {
  const trader::TraderState& state = strategy.trader()->state();
  const auto history = state.trades.find(symbol);
  if (history == state.trades.end())
    co_return fail("Unable to close: no trade history for " + symbol.to_string());
  const bool hedge = state.hedge_mode;
  auto condensed = history->second.condensed(hedge);
  if (!condensed) co_return std::unexpected(condensed.error());
  // Nothing to close is refused, not logged and let pass: the strategy asked for an order that cannot exist, and
  // must learn it in every mode alike.
  if (!condensed->has_value()) co_return fail(std::string{kNoPosition});
  // Hedge mode condenses to [long, short]; net mode to the one net position, whatever its side.
  const trader::Trade& position = (hedge && order_side == OrderSide::Sell) ? (**condensed)[1] : (**condensed)[0];
  if (position.quantity == 0.0) co_return fail(std::string{kNoPosition});
  const bool whole_position = quantity == position.quantity;

  OrderParams params{.side = inverse_order_side(order_side),
                     .quantity = quantity,
                     .limit = std::nullopt,
                     .stop = std::nullopt,
                     .reduce = true,
                     .symbol = symbol,
                     .market_price = std::nullopt};
  auto closed = co_await strategy.market_order(std::move(params), std::nullopt, std::nullopt);
  if (!closed) co_return std::unexpected(closed.error());
  // Once the whole net position is gone, its pending entries are stale; its exits went with it in the trader.
  if (!hedge && whole_position && strategy.trader()->is_local()) co_return prune_order_pool(*strategy.trader_mut(), symbol);
  co_return Result<>{};
}

asio::awaitable<Result<OrderResponse>> cancel(StatefulStrategy& strategy, std::string order_id, CurrencyPair symbol) {
  ZT_LOG_INFO(kLogTarget, "[CANCEL] Canceling order {}", order_id);
  CancelOrderRequest request{.currency_pair = std::move(symbol),
                             .order_id = OrderId{ClientOrderId{std::move(order_id)}},
                             .extra_params = std::nullopt};
  co_return co_await strategy.trader_mut()->cancel_order(std::move(request));
}

}  // namespace kestrelia::strategy::common
