// The position routine and the active-order test of order updates.
#include "kestrelia/trader/state.hpp"

#include <algorithm>

namespace kestrelia::trader {

using zt_core::domain::exchanges::entities::OrderStatus;
using zt_core::domain::exchanges::entities::OrderTypeKind;

Result<Position> position(const TraderState& state, const CurrencyPair& symbol) {
  const auto history = state.trades.find(symbol);
  if (history == state.trades.end())
    return fail("[Runtime: Update] Failed to retrieve trades from state due to unrecognized symbol. Symbol: " +
                symbol.to_string());
  auto condensed = history->second.condensed(state.hedge_mode);
  if (!condensed) return std::unexpected(condensed.error());
  Position result;
  if (!condensed->has_value()) return result;
  const std::vector<Trade>& trades = **condensed;
  if (state.hedge_mode) {
    result.long_side = PositionData{trades[0].quantity, trades[0].entry_price};
    result.short_side = PositionData{trades[1].quantity, trades[1].entry_price};
  } else {
    const Trade& net = trades[0];
    (net.side == OrderSide::Buy ? result.long_side : result.short_side) = PositionData{net.quantity, net.entry_price};
  }
  return result;
}

bool is_active_order(const UnifiedOrderUpdate& update, const TraderState& state) {
  if (update.order_type.kind != OrderTypeKind::Limit || update.is_reduce_only) return false;
  bool expect_followed;
  switch (update.status) {
    case OrderStatus::Created:
    case OrderStatus::PartiallyFilled: expect_followed = true; break;
    case OrderStatus::PartiallyFilledCancelled:
    case OrderStatus::Filled:
    case OrderStatus::Cancelled: expect_followed = false; break;
    default: return false;
  }
  // Searches take the write lock, as every user of the list does, so a search never interleaves with a change.
  const bool followed = state.active_orders->write([&](std::vector<ActiveOrder>& orders) {
    return std::any_of(orders.begin(), orders.end(),
                       [&](const ActiveOrder& order) { return order.client_order_id == update.client_order_id; });
  });
  return followed == expect_followed;
}

}  // namespace kestrelia::trader
