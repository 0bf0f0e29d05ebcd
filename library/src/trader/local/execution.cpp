// The simulated trader's execution pass and order hand-off (see engine.hpp).
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/exact.hpp"
#include "internal/number_text.hpp"
#include "kestrelia/trader/common.hpp"
#include "kestrelia/trader/flags.hpp"
#include "kestrelia/trader/order_pool.hpp"
#include "trader/local/engine.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"

namespace kestrelia::trader::local {

namespace {

namespace os = strategy::order_state;
using zt_core::domain::exchanges::entities::OrderStatus;
using zt_core::domain::exchanges::entities::OrderType;
using zt_core::domain::exchanges::entities::OrderTypeKind;
using zt_core::text::dbg;

using RestingStops = std::vector<std::pair<ClientOrderId, OrderRequest>>;

// The numbers of the candle row, each read on first use and kept for the rest of the pass.
class Candle {
 public:
  explicit Candle(const MarketData& market) : market_{market} {}

  bool present() const { return market_.candle.has_value(); }
  Result<double> open() { return read(open_, "open"); }
  Result<double> low() { return read(low_, "low"); }
  Result<double> high() { return read(high_, "high"); }
  Result<double> volume() { return read(volume_, "volume"); }

 private:
  Result<double> read(std::optional<Result<double>>& slot, const char* key) {
    if (!slot) slot.emplace(parse(key));
    return *slot;
  }
  Result<double> parse(const char* key) const {
    const auto& row = *market_.candle;
    const auto at = row ? row->get(key) : std::nullopt;
    if (!at) return fail(std::string{"failed to retrieve data from candle data: the row has no \""} + key + "\"");
    auto value = internal::parse_f64(*at);
    if (!value) return std::unexpected(Error::wrap("Received unparseable data: " + value.error().message(), value.error()));
    return *value;
  }

