// Order queries of the Bybit linear client: one order by id, and the open orders page by page with the guards
// that end a walk on a short page, an empty page, an empty cursor or a cursor already followed.
#include <gtest/gtest.h>

#include "bybit/linear/fake_bybit.hpp"
#include "zt_core/json/write.hpp"

namespace linear_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::json::Value;

// One page of GET /v5/order/realtime: `count` copies of the fixture's first order, numbered from `first`.
std::string orders_page(std::size_t count, std::string_view cursor, std::size_t first = 1,
                        std::string_view category = "linear") {
  auto reply = zt_core::json::from_str<Value>(fixture("http_get_order_realtime.json"));
  const Value record = reply->find("result")->find("list")->as_array().at(0);
  Value::Array list;
  for (std::size_t i = 0; i < count; ++i) {
    Value order = record;
    order.as_object()["orderId"] = "o-" + std::to_string(first + i);
    list.push_back(std::move(order));
  }
  return envelope(zt_core::json::to_string(Value::object(
      {{"nextPageCursor", std::string{cursor}}, {"category", std::string{category}}, {"list", std::move(list)}})));
}

// Pages served in turn; the last one again for any further request.
FakeBybit::Answer pages(std::vector<std::string> replies) {
  auto served = std::make_shared<std::size_t>(0);
  return [replies = std::move(replies), served](const RecordedRequest&) {
    return replies[std::min((*served)++, replies.size() - 1)];
  };
}

class BybitLinearQueries : public ::testing::Test {
 protected:
  BybitLinearQueries() : client_{make_client(fake_)}, before_{fake_.count()} {}

  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    const auto all = fake_.requests();
    for (std::size_t i = before_; i < all.size(); ++i) out.push_back(all[i].query);
    return out;
  }
  auto open_orders(std::optional<ExtraParams> extra = std::nullopt,
                   std::optional<CurrencyPair> pair = CurrencyPair::make("BTC", "USDT")) {
    return zt_core::block_on(client_->get_open_orders(std::move(pair), std::move(extra)));
  }

  FakeBybit fake_;
  std::shared_ptr<const linear::Client> client_;
  std::size_t before_;
};

TEST_F(BybitLinearQueries, GetsOneOrder) {
  fake_.serve("GET", "/v5/order/realtime", fixture("http_get_order_realtime.json"));
  const auto get = [&](OrderId id, std::optional<ExtraParams> extra = std::nullopt) {
    return zt_core::block_on(
        client_->get_order(CancelOrderRequest{CurrencyPair::make("BTC", "USDT"), std::move(id), std::move(extra)}));
  };
  auto order = get(ExchangeOrderId{"o-1"});
  ASSERT_TRUE(order.has_value()) << order.error().debug();
  EXPECT_EQ(fake_.last().query, "category=linear&orderId=o-1&symbol=BTCUSDT");
  EXPECT_EQ(order->exchange_order_id.value, "fd4300ae-7847-404e-b947-b46980a4d140");  // the first of two
  EXPECT_EQ(order->orig.list.size(), 2u);
  EXPECT_EQ(order->exchange, Exchange::BybitLinear);

  ASSERT_TRUE(get(ClientOrderId{"c-1"}, ExtraParams{{"orderId", "o-9"}, {"status", "New"}}).has_value());
  EXPECT_EQ(fake_.last().query, "category=linear&orderId=o-9&orderLinkId=c-1&symbol=BTCUSDT");

  const std::size_t sent = fake_.count();
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_order(
                CancelOrderRequest{std::nullopt, ExchangeOrderId{"o-1"}, ExtraParams{{"limit", "x"}}}))),
            "Symbol is required!");
  EXPECT_EQ(fake_.count(), sent);

  fake_.serve("GET", "/v5/order/realtime", orders_page(0, ""));
  EXPECT_EQ(message_of(get(ExchangeOrderId{"o-1"})), "Exchange returned an empty result");
}

