// Placing KuCoin spot orders: single and margin bodies as bytes, the checks made before anything is sent, the
// batch (one pair, refused entries reported as failed) and the unified answers.
#include <gtest/gtest.h>

#include "kucoin/spot/fake_spot.hpp"
#include "support/batch_checks.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_exchanges/common/batch.hpp"

namespace kucoin_spot_test {
namespace {

using entities::ClientOrderId;
using entities::Direction;
using entities::OrderType;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

TEST(KucoinSpotPlaceOrder, SendsTheCheckedBodyAndAnswersWithTheSentClientOid) {
  FakeKucoin fake;
  auto client = make_client(fake);
  fake.serve("POST", "/api/v1/orders", fixture("http_post_api_v1_orders.json"));

  // Nine decimals against an increment of eight: the size is cut down, not rounded, so 0.123456789
  // goes out as 0.12345678 where rounding would give 0.12345679.
  auto limit = order("BTC", 0.123456789);
  limit.client_order_id = ClientOrderId{"my-oid"};
  // Four extras, three outcomes: "stp" and "tradeType" pass as texts, "hidden" turns into a JSON
  // boolean, and "stop" is dropped without an error.
  limit.extra_params =
      entities::ExtraParams{{"stp", "CN"}, {"hidden", "false"}, {"tradeType", "MARGIN_TRADE"}, {"stop", "ignored"}};
  auto placed = zt_core::block_on(client->place_order(limit));
  ASSERT_TRUE(placed.has_value()) << placed.error().debug();
  // The body is compared byte for byte, so key order counts: the keys come out in alphabetical
  // order, whatever order the client sets them in.
  EXPECT_EQ(fake.last().body,
            R"({"clientOid":"my-oid","hidden":false,"price":"30000.5","side":"buy","size":"0.12345678",)"
            R"("stp":"CN","symbol":"BTC-USDT","timeInForce":"GTC","tradeType":"MARGIN_TRADE","type":"limit"})");
  EXPECT_EQ(placed->exchange_order_id.value, "5bd6e9286d99522a52e458de");
  EXPECT_EQ(placed->client_order_id.value, "my-oid");
  EXPECT_EQ(placed->symbol, "BTC/USDT");
  // Cut to BTC-USDT's baseIncrement of 0.00000001, not to the five decimals of its baseMinSize of 0.00001.
  EXPECT_EQ(placed->quantity, 0.123456789);  // the request's, not the cut size

  // Without a client id a UUID is sent, and it is the one the answer names.
  auto market = order("ETH", 3.7, OrderType::market());
  // The reply served above stays in force for the later orders too, so each gets the same exchange
  // order id. From here on it is the sent body that tells them apart.
  auto generated = zt_core::block_on(client->place_order(market));
  ASSERT_TRUE(generated.has_value());
  // Reading into a map of texts works because this market body holds texts only; a flag would be a
  // boolean and would not fit.
  auto body = zt_core::json::from_str<std::map<std::string, std::string>>(fake.last().body).value();
  // A UUID in its usual text form has 32 hexadecimal digits and 4 hyphens, 36 characters.
  EXPECT_EQ(body.at("clientOid").size(), 36u);
  EXPECT_EQ(generated->client_order_id.value, body.at("clientOid"));
  EXPECT_EQ(body.count("price"), 0u);
  EXPECT_EQ(body.count("timeInForce"), 0u);  // a limit-order parameter: KuCoin's market orders take none
  EXPECT_EQ(body.count("postOnly"), 0u);
  EXPECT_EQ(body.at("size"), "3.7");
  EXPECT_EQ(body.at("type"), "market");

  // KuCoin documents its flags as booleans ("postOnly", "hidden", "iceberg"): never texts.
  auto iceberg = order("BTC", 1);
  iceberg.extra_params = entities::ExtraParams{{"iceberg", "true"}, {"visibleSize", "0.1"}, {"hidden", "true"}};
  ASSERT_TRUE(zt_core::block_on(client->place_order(iceberg)).has_value()) << fake.last().body;
  EXPECT_NE(fake.last().body.find(R"("hidden":true,"iceberg":true,)"), std::string::npos) << fake.last().body;

  // KuCoin spot orders are "limit" or "market": a maker-only limit order is a "limit" order flagged postOnly, at
  // its price.
  auto maker = order("BTC", 1, OrderType::of(entities::OrderTypeKind::LimitMaker));
  maker.client_order_id = ClientOrderId{"maker-1"};
  ASSERT_TRUE(zt_core::block_on(client->place_order(maker)).has_value()) << fake.last().body;
  EXPECT_EQ(fake.last().body, R"({"clientOid":"maker-1","postOnly":true,"price":"30000.5","side":"buy",)"
                              R"("size":"1","symbol":"BTC-USDT","timeInForce":"GTC","type":"limit"})");

  // The unified answer carries the reply record as JSON.
  auto unified = zt_core::domain::exchanges::rest_caller::to_order_response(*placed);
  ASSERT_TRUE(unified.has_value());
  // Fields the plain order reply does not carry are written as null instead of being left out, and
  // the names are the record's own, not KuCoin's spelling.
  EXPECT_EQ(zt_core::json::to_string(unified->orig),
            R"({"borrow_size":null,"loan_apply_id":null,"order_id":"5bd6e9286d99522a52e458de"})");
}

TEST(KucoinSpotPlaceOrder, RefusesBeforeSending) {
  FakeKucoin fake;
  auto client = make_client(fake);
  // The baseline already includes the symbol request of make_client; any order that slipped
  // through would raise it.
  const std::size_t sent = fake.count();
  // The order itself is valid, so a refusal can only come from the one extra parameter under test.
  const auto with_extra = [](std::string key, std::string value) {
    auto request = order("BTC", 1);
    request.extra_params = entities::ExtraParams{{std::move(key), std::move(value)}};
    return request;
  };
  struct Case {
    entities::OrderRequest request;
    std::string_view message;
  };
  // The ETH rows probe both ends of the fixture's range of 0.0001 to 10000: 0.00009 lies just
  // below, 10000.5 just above. NaN has its own message because it compares false with both bounds
  // and would pass a plain range check. The extra parameters are matched by exact case, so "TRUE",
  // "margin_trade" and "cn" are all refused.
  const Case cases[] = {
      {order("DOGE", 1), R"(This currency pair is invalid: CurrencyPair { base: "DOGE", quote: "USDT" })"},
      {order("ETH", 0.00009), "The quantity is invalid: 9e-5, quantity must be within: 0.0001, and: 10000.0"},
      {order("ETH", 10000.5), "The quantity is invalid: 10000.5, quantity must be within: 0.0001, and: 10000.0"},
      {order("ETH", std::nan("")), "The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {order("BTC", 1, OrderType::stop_market(Direction::Up, 31000)),
       "KucoinSpot cannot place a StopMarket order: its trigger would not be sent and the order would execute at once"},
      {order("BTC", 1, OrderType::stop_limit(Direction::Down, 29000)),
       "KucoinSpot cannot place a StopLimit order: its trigger would not be sent and the order would execute at once"},
      {order("BTC", 1, OrderType::of(entities::OrderTypeKind::BlockTrade)),
       "KucoinSpot does not support BlockTrade orders"},
      {with_extra("hidden", "TRUE"), R"(Unable to parse hidden value: "TRUE", error: ParseBoolError)"},
      {with_extra("iceberg", "yes"), R"(Unable to parse iceberg value: "yes", error: ParseBoolError)"},
      {with_extra("tradeType", "margin_trade"), "Either TRADE OR MARGIN_TRADE, Default is TRADE."},
      {with_extra("stp", "cn"), R"(Unable to parse stp value: "cn", error: expected one of CN, CO, CB, DC)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Whole messages are compared. An order that was accepted would give "ok" from message_of and
    // fail its row.
    EXPECT_EQ(message_of(zt_core::block_on(client->place_order(c.request))), c.message);
  }
  EXPECT_EQ(fake.count(), sent);
}

TEST(KucoinSpotPlaceOrder, SendsMarginOrdersToTheMarginRoute) {
  FakeKucoin fake;
  auto client = make_client(fake);
  fake.serve("POST", "/api/v1/margin/order", fixture("http_post_api_v1_margin_order.json"));
  auto request = order("BTC", 1, OrderType::market());
  request.client_order_id = ClientOrderId{"m-1"};
  // The borrowing extras take the order to the margin route. They are given in snake case, and
  // leave as the booleans autoBorrow and autoRepay. tradeType is a valid value here, yet it is
  // left out of the margin body below.
  request.extra_params = entities::ExtraParams{{"auto_borrow", "true"}, {"auto_repay", "false"}, {"tradeType", "TRADE"}};
  auto placed = zt_core::block_on(client->place_order(request));
  ASSERT_TRUE(placed.has_value()) << placed.error().debug();
  EXPECT_EQ(fake.last().path, "/api/v1/margin/order");
  EXPECT_EQ(fake.last().body, R"({"autoBorrow":true,"autoRepay":false,"clientOid":"m-1","side":"buy",)"
                              R"("size":"1","symbol":"BTC-USDT","type":"market"})");
  // The reply's borrow size is available as a number through orig, the reply record that travels
  // with the unified order.
  EXPECT_EQ(placed->orig.borrow_size, 10.2);
}

TEST(KucoinSpotPlaceOrder, PassesTheVenuesRefusalAndAnUnreadableReply) {
  FakeKucoin fake;
  auto client = make_client(fake);
  // The refusal reaches the caller classified as InvalidOrder, with KuCoin's code kept as a
  // number, so callers can branch on either.
  fake.on("POST", "/api/v1/orders", [](const auto&) { return kucoin_error("200002", "Order size too small"); });
  auto refused = zt_core::block_on(client->place_order(order("BTC", 1)));
  ASSERT_NE(exchange_error(refused), nullptr);
  EXPECT_EQ(exchange_error(refused)->kind(), ExchangeErrorKind::InvalidOrder);
  EXPECT_EQ(exchange_error(refused)->code, 200002);

  // A success code over data without an order id: the call must fail instead of returning an order
  // with an empty id. The message names the record's field, order_id, although KuCoin spells it
  // orderId.
  fake.serve("POST", "/api/v1/orders", R"({"code":"200000","data":{"id":"x"}})");
  auto unreadable = zt_core::block_on(client->place_order(order("BTC", 1)));
  ASSERT_NE(exchange_error(unreadable), nullptr);
  EXPECT_EQ(exchange_error(unreadable)->kind(), ExchangeErrorKind::ParsingError);
  EXPECT_TRUE(exchange_error(unreadable)->message.starts_with("Unable to parse order: Error(\"missing field `order_id`\""))
      << exchange_error(unreadable)->message;
}

TEST(KucoinSpotBatch, SendsOnePairWithItsOrderList) {
  FakeKucoin fake;
  auto client = make_client(fake);
  fake.serve("POST", "/api/v1/orders/multi", fixture("http_post_api_v1_orders_multi.json"));
  // Six decimals fit the increment of eight, so this size goes out unchanged.
  auto first = order("BTC", 0.123456);
  first.client_order_id = ClientOrderId{"oid-1"};
  auto second = order("BTC", 1, OrderType::limit(), 29999);
  second.client_order_id = ClientOrderId{"oid-2"};
  second.extra_params = entities::ExtraParams{{"remark", "r"}};
  auto placed = zt_core::block_on(client->place_batch_order({first, second}));
  // The pair appears once, beside orderList, and the entries carry no symbol of their own; this is
  // why a batch can hold only one pair. The "remark" extra is passed on for its own entry only.
  EXPECT_EQ(fake.last().body,
            R"({"orderList":[{"clientOid":"oid-1","price":"30000.5","side":"buy","size":"0.123456",)"
            R"("timeInForce":"GTC","type":"limit"},{"clientOid":"oid-2","price":"29999","remark":"r","side":"buy",)"
            R"("size":"1","timeInForce":"GTC","type":"limit"}],"symbol":"BTC-USDT"})");

  // The refused entry is not reported as placed; the accepted one travels with the error.
  ASSERT_FALSE(placed.has_value());
  // Entries are counted from zero: "entry 1" is the second order, oid-2.
  EXPECT_EQ(placed.error().message(), "Place batch order: 1 of 2 entries failed: entry 1: Balance insufficient!");
  using Outcome = zt_exchanges::common::BatchOutcome<entities::UnifiedOrder<spot::client::Records::BatchCreate>>;
  // find_payload looks the payload up by its type, so Outcome must name the very type the client
  // attached. With another record type the pointer would be null although the batch failed as
  // expected.
  const auto* outcome = placed.error().find_payload<Outcome>();
  ASSERT_NE(outcome, nullptr);
  ASSERT_EQ(outcome->done.size(), 1u);
  EXPECT_EQ(outcome->done[0].exchange_order_id.value, "5bd6e9286d99522a52e458e0");

  // All accepted: every order, in reply order.
  std::string accepted = fixture("http_post_api_v1_orders_multi.json");
  // 52 is the exact length of the text searched for, and must change with it, or the JSON around
  // it is damaged. If the fixture no longer holds that text, find gives npos and replace throws.
  accepted.replace(accepted.find(R"("status": "fail", "failMsg": "Balance insufficient!")"), 52,
                   R"("status": "success", "failMsg": "")");
  fake.serve("POST", "/api/v1/orders/multi", accepted);
  auto all = zt_core::block_on(client->place_batch_order({first, second}));
  ASSERT_TRUE(all.has_value()) << all.error().message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].client_order_id.value, "oid-2");
}

// KuCoin's documented answer, its list nested under "data" or bare with its texts as booleans, numbers and nulls:
// both orders are told placed, as the venue holds them.
TEST(KucoinSpotBatch, ReadsTheDocumentedAnswerInBothNestings) {
  FakeKucoin fake;
  auto client = make_client(fake);
  auto first = order("BTC", 0.1234);
  first.client_order_id = ClientOrderId{"oid-1"};
  auto second = order("BTC", 1, OrderType::limit(), 29999);
  second.client_order_id = ClientOrderId{"oid-2"};
  const std::string nested = fixture("http_post_api_v1_orders_multi_documented.json");
  // Cuts the list out of the documented answer, from its first opening bracket to its last closing
  // one. The + 1 keeps the closing bracket: with brackets at 10 and 50 the length is 41. This
  // holds as long as the order list is the outermost array in the fixture.
  const std::string list = nested.substr(nested.find('['), nested.rfind(']') - nested.find('[') + 1);
  // The same entries in both shapes, so a difference in the result can only come from the nesting.
  const std::string answers[] = {nested, R"({"code": "200000", "data": )" + list + "}"};
  for (const std::string& answer : answers) {
    fake.serve("POST", "/api/v1/orders/multi", answer);
    auto placed = zt_core::block_on(client->place_batch_order({first, second}));
    ASSERT_TRUE(placed.has_value()) << placed.error().message();
    ASSERT_EQ(placed->size(), 2u);
    EXPECT_EQ((*placed)[0].exchange_order_id.value, "5bd6e9286d99522a52e458e0");
    EXPECT_EQ((*placed)[1].client_order_id.value, "oid-2");
  }
  // Answered for two of three, or for two and an order not asked: the third is not known.
  auto third = second;
  third.client_order_id = ClientOrderId{"oid-3"};
  // The bare answer from the last round of the loop is still being served. It lists oid-1 and
  // oid-2 only, so nothing is said about oid-3.
  zt_exchanges_testing::expect_third_not_known(zt_core::block_on(client->place_batch_order({first, second, third})));
  // A copy of the list in which the second entry has become an order nobody asked for: both its id
  // and its clientOid are changed, so it matches none of the three sent.
  const std::string stranger = zt_testing::replaced(
      zt_testing::replaced(list, R"("id": "5bd6e9286d99522a52e458e1")", R"("id": "5bd6e9286d99522a52e458e9")"),
      R"("clientOid": "oid-2")", R"("clientOid": "oid-9")");
  // Joins three entries: the list without its closing bracket, a comma, then the changed entry up
  // to the end of its list, which brings the closing bracket back. The inner rfind steps back from
  // "oid-9" to the brace that opens that entry, so the entry must hold no nested object before its
  // clientOid. The count now equals the number of orders sent, so counting entries alone would not
  // reveal that oid-3 is missing.
  fake.serve("POST", "/api/v1/orders/multi",
             R"({"code": "200000", "data": {"data": )" + list.substr(0, list.rfind(']')) + "," +
                 stranger.substr(stranger.rfind('{', stranger.rfind("oid-9"))) + "}}");
  zt_exchanges_testing::expect_third_not_known(zt_core::block_on(client->place_batch_order({first, second, third})),
                                               R"(order "5bd6e9286d99522a52e458e9")");
}

// The clientOids a batch went out with, the ones drawn for orders sent without one among them.
std::vector<std::string> sent_client_oids(const RecordedRequest& request) {
  std::vector<std::string> ids;
  auto body = zt_core::json::from_str<zt_core::json::Value>(request.body);
  // A body that does not read as JSON gives an empty list.
  if (!body) return ids;
  // The ids keep the order of the entries in the body, which is the order of the batch. The
  // handler and the checks below rely on this to address an order by its position.
  for (const zt_core::json::Value& entry : body->find("orderList")->as_array())
    ids.push_back(entry.find("clientOid")->as_string());
  return ids;
}

// KuCoin's answer entry for the order sent as `client_oid`: placed as `id`, or refused with `fail_msg`.
std::string answer_entry(std::string_view client_oid, std::string_view id, std::string_view fail_msg = {}) {
  // The status follows from fail_msg: empty means "success", anything else "fail". The arguments
  // are spliced into the JSON unescaped, so they must hold no quotes or backslashes. Apart from
  // the ids, status and message, each entry is the same.
  return R"({"symbol":"BTC-USDT","type":"limit","side":"buy","price":"30000.5","size":"1","funds":"","stp":"",)"
         R"("stop":"","stopPrice":"","timeInForce":"GTC","cancelAfter":"0","postOnly":"false","hidden":"false",)"
         R"("iceberge":"false","iceberg":"false","visibleSize":"","channel":"API","id":")" +
         std::string{id} + R"(","status":")" + (fail_msg.empty() ? "success" : "fail") + R"(","failMsg":")" +
         std::string{fail_msg} + R"(","clientOid":")" + std::string{client_oid} + "\"}";
}

