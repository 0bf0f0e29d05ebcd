// Precision helpers on top of Decimal.
#include "zt_core/utils/precision.hpp"

#include <cmath>

#include "zt_core/log.hpp"
#include "zt_core/utils/decimal.hpp"

namespace zt_core::utils::precision {

namespace {

constexpr const char* kTarget = "zt_core::utils::precision";

Result<Decimal> decimal_of(double value, const char* operation) {
  auto decimal = Decimal::from_double(value);
  if (!decimal) {
    ZT_LOG_ERROR(kTarget, "{}: {} has no decimal form: {}", operation, value, decimal.error().message());
    return std::unexpected(Error::wrap(fmt::format("{}: {} has no decimal form", operation, value), decimal.error()));
  }
  return decimal;
}

}  // namespace

Result<double> round_with_precision(double value, std::uint32_t places) {
  // The price of every market order: no digits to cut, and no shortest-text conversion to pay for on its path.
  if (value == 0.0 && !std::signbit(value)) return 0.0;
  auto decimal = decimal_of(value, "round_with_precision");
  if (!decimal) return std::unexpected(decimal.error());
  return decimal->round_dp(places, RoundingStrategy::ToZero).to_double();
}

Result<std::uint32_t> get_decimal_place(double value) {
  if (value == 0.0) return 0U;
  auto decimal = decimal_of(value, "get_decimal_place");
  if (!decimal) return std::unexpected(decimal.error());
  // Zero here means the first digit lies beyond the 28 places a decimal holds.
  if (decimal->is_zero()) return Decimal::kMaxScale;
  return decimal->normalize().scale();
}

}  // namespace zt_core::utils::precision
