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
using zt_core::domain::exchanges::entities::ClientOrderId;
using zt_core::domain::exchanges::entities::ExchangeOrderId;
using zt_core::domain::exchanges::entities::OrderId;
using zt_core::domain::exchanges::entities::OrderTypeKind;

using QueriedOrder = UnifiedOrder<GetOrderResult>;
using QueriedOrders = std::vector<QueriedOrder>;

OrderRequest limit_buy(CurrencyPair pair, std::optional<ExtraParams> extra = std::nullopt) {
  return OrderRequest{.currency_pair = std::move(pair),
                      .side = OrderSide::Buy,
                      .order_type = OrderType::limit(),
                      .time_in_force = TimeInForce::PostOnly,
                      .quantity = 0.01,
                      .client_order_id = std::nullopt,
                      .price = 40000.5,
                      .reduce_only = true,
                      .extra_params = std::move(extra)};
}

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

TEST(OrderConversions, CreateAndReplaceTakeTheRestFromTheRequest) {
  auto reply = read_reply<CreateOrderResult>("http_post_order_create.json");
  auto linear = into_unified(reply, limit_buy(CurrencyPair{"BTC", "USDT"}), Exchange::BybitLinear);
  ASSERT_TRUE(linear.has_value()) << linear.error().message();
  EXPECT_EQ(*linear, (UnifiedOrder<CreateOrderResult>{.exchange_order_id = ExchangeOrderId{"1321003749386327552"},
                                                      .client_order_id = ClientOrderId{"spot-test-postonly"},
                                                      .symbol = "BTC/USDT",
                                                      .time_in_force = TimeInForce::PostOnly,
                                                      .side = OrderSide::Buy,
                                                      .order_type = OrderType::limit(),
                                                      .exchange = Exchange::BybitLinear,
                                                      .price = 40000.5,
                                                      .quantity = 0.01,
                                                      .is_reduce_only = true,
                                                      .orig = reply.result}));
  EXPECT_EQ(into_unified(reply, limit_buy(CurrencyPair{"BTC", ""}), Exchange::BybitSpot)->symbol, "BTC");

  auto amended = read_reply<ReplaceOrderResult>("http_post_order_amend.json");
  const ReplaceOrderRequest replace{.currency_pair = CurrencyPair{"ETH", "USDT"},
                                    .side = OrderSide::Sell,
                                    .quantity = 2,
                                    .order_id = OrderId{ExchangeOrderId{"c6f055d9-7f21-4079-913d-e6523a9cfffa"}},
                                    .price = 1800,
                                    .time_in_force = TimeInForce::IOC};
  auto replaced = into_unified(amended, replace, Exchange::BybitLinear);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  EXPECT_EQ(*replaced, (UnifiedOrder<ReplaceOrderResult>{.exchange_order_id = ExchangeOrderId{amended.result.order_id},
                                                         .client_order_id = ClientOrderId{"linear-004"},
                                                         .symbol = "ETH/USDT",
                                                         .side = OrderSide::Sell,
                                                         .exchange = Exchange::BybitLinear,
                                                         .price = 1800,
                                                         .quantity = 2,
                                                         .is_reduce_only = false,
                                                         .orig = amended.result}));

  auto cancelled = cancel_into_unified(read_reply<CancelOrderResult>("http_post_order_cancel.json"),
                                       Exchange::BybitInverse);
  EXPECT_EQ(cancelled, (UnifiedOrder<CancelOrderResult>{
                           .exchange_order_id = ExchangeOrderId{"c6f055d9-7f21-4079-913d-e6523a9cfffa"},
                           .client_order_id = ClientOrderId{""},
                           .exchange = Exchange::BybitInverse,
                           .orig = CancelOrderResult{"c6f055d9-7f21-4079-913d-e6523a9cfffa", ""}}));
}

TEST(OrderConversions, OptionSymbolsNameAnInstrument) {
  struct Case {
    std::optional<ExtraParams> extra;
    std::string want;  // "!" + the start of the refusal
  };
  const std::string dec29 = "1703836800000";  // 2023-12-29T08:00:00Z
  const std::string jan5 = "1704441600000";   // 2024-01-05T08:00:00Z
  const auto extra = [](std::string delivery, std::string price, std::string type) {
    return ExtraParams{{"option_delivery_date", delivery}, {"option_price", price}, {"option_type", type}};
  };
  const Case cases[] = {
      {extra(dec29, "40000", "Call"), "BTC-29DEC23-40000-C"},
      {extra(dec29, "40000", "put"), "BTC-29DEC23-40000-P"},
      {extra(dec29, "40000", "C"), "BTC-29DEC23-40000-C"},
      {extra(dec29, "40000", "p"), "BTC-29DEC23-40000-P"},
      // The day is never padded: " 5JAN24" names no instrument and puts a space into the URI.
      {extra(jan5, "40000", "CALL"), "BTC-5JAN24-40000-C"},
      {ExtraParams{{"option_price", "40000"}}, "BTC--40000-"},  // a missing part stays empty
      {std::nullopt, "BTC---"},
      // Refused instead of becoming a put.
      {extra(dec29, "40000", "x"), "!invalid option_type \"x\": expected c, call, p or put"},
      {extra(dec29, "40000", ""), "!invalid option_type \"\""},
      {extra("29DEC23", "40000", "c"), "!invalid option_delivery_date of the option: "},
  };
  auto reply = read_reply<CreateOrderResult>("http_post_order_create.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto order = into_unified(reply, limit_buy(CurrencyPair{"BTC", "USDT"}, c.extra), Exchange::BybitOption);
    auto symbol = option_symbol(CurrencyPair{"BTC", "USDT"}, c.extra);
    if (c.want.starts_with('!')) {
      ASSERT_FALSE(order.has_value());
      EXPECT_EQ(order.error().message().substr(0, c.want.size() - 1), c.want.substr(1));
      EXPECT_FALSE(symbol.has_value());
    } else {
      ASSERT_TRUE(order.has_value()) << order.error().message();
      EXPECT_EQ(order->symbol, c.want);
      EXPECT_EQ(symbol, c.want);
    }
  }
}

