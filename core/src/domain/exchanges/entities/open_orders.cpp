// The answers an open-order list gives of the orders it left out.
#include "zt_core/domain/exchanges/entities/open_orders.hpp"

#include <algorithm>

#include "zt_core/text/debug.hpp"

namespace zt_core::domain::exchanges::entities {

bool LeftOutOrder::may_be(const OrderKey& key) const noexcept {
  // Venue order ids are unique on an account: two that read and differ name two orders, whatever their client ids.
  if (!key.order_id.empty() && !order_id.empty()) return key.order_id == order_id;
  if (!key.client_id.empty() && !client_id.empty()) return key.client_id == client_id;
  return true;
}

std::string LeftOutOrder::name() const {
  std::string out = order_id.empty() ? (client_id.empty() ? std::string{"an order whose id does not read"}
                                                          : "client id " + text::debug_str(client_id))
                                     : text::debug_str(order_id);
  if (!symbol.empty()) out += " of " + text::debug_str(symbol);
  return out;
}

StillOpen LeftOutOrders::unlisted(const OrderKey& key) const noexcept {
  const bool may_be = std::any_of(left_out_.begin(), left_out_.end(),
                                  [&](const LeftOutOrder& order) { return order.may_be(key); });
  return may_be ? StillOpen::NotKnown : StillOpen::No;
}

std::string LeftOutOrders::named() const {
  std::string out;
  for (const LeftOutOrder& order : left_out_)
    out += (out.empty() ? "" : ", ") + order.name() + " (" + order.why + ")";
  return out;
}

}  // namespace zt_core::domain::exchanges::entities
