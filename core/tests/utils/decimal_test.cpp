// Decimal: exact arithmetic across the 32/64-bit limb boundaries, half-even rounding when places run out,
// overflow and division by zero as errors, text and double conversions, and equality across scales.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>

#include "zt_core/utils/decimal.hpp"

using zt_core::utils::Decimal;
using zt_core::utils::DecimalError;
using zt_core::utils::RoundingStrategy;

namespace {

Decimal dec(std::string_view text) {
  auto value = Decimal::from_string(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(Decimal{});
}

enum class Op { Add, Sub, Mul, Div, Rem };

zt_core::Result<Decimal> apply(Op op, const Decimal& a, const Decimal& b) {
  switch (op) {
    case Op::Add: return a.checked_add(b);
    case Op::Sub: return a.checked_sub(b);
    case Op::Mul: return a.checked_mul(b);
    case Op::Div: return a.checked_div(b);
    case Op::Rem: return a.checked_rem(b);
  }
  return Decimal{};
}

constexpr const char* kMax = "79228162514264337593543950335";  // 2^96 - 1

}  // namespace

TEST(Decimal, ArithmeticIsExactAndRoundsHalfEvenWhenPlacesRunOut) {
  struct Case { Op op; const char* a; const char* b; const char* want; };
  const Case cases[] = {
      // Carries out of the low 32 and 64 bits, and up to the last representable coefficient.
      {Op::Add, "4294967295", "1", "4294967296"},
      {Op::Add, "18446744073709551615", "1", "18446744073709551616"},
      {Op::Add, "79228162514264337593543950334", "1", kMax},
      {Op::Sub, "18446744073709551616", "1", "18446744073709551615"},
      {Op::Sub, "4294967296", "4294967297", "-1"},
      {Op::Mul, "4294967296", "4294967296", "18446744073709551616"},
      {Op::Mul, "18446744073709551616", "4294967295", "79228162495817593519834398720"},
      {Op::Div, kMax, "1", kMax},
      {Op::Div, "18446744073709551616", "4294967296", "4294967296"},
      // Scales align before adding; the larger scale is kept, trailing zeros included.
      {Op::Add, "1.5", "2.25", "3.75"},
      {Op::Add, "1.50", "1.50", "3.00"},
      {Op::Sub, "1.50", "1.50", "0.00"},
      {Op::Add, "1", "0.0000000000000000000000000001", "1.0000000000000000000000000001"},
      {Op::Sub, "0.1", "0.30", "-0.20"},
      {Op::Add, "-2.5", "2.5", "0.0"},
      // Exact sums too wide for 96 bits lose a place, rounded half-even.
      {Op::Add, "1234567890123456789012345678.5", "0.05", "1234567890123456789012345678.6"},
      {Op::Add, "1234567890123456789012345678.4", "0.05", "1234567890123456789012345678.4"},
      {Op::Add, "1234567890123456789012345678.4", "0.051", "1234567890123456789012345678.5"},
      {Op::Add, "7922816251426433759354395033.5", "0.05", "7922816251426433759354395034"},  // .6 would not fit
      {Op::Add, "79228162514264337593543950330", "0.5", "79228162514264337593543950330"},
      {Op::Add, "79228162514264337593543950331", "0.5", "79228162514264337593543950332"},
      {Op::Add, "-79228162514264337593543950331", "-0.5", "-79228162514264337593543950332"},
      // Products keep both scales up to 28 places, then round half-even.
      {Op::Mul, "0.1", "0.2", "0.02"},
      {Op::Mul, "1.10", "2.0", "2.200"},
      {Op::Mul, "-1.5", "1.5", "-2.25"},
      {Op::Mul, "0.0000000000000000000000000015", "0.1", "0.0000000000000000000000000002"},
      {Op::Mul, "0.0000000000000000000000000025", "0.1", "0.0000000000000000000000000002"},
      {Op::Mul, "0.000000000000001", "0.000000000000001", "0.0000000000000000000000000000"},
      {Op::Mul, "3.3333333333333333333333333333", "3", "10.000000000000000000000000000"},
      // Quotients: exact ones keep the smallest scale they need, inexact ones fill 28 places (or what fits).
      {Op::Div, "1", "3", "0.3333333333333333333333333333"},
      {Op::Div, "2", "3", "0.6666666666666666666666666667"},
      {Op::Div, "10", "3", "3.3333333333333333333333333333"},
      {Op::Div, "-7", "2", "-3.5"},
      {Op::Div, "10", "4", "2.5"},
      {Op::Div, "1.00", "2", "0.50"},
      {Op::Div, "6.0", "2", "3.0"},
      {Op::Div, "1", "0.0001", "10000"},
      {Op::Div, "1", "1024", "0.0009765625"},
      {Op::Div, "1", "79228162514264337593543950335", "0.0000000000000000000000000000"},
      {Op::Div, "79228162514264337593543950335", "7", "11318308930609191084791992905"},
      {Op::Div, "0", "-7", "0"},
      // Wide quotients take only the places that still fit 96 bits.
      {Op::Div, "100000000000000000000000000", "3", "33333333333333333333333333.333"},
      {Op::Div, "-20000000000000000000000000000", "3", "-6666666666666666666666666666.7"},
      {Op::Div, "7922816251426433759354395033.5", "0.9999999999999999999999999999", "7922816251426433759354395034"},
      // Remainders: exact, with the dividend's sign and the larger scale.
      {Op::Rem, "-7.5", "2", "-1.5"},
      {Op::Rem, "7.5", "-2", "1.5"},
      {Op::Rem, "10", "3", "1"},
      {Op::Rem, "5.5", "0.25", "0.00"},
      {Op::Rem, kMax, "0.0000000000000000000000000003", "0.0000000000000000000000000000"},
      {Op::Rem, kMax, "0.0000000000000000000000000011", "0.0000000000000000000000000008"},
      {Op::Rem, kMax, "0.0000000000000000000001000003", "0.0000000000000000000000794689"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.a} + " op " + c.b);
    auto result = apply(c.op, dec(c.a), dec(c.b));
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->to_string(), c.want);
  }
}

