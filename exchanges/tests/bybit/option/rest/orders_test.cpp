// Orders on the Bybit option client: the bodies of placing, amending and cancelling as signed and sent, the
// option symbol built from the extra parameters, the checks that refuse a request before anything is sent, and
// batches whose refused entries are reported with the entries Bybit accepted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "bybit/option/fake_bybit.hpp"
#include "support/batch_checks.hpp"
#include "zt_core/json/value.hpp"

namespace option_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
namespace bm = zt_exchanges::bybit::models;
using zt_exchanges::common::BatchOutcome;
using zt_exchanges::common::FailedEntry;
using zt_testing::replaced;

const ExtraParams kCall = option_params(kDec29, "40000", "Call");

OrderRequest limit_order(double quantity = 0.5, std::optional<ExtraParams> extra = kCall) {
  return OrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"),
                      .side = OrderSide::Buy,
                      .order_type = OrderType::limit(),
                      .time_in_force = TimeInForce::GTC,
                      .quantity = quantity,
                      .client_order_id = ClientOrderId{"cid-1"},
                      .price = 1500.5,
                      .extra_params = std::move(extra)};
}

template <class Request, class F>
Request with(F change, Request request) {
  change(request);
  return request;
}
template <class F>
OrderRequest with(F change) {
  return with(change, limit_order());
}

// `{"category":"option",` + `rest`: the body of a single order on the call of kCall. The option parameters name
// the instrument; they are no field of Bybit's order and stay out of the body.
std::string call_body(std::string_view rest) { return R"({"category":"option",)" + std::string{rest}; }

class BybitOptionOrders : public ::testing::Test {
 protected:
  BybitOptionOrders() : client_{make_client(fake_)} {
    fake_.serve("POST", "/v5/order/create", fixture("http_post_order_create.json"));
    fake_.serve("POST", "/v5/order/create-batch", fixture("http_post_order_create_batch_option.json"));
    fake_.serve("POST", "/v5/order/cancel", fixture("http_post_order_cancel.json"));
    fake_.serve("POST", "/v5/order/cancel-all", fixture("http_post_order_cancel_all.json"));
    fake_.serve("POST", "/v5/order/cancel-batch", fixture("http_post_order_cancel_batch_option.json"));
    fake_.serve("POST", "/v5/order/amend", fixture("http_post_order_amend.json"));
    fake_.serve("POST", "/v5/order/amend-batch", fixture("http_post_order_amend_batch_option.json"));
  }

  // The body sent by `call` (a callable returning a Result), or "!" and the error; a refusal that still sent a
  // request says so.
  template <class Call>
  std::string sent_by(Call call) {
    const std::size_t before = fake_.count();
    auto result = zt_core::block_on(call());
    if (!result) return "!" + result.error().message() + (fake_.count() == before ? "" : " (but a request was sent)");
    return fake_.last().body;
  }
  std::string place(const OrderRequest& request) {
    return sent_by([&] { return client_->place_order(request); });
  }

  FakeBybit fake_{"option"};
  std::shared_ptr<const option::Client> client_;
};

