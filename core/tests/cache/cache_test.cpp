// The instrument cache: exact keys, replacement, copies, and the bound.
#include <gtest/gtest.h>

#include "zt_core/cache/cache.hpp"

using zt_core::cache::InMemoryCache;

TEST(InMemoryCache, StoresExactKeysAndReplaces) {
  InMemoryCache<std::string, std::string> cache{100};
  EXPECT_EQ(cache.get("missing").value(), std::nullopt);
  ASSERT_TRUE(cache.insert("Key", "first").has_value());
  ASSERT_TRUE(cache.insert("Key", "second").has_value());
  ASSERT_TRUE(cache.insert("", "").has_value());
  EXPECT_EQ(cache.get("Key").value(), "second");
  EXPECT_EQ(cache.get("key").value(), std::nullopt);
  EXPECT_EQ(cache.get("").value(), "");
  auto copy = *cache.get("Key").value();
  copy += "-changed";
  EXPECT_EQ(cache.get("Key").value(), "second");
}

TEST(InMemoryCache, KeepsItsBoundUnderManyKeys) {
  for (std::size_t capacity : {1u, 10u, 100u, 1000u}) {
    SCOPED_TRACE(capacity);
    InMemoryCache<std::string, std::string> cache{capacity};
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(cache.insert("k" + std::to_string(i), "v").has_value());
    EXPECT_EQ(cache.capacity_bound(), capacity);  // the shards' shares add up to no more than asked for
    EXPECT_LE(cache.size(), capacity);
    EXPECT_EQ(cache.get("k4999").value(), "v");  // the newest entry survives
  }
}
