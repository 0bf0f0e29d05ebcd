// Instrument checks of orders and their texts.
#include "zt_exchanges/common/order_checks.hpp"

#include "zt_core/text/float.hpp"
#include "zt_core/utils/decimal.hpp"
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

zt_core::Result<double> checked_quantity(double quantity, double min, double max) {
  if (auto ok = check_quantity(quantity, min, max); !ok) return zt_core::failed(ok);
  return cut_quantity(quantity, min);
}

zt_core::Result<double> cut_to_step(double quantity, double step) {
  if (!(step > 0.0)) return zt_core::fail("The quantity step is invalid: " + zt_core::text::debug_float(step));
  using zt_core::utils::Decimal;
  auto q = Decimal::from_double(quantity);
  if (!q) return zt_core::failed(q);
  auto s = Decimal::from_double(step);
  if (!s) return zt_core::failed(s);
  auto steps = q->checked_div(*s);
  if (!steps) return zt_core::failed(steps);
  auto cut = steps->trunc().checked_mul(*s);
  if (!cut) return zt_core::failed(cut);
  return cut->to_double();
}

zt_core::Result<double> contracts_size(double contracts, double contract_value) {
  using zt_core::utils::Decimal;
  auto count = Decimal::from_double(contracts);
  if (!count) return zt_core::failed(count);
  auto value = Decimal::from_double(contract_value);
  if (!value) return zt_core::failed(value);
  auto size = count->checked_mul(*value);
  if (!size) return zt_core::failed(size);
  return size->to_double();
}

}  // namespace zt_exchanges::common
