// The id of an order that waits on a venue's trigger route, where that route numbers its orders apart from the
// plain ones (Gate.io futures: "price_orders" and "orders" keep two counters, so one number can name an order on
// each). The client hands such an order out as its venue id behind kTriggerIdMark, and the mark tells a cancel
// which route the order is on; trying one route and then the other could cancel another order of that number.
//
//   common::trigger_order_id("1432329") == "trigger-1432329"
//   common::trigger_venue_id(OrderId{ExchangeOrderId{"trigger-1432329"}}) == "1432329"
//   common::trigger_venue_id(OrderId{ExchangeOrderId{"1432329"}}) == std::nullopt  // a plain order
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zt_core/domain/exchanges/entities/order_id.hpp"

namespace zt_exchanges::common {

inline constexpr std::string_view kTriggerIdMark = "trigger-";

[[nodiscard]] std::string trigger_order_id(std::string_view venue_id);

// The venue's id of a marked exchange order id; nullopt for an unmarked one, a client order id, or a mark with
// nothing behind it.
[[nodiscard]] std::optional<std::string> trigger_venue_id(const zt_core::domain::exchanges::entities::OrderId& id);

}  // namespace zt_exchanges::common