TEST(OrderConversions, QueriesTakeTheExchangeFromTheCategory) {
  const GetOrderResult result = read_reply<GetOrderResult>("http_get_order_realtime.json").result;
  auto first = into_unified<QueriedOrder>(result);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(*first, (QueriedOrder{.exchange_order_id = ExchangeOrderId{"fd4300ae-7847-404e-b947-b46980a4d140"},
                                  .client_order_id = ClientOrderId{"test-000005"},
                                  .symbol = "ETHUSDT",
                                  .time_in_force = TimeInForce::GTC,
                                  .side = OrderSide::Buy,
                                  .order_type = OrderType::limit(),
                                  .exchange = Exchange::BybitLinear,
                                  .price = 1600,
                                  .quantity = 0.1,
                                  .is_reduce_only = false,
                                  .orig = result}));

  auto all = into_unified<QueriedOrders>(result);
  ASSERT_TRUE(all.has_value()) << all.error().message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].time_in_force, TimeInForce::IOC);  // the list keeps a block-trade order's own
  EXPECT_EQ((*all)[1].side, OrderSide::Sell);
  EXPECT_EQ((*all)[1].orig, result);

  GetOrderResult block_first = result;
  std::swap(block_first.list[0], block_first.list[1]);
  block_first.category = "spot";
  auto block = into_unified<QueriedOrder>(block_first);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->time_in_force, TimeInForce::PostOnly);  // the single query makes it post-only
  EXPECT_EQ(block->exchange, Exchange::BybitSpot);

  GetOrderResult empty = result;
  empty.list.clear();
  EXPECT_EQ(into_unified<QueriedOrder>(empty).error().message(), "Exchange returned an empty result");
  EXPECT_TRUE(into_unified<QueriedOrders>(empty)->empty());
  empty.category = "futures";
  EXPECT_EQ(into_unified<QueriedOrders>(empty).error().message(), "Unknown category: \"futures\"");
  GetOrderResult odd = result;
  odd.category = "Linear\n";
  EXPECT_EQ(into_unified<QueriedOrder>(odd).error().message(), "Unknown category: \"Linear\\n\"");
}

TEST(OrderConversions, BatchesSplitAcceptedFromRefusedEntries) {
  const std::vector<zt_exchanges::common::EntryIds> two(2), one(1), three(3);
  auto created = into_unified(two, read_reply<CreateBatchOrderInfo>("http_post_order_create_batch.json"),
                              Exchange::BybitLinear);
  ASSERT_EQ(created.done.size(), 1u);
  EXPECT_EQ(created.done[0].symbol, "BTCUSDT");  // Bybit's own symbol text
  EXPECT_EQ(created.done[0].side, std::nullopt);
  EXPECT_EQ(created.done[0].price, std::nullopt);
  EXPECT_EQ(created.done[0].orig.create_at, "1713434102752");
  // Refused in retExtInfo: failed with Bybit's code and text, never an order with empty ids.
  EXPECT_EQ(created.failed,
            (std::vector<zt_exchanges::common::FailedEntry>{{1, 10001, "params error: qty invalid"}}));

  auto cancelled = cancel_into_unified(one, read_reply<CancelBatchOrderInfo>("http_post_order_cancel_batch.json"),
                                       Exchange::BybitOption);
  ASSERT_EQ(cancelled.done.size(), 1u);
  EXPECT_TRUE(cancelled.failed.empty());
  EXPECT_EQ(cancelled.done[0].symbol, "BTC-29DEC23-40000-C");
  EXPECT_EQ(cancelled.done[0].exchange, Exchange::BybitOption);

  auto replaced = replace_into_unified(one, read_reply<ReplaceBatchOrderInfo>("http_post_order_amend_batch.json"),
                                       Exchange::BybitLinear);
  ASSERT_EQ(replaced.done.size(), 1u);
  EXPECT_EQ(replaced.done[0].exchange_order_id, ExchangeOrderId{"b15a4cd4-7f72-4f4d-b3d6-1e8e2c4bc8a0"});

  // Entries pair with retExtInfo by position, a code given as text read the same way; an entry retExtInfo says
  // nothing of is not known, even one that carries an order id.
  Response<CreateBatchOrderInfo> reply = read_reply<CreateBatchOrderInfo>("http_post_order_create_batch.json");
  reply.result.list.push_back(reply.result.list[0]);
  reply.ret_ext_info["list"].as_array()[0].as_object()["code"] = "110007";
  auto mixed = into_unified(three, reply, Exchange::BybitLinear);
  EXPECT_TRUE(mixed.done.empty());
  ASSERT_EQ(mixed.failed.size(), 2u);
  EXPECT_EQ(mixed.failed[0], (zt_exchanges::common::FailedEntry{0, 110007, "OK"}));
  ASSERT_EQ(mixed.unknown.size(), 1u);
  EXPECT_EQ(mixed.unknown[0].index, 2u);
}

}  // namespace
}  // namespace bybit_test