  const MarketData& market_;
  std::optional<Result<double>> open_;
  std::optional<Result<double>> low_;
  std::optional<Result<double>> high_;
  std::optional<Result<double>> volume_;
};

// What one pass works on: the pair's parts, looked up once.
struct Pass {
  LocalStates& local;
  const CurrencyPair& symbol;
  const OrderUpdateSender& order_updates;
  const TradeSender& trades;
  OrderPool& pool;
  StopOrderBook& book;
  TradeHistory& history;
  const MarketData& market;
  Candle candle;
};

std::string unknown(std::string_view what, const CurrencyPair& symbol) {
  return "[Runtime: OrderExecution] Failed to retrieve " + std::string{what} + " due to unrecognized symbol " +
         symbol.to_string();
}

bool is_closing(const strategy::OrderState& state) {
  return std::holds_alternative<os::CloseCreated>(state) || std::holds_alternative<os::ClosePartiallyFilled>(state) ||
         std::holds_alternative<os::CloseFilled>(state);
}

// Reports that `order` has `filled` of its quantity filled, through the pool state machine and then on the
// order-update channel. Every report has status Created: the sizes tell a fill from an announcement.
Result<> report(Pass& p, const OrderRequest& order, DateTime created_at, double filled) {
  if (!order.client_order_id) return fail("An order will always have a ClientOrderId");
  auto remaining = internal::exact_difference(order.quantity, filled);
  if (!remaining) return std::unexpected(remaining.error());
  UnifiedOrderUpdate update{.symbol = order.currency_pair,
                            .order_type = order.order_type,
                            .side = order.side,
                            .time_in_force = order.time_in_force,
                            .exchange_order_id = {},
                            .order_time = created_at,
                            .updated_time = p.market.current_time,
                            .size = order.quantity,
                            .filled_size = filled,
                            .remain_size = *remaining,
                            .price = order.price,
                            .client_order_id = order.client_order_id->value,
                            .status = OrderStatus::Created,
                            .exchange = p.local.state.exchange,
                            .is_reduce_only = order.reduce_only,
                            .is_hedge_mode = HEDGE_MODE.load()};
  if (auto applied = handle_order_pool_update(p.local.state, p.pool, update, p.trades); !applied) return applied;
  if (!p.order_updates.send(std::move(update))) return fail("channel closed");
  return {};
}

// The price at which the stop orders of `key` fill when this snapshot triggers them, or nothing. A rising stop
// (its trigger at or above the price when it was placed) triggers once the price has come up to the trigger, a
// falling one once it has come down to it: with a candle row, once the candle's high, or its low, has reached it.
// It fills at the trigger, or at the candle's open when the candle opened past the trigger already (a gap).
// Without a candle row the last price is the whole candle.
Result<std::optional<double>> trigger_price(Pass& p, const StopOrderKey& key) {
  const double stop = key.stop_price;
  const bool rising = !StopOrderKeyOrder::less(stop, key.entry_price);
  const bool falling = !StopOrderKeyOrder::less(key.entry_price, stop);
  if (!p.candle.present()) {
    const double price = p.market.last_price;
    if (rising && price >= stop) return std::optional{price};
    if (falling && price <= stop) return std::optional{price};
    return std::optional<double>{};
  }
  if (rising) {
    auto high = p.candle.high();
    if (!high) return std::unexpected(high.error());
    if (*high >= stop) {
      auto open = p.candle.open();
      if (!open) return std::unexpected(open.error());
      return std::optional{*open > stop ? *open : stop};
    }
  }
  if (falling) {
    auto low = p.candle.low();
    if (!low) return std::unexpected(low.error());
    if (*low <= stop) {
      auto open = p.candle.open();
      if (!open) return std::unexpected(open.error());
      return std::optional{*open < stop ? *open : stop};
    }
  }
  return std::optional<double>{};
}

// Turns each still pooled order of a triggered key into the order it stands for (a stop-market order into a
// market order at the trigger's fill price, a stop-limit order into a limit order) in its pool entry, so that it
// fills in this pass and, for what this candle cannot fill, in later ones, and announces it.
Result<> trigger_orders(Pass& p, const RestingStops& resting, double fill_price) {
  for (const auto& [id, request] : resting) {
    const auto pooled = p.pool.find(id.value);
    if (pooled == p.pool.end()) continue;  // no longer pooled
    ZT_LOG_DEBUG(kLocalTraderTarget, "[STOP_ORDER_EXECUTION] Executing stop order {}", dbg(request));
    PooledOrder& order = pooled->second;
    OrderRequest& param = order.associated_order_param();
    switch (param.order_type.kind) {
      case OrderTypeKind::StopMarket:
        param.order_type = OrderType::market();
        param.price = fill_price;
        break;
      case OrderTypeKind::StopLimit: param.order_type = OrderType::limit(); break;
      default:
        return fail("Order " + id.value + " rests in the stop-order book but is a " +
                    std::string{param.order_type.to_string()} + " order");
    }
    // Triggered now: a stop-limit order trades from the next candle on, like a limit order placed now.
    std::visit([&](auto& state) { state.created_at = p.market.current_time; }, order.state);
    const OrderRequest announced = param;
    if (auto sent = report(p, announced, p.market.current_time, order.filled); !sent) return sent;
  }
  return {};
}

// The position an order of `side` faces: in hedge mode the side it reduces (a Buy the short, a Sell the long),
// in net mode the net position. Absent without trades.
Result<std::optional<Trade>> facing_position(const TradeHistory& history, OrderSide side) {
  auto condensed = history.condensed(HEDGE_MODE.load(), DateTime{});
  if (!condensed) return std::unexpected(condensed.error());
  if (!condensed->has_value()) return std::optional<Trade>{};
  const std::vector<Trade>& position = **condensed;
  if (HEDGE_MODE.load()) return std::optional{position[side == OrderSide::Buy ? 1 : 0]};
  return std::optional{position[0]};
}

// After a key has triggered: with no position left to protect, the reduce-only orders of the pair go (left-over
// take-profits and stop-losses); otherwise only the take-profit that pairs with the stop, the first reduce-only
// limit order of the same side and quantity.
Result<> clear_partners(Pass& p, const OrderRequest& stop) {
  auto position = facing_position(p.history, stop.side);
  if (!position) return std::unexpected(position.error());
  if (!position->has_value() || (*position)->quantity == 0.0) {
    remove_pooled_orders_if(p.local, p.symbol,
                            [](const PooledOrder& order) { return order.associated_order_param().reduce_only; });
    return {};
  }
  for (const auto& [id, order] : p.pool) {
    const OrderRequest& placed = order.associated_order_param();
    if (placed.reduce_only && placed.order_type.kind == OrderTypeKind::Limit && placed.side == stop.side &&
        placed.quantity == stop.quantity) {
      remove_pooled_order(p.local.state, p.pool, p.book, id);
      break;
    }
  }
  return {};
}

// A stop order watches the candles after the one it was placed in: that candle's range went by before the order
// existed, so it would trigger on prices the order never saw.
bool armed(const Pass& p, const std::string& id) {
  const auto pooled = p.pool.find(id);
  return pooled != p.pool.end() && pooled->second.created_at() < p.market.current_time;
}

// Takes the armed orders out of the key's list, drops those no longer pooled and leaves those placed in this
// candle resting; the key goes once its list is empty.
RestingStops take_armed(Pass& p, const StopOrderKey& key) {
  RestingStops taken;
  const auto at = p.book.find(key);
  if (at == p.book.end()) return taken;  // emptied by the partner removal of an earlier key
  RestingStops waiting;
  for (auto& resting : at->second) {
    if (armed(p, resting.first.value))
      taken.push_back(std::move(resting));
    else if (p.pool.contains(resting.first.value))
      waiting.push_back(std::move(resting));
  }
  if (waiting.empty())
    p.book.erase(at);
  else
    at->second = std::move(waiting);
  return taken;
}

Result<> run_stop_orders(Pass& p) {
  if (p.book.empty()) return {};
  ZT_LOG_DEBUG(kLocalTraderTarget, "[STOP_ORDERS] {}", dbg(p.local.stop_orders));
  std::vector<std::pair<StopOrderKey, double>> triggered;
  for (const auto& [key, resting] : p.book) {
    if (std::none_of(resting.begin(), resting.end(), [&](const auto& order) { return armed(p, order.first.value); }))
      continue;
    auto price = trigger_price(p, key);
    if (!price) return std::unexpected(price.error());
    if (*price) triggered.emplace_back(key, **price);
  }
  for (const auto& [key, price] : triggered) {
    const RestingStops resting = take_armed(p, key);
    if (resting.empty()) continue;
    if (auto run = trigger_orders(p, resting, price); !run) return run;
    ZT_LOG_DEBUG(kLocalTraderTarget, "[COMPLETE_STOP_ORDER] Completed stop orders at entry price {} and trigger price {}",
                 zt_core::text::display_float(key.entry_price), zt_core::text::display_float(key.stop_price));
    if (auto cleared = clear_partners(p, resting.front().second); !cleared) return cleared;
  }
  return {};
}

// What a pooled order may fill against this snapshot: up to `volume`, at `price`.
struct Fill {
  double volume;
  double price;
};

// A limit order trades as an exchange would match it: a buy once the price has come down to its price, a sell
// once it has come up to it, at its price, or at the open of a candle that opened better than its price already
// (one that gapped through it). It trades from the candle after the one it was placed in. Without a candle row
// the last price is the whole candle.
Result<std::optional<Fill>> limit_fill(Pass& p, const PooledOrder& order) {
  const OrderRequest& placed = order.associated_order_param();
  const bool buy = placed.side == OrderSide::Buy;
  const auto better = [buy, &placed](double price) { return buy ? price < placed.price : price > placed.price; };
  if (!p.candle.present()) {
    const double last = p.market.last_price;
    if (!(last == placed.price || better(last))) return std::optional<Fill>{};
    return std::optional{Fill{p.market.last_volume, better(last) ? last : placed.price}};
  }
  if (!(p.market.current_time > order.created_at())) return std::optional<Fill>{};
  auto reached = buy ? p.candle.low() : p.candle.high();
  if (!reached) return std::unexpected(reached.error());
  if (!(*reached == placed.price || better(*reached))) return std::optional<Fill>{};
  auto open = p.candle.open();
  if (!open) return std::unexpected(open.error());
  auto volume = p.candle.volume();
  if (!volume) return std::unexpected(volume.error());
  return std::optional{Fill{*volume, better(*open) ? *open : placed.price}};
}

// What a pooled order may fill against this snapshot, or nothing when it does not trade now: a market order (a
// triggered stop-market one too) at its price up to the last volume, a limit order by limit_fill.
Result<std::optional<Fill>> tradable(Pass& p, const PooledOrder& order) {
  const OrderRequest& placed = order.associated_order_param();
  switch (placed.order_type.kind) {
    case OrderTypeKind::Market: return std::optional{Fill{p.market.last_volume, placed.price}};
    case OrderTypeKind::Limit: return limit_fill(p, order);
    default: return std::optional<Fill>{};  // a stop order not triggered yet
  }
}

// Settles a closing fill of `quantity` at `price` into the available balance and gives back the quantity that
// fills. What the fill closes of the position it faces returns that part's entry value and its profit or loss
// (never below a zero balance); a reduce-only order fills no more than that position; in net mode, what goes
// beyond it opens the other side and costs its value.
Result<double> settle_close(Pass& p, const PooledOrder& order, double quantity, double price) {
  const OrderRequest& placed = order.associated_order_param();
  if (p.local.state.available_balances.empty())
    return fail("Available balance should exist before executing limit orders");
  auto position = facing_position(p.history, placed.side);
  if (!position) return std::unexpected(position.error());
  double held = 0.0;
  double entry = 0.0;
  if (position->has_value() && (HEDGE_MODE.load() || (*position)->side != placed.side)) {
    held = (*position)->quantity;
    entry = (*position)->entry_price;
  }
  if (placed.reduce_only) quantity = std::min(quantity, held);
  if (!(quantity > 0.0)) return 0.0;

  double& balance = p.local.state.available_balances.back().value;
  const double closed = std::min(quantity, held);
  if (closed > 0.0) {
    const double pnl = placed.side == OrderSide::Sell ? closed * price - entry * closed : entry * closed - closed * price;
    balance = std::max(0.0, balance + entry * closed + pnl);
  }
  if (!HEDGE_MODE.load() && quantity > closed) {
    auto opened = internal::exact_difference(quantity, closed);
    if (!opened) return std::unexpected(opened.error());
    balance -= *opened * price;
  }
  // A take-profit that trades takes its stop-loss partner out of the pool in net mode.
  if (!HEDGE_MODE.load() && placed.reduce_only && placed.order_type.kind == OrderTypeKind::Limit) {
    for (const auto& [id, other] : p.pool) {
      const OrderRequest& resting = other.associated_order_param();
      if (resting.reduce_only && resting.order_type.kind == OrderTypeKind::StopMarket && resting.side == placed.side) {
        remove_pooled_order(p.local.state, p.pool, p.book, id);
        break;
      }
    }
  }
  return quantity;
}

Result<> fill_order(Pass& p, PooledOrder& order) {
  if (order.last_fill_time == p.market.current_time) return {};
  auto fill = tradable(p, order);
  if (!fill) return std::unexpected(fill.error());
  if (!fill->has_value()) return {};
  const auto [volume, price] = **fill;
  const OrderRequest& placed = order.associated_order_param();
  auto remaining = internal::exact_difference(placed.quantity, order.filled);
  if (!remaining) return std::unexpected(remaining.error());
  ZT_LOG_DEBUG(kLocalTraderTarget, "[EXECUTION] remaining_qty: {}", dbg(*remaining));
  double quantity = std::isnan(volume) ? *remaining : std::min(*remaining, volume);
  if (!(quantity > 0.0)) return {};
  if (is_closing(order.state)) {
    auto settled = settle_close(p, order, quantity, price);
    if (!settled) return std::unexpected(settled.error());
    quantity = *settled;
    if (!(quantity > 0.0)) return {};
  }
  ZT_LOG_DEBUG(kLocalTraderTarget, "[EXECUTION] quantitied: {}", dbg(quantity));
  auto filled = internal::exact_sum(order.filled, quantity);
  if (!filled) return std::unexpected(filled.error());
  // A copy, as the report rebuilds the pool entry; it carries the price of this fill, which its trade takes.
  OrderRequest reported = placed;
  reported.price = price;
  return report(p, reported, order.created_at(), *filled);
}

Result<> fill_orders(Pass& p) {
  if (zt_core::log::enabled(zt_core::log::Level::Debug, kLocalTraderTarget)) {
    ZT_LOG_DEBUG(kLocalTraderTarget, "[PENDING_ORDERS] {}", dbg(p.pool));
    ZT_LOG_DEBUG(kLocalTraderTarget, "[ORDER_POOL] {}", dbg(p.local.order_pools));
  }
  // Removals during the walk (a take-profit's partner) never touch the entry being filled, so the walk's
  // iterator stays valid.
  for (auto it = p.pool.begin(); it != p.pool.end(); ++it) {
    if (it->second.is_filled()) continue;
    if (auto filled = fill_order(p, it->second); !filled) return filled;
  }
  return {};
}

}  // namespace

Result<> execute_orders(LocalStates& local, const CurrencyPair& symbol, const OrderUpdateSender& order_updates,
                        const TradeSender& trades) {
  const auto market = local.state.market.find(symbol);
  if (market == local.state.market.end()) return fail(unknown("market data", symbol));
  const auto pool = local.order_pools.find(symbol);
  if (pool == local.order_pools.end()) return fail(unknown("order pool", symbol));
  const auto book = local.stop_orders.find(symbol);
  if (book == local.stop_orders.end()) return fail(unknown("stop orders", symbol));
  const auto history = local.state.trades.find(symbol);
  if (history == local.state.trades.end()) return fail(unknown("trades", symbol));
  return execute_orders(local, PairParts{symbol, market->second, history->second, pool->second, book->second},
                        order_updates, trades);
}

Result<> execute_orders(LocalStates& local, const PairParts& pair, const OrderUpdateSender& order_updates,
                        const TradeSender& trades) {
  if (pair.pool.empty() && pair.book.empty()) return {};
  Pass p{local, pair.symbol, order_updates, trades, pair.pool, pair.book, pair.history, pair.market, Candle{pair.market}};
  if (auto stops = run_stop_orders(p); !stops) return stops;
  if (auto fills = fill_orders(p); !fills) return fills;
  remove_completed_from_order_pool(pair.pool);
  return {};
}

Result<> hand_off(LocalStates& local, const OrderUpdateSender& order_updates, const TradeSender& trades,
                  const UnifiedOrderUpdate& update) {
  if (auto accepted = common::verify_order_update(update); !accepted) return accepted;
  const auto pool = local.order_pools.find(update.symbol);
  if (pool == local.order_pools.end()) return fail(unknown("order pool", update.symbol));
  if (auto applied = handle_order_pool_update(local.state, pool->second, update, trades); !applied) return applied;
  if (!order_updates.send(update)) return fail("channel closed");
  if (auto executed = execute_orders(local, update.symbol, order_updates, trades); !executed) return executed;
  ZT_LOG_DEBUG(kLocalTraderTarget, "[ORDER_POOL] {}", dbg(local.order_pools));
  return {};
}

}  // namespace kestrelia::trader::local
