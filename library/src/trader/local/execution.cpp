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

// A key triggers when the candle's range holds its stop price; without a candle row, when the last price has
// reached the stop price from the side of the entry price.
Result<bool> triggers(Pass& p, const StopOrderKey& key) {
  const double stop = key.stop_price;
  if (p.candle.present()) {
    auto low = p.candle.low();
    if (!low) return std::unexpected(low.error());
    if (stop < *low) return false;
    auto high = p.candle.high();
    if (!high) return std::unexpected(high.error());
    return *high >= stop;
  }
  const double price = p.market.last_price;
  if (!StopOrderKeyOrder::less(stop, key.entry_price) && price >= stop) return true;
  return !StopOrderKeyOrder::less(key.entry_price, stop) && price <= stop;
}

// Turns each still pooled order of a triggered key into the order it stands for (a stop-market order into a
// market order at the stop price, a stop-limit order into a limit order) in its pool entry, so that it fills
// in this pass and, for what this candle cannot fill, in later ones, and announces it.
Result<> trigger_orders(Pass& p, const RestingStops& resting, double stop_price) {
  for (const auto& [id, request] : resting) {
    const auto pooled = p.pool.find(id.value);
    if (pooled == p.pool.end()) continue;  // cancelled or removed since it was parked
    ZT_LOG_DEBUG(kLocalTraderTarget, "[STOP_ORDER_EXECUTION] Executing stop order {}", dbg(request));
    PooledOrder& order = pooled->second;
    OrderRequest& param = order.associated_order_param();
    switch (param.order_type.kind) {
      case OrderTypeKind::StopMarket:
        param.order_type = OrderType::market();
        param.price = stop_price;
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

Result<> run_stop_orders(Pass& p) {
  if (p.book.empty()) return {};
  ZT_LOG_DEBUG(kLocalTraderTarget, "[STOP_ORDERS] {}", dbg(p.local.stop_orders));
  std::vector<StopOrderKey> triggered;
  for (const auto& [key, resting] : p.book) {
    auto hit = triggers(p, key);
    if (!hit) return std::unexpected(hit.error());
    if (*hit) triggered.push_back(key);
  }
  for (const StopOrderKey& key : triggered) {
    const auto at = p.book.find(key);
    if (at == p.book.end()) continue;  // emptied by the partner removal of an earlier key
    const RestingStops resting = at->second;
    if (auto run = trigger_orders(p, resting, key.stop_price); !run) return run;
    p.book.erase(key);
    ZT_LOG_DEBUG(kLocalTraderTarget, "[COMPLETE_STOP_ORDER] Completed stop orders at entry price {} and trigger price {}",
                 zt_core::text::display_float(key.entry_price), zt_core::text::display_float(key.stop_price));
    if (auto cleared = clear_partners(p, resting.front().second); !cleared) return cleared;
  }
  return {};
}

// The volume a pooled order may fill against this snapshot, or nothing when it does not trade now. A limit
// order trades from the candle after the one it was placed in, when the candle's range holds its price.
Result<std::optional<double>> tradable_volume(Pass& p, const PooledOrder& order) {
  const OrderRequest& placed = order.associated_order_param();
  switch (placed.order_type.kind) {
    case OrderTypeKind::Market: return std::optional{p.market.last_volume};
    case OrderTypeKind::Limit: break;
    default: return std::optional<double>{};  // a stop order not triggered yet
  }
  if (!p.candle.present()) {
    if (placed.price != p.market.last_price) return std::optional<double>{};
    return std::optional{p.market.last_volume};
  }
  auto low = p.candle.low();
  if (!low) return std::unexpected(low.error());
  if (!(*low <= placed.price)) return std::optional<double>{};
  auto high = p.candle.high();
  if (!high) return std::unexpected(high.error());
  if (!(placed.price <= *high) || !(p.market.current_time > order.created_at())) return std::optional<double>{};
  auto volume = p.candle.volume();
  if (!volume) return std::unexpected(volume.error());
  return std::optional{*volume};
}

// Settles a closing fill of `quantity` at the order's price into the available balance and gives back the
// quantity that fills. What the fill closes of the position it faces returns that part's entry value and its
// profit or loss (never below a zero balance); a reduce-only order fills no more than that position; in net
// mode, what goes beyond it opens the other side and costs its value.
Result<double> settle_close(Pass& p, const PooledOrder& order, double quantity) {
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
    const double pnl = placed.side == OrderSide::Sell ? closed * placed.price - entry * closed
                                                      : entry * closed - closed * placed.price;
    balance = std::max(0.0, balance + entry * closed + pnl);
  }
  if (!HEDGE_MODE.load() && quantity > closed) {
    auto opened = internal::exact_difference(quantity, closed);
    if (!opened) return std::unexpected(opened.error());
    balance -= *opened * placed.price;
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
  auto volume = tradable_volume(p, order);
  if (!volume) return std::unexpected(volume.error());
  if (!volume->has_value()) return {};
  const OrderRequest& placed = order.associated_order_param();
  auto remaining = internal::exact_difference(placed.quantity, order.filled);
  if (!remaining) return std::unexpected(remaining.error());
  ZT_LOG_DEBUG(kLocalTraderTarget, "[EXECUTION] remaining_qty: {}", dbg(*remaining));
  double quantity = std::isnan(**volume) ? *remaining : std::min(*remaining, **volume);
  if (!(quantity > 0.0)) return {};
  if (is_closing(order.state)) {
    auto settled = settle_close(p, order, quantity);
    if (!settled) return std::unexpected(settled.error());
    quantity = *settled;
    if (!(quantity > 0.0)) return {};
  }
  ZT_LOG_DEBUG(kLocalTraderTarget, "[EXECUTION] quantitied: {}", dbg(quantity));
  auto filled = internal::exact_sum(order.filled, quantity);
  if (!filled) return std::unexpected(filled.error());
  const OrderRequest reported = placed;  // the report rebuilds the pool entry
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
