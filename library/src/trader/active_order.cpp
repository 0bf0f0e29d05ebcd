// Fill tracking of active orders.
#include "kestrelia/trader/active_order.hpp"

#include "internal/exact.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::trader {

// Returns what filled since the last call and lowers the stored quantity to what is left: 5 held
// with 2 remaining returns 3 and keeps 2.
Result<double> ActiveOrder::update_filled_quantity(double remaining) {
  if (remaining == 0.0) return std::exchange(params.quantity, 0.0);
  auto filled = internal::exact_difference(params.quantity, remaining);
  if (!filled) return std::unexpected(filled.error());
  auto left = internal::exact_difference(params.quantity, *filled);
  if (!left) return std::unexpected(left.error());
  // Assigned only once both differences succeed, so a failed call leaves the quantity as it was.
  params.quantity = *left;
  return *filled;
}

}  // namespace kestrelia::trader

void zt_core::json::Codec<kestrelia::trader::SharedActiveOrders>::debug(
    const kestrelia::trader::SharedActiveOrders& list, std::string& out) {
  if (!list) {
    out += "[]";
    return;
  }
  zt_core::text::debug_to(out, list->snapshot());
}
