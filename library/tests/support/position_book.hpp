// A pair's position and the cash its fills move, kept from the fills alone, in the order they were made: the
// invariant tests hold the simulated trader's own bookkeeping against it.
#pragma once

#include <algorithm>
#include <utility>

#include "kestrelia/trader/trade.hpp"

namespace kestrelia::testing {

// Each side's quantity and average entry; in net mode one of them is zero.
struct PositionBook {
  bool hedge = false;
  double long_quantity = 0.0, long_entry = 0.0;
  double short_quantity = 0.0, short_entry = 0.0;

  // Books one fill and returns the cash it moved: opening pays the value, closing gives back the entry value and
  // the profit or loss. In net mode a fill closes the other side first and opens with what is left.
  double fill(const trader::Trade& trade) {
    const bool buy = trade.side == trader::OrderSide::Buy;
    double cash = 0.0;
    if (hedge) {
      if (trade.trade_type == trader::TradeType::Open)
        cash -= open(buy, trade.quantity, trade.entry_price);
      else
        cash += close(!buy, trade.quantity, trade.entry_price).second;
      return cash;
    }
    const auto [left, credit] = close(!buy, trade.quantity, trade.entry_price);
    cash += credit;
    if (left > 1e-9) cash -= open(buy, left, trade.entry_price);
    return cash;
  }

 private:
  double open(bool is_long, double quantity, double price) {
    double& held = is_long ? long_quantity : short_quantity;
    double& entry = is_long ? long_entry : short_entry;
    entry = (held * entry + quantity * price) / (held + quantity);
    held += quantity;
    return quantity * price;
  }
  // What is left of `quantity` once the side is closed, and what closing gave back.
  std::pair<double, double> close(bool is_long, double quantity, double price) {
    double& held = is_long ? long_quantity : short_quantity;
    const double entry = is_long ? long_entry : short_entry;
    const double closed = std::min(quantity, held);
    const double credit = is_long ? closed * price : closed * (2.0 * entry - price);
    held -= closed;
    if (held < 1e-9) held = 0.0;
    return {quantity - closed, credit};
  }
};

}  // namespace kestrelia::testing
