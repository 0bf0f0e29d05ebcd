// Display text of UTC date-times.
#include "internal/time_text.hpp"

#include <chrono>

#include <fmt/format.h>

namespace kestrelia::internal {

std::string display_utc(zt_core::utils::time::DateTime time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> clock{time - day};
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  const auto nanos = clock.subseconds().count();
  if (nanos % 1'000'000 == 0 && nanos != 0)
    out += fmt::format(".{:03}", nanos / 1'000'000);
  else if (nanos % 1'000 == 0 && nanos != 0)
    out += fmt::format(".{:06}", nanos / 1'000);
  else if (nanos != 0)
    out += fmt::format(".{:09}", nanos);
  out += " UTC";
  return out;
}

}  // namespace kestrelia::internal
