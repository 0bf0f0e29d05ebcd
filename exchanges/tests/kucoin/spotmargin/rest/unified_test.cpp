// KuCoin spot margin behind the unified factory: built from passphrase credentials, its placed and cancelled
// orders answered as OrderResponse with the margin records as JSON.
#include <gtest/gtest.h>

#include "kucoin/spotmargin/fake_spot_margin.hpp"
#include "zt_exchanges/client/client.hpp"

namespace kucoin_spot_margin_test {
namespace {

using entities::Exchange;

TEST(KucoinSpotMarginUnified, TradesThroughTheFactory) {
  FakeKucoin fake;
  fake.serve("GET", "/api/v2/symbols", fixture("http_get_api_v2_symbols.json"));
  fake.serve("POST", "/api/v1/margin/order", R"({"code":"200000","data":{"orderId":"o-1"}})");
  fake.serve("DELETE", "/api/v1/order/client-order/oid-1", fixture("http_delete_api_v1_order_client_order.json"));
  auto credentials = entities::ExchangeCredentials::from_exchange_public(
      Exchange::KucoinSpotMargin, entities::Environment::Mainnet, std::string{kucoin_spot_test::kKey},
      std::string{kucoin_spot_test::kSecret}, std::string{kucoin_spot_test::kPassphrase});
  auto rest = zt_core::block_on(
      zt_exchanges::client::Client::unified_rest_client(credentials, zt_core::cache::make_shared_cache(1000)));
  ASSERT_TRUE(rest.has_value()) << rest.error().debug();
  EXPECT_EQ((*rest)->exchange(), Exchange::KucoinSpotMargin);
  EXPECT_EQ((*rest)->client_id(), "kucoin-spot");

  auto request = order("BTC", 1);
  request.client_order_id = entities::ClientOrderId{"oid-1"};
  auto placed = zt_core::block_on((*rest)->unified_create_order(request));
  ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
  EXPECT_EQ(placed->exchange, Exchange::KucoinSpotMargin);
  EXPECT_EQ(placed->exchange_order_id.value, "o-1");
  EXPECT_EQ(zt_core::json::to_string(placed->orig), R"({"borrow_size":null,"loan_apply_id":null,"order_id":"o-1"})");

  auto cancelled = zt_core::block_on((*rest)->unified_cancel_order(
      {.currency_pair = request.currency_pair, .order_id = entities::ClientOrderId{"oid-1"}}));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
  EXPECT_EQ(cancelled->client_order_id.value, "oid-1");
  EXPECT_EQ(zt_core::json::to_string(cancelled->orig),
            R"({"client_order_id":"oid-1","order_id":"5bd6e9286d99522a52e458de"})");
}

}  // namespace
}  // namespace kucoin_spot_margin_test
