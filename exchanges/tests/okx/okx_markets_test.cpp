// Every OKX market the factory builds, against the fake OKX service that judges each route by OKX's page: what a
// market's record declares goes out in OKX's form, single and in a batch, and what OKX would refuse is refused
// before anything is signed. Beside them, the fake's own tables refuse what OKX documents it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "params/okx_params.hpp"
#include "support/market_fakes.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/runtime.hpp"

namespace okx_markets_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::json::Value;

struct Market {
  Exchange market;
  double quantity;
  double price;
};
constexpr Market kMarkets[] = {{Exchange::OkxLinear, 0.02, 30000}, {Exchange::OkxInverse, 300, 30000},
                               {Exchange::OkxOption, 0.3, 0.0125}, {Exchange::OkxSpot, 0.5, 30000},
                               {Exchange::OkxSpotMargin, 0.5, 30000}};

const Market& market_of(Exchange market) {
  for (const Market& m : kMarkets)
    if (m.market == market) return m;
  throw std::invalid_argument("no OKX market row");
}

OrderRequest order_of(const Market& market) {
  const auto instrument = market_fakes::instrument_of(market.market);
  if (!instrument) throw std::invalid_argument("no instrument for the market");
  return OrderRequest{.currency_pair = instrument->pair,
                      .side = OrderSide::Buy,
                      .order_type = OrderType::limit(),
                      .quantity = market.quantity,
                      .price = market.price,
                      .extra_params = instrument->extra};
}

// The market's fake with its order routes answering one accepted order.
std::unique_ptr<market_fakes::MarketFake> fake_with_orders(Exchange market) {
  auto fake = market_fakes::fake_of(market);
  fake->serve("POST", "/api/v5/trade/order", fake->fixture("http_post_trade_order.json"));
  const std::string accepted =
      R"({"code":"0","msg":"","data":[{"clOrdId":"","ordId":"1","tag":"","sCode":"0","sMsg":""}]})";
  fake->serve("POST", "/api/v5/trade/batch-orders", accepted);
  fake->serve("POST", "/api/v5/trade/cancel-order", fake->fixture("http_post_trade_cancel_order.json"));
  fake->serve("POST", "/api/v5/trade/cancel-batch-orders", accepted);
  return fake;
}

// The member `key` of the order a request sent (the first entry of a batch), or nullopt when it is absent.
std::optional<Value> member_sent(const market_fakes::RecordedRequest& request, std::string_view key) {
  auto body = zt_core::json::from_str<Value>(request.body);
  if (!body) return std::nullopt;
  const Value& order = body->is_array() ? body->as_array().front() : *body;
  const Value* member = order.find(key);
  return member == nullptr ? std::nullopt : std::optional<Value>{*member};
}

struct Expect {
  std::string_view key;
  std::optional<Value> value;  // nullopt: the member is not sent
};

struct Case {
  std::string name;
  Exchange market;
  std::function<void(OrderRequest&)> change;
  std::vector<Expect> sent;     // each member as sent, its JSON type included
  std::string refused = {};     // else: the refusal, and nothing is sent
};

void reduce(OrderRequest& r) { r.reduce_only = true; }
void reduce_in_hedge(OrderRequest& r) { r.reduce_only = r.hedge_mode = true; }
void maker(OrderRequest& r) { r.order_type = OrderType::of(OrderTypeKind::LimitMaker); }
void nothing(OrderRequest&) {}

const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      // OKX requires "tdMode" on every order: each market's own, options isolated unless the caller names one.
      {"linear mode", Exchange::OkxLinear, nothing, {{"tdMode", Value{"cross"}}}},
      {"inverse mode", Exchange::OkxInverse, nothing, {{"tdMode", Value{"cross"}}}},
      {"option mode", Exchange::OkxOption, nothing, {{"tdMode", Value{"isolated"}}, {"posSide", std::nullopt}}},
      {"option named mode", Exchange::OkxOption,
       [](OrderRequest& r) { r.extra_params->insert_or_assign("tradeMode", "cross"); },
       {{"tdMode", Value{"cross"}}}},
      {"spot mode", Exchange::OkxSpot, nothing, {{"tdMode", Value{"cash"}}}},
      {"spot margin mode", Exchange::OkxSpotMargin, nothing, {{"tdMode", Value{"cross"}}}},
      // "reduceOnly" is a JSON boolean, for swaps in net mode; in hedge mode "posSide" names the side closed.
      {"linear reduce-only", Exchange::OkxLinear, reduce, {{"reduceOnly", Value{true}}, {"posSide", std::nullopt}}},
      {"linear reduce-only in hedge mode", Exchange::OkxLinear, reduce_in_hedge,
       {{"reduceOnly", std::nullopt}, {"posSide", Value{"short"}}}},
      {"inverse reduce-only", Exchange::OkxInverse, reduce, {{"reduceOnly", Value{true}}, {"posSide", std::nullopt}}},
      {"inverse reduce-only in hedge mode", Exchange::OkxInverse, reduce_in_hedge,
       {{"reduceOnly", std::nullopt}, {"posSide", Value{"short"}}}},
      // Margin orders take it too, and margin has no long/short mode.
      {"spot margin reduce-only", Exchange::OkxSpotMargin, reduce, {{"reduceOnly", Value{true}}}},
      {"spot margin reduce-only in hedge mode", Exchange::OkxSpotMargin, reduce_in_hedge,
       {{"reduceOnly", Value{true}}, {"posSide", std::nullopt}}},
      // Neither options nor a spot market's own orders take it.
      {"option reduce-only", Exchange::OkxOption, reduce, {},
       "OkxOption does not take reduce-only orders: nothing was sent"},
      {"spot reduce-only", Exchange::OkxSpot, reduce, {}, "OkxSpot does not take reduce-only orders: nothing was sent"},
      // A maker-only order on the coin-margined swaps is a limit order at its price.
      {"inverse limit maker", Exchange::OkxInverse, maker,
       {{"ordType", Value{"post_only"}}, {"sz", Value{"3"}}, {"px", Value{"30000"}}}},
      {"linear limit maker", Exchange::OkxLinear, maker, {{"ordType", Value{"post_only"}}}},
      {"banAmend", Exchange::OkxLinear,
       [](OrderRequest& r) { r.extra_params = ExtraParams{{"banAmend", "true"}}; },
       {{"banAmend", Value{true}}}},
  };
  return kCases;
}

