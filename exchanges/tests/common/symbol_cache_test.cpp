// The two cached loads of instrument lists, each over a pre-filled and an empty cache: cache-first over a stored
// model, fetch-first over the unified map; an unreadable entry is loaded again, and a text that would not read
// back is never stored.
#include "zt_exchanges/common/symbol_cache.hpp"

#include <gtest/gtest.h>

#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"

namespace {

using zt_core::Result;
using zt_core::cache::make_shared_cache;
using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::UnifiedSymbolInfo;
using zt_exchanges::common::SymbolInfoMap;

struct Listing {
  std::vector<CurrencyPair> pairs;
  bool operator==(const Listing&) const = default;
};

}  // namespace

template <>
struct zt_core::json::Describe<Listing> {
  static constexpr std::string_view name = "Listing";
  static constexpr std::tuple fields{ZT_JSON_FIELD(Listing, pairs)};
};

namespace {

namespace common = zt_exchanges::common;

// A cache-first load of `listing`, counting the fetches.
struct CacheFirst {
  Listing listing{{CurrencyPair::make("BTC", "USDT")}};
  int fetches = 0;

  Result<Listing> load(const zt_core::cache::SharedCache& cache) {
    const auto fetch = [this]() -> asio::awaitable<Result<Listing>> {
      ++fetches;
      co_return listing;
    };
    return zt_core::block_on(common::load_cache_first<Listing>(cache, "key", fetch));
  }
};

TEST(LoadCacheFirst, ReadsAPrefilledCacheAndFillsAnEmptyOne) {
  auto cache = make_shared_cache(10);
  CacheFirst source;
  auto fetched = source.load(cache);
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(source.fetches, 1);
  EXPECT_EQ(cache->get("key").value(), R"({"pairs":["BTC/USDT"]})");

  ASSERT_TRUE(cache->insert("key", R"({"pairs":["ETH-USDT"]})").has_value());
  auto cached = source.load(cache);
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(source.fetches, 1);
  EXPECT_EQ(cached->pairs, std::vector<CurrencyPair>{CurrencyPair::make("ETH", "USDT")});
}

TEST(LoadCacheFirst, LoadsAnUnreadableEntryAgainAndReplacesIt) {
  auto cache = make_shared_cache(10);
  ASSERT_TRUE(cache->insert("key", R"({"pairs":["BTCUSDT"]})").has_value());
  zt_core::log::ScopedCapture capture{std::string{common::kSymbolCacheTarget}, zt_core::log::Level::Warn};
  CacheFirst source;
  auto loaded = source.load(cache);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(source.fetches, 1);
  EXPECT_EQ(cache->get("key").value(), R"({"pairs":["BTC/USDT"]})");
  EXPECT_TRUE(capture.sink().contains("The cached instrument list key does not read (invalid value:"));
}

TEST(LoadCacheFirst, NeverStoresATextThatWouldNotReadBack) {
  auto cache = make_shared_cache(10);
  CacheFirst source;
  source.listing.pairs = {CurrencyPair::make("A/B", "C")};  // written "A/B/C", read back as A and B
  for (int round = 0; round < 2; ++round) {
    auto loaded = source.load(cache);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, source.listing);
  }
  EXPECT_EQ(source.fetches, 2);
  EXPECT_FALSE(cache->get("key").value().has_value());

  const auto failing = []() -> asio::awaitable<Result<Listing>> { co_return zt_core::fail("unreachable"); };
  auto failed = zt_core::block_on(common::load_cache_first<Listing>(cache, "key", failing));
  EXPECT_EQ(failed.error().message(), "unreachable");
}

UnifiedSymbolInfo info(std::string_view base, Exchange exchange) {
  return UnifiedSymbolInfo{.symbol = CurrencyPair::make(base, "USDT"), .exchange = exchange, .min_qty = 0.001};
}

