// The three float texts against serde_json (ryu), Rust's Display and Rust's Debug.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "zt_core/text/float.hpp"

namespace {

using zt_core::text::debug_float;
using zt_core::text::display_float;
using zt_core::text::json_float;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kTinyText = "0." + std::string(323, '0') + "5";
const std::string kHugeText = "17976931348623157" + std::string(292, '0');
const std::string_view kTiny = kTinyText;
const std::string_view kHuge = kHugeText;

struct Case {
  double value;
  std::string_view json;
  std::string_view display;
  std::string_view debug;
};

TEST(FloatText, MatchesSerdeJsonAndRust) {
  const Case cases[] = {
      {0.0, "0.0", "0", "0.0"},
      {-0.0, "-0.0", "-0", "-0.0"},
      {1.0, "1.0", "1", "1.0"},
      {1.5, "1.5", "1.5", "1.5"},
      {-2.5, "-2.5", "-2.5", "-2.5"},
      {0.1, "0.1", "0.1", "0.1"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
      {100.0, "100.0", "100", "100.0"},
      {123456.789, "123456.789", "123456.789", "123456.789"},
      {1e15, "1000000000000000.0", "1000000000000000", "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0", "9999999999999998", "9999999999999998.0"},
      {1e16, "1e16", "10000000000000000", "1e16"},
      {1.5e16, "1.5e16", "15000000000000000", "1.5e16"},
      {123456789012345680.0, "1.2345678901234568e17", "123456789012345680", "1.2345678901234568e17"},
      {1e20, "1e20", "100000000000000000000", "1e20"},
      {9007199254740993.0, "9007199254740992.0", "9007199254740992", "9007199254740992.0"},
      // Whole numbers from 2^53 on have shorter digits than their exact value.
      {36028797018963968.0, "3.602879701896397e16", "36028797018963970", "3.602879701896397e16"},
      {18446744073709551616.0, "1.8446744073709552e19", "18446744073709552000", "1.8446744073709552e19"},
      {1e-4, "0.0001", "0.0001", "0.0001"},
      {1.25e-4, "0.000125", "0.000125", "0.000125"},
      {1e-5, "0.00001", "0.00001", "1e-5"},
      {1.25e-5, "0.0000125", "0.0000125", "1.25e-5"},
      {1e-6, "1e-6", "0.000001", "1e-6"},
      {1e-7, "1e-7", "0.0000001", "1e-7"},
      {1.5e-7, "1.5e-7", "0.00000015", "1.5e-7"},
      {5e-324, "5e-324", kTiny, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308", kHuge, "1.7976931348623157e308"},
      {kInf, "inf", "inf", "inf"},
      {-kInf, "-inf", "-inf", "-inf"},
      {kNaN, "NaN", "NaN", "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_float(c.value), c.json);
    EXPECT_EQ(display_float(c.value), c.display);
    EXPECT_EQ(debug_float(c.value), c.debug);
  }
}

TEST(FloatText, DebugOfF32UsesItsOwnShortestDigits) {
  std::string out;
  zt_core::text::append_debug_float(out, 0.1f);
  EXPECT_EQ(out, "0.1");
  out.clear();
  zt_core::text::append_debug_float(out, 16777216.0f);
  EXPECT_EQ(out, "16777216.0");
}

}  // namespace