TEST_F(BybitOptionOrders, BuildsTheOrderBody) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  const Case cases[] = {
      {"limit, keys sorted with the option parameters among them", limit_order(),
       call_body(R"("orderLinkId":"cid-1","orderType":"Limit","positionIdx":"0","price":"1500.5","qty":"0.5",)"
                 R"("reduceOnly":false,"side":"Buy","symbol":"BTC-29DEC23-40000-C","timeInForce":"GTC"})")},
      {"post-only limit", with([](auto& r) { r.post_only = true; }),
       call_body(R"("orderLinkId":"cid-1","orderType":"Limit","positionIdx":"0","price":"1500.5","qty":"0.5",)"
                 R"("reduceOnly":false,"side":"Buy","symbol":"BTC-29DEC23-40000-C","timeInForce":"PostOnly"})")},
      {"market: IOC whatever the request holds, no price",
       with([](auto& r) { r.order_type = OrderType::market(), r.post_only = true; }),
       call_body(R"("orderLinkId":"cid-1","orderType":"Market","positionIdx":"0","qty":"0.5","reduceOnly":false,)"
                 R"("side":"Buy","symbol":"BTC-29DEC23-40000-C","timeInForce":"IOC"})")},
      {"cut to the step", limit_order(0.0199),
       call_body(R"("orderLinkId":"cid-1","orderType":"Limit","positionIdx":"0","price":"1500.5","qty":"0.01",)"
                 R"("reduceOnly":false,"side":"Buy","symbol":"BTC-29DEC23-40000-C","timeInForce":"GTC"})")},
      {"the upper bound is included", limit_order(500),
       call_body(R"("orderLinkId":"cid-1","orderType":"Limit","positionIdx":"0","price":"1500.5","qty":"500",)"
                 R"("reduceOnly":false,"side":"Buy","symbol":"BTC-29DEC23-40000-C","timeInForce":"GTC"})")},
      {"a whole minimum; the day of the month is not padded",
       with([](auto& r) {
         r.currency_pair = CurrencyPair::make("ETH", "USDC"), r.quantity = 2.7,
         r.extra_params = option_params(kDec29, "2000", "c");
       }),
       R"({"category":"option",)"
       R"("orderLinkId":"cid-1","orderType":"Limit","positionIdx":"0","price":"1500.5","qty":"2",)"
       R"("reduceOnly":false,"side":"Buy","symbol":"ETH-29DEC23-2000-C","timeInForce":"GTC"})"},
      {"5 January", with([](auto& r) { r.extra_params = option_params(kJan5, "40000", "put"); }),
       R"({"category":"option",)"
       R"("orderLinkId":"cid-1","orderType":"Limit","positionIdx":"0","price":"1500.5","qty":"0.5",)"
       R"("reduceOnly":false,"side":"Buy","symbol":"BTC-5JAN24-40000-P","timeInForce":"GTC"})"},
      {"typed extras; a computed key can be replaced; Referer stays in the body; keys Bybit does not take stay out",
       with([](auto& r) {
         r.extra_params->insert({{"closeOnTrigger", "true"}, {"mmp", "false"}, {"triggerDirection", "+1"},
                                 {"stopLoss", "100.50"}, {"takeProfit", "1e3"}, {"qty", "5"},
                                 {"Referer", "broker-7"}, {"foo", "bar"}, {"market_price", "NaN"},
                                 {"stop_price", "95"}, {"tpTriggerBy", "MarkPrice"}});
       }),
       R"({"Referer":"broker-7","category":"option","closeOnTrigger":"true","mmp":false,)"
           R"("orderLinkId":"cid-1","orderType":"Limit","positionIdx":"0","price":"1500.5","qty":"5",)"
           R"("reduceOnly":false,"side":"Buy","stopLoss":"100.5","symbol":"BTC-29DEC23-40000-C",)"
           R"("takeProfit":"1000","timeInForce":"GTC","tpTriggerBy":"MarkPrice","triggerDirection":1})"},
      // Refusals, in the order the checks run; nothing is sent.
      {"no option parameters", limit_order(0.5, std::nullopt),
       R"(!This currency pair is invalid: CurrencyPair { base: "BTC", quote: "--" })"},
      {"an option the client does not know", limit_order(0.5, option_params(kDec29, "41000", "C")),
       R"(!This currency pair is invalid: CurrencyPair { base: "BTC", quote: "29DEC23-41000-C" })"},
      {"a type that is neither call nor put", limit_order(0.5, option_params(kDec29, "40000", "x")),
       "!invalid option_type \"x\": expected c, call, p or put"},
      // Bybit's options take "Market" and "Limit" only, and no trigger price.
      {"stop limit", with([](auto& r) { r.order_type = OrderType::stop_limit(Direction::Up, 1600.0); }),
       "!Invalid order type: StopLimit { trigger_direction: Up, trigger_price: 1600.0 }, Bybit options take Market "
       "and Limit orders only"},
      {"stop market", with([](auto& r) { r.order_type = OrderType::stop_market(Direction::Down, 1400.0); }),
       "!Invalid order type: StopMarket { trigger_direction: Down, trigger_price: 1400.0 }, Bybit options take "
       "Market and Limit orders only"},
      {"limit maker", with([](auto& r) { r.order_type = OrderType::of(OrderTypeKind::LimitMaker); }),
       "!Invalid order type: LimitMaker, Bybit options take Market and Limit orders only"},
      {"below the minimum", limit_order(0.0099),
       "!The quantity is invalid: 0.0099, quantity must be within: 0.01, and: 500.0"},
      {"not a number", limit_order(std::nan("")),
       "!The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {"mmp", with([](auto& r) { r.extra_params->emplace("mmp", "no"); }),
       "!Unable to parse mmp value: \"no\", error: provided string was not `true` or `false`"},
      {"closeOnTrigger", with([](auto& r) { r.extra_params->emplace("closeOnTrigger", "True"); }),
       "!Unable to parse closeOnTrigger value: \"True\", error: provided string was not `true` or `false`"},
      {"triggerDirection 0", with([](auto& r) { r.extra_params->emplace("triggerDirection", "0"); }),
       "!Unable to parse triggerDirection value: 0, error: \"value must be 1 or 2\""},
      {"triggerDirection 256", with([](auto& r) { r.extra_params->emplace("triggerDirection", "256"); }),
       "!Unable to parse triggerDirection value: \"256\", error: ParseIntError { kind: PosOverflow }"},
      {"triggerDirection x", with([](auto& r) { r.extra_params->emplace("triggerDirection", "x"); }),
       "!Unable to parse triggerDirection value: \"x\", error: ParseIntError { kind: InvalidDigit }"},
      {"stopLoss", with([](auto& r) { r.extra_params->emplace("stopLoss", "abc"); }),
       "!Unable to parse stopLoss value: \"abc\", error: ParseFloatError { kind: Invalid }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.expected);
  }
  // A delivery that is not Unix milliseconds names no option.
  EXPECT_TRUE(place(limit_order(0.5, option_params("29DEC23", "40000", "C")))
                  .starts_with("!invalid option_delivery_date of the option: "));
}

