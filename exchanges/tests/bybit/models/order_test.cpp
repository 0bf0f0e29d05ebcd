// The Bybit order replies: the envelope, the order query and the batch results, as Bybit sends them and as
// they break; the raw values the connectors hand back; the conversions into unified orders.
#include <gtest/gtest.h>

#include <string>

#include "bybit/fixtures.hpp"
#include "zt_exchanges/bybit/models/order.hpp"
#include "zt_exchanges/bybit/models/response.hpp"

namespace bybit_test {
namespace {

namespace json = zt_core::json;
using namespace zt_exchanges::bybit::models;
using zt_core::domain::exchanges::entities::OrderTypeKind;

template <class T>
Response<T> read_reply(std::string_view name) {
  auto reply = json::from_str<Response<T>>(fixture(name));
  EXPECT_TRUE(reply.has_value()) << reply.error().to_string();
  return reply ? std::move(*reply) : Response<T>{};
}

TEST(OrderModels, ReadTheEnvelopeStrictly) {
  auto created = read_reply<CreateOrderResult>("http_post_order_create.json");
  EXPECT_EQ(created.result, (CreateOrderResult{"1321003749386327552", "spot-test-postonly"}));
  EXPECT_EQ(created.time, 1672211918471u);

  using Reply = Response<CreateOrderResult>;
  const std::string result = R"("result":{"orderId":"1","orderLinkId":""})";
  struct Case { std::string text; std::string_view error; };
  const Case cases[] = {
      {R"({"retCode":0,"retMsg":"OK",)" + result + R"(,"time":1})", "missing field `retExtInfo`"},
      {R"({"retCode":0,"retMsg":"OK",)" + result + R"(,"retExtInfo":{}})", "missing field `time`"},
      {R"({"retCode":2147483648,"retMsg":"OK",)" + result + R"(,"retExtInfo":{},"time":1})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"retCode":"0","retMsg":"OK",)" + result + R"(,"retExtInfo":{},"time":1})",
       "invalid type: string \"0\", expected i32"},
      {R"({"retCode":0,"retMsg":"OK","result":{"orderId":"1"},"retExtInfo":{},"time":1})",
       "missing field `orderLinkId`"},
      {R"([0,"OK",{"orderId":"1","orderLinkId":""},{}])", "invalid length 4, expected struct Response with 5 elements"},
      {R"("OK")", "invalid type: string \"OK\", expected struct Response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(read_error<Reply>(c.text).find(c.error), std::string::npos) << read_error<Reply>(c.text);
  }
  EXPECT_EQ(read_error<Reply>(R"([-1,"x",["1","2"],{"a":[null]},7])"), "ok");
}

TEST(OrderModels, ReadTheOrderQuery) {
  auto reply = read_reply<GetOrderResult>("http_get_order_realtime.json");
  ASSERT_EQ(reply.result.list.size(), 2u);
  const GetOrderData& first = reply.result.list[0];
  EXPECT_EQ(first.price, 1600.0);
  EXPECT_EQ(first.avg_price, std::nullopt);  // ""
  EXPECT_EQ(first.order_iv, std::nullopt);   // ""
  EXPECT_EQ(first.leaves_value, 160.0);
  EXPECT_EQ(first.created_time, 1684738540559u);  // text
  EXPECT_EQ(first.updated_time, 1684738540561u);  // number
  const GetOrderData& second = reply.result.list[1];
  EXPECT_EQ(second.order_type.kind, OrderTypeKind::BlockTradeLimit);
  EXPECT_EQ(second.trigger_direction, 2u);
  EXPECT_EQ(second.order_iv, 0.35);
  EXPECT_EQ(second.trigger_price, std::nullopt);

  // Each edit breaks one member of the first order.
  const std::string text = fixture("http_get_order_realtime.json");
  const auto edit = [&](std::string_view from, std::string_view to) {
    std::string out = text;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  struct Case { std::string text; std::string_view error; };
  const Case cases[] = {
      {edit(R"("avgPrice": "",)", R"("avgPrice": 5,)"), "invalid type: integer `5`, expected a string"},
      {edit(R"("price": "1600.00",)", R"("price": "",)"), "float"},
      {edit(R"("lastPriceOnCreated": "",)", ""), "missing field `lastPriceOnCreated`"},
      {edit(R"("reduceOnly": false,)", ""), "missing field `reduceOnly`"},
      {edit(R"("positionIdx": 1,)", R"("positionIdx": "1",)"), "expected u64"},
      {edit(R"("side": "Buy",)", R"("side": "Long",)"), "unknown variant `Long`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_NE(read_error<Response<GetOrderResult>>(c.text).find(c.error), std::string::npos)
        << read_error<Response<GetOrderResult>>(c.text);
  }
}

TEST(OrderModels, RawValuesHoldExactlyTheResultMembers) {
  EXPECT_EQ(json::to_string(json::to_value(CancelOrderResult{"", ""})), R"({"orderId":"","orderLinkId":""})");
  auto batch = read_reply<CreateBatchOrderInfo>("http_post_order_create_batch.json");
  ASSERT_EQ(batch.result.list.size(), 2u);
  EXPECT_EQ(json::to_value(batch.result.list[0]),
            json::Value::object({{"orderId", "b15a4cd4-7f72-4f4d-b3d6-1e8e2c4bc8a0"},
                                 {"orderLinkId", "batch-01"},
                                 {"category", "linear"},
                                 {"symbol", "BTCUSDT"},
                                 {"createAt", "1713434102752"}}));
  auto cancelled = read_reply<CancelBatchOrderInfo>("http_post_order_cancel_batch.json");
  ASSERT_EQ(cancelled.result.list.size(), 1u);
  EXPECT_EQ(json::to_string(json::to_value(cancelled.result.list[0])),
            R"({"category":"option","orderId":"5cf98d87-9d77-4b95-8b2b-6d1f4b0a11c5","orderLinkId":"opt-01",)"
            R"("symbol":"BTC-29DEC23-40000-C"})");
  EXPECT_EQ(read_error<Response<ReplaceBatchOrderInfo>>(fixture("http_post_order_amend_batch.json")), "ok");
  EXPECT_NE(read_error<CreateBatchOrderResult>(R"(["1","2","linear","X"])")
                .find("invalid length 4, expected struct CreateBatchOrderResult with 5 elements"),
            std::string::npos);
}

}  // namespace
}  // namespace bybit_test
