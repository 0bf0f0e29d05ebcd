// Cutting prices and quantities to an exchange's precision and counting the places of a tick size, both on the
// exact decimal of the double (its shortest round-trip text), so 0.29 stays 0.29 instead of becoming 0.28.
//
//   auto qty = zt_core::utils::precision::round_with_precision(0.123456, 3);  // 0.123
#pragma once

#include <cstdint>

#include "zt_core/error.hpp"

namespace zt_core::utils::precision {

// `value` cut toward zero to `places` decimal places, as the nearest double: -1.239 with 2 places gives -1.23.
// Places beyond 28 leave the value as it is. An error (also logged) for a NaN, an infinity or a magnitude of
// 2^96 or more.
[[nodiscard]] Result<double> round_with_precision(double value, std::uint32_t places);

// The number of places after the point, trailing zeros not counted: 0.001 gives 3, 10 gives 0, 0.0 gives 0.
// A non-zero value too small to show a digit within 28 places gives 28. Errors as for round_with_precision.
[[nodiscard]] Result<std::uint32_t> get_decimal_place(double value);

// The step of a venue that counts a tick or a lot in decimal places: 10^-places, as the double nearest that
// decimal (so its shortest text is the decimal: 0.001, never 0.0010000000000000002). More than the 28 places a
// decimal holds is NaN, a step every cut refuses.
[[nodiscard]] double step_of_places(std::uint32_t places) noexcept;

}  // namespace zt_core::utils::precision
