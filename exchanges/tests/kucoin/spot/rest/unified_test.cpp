// KuCoin spot behind the unified factory: built from passphrase credentials, its orders answered as
// OrderResponse, the venue's error kept whole inside the unified error.
#include <gtest/gtest.h>

#include "kucoin/spot/fake_spot.hpp"
#include "zt_exchanges/client/client.hpp"

namespace kucoin_spot_test {
namespace {

using entities::Exchange;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

TEST(KucoinSpotUnified, TradesThroughTheFactory) {
  FakeKucoin fake;
  fake.serve("GET", "/api/v2/symbols", fixture("http_get_api_v2_symbols.json"));
  fake.serve("POST", "/api/v1/orders/multi", fixture("http_post_api_v1_orders_multi.json"));
  fake.on("POST", "/api/v1/orders", [](const auto&) { return kucoin_error("200001", "Order creation failed"); });
  auto cache = zt_core::cache::make_shared_cache(1000);
  auto credentials = entities::ExchangeCredentials::from_exchange_public(
      Exchange::KucoinSpot, entities::Environment::Mainnet, std::string{kKey}, std::string{kSecret},
      std::string{kPassphrase});
  auto rest = zt_core::block_on(zt_exchanges::client::Client::unified_rest_client(credentials, cache));
  ASSERT_TRUE(rest.has_value()) << rest.error().debug();
  EXPECT_EQ((*rest)->exchange(), Exchange::KucoinSpot);
  EXPECT_EQ((*rest)->client_id(), "kucoin-spot");

  auto refused = zt_core::block_on((*rest)->unified_create_order(order("BTC", 1)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().to_string().starts_with("An error occurred while calling the exchange's rest API: "));
  ASSERT_NE(refused.error().exchange_error(), nullptr);
  const auto* venue =
      refused.error().exchange_error()->find_payload<zt_core::domain::exchanges::common::ExchangeError>();
  ASSERT_NE(venue, nullptr);
  EXPECT_EQ(venue->kind(), ExchangeErrorKind::InvalidOrder);
  EXPECT_EQ(venue->message, "Order creation failed");
  EXPECT_EQ(venue->code, 200001);

  auto listed = zt_core::block_on((*rest)->unified_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 2u);
}

}  // namespace
}  // namespace kucoin_spot_test
