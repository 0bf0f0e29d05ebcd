// Position condensing: the net or two-sided position of a pair's trade history, in exact decimal steps.
#include "kestrelia/trader/trade.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "internal/exact.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::trader {

namespace {

using internal::exact_difference;
using internal::exact_sum;
using internal::exact_weighted_average;

struct Side {
  double quantity = 0.0;
  double average = 0.0;
};

// Adds a fill to a side: the average is weighted by quantity.
Result<> add_to(Side& side, const Trade& trade) {
  auto average = exact_weighted_average(side.average, side.quantity, trade.entry_price, trade.quantity);
  if (!average) return std::unexpected(average.error());
  auto quantity = exact_sum(side.quantity, trade.quantity);
  if (!quantity) return std::unexpected(quantity.error());
  side = Side{*quantity, *average};
  return {};
}

// Takes a closing fill off a side. Closing more than the side holds leaves it flat: the excess is not a
// position of the other side, and a negative quantity would poison every later average.
Result<> close_on(Side& side, const Trade& trade) {
  auto quantity = exact_difference(side.quantity, trade.quantity);
  if (!quantity) return std::unexpected(quantity.error());
  if (*quantity < 0.0)
    side = Side{};
  else
    side.quantity = *quantity;
  return {};
}

// One trade into the net fold: same side adds, the other side reduces or reverses.
Result<> step_net(TradeFold& fold, const Trade& trade) {
  Side position{fold.first_quantity, fold.first_average};
  if (trade.side == fold.side) {
    if (auto added = add_to(position, trade); !added) return added;
  } else {
    auto remaining = exact_difference(position.quantity, trade.quantity);
    if (!remaining) return std::unexpected(remaining.error());
    if (*remaining >= 0.0) {
      // Reduced, possibly to zero: the side and the average of what is left stay.
      position.quantity = *remaining;
    } else {
      // Reversed: what is left is the excess of the trade, entered at the trade's price.
      position = Side{std::fabs(*remaining), trade.entry_price};
      fold.side = trade.side;
    }
  }
  fold.first_quantity = position.quantity;
  fold.first_average = position.average;
  return {};
}

// One trade into the hedge fold: an Open adds to its own side, a Close takes off the other.
Result<> step_hedge(TradeFold& fold, const Trade& trade) {
  Side long_side{fold.first_quantity, fold.first_average};
  Side short_side{fold.second_quantity, fold.second_average};
  const bool buy = trade.side == OrderSide::Buy;
  Result<> step = trade.trade_type == TradeType::Open ? add_to(buy ? long_side : short_side, trade)
                                                      : close_on(buy ? short_side : long_side, trade);
  if (!step) return step;
  fold = TradeFold{fold.count, fold.latest, long_side.quantity, long_side.average, short_side.quantity,
                   short_side.average, fold.side};
  return {};
}

Result<> step(TradeFold& fold, const Trade& trade, bool hedge_mode) {
  auto stepped = hedge_mode ? step_hedge(fold, trade) : step_net(fold, trade);
  if (!stepped) return stepped;
  ++fold.count;
  fold.latest = trade.entry_time;
  return {};
}

std::vector<Trade> result_of(const TradeFold& fold, bool hedge_mode, DateTime now) {
  if (hedge_mode)
    return {Trade{fold.first_quantity, OrderSide::Buy, fold.first_average, now, TradeType::Open},
            Trade{fold.second_quantity, OrderSide::Sell, fold.second_average, now, TradeType::Open}};
  return {Trade{fold.first_quantity, fold.side, fold.first_average, fold.latest, TradeType::Open}};
}

// Up to one trade the result is not a fold (see condense_trades).
std::optional<Result<std::optional<std::vector<Trade>>>> condense_short(const std::vector<Trade>& trades,
                                                                        bool hedge_mode, DateTime now) {
  if (trades.empty()) return std::optional<std::vector<Trade>>{};
  if (trades.size() > 1) return std::nullopt;
  if (!hedge_mode) return std::optional{trades};
  Trade only = trades.front();
  const bool buy = only.side == OrderSide::Buy;
  Trade zero{0.0, buy ? OrderSide::Sell : OrderSide::Buy, 0.0, now, TradeType::Open};
  return std::optional{buy ? std::vector<Trade>{only, zero} : std::vector<Trade>{zero, only}};
}

Result<TradeFold> fold_all(std::vector<Trade> trades, bool hedge_mode) {
  std::stable_sort(trades.begin(), trades.end(),
                   [](const Trade& a, const Trade& b) { return a.entry_time < b.entry_time; });
  TradeFold fold;
  for (const Trade& trade : trades)
    if (auto stepped = step(fold, trade, hedge_mode); !stepped) return std::unexpected(stepped.error());
  return fold;
}

DateTime now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

Result<std::optional<std::vector<Trade>>> condense_trades(std::vector<Trade> trades, bool hedge_mode, DateTime now) {
  if (auto few = condense_short(trades, hedge_mode, now)) return std::move(*few);
  auto fold = fold_all(std::move(trades), hedge_mode);
  if (!fold) return std::unexpected(fold.error());
  return std::optional{result_of(*fold, hedge_mode, now)};
}

Result<std::optional<std::vector<Trade>>> TradeHistory::condensed(bool hedge_mode, DateTime now) const {
  if (auto few = condense_short(trades_, hedge_mode, now)) return std::move(*few);
  TradeFold& fold = hedge_mode ? hedge_ : net_;
  if (fold.count > trades_.size()) fold = TradeFold{};
  for (std::size_t i = fold.count; i < trades_.size(); ++i) {
    const Trade& trade = trades_[i];
    Result<> stepped;
    if (i > 0 && trade.entry_time < fold.latest) {
      // Older than a trade already folded: it sorts before it, so the whole history folds again.
      auto again = fold_all(trades_, hedge_mode);
      if (again) fold = *again;
      else stepped = std::unexpected(again.error());
    } else {
      stepped = step(fold, trade, hedge_mode);
    }
    if (!stepped) {
      fold = TradeFold{};  // a failing trade fails every read, as the full fold would
      return std::unexpected(stepped.error());
    }
    i = fold.count - 1;
  }
  return std::optional{result_of(fold, hedge_mode, now)};
}

Result<std::optional<std::vector<Trade>>> TradeHistory::condensed(bool hedge_mode) const {
  return condensed(hedge_mode, now_utc());
}

}  // namespace kestrelia::trader

zt_core::json::Result<kestrelia::trader::TradeHistory> zt_core::json::Codec<kestrelia::trader::TradeHistory>::read(
    zt_core::json::Node node) {
  auto trades = zt_core::json::read<std::vector<kestrelia::trader::Trade>>(node);
  if (!trades) return std::unexpected(std::move(trades.error()));
  return kestrelia::trader::TradeHistory{std::move(*trades)};
}

void zt_core::json::Codec<kestrelia::trader::TradeHistory>::write(const kestrelia::trader::TradeHistory& history,
                                                                  zt_core::json::Writer& w) {
  zt_core::json::write(history.trades(), w);
}

void zt_core::json::Codec<kestrelia::trader::TradeHistory>::debug(const kestrelia::trader::TradeHistory& history,
                                                                  std::string& out) {
  zt_core::text::debug_to(out, history.trades());
}
