// The Binance USD-M client behind the unified factory: built from credentials, order responses carrying the
// written reply record, open orders without their record, and a batch whose failed entries name themselves.
#include <gtest/gtest.h>

#include "binance/linear/fake_binance_linear.hpp"
#include "zt_exchanges/client/client.hpp"

namespace binance_linear_test {
namespace {

using namespace zt_core::domain::exchanges::entities;

TEST(BinanceLinearUnified, ServesOrdersThroughTheFactory) {
  FakeBinance fake;
  fake.serve("GET", "/fapi/v1/exchangeInfo", fixture(kExchangeInfo));
  fake.serve_signed("POST", "/fapi/v1/order", fixture("http_post_fapi_v1_order_linear.json"));
  fake.serve_signed("GET", "/fapi/v1/openOrders", fixture("http_get_fapi_v1_openOrders_linear.json"));
  fake.serve_signed("POST", "/fapi/v1/batchOrders", fixture("http_post_fapi_v1_batchOrders_linear_partial.json"));
  auto rest = zt_core::block_on(zt_exchanges::client::Client::unified_rest_client(
      ExchangeCredentials::from_exchange_public(Exchange::BinanceLinear, Environment::Mainnet, std::string{kKey},
                                                std::string{kSecret}, ""),
      zt_core::cache::make_shared_cache(100)));
  ASSERT_TRUE(rest.has_value()) << rest.error().debug();
  EXPECT_EQ((*rest)->exchange(), Exchange::BinanceLinear);

  OrderRequest request;
  request.currency_pair = CurrencyPair::make("BTC", "USDT");
  request.order_type = OrderType::limit();
  request.quantity = 0.012;
  request.price = 43000;
  auto placed = zt_core::block_on((*rest)->unified_create_order(request));
  ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
  EXPECT_EQ(placed->exchange_order_id.value, "22542179");
  EXPECT_EQ(placed->exchange, Exchange::BinanceLinear);
  ASSERT_NE(placed->orig.find("orig_qty"), nullptr);
  EXPECT_EQ(placed->orig.find("orig_qty")->as_string(), "0.012");
  EXPECT_EQ(placed->orig.find("order_id")->as_number().as_u64(), 22542179u);

  auto open = zt_core::block_on((*rest)->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open.has_value()) << open.error().to_string();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ(open->at(1).price, 0);
  EXPECT_EQ(open->at(1).order_type, std::nullopt);

  auto batch = zt_core::block_on((*rest)->unified_batch_create_order({request, request}));
  ASSERT_FALSE(batch.has_value());
  EXPECT_NE(batch.error().to_string().find("entry 1: code -2019: Margin is insufficient."), std::string::npos)
      << batch.error().to_string();
}

}  // namespace
}  // namespace binance_linear_test
