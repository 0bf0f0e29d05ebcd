// Quantities cut to a multiple of the venue's step.
#include "zt_exchanges/common/step_cut.hpp"

#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/order_checks.hpp"

namespace zt_exchanges::common {

using zt_core::utils::Decimal;

namespace step_cut {

zt_core::Error invalid_step(const std::string& step) {
  return zt_core::Error{"invalid quantity step: " + step + ", the step must be a finite number above 0"};
}

}  // namespace step_cut

zt_core::Result<Decimal> cut_to_step(const Decimal& quantity, const Decimal& step) {
  if (step.is_zero() || step.is_negative()) return std::unexpected(step_cut::invalid_step(step.to_normalized_string()));
  // The remainder is exact and carries the quantity's sign, so taking it away cuts toward zero.
  auto remainder = quantity.checked_rem(step);
  if (!remainder) return zt_core::failed(remainder);
  return quantity.checked_sub(*remainder);
}

zt_core::Result<double> cut_to_step(double quantity, double step) {
  auto exact_step = Decimal::from_double(step);
  if (!exact_step) return std::unexpected(step_cut::invalid_step(zt_core::text::debug_float(step)));
  auto exact_quantity = Decimal::from_double(quantity);
  if (!exact_quantity) return zt_core::failed(exact_quantity);
  auto cut = cut_to_step(*exact_quantity, *exact_step);
  if (!cut) return zt_core::failed(cut);
  return cut->to_double();
}

zt_core::Result<double> checked_step_quantity(double quantity, double min, double max, double step) {
  if (auto ok = check_quantity(quantity, min, max); !ok) return zt_core::failed(ok);
  return cut_to_step(quantity, step);
}

}  // namespace zt_exchanges::common
