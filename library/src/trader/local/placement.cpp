// Order placement and cancellation of the simulated trader.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "internal/number_text.hpp"
#include "kestrelia/trader/common.hpp"
#include "kestrelia/trader/local_trader.hpp"
#include "kestrelia/trader/order_pool.hpp"
#include "trader/local/engine.hpp"
#include "trader/tick.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/uuid.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace kestrelia::trader {

namespace {

using zt_core::domain::exchanges::entities::Direction;
using zt_core::domain::exchanges::entities::ExchangeOrderId;
using zt_core::domain::exchanges::entities::ExtraParams;
using zt_core::domain::exchanges::entities::OrderStatus;
using zt_core::domain::exchanges::entities::OrderTypeKind;
using zt_core::text::dbg;

constexpr std::string_view kCancelledOrderId = "BACKTESTING";

std::string shown(const std::string& id) { return zt_core::text::debug(ClientOrderId{id}); }

using common::check_order_amount;

// A simulator parameter of `extra_params`, read as a float.
Result<std::optional<double>> simulator_price(const ExtraParams& extra, const std::string& key) {
  const auto at = extra.find(key);
  if (at == extra.end()) return std::optional<double>{};
  auto value = internal::parse_f64(at->second);
  if (!value) return std::unexpected(value.error());
  if (auto checked = check_order_amount(key, *value); !checked) return std::unexpected(checked.error());
  return std::optional{*value};
}

// A stop whose trigger the market has already passed in its direction would trigger at once, at a price the
// market left behind: refused, as an exchange refuses it.
Result<> check_trigger(Direction direction, double trigger, double current) {
  const bool rising = direction == Direction::Up;
  if (rising ? trigger > current : trigger < current) return {};
  return fail(std::string{"Invalid stop order: expect "} + (rising ? "Rising, but trigger price " : "Falling, but trigger price ") +
              zt_core::text::display_float(trigger) + (rising ? " <= current price " : " >= current price ") +
              zt_core::text::display_float(current));
}



// The take-profit ("takeProfit") and stop-loss ("stopLoss") that travel with an entry, each on the side of the
// entry's price where it can only close at a profit, or cut a loss: a long's take-profit above, its stop-loss below.
// Each goes on the tick as the exit order's limit would (tick::exit), so a take-profit never fills worse than
// asked and neither fills between ticks, where the market never trades.
Result<local::EntryExits> entry_exits(const ExtraParams& extra, OrderSide side, double entry_price,
                                      const UnifiedSymbolInfo& market) {
  local::EntryExits exits;
  const bool buy = side == OrderSide::Buy;
  for (const bool take_profit : {true, false}) {
    auto asked = simulator_price(extra, take_profit ? "takeProfit" : "stopLoss");
    if (!asked) return std::unexpected(asked.error());
    if (!*asked) continue;
    auto price = tick::exit(**asked, side, market);
    if (!price) return std::unexpected(price.error());
    const bool above = take_profit == buy;
    const std::string_view name = take_profit ? "take-profit " : "stop-loss ";
    if (!(*price > 0.0) || (above ? *price <= entry_price : *price >= entry_price))
      return fail(std::string{"Invalid "} + std::string{name} + zt_core::text::display_float(**asked) + ": a " +
                  (buy ? "Buy" : "Sell") + " order's " + std::string{name} + "must lie " + (above ? "above" : "below") +
                  " its price " + zt_core::text::display_float(entry_price));
    (take_profit ? exits.take_profit : exits.stop_loss) = *price;
  }
  return exits;
}

bool id_in_use(const OrderPools& pools, const StopOrders& books, const std::string& id) {
  for (const auto& [symbol, pool] : pools)
    if (pool.contains(id)) return true;
  for (const auto& [symbol, book] : books)
    for (const auto& [key, resting] : book)
      for (const auto& [resting_id, request] : resting)
        if (resting_id.value == id) return true;
  return false;
}

// Where a price hint meets the market: the hint where the pair's candle reached it, else the nearest price it
// did reach, its low or its high. A hint is a computed price more often than a wish, so it is moved rather than
// refused, and no order fills where the market never traded. Before its first row a pair has only its close.
double within_candle(const MarketData& market, double hint) {
  if (!market.candle) return market.last_price;
  return std::clamp(hint, market.low, market.high);
}

bool takes(OrderTypeKind kind) {
  return kind == OrderTypeKind::Market || kind == OrderTypeKind::Limit || kind == OrderTypeKind::StopMarket ||
         kind == OrderTypeKind::StopLimit;
}

}  // namespace

