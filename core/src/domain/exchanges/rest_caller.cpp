// Order responses of the unified order operations.
#include "zt_core/domain/exchanges/rest_caller.hpp"

namespace zt_core::domain::exchanges::rest_caller {

OrderResponse OrderResponse::from(const entities::UnifiedOrder<std::monostate>& order) {
  return OrderResponse{order.exchange, order.exchange_order_id, order.client_order_id, json::Value{}};
}

std::vector<OrderResponse> order_responses(std::span<const entities::UnifiedOrder<std::monostate>> orders) {
  std::vector<OrderResponse> responses;
  responses.reserve(orders.size());
  for (const auto& order : orders) responses.push_back(OrderResponse::from(order));
  return responses;
}

}  // namespace zt_core::domain::exchanges::rest_caller
