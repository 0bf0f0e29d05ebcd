// Cutting an order quantity to a whole multiple of the venue's quantity step (Bybit's "qtyStep" and
// "basePrecision", a lot size), toward zero and in exact decimals: a step need not be a power of ten, so cutting
// to the step's decimal places is not enough (0.0199 with a step of 0.005 is 0.015, not 0.019).
//
//   auto qty = common::cut_to_step(0.0199, 0.005);                          // 0.015
//   auto sent = common::checked_step_quantity(request.quantity, min, max, step);
#pragma once

#include "zt_core/error.hpp"
#include "zt_core/utils/decimal.hpp"

namespace zt_exchanges::common {

// `quantity` cut toward zero to a whole multiple of `step`, on the exact decimals of both doubles (their shortest
// texts). Fails, naming the step, for a step that is not finite or not above 0, and for a quantity the decimal
// arithmetic cannot hold (NaN, infinite, 2^96 or more).
[[nodiscard]] zt_core::Result<double> cut_to_step(double quantity, double step);
[[nodiscard]] zt_core::Result<zt_core::utils::Decimal> cut_to_step(const zt_core::utils::Decimal& quantity,
                                                                   const zt_core::utils::Decimal& step);

// check_quantity (min <= quantity <= max, with its text), then cut_to_step.
[[nodiscard]] zt_core::Result<double> checked_step_quantity(double quantity, double min, double max, double step);

}  // namespace zt_exchanges::common