TEST(LoadUnifiedMap, ConvertsOnAMissOnly) {
  auto cache = make_shared_cache(10);
  int conversions = 0;
  const auto convert = [&]() -> Result<SymbolInfoMap> {
    ++conversions;
    return SymbolInfoMap{{"XBTUSDTM", info("BTC", Exchange::KucoinLinear)}};
  };
  auto empty_cache = common::load_unified_map(*cache, "api.kucoin.com_symbol_info", Exchange::KucoinLinear, convert);
  auto prefilled = common::load_unified_map(*cache, "api.kucoin.com_symbol_info", Exchange::KucoinLinear, convert);
  ASSERT_TRUE(empty_cache.has_value() && prefilled.has_value());
  EXPECT_EQ(*empty_cache, *prefilled);
  EXPECT_EQ(conversions, 1);
  EXPECT_TRUE(cache->get("api.kucoin.com_symbol_info_kucoin_linear").value().has_value());

  // Another market behind the same exchange key keeps its own list.
  const auto inverse = []() -> Result<SymbolInfoMap> {
    return SymbolInfoMap{{"XBTUSDM", info("BTC", Exchange::KucoinInverse)}};
  };
  auto other = common::load_unified_map(*cache, "api.kucoin.com_symbol_info", Exchange::KucoinInverse, inverse);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->begin()->first, "XBTUSDM");
}

TEST(LoadUnifiedMap, ConvertsAgainOverAnUnreadableEntry) {
  auto cache = make_shared_cache(10);
  const std::string key = common::market_cache_key("api.gateio.ws_symbol_info", Exchange::GateIoSpot);
  EXPECT_EQ(key, "api.gateio.ws_symbol_info_gate_io_spot");
  ASSERT_TRUE(cache->insert(key, R"({"BTC_USDT":{"symbol":"BTC_USDT","max_qty":null}})").has_value());
  const auto convert = [] { return Result<SymbolInfoMap>{{{"BTC_USDT", info("BTC", Exchange::GateIoSpot)}}}; };
  auto map = common::load_unified_map(*cache, "api.gateio.ws_symbol_info", Exchange::GateIoSpot, convert);
  ASSERT_TRUE(map.has_value()) << map.error().message();
  auto stored = zt_core::json::from_str<SymbolInfoMap>(*cache->get(key).value());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, *map);
}

TEST(CollectUnified, KeepsTheLaterSymbolAndTheCauseOfAFailure) {
  const std::vector<std::string> records{"BTC", "ETH", "BTC"};
  int n = 0;
  using Entry = Result<std::pair<std::string, UnifiedSymbolInfo>>;
  auto map = common::collect_unified(records, [&](const std::string& base) {
    return Entry{std::pair{base + "USDT", UnifiedSymbolInfo{.symbol = CurrencyPair::make(base, "USDT"),
                                                            .tick_size = double(++n)}}};
  });
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at("BTCUSDT").tick_size, 3.0);

  auto failed = common::collect_unified(records, [](const std::string& base) -> Entry {
    return zt_core::fail("no rules for " + base);
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Failed to convert into UnifiedSymbolInfo");
  ASSERT_NE(failed.error().cause(), nullptr);
  EXPECT_EQ(failed.error().cause()->message(), "no rules for BTC");
}

// The fetch-first load over records whose symbol text differs from their unified key: the list is fetched on
// every load, its records come from the fresh reply, and the unified map from the market's entry once stored.
TEST(LoadInstrumentsFetchFirst, FetchesEveryTimeAndCachesOnlyTheUnifiedMap) {
  auto cache = make_shared_cache(10);
  zt_core::json::Records<std::string> reply{.read = {"BTC", "ETH"}};
  int fetches = 0;
  const auto fetch = [&]() -> asio::awaitable<Result<zt_core::json::Records<std::string>>> {
    ++fetches;
    co_return reply;
  };
  const auto symbol_of = [](const std::string& base) { return base + "-USDT"; };
  using Entry = Result<std::pair<std::string, UnifiedSymbolInfo>>;
  const auto convert_one = [](const std::string& base) {
    return Entry{std::pair{base + "USDT", info(base, Exchange::KucoinSpot)}};
  };
  const auto load = [&] {
    return zt_core::block_on(common::load_instruments_fetch_first<std::string>(
        cache, "api.kucoin.com_symbol_info", Exchange::KucoinSpot, fetch, symbol_of, convert_one));
  };
  auto first = load();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->by_symbol.count("ETH-USDT"), 1u);
  EXPECT_EQ(first->unified.count("ETHUSDT"), 1u);

  reply.read = {"SOL"};
  auto second = load();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(second->by_symbol.size(), 1u);  // the fresh reply
  EXPECT_EQ(second->unified, first->unified);  // the stored map

  const auto failing = []() -> asio::awaitable<Result<zt_core::json::Records<std::string>>> {
    co_return zt_core::fail("down");
  };
  auto failed = zt_core::block_on(common::load_instruments_fetch_first<std::string>(
      cache, "api.kucoin.com_symbol_info", Exchange::KucoinSpot, failing, symbol_of, convert_one));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "down");
}

}  // namespace
