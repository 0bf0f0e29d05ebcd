// Reading one order back by its id: the open orders first, the history once it is closed, and the record in the
// form of the private stream's order topic, against a fake Bybit that checks key, signature and category.
#include "zt_exchanges/bybit/order_lookup.hpp"

#include <gtest/gtest.h>

#include "bybit/fake_bybit.hpp"
#include "zt_core/runtime.hpp"

namespace bybit_test {
namespace {

using zt_core::domain::exchanges::entities::Environment;
using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::ExchangeCredentials;
using zt_exchanges::bybit::OrderLookup;
namespace stream = ::bybit::ws::models;

const std::string kEmptyList = envelope(R"({"category":"linear","list":[],"nextPageCursor":""})");

std::shared_ptr<const OrderLookup> lookup(Exchange exchange = Exchange::BybitLinear) {
  auto made = OrderLookup::create(ExchangeCredentials::from_exchange_public(
      exchange, Environment::Mainnet, std::string{kKey}, std::string{kSecret}));
  if (!made) throw std::runtime_error(made.error().message());
  return *made;
}

TEST(BybitOrderLookup, ReadsAnOpenOrderThenAClosedOneAndSaysWhenThereIsNone) {
  FakeBybit fake;
  fake.serve("GET", "/v5/order/realtime", fixture("http_get_order_realtime.json"));
  fake.serve("GET", "/v5/order/history", kEmptyList);
  const auto orders = lookup();

  auto open = zt_core::block_on(orders->find("ETHUSDT", "fd4300ae-7847-404e-b947-b46980a4d140"));
  ASSERT_TRUE(open) << open.error().message();
  ASSERT_TRUE(*open);
  EXPECT_EQ((*open)->category, "linear");
  EXPECT_EQ((*open)->order_link_id, "test-000005");
  EXPECT_EQ((*open)->order_status, stream::OrderStatus::New);
  EXPECT_EQ((*open)->position_idx, 1);
  EXPECT_EQ((*open)->qty, 0.1);
  EXPECT_EQ((*open)->cum_exec_qty, 0.0);
  EXPECT_FALSE((*open)->avg_price);
  EXPECT_EQ((*open)->updated_time, 1684738540561u);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.last().path, "/v5/order/realtime");
  EXPECT_EQ(fake.last().query, "category=linear&orderId=fd4300ae-7847-404e-b947-b46980a4d140&symbol=ETHUSDT");

  // No longer open: the history has it.
  fake.serve("GET", "/v5/order/realtime", kEmptyList);
  fake.serve("GET", "/v5/order/history", fixture("http_get_order_history.json"));
  auto closed = zt_core::block_on(orders->find("BTCUSDT", "14bad3a1-6454-43d8-bcf2-5345896cf74d"));
  ASSERT_TRUE(closed) << closed.error().message();
  ASSERT_TRUE(*closed);
  EXPECT_EQ((*closed)->order_status, stream::OrderStatus::Filled);
  EXPECT_EQ((*closed)->cum_exec_qty, 0.003);
  EXPECT_EQ((*closed)->avg_price, 26864.4);
  EXPECT_EQ((*closed)->order_type, stream::OrderType::Limit);
  EXPECT_EQ((*closed)->updated_time, 1684476068372u);
  EXPECT_EQ(fake.last().path, "/v5/order/history");
  EXPECT_EQ(fake.last().query, "category=linear&orderId=14bad3a1-6454-43d8-bcf2-5345896cf74d&symbol=BTCUSDT");

  // Neither lists it (another order's record does not count).
  auto unknown = zt_core::block_on(orders->find("BTCUSDT", "0b1c2d3e"));
  ASSERT_TRUE(unknown) << unknown.error().message();
  EXPECT_FALSE(*unknown);

  // A refusal says nothing of the order: it is an error, and the history is not asked.
  const std::size_t asked = fake.count();
  fake.on("GET", "/v5/order/realtime", [](const RecordedRequest&) {
    return std::string{R"({"retCode":10016,"retMsg":"Internal server error.","result":{},"retExtInfo":{},"time":1})"};
  });
  auto failed = zt_core::block_on(orders->find("BTCUSDT", "14bad3a1-6454-43d8-bcf2-5345896cf74d"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("Internal server error."), std::string::npos) << failed.error().message();
  EXPECT_EQ(fake.count(), asked + 1);
}

// A classic account lists a spot stop only when asked for the conditional orders ("orderFilter" "StopOrder"): an
// open stop asked for without it would be unknown, and its trigger or fill during an outage lost.
TEST(BybitOrderLookup, FindsASpotStopAmongTheConditionalOrders) {
  FakeBybit fake{"spot", "5000"};
  const std::string empty = envelope(R"({"category":"spot","list":[],"nextPageCursor":""})");
  const std::string stop = fixture("http_get_order_realtime_spot.json");
  fake.on("GET", "/v5/order/realtime", [empty, stop](const RecordedRequest& r) {
    return r.query.find("orderFilter=StopOrder") != std::string::npos ? stop : empty;
  });
  fake.serve("GET", "/v5/order/history", empty);
  auto found = zt_core::block_on(lookup(Exchange::BybitSpot)->find("BTCUSDT", "1594330281584378625"));
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->order_id, "1594330281584378625");
  std::vector<std::string> asked;
  for (const auto& request : fake.requests()) asked.push_back(request.path + "?" + request.query);
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "/v5/order/realtime?category=spot&orderFilter=Order&orderId=1594330281584378625&symbol=BTCUSDT",
                       "/v5/order/realtime?category=spot&orderFilter=StopOrder&orderId=1594330281584378625&"
                       "symbol=BTCUSDT"}));
}

// A placement no answer has named yet is asked for by its client id.
TEST(BybitOrderLookup, FindsAnOrderByItsClientIdWhileItsIdIsUnknown) {
  FakeBybit fake;
  fake.serve("GET", "/v5/order/realtime", fixture("http_get_order_realtime.json"));
  auto found = zt_core::block_on(lookup()->find("ETHUSDT", "", "test-000005"));
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->order_id, "fd4300ae-7847-404e-b947-b46980a4d140");
  EXPECT_EQ(fake.last().query, "category=linear&orderLinkId=test-000005&symbol=ETHUSDT");
}

TEST(BybitOrderLookup, ReadsTheAccountsOwnCategoryAndRefusesOtherExchanges) {
  FakeBybit fake{"spot", "5000"};
  fake.serve("GET", "/v5/order/realtime", fixture("http_get_order_realtime_spot.json"));
  fake.serve("GET", "/v5/order/history", envelope(R"({"category":"spot","list":[],"nextPageCursor":""})"));
  auto spot = lookup(Exchange::BybitSpot);
  EXPECT_EQ(spot->category(), "spot");
  auto found = zt_core::block_on(spot->find("BTCUSDT", "1594330281584378625"));
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->category, "spot");
  EXPECT_EQ((*found)->order_id, "1594330281584378625");
  for (const auto& request : fake.requests()) EXPECT_NE(request.query.find("category=spot&"), std::string::npos);

  auto binance = OrderLookup::create(ExchangeCredentials::from_exchange_public(
      Exchange::BinanceSpot, Environment::Mainnet, std::string{kKey}, std::string{kSecret}));
  ASSERT_FALSE(binance);
  EXPECT_EQ(binance.error().message(), "binance_spot has no Bybit order records to read");
}

}  // namespace
}  // namespace bybit_test
