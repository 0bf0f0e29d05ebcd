// The query-value check run before signing.
#include <gtest/gtest.h>

#include "zt_core/client/query_value.hpp"

TEST(QueryValue, RefusesWhatWouldChangeTheQuery) {
  struct Case {
    std::string_view value;
    std::string_view refusal;  // empty: accepted
  };
  // Offsets count bytes from zero and point at the first refused one: in "BTC USDT" the space
  // follows three letters, so 3. The last value holds four non-ASCII bytes, and the 0xc3 at 0 is
  // the one named.
  const Case cases[] = {
      {"BTCUSDT", ""},
      {"1.5e-3", ""},
      {"a%2Fb", ""},          // already encoded: sent and signed as is
      {"k=v", ""},            // "=" inside a value stays
      {"-_.~!*'()/:,;+@$", ""},
      {"", ""},
      {"a&b=c", "holds \"&\" (it would start a new parameter) at offset 1"},
      {"ab#c", "holds \"#\" (it would start a fragment) at offset 2"},
      {"BTC USDT", "holds a space at offset 3"},
      {"x\ty", "holds the control character 0x09 at offset 1"},
      {"x\n", "holds the control character 0x0a at offset 1"},
      {"x\x7f", "holds the control character 0x7f at offset 1"},
      {"\xc3\xa9t\xc3\xa9", "holds the non-ASCII byte 0xc3 at offset 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto checked = zt_core::client::check_query_value("symbol", c.value);
    // Accepted values must leave the loop here: an empty refusal is found in any string, so the
    // search below would prove nothing for them.
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    const auto& message = checked.error().message();
    // The message has to name the parameter passed in, ahead of the reason.
    EXPECT_TRUE(message.starts_with("query parameter \"symbol\" ")) << message;
    EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
  }
}