// Bybit requires an "orderLinkId" on every option order: an order without a client id gets a new one, alone and
// in a batch, and the placed order reports it.
TEST_F(BybitOptionOrders, AnOrderWithoutAClientIdGetsOne) {
  const auto id_in = [](const zt_core::json::Value& order) {
    const zt_core::json::Value* id = order.find("orderLinkId");
    return id != nullptr && id->is_string() ? id->as_string() : std::string{};
  };
  const auto generated = [](const std::string& id) {
    return id.size() == 28 && std::ranges::all_of(id, [](unsigned char c) { return std::isalnum(c) != 0; });
  };
  auto request = with([](auto& r) { r.order_type = OrderType::market(), r.client_order_id.reset(); });
  fake_.on("POST", "/v5/order/create", [](const RecordedRequest& r) {
    auto body = zt_core::json::from_str<zt_core::json::Value>(r.body);
    return envelope(R"({"orderId":"1","orderLinkId":")" + body->find("orderLinkId")->as_string() + R"("})");
  });
  auto order = zt_core::block_on(client_->place_order(request));
  ASSERT_TRUE(order.has_value()) << order.error().debug();
  const std::string first = id_in(*zt_core::json::from_str<zt_core::json::Value>(fake_.last().body));
  EXPECT_TRUE(generated(first)) << first;
  EXPECT_EQ(order->client_order_id.value, first);

  ASSERT_TRUE(zt_core::block_on(client_->place_order(request)).has_value());
  EXPECT_NE(id_in(*zt_core::json::from_str<zt_core::json::Value>(fake_.last().body)), first);  // one per order

  // The batch fixture answers its second entry as refused.
  EXPECT_FALSE(zt_core::block_on(client_->place_batch_order({request, limit_order()})).has_value());
  auto sent = zt_core::json::from_str<zt_core::json::Value>(fake_.last().body);
  ASSERT_TRUE(sent.has_value());
  const auto& entries = sent->find("request")->as_array();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(generated(id_in(entries[0]))) << id_in(entries[0]);
  EXPECT_EQ(id_in(entries[1]), "cid-1");
}

// An option's quantity is cut toward zero to a whole multiple of its "qtyStep", not to the minimum's decimals.
// The orderLinkIds a batch went out with, the ones drawn for orders sent without one among them.
std::vector<std::string> sent_link_ids(const RecordedRequest& request) {
  std::vector<std::string> ids;
  auto body = zt_core::json::from_str<zt_core::json::Value>(request.body);
  if (!body) return ids;
  for (const zt_core::json::Value& entry : body->find("request")->as_array())
    ids.push_back(entry.find("orderLinkId")->as_string());
  return ids;
}

