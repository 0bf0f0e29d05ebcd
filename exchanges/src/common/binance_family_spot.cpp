// The checked new-order query of the Binance-scheme spot markets.
#include "zt_exchanges/common/binance_family_spot.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/step_cut.hpp"
#include "zt_core/text/case.hpp"

namespace zt_exchanges::common::binance_family {

namespace entities = zt_core::domain::exchanges::entities;
using zt_core::text::append_debug_float;
using zt_core::text::display_float;

namespace {

zt_core::Error notional_outside(double notional, const SpotOrderLimits& limits) {
  std::string message = "The notional is invalid: ";
  append_debug_float(message, notional);
  message += ", notional must be within: ";
  append_debug_float(message, limits.min_notional);
  message += ", and: ";
  append_debug_float(message, limits.max_notional);
  return refused_figure(std::move(message));
}

// The query of an order whose quantity text is settled.
Params spot_query(const entities::OrderRequest& r, std::string symbol, std::string quantity,
                  std::span<const std::string_view> extras) {
  Params query;
  if (r.client_order_id) query["newClientOrderId"] = r.client_order_id->value;
  query["symbol"] = std::move(symbol);
  query["quantity"] = std::move(quantity);
  query["side"] = zt_core::text::ascii_upper(entities::to_string(r.side));
  query["type"] = zt_core::text::ascii_upper(r.order_type.to_string());
  if (r.order_type.kind == entities::OrderTypeKind::Limit) {
    query["price"] = display_float(r.price);
    query["timeInForce"] = std::string{entities::to_string(r.time_in_force)};
  }
  if (r.extra_params)
    for (const auto& [key, value] : *r.extra_params)
      if (std::ranges::find(extras, key) != extras.end()) query[key] = value;
  return query;
}

}  // namespace

zt_core::Result<Params> spot_order_query(const entities::OrderRequest& r, std::string symbol,
                                         const SpotOrderLimits& limits, std::span<const std::string_view> extras) {
  auto quantity = lot_text(r.quantity, {.step = limits.step, .min = limits.min_quantity});
  if (!quantity) return zt_core::failed(quantity);
  // A market order given no price is valued by the venue at its own market price, which nothing here knows.
  const bool unpriced_market = r.order_type.kind == entities::OrderTypeKind::Market && r.price == 0;
  const double notional = r.quantity * r.price;
  // Written so that a NaN anywhere fails.
  if (!unpriced_market && !(notional <= limits.max_notional && notional >= limits.min_notional))
    return std::unexpected(notional_outside(notional, limits));
  return spot_query(r, std::move(symbol), std::move(*quantity), extras);
}

zt_core::Result<Params> spot_order_query(const entities::OrderRequest& r, std::string symbol,
                                         std::span<const std::string_view> extras) {
  if (auto ok = check_order_quantity(r.quantity); !ok) return zt_core::failed(ok);
  if (r.order_type.kind == entities::OrderTypeKind::Limit)
    if (auto ok = check_finite("price", r.price); !ok) return zt_core::failed(ok);
  return spot_query(r, std::move(symbol), display_float(r.quantity), extras);
}

}  // namespace zt_exchanges::common::binance_family
