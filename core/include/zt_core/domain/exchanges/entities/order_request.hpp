// The exchange-independent inputs of a connector's order operations: place, amend, cancel one, cancel all.
// They carry no validation of their own; connectors and the order helpers check what they need.
//
//   OrderRequest request{.currency_pair = CurrencyPair::make("BTC", "USDT"), .side = OrderSide::Buy,
//                        .order_type = OrderType::limit(), .quantity = 0.01, .price = 60'000.0};
#pragma once

#include <map>
#include <optional>
#include <string>

#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/json_fields.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_id.hpp"
#include "zt_core/json/describe.hpp"

namespace zt_core::domain::exchanges::entities {

// Exchange-specific parameters a connector adds to its request, in key order.
using ExtraParams = std::map<std::string, std::string>;

struct OrderRequest {
  CurrencyPair currency_pair;
  OrderSide side = OrderSide::Buy;
  OrderType order_type;  // stops carry their trigger
  TimeInForce time_in_force = TimeInForce::GTC;
  double quantity = 0.0;
  std::optional<ClientOrderId> client_order_id;  // absent: the connector or the exchange chooses
  double price = 0.0;                             // a plain number even for market orders
  bool reduce_only = false;
  bool post_only = false;
  bool hedge_mode = false;  // the account keeps a long and a short position per instrument
  std::optional<ExtraParams> extra_params;

  bool operator==(const OrderRequest&) const = default;
};

struct ReplaceOrderRequest {
  CurrencyPair currency_pair;
  OrderSide side = OrderSide::Buy;
  double quantity = 0.0;  // the new size
  OrderId order_id;       // the order to amend
  std::optional<ClientOrderId> client_order_id;
  double price = 0.0;  // the new price
  bool reduce_only = false;
  std::optional<OrderType> order_type;      // absent: unchanged
  std::optional<bool> post_only;            // absent: unchanged
  std::optional<TimeInForce> time_in_force;  // absent: unchanged
  bool hedge_mode = false;
  std::optional<ExtraParams> extra_params;

  bool operator==(const ReplaceOrderRequest&) const = default;
};

struct CancelOrderRequest {
  std::optional<CurrencyPair> currency_pair;  // for exchanges that cancel by symbol and id
  OrderId order_id;
  std::optional<ExtraParams> extra_params;

  bool operator==(const CancelOrderRequest&) const = default;
};

// Every open order of one instrument. It has no debug or JSON form.
struct CancelAllOrdersRequest {
  CurrencyPair currency_pair;
  std::optional<ExtraParams> extra_params;

  bool operator==(const CancelAllOrdersRequest&) const = default;
};

}  // namespace zt_core::domain::exchanges::entities

namespace zt_core::json {

template <>
struct Describe<domain::exchanges::entities::OrderRequest> {
  using T = domain::exchanges::entities::OrderRequest;
  static constexpr std::string_view name = "OrderRequest";
  static constexpr std::tuple fields{
      field("currency_pair", &T::currency_pair),
      field("side", &T::side),
      field("order_type", &T::order_type),
      field("time_in_force", &T::time_in_force),
      domain::exchanges::entities::float_member("quantity", &T::quantity),
      field("client_order_id", &T::client_order_id),
      domain::exchanges::entities::float_member("price", &T::price),
      field("reduce_only", &T::reduce_only),
      field("post_only", &T::post_only),
      field("hedge_mode", &T::hedge_mode),
      field("extra_params", &T::extra_params)};
};

template <>
struct Describe<domain::exchanges::entities::ReplaceOrderRequest> {
  using T = domain::exchanges::entities::ReplaceOrderRequest;
  static constexpr std::string_view name = "ReplaceOrderRequest";
  static constexpr std::tuple fields{
      field("currency_pair", &T::currency_pair),
      field("side", &T::side),
      domain::exchanges::entities::float_member("quantity", &T::quantity),
      field("order_id", &T::order_id),
      field("client_order_id", &T::client_order_id),
      domain::exchanges::entities::float_member("price", &T::price),
      field("reduce_only", &T::reduce_only),
      field("order_type", &T::order_type),
      field("post_only", &T::post_only),
      field("time_in_force", &T::time_in_force),
      field("hedge_mode", &T::hedge_mode),
      field("extra_params", &T::extra_params)};
};

template <>
struct Describe<domain::exchanges::entities::CancelOrderRequest> {
  using T = domain::exchanges::entities::CancelOrderRequest;
  static constexpr std::string_view name = "CancelOrderRequest";
  static constexpr std::tuple fields{field("currency_pair", &T::currency_pair), field("order_id", &T::order_id),
                                     field("extra_params", &T::extra_params)};
};

}  // namespace zt_core::json
