// The request bodies of the Bybit copy-trading client. A body is an ordered map, so it is written (and signed)
// with its members in ascending byte order of their names. Everything an order can be refused for is checked
// by prepare_order, before any request of the placement is sent.
#pragma once

#include "zt_core/json/value.hpp"
#include "zt_core/utils/decimal.hpp"
#include "zt_exchanges/bybit/copy_trade/rest/client.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace zt_exchanges::bybit::copy_trade::rest::client::requests {

using Body = zt_core::json::Value::Object;
using zt_core::utils::Decimal;

// The copy-trading order route (POST /contract/v3/private/copytrading/order/create) takes "Market" and "Limit"
// with no trigger price, so a stop could only go out as an immediate order.
inline constexpr std::string_view kStopRefused =
    "Bybit copy trading has no trigger route: stop orders cannot be placed, only Market and Limit orders";
inline constexpr std::string_view kHedgeModeRefused = "Currently copy trade not support hedge mode";
inline constexpr std::string_view kSymbolRequired = "Symbol is required!";

// A checked order, less its quantity: the quantity to place is known only once the filled orders are closed.
struct PreparedOrder {
  Body standard;                 // "symbol", "side", "orderType", "price" (limit orders), "orderLinkId"
  Body extras;                   // the extra parameters, put over the standard members
  Decimal quantity;              // the requested quantity cut to the lot (common::lot_quantity), exactly
  common::Lot lot;               // the instrument's, which what is left after the closings goes through too
};

// Refuses hedge mode, an unknown pair, a quantity outside the instrument's bounds, an instrument whose quantity
// step is not above 0 and a take-profit or stop-loss that is not a number.
[[nodiscard]] Result<PreparedOrder> prepare_order(const entities::OrderRequest& request,
                                                  const InstrumentMap& instruments);
// The create body placing `remaining`, what is left after closing `closed`, through the instrument's lot step:
// cut toward zero to a multiple of the step, then refused unsent where that falls below the least order quantity.
[[nodiscard]] Result<Body> create_body(const PreparedOrder& order, const Decimal& remaining, const Decimal& closed);
// POST …/order/cancel: "symbol" and "orderId" or "orderLinkId"; the pair is required.
[[nodiscard]] Result<Body> cancel_body(const entities::CancelOrderRequest& request);
// POST …/order/close: "symbol" and "parentOrderId" or "parentOrderLinkId".
[[nodiscard]] Body close_body(const entities::OrderId& order_id, const entities::CurrencyPair& pair);

}  // namespace zt_exchanges::bybit::copy_trade::rest::client::requests
