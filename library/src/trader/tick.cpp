// Prices on the market's tick; see tick.hpp.
#include "trader/tick.hpp"

#include "zt_exchanges/common/step_cut.hpp"

namespace kestrelia::trader::tick {

namespace {

using zt_core::domain::exchanges::entities::OrderSide;
using zt_exchanges::common::TickWay;

Result<double> on_tick(double price, const UnifiedSymbolInfo& market, TickWay way) {
  const auto tick = zt_exchanges::common::symbol_tick(market);
  if (!tick) return price;
  return zt_exchanges::common::price_on_tick(price, *tick, way);
}

}  // namespace

Result<double> limit(double price, OrderSide side, const UnifiedSymbolInfo& market) {
  return on_tick(price, market, side == OrderSide::Buy ? TickWay::TowardZero : TickWay::AwayFromZero);
}

Result<double> order_price(const zt_core::domain::exchanges::entities::OrderRequest& order,
                           const UnifiedSymbolInfo& market) {
  if (order.order_type.is_at_market()) return on_tick(order.price, market, TickWay::TowardZero);
  return limit(order.price, order.side, market);
}

Result<double> trigger(double price, const UnifiedSymbolInfo& market) {
  return on_tick(price, market, TickWay::TowardZero);
}

Result<double> exit(double price, OrderSide entry_side, const UnifiedSymbolInfo& market) {
  return limit(price, entry_side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy, market);
}

}  // namespace kestrelia::trader::tick
