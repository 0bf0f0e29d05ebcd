// The strategy-level description of one order (OrderParams with its StopParams) and the life-cycle state of a
// simulated order (OrderState), which the simulated trader keeps per pair and client order id.
//
//   OrderParams params{.side = OrderSide::Buy, .quantity = 1.0, .limit = 100.0, .symbol = pair};  // a limit order
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrelia/trader/trade.hpp"
#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/json_fields.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/json/describe.hpp"

namespace kestrelia::strategy {

using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::Direction;
using zt_core::domain::exchanges::entities::OrderRequest;
using zt_core::domain::exchanges::entities::OrderSide;
using zt_core::utils::time::DateTime;

// The trigger of a stop order.
struct StopParams {
  double trigger_price = 0.0;
  Direction trigger_direction = Direction::Up;

  bool operator==(const StopParams&) const = default;
};

// The order kind follows from `limit` and `stop`: a stop order when `stop` is present (a stop-limit one with a
// limit), else a limit order when `limit` is present, else a market order.
struct OrderParams {
  OrderSide side = OrderSide::Buy;
  double quantity = 0.0;
  std::optional<double> limit;
  std::optional<StopParams> stop;
  bool reduce = false;
  CurrencyPair symbol;
  std::optional<double> market_price;  // a price hint passed on as the extra parameter "market_price"
  // The client id the order is sent with, which the trader sends or refuses; absent: the trader makes one.
  std::optional<std::string> client_order_id;

  bool operator==(const OrderParams&) const = default;
};

namespace order_state {

// Each state holds the order as it was placed and the time the state was created; the filling states also
// hold the fills recorded so far.
struct OpenCreated {
  OrderRequest associated_order_param;
  DateTime created_at{};
  bool operator==(const OpenCreated&) const = default;
};
struct OpenPartiallyFilled {
  OrderRequest associated_order_param;
  DateTime created_at{};
  std::vector<trader::Trade> trades;
  bool operator==(const OpenPartiallyFilled&) const = default;
};
struct OpenFilled {
  OrderRequest associated_order_param;
  DateTime created_at{};
  std::vector<trader::Trade> trades;
  bool operator==(const OpenFilled&) const = default;
};
struct CloseCreated {
  OrderRequest associated_order_param;
  DateTime created_at{};
  bool operator==(const CloseCreated&) const = default;
};
struct ClosePartiallyFilled {
  OrderRequest associated_order_param;
  DateTime created_at{};
  std::vector<trader::Trade> trades;
  bool operator==(const ClosePartiallyFilled&) const = default;
};
struct CloseFilled {
  OrderRequest associated_order_param;
  DateTime created_at{};
  std::vector<trader::Trade> trades;
  bool operator==(const CloseFilled&) const = default;
};

}  // namespace order_state

struct OrderState : std::variant<order_state::OpenCreated, order_state::OpenPartiallyFilled, order_state::OpenFilled,
                                 order_state::CloseCreated, order_state::ClosePartiallyFilled,
                                 order_state::CloseFilled> {
  using variant::variant;

  const OrderRequest& associated_order_param() const {
    return std::visit([](const auto& s) -> const OrderRequest& { return s.associated_order_param; }, *this);
  }
  OrderRequest& associated_order_param() {
    return std::visit([](auto& s) -> OrderRequest& { return s.associated_order_param; }, *this);
  }
  DateTime created_at() const {
    return std::visit([](const auto& s) { return s.created_at; }, *this);
  }
};

}  // namespace kestrelia::strategy

namespace zt_core::json {

template <>
struct Describe<kestrelia::strategy::StopParams> {
  using T = kestrelia::strategy::StopParams;
  static constexpr std::string_view name = "StopParams";
  static constexpr std::tuple fields{field("trigger_price", &T::trigger_price),
                                     field("trigger_direction", &T::trigger_direction)};
};

template <>
struct Describe<kestrelia::strategy::OrderParams> {
  using T = kestrelia::strategy::OrderParams;
  static constexpr std::string_view name = "OrderParams";
  static constexpr std::tuple fields{field("side", &T::side),     field("quantity", &T::quantity),
                                     field("limit", &T::limit),   field("stop", &T::stop),
                                     field("reduce", &T::reduce), field("symbol", &T::symbol),
                                     field("market_price", &T::market_price),
                                     field("client_order_id", &T::client_order_id).skip_if_none()};
};

#define KESTRELIA_DESCRIBE_STATE(Name)                                                                   \
  template <>                                                                                            \
  struct Describe<kestrelia::strategy::order_state::Name> {                                              \
    using T = kestrelia::strategy::order_state::Name;                                                    \
    static constexpr std::string_view name = #Name;                                                      \
    static constexpr std::tuple fields{field("associated_order_param", &T::associated_order_param),      \
                                       field("created_at", &T::created_at)};                             \
  };
#define KESTRELIA_DESCRIBE_FILLING_STATE(Name)                                                           \
  template <>                                                                                            \
  struct Describe<kestrelia::strategy::order_state::Name> {                                              \
    using T = kestrelia::strategy::order_state::Name;                                                    \
    static constexpr std::string_view name = #Name;                                                      \
    static constexpr std::tuple fields{field("associated_order_param", &T::associated_order_param),      \
                                       field("created_at", &T::created_at), field("trades", &T::trades)}; \
  };
KESTRELIA_DESCRIBE_STATE(OpenCreated)
KESTRELIA_DESCRIBE_FILLING_STATE(OpenPartiallyFilled)
KESTRELIA_DESCRIBE_FILLING_STATE(OpenFilled)
KESTRELIA_DESCRIBE_STATE(CloseCreated)
KESTRELIA_DESCRIBE_FILLING_STATE(ClosePartiallyFilled)
KESTRELIA_DESCRIBE_FILLING_STATE(CloseFilled)
#undef KESTRELIA_DESCRIBE_STATE
#undef KESTRELIA_DESCRIBE_FILLING_STATE

// Debug: the state's own record text, "OpenCreated { associated_order_param: …, created_at: … }".
template <>
struct Describe<kestrelia::strategy::OrderState> {
  static constexpr std::string_view name = "OrderState";
  static constexpr Tagging tagging = Tagging::external();
  static constexpr std::array alternatives{alt("OpenCreated").inline_struct(),
                                           alt("OpenPartiallyFilled").inline_struct(),
                                           alt("OpenFilled").inline_struct(),
                                           alt("CloseCreated").inline_struct(),
                                           alt("ClosePartiallyFilled").inline_struct(),
                                           alt("CloseFilled").inline_struct()};
};

}  // namespace zt_core::json
