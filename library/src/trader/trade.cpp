// Position condensing: the net or two-sided position of a pair's trade history, in exact decimal steps.
#include "kestrelia/trader/trade.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "internal/exact.hpp"
#include "kestrelia/trader/flags.hpp"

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

Result<Trade> fold_net(const std::vector<Trade>& sorted) {
  Side position;
  OrderSide side = OrderSide::Buy;
  for (const Trade& trade : sorted) {
    if (trade.side == side) {
      if (auto added = add_to(position, trade); !added) return std::unexpected(added.error());
      continue;
    }
    auto remaining = exact_difference(position.quantity, trade.quantity);
    if (!remaining) return std::unexpected(remaining.error());
    if (*remaining >= 0.0) {
      // Reduced, possibly to zero: the side and the average of what is left stay.
      position.quantity = *remaining;
    } else {
      // Reversed: what is left is the excess of the trade, entered at the trade's price.
      position = Side{std::fabs(*remaining), trade.entry_price};
      side = trade.side;
    }
  }
  return Trade{position.quantity, side, position.average, sorted.back().entry_time, TradeType::Open};
}

Result<std::vector<Trade>> fold_hedge(const std::vector<Trade>& sorted, DateTime now) {
  Side long_side;
  Side short_side;
  for (const Trade& trade : sorted) {
    const bool buy = trade.side == OrderSide::Buy;
    Result<> step = trade.trade_type == TradeType::Open ? add_to(buy ? long_side : short_side, trade)
                                                        : close_on(buy ? short_side : long_side, trade);
    if (!step) return std::unexpected(step.error());
  }
  return std::vector<Trade>{
      Trade{long_side.quantity, OrderSide::Buy, long_side.average, now, TradeType::Open},
      Trade{short_side.quantity, OrderSide::Sell, short_side.average, now, TradeType::Open},
  };
}

}  // namespace

Result<std::optional<std::vector<Trade>>> condense_trades(std::vector<Trade> trades, bool hedge_mode, DateTime now) {
  if (trades.empty()) return std::optional<std::vector<Trade>>{};
  if (trades.size() == 1) {
    if (!hedge_mode) return std::optional{std::move(trades)};
    Trade only = trades.front();
    const bool buy = only.side == OrderSide::Buy;
    Trade zero{0.0, buy ? OrderSide::Sell : OrderSide::Buy, 0.0, now, TradeType::Open};
    return std::optional{buy ? std::vector<Trade>{only, zero} : std::vector<Trade>{zero, only}};
  }

  std::stable_sort(trades.begin(), trades.end(),
                   [](const Trade& a, const Trade& b) { return a.entry_time < b.entry_time; });
  if (hedge_mode) {
    auto sides = fold_hedge(trades, now);
    if (!sides) return std::unexpected(sides.error());
    return std::optional{std::move(*sides)};
  }
  auto net = fold_net(trades);
  if (!net) return std::unexpected(net.error());
  return std::optional{std::vector<Trade>{*net}};
}

Result<std::optional<std::vector<Trade>>> condense_trades(std::vector<Trade> trades) {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return condense_trades(std::move(trades), HEDGE_MODE.load(), now);
}

}  // namespace kestrelia::trader
