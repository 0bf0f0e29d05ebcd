// The Binance COIN-M client behind the unified factory: built from credentials, order responses carrying the
// written reply record, open orders as unified records and a partly failed batch reported with its entries.
#include <gtest/gtest.h>

#include "binance/inverse/fake_binance_inverse.hpp"
#include "zt_exchanges/client/client.hpp"

namespace binance_inverse_test {
namespace {

using namespace zt_core::domain::exchanges::entities;

TEST(BinanceInverseUnified, ServesOrdersThroughTheFactory) {
  FakeBinance fake;
  fake.serve("GET", "/dapi/v1/exchangeInfo", fixture(kExchangeInfo));
  fake.serve_signed("POST", "/dapi/v1/order", fixture("http_post_dapi_v1_order_inverse.json"));
  fake.serve_signed("DELETE", "/dapi/v1/order", fixture("http_delete_dapi_v1_order_inverse.json"));
  fake.serve_signed("GET", "/dapi/v1/openOrders", fixture("http_get_dapi_v1_openOrders_inverse.json"));
  fake.serve_signed("POST", "/dapi/v1/batchOrders", fixture("http_post_dapi_v1_batchOrders_inverse_partial.json"));
  auto rest = zt_core::block_on(zt_exchanges::client::Client::unified_rest_client(
      ExchangeCredentials::from_exchange_public(Exchange::BinanceInverse, Environment::Mainnet, std::string{kKey},
                                                std::string{kSecret}, ""),
      zt_core::cache::make_shared_cache(100)));
  ASSERT_TRUE(rest.has_value()) << rest.error().debug();
  EXPECT_EQ((*rest)->exchange(), Exchange::BinanceInverse);

  OrderRequest request;
  request.currency_pair = CurrencyPair::make("BTC", "USD");
  request.order_type = OrderType::limit();
  request.quantity = 10;
  request.price = 43000.1;
  auto placed = zt_core::block_on((*rest)->unified_create_order(request));
  ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
  EXPECT_EQ(placed->exchange_order_id.value, "22542179");
  EXPECT_EQ(placed->exchange, Exchange::BinanceInverse);
  ASSERT_NE(placed->orig.find("cum_base"), nullptr);
  EXPECT_EQ(placed->orig.find("orig_qty")->as_string(), "10");
  EXPECT_EQ(placed->orig.find("order_id")->as_number().as_u64(), 22542179u);

  CancelOrderRequest cancel;
  cancel.currency_pair = CurrencyPair::make("BTC", "USD");
  cancel.order_id = ExchangeOrderId{"22542179"};
  auto cancelled = zt_core::block_on((*rest)->unified_cancel_order(cancel));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
  ASSERT_NE(cancelled->orig.find("average_price"), nullptr);
  EXPECT_EQ(cancelled->orig.find("average_price")->as_string(), "0.0");

  auto open = zt_core::block_on((*rest)->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open.has_value()) << open.error().to_string();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ(open->at(1).price, 42990.1);
  EXPECT_EQ(open->at(1).order_type, OrderType::stop_market(Direction::Up, 44000));

  auto batch = zt_core::block_on((*rest)->unified_batch_create_order({request, request, request}));
  ASSERT_FALSE(batch.has_value());
  EXPECT_NE(batch.error().to_string().find("entry 1: code -2019: Margin is insufficient."), std::string::npos)
      << batch.error().to_string();

  auto book = zt_core::block_on((*rest)->unified_order_book_snapshot(request.currency_pair, std::nullopt));
  EXPECT_FALSE(book.has_value());
}

}  // namespace
}  // namespace binance_inverse_test
