// The simulated trader's execution pass and order hand-off (see engine.hpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/exact.hpp"
#include "kestrelia/trader/common.hpp"
#include "kestrelia/trader/order_pool.hpp"
#include "trader/local/engine.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/uuid.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace kestrelia::trader::local {

namespace {

namespace os = strategy::order_state;
using zt_core::domain::exchanges::entities::Direction;
using zt_core::domain::exchanges::entities::OrderStatus;
using zt_core::domain::exchanges::entities::OrderType;
using zt_core::domain::exchanges::entities::OrderTypeKind;
using zt_core::text::dbg;

// The numbers of the pair's candle, read and checked once when the row reached the trader (MarketData).
class Candle {
 public:
  explicit Candle(const MarketData& market) : market_{market} {}

  bool present() const { return market_.candle.has_value(); }
  double open() const { return market_.open; }
  double low() const { return market_.low; }
  double high() const { return market_.high; }
  double close() const { return market_.close; }
  double volume() const { return market_.last_volume; }

 private:
  const MarketData& market_;
};

// How, inside its candle, an order trades (see `Turn` below).
enum class Turn : unsigned;

// An entry with exits that opened something in a pass, and how it filled there.
struct Opened {
  std::string id;
  double quantity;
  double price;
  Turn turn;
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
  MarketData& market;
  Candle candle;
  bool filled_any = false;                              // whether anything filled in this pass
  bool triggered_any = false;                           // whether a stop triggered in this pass
  // The stops this pass triggered on the candle's close alone (placed inside the candle): they trade in the
  // close's turn, as a limit placed there does.
  std::vector<std::string> triggered_at_close;
  std::vector<Opened> opened;  // entries with exits and what each opened in this pass
  // Partners of the exits that filled in this pass and not yet shrunk, and what each of those exits had left after
  // its fill (see shrink_siblings).
  std::vector<std::pair<std::string, double>> exit_fills;
  // The least each side held at any point of this pass, long first: what a reduce-only order of the position
  // before the pass may still reduce, however much a later fill of the pass added back. Read from the first fill.
  std::optional<std::array<double, 2>> held_low;
};

std::string unknown(std::string_view what, const CurrencyPair& symbol) {
  return "[Runtime: OrderExecution] Failed to retrieve " + std::string{what} + " due to unrecognized symbol " +
         symbol.to_string();
}

bool is_closing(const strategy::OrderState& state) {
  return std::holds_alternative<os::CloseCreated>(state) || std::holds_alternative<os::ClosePartiallyFilled>(state) ||
         std::holds_alternative<os::CloseFilled>(state);
}

// When a fill against this snapshot happens: at its candle, or, for an order placed after that candle (its pair
// has had no row since), when the order was placed, never before it; and never before the pair's previous fill,
// so that the pair's fills are booked, and its position folds, in the order they were made (a resting order
// filling on a candle that began before another order's fill at the pair's last close came after that fill).
DateTime fill_time(const Pass& p, DateTime created_at) {
  const DateTime at = std::max(p.market.current_time, created_at);
  return p.history.empty() ? at : std::max(at, p.history.back().entry_time);
}

// Reports that `order` (as told: the pooled request, or a copy carrying a fill's price) has `filled` of its quantity
// filled, through the pool state machine and then on the order-update channel, under the exchange order id it was
// placed with. Every report has status Created: the sizes tell a fill from an announcement.
Result<> report(Pass& p, const OrderRequest& order, const std::string& exchange_order_id, DateTime created_at,
                double filled) {
  auto update = simulated_update(p.local.state, order, exchange_order_id, created_at, fill_time(p, created_at), filled);
  if (!update) return std::unexpected(update.error());
  if (auto applied = handle_order_pool_update(p.local.state, p.pool, *update, p.trades); !applied) return applied;
  if (!p.order_updates.send(std::move(*update))) return fail("channel closed");
  return {};
}

// How much of the pair's candle an order may trade on (see `sight`).
enum class Sight { None, Whole, FromLastClose, CloseOnly };

// What of the pair's candle an order may trade on: only prices known to come after the order was placed. A
// candle that had closed by then, nothing (a market order placed then fills at the close as it is placed); one
// that began at or after it, its whole range; one that began before it (the order was placed inside it, from
// another pair's callback, a datasource row's or a longer interval's), what is known to come later: the move from
// the pair's last close to the candle's close where that last close came at or after the order, the close alone
// otherwise. The open, high and low of such a candle may all have come before the order.
Sight sight(const Pass& p, const PooledOrder& order) {
  const MarketData& market = p.market;
  if (!(market.closes_at > order.placed_at)) return Sight::None;
  if (market.prices_from >= order.placed_at) return Sight::Whole;
  if (market.previous_closes_at >= order.placed_at) return Sight::FromLastClose;
  return Sight::CloseOnly;
}

enum class Mark { Open, Low, High };

// The open, the low or the high of what an order sees of the candle (never Sight::None).
double seen(const Pass& p, Sight watched, Mark mark) {
  const double close = p.candle.close();
  if (watched == Sight::Whole)
    return mark == Mark::Open ? p.candle.open() : mark == Mark::Low ? p.candle.low() : p.candle.high();
  if (watched != Sight::FromLastClose) return close;
  const double from = p.market.previous_close;
  return mark == Mark::Open ? from : mark == Mark::Low ? std::min(from, close) : std::max(from, close);
}

// The price at which a stop of `direction` with trigger `stop` fills on what it sees of this snapshot, or nothing.
// A rising stop triggers once the price has come up to its trigger, a falling one once it has come down to it:
// once the high, or the low, has reached it. It fills at the trigger, or at the open when it opened past the
// trigger already (a gap). Without a candle row the last price is the whole candle.
Result<std::optional<double>> trigger_price(Pass& p, Sight watched, double stop, Direction direction) {
  const bool rising = direction == Direction::Up;
  if (!p.candle.present()) {
    const double price = p.market.last_price;
    if (rising ? price >= stop : price <= stop) return std::optional{price};
    return std::optional<double>{};
  }
  const double reached = seen(p, watched, rising ? Mark::High : Mark::Low);
  if (rising ? reached < stop : reached > stop) return std::optional<double>{};
  const double open = seen(p, watched, Mark::Open);
  return std::optional{rising ? std::max(open, stop) : std::min(open, stop)};
}

// Turns a triggered pooled stop into the order it stands for, in its pool entry (a stop-market order into a
// market order at the trigger's fill price, a stop-limit order into a limit order resting at its limit), so that
// it fills in this pass and, for what this candle cannot fill, in later ones, and announces it. Nothing else
// changes: what a stop is decides what it does once triggered.
Result<> trigger_order(Pass& p, const std::string& id, const OrderRequest& resting, double fill_price) {
  const auto pooled = p.pool.find(id);
  if (pooled == p.pool.end()) return {};  // no longer pooled
  ZT_LOG_DEBUG(kLocalTraderTarget, "[STOP_ORDER_EXECUTION] Executing stop order {}", dbg(resting));
  PooledOrder& order = pooled->second;
  OrderRequest& param = order.associated_order_param();
  switch (param.order_type.kind) {
    case OrderTypeKind::StopMarket:
      param.order_type = OrderType::market();
      param.price = fill_price;
      break;
    case OrderTypeKind::StopLimit: param.order_type = OrderType::limit(); break;
    default:
      return fail("Order " + id + " rests in the stop-order book but is a " + std::string{param.order_type.to_string()} +
                  " order");
  }
  // Triggered now: a stop-limit order trades from the next candle on, like a limit order placed now. It keeps
  // the time it was placed, which may be later than the candle's start (a stop placed inside a longer candle):
  // neither it nor its fills are stamped before its order.
  order.placed_at = p.market.closes_at;
  const OrderRequest announced = param;
  return report(p, announced, order.exchange_order_id, order.created_at(), order.filled);
}

// The position an order of `side` faces: in hedge mode the side it reduces (a Buy the short, a Sell the long),
// in net mode the net position. Absent without trades.
Result<std::optional<Trade>> facing_position(const Pass& p, OrderSide side) {
  const bool hedge = p.local.state.hedge_mode;
  auto condensed = p.history.condensed(hedge, DateTime{});
  if (!condensed) return std::unexpected(condensed.error());
  if (!condensed->has_value()) return std::optional<Trade>{};
  const std::vector<Trade>& position = **condensed;
  if (hedge) return std::optional{position[side == OrderSide::Buy ? 1 : 0]};
  return std::optional{position[0]};
}

// What the long side and the short side hold: in hedge mode each side, in net mode the net position on its side.
Result<std::array<double, 2>> held_sides(const Pass& p) {
  const bool hedge = p.local.state.hedge_mode;
  auto condensed = p.history.condensed(hedge, DateTime{});
  if (!condensed) return std::unexpected(condensed.error());
  std::array<double, 2> held{0.0, 0.0};
  if (!condensed->has_value()) return held;
  const std::vector<Trade>& position = **condensed;
  if (hedge) return std::array<double, 2>{position[0].quantity, position[1].quantity};
  held[position[0].side == OrderSide::Buy ? 0 : 1] = position[0].quantity;
  return held;
}

// The side of `held_sides` that an order of `side` reduces: a Sell the long, a Buy the short.
std::size_t reduced_side(OrderSide side) { return side == OrderSide::Sell ? 0 : 1; }

// Lowers the pass's record of what each side held to what it holds now, and gives what it holds now.
Result<std::array<double, 2>> note_held(Pass& p) {
  auto held = held_sides(p);
  if (!held) return std::unexpected(held.error());
  if (!p.held_low) {
    p.held_low = *held;
    return held;
  }
  for (std::size_t side = 0; side < 2; ++side) (*p.held_low)[side] = std::min((*p.held_low)[side], (*held)[side]);
  return held;
}

// What an order of `side` can reduce of the position it faces: in hedge mode the other side, in net mode the net
// position when it is of the other side.
double reducible(const std::optional<Trade>& position, OrderSide side, bool hedge) {
  if (!position) return 0.0;
  if (!hedge && position->side == side) return 0.0;
  return position->quantity;
}

struct Triggered {
  StopOrderKey key;
  ClientOrderId id;
  OrderRequest request;
  double price;
};

// Takes out of the book every stop that this snapshot triggers, each by its own direction on what it may trade
// of the candle, and drops the entries no longer pooled; a stop watches only prices that came after it, so the
// stops placed at or after this candle's close keep resting. Keys go once their list is empty.
Result<std::vector<Triggered>> take_triggered(Pass& p) {
  std::vector<Triggered> triggered;
  for (auto key = p.book.begin(); key != p.book.end();) {
    auto& resting = key->second;
    for (auto it = resting.begin(); it != resting.end();) {
      const auto pooled = p.pool.find(it->first.value);
      if (pooled == p.pool.end()) {
        it = resting.erase(it);
        continue;
      }
      const Sight watched = sight(p, pooled->second);
      if (watched == Sight::None) {
        ++it;
        continue;
      }
      auto price = trigger_price(p, watched, key->first.stop_price, it->second.order_type.trigger_direction);
      if (!price) return std::unexpected(price.error());
      if (!*price) {
        ++it;
        continue;
      }
      if (watched == Sight::CloseOnly) p.triggered_at_close.push_back(it->first.value);
      triggered.push_back(Triggered{key->first, std::move(it->first), std::move(it->second), **price});
      it = resting.erase(it);
    }
    key = resting.empty() ? p.book.erase(key) : std::next(key);
  }
  return triggered;
}

Result<> run_stop_orders(Pass& p) {
  if (p.book.empty()) return {};
  ZT_LOG_DEBUG(kLocalTraderTarget, "[STOP_ORDERS] {}", dbg(p.local.stop_orders));
  auto triggered = take_triggered(p);
  if (!triggered) return std::unexpected(triggered.error());
  p.triggered_any = p.triggered_any || !triggered->empty();
  for (const Triggered& stop : *triggered) {
    if (auto run = trigger_order(p, stop.id.value, stop.request, stop.price); !run) return run;
    ZT_LOG_DEBUG(kLocalTraderTarget, "[COMPLETE_STOP_ORDER] Completed stop orders at entry price {} and trigger price {}",
                 zt_core::text::display_float(stop.key.entry_price), zt_core::text::display_float(stop.key.stop_price));
  }
  return {};
}

// When, inside its candle, an order trades. Only a candle's open, high, low and close are known, not the path
// its price took between them, so the turns go from what is known to what is least favourable: first every
// order the open has already crossed, at the open; then the stops the candle reaches, at their triggers; then
// the limits it reaches, at their prices; last the market orders placed at the candle's close (in its
// callbacks), and with them the orders placed inside the candle, which can trade on nothing of it but its close
// (Sight::CloseOnly). A position's stop-loss thus trades before its take-profit when the candle reaches both and
// opened through neither: the choice that never overstates a result. Without a candle row everything is one turn.
enum class Turn : unsigned { AtOpen = 1, Stops = 2, Limits = 4, AtClose = 8 };

// What a pooled order may fill against this snapshot: up to `volume` (the candle's, shared by all its orders), at
// `price`, in `turn`.
struct Fill {
  double volume;
  double price;
  Turn turn;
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
    return std::optional{Fill{p.market.last_volume, better(last) ? last : placed.price, Turn::AtOpen}};
  }
  const Sight watched = sight(p, order);
  if (watched == Sight::None) return std::optional<Fill>{};
  const double reached = seen(p, watched, buy ? Mark::Low : Mark::High);
  if (!(reached == placed.price || better(reached))) return std::optional<Fill>{};
  const double open = seen(p, watched, Mark::Open);
  const double volume = p.candle.volume();
  if (watched == Sight::CloseOnly) return std::optional{Fill{volume, reached, Turn::AtClose}};
  if (better(open) || open == placed.price) return std::optional{Fill{volume, open, Turn::AtOpen}};
  return std::optional{Fill{volume, placed.price, Turn::Limits}};
}