// The batch is settled by the orderLinkIds drawn for it: an answer short of its middle entry, or with the refusal
// (which echoes its id) first, settles each entry as Bybit answered it.
TEST_F(BybitOptionOrders, ABatchWithoutClientIdsIsSettledByTheIdsDrawnForIt) {
  constexpr std::string_view kSymbol = "BTC-29DEC23-40000-C";
  fake_.on("POST", "/v5/order/create-batch", [kSymbol](const RecordedRequest& r) {
    const std::vector<std::string> sent = sent_link_ids(r);
    const std::string symbol{kSymbol};
    if (sent.size() == 3)
      return bybit_test::batch_answer("option", {{symbol, "o-0", sent[0]}, {symbol, "o-2", sent[2]}});
    return bybit_test::batch_answer(
        "option", {{symbol, "", sent[1], 110007, "Insufficient available balance"}, {symbol, "o-0", sent[0]}});
  });
  const auto bare = with([](auto& r) { r.client_order_id.reset(); });
  auto short_answer = zt_core::block_on(client_->place_batch_order({bare, bare, bare}));
  zt_exchanges_testing::expect_middle_not_known(short_answer, sent_link_ids(fake_.last()));
  auto refusal_first = zt_core::block_on(client_->place_batch_order({bare, bare}));
  zt_exchanges_testing::expect_second_refused(refusal_first, sent_link_ids(fake_.last()),
                                              "code 110007: Insufficient available balance");
}

// Bybit's "Server error" (10016) on an entry may mean it was placed: the entry is not known, never refused.
TEST_F(BybitOptionOrders, AnEntryOfUnknownOutcomeIsNotKnown) {
  const std::string symbol = "BTC-29DEC23-40000-C";
  fake_.serve("POST", "/v5/order/create-batch",
              bybit_test::batch_answer("option", {{symbol, "o-1", "cid-1"},
                                                  {symbol, "", "cid-2", 10016, "Internal System Error."}}));
  auto second = with([](auto& r) { r.client_order_id = ClientOrderId{"cid-2"}; });
  zt_exchanges_testing::expect_second_of_unknown_outcome(
      zt_core::block_on(client_->place_batch_order({limit_order(), second})), 10016, "Internal System Error.");
}

TEST(BybitOptionQuantities, AreCutToAMultipleOfTheStep) {
  FakeBybit fake{"option"};
  fake.on("GET", "/v5/market/instruments-info", [](const RecordedRequest& r) {
    if (r.query.find("cursor=") != std::string::npos)
      return fixture("http_get_market_instruments_info_option_page2.json");
    return replaced(fixture("http_get_market_instruments_info_option_page1.json"), R"("qtyStep": "0.01")",
                    R"("qtyStep": "0.05")");  // BTC-29DEC23-40000-C, minimum 0.01
  });
  fake.serve("POST", "/v5/order/create", fixture("http_post_order_create.json"));
  auto client = zt_core::block_on(option::Client::create(config(zt_core::cache::make_shared_cache(1000))));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  for (const auto& [quantity, sent] : {std::pair{0.29, R"("qty":"0.25")"}, std::pair{0.0999, R"("qty":"0.05")"}}) {
    SCOPED_TRACE(sent);
    ASSERT_TRUE(zt_core::block_on((*client)->place_order(limit_order(quantity))).has_value());
    EXPECT_NE(fake.last().body.find(sent), std::string::npos) << fake.last().body;
  }
}

TEST_F(BybitOptionOrders, PositionIndexFollowsHedgeModeSideAndReduceOnly) {
  struct Case {
    bool hedge;
    OrderSide side;
    bool reduce;
    std::string index;
  };
  const Case cases[] = {{false, OrderSide::Sell, true, "0"}, {true, OrderSide::Buy, false, "1"},
                        {true, OrderSide::Sell, true, "1"},  {true, OrderSide::Sell, false, "2"},
                        {true, OrderSide::Buy, true, "2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const std::string body =
        place(with([&](auto& r) { r.hedge_mode = c.hedge, r.side = c.side, r.reduce_only = c.reduce; }));
    EXPECT_NE(body.find(R"("positionIdx":")" + c.index + "\""), std::string::npos) << body;
  }
}

