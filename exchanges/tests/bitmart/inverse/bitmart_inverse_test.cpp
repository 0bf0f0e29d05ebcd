// The BitMart coin-margined futures client against the fake BitMart service: what differs from the linear market
// (its cache entry, its stamp on every record, its instrument bounds, its parse text, quantities counted in
// contracts) and the requests of a coin-margined pair, through the client and the factory.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/fake_bitmart.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/bitmart/inverse/rest/client.hpp"
#include "zt_exchanges/bitmart/linear/rest/client.hpp"
#include "zt_exchanges/client/client.hpp"

namespace bitmart_inverse_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using bitmart_test::Auth;
using bitmart_test::config;
using bitmart_test::FakeBitmart;
using bitmart_test::FakeReply;
using bitmart_test::fixture;
using bitmart_test::kContracts;
using bitmart_test::kContractsPath;
using bitmart_test::kKey;
using bitmart_test::kMemo;
using bitmart_test::kSecret;
using bitmart_test::RecordedRequest;
using zt_core::block_on;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using Client = zt_exchanges::bitmart::inverse::rest::Client;

const CurrencyPair kBtcUsd = CurrencyPair::make("BTC", "USD");

std::shared_ptr<const Client> make_client(FakeBitmart& fake, zt_core::cache::SharedCache cache = nullptr) {
  fake.serve("GET", std::string{kContractsPath}, Auth::None, fixture(kContracts));
  auto client = block_on(Client::create(config(cache ? cache : zt_core::cache::make_shared_cache(100))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

TEST(BitmartInverseClient, KeepsItsOwnListBesideTheLinearOne) {
  FakeBitmart fake;
  auto cache = zt_core::cache::make_shared_cache(100);
  auto client = make_client(fake, cache);
  EXPECT_EQ(client->client_id(), "bitmart-inverse_contract");
  EXPECT_EQ(client->exchange(), Exchange::BitmartInverse);
  const auto& btc = client->unified_symbol_info().at("BTCUSD");
  EXPECT_EQ(btc.exchange, Exchange::BitmartInverse);
  EXPECT_EQ(btc.min_qty, 1);
  EXPECT_EQ(btc.max_qty, 100000);
  EXPECT_EQ(btc.quanto_multiplier, 1);
  // Each market loads under its own key; neither reads the other's entry as its own.
  auto linear = block_on(zt_exchanges::bitmart::linear::rest::Client::create(config(cache)));
  ASSERT_TRUE(linear) << linear.error().debug();
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_EQ((*linear)->unified_symbol_info().at("BTCUSD").exchange, Exchange::BitmartLinear);
  auto again = block_on(Client::create(config(cache)));
  ASSERT_TRUE(again);
  EXPECT_EQ(fake.count(), 2u);

  // A reply of another shape fails with this market's own text.
  FakeBitmart broken;
  broken.serve("GET", std::string{kContractsPath}, Auth::None, R"({"code":1000})");
  auto unread = block_on(Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_FALSE(unread);
  const auto* error = unread.error().payload<ExchangeError>();
  ASSERT_NE(error, nullptr) << unread.error().debug();
  EXPECT_EQ(error->kind(), ExchangeErrorKind::ParsingError);
  EXPECT_TRUE(error->message.starts_with("Unable to parse symbol_info: ")) << error->message;
}

TEST(BitmartInverseClient, CountsInContractsAndStampsTheMarket) {
  FakeBitmart fake;
  auto client = make_client(fake);
  fake.serve("POST", "/contract/private/submit-order", Auth::Signed,
             fixture("http_post_contract_private_submit_order_bitmart.json"));
  fake.serve("POST", "/contract/private/cancel-order", Auth::Signed,
             fixture("http_post_contract_private_cancel_order_bitmart.json"));
  fake.serve("GET", "/contract/private/assets-detail", Auth::Keyed,
             fixture("http_get_contract_private_assets_detail_bitmart.json"));
  fake.on("GET", "/contract/private/get-open-orders", Auth::Keyed, [](const RecordedRequest&) {
    return FakeReply::json(R"({"code":1000,"message":"Ok","data":[{"order_id":"1","client_order_id":"",
        "price":"40000","size":"20","symbol":"BTCUSD","state":2,"side":4,"type":"limit","leverage":"5",
        "open_type":"cross","deal_avg_price":"0","deal_size":"0","create_time":1,"update_time":1}]})");
  });
  fake.on("GET", "/contract/private/position", Auth::Keyed, [](const RecordedRequest&) {
    return FakeReply::json(R"({"code":1000,"message":"Ok","data":[{"symbol":"BTCUSD","leverage":"5",
        "timestamp":1702545600123,"current_amount":"2","position_type":2,"entry_price":"40000",
        "unrealized_value":"0","realized_value":"0","position_mode":"hedge_mode"}]})");
  });

  OrderRequest sell;
  sell.currency_pair = kBtcUsd;
  sell.side = OrderSide::Sell;
  sell.order_type = OrderType::market();
  sell.quantity = 20.9;  // contracts, cut toward zero
  auto placed = block_on(client->place_order(sell));
  ASSERT_TRUE(placed) << placed.error().debug();
  EXPECT_EQ(fake.last().body, R"({"side":4,"size":20,"symbol":"BTCUSD","type":"market"})");
  EXPECT_EQ(placed->quantity, 20);
  EXPECT_EQ(placed->exchange, Exchange::BitmartInverse);

  auto cancelled = block_on(client->cancel_order({.currency_pair = kBtcUsd, .order_id = ExchangeOrderId{"123"}}));
  ASSERT_TRUE(cancelled) << cancelled.error().debug();
  EXPECT_EQ(fake.last().body, R"({"order_id":"123","symbol":"BTCUSD"})");
  EXPECT_EQ(cancelled->exchange, Exchange::BitmartInverse);

  auto open = block_on(client->get_open_orders(kBtcUsd, std::nullopt));
  ASSERT_TRUE(open) << open.error().debug();
  EXPECT_EQ(fake.last().query, "limit=100&symbol=BTCUSD");
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ(open->at(0).quantity, 20);
  EXPECT_EQ(open->at(0).is_reduce_only, false);
  EXPECT_EQ(open->at(0).exchange, Exchange::BitmartInverse);

  auto positions = block_on(client->get_open_positions(kBtcUsd, std::nullopt));
  ASSERT_TRUE(positions) << positions.error().debug();
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ(positions->at(0).symbol, kBtcUsd);
  EXPECT_EQ(positions->at(0).quantity, 2);
  EXPECT_EQ(positions->at(0).position_side, PositionSide::HedgeShort);
  EXPECT_EQ(positions->at(0).exchange, Exchange::BitmartInverse);

  auto balances = block_on(client->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().debug();
  EXPECT_EQ(balances->at(0).exchange, Exchange::BitmartInverse);
}

