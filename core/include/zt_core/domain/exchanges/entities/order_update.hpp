// `UnifiedOrderUpdate`: the order update that private streams deliver, whatever the exchange.
#pragma once

#include <optional>
#include <string>

#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/json_fields.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/json/describe.hpp"

namespace zt_core::domain::exchanges::entities {

// The ids are the plain texts the stream carries, not the id wrappers of order requests.
struct UnifiedOrderUpdate {
  CurrencyPair symbol;
  OrderType order_type;
  OrderSide side = OrderSide::Buy;
  TimeInForce time_in_force = TimeInForce::GTC;
  std::string exchange_order_id;
  DateTime order_time{};
  DateTime updated_time{};
  double size = 0.0;
  double filled_size = 0.0;
  double remain_size = 0.0;
  double price = 0.0;
  std::string client_order_id;
  OrderStatus status = OrderStatus::Created;
  Exchange exchange = Exchange::BinanceSpot;
  bool is_reduce_only = false;
  bool is_hedge_mode = false;
  // What the order's fills are worth together (quantity times price, summed), as the venue reports it: each
  // fill's own price is the growth of this over the growth of `filled_size`, where `price` is only their
  // average. Absent where the venue tells no such figure. Not one of the record's published fields: its debug
  // and JSON forms and the Python OrderUpdate leave it out.
  std::optional<double> filled_value;

  bool operator==(const UnifiedOrderUpdate&) const = default;
};

}  // namespace zt_core::domain::exchanges::entities

template <>
struct zt_core::json::Describe<zt_core::domain::exchanges::entities::UnifiedOrderUpdate> {
  using T = zt_core::domain::exchanges::entities::UnifiedOrderUpdate;
  static constexpr std::string_view name = "UnifiedOrderUpdate";
  static constexpr std::tuple fields{
      field("symbol", &T::symbol),
      field("order_type", &T::order_type),
      field("side", &T::side),
      field("time_in_force", &T::time_in_force),
      field("exchange_order_id", &T::exchange_order_id),
      field("order_time", &T::order_time),
      field("updated_time", &T::updated_time),
      zt_core::domain::exchanges::entities::float_member("size", &T::size),
      zt_core::domain::exchanges::entities::float_member("filled_size", &T::filled_size),
      zt_core::domain::exchanges::entities::float_member("remain_size", &T::remain_size),
      zt_core::domain::exchanges::entities::float_member("price", &T::price),
      field("client_order_id", &T::client_order_id),
      field("status", &T::status),
      field("exchange", &T::exchange),
      field("is_reduce_only", &T::is_reduce_only),
      field("is_hedge_mode", &T::is_hedge_mode)};
};
