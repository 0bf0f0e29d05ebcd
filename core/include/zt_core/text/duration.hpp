// The short debug text of a duration: whole seconds and a fraction with "s" from one second up, otherwise
// milliseconds ("ms"), microseconds ("µs") or nanoseconds ("ns"), fractional digits only as far as needed:
// 1800s, 1.5s, 250ms, 1.5µs, 10ns, 0ns. The text error messages and debug forms show for a retry-after time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zt_core::text {

std::string duration_debug(std::uint64_t seconds, std::uint32_t nanoseconds);
// A negative duration prints as "-" followed by the text of its magnitude.
std::string duration_debug(std::chrono::nanoseconds duration);

}  // namespace zt_core::text
