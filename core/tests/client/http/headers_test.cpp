// The ordered header multimap: case-insensitive names, values of a name kept together.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "zt_core/client/http/headers.hpp"

using zt_core::client::http::Headers;

TEST(Headers, GroupsValuesByNameInFirstAppearanceOrder) {
  Headers headers;
  headers.add("Set-Cookie", "a");
  headers.add("Content-Type", "application/json");
  headers.add("SET-COOKIE", "b");
  headers.add("X-Extra", "1");

  std::vector<std::string> order;
  for (const auto& field : headers) order.push_back(field.name + "=" + field.value);
  EXPECT_EQ(order, (std::vector<std::string>{"set-cookie=a", "set-cookie=b", "content-type=application/json", "x-extra=1"}));

  headers.set("set-cookie", "c");
  EXPECT_EQ(headers.get_all("Set-Cookie"), std::vector<std::string_view>{"c"});
  EXPECT_EQ(headers.begin()->name, "set-cookie");
  headers.set("New", "n");
  EXPECT_EQ(headers.get("new"), "n");
  EXPECT_EQ(headers.erase("content-type"), 1u);
  EXPECT_FALSE(headers.contains("Content-Type"));
  EXPECT_EQ(headers.size(), 3u);
}

// Every byte against RFC 9110's alphabets: tchar for names; for values, anything but controls other than tab.
TEST(Headers, NamesAreTokensAndValuesCarryNoControls) {
  using zt_core::client::http::is_valid_header_name;
  using zt_core::client::http::is_valid_header_value;
  const std::string_view specials = "!#$%&'*+-.^_`|~";
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const char byte = static_cast<char>(c);
    const bool tchar = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       specials.find(byte) != std::string_view::npos;
    EXPECT_EQ(is_valid_header_name(std::string{"X-"} + byte), tchar);
    const bool allowed = c == '\t' || (c >= 0x20 && c != 0x7f);
    EXPECT_EQ(is_valid_header_value(std::string{"a"} + byte + "b"), allowed);
    // A long value is checked a word at a time: the byte at each place of two words and a tail, among bytes
    // above 0x7f (allowed, and the word test's other edge).
    for (std::size_t at = 0; at < 19; ++at) {
      std::string value(19, '\xe9');
      value[at] = byte;
      EXPECT_EQ(is_valid_header_value(value), allowed) << "at " << at;
    }
  }
  EXPECT_FALSE(is_valid_header_name(""));
  EXPECT_TRUE(is_valid_header_value(""));
}
