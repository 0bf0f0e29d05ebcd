// A list read record by record: the elements that read are kept in order, each that does not is kept aside with
// its place, its name and the key that failed it, and only a value that is no list fails.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/model.hpp"
#include "zt_core/json/records.hpp"

namespace records_test {

struct Fill {
  std::string symbol;
  double qty = 0;
  std::optional<double> fee;  // may be left out
  std::vector<std::string> tags;
  bool operator==(const Fill&) const = default;
};

}  // namespace records_test

template <>
struct zt_core::json::Describe<records_test::Fill> {
  using R = records_test::Fill;
  static constexpr std::string_view name = "Fill";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, symbol).alias("s"),
      ZT_JSON_FIELD(R, qty).read_with(zt_core::utils::deserializer::string_or_float::deserialize),
      ZT_JSON_FIELD(R, fee), ZT_JSON_FIELD(R, tags).default_if_missing()};
};

namespace records_test {
namespace {

namespace json = zt_core::json;

TEST(Records, KeepAsideEachElementThatDoesNotReadByItsPlaceNameAndKey) {
  struct Case {
    std::string element;
    std::string name;   // of the element left out
    std::string field;  // that failed it
  };
  const Case cases[] = {
      {R"({"s":"B","qty":"x"})", "B", "qty"},          // named under its alias
      {R"({"symbol":"C","fee":1})", "C", "qty"},       // a required field missing; "fee" and "tags" may be
      {R"({"s":7,"qty":1})", "", "s"},                 // the key as given, though an alias
      {R"({"symbol":"D","qty":1,"qty":2})", "D", ""},  // each key reads alone: the duplicate fails it
      {"5", "", ""},                                   // no record
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    auto list = json::from_str<json::Records<Fill>>(R"([{"symbol":"A","qty":"1"},)" + c.element +
                                                    R"(,{"s":"E","qty":2,"tags":["t"]}])");
    ASSERT_TRUE(list.has_value()) << list.error().to_string();
    ASSERT_EQ(list->read.size(), 2u);
    EXPECT_EQ(list->read.at(0).symbol, "A");
    EXPECT_EQ(list->read.at(1).tags, std::vector<std::string>{"t"});
    ASSERT_EQ(list->unread.size(), 1u);
    const json::Unread& unread = list->unread[0];
    EXPECT_EQ(unread.index, 1u);
    EXPECT_EQ(unread.name, c.name);
    EXPECT_EQ(unread.field, c.field);
    const std::string opening = c.field.empty() ? "record 1: " : "record 1 (field `" + c.field + "`): ";
    EXPECT_TRUE(json::describe(unread).starts_with(opening)) << json::describe(unread);
  }
  // Only a value that is no list fails; a list reads, writes and prints as its records.
  auto map = json::from_str<json::Records<Fill>>("{}");
  ASSERT_FALSE(map.has_value());
  EXPECT_TRUE(map.error().to_string().starts_with("invalid type: map, expected a sequence")) << map.error().to_string();
  auto list = json::from_str<json::Records<Fill>>(R"([{"symbol":"A","qty":1}, 7])");
  ASSERT_TRUE(list.has_value());
  const std::vector<Fill> records{list->read.at(0)};
  EXPECT_EQ(zt_core::text::debug(*list), zt_core::text::debug(records));
  EXPECT_EQ(json::to_string(*list), json::to_string(records));
}

// What was left out is part of the list: two lists that read the same records are equal only when they left out
// the same; a list given in pages keeps each record left out at its place in the whole list.
TEST(Records, CompareAndJoinWithWhatWasLeftOut) {
  auto whole = json::from_str<json::Records<Fill>>(R"([{"symbol":"A","qty":1}])");
  auto partial = json::from_str<json::Records<Fill>>(R"([{"symbol":"A","qty":1},{"symbol":"B","qty":"NaN"}])");
  ASSERT_TRUE(whole.has_value() && partial.has_value());
  EXPECT_NE(*whole, *partial);
  EXPECT_EQ(*partial, *partial);
  json::Records<Fill> pages = *partial;
  pages.append(*partial);
  ASSERT_EQ(pages.unread.size(), 2u);
  EXPECT_EQ(pages.unread[1].index, 3u);
  EXPECT_EQ(pages.unread[1].name, "B");
  EXPECT_EQ(pages.size(), 4u);
}

}  // namespace
}  // namespace records_test
