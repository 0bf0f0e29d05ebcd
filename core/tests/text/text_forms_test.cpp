// RFC 3339 time stamps with milliseconds and the short debug text of durations.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "zt_core/text/duration.hpp"
#include "zt_core/text/timestamp.hpp"

using namespace std::chrono_literals;

TEST(Rfc3339Millis, WritesTwentyFourCharactersCuttingBelowTheMillisecond) {
  using std::chrono::sys_days;
  using std::chrono::year;
  struct Case { std::chrono::sys_time<std::chrono::nanoseconds> time; const char* want; };
  const Case cases[] = {
      {sys_days{year{2024} / 1 / 5} + 8h, "2024-01-05T08:00:00.000Z"},
      {sys_days{year{2024} / 3 / 29} + 8h + 15min + 42s + 7ms, "2024-03-29T08:15:42.007Z"},
      {sys_days{year{2024} / 12 / 31} + 23h + 59min + 59s + 999'999'999ns, "2024-12-31T23:59:59.999Z"},
      {std::chrono::sys_time<std::chrono::nanoseconds>{-1ns}, "1969-12-31T23:59:59.999Z"},
      {std::chrono::sys_time<std::chrono::nanoseconds>{}, "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(zt_core::text::rfc3339_millis(c.time), c.want);
  }
}

TEST(DurationDebug, MatchesTheCustomaryShortForm) {
  constexpr auto kMaxSeconds = std::numeric_limits<std::uint64_t>::max();
  struct Case { std::uint64_t seconds; std::uint32_t nanos; const char* want; };
  const Case cases[] = {
      {1800, 0, "1800s"},
      {1, 500'000'000, "1.5s"},
      {1, 1, "1.000000001s"},
      {0, 250'000'000, "250ms"},
      {0, 1'000'000, "1ms"},
      {0, 999'999'999, "999.999999ms"},
      {0, 1'500, "1.5\u00b5s"},
      {0, 1'000, "1\u00b5s"},
      {0, 10, "10ns"},
      {0, 0, "0ns"},
      {0, 1'500'000'000, "1.5s"},  // whole seconds carried out of the nanoseconds
      {kMaxSeconds, 999'999'999, "18446744073709551615.999999999s"},
      {kMaxSeconds, 1'000'000'000, "18446744073709551616s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(zt_core::text::duration_debug(c.seconds, c.nanos), c.want);
  }
  EXPECT_EQ(zt_core::text::duration_debug(1800s), "1800s");
  EXPECT_EQ(zt_core::text::duration_debug(1500us), "1.5ms");
  EXPECT_EQ(zt_core::text::duration_debug(-1500ms), "-1.5s");
  EXPECT_EQ(zt_core::text::duration_debug(std::chrono::nanoseconds::min()), "-9223372036.854775808s");
}
