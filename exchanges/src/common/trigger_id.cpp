// Marked ids of orders on a venue's trigger route.
#include "zt_exchanges/common/trigger_id.hpp"

#include <variant>

namespace zt_exchanges::common {

std::string trigger_order_id(std::string_view venue_id) {
  std::string id{kTriggerIdMark};
  id += venue_id;
  return id;
}

std::optional<std::string> trigger_venue_id(const zt_core::domain::exchanges::entities::OrderId& id) {
  const auto* exchange_id = std::get_if<zt_core::domain::exchanges::entities::ExchangeOrderId>(&id);
  if (exchange_id == nullptr) return std::nullopt;
  const std::string_view text = exchange_id->value;
  if (!text.starts_with(kTriggerIdMark) || text.size() == kTriggerIdMark.size()) return std::nullopt;
  return std::string{text.substr(kTriggerIdMark.size())};
}

}  // namespace zt_exchanges::common