TEST_F(BybitOptionOrders, AnswersWithTheRequestAndTheReply) {
  auto request = with([](auto& r) {
    r.order_type = OrderType::market(), r.quantity = 0.0199, r.extra_params->emplace("Referer", "broker-7");
  });
  auto order = zt_core::block_on(client_->place_order(request));
  ASSERT_TRUE(order.has_value()) << order.error().debug();
  EXPECT_EQ(fake_.last().header("referer"), "");
  EXPECT_EQ(order->exchange_order_id.value, "1321003749386327552");
  EXPECT_EQ(order->client_order_id.value, "spot-test-postonly");  // the reply's, not the request's
  EXPECT_EQ(order->symbol, "BTC-29DEC23-40000-C");
  EXPECT_EQ(order->quantity, 0.0199);  // before the cut
  EXPECT_EQ(order->price, 1500.5);     // a market order still reports the request's price
  EXPECT_EQ(order->time_in_force, TimeInForce::GTC);
  EXPECT_EQ(order->order_type, OrderType::market());
  EXPECT_EQ(order->exchange, Exchange::BybitOption);
}

TEST_F(BybitOptionOrders, RepliesMapToTypedErrors) {
  struct Case {
    std::string reply;
    ExchangeErrorKind kind;
    std::string message_start;
  };
  const Case cases[] = {
      {fixture("http_post_order_create_insufficient_balance.json"), ExchangeErrorKind::InsufficientFunds,
       "Type: InsufficientFunds Message: "},
      {R"({"retCode":0,"retMsg":"OK","result":{"orderId":"1","orderLinkId":"2"},"retExtInfo":{}})",
       ExchangeErrorKind::ParsingError,
       "Type: ParsingError Message: Unable to parse order: Error(\"missing field `time`\""},
      {envelope(R"({"orderId":"1"})"), ExchangeErrorKind::ParsingError,
       "Type: ParsingError Message: Unable to parse order: Error(\"missing field `orderLinkId`\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_start);
    fake_.serve("POST", "/v5/order/create", c.reply);
    zt_core::log::ScopedCapture capture{std::string{option::client::kLogTarget}, zt_core::log::Level::Debug};
    auto order = zt_core::block_on(client_->place_order(limit_order()));
    ASSERT_FALSE(order.has_value());
    EXPECT_EQ(kind_of(order.error()), c.kind);
    EXPECT_TRUE(order.error().message().starts_with(c.message_start)) << order.error().message();
    EXPECT_EQ(capture.sink().contains("Raw response from [place_order]: "), c.kind == ExchangeErrorKind::ParsingError);
  }
  // A reply with extra keys in its result reads.
  fake_.serve("POST", "/v5/order/create", envelope(R"({"orderId":"1","orderLinkId":"2","extra":[1]})"));
  EXPECT_EQ(message_of(zt_core::block_on(client_->place_order(limit_order()))), "ok");
}

TEST_F(BybitOptionOrders, PlacesABatchAndReportsTheRefusedEntries) {
  auto eth = with([](auto& r) {
    r.currency_pair = CurrencyPair::make("ETH", "USDC"), r.side = OrderSide::Sell, r.quantity = 2.7,
    r.client_order_id = ClientOrderId{"cid-2"}, r.extra_params = option_params(kDec29, "2000", "C");
  });
  auto orders = zt_core::block_on(client_->place_batch_order({limit_order(), eth}));
  EXPECT_EQ(fake_.last().body,
            R"({"category":"option","request":[{)"
                R"("orderLinkId":"cid-1","orderType":"Limit","positionIdx":"0","price":"1500.5","qty":"0.5",)"
                R"("reduceOnly":false,"side":"Buy","symbol":"BTC-29DEC23-40000-C","timeInForce":"GTC"},)"
                R"({"orderLinkId":"cid-2","orderType":"Limit","positionIdx":"0","price":"1500.5","qty":"2",)"
                R"("reduceOnly":false,"side":"Sell","symbol":"ETH-29DEC23-2000-C","timeInForce":"GTC"}]})");
  // The second entry comes back with empty ids and a code in retExtInfo: it was not placed.
  ASSERT_FALSE(orders.has_value());
  EXPECT_EQ(orders.error().message(),
            "Place batch order: 1 of 2 entries failed: entry 1: code 110007: Insufficient available balance");
  const auto* outcome = orders.error().payload<BatchOutcome<UnifiedOrder<bm::CreateBatchOrderResult>>>();
  ASSERT_NE(outcome, nullptr);
  ASSERT_EQ(outcome->done.size(), 1u);
  EXPECT_EQ(outcome->done[0].client_order_id.value, "cid-1");
  EXPECT_EQ(outcome->done[0].symbol, "BTC-29DEC23-40000-C");
  EXPECT_EQ(outcome->done[0].exchange, Exchange::BybitOption);
  EXPECT_EQ(outcome->done[0].orig.create_at, "1703800000100");
  EXPECT_EQ(outcome->failed, (std::vector<FailedEntry>{{1, 110007, "Insufficient available balance"}}));

  const std::size_t before = fake_.count();
  auto unknown = limit_order(0.5, option_params(kJan5, "40000", "C"));
  EXPECT_EQ(message_of(zt_core::block_on(client_->place_batch_order({limit_order(), unknown, limit_order()}))),
            R"(This currency pair is invalid: CurrencyPair { base: "BTC", quote: "5JAN24-40000-C" })");
  EXPECT_EQ(fake_.count(), before);

  fake_.serve("POST", "/v5/order/create-batch", envelope(R"({"list":[]})"));
  auto empty = zt_core::block_on(client_->place_batch_order({}));
  ASSERT_TRUE(empty.has_value()) << empty.error().debug();
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(fake_.last().body, R"({"category":"option","request":[]})");
}

TEST_F(BybitOptionOrders, CancelsOneOrAll) {
  const auto cancel = [&](CancelOrderRequest request) {
    return sent_by([&] { return client_->cancel_order(request); });
  };
  const CurrencyPair btc = CurrencyPair::make("BTC", "USDT");
  ExtraParams call_and_coins = kCall;
  call_and_coins.insert({{"baseCoin", "BTC"}, {"Referer", "x"}});
  EXPECT_EQ(cancel(CancelOrderRequest{btc, ClientOrderId{"abc"}, call_and_coins}),
            R"({"category":"option","orderLinkId":"abc","symbol":"BTC-29DEC23-40000-C"})");
  EXPECT_EQ(fake_.last().header("referer"), "");
  EXPECT_EQ(cancel(CancelOrderRequest{btc, ExchangeOrderId{"123"}, std::nullopt}),
            R"({"category":"option","orderId":"123","symbol":"BTC---"})");
  EXPECT_EQ(cancel(CancelOrderRequest{std::nullopt, ExchangeOrderId{"123"}, kCall}), "!Symbol is required!");
  EXPECT_EQ(cancel(CancelOrderRequest{btc, ExchangeOrderId{"123"}, option_params(kDec29, "40000", "")}),
            "!invalid option_type \"\": expected c, call, p or put");

  auto cancelled = zt_core::block_on(client_->cancel_order(CancelOrderRequest{btc, ExchangeOrderId{"1"}, kCall}));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().debug();
  EXPECT_EQ(cancelled->exchange_order_id.value, "c6f055d9-7f21-4079-913d-e6523a9cfffa");
  EXPECT_EQ(cancelled->exchange, Exchange::BybitOption);
  EXPECT_FALSE(cancelled->symbol.has_value());

  const auto cancel_all = [&](std::optional<ExtraParams> extra) {
    return sent_by([&] { return client_->cancel_all_orders(CancelAllOrdersRequest{btc, extra}); });
  };
  ExtraParams filters = kCall;
  filters.insert({{"baseCoin", "BTC"}, {"settleCoin", "USDC"}, {"orderFilter", "Order"}, {"other", "1"}});
  EXPECT_EQ(cancel_all(filters),
            R"({"baseCoin":"BTC","category":"option","orderFilter":"Order","settleCoin":"USDC",)"
            R"("symbol":"BTC-29DEC23-40000-C"})");
  // A reply whose result says nothing useful still counts: only the transport decides.
  fake_.serve("POST", "/v5/order/cancel-all", envelope("{}"));
  EXPECT_EQ(cancel_all(std::nullopt), R"({"category":"option","symbol":"BTC---"})");
  fake_.serve("POST", "/v5/order/cancel-all", bybit_error(10001, "params error: symbol invalid").body);
  EXPECT_EQ(cancel_all(std::nullopt),
            "!Type: Unknown Message: params error: symbol invalid Code Some(10001) (but a request was sent)");
  // Bybit's own "fail" in an answer of retCode 0 ("success" "0") is a failure; options have no cap, so a long
  // list is one call.
  fake_.serve("POST", "/v5/order/cancel-all",
              envelope(R"({"list":[{"orderId":"1","orderLinkId":""}],"success":"0"})"));
  EXPECT_EQ(cancel_all(std::nullopt),
            "!Cancel all order: Bybit answered \"success\" \"0\", a failure: orders may still be open (1 told "
            "cancelled) (but a request was sent)");
  std::string many = R"({"list":[)";
  for (int i = 0; i < 600; ++i) many += std::string{i == 0 ? "" : ","} + R"({"orderId":")" + std::to_string(i) + R"(","orderLinkId":""})";
  fake_.serve("POST", "/v5/order/cancel-all", envelope(many + R"(],"success":"1"})"));
  const std::size_t before = fake_.count();
  EXPECT_EQ(cancel_all(std::nullopt), R"({"category":"option","symbol":"BTC---"})");
  EXPECT_EQ(fake_.count(), before + 1);
}

ReplaceOrderRequest amend(double quantity, OrderId id = ExchangeOrderId{"o-1"},
                          std::optional<ExtraParams> extra = kCall) {
  return ReplaceOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"),
                             .side = OrderSide::Sell,
                             .quantity = quantity,
                             .order_id = std::move(id),
                             .price = 12.3456789,
                             .reduce_only = true,
                             .time_in_force = TimeInForce::FOK,
                             .extra_params = std::move(extra)};
}

