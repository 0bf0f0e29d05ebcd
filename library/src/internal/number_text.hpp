// Strict readers of number texts from data rows, with the messages users know from the data service's own
// tooling: digits only for integers, decimal or exponent notation (and inf, infinity, nan) for floats.
#pragma once

#include <cstdint>
#include <string_view>

#include "kestrelia/error.hpp"

namespace kestrelia::internal {

// ASCII digits with an optional leading "+"; no blanks, sign or point otherwise.
[[nodiscard]] Result<std::uint64_t> parse_u64(std::string_view text);
// An optional sign, then decimal notation with an optional exponent, or inf / infinity / nan in any case.
[[nodiscard]] Result<double> parse_f64(std::string_view text);

}  // namespace kestrelia::internal
