// Exact decimal steps of the bookkeeping (see exact.hpp).
#include "internal/exact.hpp"

#include "zt_core/utils/decimal.hpp"

namespace kestrelia::internal {

using zt_core::utils::Decimal;

Result<double> exact_sum(double a, double b) {
  auto x = Decimal::from_double(a);
  if (!x) return std::unexpected(x.error());
  auto y = Decimal::from_double(b);
  if (!y) return std::unexpected(y.error());
  auto sum = x->checked_add(*y);
  if (!sum) return std::unexpected(sum.error());
  return sum->to_double();
}

Result<double> exact_difference(double a, double b) {
  auto x = Decimal::from_double(a);
  if (!x) return std::unexpected(x.error());
  auto y = Decimal::from_double(b);
  if (!y) return std::unexpected(y.error());
  auto difference = x->checked_sub(*y);
  if (!difference) return std::unexpected(difference.error());
  return difference->to_double();
}

Result<double> exact_step_price(double value, double value_before, double quantity, double quantity_before) {
  Decimal figures[4];
  const double given[4] = {value, value_before, quantity, quantity_before};
  for (int i = 0; i < 4; ++i) {
    auto read = Decimal::from_double(given[i]);
    if (!read) return std::unexpected(read.error());
    figures[i] = *read;
  }
  auto added_value = figures[0].checked_sub(figures[1]);
  if (!added_value) return std::unexpected(added_value.error());
  auto added = figures[2].checked_sub(figures[3]);
  if (!added) return std::unexpected(added.error());
  auto price = added_value->checked_div(*added);
  if (!price) return std::unexpected(price.error());
  return price->to_double();
}

Result<double> exact_weighted_average(double average, double quantity, double price, double added) {
  auto avg = Decimal::from_double(average);
  if (!avg) return std::unexpected(avg.error());
  auto held = Decimal::from_double(quantity);
  if (!held) return std::unexpected(held.error());
  auto px = Decimal::from_double(price);
  if (!px) return std::unexpected(px.error());
  auto add = Decimal::from_double(added);
  if (!add) return std::unexpected(add.error());

  auto divisor = held->checked_add(*add);
  if (!divisor) return std::unexpected(divisor.error());
  // Zero held plus zero added has no average; a fill of nothing leaves the one there is.
  if (divisor->is_zero()) return average;
  auto old_value = avg->checked_mul(*held);
  if (!old_value) return std::unexpected(old_value.error());
  auto new_value = px->checked_mul(*add);
  if (!new_value) return std::unexpected(new_value.error());
  auto total = old_value->checked_add(*new_value);
  if (!total) return std::unexpected(total.error());
  auto result = total->checked_div(*divisor);
  if (!result) return std::unexpected(result.error());
  return result->to_double();
}

}  // namespace kestrelia::internal
