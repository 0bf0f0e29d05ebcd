// The logging facade: per-target filtering, structured field texts and lazy formatting.
#include <gtest/gtest.h>

#include "zt_core/log.hpp"

namespace log_test {
struct Counted {
  int* formatted;
};
}  // namespace log_test

template <>
struct fmt::formatter<log_test::Counted> : fmt::formatter<std::string_view> {
  auto format(const log_test::Counted& c, fmt::format_context& ctx) const {
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace log_test {

using zt_core::log::Level;

TEST(Log, TargetFilterUsesLongestPrefixAtModuleBoundary) {
  zt_core::log::reset_filter(Level::Off);
  zt_core::log::set_target_level("kestrelia", Level::Info);
  zt_core::log::set_target_level("kestrelia::runtime", Level::Debug);
  struct Case { Level level; const char* target; bool enabled; };
  const Case cases[] = {
      {Level::Info, "kestrelia", true},
      {Level::Debug, "kestrelia", false},
      {Level::Info, "kestrelia::trader::common", true},
      {Level::Debug, "kestrelia::runtime::bus", true},
      {Level::Info, "kestrelia_other", false},
      {Level::Error, "zt_core::client", false},
      {Level::Off, "kestrelia", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(zt_core::log::enabled(c.level, c.target), c.enabled);
  }
  zt_core::log::reset_filter();
}

TEST(Log, SetFilterReplacesEveryTargetAtOnce) {
  zt_core::log::reset_filter(Level::Off);
  zt_core::log::set_target_level("stale", Level::Trace);
  zt_core::log::set_filter(Level::Error, {{"kestrelia", Level::Info}, {"kestrelia::quiet", Level::Off}});
  EXPECT_FALSE(zt_core::log::enabled(Level::Trace, "stale"));
  EXPECT_TRUE(zt_core::log::enabled(Level::Error, "stale"));  // the new default
  EXPECT_TRUE(zt_core::log::enabled(Level::Info, "kestrelia::runtime"));
  EXPECT_FALSE(zt_core::log::enabled(Level::Error, "kestrelia::quiet::deep"));
  EXPECT_FALSE(zt_core::log::enabled(Level::Debug, "kestrelia"));  // above every configured level
  zt_core::log::reset_filter();
}

TEST(Log, DisabledRecordIsNeverFormatted) {
  zt_core::log::reset_filter(Level::Off);
  int formatted = 0;
  ZT_LOG_INFO("kestrelia", "{}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  zt_core::log::ScopedCapture capture{"kestrelia", Level::Info};
  ZT_LOG_INFO("kestrelia", "{}", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(capture.sink().texts(), std::vector<std::string>{"counted"});
}

TEST(Log, StructuredFieldsRenderAsQuotedPairs) {
  zt_core::log::ScopedCapture capture{"zt_core", Level::Trace};
  zt_core::log::emit({Level::Warn, "zt_core::client::rest::exchange_client", "",
                      {{"message", "RESPONSE: [abc]"}, {"body", R"({"a":"q\"x"} \ end)"}}});
  ASSERT_EQ(capture.sink().records().size(), 1u);
  EXPECT_EQ(capture.sink().texts()[0], R"(RESPONSE: [abc] body="{\"a\":\"q\\\"x\"} \\ end")");
  EXPECT_EQ(capture.sink().records()[0].level, Level::Warn);

  // A reply body with line breaks stays on one line: controls are escaped as Rust's debug form does.
  capture.sink().clear();
  zt_core::log::emit({Level::Warn, "zt_core::x", "", {{"log_msg", std::string{"a\nb\r\tc\0d\x1b", 9}}}});
  EXPECT_EQ(capture.sink().texts().at(0), R"(log_msg="a\nb\r\tc\0d\u{1b}")");
}

}  // namespace log_test