// Orders sent without a client id go out under clientOids drawn for them, and the answer is read by those: an
// answer short of its middle entry, or with the refusal first, settles each entry as KuCoin answered it.
TEST(KucoinSpotBatch, SettlesOrdersSentWithoutClientIdsByTheClientOidsDrawnForThem) {
  FakeKucoin fake;
  auto client = make_client(fake);
  // The answer has to be made from the request, because the clientOids are drawn during the call
  // and cannot be written into a fixture beforehand.
  fake.on("POST", "/api/v1/orders/multi", [](const RecordedRequest& r) {
    const std::vector<std::string> sent = sent_client_oids(r);
    // The batch size picks the answer. Three orders: only the first and third are answered, so
    // reading by position would give the third order's id to the second. Two orders: the refusal
    // of the second comes first, so reading by position would report the wrong order as refused.
    std::string list = sent.size() == 3 ? answer_entry(sent[0], "5bd6e9286d99522a52e458e0") + "," +
                                              answer_entry(sent[2], "5bd6e9286d99522a52e458e2")
                                        : answer_entry(sent[1], "", "Balance insufficient!") + "," +
                                              answer_entry(sent[0], "5bd6e9286d99522a52e458e0");
    return FakeReply::json(R"({"code":"200000","data":{"data":[)" + list + "]}}");
  });
  // The same order is used throughout, so pair, price and size cannot tell the entries apart; only
  // the drawn clientOids can.
  const auto bare = order("BTC", 1);
  auto short_answer = zt_core::block_on(client->place_batch_order({bare, bare, bare}));
  // fake.last() is the request just sent. Its ids must be read before the next batch goes out, as
  // that one draws new ones.
  zt_exchanges_testing::expect_middle_not_known(short_answer, sent_client_oids(fake.last()));
  auto refusal_first = zt_core::block_on(client->place_batch_order({bare, bare}));
  zt_exchanges_testing::expect_second_refused(refusal_first, sent_client_oids(fake.last()), "Balance insufficient!");
}

