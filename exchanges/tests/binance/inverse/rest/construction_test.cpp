// Construction of the Binance COIN-M client: the instrument list through the shared cache (one download per
// cache, market and environment), the unified map of contracts, the cached form and the factory entry.
#include <gtest/gtest.h>

#include <limits>

#include "binance/inverse/fake_binance_inverse.hpp"
#include "zt_exchanges/client/client.hpp"

namespace binance_inverse_test {
namespace {

using zt_testing::replaced;

using namespace zt_core::domain::exchanges::entities;
namespace models = zt_exchanges::binance::inverse::rest::models;
namespace futures = zt_exchanges::binance::futures;

TEST(BinanceInverseConstruction, LoadsTheInstrumentsOncePerCacheAndMarket) {
  FakeBinance fake;
  fake.serve("GET", "/dapi/v1/exchangeInfo", fixture(kExchangeInfo));
  auto cache = zt_core::cache::make_shared_cache(100);
  auto first = zt_core::block_on(inverse::Client::create(config(cache)));
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().path, "/dapi/v1/exchangeInfo");
  EXPECT_EQ(fake.last().query, "");  // public and unsigned
  EXPECT_EQ((*first)->exchange(), Exchange::BinanceInverse);
  EXPECT_EQ(*zt_core::block_on((*first)->base_url()), "dapi.binance.com");

  auto second = zt_core::block_on(inverse::Client::create(config(cache)));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(fake.count(), 1u);  // read from the cache
  EXPECT_EQ((*second)->symbol_info(), (*first)->symbol_info());
  EXPECT_EQ((*second)->unified_symbol_info(), (*first)->unified_symbol_info());

  // USD-M and COIN-M share the futures test host: the key names the market, so neither reads the other's list.
  auto testnet = zt_core::block_on(inverse::Client::create(config(cache, Environment::Testnet)));
  ASSERT_TRUE(testnet.has_value());
  EXPECT_EQ(fake.count(), 2u);
  auto key = zt_exchanges::binance::get_cache_key(zt_exchanges::binance::API::InverseContract, Environment::Testnet,
                                                  zt_exchanges::binance::EndpointKind::Rest, "symbol_info");
  auto usdm = zt_exchanges::binance::get_cache_key(zt_exchanges::binance::API::LinearContract, Environment::Testnet,
                                                   zt_exchanges::binance::EndpointKind::Rest, "symbol_info");
  EXPECT_NE(*key, *usdm);
  EXPECT_TRUE(cache->get(*key)->has_value());
  EXPECT_FALSE(cache->get(*usdm)->has_value());

  // A cached text that does not read is a miss: the list is fetched again and the entry replaced, so one bad
  // entry cannot fail every later construction.
  auto broken = zt_core::cache::make_shared_cache(10);
  auto main_key = zt_exchanges::binance::get_cache_key(zt_exchanges::binance::API::InverseContract,
                                                       Environment::Mainnet, zt_exchanges::binance::EndpointKind::Rest,
                                                       "symbol_info");
  ASSERT_TRUE(broken->insert(*main_key, R"({"timezone":"UTC"})").has_value());
  EXPECT_EQ(message_of(zt_core::block_on(inverse::Client::create(config(broken)))), "ok");
  EXPECT_EQ(fake.count(), 3u);
  EXPECT_NE(**broken->get(*main_key), R"({"timezone":"UTC"})");
}

TEST(BinanceInverseConstruction, BuildsTheUnifiedMapOfContracts) {
  FakeBinance fake;
  auto client = make_client(fake);
  const auto& map = client->unified_symbol_info();
  ASSERT_EQ(map.size(), 2u);
  const UnifiedSymbolInfo& btc = map.at("BTCUSD_PERP");
  EXPECT_EQ(btc.symbol, CurrencyPair::make("BTC", "USD"));
  EXPECT_EQ(btc.exchange, Exchange::BinanceInverse);
  EXPECT_EQ(btc.qty_step, 1.0);
  EXPECT_EQ(btc.tick_size, 0.1);  // PRICE_FILTER's tickSize, not the places of its minPrice 1000
  // LOT_SIZE holds a limit order, MARKET_LOT_SIZE a market order apart.
  EXPECT_EQ(btc.min_qty, 1);
  EXPECT_EQ(btc.max_qty, 1000000);
  EXPECT_EQ(btc.max_market_qty, 60000);
  EXPECT_EQ(btc.min_amount, 0);
  EXPECT_EQ(btc.max_amount, std::numeric_limits<double>::max());
  EXPECT_EQ(btc.quanto_multiplier, 100.0);  // the contract size
  const UnifiedSymbolInfo& eth = map.at("ETHUSD_PERP");
  EXPECT_EQ(eth.tick_size, 0.01);
  EXPECT_EQ(eth.max_qty, 1000000);
  EXPECT_EQ(eth.max_market_qty, std::nullopt);  // no MARKET_LOT_SIZE
  // MIN_NOTIONAL, which COIN-M does not list, is read like any known kind and plays no part.
  EXPECT_EQ(client->symbol_info().at("ETHUSD_PERP").symbol_filters.size(), 3u);

  auto one = zt_core::block_on(client->get_symbol_info(CurrencyPair::make("BTC", "USD"), std::nullopt));
  ASSERT_TRUE(one.has_value()) << one.error().message();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->begin()->first, "BTCUSD");
  EXPECT_EQ(one->begin()->second, btc);
  EXPECT_EQ(message_of(zt_core::block_on(client->get_symbol_info(CurrencyPair::make("XRP", "USD"), std::nullopt))),
            "Unable to find symbol info for XRPUSD");
  EXPECT_EQ(zt_core::block_on(client->get_symbol_info(std::nullopt, std::nullopt))->size(), 2u);
}

