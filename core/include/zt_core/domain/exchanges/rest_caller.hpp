// The short answer of the unified order operations (`rest_caller::OrderResponse`) and the rule by which batch
// operations whose replies carry no record of their own turn unified orders into answers.
//
//   std::vector<OrderResponse> answers = rest_caller::order_responses(unified_orders);  // orig null, same order
#pragma once

#include <span>
#include <variant>
#include <vector>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/order_id.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/json/describe.hpp"
#include "zt_core/json/value.hpp"

namespace zt_core::domain::exchanges::rest_caller {

struct OrderResponse {
  entities::Exchange exchange = entities::Exchange::BinanceSpot;
  entities::ExchangeOrderId exchange_order_id;
  entities::ClientOrderId client_order_id;
  json::Value orig;  // the exchange's reply as parsed JSON; objects keep their keys sorted

  // The ids and exchange of `order`; its other fields are dropped and orig is null.
  static OrderResponse from(const entities::UnifiedOrder<std::monostate>& order);

  bool operator==(const OrderResponse&) const = default;
};

// One response per unified order, in the order of the exchange's batch reply; cannot fail.
[[nodiscard]] std::vector<OrderResponse> order_responses(
    std::span<const entities::UnifiedOrder<std::monostate>> orders);

}  // namespace zt_core::domain::exchanges::rest_caller

template <>
struct zt_core::json::Describe<zt_core::domain::exchanges::rest_caller::OrderResponse> {
  using T = zt_core::domain::exchanges::rest_caller::OrderResponse;
  static constexpr std::string_view name = "OrderResponse";
  static constexpr std::tuple fields{field("exchange", &T::exchange), field("exchange_order_id", &T::exchange_order_id),
                                     field("client_order_id", &T::client_order_id), field("orig", &T::orig)};
};
