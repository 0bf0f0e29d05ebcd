// Prices on the market's tick; see tick.hpp.
#include "trader/tick.hpp"

#include "zt_exchanges/common/step_cut.hpp"

namespace kestrelia::trader::tick {

using zt_core::domain::exchanges::entities::OrderSide;
using zt_exchanges::common::price_on_tick;
using zt_exchanges::common::TickWay;

Result<double> limit(double price, OrderSide side, double tick) {
  return price_on_tick(price, tick, side == OrderSide::Buy ? TickWay::TowardZero : TickWay::AwayFromZero);
}

Result<double> order_price(const zt_core::domain::exchanges::entities::OrderRequest& order, double tick) {
  if (order.order_type.is_at_market()) return price_on_tick(order.price, tick, TickWay::TowardZero);
  return limit(order.price, order.side, tick);
}

Result<double> trigger(double price, double tick) { return price_on_tick(price, tick, TickWay::TowardZero); }

}  // namespace kestrelia::trader::tick
