// The OKX spot-margin client against the fake OKX service: the same spot list under its own cache entry, order
// bodies that borrow (the currency spent, "auto_borrow", market buys sized in the quote currency), the refusals
// with its own name and the unified factory.
#include "zt_exchanges/okx/spotmargin/rest/client.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "okx/fake_okx.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"

namespace okx_spot_margin_test {
namespace {

using okx_test::envelope;
using okx_test::FakeOkx;
using okx_test::fixture;
using okx_test::kKey;
using okx_test::kPassphrase;
using okx_test::kSecret;
using zt_core::block_on;
using zt_core::domain::exchanges::common::ExchangeError;
namespace entities = zt_core::domain::exchanges::entities;
using entities::CurrencyPair;
using entities::Environment;
using entities::Exchange;
using entities::OrderSide;
using entities::OrderType;
namespace margin = zt_exchanges::okx::spotmargin::rest;

constexpr std::string_view kInstruments = "/api/v5/public/instruments";
const CurrencyPair kEth{"ETH", "USDT"};

margin::client::RestConfigCachedWithAPIPassphrase config(zt_core::cache::SharedCache cache,
                                                         Environment environment = Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .api_passphrase = std::string{kPassphrase},
          .environment = environment};
}

std::shared_ptr<const margin::Client> make_client(FakeOkx& fake) {
  fake.serve("GET", std::string{kInstruments}, fixture("http_get_public_instruments_spot.json"));
  auto client = block_on(margin::Client::create(config(zt_core::cache::make_shared_cache(100))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  if (result) return "ok";
  if (const auto* exchange = result.error().template find_payload<ExchangeError>()) return exchange->message;
  return result.error().message();
}

// ETH-USDT in the fixture: "minSz" 0.001, "maxLmtSz" 10000.
entities::OrderRequest order(OrderType type, OrderSide side, double quantity, double price = 2000) {
  return entities::OrderRequest{.currency_pair = kEth,
                                .side = side,
                                .order_type = type,
                                .quantity = quantity,
                                .price = price};
}

TEST(OkxSpotMarginClient, LoadsTheSpotListUnderItsOwnNameOnDemo) {
  FakeOkx fake{"1"};
  fake.serve("GET", std::string{kInstruments}, fixture("http_get_public_instruments_spot.json"));
  auto cache = zt_core::cache::make_shared_cache(100);
  auto client = block_on(margin::Client::create(config(cache, Environment::Demo)));
  ASSERT_TRUE(client) << client.error().debug();
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().query, "instType=SPOT");
  EXPECT_EQ(*block_on((*client)->base_url()), "www.okx.com");
  EXPECT_EQ((*client)->client_id(), "okx-spot");
  EXPECT_EQ((*client)->exchange(), Exchange::OkxSpotMargin);
  EXPECT_EQ((*client)->unified_symbol_info().at("ETH-USDT").exchange, Exchange::OkxSpotMargin);
  // Its own entry: the spot client's rules answer as OkxSpot and must not be read back as margin ones.
  EXPECT_TRUE(*cache->get("www.okx.com_symbol_info_okx_spot_margin"));
  EXPECT_FALSE(*cache->get("www.okx.com_symbol_info_okx_spot"));
}

TEST(OkxSpotMarginClient, PlacesOrdersThatBorrowWhatTheySpend) {
  FakeOkx fake;
  auto client = make_client(fake);
  fake.serve("POST", "/api/v5/trade/order", fixture("http_post_trade_order.json"));

  struct Case {
    std::string name;
    entities::OrderRequest request;
    std::string body;
  };
  auto limit = order(OrderType::limit(), OrderSide::Buy, 0.0129, 2000.25);
  limit.client_order_id = entities::ClientOrderId{"m1"};
  limit.reduce_only = limit.hedge_mode = true;
  auto post_only = order(OrderType::limit(), OrderSide::Sell, 1);
  post_only.post_only = true;
  auto extras = order(OrderType::limit(), OrderSide::Sell, 1, 1.0);
  extras.extra_params = entities::ExtraParams{{"ccy", "ETH"}, {"stopLossPrice", "95"}, {"auto_borrow", "x"},
                                              {"quickMgnType", "manual"}, {"tgtCcy", "base_ccy"}};
  const Case cases[] = {
      // A margin order may be reduce-only, hedge mode or not: margin has no long/short mode. ETH-USDT's lot is
      // 0.000001: 0.0129 goes as it is.
      {"limit buy", limit,
       R"({"ccy":"USDT","clOrdId":"m1","instId":"ETH-USDT","ordType":"limit","px":"2000.25","quickMgnType":"auto_borrow","reduceOnly":true,"side":"buy","sz":"0.0129","tdMode":"cross"})"},
      // 0.001 × 1000 is worth 1.0 USDT: that amount is the size.
      {"market buy", order(OrderType::market(), OrderSide::Buy, 0.001, 1000),
       R"({"ccy":"USDT","instId":"ETH-USDT","ordType":"market","quickMgnType":"auto_borrow","side":"buy","sz":"1","tdMode":"cross"})"},
      {"market buy cut", order(OrderType::market(), OrderSide::Buy, 0.5, 2.0009),
       R"({"ccy":"USDT","instId":"ETH-USDT","ordType":"market","quickMgnType":"auto_borrow","side":"buy","sz":"1","tdMode":"cross"})"},
      {"market sell", order(OrderType::market(), OrderSide::Sell, 0.001, 1),
       R"({"ccy":"ETH","instId":"ETH-USDT","ordType":"market","quickMgnType":"auto_borrow","side":"sell","sz":"0.001","tdMode":"cross"})"},
      {"post only", post_only,
       R"({"ccy":"ETH","instId":"ETH-USDT","ordType":"post_only","px":"2000","quickMgnType":"auto_borrow","side":"sell","sz":"1","tdMode":"cross"})"},
      // "ccy" replaces the computed one; the borrow mode is always "auto_borrow".
      {"extras", extras,
       R"({"ccy":"ETH","instId":"ETH-USDT","ordType":"limit","px":"1","quickMgnType":"auto_borrow","side":"sell","slOrdPx":"95","slTriggerPx":"95","sz":"1","tdMode":"cross","tgtCcy":"base_ccy"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = block_on(client->place_order(c.request));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(fake.last().body, c.body);
    EXPECT_EQ(r->exchange, Exchange::OkxSpotMargin);
    EXPECT_EQ(r->quantity, c.request.quantity);
  }

  const std::pair<std::string, entities::OrderRequest> refused[] = {
      {"The quantity is invalid: 0.001, in market order the quantity multiply market price must be more than 1.0",
       order(OrderType::market(), OrderSide::Buy, 0.001, 999)},
      {"The quantity is invalid: 0.5, in market order the quantity multiply market price must be more than 1.0",
       order(OrderType::market(), OrderSide::Buy, 0.5, 0)},
      {"The quantity is invalid: 10000.001, quantity must be within: 0.001, and: 10000.0",
       order(OrderType::limit(), OrderSide::Buy, 10000.001)},
      {"OkxSpotMargin cannot place a StopLimit order: OKX triggers orders only from its algo-order route, which is "
       "not served",
       order(OrderType::stop_limit(entities::Direction::Down, 1900), OrderSide::Sell, 1)},
  };
  const std::size_t sent = fake.count();
  for (const auto& [want, request] : refused) EXPECT_EQ(message_of(block_on(client->place_order(request))), want);
  EXPECT_EQ(fake.count(), sent);

  fake.serve("POST", "/api/v5/trade/batch-orders",
             envelope(R"([{"clOrdId":"","ordId":"1","tag":"","sCode":"0","sMsg":""}])"));
  auto batch = block_on(client->place_batch_order({order(OrderType::market(), OrderSide::Buy, 0.001, 1000)}));
  ASSERT_TRUE(batch) << batch.error().message();
  EXPECT_EQ(fake.last().body,
            R"([{"ccy":"USDT","instId":"ETH-USDT","ordType":"market","quickMgnType":"auto_borrow","side":"buy","sz":"1","tdMode":"cross"}])");
  EXPECT_EQ(batch->at(0).exchange, Exchange::OkxSpotMargin);
}

TEST(OkxSpotMarginClient, RefusesWhatSpotMarginLacksUnderItsOwnName) {
  FakeOkx fake;
  auto client = make_client(fake);
  EXPECT_EQ(message_of(block_on(client->replace_order({.currency_pair = kEth}))),
            "OkxSpotMargin does not support replace_order");
  EXPECT_EQ(message_of(block_on(client->replace_batch_order({}))),
            "OkxSpotMargin has yet to implement replace_batch_order");
  EXPECT_EQ(message_of(block_on(client->get_funding_rate(kEth))), "OkxSpotMargin has yet to implement get_funding_rate");
  EXPECT_EQ(message_of(block_on(client->get_open_positions(std::nullopt, std::nullopt))),
            "Rest API does not support get open positions!");
  EXPECT_EQ(message_of(block_on(client->cancel_all_orders({.currency_pair = kEth}))), "OKX has no [cancel_all_orders]");
  EXPECT_EQ(fake.count(), 1u);
}

TEST(OkxSpotMarginClient, ServesTheUnifiedFactory) {
  FakeOkx fake;
  fake.serve("GET", std::string{kInstruments}, fixture("http_get_public_instruments_spot.json"));
  fake.serve("POST", "/api/v5/trade/cancel-order", fixture("http_post_trade_cancel_order.json"));
  fake.serve("GET", "/api/v5/trade/orders-pending", fixture("http_get_trade_orders_pending_spot.json"));
  auto credentials = entities::ExchangeCredentials::create(
      Exchange::OkxSpotMargin, entities::ApiCredentialsWithPassphrase{.api_key = std::string{kKey},
                                                                       .api_secret = std::string{kSecret},
                                                                       .api_passphrase = std::string{kPassphrase},
                                                                       .environment = Environment::Mainnet});
  ASSERT_TRUE(credentials) << credentials.error().message();
  auto unified = block_on(
      zt_exchanges::client::Client::unified_rest_client(*credentials, zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(unified) << unified.error().debug();
  auto cancelled = block_on((*unified)->unified_cancel_order({.currency_pair = kEth,
                                                              .order_id = entities::ExchangeOrderId{"12345689"}}));
  ASSERT_TRUE(cancelled) << cancelled.error().to_string();
  EXPECT_EQ(fake.last().body, R"({"instId":"ETH-USDT","ordId":"12345689"})");
  EXPECT_EQ(cancelled->exchange, Exchange::OkxSpotMargin);
  EXPECT_EQ(zt_core::json::to_string(cancelled->orig),
            R"({"code":"0","msg":"","order_id":"12345689","order_link_id":"oktswap6"})");
  auto pending = block_on((*unified)->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(pending) << pending.error().to_string();
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->at(0).quantity, 0.5);
  // A margin order may be reduce-only, so a pending one says whether it is (the fixture's order is).
  EXPECT_EQ(pending->at(0).is_reduce_only, true);
}

}  // namespace
}  // namespace okx_spot_margin_test
