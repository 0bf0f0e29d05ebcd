// Building the KuCoin spot client: the symbol list is fetched every time, only the unified map is cached under
// the market's own key, an unreadable entry is rebuilt, and the symbol look-up answers from memory.
#include <gtest/gtest.h>

#include "kucoin/spot/fake_spot.hpp"

namespace kucoin_spot_test {
namespace {

using entities::CurrencyPair;
using entities::Environment;
using entities::Exchange;

// The key is the REST host followed by a fixed suffix. The sandbox case below finds its entry
// under the same suffix after its own host, so mainnet and sandbox symbols stay apart in one
// shared cache.
constexpr std::string_view kEntry = "api.kucoin.com_symbol_info_kucoin_spot";

TEST(KucoinSpotConstruction, FetchesEveryTimeAndCachesOnlyTheUnifiedMap) {
  FakeKucoin fake;
  fake.serve("GET", "/api/v2/symbols", fixture("http_get_api_v2_symbols.json"));
  auto cache = zt_core::cache::make_shared_cache(1000);
  // config takes the cache handle by value, so the test keeps its own handle and can read, and
  // later overwrite, what create stored.
  auto first = zt_core::block_on(spot::Client::create(config(cache)));
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_EQ((*first)->client_id(), "kucoin-spot");
  EXPECT_EQ((*first)->exchange(), Exchange::KucoinSpot);
  EXPECT_EQ(zt_core::block_on((*first)->base_url()).value(), "api.kucoin.com");
  EXPECT_EQ(fake.last().target, "/api/v2/symbols");
  const auto stored = cache->get(std::string{kEntry}).value();
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(stored->find(R"("BTC-USDT":{"symbol":"BTC/USDT")"), std::string::npos);

  // A filled entry is used as stored; the raw records still come from the fresh reply.
  auto edited = zt_core::json::from_str<zt_exchanges::common::SymbolInfoMap>(*stored).value();
  // The fixture's tick is 0.1, so a 5 can only reach a client through the cache. The second client
  // must show tick_size 5 from the stored map beside price_increment 0.1 from the fresh reply,
  // which tells the two sources apart.
  edited.at("BTC-USDT").tick_size = 5;
  ASSERT_TRUE(cache->insert(std::string{kEntry}, zt_core::json::to_string(edited)).has_value());
  auto config_with_id = config(cache, Environment::Mainnet);
  config_with_id.client_id = "mine";
  auto second = zt_core::block_on(spot::Client::create(std::move(config_with_id)));
  ASSERT_TRUE(second.has_value());
  // One request per create: the filled entry saved the conversion, not the fetch.
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_EQ((*second)->client_id(), "mine");
  EXPECT_EQ((*second)->unified_symbol_info().at("BTC-USDT").tick_size, 5.0);
  EXPECT_EQ((*second)->symbol_info().at("BTC-USDT").price_increment, 0.1);

  // An entry that does not read is a miss, converted and stored again.
  ASSERT_TRUE(cache->insert(std::string{kEntry}, "{not json").has_value());
  auto third = zt_core::block_on(spot::Client::create(config(cache)));
  ASSERT_TRUE(third.has_value()) << third.error().debug();
  // Back to 0.1: neither the broken text nor the edited 5 survives. The next check compares the
  // whole stored text with the first one, so the conversion must also write its entries in a
  // repeatable order.
  EXPECT_EQ((*third)->unified_symbol_info().at("BTC-USDT").tick_size, 0.1);
  EXPECT_EQ(*cache->get(std::string{kEntry}).value(), *stored);
}

TEST(KucoinSpotConstruction, FailsWithTheFetchOrTheReader) {
  FakeKucoin fake;
  // The code says success but the list is absent, so it is the reader that fails, and create wraps
  // that failure in an ExchangeError with its own prefix. Both halves of this test start from a
  // fresh cache, so no earlier entry plays a part.
  fake.serve("GET", "/api/v2/symbols", R"({"code":"200000","msg":"no data"})");
  auto unreadable = zt_core::block_on(spot::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_TRUE(exchange_error(unreadable) != nullptr);
  EXPECT_TRUE(exchange_error(unreadable)->message.starts_with("Unable to parse symbol info result: "));

  // This handler takes the place of the reply served above for the same route. The venue's refusal
  // must keep its kind through create and not turn into a parsing failure.
  fake.on("GET", "/api/v2/symbols", [](const auto&) { return kucoin_error("400005", "Invalid KC-API-SIGN", 401); });
  auto refused = zt_core::block_on(spot::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_TRUE(exchange_error(refused) != nullptr);
  EXPECT_EQ(exchange_error(refused)->kind(), zt_core::domain::exchanges::common::ExchangeErrorKind::Authentication);
}

TEST(KucoinSpotConstruction, SandboxServesTestnetAndDemo) {
  FakeKucoin fake;
  fake.serve("GET", "/api/v2/symbols", fixture("http_get_api_v2_symbols.json"));
  // One cache serves both rounds: Testnet and Demo resolve to the same host, hence to the same
  // key, and the second client meets the entry the first one left.
  auto cache = zt_core::cache::make_shared_cache(10);
  for (auto environment : {Environment::Testnet, Environment::Demo}) {
    auto client = zt_core::block_on(spot::Client::create(config(cache, environment)));
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(zt_core::block_on((*client)->base_url()).value(), "openapi-sandbox.kucoin.com");
  }
  EXPECT_TRUE(cache->get("openapi-sandbox.kucoin.com_symbol_info_kucoin_spot").value().has_value());
}

TEST(KucoinSpotConstruction, AnswersSymbolInfoFromMemory) {
  FakeKucoin fake;
  auto client = make_client(fake);
  // Taken after make_client, because building the client already sent the symbol request. The
  // comparison at the end therefore covers the three look-ups alone.
  const std::size_t sent = fake.count();
  auto all = zt_core::block_on(client->get_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 2u);
  auto one = zt_core::block_on(client->get_symbol_info(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->begin()->first, "BTC-USDT");
  // The map is keyed by the exchange symbol with its dash, while the error joins base and quote
  // without one. A pair that is not listed is an error, not an empty map.
  auto missing = zt_core::block_on(client->get_symbol_info(CurrencyPair::make("DOGE", "USDT"), std::nullopt));
  EXPECT_EQ(message_of(missing), "Unable to find symbol info for DOGEUSDT");
  EXPECT_EQ(fake.count(), sent);
}

}  // namespace
}  // namespace kucoin_spot_test
