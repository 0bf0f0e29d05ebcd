// The insertion-ordered map behind the order pools: order, look-up and erasure during a walk.
#include "kestrelia/utils/insertion_ordered_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Map = kestrelia::utils::InsertionOrderedMap<std::string, int>;

std::vector<std::string> keys(const Map& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

TEST(InsertionOrderedMap, IteratesInInsertionOrderWhateverTheKeys) {
  Map map;
  map["zeta"] = 1;
  map["alpha"] = 2;
  map.try_emplace("mid", 3);
  map.insert_or_assign("zeta", 4);  // an existing key keeps its place
  EXPECT_EQ(keys(map), (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(map.find("zeta")->second, 4);
  EXPECT_EQ(map.erase("alpha"), 1u);
  map["alpha"] = 5;  // back at the end
  EXPECT_EQ(keys(map), (std::vector<std::string>{"zeta", "mid", "alpha"}));
  EXPECT_EQ(zt_core::text::debug(map), R"({"zeta": 4, "mid": 3, "alpha": 5})");
}

TEST(InsertionOrderedMap, CopiesKeepOrderAndLookUpOnTheirOwnEntries) {
  Map original{{"b", 1}, {"a", 2}};
  Map copy = original;
  copy.find("b")->second = 9;
  EXPECT_EQ(original.find("b")->second, 1);
  EXPECT_EQ(keys(copy), (std::vector<std::string>{"b", "a"}));
  Map moved = std::move(copy);
  EXPECT_EQ(moved.find("a")->second, 2);
  EXPECT_TRUE(moved.contains("b"));
}

TEST(InsertionOrderedMap, AWalkMayEraseEntriesOtherThanTheOneItStandsOn) {
  Map map{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  std::vector<std::string> seen;
  for (auto it = map.begin(); it != map.end(); ++it) {
    seen.push_back(it->first);
    if (it->first == "a") map.erase("c");  // ahead of the walk
    if (it->first == "b") map.erase("a");  // behind it
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(erase_if(map, [](const auto& entry) { return entry.second % 2 == 0; }), 2u);
  EXPECT_TRUE(map.empty());
}

}  // namespace
