// The checked candle-row reader: what it reads, and every fault it names; rows compared by their values.
#include <gtest/gtest.h>

#include "kestrelia/datasource/candle.hpp"
#include "kestrelia/datasource/rows.hpp"

namespace candle_test {
namespace {

using kestrelia::datasource::read_candle;
using kestrelia::datasource::Row;
using kestrelia::datasource::RowPtr;

// Builds a row that is complete by default: start is fixed at 60000 and volume falls back to "7",
// so a case below has to spell out just the prices, and the volume when that is the field under
// test.
RowPtr candle(std::string_view open, std::string_view high, std::string_view low, std::string_view close,
              std::string_view volume = "7") {
  return Row::make({{"start", "60000"}, {"open", open}, {"high", high}, {"low", low}, {"close", close},
                    {"volume", volume}});
}

TEST(ReadCandle, ReadsTheNumbersAndKeepsTheTexts) {
  // The spellings are uneven on purpose: a leading plus, a trailing zero and an exponent, where
  // "1.05e2" must give 105. Zero is a valid volume though not a valid price, and the unreadable
  // "turnover" must not make the read fail.
  const RowPtr row = Row::make({{"start", "+60000"}, {"open", "100.10"}, {"high", "1.05e2"}, {"low", "99"},
                                {"close", "100"}, {"volume", "0"}, {"turnover", "x"}});
  auto read = read_candle(*row);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->start_ms, 60000);
  EXPECT_EQ(read->open, 100.10);
  EXPECT_EQ(read->high, 105.0);
  EXPECT_EQ(read->low, 99.0);
  EXPECT_EQ(read->close, 100.0);
  EXPECT_EQ(read->volume, 0.0);
  // The texts must come back as the row spelled them: "+60000" keeps its plus although start_ms is
  // 60000.
  EXPECT_EQ(read->text.start, "+60000");
  EXPECT_EQ(read->text.open, "100.10");
  EXPECT_EQ(read->text.high, "1.05e2");
  EXPECT_EQ(read->text.volume, "0");
  // A candle of one price is a candle.
  EXPECT_TRUE(read_candle(*candle("5", "5", "5", "5")).has_value());
}

TEST(ReadCandle, NamesTheFieldAndTheFault) {
  struct Case {
    RowPtr row;
    const char* message;
  };
  // Several rows also pin the order of the checks, as they hold more than one fault. With only
  // "open" present, the missing "start" is named first. The start 9223372036855 ms is one past
  // what signed 64-bit nanoseconds can hold (9223372036854 whole ms), and is reported before the
  // absent prices. With high 90 and low 110, an open of 100 is outside the range too, yet the
  // crossed bounds win. Faults of a single field quote the row's text; the comparisons between
  // prices print bare numbers.
  const Case cases[] = {
      {Row::make({{"open", "1"}}), R"(the row has no "start")"},
      {Row::make({{"start", "1.5"}}), R"("start" "1.5" cannot be read: invalid digit found in string)"},
      {Row::make({{"start", "9223372036855"}}), R"("start" "9223372036855" lies after 2262-04-11, the last supported date)"},
      {Row::make({{"start", "1"}, {"high", "2"}, {"low", "1"}, {"close", "1"}, {"volume", "1"}}),
       R"(the row has no "open")"},
      {candle("1", "2", "1", ""), R"("close" "" cannot be read: cannot parse float from empty string)"},
      {candle("1", "2", "1", "abc"), R"("close" "abc" cannot be read: invalid float literal)"},
      // The row's own text is quoted and escaped, so a row cannot write lines of its own into the log.
      {candle("1", "2", "1", "1\nERROR forged"), R"("close" "1\nERROR forged" cannot be read: invalid float literal)"},
      {candle("1", "2", "x", "1"), R"("low" "x" cannot be read: invalid float literal)"},
      {candle("1", "2", "NaN", "1"), R"("low" "NaN" is not a finite number)"},
      {candle("1", "inf", "1", "1"), R"("high" "inf" is not a finite number)"},
      {candle("-5", "2", "-5", "-5"), R"("open" "-5" is not positive)"},
      {candle("1", "2", "0", "1"), R"("low" "0" is not positive)"},
      {Row::make({{"start", "1"}, {"open", "1"}, {"high", "2"}, {"low", "1"}, {"close", "1"}}),
       R"(the row has no "volume")"},
      {candle("1", "2", "1", "1", ""), R"("volume" "" cannot be read: cannot parse float from empty string)"},
      {candle("1", "2", "1", "1", "-1"), R"("volume" "-1" is negative)"},
      {candle("1", "2", "1", "1", "nan"), R"("volume" "nan" is not a finite number)"},
      {candle("100", "90", "110", "100"), R"("high" 90 is below "low" 110)"},
      {candle("100", "103", "99", "120"), R"("close" 120 lies outside [low 99, high 103])"},
      {candle("98.5", "103", "99", "100"), R"("open" 98.5 lies outside [low 99, high 103])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto read = read_candle(*c.row);
    // Has to be fatal: error() may not be called on a result that holds a value. It also ends the
    // whole test, so the cases after a wrongly accepted row do not run.
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), c.message);
  }
}

// Two rows of one candle may spell its numbers differently; a field that is not a number is compared as text.
TEST(SameValues, ComparesNumbersAsNumbersAndOtherTextsAsText) {
  struct Case {
    const char* what;
    RowPtr other;
    bool same;
  };
  // Three fields that read as numbers and one that does not, so both ways of comparing are
  // exercised in each case.
  const RowPtr row = Row::make({{"start", "60000"}, {"close", "102"}, {"volume", "1000"}, {"confirm", "true"}});
  // "1e3" equals "1000" as a number, while "True" differs from "true" as text. The row with
  // "confirmed" has four fields like the reference, so matching counts is not enough: the names
  // must match too.
  const Case cases[] = {
      {"the same texts", Row::make({{"start", "60000"}, {"close", "102"}, {"volume", "1000"}, {"confirm", "true"}}),
       true},
      {"other spellings", Row::make({{"start", "+60000"}, {"close", "102.0"}, {"volume", "1e3"}, {"confirm", "true"}}),
       true},
      {"another close", Row::make({{"start", "60000"}, {"close", "102.5"}, {"volume", "1000"}, {"confirm", "true"}}),
       false},
      {"another spelling of a text", Row::make({{"start", "60000"}, {"close", "102"}, {"volume", "1000"},
                                                {"confirm", "True"}}), false},
      {"a field less", Row::make({{"start", "60000"}, {"close", "102"}, {"volume", "1000"}}), false},
      {"another field", Row::make({{"start", "60000"}, {"close", "102"}, {"volume", "1000"}, {"confirmed", "true"}}),
       false},
      {"a number against a text", Row::make({{"start", "60000"}, {"close", "x"}, {"volume", "1000"},
                                             {"confirm", "true"}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kestrelia::datasource::same_values(*row, *c.other), c.same);
    // The answer must not depend on the argument order. For "a field less", a comparison that
    // walked only the first row's fields would find the missing "confirm" one way round and
    // overlook it the other.
    EXPECT_EQ(kestrelia::datasource::same_values(*c.other, *row), c.same);
  }
}

}  // namespace
}  // namespace candle_test
