// The ring buffer and log_err.
#include <gtest/gtest.h>

#include <string>

#include "kestrelia/error.hpp"
#include "kestrelia/utils/log_err.hpp"
#include "kestrelia/utils/ring_buffer.hpp"
#include "zt_core/log.hpp"

namespace {

using kestrelia::utils::RingBuffer;

TEST(RingBuffer, KeepsTheNewestItemsUpToItsCapacity) {
  RingBuffer<std::string> bounded{3};
  RingBuffer<std::string> unbounded{0};
  for (const char* item : {"a", "b", "c", "d"}) {
    bounded.push(item);
    unbounded.push(item);
  }
  EXPECT_EQ(bounded.buf, (std::deque<std::string>{"b", "c", "d"}));
  EXPECT_EQ(unbounded.buf, (std::deque<std::string>{"a", "b", "c", "d"}));
}

TEST(LogErr, LogsTheDisplayTextOfAnErrorOnceAndPassesTheResultOn) {
  zt_core::log::ScopedCapture capture{"kestrelia::utils", zt_core::log::Level::Trace};
  kestrelia::Result<int> ok = kestrelia::utils::log_err(kestrelia::Result<int>{7});
  EXPECT_EQ(ok.value_or(0), 7);
  EXPECT_TRUE(capture.sink().records().empty());

  auto failed = kestrelia::utils::log_err(kestrelia::Result<int>{kestrelia::fail("Failed strategy order: no")});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Failed strategy order: no");
  const auto records = capture.sink().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, zt_core::log::Level::Error);
  EXPECT_EQ(records[0].target, "kestrelia::utils");
  EXPECT_EQ(records[0].text(), "Failed strategy order: no");

  // Any error type with a display text: the typed connector errors print through to_string().
  struct Typed {
    std::string to_string() const { return "typed"; }
  };
  auto typed = kestrelia::utils::log_err(std::expected<void, Typed>{std::unexpect});
  EXPECT_FALSE(typed.has_value());
  EXPECT_EQ(capture.sink().texts().back(), "typed");
}

}  // namespace