// A market order (a triggered stop-market one too) fills at its price in the candle it was placed or triggered
// in; what that candle's volume left fills in later candles at each one's own price, its open. The market
// orders of this candle are the stops it triggered (only the candle's own pass triggers any), at the open when
// the candle opened past their trigger, and those its callbacks placed, at its close.
Result<std::optional<Fill>> market_fill(Pass& p, const PooledOrder& order) {
  const OrderRequest& placed = order.associated_order_param();
  if (!p.candle.present()) return std::optional{Fill{p.market.last_volume, placed.price, Turn::AtOpen}};
  const Sight watched = sight(p, order);
  if (watched == Sight::None) {
    if (!p.triggered_any) return std::optional{Fill{p.market.last_volume, placed.price, Turn::AtClose}};
    const bool at_close = placed.client_order_id &&
                          std::ranges::find(p.triggered_at_close, placed.client_order_id->value) !=
                              p.triggered_at_close.end();
    if (at_close) return std::optional{Fill{p.market.last_volume, placed.price, Turn::AtClose}};
    const double open = p.candle.open();
    return std::optional{Fill{p.market.last_volume, placed.price, open == placed.price ? Turn::AtOpen : Turn::Stops}};
  }
  return std::optional{Fill{p.market.last_volume, seen(p, watched, Mark::Open), Turn::AtOpen}};
}