TEST_F(BybitOptionOrders, AmendsOneOrder) {
  const auto replace = [&](ReplaceOrderRequest request) {
    return sent_by([&] { return client_->replace_order(request); });
  };
  ExtraParams everything = kCall;
  everything.insert({{"baseCoin", "BTC"}, {"settleCoin", "USDC"}, {"orderFilter", "Order"}, {"Referer", "b-7"}});
  EXPECT_EQ(replace(amend(0.0199, ExchangeOrderId{"o-1"}, everything)),
            R"({"baseCoin":"BTC","category":"option","orderFilter":"Order","orderId":"o-1","price":"12.3456789",)"
            R"("qty":"0.01","settleCoin":"USDC","symbol":"BTC-29DEC23-40000-C"})");
  EXPECT_EQ(fake_.last().header("referer"), "");
  EXPECT_EQ(replace(with([](auto& r) { r.price = 0; }, amend(500, ClientOrderId{"c-9"}))),
            R"({"category":"option","orderLinkId":"c-9","price":"0","qty":"500","symbol":"BTC-29DEC23-40000-C"})");
  EXPECT_EQ(replace(amend(0.5, ExchangeOrderId{"o-1"}, std::nullopt)),
            R"(!This currency pair is invalid: CurrencyPair { base: "BTC", quote: "USDT" })");
  EXPECT_EQ(replace(amend(0.001)), "!The quantity is invalid: 0.001, quantity must be within: 0.01, and: 500.0");

  auto order = zt_core::block_on(client_->replace_order(amend(0.0199)));
  ASSERT_TRUE(order.has_value()) << order.error().debug();
  EXPECT_EQ(order->exchange_order_id.value, "c6f055d9-7f21-4079-913d-e6523a9cfffa");
  EXPECT_EQ(order->symbol, "BTC-29DEC23-40000-C");
  EXPECT_EQ(order->quantity, 0.0199);
  EXPECT_EQ(order->side, OrderSide::Sell);
  EXPECT_EQ(order->is_reduce_only, true);
  EXPECT_FALSE(order->time_in_force.has_value());
  EXPECT_EQ(order->exchange, Exchange::BybitOption);
}

