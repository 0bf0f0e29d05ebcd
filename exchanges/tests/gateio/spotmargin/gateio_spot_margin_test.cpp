// The Gate.io spot-margin client against the fake Gate.io service: what it does differently from the spot
// client it shares its implementation with (every order borrows, its own exchange on every record and cache
// entry, no batches), and that the shared calls reach the same resources.
#include <gtest/gtest.h>

#include "gateio/spot/fake_gateio_spot.hpp"
#include "zt_core/log.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_exchanges/client/client.hpp"

namespace gateio_spot_margin_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using gateio_spot_test::config;
using gateio_spot_test::FakeGateIo;
using gateio_spot_test::fixture;
using gateio_spot_test::kKey;
using gateio_spot_test::kOrders;
using gateio_spot_test::kPairsPath;
using gateio_spot_test::kSecret;
using gateio_spot_test::message_of;
using zt_core::cache::make_shared_cache;
namespace spotmargin = zt_exchanges::gateio::spotmargin::rest;

class GateIoSpotMargin : public ::testing::Test {
 protected:
  GateIoSpotMargin() : client_{gateio_spot_test::make_client<spotmargin::Client>(fake_)} {
    fake_.serve("POST", std::string{kOrders}, fixture("http_post_api_v4_spot_orders.json"), 201);
  }

  static OrderRequest order(std::string_view base, OrderType type, OrderSide side, double quantity, double price) {
    OrderRequest r;
    r.currency_pair = CurrencyPair::make(base, "USDT");
    r.side = side;
    r.order_type = type;
    r.quantity = quantity;
    r.price = price;
    return r;
  }

  FakeGateIo fake_;
  std::shared_ptr<const spotmargin::Client> client_;
};

TEST_F(GateIoSpotMargin, IdentityAndItsOwnCacheEntry) {
  EXPECT_EQ(client_->client_id(), "gateio-spot");
  EXPECT_EQ(client_->exchange(), Exchange::GateIoSpotMargin);
  EXPECT_EQ(client_->unified_symbol_info().at("ETH_USDT").exchange, Exchange::GateIoSpotMargin);

  auto cache = make_shared_cache(10);
  auto client = zt_core::block_on(spotmargin::Client::create(config(cache)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  EXPECT_TRUE(cache->get("api.gateio.ws_symbol_info_gate_io_spot_margin")->has_value());
  EXPECT_FALSE(cache->get("api.gateio.ws_symbol_info_gate_io_spot")->has_value());
}

TEST_F(GateIoSpotMargin, EveryOrderBorrows) {
  OrderRequest limit = order("BTC", OrderType::limit(), OrderSide::Buy, 0.12345, 100);
  auto placed = zt_core::block_on(client_->place_order(limit));
  ASSERT_TRUE(placed.has_value()) << placed.error().debug();
  EXPECT_EQ(fake_.last().body,
            R"({"account":"cross_margin","amount":"0.1234","auto_borrow":true,"currency_pair":"BTC_USDT",)"
            R"("price":"100","side":"buy","time_in_force":"gtc","type":"limit"})");
  EXPECT_EQ(placed->exchange, Exchange::GateIoSpotMargin);

  // A market buy on a pair without minimums: the step is 10^-3, the value 1.234 x 30000 in quote.
  OrderRequest market = order("ETH", OrderType::market(), OrderSide::Buy, 1.2345, 30000);
  market.extra_params = ExtraParams{{"auto_borrow", "false"}, {"auto_repay", "0"}};
  ASSERT_TRUE(zt_core::block_on(client_->place_order(market)).has_value());
  EXPECT_EQ(fake_.last().body,
            R"({"account":"cross_margin","amount":"37020","auto_borrow":true,"auto_repay":true,)"
            R"("currency_pair":"ETH_USDT","side":"buy","time_in_force":"ioc","type":"market"})");

  // A maker-only order is Gate.io's limit order with poc, not a "limitmaker" type the venue does not know.
  ASSERT_TRUE(zt_core::block_on(client_->place_order(
                                    order("BTC", OrderType::of(OrderTypeKind::LimitMaker), OrderSide::Sell, 0.1, 100)))
                  .has_value());
  EXPECT_EQ(fake_.last().body,
            R"({"account":"cross_margin","amount":"0.1","auto_borrow":true,"currency_pair":"BTC_USDT",)"
            R"("price":"100","side":"sell","time_in_force":"poc","type":"limit"})");
}

TEST_F(GateIoSpotMargin, SharedCallsReachTheSpotResourcesUnderItsOwnName) {
  fake_.serve("DELETE", std::string{kOrders} + "/12332324", fixture("http_post_api_v4_spot_orders.json"));
  auto cancelled = zt_core::block_on(client_->cancel_order(
      CancelOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = ExchangeOrderId{"12332324"}}));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().debug();
  EXPECT_EQ(fake_.last().target, "/api/v4/spot/orders/12332324?account=cross_margin&currency_pair=BTC_USDT");
  EXPECT_EQ(fake_.last().body, "");
  EXPECT_EQ(cancelled->exchange, Exchange::GateIoSpotMargin);

  std::string foreign = fixture("http_get_api_v4_spot_orders.json");
  foreign.replace(foreign.find("ETH_USDT"), 8, "XRP_USDT");
  fake_.serve("GET", std::string{kOrders}, foreign);
  {
    zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
    auto listed = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("BTC", "USDT"), std::nullopt));
    ASSERT_TRUE(listed.has_value()) << listed.error().debug();
    EXPECT_EQ(listed->size(), 1U);
    const auto warned = capture.sink().texts();
    ASSERT_EQ(warned.size(), 1U) << testing::PrintToString(warned);
    EXPECT_NE(warned[0].find("Cannot find symbol info for XRP_USDT in exchange gate_io_spot_margin"), std::string::npos)
        << warned[0];
  }
  EXPECT_EQ(fake_.last().target,
            "/api/v4/spot/orders?account=cross_margin&currency_pair=BTC_USDT&limit=100&page=1&status=open");

  fake_.serve("GET", "/api/v4/margin/cross/accounts", fixture("http_get_api_v4_margin_cross_accounts.json"));
  auto balances = zt_core::block_on(client_->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances.has_value()) << balances.error().debug();
  for (const UnifiedBalance& balance : *balances) EXPECT_EQ(balance.exchange, Exchange::GateIoSpotMargin);

  fake_.serve("GET", "/api/v4/spot/order_book", fixture("http_get_api_v4_spot_order_book.json"));
  auto book = zt_core::block_on(client_->get_order_book_snapshot(CurrencyPair::make("ETH", "USDT"), std::nullopt));
  ASSERT_TRUE(book.has_value()) << book.error().debug();
  EXPECT_EQ(fake_.last().target, "/api/v4/spot/order_book?currency_pair=ETH_USDT&limit=100&with_id=true");
  EXPECT_EQ(book->exchange, Exchange::GateIoSpotMargin);
}

