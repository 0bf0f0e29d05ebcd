// The extra-parameter readers: Rust's integer grammar and the refusal texts.
#include "zt_exchanges/common/extra_params.hpp"

#include <gtest/gtest.h>

namespace {

namespace params = zt_exchanges::common::params;

TEST(ExtraParams, ReadsUnsignedIntegersAsRustDoes) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"0", "0"}, {"+7", "7"}, {"007", "7"}, {"255", "255"},
      {"", "ParseIntError { kind: Empty }"},
      {"+", "ParseIntError { kind: InvalidDigit }"},
      {"-1", "ParseIntError { kind: InvalidDigit }"},
      {" 1", "ParseIntError { kind: InvalidDigit }"},
      {"256", "ParseIntError { kind: PosOverflow }"},
      {"2560x", "ParseIntError { kind: PosOverflow }"},  // the first fault met wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = params::parse_unsigned(c.text, 255);
    EXPECT_EQ(value ? std::to_string(*value) : params::debug_text(value.error()), c.expected);
  }
}

TEST(ExtraParams, QuotesTheValueInRefusals) {
  EXPECT_EQ(params::boolean("mmp", "say \"yes\"\n").error().message(),
            "Unable to parse mmp value: \"say \\\"yes\\\"\\n\", error: provided string was not `true` or `false`");
  EXPECT_EQ(params::decimal("stopLoss", "").error().message(),
            "Unable to parse stopLoss value: \"\", error: ParseFloatError { kind: Empty }");
  EXPECT_EQ(params::decimal("stopLoss", "-1.5e3").value(), -1500.0);
  // No venue takes a number that is not finite: the parameter is named, and a long value is named by its head.
  for (const std::string value : {"NaN", "-inf", "Infinity", "1e400"})
    EXPECT_EQ(params::decimal("stopLoss", value).error().message(),
              "The extra parameter stopLoss is invalid: \"" + value + "\", it must be a finite number");
  EXPECT_EQ(params::decimal("stopLoss", std::string(2000, '9')).error().message(),
            "The extra parameter stopLoss is invalid: \"" + std::string(256, '9') +
                "\"... (2000 bytes in all), it must be a finite number");
  EXPECT_FALSE(params::names_non_finite("GTC"));
  EXPECT_FALSE(params::names_non_finite("1.5"));
  EXPECT_TRUE(params::names_non_finite("+NAN"));
  EXPECT_EQ(params::bounded_u8("limit", "9", 1, 5, "too big").error().message(), "too big");
  EXPECT_EQ(params::find(params::MaybeExtra{}, "limit"), nullptr);
}

// Binance options take limits up to 1000: the width of the type decides what overflows, the bounds what is refused.
TEST(ExtraParams, BoundsIntegersOfAnyWidth) {
  constexpr std::string_view kRange = "Invalid limit, must be within 1 to 1000";
  EXPECT_EQ(params::bounded<std::uint16_t>("limit", "1000", 1, 1000, kRange).value(), 1000);
  EXPECT_EQ(params::bounded<std::uint16_t>("limit", "1001", 1, 1000, kRange).error().message(), kRange);
  EXPECT_EQ(params::bounded<std::uint16_t>("limit", "0", 1, 1000, kRange).error().message(), kRange);
  EXPECT_EQ(params::bounded<std::uint16_t>("limit", "65536", 1, 1000, kRange).error().message(),
            "Unable to parse limit value: \"65536\", error: ParseIntError { kind: PosOverflow }");
  EXPECT_EQ(params::bounded<std::uint8_t>("limit", "256", 1, 50, kRange).error().message(),
            "Unable to parse limit value: \"256\", error: ParseIntError { kind: PosOverflow }");
  EXPECT_EQ(params::bounded<std::uint32_t>("recvWindow", "60000", 1, 60000, kRange).value(), 60000u);
}

}  // namespace