// One case: the order placed alone and in a batch, each request's members as the case states them.
void check_case(const Case& c) {
  auto fake = fake_with_orders(c.market);
  auto rest = market_fakes::connect(*fake);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  OrderRequest request = order_of(market_of(c.market));
  c.change(request);
  const std::size_t before = fake->requests().size();
  const auto placed = zt_core::block_on((*rest)->unified_create_order(request));
  const auto batch = zt_core::block_on((*rest)->unified_batch_create_order({request}));
  const auto sent = fake->requests_after(before);
  if (!c.refused.empty()) {
    ASSERT_FALSE(placed.has_value());
    EXPECT_NE(placed.error().to_string().find(c.refused), std::string::npos) << placed.error().to_string();
    EXPECT_FALSE(batch.has_value());
    EXPECT_TRUE(sent.empty()) << sent.front().body;
    return;
  }
  ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
  ASSERT_TRUE(batch.has_value()) << batch.error().to_string();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request_sent : sent) {
    SCOPED_TRACE(request_sent.path);
    for (const Expect& e : c.sent) {
      SCOPED_TRACE(e.key);
      const auto member = member_sent(request_sent, e.key);
      EXPECT_EQ(member.has_value(), e.value.has_value()) << request_sent.body;
      if (member && e.value) {
        EXPECT_EQ(zt_core::json::to_string(*member), zt_core::json::to_string(*e.value));
      }
    }
  }
}

TEST(OkxMarkets, SendWhatTheirRecordsDeclareInOkxsForm) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    check_case(c);
  }
}

