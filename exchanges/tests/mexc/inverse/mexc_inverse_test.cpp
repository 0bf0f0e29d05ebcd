// The MEXC coin-margined futures client: the same template as the linear market, so these tests cover what
// differs (its own cache entry beside the linear one, its unified instruments, the market it stamps, its
// quantities in contracts, the symbol of a coin-margined pair) and its place in the factory.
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
  EXPECT_EQ(btc.qty_step, 1.0);
  EXPECT_EQ(btc.tick_size, 0.5);
}

TEST(MexcInverseClient, TradesTheCoinMarginedContractInContracts) {
  FakeMexc fake;
  fake.serve("GET", "/api/v1/contract/detail", fixture(kContracts));
  fake.serve_signed("POST", "/api/v1/private/order/submit", fixture("http_post_api_v1_private_order_submit_mexc.json"));
  fake.serve_signed("POST", "/api/v1/private/order/cancel_with_external", R"({"success":true,"code":0})");
  fake.serve("GET", "/api/v1/contract/depth/BTC_USD", fixture("http_get_api_v1_contract_depth_mexc.json"));
  auto client = block_on(Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_TRUE(client) << client.error().debug();

  // The quantity counts BTC_USD contracts (of 100 USD), as the unified instrument bounds it: 2.75 is cut to 2.
  OrderRequest market;
  market.currency_pair = kBtcUsd;
  market.side = OrderSide::Sell;
  market.order_type = OrderType::market();
  market.quantity = 2.75;
  market.price = 40000;
  auto order = block_on((*client)->place_order(market));
  ASSERT_TRUE(order) << order.error().debug();
  EXPECT_EQ(fake.last().body, R"({"openType":2,"price":40000,"side":3,"symbol":"BTC_USD","type":5,"vol":2})");
  EXPECT_EQ(order->exchange, Exchange::MexcInverse);
  EXPECT_EQ(order->quantity, 2.0);
  market.quantity = 0.5;  // below one contract
  EXPECT_EQ(block_on((*client)->place_order(market)).error().message(),
            "The quantity is invalid: 0.5, quantity must be within: 1.0, and: 250000.0");

  auto cancelled = block_on((*client)->cancel_order({.currency_pair = kBtcUsd, .order_id = ClientOrderId{"c1"}}));
  ASSERT_TRUE(cancelled) << cancelled.error().debug();
  EXPECT_EQ(fake.last().body, R"({"externalOid":"c1","symbol":"BTC_USD"})");
  EXPECT_EQ(cancelled->exchange, Exchange::MexcInverse);

  auto book = block_on((*client)->get_order_book_snapshot(kBtcUsd, std::nullopt));
  ASSERT_TRUE(book) << book.error().debug();
  EXPECT_EQ(fake.last().query, "limit=20");
  EXPECT_EQ(book->exchange, Exchange::MexcInverse);
  EXPECT_EQ(book->asks[0].quantity, 121.0);  // contracts

  EXPECT_EQ(block_on((*client)->get_funding_rate(kBtcUsd)).error().message(),
            "MexcInverse has yet to implement get_funding_rate");
}

// The queries run the linear market's code; what is the inverse market's own is the market they stamp and the
// unit of its quantities.
TEST(MexcInverseClient, QueriesStampTheCoinMarginedMarket) {
  FakeMexc fake;
  fake.serve("GET", "/api/v1/contract/detail", fixture(kContracts));
  fake.serve_signed("POST", "/api/v1/private/order/cancel_all", R"({"success":true,"code":0})");
  fake.serve_signed("GET", "/api/v1/private/order/list/open_orders/BTC_USD",
                    fixture("http_get_api_v1_private_order_list_open_orders_mexc.json"));
  fake.serve_signed("GET", "/api/v1/private/position/open_positions",
                    fixture("http_get_api_v1_private_position_open_positions_mexc.json"));
  fake.serve_signed("GET", "/api/v1/private/account/assets",
                    fixture("http_get_api_v1_private_account_assets_mexc.json"));
  auto client = block_on(Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_TRUE(client) << client.error().debug();

  ASSERT_TRUE(block_on((*client)->cancel_all_orders({.currency_pair = kBtcUsd})));
  EXPECT_EQ(fake.last().body, R"({"symbol":"BTC_USD"})");
  auto orders = block_on((*client)->get_open_orders(kBtcUsd, std::nullopt));
  ASSERT_TRUE(orders) << orders.error().debug();
  EXPECT_EQ(fake.last().query, "page_num=1&page_size=100");
  EXPECT_EQ(orders->at(0).exchange, Exchange::MexcInverse);
  EXPECT_EQ(orders->at(0).quantity, 3.0);
  auto positions = block_on((*client)->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions) << positions.error().debug();
  EXPECT_EQ(fake.last().query, "");
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ(positions->at(0).exchange, Exchange::MexcInverse);
  EXPECT_EQ(positions->at(0).quantity, 1.0);
  // A BTC_USD contract is worth 100 USD and its money is in BTC: 3 contracts at 60,000 are worth 0.005 BTC; "im"
  // is MEXC's own margin, in BTC. A contract the client has not loaded is left out.
  fake.serve_signed("GET", "/api/v1/private/position/open_positions", R"({"success":true,"code":0,"data":[
      {"positionId":1,"symbol":"BTC_USD","positionType":2,"openType":1,"state":1,"holdVol":3,"frozenVol":0,
       "closeVol":0,"holdAvgPrice":60000,"openAvgPrice":60000,"closeAvgPrice":0,"liquidatePrice":70000,
       "oim":0.0005,"im":0.0005,"holdFee":0,"realised":0,"leverage":10,"createTime":1609991676000,
       "updateTime":1609991676000,"autoAddIm":false},
      {"positionId":2,"symbol":"SNT_USD","positionType":1,"openType":1,"state":1,"holdVol":0,"frozenVol":0,
       "closeVol":0,"holdAvgPrice":0,"openAvgPrice":0,"closeAvgPrice":0,"liquidatePrice":0,"oim":0,"im":0,
       "holdFee":0,"realised":0,"leverage":10,"createTime":1609991676000,"updateTime":1609991676000,
       "autoAddIm":false}]})");
  auto coin = block_on((*client)->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(coin) << coin.error().debug();
  ASSERT_EQ(coin->size(), 1u);
  EXPECT_EQ(coin->at(0).quantity, 3.0);
  EXPECT_DOUBLE_EQ(coin->at(0).value, 0.005);
  EXPECT_EQ(coin->at(0).initial_margin, 0.0005);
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
