// The ordered header multimap: case-insensitive names, values of a name kept together.
#include <gtest/gtest.h>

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