// What a pooled order may fill against this snapshot, or nothing when it does not trade now.
Result<std::optional<Fill>> tradable(Pass& p, const PooledOrder& order) {
  switch (order.associated_order_param().order_type.kind) {
    case OrderTypeKind::Market: return market_fill(p, order);
    case OrderTypeKind::Limit: return limit_fill(p, order);
    default: return std::optional<Fill>{};  // a stop order not triggered yet
  }
}

// Whether an order never fills more than the side it reduces holds: a reduce-only one, and in hedge mode any
// closing one.
bool side_bound(const Pass& p, const PooledOrder& order) {
  return order.associated_order_param().reduce_only || (p.local.state.hedge_mode && is_closing(order.state));
}

// How one fill settles into the available balance.
struct Settlement {
  double quantity = 0.0;  // what fills
  double opened = 0.0;    // the part of it that opens or grows a position
  bool refused = false;   // the order's opening part could not be paid for: what is left of it goes
  double cost = 0.0;       // of a refused opening part: what it would have cost
  double spendable = 0.0;  // and what the order could spend: the balance, its own reserve and what it closed
};

// Settles a fill of `quantity` at `price` into the available balance. What an order closes depends on the
// position when it fills, not when it was pooled: the part of the fill against the position it faces (in hedge
// mode only a closing order's, capped at that side) gives back its entry value and its profit or loss; the rest
// opens and costs its value at the fill price; what the pool held for the filled part comes back. A reduce-only
// order fills no more than it reduces. An opening part the balance cannot pay for is refused, as an exchange
// refuses an order for margin, so the balance never goes below zero.
Result<Settlement> settle(Pass& p, const PooledOrder& order, double quantity, double price) {
  const OrderRequest& placed = order.associated_order_param();
  if (p.local.state.available_balances.empty())
    return fail("Available balance should exist before executing limit orders");
  const bool hedge = p.local.state.hedge_mode;
  std::optional<Trade> position;
  if (!hedge || is_closing(order.state)) {
    auto facing = facing_position(p, placed.side);
    if (!facing) return std::unexpected(facing.error());
    position = std::move(*facing);
  }
  const double held = reducible(position, placed.side, hedge);
  if (side_bound(p, order)) quantity = std::min(quantity, held);
  if (!(quantity > 0.0)) return Settlement{};

  const double closes = std::min(quantity, held);
  auto opens = internal::exact_difference(quantity, closes);
  if (!opens) return std::unexpected(opens.error());
  double& balance = p.local.state.available_balances.back().value;
  const OrderSide position_side = placed.side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy;
  const double credit = closes > 0.0 ? closing_credit(position_side, position->entry_price, price, closes) : 0.0;
  Settlement settled{quantity, *opens, false};
  const double spendable = balance + order.reserve_price * quantity + credit;
  if (*opens > 0.0 && *opens * price > spendable) {
    settled = Settlement{closes, 0.0, true, *opens * price, spendable};
    if (!(closes > 0.0)) return settled;
  }
  balance = std::max(0.0, balance + order.reserve_price * settled.quantity + credit - settled.opened * price);
  return settled;
}