TEST_F(BybitOptionOrders, AmendsAndCancelsInBatchesReportingRefusedEntries) {
  ExtraParams with_coin = kCall;
  with_coin.emplace("baseCoin", "BTC");
  const ReplaceOrderRequest put = amend(1, ClientOrderId{"c-2"}, option_params(kJan5, "40000", "P"));
  auto amended =
      zt_core::block_on(client_->replace_batch_order({amend(0.0199, ExchangeOrderId{"o-1"}, with_coin), put}));
  EXPECT_EQ(fake_.last().body,
            R"({"category":"option","request":[)"
            R"({"baseCoin":"BTC","orderId":"o-1","price":"12.3456789","qty":"0.01","symbol":"BTC-29DEC23-40000-C"},)"
            R"({"orderLinkId":"c-2","price":"12.3456789","qty":"1","symbol":"BTC-5JAN24-40000-P"}]})");
  ASSERT_FALSE(amended.has_value());
  EXPECT_EQ(amended.error().message(),
            "Replace batch order: 1 of 2 entries failed: entry 0: code 110001: "
            "order not exists or too late to replace");
  const auto* amend_outcome = amended.error().payload<BatchOutcome<UnifiedOrder<bm::ReplaceBatchOrderResult>>>();
  ASSERT_NE(amend_outcome, nullptr);
  ASSERT_EQ(amend_outcome->done.size(), 1u);
  EXPECT_EQ(amend_outcome->done[0].client_order_id.value, "c-2");
  EXPECT_FALSE(amend_outcome->done[0].quantity.has_value());

  const CurrencyPair btc = CurrencyPair::make("BTC", "USDT");
  const std::vector<CancelOrderRequest> cancels{
      CancelOrderRequest{btc, ExchangeOrderId{"1"}, kCall},
      CancelOrderRequest{btc, ClientOrderId{"c-2"}, option_params(kJan5, "40000", "Put")}};
  auto cancelled = zt_core::block_on(client_->cancel_batch_order(cancels));
  EXPECT_EQ(fake_.last().body,
            R"({"category":"option","request":[{"orderId":"1","symbol":"BTC-29DEC23-40000-C"},)"
            R"({"orderLinkId":"c-2","symbol":"BTC-5JAN24-40000-P"}]})");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message(),
            "Cancel batch order: 1 of 2 entries failed: entry 1: code 110001: order not exists or too late to cancel");
  const auto* cancel_outcome = cancelled.error().payload<BatchOutcome<UnifiedOrder<bm::CancelBatchOrderResult>>>();
  ASSERT_NE(cancel_outcome, nullptr);
  ASSERT_EQ(cancel_outcome->done.size(), 1u);
  EXPECT_EQ(cancel_outcome->done[0].symbol, "BTC-29DEC23-40000-C");

  // Every entry accepted: the orders in the reply's order.
  fake_.serve("POST", "/v5/order/cancel-batch",
              bybit_test::batch_answer("option", {{"BTC-29DEC23-40000-C", "1", "opt-01"},
                                                  {"BTC-5JAN24-40000-P", "o-2", "c-2"}}));
  auto all = zt_core::block_on(client_->cancel_batch_order(cancels));
  ASSERT_TRUE(all.has_value()) << all.error().debug();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].orig.order_link_id, "opt-01");

  // A request that cannot be built fails the whole batch before anything is sent.
  const std::size_t before = fake_.count();
  EXPECT_EQ(message_of(zt_core::block_on(client_->replace_batch_order({put, amend(501), put}))),
            "The quantity is invalid: 501.0, quantity must be within: 0.01, and: 500.0");
  EXPECT_EQ(message_of(zt_core::block_on(client_->cancel_batch_order(
                {cancels[0], CancelOrderRequest{std::nullopt, ExchangeOrderId{"2"}, kCall}, cancels[1]}))),
            "Symbol is required!");
  EXPECT_EQ(fake_.count(), before);

  fake_.serve("POST", "/v5/order/amend-batch", envelope(R"({"list":[]})"));
  ASSERT_TRUE(zt_core::block_on(client_->replace_batch_order({})).has_value());
  EXPECT_EQ(fake_.last().body, R"({"category":"option","request":[]})");
  ASSERT_TRUE(zt_core::block_on(client_->cancel_batch_order({})).has_value());
  EXPECT_EQ(fake_.last().body, R"({"category":"option","request":[]})");
}

}  // namespace
}  // namespace option_test