TEST_F(BybitLinearQueries, FollowsPagesUntilAShortOne) {
  fake_.on("GET", "/v5/order/realtime", pages({orders_page(50, "p2%3D1"), orders_page(5, "p3", 51)}));
  auto orders = open_orders();
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  // Bybit's largest page (50), not its default of 20.
  EXPECT_EQ(queries(), (std::vector<std::string>{"category=linear&limit=50&symbol=BTCUSDT",
                                                 "category=linear&cursor=p2%3D1&limit=50&symbol=BTCUSDT"}));
  ASSERT_EQ(orders->size(), 55u);
  EXPECT_EQ(orders->front().exchange_order_id.value, "o-1");
  EXPECT_EQ(orders->back().exchange_order_id.value, "o-55");
  EXPECT_EQ(orders->back().orig.list.size(), 55u);
  EXPECT_EQ(orders->back().orig.next_page_cursor, "p3");
}

// 120 orders in pages of 50, each page after the first beginning with the last two orders of the page before
// (orders of one creation time, a batch's): each order is listed once, and every one of them. Before, the two
// served twice were listed twice each.
TEST_F(BybitLinearQueries, ListsAnOrderServedOnTwoPagesOnce) {
  fake_.on("GET", "/v5/order/realtime",
           pages({orders_page(50, "p2"), orders_page(50, "p3", 49), orders_page(24, "", 97)}));
  auto orders = open_orders();
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  EXPECT_EQ(queries().size(), 3u);
  std::vector<std::string> ids;
  for (const auto& order : *orders) ids.push_back(order.exchange_order_id.value);
  std::vector<std::string> once;
  for (std::size_t i = 1; i <= 120; ++i) once.push_back("o-" + std::to_string(i));
  EXPECT_EQ(ids, once);
  EXPECT_TRUE(orders->complete());
}

TEST_F(BybitLinearQueries, PagingGuards) {
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    std::optional<ExtraParams> extra;
    std::size_t requests;
    std::size_t orders;
  };
  const Case cases[] = {
      {"a full page then an empty one", {orders_page(50, "p2"), orders_page(0, "p3")}, std::nullopt, 2, 50},
      {"a full page without a cursor", {orders_page(50, "")}, std::nullopt, 1, 50},
      {"the caller's page size", {orders_page(5, "p2"), orders_page(4, "p3", 6)}, ExtraParams{{"limit", "+5"}}, 2, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.on("GET", "/v5/order/realtime", pages(c.replies));
    const std::size_t sent = fake_.count();
    auto orders = open_orders(c.extra);
    ASSERT_TRUE(orders.has_value()) << orders.error().debug();
    EXPECT_EQ(fake_.count() - sent, c.requests);
    EXPECT_EQ(orders->size(), c.orders);
  }
  EXPECT_EQ(queries().back(), "category=linear&cursor=p2&limit=+5&symbol=BTCUSDT");
}

// A cursor named again would leave the rest of the list unread: the list fails rather than pass for whole.
TEST_F(BybitLinearQueries, FailsOnACursorNamedAgain) {
  for (const auto& [replies, extra] :
       {std::pair{std::vector{orders_page(50, "p2"), orders_page(50, "p2", 51)}, std::optional<ExtraParams>{}},
        std::pair{std::vector{orders_page(50, "start")}, std::optional{ExtraParams{{"cursor", "start"}}}}}) {
    fake_.on("GET", "/v5/order/realtime", pages(replies));
    auto orders = open_orders(extra);
    ASSERT_FALSE(orders.has_value());
    EXPECT_NE(orders.error().message().find("named the cursor"), std::string::npos) << orders.error().message();
  }
}

TEST_F(BybitLinearQueries, UsesTheCallersCursorFirst) {
  fake_.on("GET", "/v5/order/realtime", pages({orders_page(50, "p2"), orders_page(1, "")}));
  ASSERT_TRUE(open_orders(ExtraParams{{"cursor", "start"}, {"openOnly", "0"}, {"orderFilter", "Order"},
                                      {"unknown", "x"}},
                          std::nullopt)
                  .has_value());
  EXPECT_EQ(queries(), (std::vector<std::string>{
                           "category=linear&cursor=start&limit=50&openOnly=0&orderFilter=Order&settleCoin=USDT",
                           "category=linear&cursor=p2&limit=50&openOnly=0&orderFilter=Order&settleCoin=USDT"}));
}