// Changes the quantity of a pooled order, in its pool entry and in the stop-book copies under its id, and tells its
// new size at once, stamped with the pass's latest fill: a strategy that knows its orders by their updates never
// holds a size an order no longer has.
Result<> resize(Pass& p, PooledOrder& order, const std::string& id, double quantity) {
  OrderRequest& placed = order.associated_order_param();
  if (placed.quantity == quantity) return {};
  placed.quantity = quantity;
  for (auto& [key, resting] : p.book)
    for (auto& [resting_id, request] : resting)
      if (resting_id.value == id) request.quantity = quantity;
  auto update = simulated_update(p.local.state, placed, order.exchange_order_id, order.created_at(),
                                 std::max(fill_time(p, DateTime{}), order.created_at()), order.filled);
  if (!update) return std::unexpected(update.error());
  if (!p.order_updates.send(std::move(*update))) return fail("channel closed");
  return {};
}

// Takes the unfilled order `id` out of the pool as the trader's doing, told of as `ended` where none of it had
// filled (see withdraw_pooled_order), at the time of the pass's latest fill: the one that ended it.
Result<> withdraw(Pass& p, const std::string& id, OrderStatus ended = OrderStatus::Cancelled) {
  auto told = withdraw_pooled_order(p.local.state, p.pool, p.book, id, fill_time(p, DateTime{}), p.order_updates,
                                    ended);
  if (!told) return std::unexpected(told.error());
  return {};
}

// Cuts a reduce-only order to `allowed` (above 0) more than it has filled, where it has more than that left. Takes
// nothing out of the pool, so a walk over it goes on.
Result<> cut_to(Pass& p, const std::string& id, PooledOrder& order, double allowed) {
  auto remaining = internal::exact_difference(order.associated_order_param().quantity, order.filled);
  if (!remaining) return std::unexpected(remaining.error());
  if (!(*remaining > allowed)) return {};
  auto cut = internal::exact_sum(order.filled, allowed);
  if (!cut) return std::unexpected(cut.error());
  ZT_LOG_DEBUG(kLocalTraderTarget, "[ORDER_POOL] Cut reduce-only order {} to {}: its position has shrunk.", id,
               zt_core::text::display_float(*cut));
  return resize(p, order, id, *cut);
}

// The same, or withdraws it when `allowed` is nothing.
Result<> fit_reduce_only(Pass& p, const std::string& id, PooledOrder& order, double allowed) {
  if (allowed > 0.0) return cut_to(p, id, order, allowed);
  ZT_LOG_INFO(kLocalTraderTarget, "[ORDER_POOL] Removed reduce-only order {} from order_pool: no position left to reduce.",
              id);
  return withdraw(p, id);
}

