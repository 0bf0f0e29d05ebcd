// Gate.io's spot markets as the factory builds them, against the fake Gate.io service that judges each route by
// Gate.io's page: what a record declares goes out in Gate.io's form (a market order's fill-or-kill, the
// amendment's OrderPatch body), a batch cancel reports the client id Gate.io answers with, and the fake's own
// tables refuse what Gate.io documents it refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "params/gateio_params.hpp"
#include "support/market_fakes.hpp"
#include "zt_core/runtime.hpp"

namespace gateio_markets_test {
namespace {

using namespace zt_core::domain::exchanges::entities;

constexpr Exchange kSpotMarkets[] = {Exchange::GateIoSpot, Exchange::GateIoSpotMargin};

std::unique_ptr<market_fakes::MarketFake> spot_fake(Exchange market) {
  auto fake = market_fakes::fake_of(market);
  fake->serve("POST", "/api/v4/spot/orders", fake->fixture("http_post_api_v4_spot_orders.json"));
  fake->serve("PATCH", "/api/v4/spot/orders/12332324", fake->fixture("http_post_api_v4_spot_orders.json"));
  return fake;
}

OrderRequest market_sell(TimeInForce time_in_force) {
  return OrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"),
                      .side = OrderSide::Sell,
                      .order_type = OrderType::market(),
                      .time_in_force = time_in_force,
                      .quantity = 0.01,
                      .price = 30000};
}

// "Create an order": a market order's "time_in_force" is ioc or fok, so the caller's FOK goes as "fok" and any
// other as "ioc"; a post-only market order stays refused.
TEST(GateIoSpotMarkets, SendAMarketOrdersFillOrKill) {
  for (const Exchange market : kSpotMarkets) {
    SCOPED_TRACE(to_string(market));
    auto fake = spot_fake(market);
    auto rest = market_fakes::connect(*fake);
    ASSERT_TRUE(rest.has_value()) << rest.error().message();
    for (const auto& [time_in_force, sent] : {std::pair{TimeInForce::FOK, "fok"}, std::pair{TimeInForce::IOC, "ioc"},
                                              std::pair{TimeInForce::GTC, "ioc"}}) {
      SCOPED_TRACE(to_string(time_in_force));
      const std::size_t before = fake->requests().size();
      const auto placed = zt_core::block_on((*rest)->unified_create_order(market_sell(time_in_force)));
      ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
      const auto requests = fake->requests_after(before);
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(market_fakes::text_sent(requests[0], "type"), "market");
      EXPECT_EQ(market_fakes::text_sent(requests[0], "time_in_force"), sent);
    }
    OrderRequest post_only = market_sell(TimeInForce::PostOnly);
    const std::size_t before = fake->requests().size();
    EXPECT_FALSE(zt_core::block_on((*rest)->unified_create_order(post_only)).has_value());
    EXPECT_TRUE(fake->requests_after(before).empty());
  }
}

// "Amend an order": the order named in the path, its pair and account in the query, the new amount and price in
// the OrderPatch body.
TEST(GateIoSpotMarkets, AmendWithAnOrderPatchBody) {
  for (const Exchange market : kSpotMarkets) {
    SCOPED_TRACE(to_string(market));
    auto fake = spot_fake(market);
    auto rest = market_fakes::connect(*fake);
    ASSERT_TRUE(rest.has_value()) << rest.error().message();
    const std::size_t before = fake->requests().size();
    const auto amended = zt_core::block_on((*rest)->unified_replace_order(
        {.currency_pair = CurrencyPair::make("BTC", "USDT"),
         .quantity = 0.02,
         .order_id = ExchangeOrderId{"12332324"},
         .price = 31000}));
    ASSERT_TRUE(amended.has_value()) << amended.error().to_string();
    const auto requests = fake->requests_after(before);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PATCH");
    EXPECT_EQ(requests[0].target, "/api/v4/spot/orders/12332324?account=cross_margin&currency_pair=BTC_USDT");
    EXPECT_EQ(requests[0].body, R"({"amount":"0.02","price":"31000"})");
  }
}

// "Cancel a batch of orders with an ID list" answers each order with its "text": the caller's id is read from
// it, whatever the entry was named by.
TEST(GateIoSpotMarkets, ReadABatchCancelsClientIdFromTheReply) {
  auto fake = market_fakes::fake_of(Exchange::GateIoSpot);
  fake->serve("POST", "/api/v4/spot/cancel_batch_orders",
              R"([{"currency_pair":"BTC_USDT","id":"12332324","text":"t-placed1","succeeded":true,)"
              R"("label":"","message":"","account":"cross_margin"}])");
  auto rest = market_fakes::connect(*fake);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  const auto cancelled = zt_core::block_on((*rest)->unified_batch_cancel_order(
      {{.currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = ExchangeOrderId{"12332324"}}}));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
  ASSERT_EQ(cancelled->size(), 1u);
  EXPECT_EQ(cancelled->at(0).exchange_order_id.value, "12332324");
  EXPECT_EQ(cancelled->at(0).client_order_id.value, "placed1");
}

// A price-triggered order has one name, "trigger-<id>", placed, listed or left out: on USDT- and BTC-settled futures
// alike, a stop its list leaves out (its trigger "rule" one Gate.io does not document, or its "price" "NaN") is not
// known ended when asked for by the id its placement handed out, while an id the list neither holds nor left out
// has ended and a stop that reads is open.
TEST(GateIoFuturesMarkets, AStopLeftOutIsNamedAsItsPlacementNamedIt) {
  struct Market {
    Exchange market;
    std::string settle;
  };
  for (const Market& m : {Market{Exchange::GateIoLinear, "usdt"}, Market{Exchange::GateIoInverse, "btc"}}) {
    SCOPED_TRACE(to_string(m.market));
    auto fake = market_fakes::fake_of(m.market);
    ASSERT_NE(fake, nullptr);
    const auto instrument = market_fakes::instrument_of(m.market);
    ASSERT_TRUE(instrument.has_value());
    auto rest = market_fakes::connect(*fake);
    ASSERT_TRUE(rest.has_value()) << rest.error().message();
    const std::string route = "/api/v4/futures/" + m.settle + "/price_orders";

    const std::string listed = fake->fixture("http_get_api_v4_futures_" + m.settle + "_price_orders.json");
    const std::string record = listed.substr(listed.find('{'), listed.rfind('}') - listed.find('{') + 1);
    const auto with = [&](std::string_view id, std::string_view from, std::string_view to) {
      std::string text = record;
      text.replace(text.find(R"("id": 1283293)"), 13, R"("id": )" + std::string{id});
      if (!from.empty()) text.replace(text.find(from), from.size(), to);
      return text;
    };
    const std::string unruled = with("1283294", R"("rule": 1)", R"("rule": 3)");
    const std::string unpriced = with("1283295", R"("price": "3000")", R"("price": "NaN")");
    fake->serve("GET", "/api/v4/futures/" + m.settle + "/orders", "[]");
    fake->serve("GET", route, "[" + record + "," + unruled + "," + unpriced + "]");
    fake->serve("POST", route, R"({"id": 1283294})");

    OrderRequest stop{.currency_pair = instrument->pair,
                      .side = OrderSide::Sell,
                      .order_type = OrderType::stop_market(Direction::Down, 3000),
                      .time_in_force = TimeInForce::GTC,
                      .quantity = 1,
                      .price = 3000};
    const auto placed = zt_core::block_on((*rest)->unified_create_order(stop));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    EXPECT_EQ(placed->exchange_order_id.value, "trigger-1283294");

    const auto open = zt_core::block_on((*rest)->unified_get_open_orders(instrument->pair, instrument->extra));
    ASSERT_TRUE(open.has_value()) << open.error().to_string();
    ASSERT_EQ(open->size(), 1u);
    std::vector<std::string> left_out;
    for (const LeftOutOrder& order : open->left_out()) left_out.push_back(order.order_id);
    EXPECT_EQ(left_out, (std::vector<std::string>{"trigger-1283295", "trigger-1283294"}));
    const std::pair<std::string, StillOpen> asked[] = {
        {"trigger-1283293", StillOpen::Yes},
        {placed->exchange_order_id.value, StillOpen::NotKnown},
        {"trigger-1283295", StillOpen::NotKnown},
        {"trigger-1283296", StillOpen::No},
    };
    for (const auto& [id, answer] : asked) EXPECT_EQ(open->still_open({.order_id = id}), answer) << id;
  }
}

zt_testing::RecordedRequest request(std::string method, std::string path, std::string query, std::string body) {
  zt_testing::RecordedRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.query = std::move(query);
  r.target = r.query.empty() ? r.path : r.path + "?" + r.query;
  r.body = std::move(body);
  return r;
}

// The fake refuses, with Gate.io's labels, what the spot, futures and options pages say Gate.io refuses.
TEST(GateIoFake, RefusesWhatGateIoDocumentsItRefuses) {
  struct Row {
    std::string name;
    zt_testing::RecordedRequest request;
    std::optional<std::string> refused;  // the label; nullopt: taken
  };
  const std::string pair = "account=cross_margin&currency_pair=BTC_USDT";
  const std::string spot = R"("account":"cross_margin","amount":"1","currency_pair":"BTC_USDT","side":"buy")";
  const Row rows[] = {
      {"amendment body", request("PATCH", "/api/v4/spot/orders/1", pair, R"({"amount":"1","price":"2"})"),
       std::nullopt},
      {"amendment in the query", request("PATCH", "/api/v4/spot/orders/1", pair + "&amount=1&price=2", ""),
       "INVALID_REQUEST_BODY"},
      {"amendment of nothing", request("PATCH", "/api/v4/spot/orders/1", pair, "{}"), "INVALID_PARAM_VALUE"},
      {"amendment price as a number", request("PATCH", "/api/v4/spot/orders/1", pair, R"({"price":2})"),
       "INVALID_PARAM_VALUE"},
      {"amendment of the side", request("PATCH", "/api/v4/spot/orders/1", pair, R"({"price":"2","side":"buy"})"),
       "INVALID_REQUEST_BODY"},
      {"spot market fok",
       request("POST", "/api/v4/spot/orders", "", "{" + spot + R"(,"time_in_force":"fok","type":"market"})"),
       std::nullopt},
      {"spot market gtc",
       request("POST", "/api/v4/spot/orders", "", "{" + spot + R"(,"time_in_force":"gtc","type":"market"})"),
       "INVALID_PARAM_VALUE"},
      {"spot limit without a price", request("POST", "/api/v4/spot/orders", "", "{" + spot + "}"),
       "INVALID_PARAM_VALUE"},
      {"spot text without t-", request("POST", "/api/v4/spot/orders", "", "{" + spot + R"(,"price":"1","text":"abc"})"),
       "INVALID_PARAM_VALUE"},
      {"spot auto_borrow as text",
       request("POST", "/api/v4/spot/orders", "", "{" + spot + R"(,"auto_borrow":"true","price":"1"})"),
       "INVALID_PARAM_VALUE"},
      {"cancel without a pair", request("DELETE", "/api/v4/spot/orders/1", "account=cross_margin", ""),
       "MISSING_REQUIRED_PARAM"},
      {"futures market gtc",
       request("POST", "/api/v4/futures/usdt/orders", "",
               R"({"contract":"BTC_USDT","price":"0","size":1,"tif":"gtc"})"),
       "INVALID_PARAM_VALUE"},
      {"futures size as text",
       request("POST", "/api/v4/futures/usdt/orders", "", R"({"contract":"BTC_USDT","price":"1","size":"1"})"),
       "INVALID_PARAM_VALUE"},
      {"futures amendment of the time in force",
       request("PUT", "/api/v4/futures/btc/orders/1", "", R"({"price":"1","tif":"ioc"})"), "INVALID_REQUEST_BODY"},
      {"options fok",
       request("POST", "/api/v4/options/orders", "", R"({"contract":"BTC_USDT-C","price":"1","size":1,"tif":"fok"})"),
       "INVALID_PARAM_VALUE"},
      {"futures cancel-all by a spot side",
       request("DELETE", "/api/v4/futures/usdt/orders", "contract=BTC_USDT&side=buy", ""), "INVALID_PARAM_VALUE"},
      {"options list without a status", request("GET", "/api/v4/options/orders", "contract=BTC_USDT-C&limit=10", ""),
       "MISSING_REQUIRED_PARAM"},
      {"trigger at the market, gtc",
       request("POST", "/api/v4/futures/usdt/price_orders", "",
               R"({"initial":{"contract":"BTC_USDT","price":"0","size":1,"tif":"gtc"},)"
               R"("trigger":{"price":"1","rule":1}})"),
       "INVALID_PARAM_VALUE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto refusal = gateio_params::judge(row.request);
    ASSERT_EQ(refusal.has_value(), row.refused.has_value()) << (refusal ? refusal->message : "taken");
    if (refusal) {
      EXPECT_EQ(refusal->label, *row.refused) << refusal->message;
    }
  }
}

}  // namespace
}  // namespace gateio_markets_test
