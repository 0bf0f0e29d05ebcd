// Quantities cut to a multiple of the venue's step.
#include "zt_exchanges/common/step_cut.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>

#include "zt_core/domain/exchanges/entities/market.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/order_checks.hpp"

namespace zt_exchanges::common {

using zt_core::utils::Decimal;

namespace step_cut {

zt_core::Error invalid_step(const std::string& step) {
  return zt_core::Error{"invalid quantity step: " + step + ", the step must be a finite number above 0"};
}

// The refusal of a quantity outside the lot's bounds, naming the cut where it is what fell outside them.
zt_core::Error out_of_bounds(double quantity, const Decimal* cut, const Lot& lot) {
  std::string message = "The quantity is invalid: ";
  zt_core::text::append_debug_float(message, quantity);
  if (cut != nullptr) {
    message += ", cut toward zero to the lot step " + zt_core::text::display_float(lot.step) + " it is ";
    zt_core::text::append_debug_float(message, cut->to_double());
  }
  message += ", quantity must be within: ";
  zt_core::text::append_debug_float(message, lot.min);
  message += ", and: ";
  zt_core::text::append_debug_float(message, lot.max);
  return refused_figure(std::move(message));
}

// The step as the exact decimal it was given as. Quantities are counted to 28 decimal places at most: a finer step
// would be rounded to another one (1.5e-28 to 2e-28, 1e-30 to 0), and quantities cut to it would leave the lot.
zt_core::Result<Decimal> exact_step(double step) {
  auto exact = Decimal::from_double(step);
  if (!exact) return std::unexpected(invalid_step(zt_core::text::debug_float(step)));
  if (!(step > 0.0)) return std::unexpected(invalid_step(exact->to_normalized_string()));
  if (exact->to_double() != step)
    return zt_core::fail("invalid quantity step: " + zt_core::text::debug_float(step) +
                         ", finer than the 28 decimal places quantities are counted in");
  return *exact;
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
  auto exact_step = step_cut::exact_step(step);
  if (!exact_step) return zt_core::failed(exact_step);
  auto exact_quantity = Decimal::from_double(quantity);
  if (!exact_quantity) return zt_core::failed(exact_quantity);
  auto cut = cut_to_step(*exact_quantity, *exact_step);
  if (!cut) return zt_core::failed(cut);
  return cut->to_double();
}

Lot decimal_lot(std::uint8_t places, double min, double max) {
  // Written out, so each step is the double nearest its decimal, whose shortest text is that decimal.
  static constexpr double kSteps[] = {1,     1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,
                                      1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19,
                                      1e-20, 1e-21, 1e-22, 1e-23, 1e-24, 1e-25, 1e-26, 1e-27, 1e-28};
  const double step = places < std::size(kSteps) ? kSteps[places] : std::numeric_limits<double>::quiet_NaN();
  return {.step = step, .min = min, .max = max};
}

Lot symbol_lot(const zt_core::domain::exchanges::entities::UnifiedSymbolInfo& info, bool market) {
  Lot lot = decimal_lot(info.quantity_precision, info.min_qty, info.max_qty);
  if (info.qty_step) lot.step = *info.qty_step;
  if (market && info.max_market_qty) lot.max = std::min(lot.max, *info.max_market_qty);
  return lot;
}

zt_core::Result<Decimal> lot_quantity(const Decimal& quantity, const Lot& lot) {
  const double shown = quantity.to_double();
  if (quantity.is_negative() || quantity.is_zero()) {
    if (auto positive = check_order_quantity(shown); !positive) return zt_core::failed(positive);
    return std::unexpected(step_cut::out_of_bounds(shown, nullptr, lot));
  }
  // A NaN bound holds nothing within it.
  if (std::isnan(lot.min) || std::isnan(lot.max)) return std::unexpected(step_cut::out_of_bounds(shown, nullptr, lot));
  auto step = step_cut::exact_step(lot.step);
  if (!step) return zt_core::failed(step);
  auto cut = cut_to_step(quantity, *step);
  if (!cut) return zt_core::failed(cut);
  // The bounds hold what is sent, the cut: a quantity less than a lot above the maximum goes out as the maximum.
  // A bound beyond the decimal range holds every cut on its side of it.
  auto min = Decimal::from_double(lot.min);
  auto max = Decimal::from_double(lot.max);
  const bool below = cut->is_zero() || (min ? *cut < *min : lot.min > 0.0);
  const bool above = max ? *cut > *max : lot.max < 0.0;
  if (below || above) {
    // The cut is named where it alone fell outside: the quantity itself lay within the bounds.
    const bool cut_alone = shown >= lot.min && shown <= lot.max;
    return std::unexpected(step_cut::out_of_bounds(shown, cut_alone ? &*cut : nullptr, lot));
  }
  return cut->normalize();
}

zt_core::Result<Decimal> lot_quantity(double quantity, const Lot& lot) {
  if (!(quantity > 0.0) || !std::isfinite(quantity)) {
    if (auto positive = check_order_quantity(quantity); !positive) return zt_core::failed(positive);
  }
  auto exact = Decimal::from_double(quantity);
  if (!exact) return std::unexpected(step_cut::out_of_bounds(quantity, nullptr, lot));
  return lot_quantity(*exact, lot);
}

zt_core::Result<std::string> lot_text(double quantity, const Lot& lot) {
  auto cut = lot_quantity(quantity, lot);
  if (!cut) return zt_core::failed(cut);
  return cut->to_normalized_string();
}

}  // namespace zt_exchanges::common