// A reduce-only order never closes more than its side holds (`held`, long first): one whose rest goes beyond it is
// cut to it, and told so, before it fills (as a venue cuts a reduce-only order to its position) and as soon as
// another fill has shrunk the side, so that an exit another order shrank fills all it has left and is told filled,
// never part filled and then taken out. Orders of a side that holds nothing are fit_reduce_only_orders' to take out.
Result<> cap_to_side(Pass& p, const std::string& id, PooledOrder& order, const std::array<double, 2>& held) {
  if (order.is_filled() || !side_bound(p, order)) return {};
  const double side = held[reduced_side(order.associated_order_param().side)];
  if (!(side > 0.0)) return {};
  return cut_to(p, id, order, side);
}

// The same for every order of the pair, after a fill that closed part of a side.
Result<> cap_to_sides(Pass& p, const std::array<double, 2>& held) {
  for (auto& [id, order] : p.pool)
    if (auto capped = cap_to_side(p, id, order, held); !capped) return capped;
  return {};
}

// What an exit has left after a fill is all its partner still protects (`partner_left`): the partner is cut to that,
// or goes once nothing is left. Both exits of an entry have the same rest, so this leaves a partner that a cut to
// its side has already shrunk as it is.
Result<> shrink_sibling(Pass& p, const std::string& sibling_id, double partner_left) {
  const auto sibling = p.pool.find(sibling_id);
  if (sibling == p.pool.end() || sibling->second.is_filled()) return {};
  if (!(partner_left > 0.0)) {
    ZT_LOG_INFO(kLocalTraderTarget, "[ORDER_POOL] Removed {} from order_pool: its partner exit has filled.", sibling_id);
    return withdraw(p, sibling_id);
  }
  return cut_to(p, sibling_id, sibling->second, partner_left);
}

// Shrinks the partners of the exits that filled since the list was last taken, in the order they filled.
Result<> shrink_siblings(Pass& p) {
  for (const auto& [sibling, partner_left] : std::exchange(p.exit_fills, {}))
    if (auto shrunk = shrink_sibling(p, sibling, partner_left); !shrunk) return shrunk;
  return {};
}

Result<> apply_fill(Pass& p, const std::string& id, PooledOrder& order, const Fill& fill);

// What the candle's volume leaves for a part fill, cut toward zero to whole lots of the market: a volume off the
// lot (candles of another market than the one simulated) would otherwise leave a position, or an order's rest,
// that no order of the market could close. What is left of the order waits for later candles.
Result<double> whole_lots(const Pass& p, double volume) {
  const auto info = p.local.state.symbol_info.find(p.symbol);
  if (info == p.local.state.symbol_info.end()) return fail(unknown("symbol info", p.symbol));
  return zt_exchanges::common::cut_to_step(volume, zt_exchanges::common::symbol_lot(info->second, false).step);
}

// Fills `order` when its turn is `turn`; the turns of the orders that must wait are added to `waiting`.
Result<> fill_order(Pass& p, const std::string& id, PooledOrder& order, Turn turn, unsigned& waiting) {
  if (order.traded_candle == p.market.current_time && !p.market.grown) return {};
  auto fill = tradable(p, order);
  if (!fill) return std::unexpected(fill.error());
  if (!fill->has_value()) return {};
  if ((*fill)->turn != turn) {
    waiting |= static_cast<unsigned>((*fill)->turn);
    return {};
  }
  return apply_fill(p, id, order, **fill);
}

// Fills what `fill` allows of `order`: as much of what is left of it as the candle's volume still holds, in
// whole lots, as far as the balance pays for what it opens.
Result<> apply_fill(Pass& p, const std::string& id, PooledOrder& order, const Fill& fill) {
  const auto [volume, price, turn] = fill;
  if (side_bound(p, order)) {
    auto held = held_sides(p);
    if (!held) return std::unexpected(held.error());
    if (auto capped = cap_to_side(p, id, order, *held); !capped) return capped;
  }
  auto remaining = internal::exact_difference(order.associated_order_param().quantity, order.filled);
  if (!remaining) return std::unexpected(remaining.error());
  ZT_LOG_DEBUG(kLocalTraderTarget, "[EXECUTION] remaining_qty: {}", dbg(*remaining));
  // The candle's volume is shared: each order takes what the orders before it left.
  double left = volume;
  if (!std::isnan(volume)) {
    auto unused = internal::exact_difference(volume, p.market.filled_volume);
    if (!unused) return std::unexpected(unused.error());
    left = *unused;
  }
  double available = std::isnan(left) ? *remaining : std::min(*remaining, left);
  if (available < *remaining) {
    auto whole = whole_lots(p, available);
    if (!whole) return std::unexpected(whole.error());
    available = *whole;
  }
  if (!(available > 0.0)) return {};
  if (!p.held_low)
    if (auto noted = note_held(p); !noted) return std::unexpected(noted.error());
  auto settled = settle(p, order, available, price);
  if (!settled) return std::unexpected(settled.error());
  if (settled->refused)
    ZT_LOG_WARN(kLocalTraderTarget,
                "[EXECUTION] Order {} refused: its opening part costs {} at {}, more than the {} it could spend "
                "(the available balance with what the order held and what it closed)",
                id, zt_core::text::display_float(settled->cost), zt_core::text::display_float(price),
                zt_core::text::display_float(settled->spendable));
  if (settled->quantity > 0.0) {
    ZT_LOG_DEBUG(kLocalTraderTarget, "[EXECUTION] quantitied: {}", dbg(settled->quantity));
    auto filled = internal::exact_sum(order.filled, settled->quantity);
    if (!filled) return std::unexpected(filled.error());
    // A copy, as the report rebuilds the pool entry; it carries the price of this fill, which its trade takes.
    OrderRequest reported = order.associated_order_param();
    reported.price = price;
    if (auto sent = report(p, reported, order.exchange_order_id, order.created_at(), *filled); !sent) return sent;
    order.traded_candle = p.market.current_time;
    auto traded = internal::exact_sum(p.market.filled_volume, settled->quantity);
    if (!traded) return std::unexpected(traded.error());
    p.market.filled_volume = *traded;
    auto held = note_held(p);
    if (!held) return std::unexpected(held.error());
    p.filled_any = true;
    if (settled->opened > 0.0 && (order.take_profit || order.stop_loss))
      p.opened.push_back(Opened{id, settled->opened, price, turn});
    if (!order.sibling.empty()) {
      auto left = internal::exact_difference(reported.quantity, *filled);
      if (!left) return std::unexpected(left.error());
      p.exit_fills.emplace_back(order.sibling, *left);
    }
    if (settled->quantity > settled->opened)
      if (auto capped = cap_to_sides(p, *held); !capped) return capped;
  }
  // What is left of it was refused: it leaves, told Rejected (PartiallyFilledCancelled where part of it filled).
  if (settled->refused && !order.is_filled()) return withdraw(p, id, OrderStatus::Rejected);
  return {};
}

