// The MEXC coin-margined futures client: the same template as the linear market, so these tests cover what
// differs (its own cache entry beside the linear one, its unified instruments, the market it stamps, the
// symbol forms of a coin-margined pair) and its place in the factory.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/fake_mexc.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/mexc/inverse/rest/client.hpp"
#include "zt_exchanges/mexc/linear/rest/client.hpp"

namespace mexc_inverse_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using mexc_futures_test::config;
using mexc_futures_test::FakeMexc;
using mexc_futures_test::fixture;
using mexc_futures_test::kContracts;
using mexc_futures_test::kKey;
using mexc_futures_test::kSecret;
using mexc_futures_test::unsigned_part;
using zt_core::block_on;
using Client = zt_exchanges::mexc::inverse::rest::Client;

const CurrencyPair kBtcUsd = CurrencyPair::make("BTC", "USD");

TEST(MexcInverseClient, KeepsItsOwnCacheEntryBesideTheLinearOne) {
  FakeMexc fake;
  fake.serve("GET", "/api/v1/contract/detail", fixture(kContracts));
  auto cache = zt_core::cache::make_shared_cache(100);
  ASSERT_TRUE(block_on(zt_exchanges::mexc::linear::rest::Client::create(config(cache))));
  auto client = block_on(Client::create(config(cache)));
  ASSERT_TRUE(client) << client.error().debug();
  EXPECT_EQ(fake.count(), 2u);  // one list per market
  EXPECT_TRUE(cache->get("contract.mexc.com_symbol_info_inverse_contract").value());
  ASSERT_TRUE(block_on(Client::create(config(cache))));
  EXPECT_EQ(fake.count(), 2u);

  EXPECT_EQ((*client)->client_id(), "mexc-inverse_contract");
  EXPECT_EQ((*client)->exchange(), Exchange::MexcInverse);
  const UnifiedSymbolInfo& btc = (*client)->unified_symbol_info().at("BTC_USD");
  EXPECT_EQ(btc.exchange, Exchange::MexcInverse);
  EXPECT_EQ(btc.quanto_multiplier, 100.0);
  EXPECT_EQ(btc.min_qty, 1.0);
  EXPECT_EQ(btc.max_qty, 250000.0);
  EXPECT_EQ(btc.quantity_precision, 0);
  EXPECT_EQ(btc.price_precision, 1);
}

TEST(MexcInverseClient, TradesTheCoinMarginedContract) {
  FakeMexc fake;
  fake.serve("GET", "/api/v1/contract/detail", fixture(kContracts));
  fake.serve_signed("POST", "/fapi/v1/order", fixture("http_post_fapi_v1_order_mexc.json"));
  fake.serve_signed("DELETE", "/fapi/v1/order", fixture("http_delete_fapi_v1_order_mexc.json"));
  fake.serve("GET", "/fapi/v1/depth", fixture("http_get_fapi_v1_depth_mexc.json"));
  auto client = block_on(Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_TRUE(client) << client.error().debug();

  // price unit 0.5 (one decimal), min volume 1: 2.75 is cut to 2.7 for a market order only.
  OrderRequest market;
  market.currency_pair = kBtcUsd;
  market.side = OrderSide::Sell;
  market.order_type = OrderType::market();
  market.quantity = 2.75;
  market.price = 40000;
  auto order = block_on((*client)->place_order(market));
  ASSERT_TRUE(order) << order.error().debug();
  EXPECT_EQ(unsigned_part(fake.last().query), "positionSide=BOTH&quantity=2.7&side=Sell&symbol=BTCUSD&type=Market");
  EXPECT_EQ(order->exchange, Exchange::MexcInverse);

  auto cancelled = block_on((*client)->cancel_order({.currency_pair = kBtcUsd, .order_id = ClientOrderId{"c1"}}));
  ASSERT_TRUE(cancelled) << cancelled.error().debug();
  EXPECT_EQ(unsigned_part(fake.last().query), "origClientOrderId=c1&symbol=BTCUSD");
  EXPECT_EQ(cancelled->exchange, Exchange::MexcInverse);

  auto book = block_on((*client)->get_order_book_snapshot(kBtcUsd, std::nullopt));
  ASSERT_TRUE(book) << book.error().debug();
  EXPECT_EQ(fake.last().query, "limit=20&symbol=BTC_USD");
  EXPECT_EQ(book->exchange, Exchange::MexcInverse);

  EXPECT_EQ(block_on((*client)->get_funding_rate(kBtcUsd)).error().message(),
            "MexcInverse has yet to implement get_funding_rate");
}

// The queries run the linear market's code; what is the inverse market's own is the market they stamp.
TEST(MexcInverseClient, QueriesStampTheCoinMarginedMarket) {
  FakeMexc fake;
  fake.serve("GET", "/api/v1/contract/detail", fixture(kContracts));
  fake.serve_signed("DELETE", "/fapi/v1/allOpenOrders", R"({"code":200,"msg":"success"})");
  fake.serve_signed("GET", "/fapi/v1/openOrders", fixture("http_get_fapi_v1_openOrders_mexc.json"));
  fake.serve_signed("GET", "/fapi/v2/positionRisk", fixture("http_get_fapi_v2_positionRisk_mexc.json"));
  fake.serve_signed("GET", "/fapi/v2/account", fixture("http_get_fapi_v2_account_mexc.json"));
  auto client = block_on(Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_TRUE(client) << client.error().debug();

  ASSERT_TRUE(block_on((*client)->cancel_all_orders({.currency_pair = kBtcUsd})));
  EXPECT_EQ(unsigned_part(fake.last().query), "symbol=BTCUSD");
  auto orders = block_on((*client)->get_open_orders(kBtcUsd, std::nullopt));
  ASSERT_TRUE(orders) << orders.error().debug();
  EXPECT_EQ(unsigned_part(fake.last().query), "symbol=BTCUSD");
  EXPECT_EQ(orders->at(0).exchange, Exchange::MexcInverse);
  auto positions = block_on((*client)->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions) << positions.error().debug();
  EXPECT_EQ(unsigned_part(fake.last().query), "");
  ASSERT_EQ(positions->size(), 2u);
  EXPECT_EQ(positions->at(0).exchange, Exchange::MexcInverse);
  auto balances = block_on((*client)->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().debug();
  EXPECT_EQ(balances->at(0).exchange, Exchange::MexcInverse);
}

TEST(MexcInverseClient, ServesTheUnifiedFactory) {
  FakeMexc fake;
  fake.serve("GET", "/api/v1/contract/detail", fixture(kContracts));
  auto credentials = ExchangeCredentials::create(
      Exchange::MexcInverse, ApiCredentials{.api_key = std::string{kKey}, .api_secret = std::string{kSecret}});
  ASSERT_TRUE(credentials) << credentials.error().message();
  auto unified = block_on(
      zt_exchanges::client::Client::unified_rest_client(*credentials, zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(unified) << unified.error().debug();
  EXPECT_EQ((*unified)->exchange(), Exchange::MexcInverse);
  auto missing = block_on((*unified)->unified_cancel_order({.order_id = ExchangeOrderId{"1"}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "An error occurred while calling the exchange's rest API: Symbol is required!");
}

}  // namespace
}  // namespace mexc_inverse_test