TEST(KucoinSpotBatch, RefusesEmptyMixedAndUncheckedBatchesBeforeSending) {
  FakeKucoin fake;
  auto client = make_client(fake);
  // One baseline for all five refusals below; the count is compared once, at the end.
  const std::size_t sent = fake.count();
  EXPECT_EQ(message_of(zt_core::block_on(client->place_batch_order({}))),
            "KucoinSpot cannot place an empty batch of orders");
  // The first order sets the pair of the batch, and the message gives the position of the one that
  // differs, counted from zero.
  EXPECT_EQ(message_of(zt_core::block_on(client->place_batch_order({order("BTC", 1), order("ETH", 1)}))),
            "A KucoinSpot batch holds orders of one pair: order 1 is for ETH-USDT, the batch for BTC-USDT");
  // One bad quantity stops the whole batch, the valid first order included: each entry is checked
  // before anything is sent.
  EXPECT_EQ(message_of(zt_core::block_on(client->place_batch_order({order("BTC", 1), order("BTC", 0)}))),
            "The quantity is invalid: 0.0, quantity must be finite and greater than: 0.0");
  // "Place Multiple Orders" takes limit orders only.
  EXPECT_EQ(message_of(zt_core::block_on(
                client->place_batch_order({order("BTC", 1), order("BTC", 1, OrderType::market())}))),
            "KucoinSpot does not support Market orders in place_batch_order (order 1): place them one by one");
  // Nor borrowing: the batch route has no "autoBorrow" or "autoRepay", and its orders trade on the spot account.
  auto borrowing = order("BTC", 1);
  // Dropping the parameter silently would place an order that does not borrow although the caller
  // asked for it, so the batch is refused, and the message points to the single-order route that
  // does take it.
  borrowing.extra_params = entities::ExtraParams{{"auto_borrow", "true"}};
  EXPECT_EQ(message_of(zt_core::block_on(client->place_batch_order({order("BTC", 1), borrowing}))),
            "KucoinSpot does not take auto_borrow or auto_repay in a batch (order 1) (it takes them on a single "
            "order, placed through POST /api/v1/margin/order): nothing was sent");
  EXPECT_EQ(fake.count(), sent);
}

}  // namespace
}  // namespace kucoin_spot_test