// An exit's partner is shrunk, or taken out, as soon as the exit fills, before any other order of the pass
// fills: an entry's take-profit and stop-loss are one pair, and whatever else its side holds (an earlier
// position) would otherwise leave the partner room to fill in a later turn of the same candle. The walk's next
// entry is moved past the partners that go, as taking one out ends its place in the pool.
Result<> shrink_partners(Pass& p, OrderPool::iterator& next) {
  const auto goes = [&](const std::string& id) {
    return std::ranges::any_of(p.exit_fills,
                               [&](const auto& fill) { return fill.first == id && !(fill.second > 0.0); });
  };
  while (next != p.pool.end() && goes(next->first)) ++next;
  return shrink_siblings(p);
}

Result<> fill_orders(Pass& p) {
  if (zt_core::log::enabled(zt_core::log::Level::Debug, kLocalTraderTarget)) {
    ZT_LOG_DEBUG(kLocalTraderTarget, "[PENDING_ORDERS] {}", dbg(p.pool));
    ZT_LOG_DEBUG(kLocalTraderTarget, "[ORDER_POOL] {}", dbg(p.local.order_pools));
  }
  // One walk per turn, in pool order within a turn; a later walk only for a turn some order waits for. A
  // refused order leaves the pool during a walk: the next entry is taken before it is filled.
  unsigned waiting = 0;
  for (const Turn turn : {Turn::AtOpen, Turn::Stops, Turn::Limits, Turn::AtClose}) {
    if (turn != Turn::AtOpen && !(waiting & static_cast<unsigned>(turn))) continue;
    for (auto it = p.pool.begin(); it != p.pool.end();) {
      const auto current = it++;
      if (current->second.is_filled()) continue;
      if (auto filled = fill_order(p, current->first, current->second, turn, waiting); !filled) return filled;
      if (!p.exit_fills.empty())
        if (auto shrunk = shrink_partners(p, it); !shrunk) return shrunk;
    }
  }
  return {};
}

// Places one exit of an entry that has opened `quantity`, or grows the one placed before: a take-profit is a
// reduce-only limit order at its price, a stop-loss a reduce-only stop-market order falling (for a long) or
// rising (for a short) to its trigger. Both watch the candles after this one, as an order placed now would.
// Like every reduce-only order, an exit covers no more than its side `held`: an entry whose side other orders
// reduced in the same candle is protected for what is left of it, in hedge mode as in net mode.
Result<> place_exit(Pass& p, const OrderRequest& entry, bool take_profit, double price, double quantity, double held,
                    std::string& id) {
  if (!id.empty()) {
    const auto placed = p.pool.find(id);
    if (placed != p.pool.end() && !placed->second.is_filled()) {
      PooledOrder& exit = placed->second;
      auto grown = internal::exact_sum(exit.associated_order_param().quantity, quantity);
      if (!grown) return std::unexpected(grown.error());
      auto most = internal::exact_sum(exit.filled, held);
      if (!most) return std::unexpected(most.error());
      return resize(p, exit, id, std::min(*grown, *most));
    }
  }
  quantity = std::min(quantity, held);
  if (!(quantity > 0.0)) {
    ZT_LOG_DEBUG(kLocalTraderTarget, "[EXECUTION] No {} placed for {}: its side holds nothing to protect",
                 take_profit ? "take-profit" : "stop-loss",
                 entry.client_order_id ? entry.client_order_id->value : std::string{});
    id.clear();
    return {};
  }
  auto made = ClientOrderId::construct(p.local.state.bot_id, p.local.state.exchange);
  if (!made) return std::unexpected(made.error());
  const bool long_exit = entry.side == OrderSide::Buy;
  const OrderType type = take_profit ? OrderType::limit()
                                     : OrderType::stop_market(long_exit ? Direction::Down : Direction::Up, price);
  const double reference = take_profit ? price : p.market.last_price;
  const OrderRequest exit{.currency_pair = entry.currency_pair,
                          .side = long_exit ? OrderSide::Sell : OrderSide::Buy,
                          .order_type = type,
                          .time_in_force = entry.time_in_force,
                          .quantity = quantity,
                          .client_order_id = *made,
                          .price = reference,
                          .reduce_only = true,
                          .post_only = false,
                          .hedge_mode = entry.hedge_mode,
                          .extra_params = std::nullopt};
  // Placed now, right after its entry's fill: stamped with the run's latest candle, never the pair's older one.
  const DateTime now = run_time(p.local.state, p.market);
  auto update = simulated_update(p.local.state, exit, zt_core::utils::uuid_text(zt_core::utils::new_uuid_v4()), now,
                                 now, 0.0);
  if (!update) return std::unexpected(update.error());
  if (auto pooled = handle_order_pool_update(p.local.state, p.pool, *update, p.trades); !pooled) return pooled;
  if (!take_profit) p.book[StopOrderKey{reference, price}].emplace_back(*made, exit);
  if (!p.order_updates.send(std::move(*update))) return fail("channel closed");
  id = made->value;
  return {};
}