// Bybit lists linear open orders only for a symbol, a base coin or a settle coin: without any, each settle coin of
// the market's instruments is walked in turn and the orders joined.
TEST_F(BybitLinearQueries, WalksEverySettleCoinWithoutAPair) {
  FakeBybit fake;
  auto client = make_client(fake, "http_get_market_instruments_info_linear.json");  // settled in USDC and USDT
  fake.on("GET", "/v5/order/realtime", [](const RecordedRequest& r) {
    return r.query.find("settleCoin=USDC") != std::string::npos ? orders_page(1, "", 1) : orders_page(2, "", 2);
  });
  const std::size_t before = fake.count();
  auto orders = zt_core::block_on(client->get_open_orders(std::nullopt, ExtraParams{{"openOnly", "0"}}));
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size() - before, 2u);
  EXPECT_EQ(sent[before].query, "category=linear&limit=50&openOnly=0&settleCoin=USDC");
  EXPECT_EQ(sent[before + 1].query, "category=linear&limit=50&openOnly=0&settleCoin=USDT");
  ASSERT_EQ(orders->size(), 3u);
  EXPECT_EQ(orders->front().exchange_order_id.value, "o-1");
  EXPECT_EQ(orders->back().exchange_order_id.value, "o-3");
  EXPECT_EQ(orders->back().orig.list.size(), 3u);

  struct Case {
    ExtraParams extra;
    std::string query;
  };
  const Case named[] = {
      {{{"baseCoin", "BTC"}}, "baseCoin=BTC&category=linear&limit=50"},
      {{{"settleCoin", "USDC"}}, "category=linear&limit=50&settleCoin=USDC"},
  };
  for (const Case& c : named) {
    SCOPED_TRACE(c.query);
    const std::size_t sent_before = fake.count();
    ASSERT_TRUE(zt_core::block_on(client->get_open_orders(std::nullopt, c.extra)).has_value());
    EXPECT_EQ(fake.count() - sent_before, 1u);
    EXPECT_EQ(fake.last().query, c.query);
  }
}

TEST_F(BybitLinearQueries, RefusesBadParametersBeforeSending) {
  fake_.serve("GET", "/v5/order/realtime", orders_page(1, ""));
  struct Case {
    ExtraParams extra;
    std::string message;
  };
  const Case cases[] = {
      {{{"limit", "0"}}, "Invalid limit request params input, must within 1 to 50!"},
      {{{"limit", "51"}}, "Invalid limit request params input, must within 1 to 50!"},
      {{{"limit", "x"}}, "Unable to parse limit value: \"x\", error: ParseIntError { kind: InvalidDigit }"},
      {{{"limit", "300"}}, "Unable to parse limit value: \"300\", error: ParseIntError { kind: PosOverflow }"},
      {{{"openOnly", "3"}}, "Invalid openOnly request params input, only 0,1,2 are valid!"},
      {{{"openOnly", "-1"}}, "Unable to parse openOnly value: \"-1\", error: ParseIntError { kind: InvalidDigit }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(message_of(open_orders(c.extra)), c.message);
  }
  EXPECT_TRUE(queries().empty());
}

TEST_F(BybitLinearQueries, TakesTheMarketFromTheCategory) {
  fake_.serve("GET", "/v5/order/realtime", orders_page(1, "", 1, "spot"));
  auto orders = open_orders();
  ASSERT_TRUE(orders.has_value());
  EXPECT_EQ(orders->at(0).exchange, Exchange::BybitSpot);
  fake_.serve("GET", "/v5/order/realtime", orders_page(0, "", 1, "futures"));
  EXPECT_EQ(message_of(open_orders()), "Unknown category: \"futures\"");

  std::string no_cursor = orders_page(1, "");
  no_cursor.replace(no_cursor.find(R"(,"nextPageCursor":"")"), 20, "");
  fake_.serve("GET", "/v5/order/realtime", no_cursor);
  EXPECT_TRUE(message_of(open_orders()).starts_with(
      "Type: ParsingError Message: Unable to parse order: Error(\"missing field `nextPageCursor`\""));
}

}  // namespace
}  // namespace linear_test
