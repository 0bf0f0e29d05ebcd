// Placing KuCoin spot-margin orders: the margin body as bytes with borrowing always on, the checks made before
// anything is sent, the reply and its unified answer, and the replies that fail.
#include <gtest/gtest.h>

#include <map>

#include "kucoin/spotmargin/fake_spot_margin.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/log.hpp"

namespace kucoin_spot_margin_test {
namespace {

using entities::ClientOrderId;
using entities::Direction;
using entities::OrderType;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

TEST(KucoinSpotMarginPlaceOrder, SendsTheMarginBodyWithBorrowingAlwaysOn) {
  FakeKucoin fake;
  auto client = make_margin_client(fake);
  fake.serve("POST", "/api/v1/margin/order", fixture("http_post_api_v1_margin_order.json"));
  zt_core::log::ScopedCapture capture{std::string{margin::client::Market::kLogTarget}, zt_core::log::Level::Debug};

  // Neither the account nor the borrowing can be changed through the extra parameters.
  auto limit = order("BTC", 0.123456789);
  limit.client_order_id = ClientOrderId{"m-1"};
  limit.reduce_only = true;
  limit.extra_params = entities::ExtraParams{{"auto_borrow", "false"}, {"auto_repay", "true"}, {"tradeType", "TRADE"},
                                             {"stp", "CO"}, {"remark", "r"}};
  auto placed = zt_core::block_on(client->place_order(limit));
  ASSERT_TRUE(placed.has_value()) << placed.error().debug();
  EXPECT_EQ(fake.last().path, "/api/v1/margin/order");
  EXPECT_EQ(fake.last().body,
            R"({"autoBorrow":true,"clientOid":"m-1","price":"30000.5","remark":"r","side":"buy","size":"0.12345678",)"
            R"("stp":"CO","symbol":"BTC-USDT","timeInForce":"GTC","type":"limit"})");
  EXPECT_TRUE(capture.sink().contains("Raw response from [place_order]: status: 200"));
  EXPECT_EQ(placed->exchange, entities::Exchange::KucoinSpotMargin);
  EXPECT_EQ(placed->exchange_order_id.value, "5bd6e9286d99522a52e458df");
  EXPECT_EQ(placed->client_order_id.value, "m-1");
  EXPECT_EQ(placed->symbol, "BTC/USDT");
  EXPECT_EQ(placed->quantity, 0.123456789);  // the request's, not the cut size
  EXPECT_FALSE(placed->is_reduce_only.has_value());
  auto unified = zt_core::domain::exchanges::rest_caller::to_order_response(*placed);
  ASSERT_TRUE(unified.has_value());
  EXPECT_EQ(unified->exchange, entities::Exchange::KucoinSpotMargin);
  EXPECT_EQ(zt_core::json::to_string(unified->orig),
            R"({"borrow_size":"10.2","loan_apply_id":"600656d9a33ac90009de4f6f",)"
            R"("order_id":"5bd6e9286d99522a52e458df"})");

  // Without a client id a UUID is sent, and it is the one the answer names.
  auto market = order("ETH", 3.7, OrderType::market());
  market.post_only = true;
  auto generated = zt_core::block_on(client->place_order(market));
  ASSERT_TRUE(generated.has_value()) << generated.error().debug();
  auto body = zt_core::json::from_str<zt_core::json::Value>(fake.last().body).value();
  ASSERT_NE(body.find("clientOid"), nullptr);
  EXPECT_EQ(body.find("clientOid")->as_string().size(), 36u);
  EXPECT_EQ(generated->client_order_id.value, body.find("clientOid")->as_string());
  EXPECT_EQ(*body.find("autoBorrow"), zt_core::json::Value{true});  // booleans, as "Place Margin Order" has them
  EXPECT_EQ(*body.find("postOnly"), zt_core::json::Value{true});
  EXPECT_EQ(body.find("price"), nullptr);
}

TEST(KucoinSpotMarginPlaceOrder, RefusesBeforeSending) {
  FakeKucoin fake;
  auto client = make_margin_client(fake);
  const std::size_t sent = fake.count();
  const auto with_extra = [](std::string key, std::string value) {
    auto request = order("BTC", 1);
    request.extra_params = entities::ExtraParams{{std::move(key), std::move(value)}};
    return request;
  };
  struct Case {
    entities::OrderRequest request;
    std::string_view message;
  };
  const Case cases[] = {
      {order("DOGE", 1), R"(This currency pair is invalid: CurrencyPair { base: "DOGE", quote: "USDT" })"},
      {order("ETH", 0.00009), "The quantity is invalid: 9e-5, quantity must be within: 0.0001, and: 10000.0"},
      {order("BTC", 1, OrderType::stop_limit(Direction::Down, 29000)),
       "KucoinSpotMargin cannot place a StopLimit order: its trigger would not be sent and the order would execute "
       "at once"},
      {with_extra("iceberg", "yes"), R"(Unable to parse iceberg value: "yes", error: ParseBoolError)"},
      {with_extra("stp", "cn"), R"(Unable to parse stp value: "cn", error: expected one of CN, CO, CB, DC)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(message_of(zt_core::block_on(client->place_order(c.request))), c.message);
  }
  EXPECT_EQ(fake.count(), sent);
}

TEST(KucoinSpotMarginPlaceOrder, FailsForRefusedAndUnreadableReplies) {
  FakeKucoin fake;
  auto client = make_margin_client(fake);
  struct Case {
    std::string_view reply;
    ExchangeErrorKind kind;
    std::string_view message;  // the start of the message
    std::optional<std::int64_t> code;
  };
  const Case cases[] = {
      {R"({"code":"200002","msg":"Order size too small"})", ExchangeErrorKind::InvalidOrder, "Order size too small",
       200002},
      // A numeric code, or one without "msg", is judged by the same table.
      {R"({"code":200003,"msg":"n"})", ExchangeErrorKind::InvalidOrder, "n", 200003},
      {R"({"code":"400001"})", ExchangeErrorKind::Authentication, "", 400001},
      {R"({"code":"200000","data":{"id":"x"}})", ExchangeErrorKind::ParsingError,
       "Unable to parse margin order: Error(\"missing field `order_id`\"", std::nullopt},
      // A borrow size that is no number fails the reply, as any unreadable value does.
      {R"({"code":"200000","data":{"orderId":"o","borrowSize":"lots"}})", ExchangeErrorKind::ParsingError,
       "Unable to parse margin order: ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    fake.serve("POST", "/api/v1/margin/order", std::string{c.reply});
    auto placed = zt_core::block_on(client->place_order(order("BTC", 1)));
    ASSERT_NE(exchange_error(placed), nullptr);
    EXPECT_EQ(exchange_error(placed)->kind(), c.kind);
    EXPECT_TRUE(exchange_error(placed)->message.starts_with(c.message)) << exchange_error(placed)->message;
    EXPECT_EQ(exchange_error(placed)->code, c.code);
  }
}

}  // namespace
}  // namespace kucoin_spot_margin_test