Result<OrderResponse> LocalTrader::place(OrderRequest request) {
  const CurrencyPair symbol = request.currency_pair;
  const auto market = state_.market.find(symbol);
  const auto info = state_.symbol_info.find(symbol);
  const auto pool = order_pools_.find(symbol);
  const auto book = stop_orders_.find(symbol);
  if (market == state_.market.end() || info == state_.symbol_info.end() || pool == order_pools_.end() ||
      book == stop_orders_.end())
    return fail("Unknown symbol " + symbol.to_string() + ": the trader was not built for it");
  if (!market->second.candle)
    return fail("No order of " + symbol.to_string() + " can be placed before its first candle: no candle of it has "
                "come, so it has no price to trade at");
  const OrderTypeKind kind = request.order_type.kind;
  if (!takes(kind)) return fail("The simulated trader does not take " + std::string{request.order_type.to_string()} + " orders");
  if (auto checked = check_order_amount("quantity", request.quantity); !checked) return std::unexpected(checked.error());
  if (auto checked = check_order_amount("price", request.price); !checked) return std::unexpected(checked.error());

  const std::string exchange_order_id = zt_core::utils::uuid_text(zt_core::utils::new_uuid_v4());
  if (!request.client_order_id) {
    auto made = ClientOrderId::construct(state_.bot_id, state_.exchange);
    if (!made) return std::unexpected(made.error());
    request.client_order_id = std::move(*made);
  }
  const std::string id = request.client_order_id->value;
  if (id_in_use(order_pools_, stop_orders_, id))
    return fail("Order with " + shown(id) + " is already in the order pool: client order ids must be unique");

  const UnifiedSymbolInfo& rules = info->second;
  // Sized as the market it stands for sizes an order, through the one lot step: cut to the market's lot step,
  // then refused below the least or above the most an order takes (a market order's own most where the market
  // lists one), so a backtest fills only what the live market would take.
  const bool limit = !request.order_type.is_at_market();
  auto quantity = zt_exchanges::common::lot_quantity(request.quantity, zt_exchanges::common::symbol_lot(rules, !limit));
  if (!quantity) return std::unexpected(quantity.error());
  // Its prices on the market's tick as the live trader puts them (tick.hpp).
  auto price = tick::order_price(request, rules);
  if (!price) return std::unexpected(price.error());
  request.quantity = quantity->to_double();
  request.price = *price;
  if (limit && request.price == 0.0) return fail("A limit order needs a price above zero");

  if (!request.extra_params) return fail("`extra_params` must be provided to place_order call");
  const ExtraParams& extra = *request.extra_params;
  auto market_price = simulator_price(extra, "market_price");
  if (!market_price) return std::unexpected(market_price.error());
  auto stop_price = simulator_price(extra, "stop_price");
  if (!stop_price) return std::unexpected(stop_price.error());
  const bool stop = request.order_type.is_stop();
  if (!stop && stop_price->has_value()) return fail("\"stop_price\" is taken by stop orders only");
  // A stop order carries its trigger in its type; "stop_price", when given, is the one it rests at.
  const bool stop_given = stop_price->has_value();
  if (stop && !stop_given) {
    if (auto checked = check_order_amount("trigger price", request.order_type.trigger_price); !checked)
      return std::unexpected(checked.error());
    *stop_price = request.order_type.trigger_price;
  }
  if (stop) {
    auto trigger = tick::trigger(**stop_price, rules);
    if (!trigger) return std::unexpected(trigger.error());
    if (!stop_given) request.order_type.trigger_price = *trigger;
    *stop_price = *trigger;
  }

  // The market's price as this order meets it: a market order's entry price, and where a stop starts from. It
  // is a price the market traded at, so it is not cut to the tick: cut, it could lie outside its candle.
  const double market_reference =
      (!limit || stop) ? (market_price->has_value() ? within_candle(market->second, **market_price)
                                                    : market->second.last_price)
                       : request.price;
  if (stop)
    if (auto passed = check_trigger(request.order_type.trigger_direction, **stop_price, market_reference); !passed)
      return std::unexpected(passed.error());
  const double entry_price = limit ? request.price : market_reference;
  local::EntryExits exits;
  if (!stop && !request.reduce_only) {
    auto attached = entry_exits(extra, request.side, entry_price, rules);
    if (!attached) return std::unexpected(attached.error());
    exits = *attached;
  }
  if (state_.available_balances.empty())
    return fail("No last available_balance found, maybe `place_order` was called before `init`?");
  const double balance = state_.available_balances.back().value;

  OrderResponse response{state_.exchange, ExchangeOrderId{exchange_order_id}, *request.client_order_id, {}};
  const DateTime now = local::run_time(state_, market->second);
  // Told at its entry price: a market order's is the price it fills at.
  OrderRequest told = request;
  told.price = entry_price;
  auto update = simulated_update(state_, told, exchange_order_id, now, now, 0.0);
  if (!update) return std::unexpected(update.error());
  LocalStates parts = local();

  if (stop_price->has_value()) {
    // A stop rises or falls to its trigger from the market's price when it is placed, whatever its own limit.
    book->second[StopOrderKey{market_reference, **stop_price}].emplace_back(*request.client_order_id, request);
    if (auto handed = local::hand_off(parts, order_update_tx_, trade_tx_, *update); !handed) {
      // An order that could not be handed on must not rest anywhere: it would hold value and never trigger.
      if (!remove_pooled_order(state_, pool->second, book->second, id)) {
        for (auto key = book->second.begin(); key != book->second.end();) {
          std::erase_if(key->second, [&](const auto& resting) { return resting.first.value == id; });
          key = key->second.empty() ? book->second.erase(key) : std::next(key);
        }
      }
      return std::unexpected(handed.error());
    }
    return response;
  }

  ZT_LOG_INFO(kLocalTraderTarget, "[PLACE_ORDER] available_balance: {}, {}", zt_core::text::display_float(balance),
              dbg(request));
  if (auto handed = local::hand_off(parts, order_update_tx_, trade_tx_, *update, exits); !handed)
    return std::unexpected(handed.error());
  ZT_LOG_INFO(kLocalTraderTarget, "[OPEN_TRADE] available_balance: {}, {}", zt_core::text::display_float(balance),
              dbg(Trade{request.quantity, request.side, entry_price, now, TradeType::Open}));
  return response;
}

Result<OrderResponse> LocalTrader::cancel(const CancelOrderRequest& request) {
  const std::string id = request.order_id.to_string();
  ZT_LOG_DEBUG(kLocalTraderTarget, "[ORDER_POOL] {}", dbg(order_pools_));
  if (!request.currency_pair) return fail("Cancelling a simulated order needs its currency_pair");
  const CurrencyPair& symbol = *request.currency_pair;
  const auto pool = order_pools_.find(symbol);
  const auto book = stop_orders_.find(symbol);
  if (pool == order_pools_.end() || book == stop_orders_.end())
    return fail("Unknown symbol " + symbol.to_string() + ": the trader was not built for it");
  const auto pooled = pool->second.find(id);
  if (pooled == pool->second.end()) return fail("Failed to find order with " + shown(id) + " in the order pool");
  if (pooled->second.is_filled()) return fail("Order with " + shown(id) + " has already been filled");
  remove_pooled_order(state_, pool->second, book->second, id);
  return OrderResponse{state_.exchange, ExchangeOrderId{std::string{kCancelledOrderId}}, ClientOrderId{id}, {}};
}

}  // namespace kestrelia::trader