TEST(BitmartInverseClient, ServesTheUnifiedFactoryWithItsRefusals) {
  FakeBitmart fake;
  fake.serve("GET", std::string{kContractsPath}, Auth::None, fixture(kContracts));
  auto credentials = ExchangeCredentials::create(
      Exchange::BitmartInverse, ApiCredentialsWithPassphrase{.api_key = std::string{kKey},
                                                             .api_secret = std::string{kSecret},
                                                             .api_passphrase = std::string{kMemo}});
  ASSERT_TRUE(credentials) << credentials.error().message();
  auto unified = block_on(
      zt_exchanges::client::Client::unified_rest_client(*credentials, zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(unified) << unified.error().debug();
  EXPECT_EQ((*unified)->client_id(), "bitmart-inverse_contract");
  auto refused = block_on((*unified)->unified_funding_rate(kBtcUsd));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "An error occurred while calling the exchange's rest API: BitmartInverse "
                                         "has yet to implement get_funding_rate");
  auto batch = block_on((*unified)->unified_batch_create_order({}));
  ASSERT_FALSE(batch);
  EXPECT_TRUE(batch.error().to_string().ends_with("BitmartInverse has yet to implement place_batch_order"));
  EXPECT_EQ(fake.count(), 1u);
}

}  // namespace
}  // namespace bitmart_inverse_test
