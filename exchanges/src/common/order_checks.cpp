// Instrument checks of orders and their texts.
#include "zt_exchanges/common/order_checks.hpp"

#include <cmath>

#include "zt_core/text/float.hpp"
#include "zt_core/utils/precision.hpp"

namespace zt_exchanges::common {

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
  return zt_core::fail(std::move(message));
}

zt_core::Result<double> cut_quantity(double quantity, double min) {
  auto places = zt_core::utils::precision::get_decimal_place(min);
  if (!places) return zt_core::failed(places);
  return zt_core::utils::precision::round_with_precision(quantity, *places);
}

zt_core::Result<void> check_order_quantity(double quantity) {
  // Written so that a NaN fails.
  if (quantity > 0 && std::isfinite(quantity)) return {};
  std::string message = "The quantity is invalid: ";
  zt_core::text::append_debug_float(message, quantity);
  message += ", quantity must be finite and greater than: 0.0";
  return zt_core::fail(std::move(message));
}

zt_core::Result<void> check_finite(std::string_view name, double value) {
  if (std::isfinite(value)) return {};
  std::string message = "The " + std::string{name} + " is invalid: ";
  zt_core::text::append_debug_float(message, value);
  return zt_core::fail(message + ", " + std::string{name} + " must be finite");
}

zt_core::Result<void> check_order_figures(double quantity, double price) {
  if (auto ok = check_order_quantity(quantity); !ok) return ok;
  return check_finite("price", price);
}

zt_core::Result<double> checked_quantity(double quantity, double min, double max) {
  if (auto ok = check_quantity(quantity, min, max); !ok) return zt_core::failed(ok);
  return cut_quantity(quantity, min);
}

}  // namespace zt_exchanges::common
