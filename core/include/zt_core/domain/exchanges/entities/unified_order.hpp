// The unified order results of connectors: `UnifiedOrder<T>` keeps the exchange's own reply record `T` beside
// the unified fields; `UnifiedGetOrder` is the same without it, for order queries. Records without a raw part
// use `UnifiedOrder<std::monostate>`.
//
//   UnifiedOrder<CreateOrderReply> order{.exchange_order_id = {"1"}, .exchange = Exchange::BybitLinear, .orig = reply};
#pragma once

#include <optional>
#include <tuple>
#include <string>
#include <variant>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/json_fields.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_id.hpp"
#include "zt_core/json/describe.hpp"

namespace zt_core::domain::exchanges::entities {

// The optional fields are absent where an exchange's reply does not carry them.
template <class T>
struct UnifiedOrder {
  ExchangeOrderId exchange_order_id;
  ClientOrderId client_order_id;
  std::optional<std::string> symbol;  // the exchange's own symbol text
  std::optional<TimeInForce> time_in_force;
  std::optional<OrderSide> side;
  std::optional<OrderType> order_type;
  Exchange exchange = Exchange::BinanceSpot;
  std::optional<double> price;
  std::optional<double> quantity;
  std::optional<bool> is_reduce_only;
  T orig{};  // the exchange's reply record, unchanged

  bool operator==(const UnifiedOrder&) const = default;
};

struct UnifiedGetOrder {
  ExchangeOrderId exchange_order_id;
  ClientOrderId client_order_id;
  std::optional<std::string> symbol;
  std::optional<TimeInForce> time_in_force;
  std::optional<OrderSide> side;
  std::optional<OrderType> order_type;
  Exchange exchange = Exchange::BinanceSpot;
  std::optional<double> price;
  std::optional<double> quantity;
  std::optional<bool> is_reduce_only;

  // The unified fields of `order`, without its raw record.
  template <class T>
  static UnifiedGetOrder from(const UnifiedOrder<T>& order) {
    return UnifiedGetOrder{order.exchange_order_id, order.client_order_id, order.symbol,   order.time_in_force,
                           order.side,              order.order_type,      order.exchange, order.price,
                           order.quantity,          order.is_reduce_only};
  }

  bool operator==(const UnifiedGetOrder&) const = default;
};

}  // namespace zt_core::domain::exchanges::entities

namespace zt_core::json {

namespace detail {
// The unified fields both order records share, in their order.
template <class U>
constexpr auto unified_order_fields() {
  return std::tuple{field("exchange_order_id", &U::exchange_order_id),
                    field("client_order_id", &U::client_order_id),
                    field("symbol", &U::symbol),
                    field("time_in_force", &U::time_in_force),
                    field("side", &U::side),
                    field("order_type", &U::order_type),
                    field("exchange", &U::exchange),
                    domain::exchanges::entities::optional_float_member("price", &U::price),
                    domain::exchanges::entities::optional_float_member("quantity", &U::quantity),
                    field("is_reduce_only", &U::is_reduce_only)};
}
}  // namespace detail

// Debug: "UnifiedOrder { exchange_order_id: ExchangeOrderId(\"1\"), …, orig: <orig's own debug text> }".
template <class T>
struct Describe<domain::exchanges::entities::UnifiedOrder<T>> {
  using U = domain::exchanges::entities::UnifiedOrder<T>;
  static constexpr std::string_view name = "UnifiedOrder";
  static constexpr auto fields =
      std::tuple_cat(detail::unified_order_fields<U>(), std::tuple{field("orig", &U::orig)});
};

template <>
struct Describe<domain::exchanges::entities::UnifiedGetOrder> {
  using U = domain::exchanges::entities::UnifiedGetOrder;
  static constexpr std::string_view name = "UnifiedGetOrder";
  static constexpr auto fields = detail::unified_order_fields<U>();
};

}  // namespace zt_core::json
