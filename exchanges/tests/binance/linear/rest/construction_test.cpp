// Construction of the Binance USD-M client: the instrument list through the shared cache (one download per
// cache, market and environment), the filter kinds and the unified map, and the symbol-information answers.
#include <gtest/gtest.h>

#include <limits>

#include "binance/linear/fake_binance_linear.hpp"
#include "zt_exchanges/client/client.hpp"

namespace binance_linear_test {
namespace {

using zt_testing::replaced;

using namespace zt_core::domain::exchanges::entities;
namespace models = zt_exchanges::binance::linear::rest::models;
namespace futures = zt_exchanges::binance::futures;

TEST(BinanceLinearConstruction, LoadsTheInstrumentsOncePerCacheAndMarket) {
  FakeBinance fake;
  fake.serve("GET", "/fapi/v1/exchangeInfo", fixture(kExchangeInfo));
  auto cache = zt_core::cache::make_shared_cache(100);
  auto first = zt_core::block_on(linear::Client::create(config(cache)));
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().query, "");  // public and unsigned
  EXPECT_EQ((*first)->client_id(), "binance-linear_contract");
  EXPECT_EQ((*first)->exchange(), Exchange::BinanceLinear);
  EXPECT_EQ(*zt_core::block_on((*first)->base_url()), "fapi.binance.com");

  auto second = zt_core::block_on(linear::Client::create(config(cache)));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(fake.count(), 1u);  // read from the cache
  EXPECT_EQ((*second)->unified_symbol_info(), (*first)->unified_symbol_info());
  EXPECT_EQ((*second)->symbol_info(), (*first)->symbol_info());

  // The test network has its own entry, named after the market: COIN-M shares the host, not the list.
  auto testnet = zt_core::block_on(linear::Client::create(config(cache, Environment::Testnet)));
  ASSERT_TRUE(testnet.has_value());
  EXPECT_EQ(fake.count(), 2u);
  auto key = zt_exchanges::binance::get_cache_key(zt_exchanges::binance::API::LinearContract, Environment::Testnet,
                                                  zt_exchanges::binance::EndpointKind::Rest, "symbol_info");
  EXPECT_EQ(*key, "binance-linear_contract-rest_testnet.binancefuture.com_symbol_info");
  EXPECT_TRUE(cache->get(*key)->has_value());

  EXPECT_EQ(message_of(zt_core::block_on(linear::Client::create(config(cache, Environment::Demo)))),
            "not implemented: Demo environment is not supported on Binance");
}

TEST(BinanceLinearConstruction, BuildsTheUnifiedMapFromTheFilters) {
  FakeBinance fake;
  auto client = make_client(fake);
  const auto& map = client->unified_symbol_info();
  ASSERT_EQ(map.size(), 2u);
  const UnifiedSymbolInfo& btc = map.at("BTCUSDT");
  EXPECT_EQ(btc.symbol, CurrencyPair::make("BTC", "USDT"));
  EXPECT_EQ(btc.qty_step, 0.001);
  EXPECT_EQ(btc.tick_size, 0.1);  // PRICE_FILTER's tickSize, not pricePrecision
  // LOT_SIZE holds a limit order (so 500 BTC is taken), MARKET_LOT_SIZE a market order apart.
  EXPECT_EQ(btc.min_qty, 0.001);
  EXPECT_EQ(btc.max_qty, 1000);
  EXPECT_EQ(btc.max_market_qty, 120);
  EXPECT_EQ(btc.min_amount, 100);
  EXPECT_EQ(btc.max_amount, std::numeric_limits<double>::max());
  EXPECT_EQ(btc.exchange, Exchange::BinanceLinear);
  EXPECT_EQ(map.at("ETHUSDT").max_qty, 10000);
  EXPECT_EQ(map.at("ETHUSDT").max_market_qty, std::nullopt);  // no MARKET_LOT_SIZE

  // The unknown "POSITION_RISK_CONTROL" kind is passed over; the seven known kinds are kept in order.
  const auto& filters = client->symbol_info().at("BTCUSDT").symbol_filters;
  ASSERT_EQ(filters.size(), 7u);
  EXPECT_EQ(std::get<futures::PercentPrice>(filters[6]).multiplier_decimal, 4u);
  EXPECT_EQ(std::get<futures::MaxNumOrders>(filters[3]).limit, 200u);

  auto one = zt_core::block_on(client->get_symbol_info(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->size(), 1u);
  EXPECT_EQ(message_of(zt_core::block_on(client->get_symbol_info(CurrencyPair::make("XRP", "USDT"), std::nullopt))),
            "Unable to find symbol info for XRPUSDT");
}

TEST(BinanceLinearConstruction, RefusesListsItCannotUse) {
  struct Case {
    std::string_view from, to, expected;
  };
  const Case cases[] = {
      {R"({"filterType": "LOT_SIZE", "minQty": "0.001", "maxQty": "10000", "stepSize": "0.001"},)", "",
       "Unable to find 'minQty' in SymbolFilters"},
      {R"({"filterType": "PRICE_FILTER", "minPrice": "39.86", "maxPrice": "306177", "tickSize": "0.01"},)", "",
       "Unable to find 'minPrice' in SymbolFilters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    FakeBinance fake;
    fake.serve("GET", "/fapi/v1/exchangeInfo", replaced(fixture(kExchangeInfo), c.from, c.to));
    auto client = zt_core::block_on(linear::Client::create(config(zt_core::cache::make_shared_cache(10))));
    EXPECT_TRUE(message_of(client).starts_with(c.expected)) << message_of(client);
  }
  // A known filter kind that does not read leaves its symbol out, named by the field; only unknown kinds are
  // passed over within a symbol.
  FakeBinance fake;
  fake.serve("GET", "/fapi/v1/exchangeInfo", replaced(fixture(kExchangeInfo), R"("notional": "20")", R"("notional": [])"));
  auto client = zt_core::block_on(linear::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_TRUE(client.has_value()) << message_of(client);
  ASSERT_EQ((*client)->unread_instruments().records().size(), 1u);
  EXPECT_EQ((*client)->unread_instruments().records()[0].field, "filters");
}

TEST(BinanceLinearModels, CachedListReadsBackUnderSnakeCaseKeys) {
  auto info = zt_core::json::from_str<models::SymbolInfoResult>(fixture(kExchangeInfo));
  ASSERT_TRUE(info.has_value()) << info.error().message();
  const std::string text = zt_core::json::to_string(*info);
  EXPECT_TRUE(text.starts_with(R"({"timezone":"UTC","server_time":1700000000000,"futures_type":"U_MARGINED",)"))
      << text;
  EXPECT_NE(text.find(R"({"filterType":"LOT_SIZE","minQty":0.001,"maxQty":1000.0,"stepSize":0.001})"),
            std::string::npos);
  auto back = zt_core::json::from_str<models::SymbolInfoResult>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, *info);
}

TEST(BinanceLinearFactory, ServesUsdMFutures) {
  EXPECT_TRUE(zt_exchanges::client::Client::serves(Exchange::BinanceLinear));
}

}  // namespace
}  // namespace binance_linear_test