// The exits of the entries that opened something in this pass, each as far as its entry has filled and its side
// still holds.
Result<> place_exits(Pass& p) {
  if (p.opened.empty()) return {};
  auto held = held_sides(p);
  if (!held) return std::unexpected(held.error());
  for (const Opened& opened : p.opened) {
    const std::string& entry_id = opened.id;
    const double quantity = opened.quantity;
    const auto entry = p.pool.find(entry_id);
    if (entry == p.pool.end()) continue;
    PooledOrder& order = entry->second;
    const OrderRequest placed = order.associated_order_param();
    const double side_held = (*held)[placed.side == OrderSide::Buy ? 0 : 1];
    for (const bool take_profit : {true, false}) {
      const std::optional<double> price = take_profit ? order.take_profit : order.stop_loss;
      if (!price) continue;
      std::string& id = take_profit ? order.take_profit_id : order.stop_loss_id;
      if (auto exit = place_exit(p, placed, take_profit, *price, quantity, side_held, id); !exit) {
        ZT_LOG_ERROR(kLocalTraderTarget, "[EXECUTION] Unable to place the {} of order {}: {}",
                     take_profit ? "take-profit" : "stop-loss", entry_id, exit.error().message());
        id.clear();
      }
    }
    if (order.take_profit_id.empty() || order.stop_loss_id.empty()) continue;
    if (const auto tp = p.pool.find(order.take_profit_id); tp != p.pool.end()) tp->second.sibling = order.stop_loss_id;
    if (const auto sl = p.pool.find(order.stop_loss_id); sl != p.pool.end()) sl->second.sibling = order.take_profit_id;
  }
  return {};
}

// Fits the reduce-only orders to what is left of the position they reduce once this pass's fills are in, as an
// exchange cancels a closed position's take-profit and stop-loss and cuts a reduce-only order to the position:
// left larger, one would close (or open) a later position it was never meant for. A position that shrank in the
// pass and grew again (a new entry merging into it in net mode, or into its side in hedge mode) does not grow its
// old exits back: what was added came with exits of its own, or with none, and the old ones cover only what is
// left of the old position. The market orders already reducing a side fill at the next candle's open, before
// anything resting can trade: in pool order each takes its part first, and the resting exits cover only what
// the markets leave, so a close still under way takes the position's exits at once.
Result<> fit_reduce_only_orders(Pass& p) {
  if (!p.held_low) return {};
  std::array<double, 2> left = *p.held_low;
  const bool hedge = p.local.state.hedge_mode;
  std::vector<std::pair<std::string, double>> fits;  // applied after each walk, as removal breaks it
  for (auto& [id, order] : p.pool) {
    const OrderRequest& placed = order.associated_order_param();
    if (order.is_filled() || placed.order_type.kind != OrderTypeKind::Market) continue;
    if (hedge && !placed.reduce_only && !is_closing(order.state)) continue;  // opens its own side
    double& side_left = left[reduced_side(placed.side)];
    if (placed.reduce_only) fits.emplace_back(id, side_left);
    auto remaining = internal::exact_difference(placed.quantity, order.filled);
    auto after = remaining ? internal::exact_difference(side_left, *remaining) : remaining;
    side_left = after ? std::max(0.0, *after) : 0.0;
  }
  for (auto& [id, order] : p.pool) {
    const OrderRequest& placed = order.associated_order_param();
    if (order.is_filled() || !placed.reduce_only || placed.order_type.kind == OrderTypeKind::Market) continue;
    fits.emplace_back(id, left[reduced_side(placed.side)]);
  }
  for (const auto& [id, allowed] : fits)
    if (const auto pooled = p.pool.find(id); pooled != p.pool.end())
      if (auto fitted = fit_reduce_only(p, id, pooled->second, allowed); !fitted) return fitted;
  return {};
}

// Takes the order `id` out of the stop book.
void unbook(Pass& p, const std::string& id) {
  for (auto key = p.book.begin(); key != p.book.end();) {
    std::erase_if(key->second, [&](const auto& resting) { return resting.first.value == id; });
    key = key->second.empty() ? p.book.erase(key) : std::next(key);
  }
}

