// The two cached loads of instrument lists: cache-first over a stored model, fetch-first over the unified map.
#include "zt_exchanges/common/symbol_cache.hpp"

#include <gtest/gtest.h>

#include "zt_core/runtime.hpp"

namespace {

using zt_core::Result;
using zt_core::cache::make_shared_cache;
using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::UnifiedSymbolInfo;
using zt_exchanges::common::SymbolInfoMap;

struct Listing {
  std::vector<std::string> symbols;
  bool operator==(const Listing&) const = default;
};

}  // namespace

template <>
struct zt_core::json::Describe<Listing> {
  static constexpr std::string_view name = "Listing";
  static constexpr std::tuple fields{ZT_JSON_FIELD(Listing, symbols)};
};

namespace {

TEST(LoadCacheFirst, FetchesOnAMissAndReadsAfterwards) {
  auto cache = make_shared_cache(10);
  int fetches = 0;
  const auto fetch = [&]() -> asio::awaitable<Result<Listing>> {
    ++fetches;
    co_return Listing{{"BTCUSDT"}};
  };
  for (int round = 0; round < 2; ++round) {
    auto listing = zt_core::block_on(zt_exchanges::common::load_cache_first<Listing>(cache, "key", fetch));
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(listing->symbols, std::vector<std::string>{"BTCUSDT"});
  }
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(cache->get("key").value(), R"({"symbols":["BTCUSDT"]})");

  const auto failing = []() -> asio::awaitable<Result<Listing>> { co_return zt_core::fail("unreachable"); };
  auto failed = zt_core::block_on(zt_exchanges::common::load_cache_first<Listing>(cache, "other", failing));
  EXPECT_EQ(failed.error().message(), "unreachable");
  EXPECT_FALSE(cache->get("other").value().has_value());
}

TEST(LoadUnifiedMap, ConvertsOnlyOnAMiss) {
  auto cache = make_shared_cache(10);
  int conversions = 0;
  const auto convert = [&]() -> Result<SymbolInfoMap> {
    ++conversions;
    return SymbolInfoMap{{"BTC_USDT", UnifiedSymbolInfo{.symbol = CurrencyPair::make("BTC", "USDT"),
                                                        .exchange = Exchange::GateIoSpot}}};
  };
  auto first = zt_exchanges::common::load_unified_map(*cache, "key", convert);
  auto second = zt_exchanges::common::load_unified_map(*cache, "key", convert);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(conversions, 1);
}

}  // namespace