// "clOrdId": "A combination of case-sensitive alphanumerics, all numbers, or all letters of up to 32 characters"
// ("Place order"), the id an order is then cancelled by: an id OKX would not take is refused before signing, in an
// order, a batch or a cancel, on every market.
TEST(OkxMarkets, RefuseAClientIdOkxWouldNotTakeUnsigned) {
  for (const Market& market : kMarkets) {
    SCOPED_TRACE(to_string(market.market));
    auto fake = fake_with_orders(market.market);
    auto rest = market_fakes::connect(*fake);
    ASSERT_TRUE(rest.has_value()) << rest.error().message();
    const auto instrument = market_fakes::instrument_of(market.market);
    for (const std::string& id : {std::string(33, 'a'), std::string{"a-b"}, std::string{"a_b"},
                                 std::string{"my order"}, std::string{}}) {
      SCOPED_TRACE("\"" + id + "\"");
      OrderRequest request = order_of(market);
      request.client_order_id = ClientOrderId{id};
      const CancelOrderRequest cancel{.currency_pair = instrument->pair,
                                      .order_id = ClientOrderId{id},
                                      .extra_params = instrument->extra};
      const std::size_t before = fake->requests().size();
      const auto placed = zt_core::block_on((*rest)->unified_create_order(request));
      ASSERT_FALSE(placed.has_value());
      EXPECT_NE(placed.error().to_string().find("nothing was sent"), std::string::npos) << placed.error().to_string();
      EXPECT_FALSE(zt_core::block_on((*rest)->unified_batch_create_order({request})).has_value());
      const auto cancelled = zt_core::block_on((*rest)->unified_cancel_order(cancel));
      ASSERT_FALSE(cancelled.has_value());
      EXPECT_NE(cancelled.error().to_string().find("nothing was sent"), std::string::npos)
          << cancelled.error().to_string();
      EXPECT_FALSE(zt_core::block_on((*rest)->unified_batch_cancel_order({cancel})).has_value());
      EXPECT_TRUE(fake->requests_after(before).empty()) << "an id OKX would not take went out";
    }
    OrderRequest longest = order_of(market);
    longest.client_order_id = ClientOrderId{std::string(32, 'Z')};
    const std::size_t before = fake->requests().size();
    const auto placed = zt_core::block_on((*rest)->unified_create_order(longest));
    ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
    const auto sent = fake->requests_after(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(market_fakes::text_sent(sent.back(), "clOrdId"), std::string(32, 'Z'));
  }
}

zt_testing::RecordedRequest post(std::string path, std::string body) {
  zt_testing::RecordedRequest r;
  r.method = "POST";
  r.path = std::move(path);
  r.target = r.path;
  r.body = std::move(body);
  return r;
}

// The fake refuses, in OKX's codes, what the "Place order", "Cancel order" and "Amend order" pages say OKX refuses:
// a row names the code and a part of the reason.
TEST(OkxFake, RefusesWhatOkxDocumentsItRefuses) {
  struct Row {
    std::string name;
    std::string path;
    std::string body;
    std::optional<std::pair<std::string, std::string>> refused;  // code and reason; nullopt: taken
  };
  using Refused = std::pair<std::string, std::string>;
  const std::string swap = R"("instId":"BTC-USDT-SWAP","ordType":"limit","px":"1","side":"buy","sz":"1")";
  const std::string option = R"("instId":"BTC-USD-240329-50000-C","ordType":"limit","px":"1","side":"buy","sz":"1")";
  const Row rows[] = {
      {"complete", "/api/v5/trade/order", "{" + swap + R"(,"tdMode":"cross"})", std::nullopt},
      {"no tdMode", "/api/v5/trade/order", "{" + swap + "}", Refused{"51000", "tdMode is required"}},
      {"unknown tdMode", "/api/v5/trade/order", "{" + swap + R"(,"tdMode":"margin"})",
       Refused{"51000", R"(tdMode: "margin" is not one of)"}},
      {"bad clOrdId", "/api/v5/trade/order", "{" + swap + R"(,"clOrdId":"a-b","tdMode":"cross"})",
       Refused{"51000", "Parameter clOrdId error"}},
      {"long clOrdId", "/api/v5/trade/order",
       "{" + swap + R"(,"clOrdId":")" + std::string(33, 'a') + R"(","tdMode":"cross"})",
       Refused{"51000", "Parameter clOrdId error"}},
      {"reduceOnly as text", "/api/v5/trade/order", "{" + swap + R"(,"reduceOnly":"true","tdMode":"cross"})",
       Refused{"51000", "reduceOnly must be a JSON boolean"}},
      {"reduce-only option", "/api/v5/trade/order", "{" + option + R"(,"reduceOnly":true,"tdMode":"isolated"})",
       Refused{"51205", "Reduce Only is not available."}},
      {"option position side", "/api/v5/trade/order", "{" + option + R"(,"posSide":"long","tdMode":"isolated"})",
       Refused{"51000", "Parameter posSide error"}},
      {"option market order", "/api/v5/trade/order",
       R"({"instId":"BTC-USD-240329-50000-C","ordType":"market","side":"buy","sz":"1","tdMode":"isolated"})",
       Refused{"51000", "Parameter ordType error"}},
      {"limit without a price", "/api/v5/trade/order",
       R"({"instId":"BTC-USDT-SWAP","ordType":"fok","side":"buy","sz":"1","tdMode":"cross"})",
       Refused{"51000", "a limit order names its price"}},
      {"batch entry without tdMode", "/api/v5/trade/batch-orders",
       "[{" + swap + R"(,"tdMode":"cross"},{)" + swap + "}]", Refused{"51000", "[1].tdMode is required"}},
      {"cancel by bad clOrdId", "/api/v5/trade/cancel-order", R"({"clOrdId":"a-b","instId":"BTC-USDT-SWAP"})",
       Refused{"51000", "Parameter clOrdId error"}},
      {"cancel without an id", "/api/v5/trade/cancel-order", R"({"instId":"BTC-USDT-SWAP"})",
       Refused{"51000", "either ordId or clOrdId is required"}},
      {"amend nothing", "/api/v5/trade/amend-order", R"({"instId":"BTC-USDT-SWAP","ordId":"1"})",
       Refused{"51000", "an amendment names a new size or price"}},
      {"amend the order type", "/api/v5/trade/amend-order",
       R"({"instId":"BTC-USDT-SWAP","newPx":"1","ordId":"1","ordType":"limit"})",
       Refused{"51000", "ordType is not a parameter the venue takes"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto refusal = okx_params::judge(post(row.path, row.body));
    ASSERT_EQ(refusal.has_value(), row.refused.has_value()) << (refusal ? refusal->message : "taken");
    if (!refusal) continue;
    EXPECT_EQ(refusal->code, row.refused->first);
    EXPECT_NE(refusal->message.find(row.refused->second), std::string::npos) << refusal->message;
    EXPECT_TRUE(refusal->per_order);
  }
}

}  // namespace
}  // namespace okx_markets_test
