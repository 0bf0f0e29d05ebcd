// Precision helpers on top of Decimal.
#include "zt_core/utils/precision.hpp"

#include <cmath>
#include <iterator>
#include <limits>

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

double step_of_places(std::uint32_t places) noexcept {
  // Written out: 10^-places computed in doubles is not always the double nearest the decimal.
  static constexpr double kSteps[] = {1,     1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,
                                      1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19,
                                      1e-20, 1e-21, 1e-22, 1e-23, 1e-24, 1e-25, 1e-26, 1e-27, 1e-28};
  return places < std::size(kSteps) ? kSteps[places] : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace zt_core::utils::precision