TEST(BinanceInverseConstruction, RefusesListsItCannotUse) {
  struct Case {
    std::string_view from, to, expected;
  };
  const Case cases[] = {
      {R"({"filterType": "LOT_SIZE", "maxQty": "1000000", "minQty": "1", "stepSize": "1"},
        {"filterType": "MIN_NOTIONAL")",
       R"({"filterType": "MIN_NOTIONAL")", "Unable to find 'minQty' in SymbolFilters"},
      {R"({"filterType": "PRICE_FILTER", "maxPrice": "100000", "minPrice": "0.01", "tickSize": "0.01"},)", "",
       "Unable to find 'minPrice' in SymbolFilters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    FakeBinance fake;
    fake.serve("GET", "/dapi/v1/exchangeInfo", replaced(fixture(kExchangeInfo), c.from, c.to));
    auto client = zt_core::block_on(inverse::Client::create(config(zt_core::cache::make_shared_cache(10))));
    EXPECT_TRUE(message_of(client).starts_with(c.expected)) << message_of(client);
  }
  // A contract whose record does not read is left out, named by its field; the list is kept.
  FakeBinance fake;
  fake.serve("GET", "/dapi/v1/exchangeInfo",
             replaced(fixture(kExchangeInfo), R"("contractSize": 100)", R"("contractSize": "100")"));
  auto client = zt_core::block_on(inverse::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_TRUE(client.has_value()) << message_of(client);
  ASSERT_EQ((*client)->unread_instruments().records().size(), 1u);
  EXPECT_EQ((*client)->unread_instruments().records()[0].field, "contractSize");
  EXPECT_EQ((*client)->unified_symbol_info().size(), 1u);
}

TEST(BinanceInverseModels, CachedListReadsBackUnderSnakeCaseKeys) {
  auto info = zt_core::json::from_str<models::SymbolInfoResult>(fixture(kExchangeInfo));
  ASSERT_TRUE(info.has_value()) << info.error().message();
  const std::string text = zt_core::json::to_string(*info);
  EXPECT_TRUE(text.starts_with(R"({"timezone":"UTC","server_time":1700000000000,"rate_limits":[)")) << text;
  EXPECT_NE(text.find(R"({"liquidation_fee":"0.015000","market_take_bound":"0.05","symbol":"BTCUSD_PERP",)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("contract_size":100,)"), std::string::npos);
  EXPECT_NE(text.find(R"("symbol_filters":[{"filterType":"PRICE_FILTER")"), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto back = zt_core::json::from_str<models::SymbolInfoResult>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, *info);

  // Both spellings of one field in one contract are a duplicate, not a second chance.
  auto twice = zt_core::json::from_str<models::SymbolInfoResult>(
      replaced(fixture(kExchangeInfo), R"("contractType": "PERPETUAL")",
               R"("contractType": "PERPETUAL", "contract_type": "PERPETUAL")"));
  ASSERT_TRUE(twice.has_value()) << twice.error().message();
  ASSERT_EQ(twice->symbols.unread.size(), 1u);
  EXPECT_NE(twice->symbols.unread[0].error.find("duplicate field `contract_type`"), std::string::npos)
      << twice->symbols.unread[0].error;
}

TEST(BinanceInverseFactory, ServesCoinMFutures) {
  EXPECT_TRUE(zt_exchanges::client::Client::serves(Exchange::BinanceInverse));
}

}  // namespace
}  // namespace binance_inverse_test
