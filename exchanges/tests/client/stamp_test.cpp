// The one reading of a venue's time: 0, absent or beyond what a date holds is no time; any other figure is that
// time, in the unit read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "zt_exchanges/client/listed.hpp"

namespace stamp_test {
namespace {

using zt_exchanges::client::listener::Stamp;
using zt_exchanges::client::listener::stamp_of_millis;
using zt_exchanges::client::listener::stamp_of_seconds;
using DateTime = zt_core::utils::time::DateTime;

TEST(VenueStamp, ZeroAbsentAndOutOfRangeAreNoTime) {
  struct Case {
    std::string_view name;
    bool seconds;  // read as seconds (Gate.io's "update_time"), else milliseconds
    std::optional<std::uint64_t> figure;
    Stamp stamp;
  };
  const Case cases[] = {
      {"a time in ms", false, 1697682317038u, DateTime{std::chrono::milliseconds{1697682317038}}},
      {"a time in s", true, 1697682317u, DateTime{std::chrono::seconds{1697682317}}},
      {"0 ms", false, 0u, std::nullopt},
      {"0 s", true, 0u, std::nullopt},
      {"absent", false, std::nullopt, std::nullopt},
      {"ms beyond a date", false, std::numeric_limits<std::uint64_t>::max(), std::nullopt},
      {"s beyond a date", true, 1697682317038u, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.seconds ? stamp_of_seconds(c.figure) : stamp_of_millis(c.figure), c.stamp);
  }
}

}  // namespace
}  // namespace stamp_test
