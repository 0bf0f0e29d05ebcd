// Clock readings, Unix milliseconds as UTC date-times and the date part of option symbols, independent of TZ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "zt_core/log.hpp"
#include "zt_core/text/timestamp.hpp"
#include "zt_core/utils/time.hpp"

using namespace std::chrono_literals;
namespace zt_time = zt_core::utils::time;
using zt_time::OptionDateFormat;

namespace {

// 2024-03-29T08:15:42.007123456Z
const auto kSample = std::chrono::system_clock::time_point{1711700142s + 7123456ns};

// Sets TZ for the lifetime of the guard, so a test can show that a local zone changes nothing.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (saved_.empty()) ::unsetenv("TZ");
    else ::setenv("TZ", saved_.c_str(), 1);
    ::tzset();
  }

 private:
  std::string saved_;
};

}  // namespace

TEST(Clock, UnixReadingsRoundDownAndRefuseTimesBefore1970) {
  EXPECT_EQ(zt_time::unix_milliseconds(kSample), 1711700142007U);
  EXPECT_EQ(zt_time::unix_nanoseconds(kSample), 1711700142007123456U);
  EXPECT_EQ(zt_time::unix_seconds(kSample), 1711700142U);
  const std::chrono::system_clock::time_point epoch{};
  EXPECT_EQ(zt_time::unix_milliseconds(epoch), 0U);

  const auto before = epoch - 1ns;
  for (const auto& reading :
       {zt_time::unix_milliseconds(before), zt_time::unix_nanoseconds(before), zt_time::unix_seconds(before)}) {
    ASSERT_FALSE(reading.has_value());
    EXPECT_NE(reading.error().message().find("before 1970-01-01T00:00:00Z"), std::string::npos);
  }
}

TEST(Clock, CurrentReadingsAgree) {
  const auto millis = zt_time::get_current_milliseconds();
  const auto nanos = zt_time::get_current_nanoseconds();
  const auto seconds = zt_time::get_current_timestamp_in_seconds();
  const auto text = zt_time::get_current_timestamp();
  ASSERT_TRUE(millis && nanos && seconds && text);
  EXPECT_GT(*millis, 1'700'000'000'000U);  // after November 2023
  EXPECT_GE(*nanos / 1'000'000, *millis);
  EXPECT_GE(*seconds, *millis / 1000);
  ASSERT_EQ(text->size(), 24U);
  EXPECT_EQ(text->back(), 'Z');
  EXPECT_EQ(text->substr(0, 2), "20");
  EXPECT_EQ((*text)[10], 'T');
  EXPECT_EQ((*text)[19], '.');
}

TEST(DateTimeFromMillis, FloorsTowardMinusInfinityAndRefusesDatesOutOfRange) {
  struct Case { std::int64_t millis; const char* text; };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1711699200000, "2024-03-29T08:00:00.000Z"},
      {1711700142007, "2024-03-29T08:15:42.007Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {9223372036854, "2262-04-11T23:47:16.854Z"},
      {-9223372036854, "1677-09-21T00:12:43.146Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.millis);
    auto time = zt_time::get_datetime_from_millis(c.millis);
    ASSERT_TRUE(time.has_value()) << time.error().message();
    EXPECT_EQ(zt_core::text::rfc3339_millis(*time), c.text);
  }
  for (std::int64_t millis : {std::int64_t{9223372036855}, std::int64_t{-9223372036855}, INT64_MAX, INT64_MIN}) {
    SCOPED_TRACE(millis);
    EXPECT_FALSE(zt_time::get_datetime_from_millis(millis).has_value());
  }
}

TEST(FormatUtc, WritesTheSupportedSpecifiersInTheCLocale) {
  ScopedTimeZone zone{"Pacific/Kiritimati"};  // UTC+14: any use of local time would show another date
  const zt_time::DateTime time{std::chrono::sys_days{std::chrono::year{2024} / 4 / 5} + 23h + 7min + 9s + 5ms};
  struct Case { const char* pattern; const char* want; };
  const Case cases[] = {
      {"%Y%m%d", "20240405"},      {"%y%m%d", "240405"},   {"%e%b%y", " 5Apr24"},
      {"%H:%M:%S", "23:07:09"},    {"100%%", "100%"},       {"plain", "plain"},
      {"%d/%m/%Y %H", "05/04/2024 23"}, {"%-d%b%y", "5Apr24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto text = zt_time::format_utc(time, c.pattern);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, c.want);
  }
  EXPECT_FALSE(zt_time::format_utc(time, "%Q").has_value());
  EXPECT_FALSE(zt_time::format_utc(time, "%Y%").has_value());
  EXPECT_FALSE(zt_time::format_utc(time, "%-").has_value());
  EXPECT_FALSE(zt_time::format_utc(time, "%-m").has_value());
  EXPECT_EQ(zt_time::format_utc(zt_time::DateTime{std::chrono::sys_days{std::chrono::year{1999} / 12 / 31}}, "%y"),
            "99");
}

TEST(OptionDeliveryDate, FormatsTheUtcDateOfEachOptionMarket) {
  ScopedTimeZone zone{"America/Los_Angeles"};  // 2024-03-29 08:00Z is still the 29th there, 23:30Z is not
  struct Case { const char* millis; OptionDateFormat format; const char* want; };
  const Case cases[] = {
      {"1711699200000", OptionDateFormat::YyMmDd, "240329"},
      {"1711699200000", OptionDateFormat::DayMonYy, "29MAR24"},
      {"1711699200000", OptionDateFormat::YyyyMmDd, "20240329"},
      {"1712359800000", OptionDateFormat::DayMonYy, "5APR24"},  // never " 5APR24": no such symbol
      {"1712359800000", OptionDateFormat::YyMmDd, "240405"},
      {"+1711699200000", OptionDateFormat::YyyyMmDd, "20240329"},
      {"-1", OptionDateFormat::YyyyMmDd, "19691231"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.millis);
    auto date = zt_time::get_option_delivery_date(c.millis, c.format);
    ASSERT_TRUE(date.has_value()) << date.error().message();
    EXPECT_EQ(*date, c.want);
  }
}

TEST(OptionDeliveryDate, NonOptionMarketsWarnAndRefusedTextIsAnError) {
  {
    zt_core::log::ScopedCapture capture{"zt_core::utils::time", zt_core::log::Level::Warn};
    EXPECT_EQ(zt_time::get_option_delivery_date("1711699200000", std::nullopt), "NOTIMPLEMENTED");
    EXPECT_EQ(capture.sink().texts(), std::vector<std::string>{"Only option need delivery date"});
  }
  for (const char* text : {"", "-", "+", "12a", "1.5", " 1", "1711699200000 ", "0x10", "--1", "9223372036854775808",
                           "99999999999999999999", "9223372036854775807"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(zt_time::get_option_delivery_date(text, OptionDateFormat::YyMmDd).has_value());
  }
}