TEST(Decimal, OverflowAndDivisionByZeroAreErrors) {
  struct Case { Op op; const char* a; const char* b; DecimalError kind; const char* message; };
  const Case cases[] = {
      {Op::Add, kMax, "1", DecimalError::Overflow, "Addition overflowed"},
      {Op::Add, kMax, "0.5", DecimalError::Overflow, "Addition overflowed"},  // rounds up to 2^96
      {Op::Sub, "-79228162514264337593543950335", "1", DecimalError::Overflow, "Subtraction overflowed"},
      {Op::Mul, "18446744073709551616", "4294967296", DecimalError::Overflow, "Multiplication overflowed"},
      {Op::Mul, kMax, "-1.5", DecimalError::Overflow, "Multiplication overflowed"},
      {Op::Div, kMax, "0.1", DecimalError::Overflow, "Division overflowed"},
      {Op::Div, "1", "0", DecimalError::DivisionByZero, "Division by zero"},
      {Op::Div, "0", "0.000", DecimalError::DivisionByZero, "Division by zero"},
      {Op::Rem, "1", "0", DecimalError::DivisionByZero, "Division by zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.a} + " op " + c.b);
    auto result = apply(c.op, dec(c.a), dec(c.b));
    ASSERT_FALSE(result.has_value()) << result->to_string();
    EXPECT_EQ(result.error().message(), c.message);
    ASSERT_NE(result.error().payload<DecimalError>(), nullptr);
    EXPECT_EQ(*result.error().payload<DecimalError>(), c.kind);
  }
}

TEST(Decimal, EqualValuesCompareAndHashEqualAcrossScales) {
  EXPECT_EQ(dec("1.0"), dec("1.00"));
  EXPECT_EQ(dec("1.0").hash(), dec("1.00").hash());
  EXPECT_EQ(dec("-0"), dec("0.000"));
  EXPECT_EQ(dec("100"), dec("100.0000000000000000000000000"));
  EXPECT_EQ(dec("100").hash(), dec("100.0000000000000000000000000").hash());
  std::unordered_set<Decimal> set{dec("2.50"), dec("-1")};
  EXPECT_TRUE(set.contains(dec("2.5")));
  EXPECT_TRUE(set.contains(dec("-1.000")));
  EXPECT_FALSE(set.contains(dec("1")));

  // Each row is strictly ascending.
  const char* ascending[] = {"-79228162514264337593543950335", "-1.5", "-1.4999999999999999999999999999", "-0.01",
                             "0", "0.0000000000000000000000000001", "0.1", "0.1000000000000000000000000001",
                             "1", "18446744073709551616", "79228162514264337593543950334", kMax};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string{ascending[i]} + " < " + ascending[i + 1]);
    EXPECT_LT(dec(ascending[i]), dec(ascending[i + 1]));
    EXPECT_GT(dec(ascending[i + 1]), dec(ascending[i]));
    EXPECT_NE(dec(ascending[i]), dec(ascending[i + 1]));
  }
}