TEST_F(GateIoSpotMargin, RefusesBatchesAndWhatSpotHasNotAndTheFactoryBuildsIt) {
  auto unified = zt_core::domain::exchanges::rest_caller::make_unified<spotmargin::Client>(client_);
  const std::size_t before = fake_.count();
  struct Refusal {
    std::string got;
    std::string want;
  };
  std::vector<OrderRequest> batch{order("BTC", OrderType::limit(), OrderSide::Buy, 1, 100)};
  const Refusal refusals[] = {
      {zt_core::block_on(unified->unified_batch_create_order(batch)).error().to_string(),
       "GateIoSpotMargin has yet to implement place_batch_order"},
      {zt_core::block_on(unified->unified_batch_cancel_order({})).error().to_string(),
       "GateIoSpotMargin has yet to implement cancel_batch_order"},
      {zt_core::block_on(unified->unified_batch_replace_order({})).error().to_string(),
       "GateIoSpotMargin has yet to implement replace_batch_order"},
      {zt_core::block_on(unified->unified_funding_rate(CurrencyPair::make("BTC", "USDT"))).error().to_string(),
       "GateIoSpotMargin has yet to implement get_funding_rate"},
      {zt_core::block_on(unified->unified_get_open_positions(std::nullopt, std::nullopt)).error().to_string(),
       "Rest API does not support get open positions!"},
  };
  for (const Refusal& r : refusals)
    EXPECT_EQ(r.got, "An error occurred while calling the exchange's rest API: " + r.want);
  EXPECT_EQ(fake_.count(), before);

  auto credentials = ExchangeCredentials::from_exchange_public(Exchange::GateIoSpotMargin, Environment::Mainnet,
                                                               std::string{kKey}, std::string{kSecret}, "");
  auto rest = zt_core::block_on(zt_exchanges::client::Client::unified_rest_client(credentials, make_shared_cache(10)));
  ASSERT_TRUE(rest.has_value()) << rest.error().debug();
  EXPECT_EQ((*rest)->exchange(), Exchange::GateIoSpotMargin);
  EXPECT_EQ(fake_.last().target, kPairsPath);
}

}  // namespace
}  // namespace gateio_spot_margin_test
