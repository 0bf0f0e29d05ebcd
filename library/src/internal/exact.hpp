// The step arithmetic of the trade and fill bookkeeping: each double enters as its shortest decimal text, the
// step is computed exactly in Decimal, and its result leaves as the nearest double at once.
#pragma once

#include "kestrelia/error.hpp"

namespace kestrelia::internal {

[[nodiscard]] Result<double> exact_sum(double a, double b);
[[nodiscard]] Result<double> exact_difference(double a, double b);
// (value − value_before) ÷ (quantity − quantity_before): the price of what was added between two cumulative
// readings; an error when the quantity did not change.
[[nodiscard]] Result<double> exact_step_price(double value, double value_before, double quantity,
                                              double quantity_before);
// (average × quantity + price × added) ÷ (quantity + added): the average entry price after adding `added` at
// `price` to `quantity` held at `average`. When nothing is held and nothing is added, the average stays.
[[nodiscard]] Result<double> exact_weighted_average(double average, double quantity, double price, double added);

}  // namespace kestrelia::internal
