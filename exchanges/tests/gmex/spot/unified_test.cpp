// The GMEX spot client behind the unified factory: built from key-only credentials, its orders, cancels, open
// orders and symbol information through the unified face, every operation it does not offer refused at once
// with the exchange's name, and neither the key nor a secret in any log line.
#include <gtest/gtest.h>

#include "gmex/spot/fake_gmex.hpp"
#include "zt_exchanges/client/client.hpp"

namespace gmex_spot_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::rest_caller::UnifiedRestClient;

std::shared_ptr<UnifiedRestClient> unified_client(zt_core::cache::SharedCache cache) {
  auto credentials = ExchangeCredentials::create(Exchange::GmexSpot, ApiCredentialsWithKeyOnly{std::string{kKey}});
  if (!credentials) throw std::runtime_error(credentials.error().message());
  auto rest = zt_core::block_on(zt_exchanges::client::Client::unified_rest_client(*credentials, std::move(cache)));
  if (!rest) throw std::runtime_error(rest.error().debug());
  return *rest;
}

TEST(GmexSpotUnified, ServesOrdersAndSymbolInformation) {
  FakeGmex fake;
  fake.serve_all();
  const auto rest = unified_client(zt_core::cache::make_shared_cache(10));
  EXPECT_EQ(rest->exchange(), Exchange::GmexSpot);
  EXPECT_EQ(rest->client_id(), "gmex-spot");
  EXPECT_EQ(fake.last().header("api-key"), kKey);

  auto placed = zt_core::block_on(rest->unified_create_order(
      OrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"),
                   .side = OrderSide::Sell,
                   .order_type = OrderType::limit(),
                   .quantity = 0.5,
                   .client_order_id = ClientOrderId{"mine-1"},
                   .price = 21000}));
  ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
  EXPECT_EQ(placed->exchange, Exchange::GmexSpot);
  EXPECT_EQ(placed->exchange_order_id.value, "");
  EXPECT_EQ(placed->client_order_id.value, "mine-1");
  EXPECT_EQ(zt_core::json::to_string(placed->orig),
            R"({"code":0,"data":{"order_no":"E6934580711200"},"message":"success"})");

  auto cancelled = zt_core::block_on(rest->unified_cancel_order(
      CancelOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = ExchangeOrderId{"98765"}}));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
  EXPECT_EQ(cancelled->exchange_order_id.value, "98765");
  EXPECT_EQ(cancelled->client_order_id.value, "");
  EXPECT_EQ(zt_core::json::to_string(cancelled->orig), R"({"code":0,"data":null,"message":"success"})");

  auto open = zt_core::block_on(rest->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open.has_value()) << open.error().to_string();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].exchange_order_id.value, "98765");
  EXPECT_EQ((*open)[0].price, 19500.5);
  EXPECT_EQ((*open)[1].quantity, 1.5);

  auto info = zt_core::block_on(rest->unified_symbol_info(CurrencyPair::make("ETH", "USDT"), std::nullopt));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->size(), 1u);
  EXPECT_EQ(info->at("ETH/USDT").min_qty, 0.01);
  auto missing = zt_core::block_on(rest->unified_symbol_info(CurrencyPair::make("XRP", "USDT"), std::nullopt));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(),
            "An error occurred while calling the exchange's rest API: Unable to find symbol info for XRP/USDT");
}

TEST(GmexSpotUnified, RefusesWhatGmexSpotDoesNotOfferWithoutARequest) {
  FakeGmex fake;
  fake.serve_all();
  const auto rest = unified_client(zt_core::cache::make_shared_cache(10));
  const std::size_t before = fake.count();
  const auto pair = CurrencyPair::make("BTC", "USDT");
  const std::pair<std::string, std::string> refusals[] = {
      {zt_core::block_on(rest->unified_cancel_all_orders(CancelAllOrdersRequest{})).error().to_string(),
       "cancel_all_orders"},
      {zt_core::block_on(rest->unified_get_open_positions(pair, std::nullopt)).error().to_string(),
       "get_open_positions"},
      {zt_core::block_on(rest->unified_get_wallet_balance(std::nullopt, std::nullopt)).error().to_string(),
       "get_account_balance"},
      {zt_core::block_on(rest->unified_replace_order(ReplaceOrderRequest{.currency_pair = pair})).error().to_string(),
       "replace_order"},
      {zt_core::block_on(rest->unified_order_book_snapshot(pair, std::nullopt)).error().to_string(),
       "get_order_book_snapshot"},
      {zt_core::block_on(rest->unified_funding_rate(pair)).error().to_string(), "get_funding_rate"},
      {zt_core::block_on(rest->unified_batch_create_order({})).error().to_string(), "place_batch_order"},
      {zt_core::block_on(rest->unified_batch_replace_order({})).error().to_string(), "replace_batch_order"},
      {zt_core::block_on(rest->unified_batch_cancel_order({})).error().to_string(), "cancel_batch_order"},
  };
  for (const auto& [text, operation] : refusals)
    EXPECT_EQ(text, "An error occurred while calling the exchange's rest API: GmexSpot has yet to implement " +
                        operation);
  EXPECT_EQ(fake.count(), before);
}

TEST(GmexSpotUnified, NeitherKeyNorSecretReachesALogLine) {
  FakeGmex fake;  // checks that the secret reaches no request
  fake.serve_all();
  zt_core::log::ScopedCapture capture{"", zt_core::log::Level::Trace};
  auto client = zt_core::block_on(gmex_spot::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_TRUE(client.has_value());
  const auto pair = CurrencyPair::make("BTC", "USDT");
  ASSERT_TRUE(zt_core::block_on((*client)->place_order(OrderRequest{.currency_pair = pair, .quantity = 1, .price = 1})));
  ASSERT_TRUE(zt_core::block_on((*client)->cancel_order(CancelOrderRequest{.order_id = ClientOrderId{"c"}})));
  ASSERT_TRUE(zt_core::block_on((*client)->get_open_orders(pair, std::nullopt)));
  fake.serve("POST", kPlacePath, fixture(kRefused));  // an error line too
  ASSERT_FALSE(zt_core::block_on((*client)->place_order(OrderRequest{.currency_pair = pair, .quantity = 1, .price = 1})));

  EXPECT_TRUE(capture.sink().contains("Raw response from [get_open_orders]"));
  for (const std::string& line : capture.sink().texts()) {
    EXPECT_FALSE(holds(line, kKey)) << line;
    EXPECT_FALSE(holds(line, kSecret)) << line;
  }
  const std::string debug = (*client)->debug();
  EXPECT_TRUE(debug.starts_with("Client { rest_client: ")) << debug;
  EXPECT_FALSE(holds(debug, kKey));
  EXPECT_FALSE(holds(debug, kSecret));
}

}  // namespace
}  // namespace gmex_spot_test