// Books the exit `id` of an entry in the entry's own candle at `price`; a stop-loss is triggered first.
Result<> book_exit(Pass& p, const std::string& id, bool stop, double price) {
  auto pooled = p.pool.find(id);
  if (pooled == p.pool.end() || pooled->second.is_filled()) return {};
  if (stop) {
    // Triggered already in this pass (an exit grown by a later fill of its entry): it trades as the market
    // order it has become.
    if (pooled->second.associated_order_param().order_type.kind != OrderTypeKind::StopMarket) return {};
    unbook(p, id);
    if (auto run = trigger_order(p, id, pooled->second.associated_order_param(), price); !run) return run;
    pooled = p.pool.find(id);
    if (pooled == p.pool.end()) return {};
  }
  return apply_fill(p, id, pooled->second, Fill{p.market.last_volume, price, stop ? Turn::Stops : Turn::Limits});
}

// The exits placed in this pass, traded on what their entry's candle did after the entry filled. Only the
// candle's open, high, low and close are known, not when its low or high came, so this goes by the choice that
// never overstates a result (see `Turn`): a stop-loss that the candle certainly or possibly reached after the
// fill is booked there, at its trigger (at the fill price where the entry filled past it); a take-profit only
// where the candle certainly reached it after the fill, and never before the stop-loss. An entry filled at the
// open saw the whole candle after it; one filled later in the candle (a limit reached on the way, a stop's
// trigger) is sure only of the close, and what it is not sure of counts against it. One filled at the close saw
// nothing after it. A stop entry triggered in this candle is taken to have seen the whole candle.
Result<> exits_in_entry_candle(Pass& p, const std::vector<Opened>& entries) {
  if (entries.empty() || !p.candle.present()) return {};
  p.exit_fills.clear();
  const double close = p.candle.close();
  for (const Opened& opened : entries) {
    if (opened.turn == Turn::AtClose) continue;
    const auto entry = p.pool.find(opened.id);
    if (entry == p.pool.end()) continue;
    const PooledOrder& order = entry->second;
    const bool long_entry = order.associated_order_param().side == OrderSide::Buy;
    Sight watched = sight(p, order);
    if (watched == Sight::None) watched = Sight::Whole;
    const double low = seen(p, watched, Mark::Low);
    const double high = seen(p, watched, Mark::High);
    const double fill = opened.price;
    const std::string stop_id = order.stop_loss_id;
    const std::string target_id = order.take_profit_id;
    const std::optional<double> stop = order.stop_loss;
    const std::optional<double> target = order.take_profit;
    if (stop && !stop_id.empty() && (long_entry ? low <= *stop : high >= *stop)) {
      const double price = long_entry ? std::min(fill, *stop) : std::max(fill, *stop);
      if (auto booked = book_exit(p, stop_id, true, price); !booked) return booked;
    }
    if (auto shrunk = shrink_siblings(p); !shrunk) return shrunk;
    if (!target || target_id.empty()) continue;
    const double certain = opened.turn == Turn::AtOpen ? (long_entry ? high : low)
                                                       : (long_entry ? std::max(fill, close) : std::min(fill, close));
    if (long_entry ? certain >= *target : certain <= *target) {
      const double price = long_entry ? std::max(fill, *target) : std::min(fill, *target);
      if (auto booked = book_exit(p, target_id, false, price); !booked) return booked;
    }
    if (auto shrunk = shrink_siblings(p); !shrunk) return shrunk;
  }
  return {};
}

}  // namespace

DateTime run_time(const TraderState& state, const MarketData& market) {
  DateTime latest = market.current_time;
  for (const auto& [pair, other] : state.market)
    if (other.candle) latest = std::max(latest, other.current_time);
  return latest;
}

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
  Pass p{local, pair.symbol, order_updates, trades, pair.pool, pair.book, pair.history, pair.market,
         Candle{pair.market}};
  if (auto stops = run_stop_orders(p); !stops) return stops;
  if (auto fills = fill_orders(p); !fills) return fills;
  if (p.filled_any) {
    if (auto shrunk = shrink_siblings(p); !shrunk) return shrunk;
    if (auto fitted = fit_reduce_only_orders(p); !fitted) return fitted;
    if (auto exits = place_exits(p); !exits) return exits;
    if (auto early = exits_in_entry_candle(p, std::exchange(p.opened, {})); !early) return early;
  }
  remove_completed_from_order_pool(pair.pool);
  return {};
}

Result<> hand_off(LocalStates& local, const OrderUpdateSender& order_updates, const TradeSender& trades,
                  const UnifiedOrderUpdate& update, const EntryExits& exits) {
  if (auto accepted = common::verify_order_update(update); !accepted) return accepted;
  const auto pool = local.order_pools.find(update.symbol);
  if (pool == local.order_pools.end()) return fail(unknown("order pool", update.symbol));
  const bool new_order = !pool->second.contains(update.client_order_id);
  if (auto applied = handle_order_pool_update(local.state, pool->second, update, trades); !applied) return applied;
  if (new_order && (exits.take_profit || exits.stop_loss)) {
    if (const auto pooled = pool->second.find(update.client_order_id); pooled != pool->second.end()) {
      pooled->second.take_profit = exits.take_profit;
      pooled->second.stop_loss = exits.stop_loss;
    }
  }
  if (!order_updates.send(update)) return fail("channel closed");
  if (auto executed = execute_orders(local, update.symbol, order_updates, trades); !executed) return executed;
  ZT_LOG_DEBUG(kLocalTraderTarget, "[ORDER_POOL] {}", dbg(local.order_pools));
  return {};
}

}  // namespace kestrelia::trader::local
