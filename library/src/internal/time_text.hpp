// The display text of a UTC date-time in log lines: "2023-11-14 22:13:20 UTC", with ".5", ".500123" style
// fractions (3, 6 or 9 digits) only when the time has them.
#pragma once

#include <string>

#include "zt_core/utils/time.hpp"

namespace kestrelia::internal {

[[nodiscard]] std::string display_utc(zt_core::utils::time::DateTime time);

}  // namespace kestrelia::internal
