// RFC 3339 text of a UTC time with milliseconds, the form exchanges sign and logs show:
//
//   zt_core::text::rfc3339_millis(std::chrono::sys_days{2024y / 1 / 5} + 8h);  // "2024-01-05T08:00:00.000Z"
#pragma once

#include <chrono>
#include <string>

namespace zt_core::text {

// Always 24 characters: four-digit year, exactly three digits of milliseconds (cut, not rounded) and "Z".
// Independent of the process locale and time zone.
std::string rfc3339_millis(std::chrono::sys_time<std::chrono::nanoseconds> time);

}  // namespace zt_core::text