TEST(Decimal, RoundingStrategies) {
  struct Case { const char* value; std::uint32_t places; RoundingStrategy strategy; const char* want; };
  using R = RoundingStrategy;
  const Case cases[] = {
      {"2.5", 0, R::MidpointNearestEven, "2"},       {"3.5", 0, R::MidpointNearestEven, "4"},
      {"-2.5", 0, R::MidpointNearestEven, "-2"},     {"2.51", 0, R::MidpointNearestEven, "3"},
      {"1.2345", 3, R::MidpointNearestEven, "1.234"}, {"1.2355", 3, R::MidpointNearestEven, "1.236"},
      {"2.5", 0, R::MidpointAwayFromZero, "3"},      {"-2.5", 0, R::MidpointAwayFromZero, "-3"},
      {"2.5", 0, R::MidpointTowardZero, "2"},        {"2.51", 0, R::MidpointTowardZero, "3"},
      {"2.9", 0, R::ToZero, "2"},                    {"-2.9", 0, R::ToZero, "-2"},
      {"2.1", 0, R::AwayFromZero, "3"},              {"-2.1", 0, R::AwayFromZero, "-3"},
      {"2.0", 0, R::AwayFromZero, "2"},              {"-2.1", 0, R::ToNegativeInfinity, "-3"},
      {"2.1", 0, R::ToNegativeInfinity, "2"},        {"-2.1", 0, R::ToPositiveInfinity, "-2"},
      {"2.1", 0, R::ToPositiveInfinity, "3"},        {"-0.4", 0, R::MidpointNearestEven, "0"},
      {"1.5", 5, R::MidpointNearestEven, "1.5"},  // fewer places than asked: unchanged
      {"0.0000000000000000000000000005", 27, R::MidpointNearestEven, "0.000000000000000000000000000"},
      {"7922816251426433759354395033.5", 0, R::MidpointNearestEven, "7922816251426433759354395034"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Decimal rounded = dec(c.value).round_dp(c.places, c.strategy);
    EXPECT_EQ(rounded.to_string(), c.want);
    EXPECT_FALSE(rounded.is_zero() && rounded.is_negative());
  }
  EXPECT_EQ(dec("-1.5").trunc().to_string(), "-1");
  EXPECT_EQ(dec("-1.5").floor().to_string(), "-2");
  EXPECT_EQ(dec("-1.5").ceil().to_string(), "-1");
  EXPECT_EQ(dec("1.5").floor().to_string(), "1");
  EXPECT_EQ(dec("1.5").ceil().to_string(), "2");
  EXPECT_EQ(dec("1.500").normalize().to_string(), "1.5");
  EXPECT_EQ(dec("100").normalize().to_string(), "100");
  EXPECT_EQ(dec("-0.000").normalize().to_string(), "0");
}

TEST(Decimal, RescaleAppendsZerosOrRoundsAndRefusesWhatCannotBeHeld) {
  EXPECT_EQ(dec("1.5").rescale(4)->to_string(), "1.5000");
  EXPECT_EQ(dec("1.25").rescale(1)->to_string(), "1.2");
  EXPECT_EQ(dec("1.25").rescale(1, RoundingStrategy::MidpointAwayFromZero)->to_string(), "1.3");
  EXPECT_EQ(dec("7922816251426433759354395033").rescale(1)->to_string(), "7922816251426433759354395033.0");

  auto too_wide = dec("7922816251426433759354395034").rescale(1);
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(*too_wide.error().payload<DecimalError>(), DecimalError::Overflow);
  auto too_fine = dec("1").rescale(29);
  ASSERT_FALSE(too_fine.has_value());
  EXPECT_EQ(*too_fine.error().payload<DecimalError>(), DecimalError::ScaleTooLarge);
}

TEST(Decimal, ParsesPlainAndExponentText) {
  struct Case { const char* text; const char* plain; const char* normalized; };
  const Case cases[] = {
      {"0", "0", "0"},
      {"-0", "0", "0"},
      {"0.00", "0.00", "0"},
      {"+3", "3", "3"},
      {"1.50", "1.50", "1.5"},
      {"-12.5", "-12.5", "-12.5"},
      {".5", "0.5", "0.5"},
      {"5.", "5", "5"},
      {"007.10", "7.10", "7.1"},
      {"1e-7", "0.0000001", "0.0000001"},
      {"1.5E+3", "1500", "1500"},
      {"2.50e1", "25.0", "25"},
      {"-1e0", "-1", "-1"},
      {"123e-30", "0.0000000000000000000000000001", "0.0000000000000000000000000001"},
      {"0e999999999999", "0", "0"},
      {"1e-999999999999", "0.0000000000000000000000000000", "0"},
      {kMax, kMax, kMax},
      {"7.9228162514264337593543950335e28", kMax, kMax},
      // More places than 28 or digits than 96 bits hold: rounded half-even.
      {"0.00000000000000000000000000015", "0.0000000000000000000000000002", "0.0000000000000000000000000002"},
      {"0.00000000000000000000000000025", "0.0000000000000000000000000002", "0.0000000000000000000000000002"},
      {"0.000000000000000000000000000250000000000000000000000000000000000000000000001",
       "0.0000000000000000000000000003", "0.0000000000000000000000000003"},
      {"1.23456789012345678901234567891", "1.2345678901234567890123456789", "1.2345678901234567890123456789"},
      {"79228162514264337593543950334.5", "79228162514264337593543950334", "79228162514264337593543950334"},
      {"12345678901234567890.123456789012345", "12345678901234567890.123456789", "12345678901234567890.123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Decimal value = dec(c.text);
    EXPECT_EQ(value.to_string(), c.plain);
    EXPECT_EQ(value.to_normalized_string(), c.normalized);
    EXPECT_EQ(fmt::format("{}", value), c.plain);
  }
  // Past 60 significant digits only whether a digit is non-zero matters, and it still breaks the tie.
  const std::string tie = "0.00000000000000000000000000025" + std::string(70, '0');
  EXPECT_EQ(dec(tie).to_string(), "0.0000000000000000000000000002");
  EXPECT_EQ(dec(tie + "1").to_string(), "0.0000000000000000000000000003");
  EXPECT_EQ(dec("-" + tie + "1").to_string(), "-0.0000000000000000000000000003");
}

TEST(Decimal, RefusesTextThatIsNotADecimal) {
  struct Case { std::string_view text; DecimalError kind; const char* fragment; };
  const Case cases[] = {
      {"", DecimalError::InvalidText, "empty text"},
      {"-", DecimalError::InvalidText, "no digits"},
      {".", DecimalError::InvalidText, "no digits"},
      {"1.2.3", DecimalError::InvalidText, "more than one decimal point"},
      {" 1", DecimalError::InvalidText, "unexpected character ' '"},
      {"1,5", DecimalError::InvalidText, "unexpected character ','"},
      {"1_000", DecimalError::InvalidText, "unexpected character '_'"},
      {"NaN", DecimalError::InvalidText, "unexpected character 'N'"},
      {"1e", DecimalError::InvalidText, "no digits in the exponent"},
      {"1e+", DecimalError::InvalidText, "no digits in the exponent"},
      {"1e5x", DecimalError::InvalidText, "unexpected character 'x' in the exponent"},
      {"e5", DecimalError::InvalidText, "no digits"},
      {"79228162514264337593543950336", DecimalError::Overflow, "beyond the decimal range"},
      {"79228162514264337593543950335.5", DecimalError::Overflow, "beyond the decimal range"},
      {"1e29", DecimalError::Overflow, "beyond the decimal range"},
      {"-1e99999", DecimalError::Overflow, "beyond the decimal range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = Decimal::from_string(c.text);
    ASSERT_FALSE(value.has_value()) << value->to_string();
    EXPECT_NE(value.error().message().find(c.fragment), std::string::npos) << value.error().message();
    EXPECT_EQ(*value.error().payload<DecimalError>(), c.kind);
  }
}

TEST(Decimal, DoublesEnterThroughTheirShortestText) {
  const auto tenth = Decimal::from_double(0.1);
  const auto fifth = Decimal::from_double(0.2);
  ASSERT_TRUE(tenth && fifth);
  const auto sum = tenth->checked_add(*fifth);
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(*sum, dec("0.3"));
  EXPECT_EQ(sum->to_double(), 0.3);
  EXPECT_NE(0.1 + 0.2, 0.3);  // what the decimal path avoids

  struct Case { double value; const char* text; };
  const Case cases[] = {
      {1e-7, "0.0000001"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {1e20, "100000000000000000000"},
      {0.30000000000000004, "0.30000000000000004"},
      {7.922816251426433e28, "79228162514264330000000000000"},
      {1.5e-28, "0.0000000000000000000000000002"},
      {1e-30, "0.0000000000000000000000000000"},  // zero at 28 places: the digits lie beyond them
      {5e-324, "0.0000000000000000000000000000"},
      {-0.0, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = Decimal::from_double(c.value);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_EQ(value->to_string(), c.text);
    EXPECT_FALSE(value->is_negative() && value->is_zero());
  }
  EXPECT_FALSE(std::signbit(Decimal::from_double(-0.0)->to_double()));
}

TEST(Decimal, DoublesRoundTripAndLeaveAsTheNearestDouble) {
  const double round_trips[] = {0.1, 0.29, 123456.789, -98765.4321, 1e-7, 0.000123, 3.141592653589793,
                                9007199254740993.0, 1.7976931348623157e+28, 4.94065645841247e-10};
  for (double v : round_trips) {
    SCOPED_TRACE(v);
    auto value = Decimal::from_double(v);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->to_double(), v);
  }
  // Coefficients past 2^53 or scales past 22 take the correctly rounded text path.
  const char* texts[] = {"0.1000000000000000055511151231", "123456789012345678901234.5678",
                         "0.0000000000000000000000001234", kMax, "-9007199254740993"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    double want = 0;
    std::from_chars(text + (text[0] == '-'), text + std::strlen(text), want);
    if (text[0] == '-') want = -want;
    EXPECT_EQ(dec(text).to_double(), want);
  }
}

TEST(Decimal, RefusesDoublesWithoutADecimalForm) {
  struct Case { double value; DecimalError kind; };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), DecimalError::NotFinite},
      {std::numeric_limits<double>::infinity(), DecimalError::NotFinite},
      {-std::numeric_limits<double>::infinity(), DecimalError::NotFinite},
      {79228162514264337593543950336.0, DecimalError::Overflow},  // 2^96
      {-1e30, DecimalError::Overflow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto value = Decimal::from_double(c.value);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(*value.error().payload<DecimalError>(), c.kind);
  }
}

TEST(Decimal, IntegersPartsAndSign) {
  EXPECT_EQ(Decimal::from_i64(std::numeric_limits<std::int64_t>::min()).to_string(), "-9223372036854775808");
  EXPECT_EQ(Decimal::from_u64(std::numeric_limits<std::uint64_t>::max()).to_string(), "18446744073709551615");
  EXPECT_EQ(Decimal::max().to_string(), kMax);
  EXPECT_EQ((-Decimal::max()), Decimal::min());
  EXPECT_EQ(Decimal::from_parts(12345, 2, true)->to_string(), "-123.45");
  EXPECT_FALSE(Decimal::from_parts(1, 29, false).has_value());
  EXPECT_FALSE(Decimal::from_parts(Decimal::kMaxCoefficient + 1, 0, false).has_value());
  EXPECT_FALSE((-Decimal{}).is_negative());
  EXPECT_EQ(dec("-1.5").abs().to_string(), "1.5");
  EXPECT_EQ(sizeof(Decimal), 16U);
}
