// Instrument checks of orders and their texts.
#include "zt_exchanges/common/order_checks.hpp"

#include <cmath>

#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/rest_caller_error.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/extra_params.hpp"

namespace zt_exchanges::common {

zt_core::Error refused_figure(std::string message) {
  return zt_core::domain::exchanges::rest_caller::not_sent(std::move(message));
}

zt_core::Error invalid_pair(const zt_core::domain::exchanges::entities::CurrencyPair& pair) {
  return zt_core::Error{"This currency pair is invalid: " + pair.debug()};
}

zt_core::Result<void> check_quantity(double quantity, double min, double max) {
  if (min <= quantity && quantity <= max) return {};
  std::string message = "The quantity is invalid: ";
  zt_core::text::append_debug_float(message, quantity);
  message += ", quantity must be within: ";
  zt_core::text::append_debug_float(message, min);
  message += ", and: ";
  zt_core::text::append_debug_float(message, max);
  return std::unexpected(refused_figure(std::move(message)));
}

zt_core::Result<void> check_order_quantity(double quantity) {
  // Written so that a NaN fails.
  if (quantity > 0 && std::isfinite(quantity)) return {};
  std::string message = "The quantity is invalid: ";
  zt_core::text::append_debug_float(message, quantity);
  message += ", quantity must be finite and greater than: 0.0";
  return std::unexpected(refused_figure(std::move(message)));
}

zt_core::Result<void> check_finite(std::string_view name, double value) {
  if (std::isfinite(value)) return {};
  std::string message = "The " + std::string{name} + " is invalid: ";
  zt_core::text::append_debug_float(message, value);
  return std::unexpected(refused_figure(message + ", " + std::string{name} + " must be finite"));
}

zt_core::Result<void> check_order_figures(double quantity, double price) {
  if (auto ok = check_order_quantity(quantity); !ok) return ok;
  return check_finite("price", price);
}

// Out of the way of the orders that pass (see check_price).
[[gnu::cold, gnu::noinline]] zt_core::Result<void> price_refusal(double price, bool required,
                                                                 std::string_view argument) {
  std::string message = "The ";
  message += argument;
  message += " is invalid: ";
  zt_core::text::append_debug_float(message, price);
  message += ", ";
  message += argument;
  message += required ? " must be a finite number above 0" : " must be a finite number not below 0";
  return std::unexpected(refused_figure(std::move(message)));
}

namespace {

// The types that rest at a price, and so need one.
bool rests_at_price(zt_core::domain::exchanges::entities::OrderTypeKind kind) {
  using zt_core::domain::exchanges::entities::OrderTypeKind;
  return kind == OrderTypeKind::Limit || kind == OrderTypeKind::StopLimit || kind == OrderTypeKind::LimitMaker ||
         kind == OrderTypeKind::BlockTradeLimit;
}

}  // namespace

zt_core::Result<void> check_prices(const zt_core::domain::exchanges::entities::OrderRequest& request) {
  if (auto checked = check_price(request.price, rests_at_price(request.order_type.kind), "price"); !checked)
    return checked;
  if (request.order_type.is_stop()) return check_price(request.order_type.trigger_price, true, "trigger_price");
  return {};
}

zt_core::Result<void> check_extra_numbers(
    const std::optional<zt_core::domain::exchanges::entities::ExtraParams>& extra) {
  if (!extra) return {};
  for (const auto& [key, value] : *extra)
    if (params::names_non_finite(value)) return std::unexpected(refused_figure(params::not_finite(key, value)));
  return {};
}

zt_core::Result<void> check_figures(const zt_core::domain::exchanges::entities::ReplaceOrderRequest& request) {
  if (auto checked = check_order_quantity(request.quantity); !checked) return checked;
  const auto& type = request.order_type;
  if (auto checked = check_price(request.price, type && rests_at_price(type->kind), "price"); !checked)
    return checked;
  if (type && type->is_stop())
    if (auto checked = check_price(type->trigger_price, true, "trigger_price"); !checked) return checked;
  return check_extra_numbers(request.extra_params);
}

}  // namespace zt_exchanges::common
