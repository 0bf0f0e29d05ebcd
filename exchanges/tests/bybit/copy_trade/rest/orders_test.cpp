// Placing, cancelling and closing copy-trading orders: the bodies as signed and sent, the closings that come
// before a placement and the quantity they leave, the refusals that come before any request, one placement at
// a time per client, and the replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <latch>

#include "bybit/copy_trade/fake_copy_trade.hpp"

namespace copy_trade_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

// The defaults pass each placement check unaltered: 0.01 BTCUSDT lies between the least 0.001 and
// the most 100 and is a multiple of the 0.001 step. The price stays 37000.5 and the client id
// "cid-1" for any base, so the ETHUSDT and XRPUSDT limit bodies below carry them too.
OrderRequest limit_order(std::string_view base = "BTC", double quantity = 0.01) {
  return OrderRequest{.currency_pair = CurrencyPair::make(base, "USDT"),
                      .side = OrderSide::Buy,
                      .order_type = OrderType::limit(),
                      .time_in_force = TimeInForce::GTC,
                      .quantity = quantity,
                      .client_order_id = ClientOrderId{"cid-1"},
                      .price = 37000.5};
}

// The request is taken by value, so a change edits a copy and no case sees what another one set.
// The default argument is built anew at each call; a case for another pair passes its own
// limit_order as the base.
template <class F>
OrderRequest with(F change, OrderRequest request = limit_order()) {
  change(request);
  return request;
}

// One open order of the copy-trading list; by default a short ETHUSDT, which a buy of ETHUSDT closes.
std::string open_order(std::string_view id, std::string_view qty, std::string_view status,
                       std::string_view symbol = "ETHUSDT", std::string_view side = "Sell") {
  // The arguments go into the JSON as they are, without escaping, so none may hold a quote or a
  // backslash. leavesQty stays blank, which makes the client take the order's size from qty, and
  // the price is fixed at 2000, a text the left-out-order test searches for.
  return R"({"orderId":")" + std::string{id} + R"(","orderLinkId":"","symbol":")" + std::string{symbol} +
         R"(","price":"2000","qty":")" + std::string{qty} + R"(","side":")" + std::string{side} +
         R"(","isIsolated":false,"leverage":"","leavesQty":"","leavesValue":"",)"
         R"("cumExecValue":"","cumExecFee":"","timeInForce":"GTC","copyTradeOrderStatus":")" + std::string{status} +
         R"(","takeProfit":"","stopLoss":"","tpTriggerBy":"","slTriggerBy":"","createdTime":"1","updatedTime":"2"})";
}

// The comma comes before an order only once the list has text, so one order gets none and no
// orders give {"list":[]}, a valid reply with nothing open.
std::string order_list(const std::vector<std::string>& orders) {
  std::string list;
  for (const auto& order : orders) list += (list.empty() ? "" : ",") + order;
  return envelope(R"({"list":[)" + list + "]}");
}

// Each test gets its own fake server and client, with an empty open-order list and a successful
// reply on the three POST routes. A test changes only the reply it is about, mostly the list,
// since a placement that passes its first checks reads the list before it closes or creates
// anything.
class BybitCopyTradeOrders : public ::testing::Test {
 protected:
  BybitCopyTradeOrders() : client_{make_client(fake_)} {
    serve_open_orders(order_list({}));
    fake_.serve("POST", std::string{kCreate}, fixture("http_post_copytrading_order_create_copy_trade.json"));
    fake_.serve("POST", std::string{kCancel}, fixture("http_post_copytrading_order_cancel_copy_trade.json"));
    fake_.serve("POST", std::string{kClose}, fixture("http_post_copytrading_order_close_copy_trade.json"));
    // Taken last, after the client was built, so requests()[built_] is the first request a test
    // causes, whatever the construction itself sent.
    built_ = fake_.count();
  }

  // Serving the path again replaces the earlier reply, so a test can call this between two
  // placements. The reply stays fixed after that: an order closed by a placement is still listed
  // for the next one.
  void serve_open_orders(std::string reply) { fake_.serve("GET", std::string{kOrderList}, std::move(reply)); }

  // The requests a placement sent, as "<method> <path> <body>", then "=> " and the result's ids or "! <error>".
  std::vector<std::string> place(const OrderRequest& request) {
    // Requests recorded up to here, by the construction or by earlier placements, are skipped
    // below. The slice belongs to this placement only while no other runs on the same fake, so the
    // concurrent test does not use this helper.
    const std::size_t before = fake_.count();
    auto order = zt_core::block_on(client_->place_order(request));
    std::vector<std::string> sent;
    const auto requests = fake_.requests();
    // The space before the body is left out where the body is empty, so a listing reads "GET
    // <path>" with nothing after it and can be compared as a whole line.
    for (std::size_t i = before; i < requests.size(); ++i)
      sent.push_back(requests[i].method + " " + requests[i].path + (requests[i].body.empty() ? "" : " ") +
                     requests[i].body);
    // The outcome is the last line in either case. A placement refused before any request
    // therefore gives exactly one line, and the last request sent, if there was one, is the line
    // before it.
    sent.push_back(order ? "=> " + order->exchange_order_id.value + "/" + order->client_order_id.value
                         : "! " + order.error().message());
    return sent;
  }

  // The body of the create request a placement sent, or "! <error>".
  std::string created_body(const OrderRequest& request) {
    const auto sent = place(request);
    // The error is looked at first, so a create request that was sent but answered with a failure
    // shows as the error and not as a body.
    if (sent.back().starts_with("!")) return sent.back();
    const std::string prefix = "POST " + std::string{kCreate} + " ";
    // The prefix ends with the space that place() puts between path and body, so what is left
    // after cutting it is the body alone. A placement the closings cover entirely sends no such
    // line and falls through to the text below.
    for (const auto& line : sent)
      if (line.starts_with(prefix)) return line.substr(prefix.size());
    return "(no create request)";
  }

  // Declared before client_, because members are initialised in this order and the constructor
  // hands fake_ to make_client. Members are destroyed in reverse, so the client goes before the
  // server it talks to.
  FakeBybit fake_{""};
  std::shared_ptr<const copy_trade::Client> client_;
  std::size_t built_ = 0;
};

// Bodies are compared as whole strings, so a case also fails on an extra key, a number written
// differently or keys out of their alphabetical order. The fixture's empty order list keeps
// closings from reducing any quantity here.
TEST_F(BybitCopyTradeOrders, BuildsTheCreateBody) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string body;
  };
  const Case cases[] = {
      {"limit: price as given, quantity cut toward zero to a multiple of the step",
       with([](auto& r) {
         // 0.0129 is 12.9 steps of 0.001, cut to 12, hence "0.012" and not the nearer 0.013.
         // Reduce-only, post-only and the time in force are set to values other than the defaults
         // to show that none of them reaches the body.
         r.quantity = 0.0129, r.reduce_only = true, r.post_only = true, r.time_in_force = TimeInForce::FOK;
       }),
       R"({"orderLinkId":"cid-1","orderType":"Limit","price":"37000.5","qty":"0.012","side":"Buy",)"
       R"("symbol":"BTCUSDT"})"},
      {"market sell without a client id carries no price",
       with([](auto& r) { r.order_type = OrderType::market(), r.side = OrderSide::Sell, r.client_order_id.reset(),
                          r.quantity = 3.0; }, limit_order("ETH")),
       R"({"orderType":"Market","qty":"3","side":"Sell","symbol":"ETHUSDT"})"},
      // XRPUSDT's minimum is 1 and its step 0.1: 2.75 goes as 2.7, a multiple of the step Bybit takes.
      {"a step that is no power of ten",
       with([](auto& r) { r.quantity = 2.75; }, limit_order("XRP")),
       R"({"orderLinkId":"cid-1","orderType":"Limit","price":"37000.5","qty":"2.7","side":"Buy","symbol":"XRPUSDT"})"},
      {"take profit and stop loss as number text, other fields of the route as given, a standard key replaced, "
       "keys the route does not take left out",
       with([](auto& r) {
         // "100.50" goes out as "100.5" and "1e-7" as "0.0000001", so number texts are rewritten
         // in plain decimals. "side" overrides the request's Buy with Sell, and tpTriggerBy passes
         // through, while market_price and stop_price vanish; the "NaN" in market_price does not
         // cause a refusal.
         r.extra_params = ExtraParams{{"takeProfit", "100.50"}, {"stopLoss", "1e-7"}, {"tpTriggerBy", "MarkPrice"},
                                      {"side", "Sell"}, {"market_price", "NaN"}, {"stop_price", "1"}};
       }),
       R"({"orderLinkId":"cid-1","orderType":"Limit","price":"37000.5","qty":"0.01","side":"Sell",)"
       R"("stopLoss":"0.0000001","symbol":"BTCUSDT","takeProfit":"100.5","tpTriggerBy":"MarkPrice"})"},
  };
  // The trace names the case in any failure below, which would otherwise only point at the shared
  // comparison line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(created_body(c.request), c.body);
  }
}

TEST_F(BybitCopyTradeOrders, ClosesTheSamePairsOppositeFilledOrdersAndPlacesTheRest) {
  serve_open_orders(fixture("http_get_copytrading_order_list_copy_trade.json"));
  zt_core::log::ScopedCapture capture{std::string{copy_trade::client::kLogTarget}, zt_core::log::Level::Info};
  // Filled opening orders: a long 0.5 BTCUSDT ("OpenOrderFilled") and a short 0.25 ETHUSDT ("OPENORDERFILLED");
  // a buy of ETHUSDT closes the short only, and the partly filled order is left alone.
  const auto sent = place(with([](auto& r) { r.quantity = 1.25; }, limit_order("ETH")));
  // Of the 1.25 requested the closed short takes 0.25, and 1 is created. The order of the lines
  // matters as much as their text: the list is read first, the closing comes next, and the create
  // request goes out only after it.
  const std::vector<std::string> expected{
      "GET " + std::string{kOrderList},
      "POST " + std::string{kClose} + R"( {"parentOrderId":"f2-eth","symbol":"ETHUSDT"})",
      "POST " + std::string{kCreate} +
          R"( {"orderLinkId":"cid-1","orderType":"Limit","price":"37000.5","qty":"1","side":"Buy",)"
          R"("symbol":"ETHUSDT"})",
      "=> create-order-id/create-link-id"};
  EXPECT_EQ(sent, expected);
  EXPECT_TRUE(fake_.requests()[built_].query.empty());  // the list is never narrowed to the pair
  const auto texts = capture.sink().texts();
  // One line is logged for the one closing. The count would be 2 if the long BTCUSDT were closed
  // as well, and 0 if closings went unrecorded.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("Closed order: UnifiedOrder {"); }),
            1);
}

TEST_F(BybitCopyTradeOrders, LeavesOtherPairsAndTheSameSideOpen) {
  // A buy of 0.01 BTCUSDT: a long BTCUSDT and an ETHUSDT short are positions the order does not offset.
  serve_open_orders(order_list({open_order("long-btc", "0.5", "OpenOrderFilled", "BTCUSDT", "Buy"),
                                open_order("short-eth", "0.25", "OpenOrderFilled", "ETHUSDT", "Sell")}));
  const auto sent = place(limit_order("BTC", 0.01));
  ASSERT_EQ(sent.size(), 3u);
  // Three lines are the listing, the create request and the outcome. With the create request
  // directly after the listing there is no place left for a closing, neither of the long BTCUSDT
  // on the order's own side nor of the ETHUSDT short.
  EXPECT_TRUE(sent[1].starts_with("POST " + std::string{kCreate})) << sent[1];
  EXPECT_EQ(sent.back(), "=> create-order-id/create-link-id");

  // A sell of BTCUSDT offsets the long.
  const auto sold = place(with([](auto& r) { r.side = OrderSide::Sell, r.quantity = 0.5; }));
  // The same list is still served, and now the side is the opposite one: 0.5 sold less the long's
  // 0.5 leaves 0, so no create request follows and both ids of the result read "ClosePosition".
  EXPECT_EQ(sold, (std::vector<std::string>{
                      "GET " + std::string{kOrderList},
                      "POST " + std::string{kClose} + R"( {"parentOrderId":"long-btc","symbol":"BTCUSDT"})",
                      "=> ClosePosition/ClosePosition"}));
}

// An order of the pair the list leaves out (its price "NaN") may be a filled opening one the order offsets: nothing
// is closed or placed, and the refusal names it. One of another pair left out is no such order. Before, the order
// was placed as though nothing offset it, and opened a position where it was to close one.
TEST_F(BybitCopyTradeOrders, PlacesNothingWhereTheListLeftOutAnOrderOfThePair) {
  std::string unread = open_order("short-eth", "0.25", "OpenOrderFilled", "ETHUSDT", "Sell");
  // The 14 characters replaced are exactly "price":"2000" with its quotes, as open_order writes it
  // without a space. If that text changes there, the search finds nothing and replace throws.
  unread.replace(unread.find(R"("price":"2000")"), 14, R"("price":"NaN")");
  serve_open_orders(order_list({unread}));
  // The quantity equals the short's 0.25, so had the order been readable, the closing would have
  // covered the request and nothing would have been created.
  const auto refused = place(with([](auto& r) { r.quantity = 0.25; }, limit_order("ETH")));
  ASSERT_EQ(refused.size(), 2u) << refused.back();
  EXPECT_TRUE(refused.back().starts_with(
      R"(! The order was not placed: the open orders left out "short-eth" of "ETHUSDT" (its "price" does not read)"))
      << refused.back();

  // The unreadable ETHUSDT order is still in the served list, so this placement succeeds because
  // the pair differs and not because the list was mended.
  const auto placed = place(limit_order("BTC", 0.01));
  EXPECT_EQ(placed.back(), "=> create-order-id/create-link-id");
}

// The first two cases are ones binary doubles get wrong. There 0.1 + 0.2 is slightly more than
// 0.3, which would refuse the order as smaller than its closings, and 0.3 - 0.1 is slightly less
// than 0.2, which the cut to lots of 0.01 would turn into 0.19.
TEST_F(BybitCopyTradeOrders, ComparesAndSubtractsTheClosedQuantityExactly) {
  struct Case {
    std::string name;
    std::vector<std::string> closed;
    double requested;
    // Either "qty " and the quantity the create request must carry, or the exact last line of
    // place(): the "ClosePosition" result or, starting with "!", the refusal.
    std::string outcome;
  };
  const Case cases[] = {
      {"0.1 + 0.2 covers 0.3 exactly: nothing is placed", {"0.1", "0.2"}, 0.3, "=> ClosePosition/ClosePosition"},
      {"0.3 - 0.1 leaves 0.2, not 0.19", {"0.1"}, 0.3, "qty 0.2"},
      // The request is cut to ETHUSDT's lot of 0.01 first: the half lot over 0.25 is never sent as a size of 0.
      {"0.255 is 0.25 in lots, which the closing covers", {"0.25"}, 0.255, "=> ClosePosition/ClosePosition"},
      {"more closed than requested: refused before any closing", {"0.5", "0.25"}, 0.5,
       "! Closed position qty is larger than input quantity so invalid qty, input_qty: 0.5, closed_position_qty:0.75"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> orders;
    // The ids are o0, o1 and so on, one filled short of ETHUSDT for each quantity, all of which
    // the buy below offsets.
    for (std::size_t i = 0; i < c.closed.size(); ++i) {
      std::string id = "o";
      id += std::to_string(i);
      orders.push_back(open_order(id, c.closed[i], "OpenOrderFilled"));
    }
    serve_open_orders(order_list(orders));
    const auto sent = place(with([&](auto& r) { r.quantity = c.requested; }, limit_order("ETH")));
    const auto closes = std::count_if(sent.begin(), sent.end(), [](const std::string& line) {
      return line.starts_with("POST " + std::string{kClose});
    });
    // A refusal must come before the first closing, so it allows none; in the other cases each
    // listed order is closed by one request, whether or not anything is left to create.
    EXPECT_EQ(static_cast<std::size_t>(closes), c.outcome.starts_with("!") ? 0 : c.closed.size());
    if (c.outcome.starts_with("qty ")) {
      ASSERT_TRUE(sent.back().starts_with("=> create-order-id")) << sent.back();
      // The line before the outcome is the create request. The closing quote is part of the
      // searched text, so that "0.2" is not found inside a longer number such as "0.25".
      EXPECT_NE(sent[sent.size() - 2].find(R"("qty":")" + c.outcome.substr(4) + "\""), std::string::npos)
          << sent[sent.size() - 2];
    } else {
      EXPECT_EQ(sent.back(), c.outcome);
      // Covered and refused requests alike must not create anything, not even an order with a
      // quantity of 0.
      EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const std::string& line) {
        return line.starts_with("POST " + std::string{kCreate});
      }));
    }
  }
}

TEST_F(BybitCopyTradeOrders, AnswersAnOrderTheClosingsCoverWithoutPlacingIt) {
  serve_open_orders(order_list({open_order("o1", "0.25", "OpenOrderFilled")}));
  auto order = zt_core::block_on(client_->place_order(with([](auto& r) { r.quantity = 0.25; }, limit_order("ETH"))));
  ASSERT_TRUE(order.has_value()) << order.error().debug();
  // The expected value names only the two ids and the exchange; price, quantity, side and the
  // other fields stay at their defaults. A caller can tell a covered order from a created one by
  // the "ClosePosition" ids, as no order exists under them.
  EXPECT_EQ(*order, (UnifiedOrder<models::CreateOrderResult>{.exchange_order_id = {"ClosePosition"},
                                                             .client_order_id = {"ClosePosition"},
                                                             .exchange = Exchange::BybitCopyTrade}));
}

TEST_F(BybitCopyTradeOrders, RefusesAnOrderBeforeClosingAnything) {
  // The list holds a filled order: a refusal after the closings would have closed it.
  serve_open_orders(order_list({open_order("o1", "0.25", "OpenOrderFilled", "BTCUSDT")}));
  struct Case {
    OrderRequest request;
    // The start of the message only: the refusals of takeProfit and stopLoss go on with the
    // parser's own error text, which is left uncompared.
    std::string message;
  };
  // 0.0005 lies under BTCUSDT's least quantity of 0.001 and 100.5 over its most of 100. NaN
  // compares false with both bounds, so it is told apart by the finite check and has its own
  // message. The take profit and stop loss texts must read as numbers, and an empty text does not
  // count as a missing one.
  const Case cases[] = {
      {with([](auto& r) { r.hedge_mode = true; }), "Currently copy trade not support hedge mode"},
      // The route has no trigger: a stop would go out as an immediate order.
      {with([](auto& r) { r.order_type = OrderType::stop_limit(Direction::Up, 38000); }),
       "Bybit copy trading has no trigger route: stop orders cannot be placed, only Market and Limit orders"},
      {with([](auto& r) { r.order_type = OrderType::stop_market(Direction::Down, 36000); }),
       "Bybit copy trading has no trigger route"},
      // The route takes Limit and Market orders only.
      {with([](auto& r) { r.order_type = OrderType::of(OrderTypeKind::LimitMaker); }),
       "BybitCopyTrade does not support LimitMaker orders"},
      {with([](auto& r) { r.order_type = OrderType::of(OrderTypeKind::BlockTrade); }),
       "BybitCopyTrade does not support BlockTrade orders"},
      {limit_order("DOGE"), R"(This currency pair is invalid: CurrencyPair { base: "DOGE", quote: "USDT" })"},
      {limit_order("BTC", 0.0005), "The quantity is invalid: 0.0005, quantity must be within: 0.001, and: 100.0"},
      {limit_order("BTC", 100.5), "The quantity is invalid: 100.5, quantity must be within: 0.001, and: 100.0"},
      {limit_order("BTC", std::nan("")), "The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {with([](auto& r) { r.extra_params = ExtraParams{{"takeProfit", "abc"}}; }),
       R"(Unable to parse takeProfit value: "abc", error: )"},
      {with([](auto& r) { r.extra_params = ExtraParams{{"stopLoss", ""}}; }),
       R"(Unable to parse stopLoss value: "", error: )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto sent = place(c.request);
    // A single line is the outcome alone, so these refusals come even before the open orders are
    // listed.
    ASSERT_EQ(sent.size(), 1u) << "a request was sent: " << sent.front();
    EXPECT_TRUE(sent.back().starts_with("! " + c.message)) << sent.back();
  }
}

// What the closings leave goes through the lot step too: XRPUSDT's lot is 0.1 from 1, so 10.5 less a closing of
// 10 leaves 0.5, which Bybit would refuse once the position was closed; 11.5 leaves 1.5, which goes out.
TEST_F(BybitCopyTradeOrders, RefusesWhatTheClosingsLeaveBelowTheLeastQuantityBeforeClosingAnything) {
  serve_open_orders(order_list({open_order("o1", "10", "OpenOrderFilled", "XRPUSDT")}));
  auto sent = place(with([](auto& r) { r.quantity = 10.5; }, limit_order("XRP")));
  // Two lines mean the listing went out and the placement stopped there. The remainder can only be
  // judged once the list is known, so this refusal comes later than those that need no request,
  // but still ahead of the closing.
  ASSERT_EQ(sent.size(), 2u) << sent[1];
  EXPECT_EQ(sent[0], "GET " + std::string{kOrderList});
  EXPECT_EQ(sent[1],
            "! Nothing was closed nor placed: the quantity left after closing 10 of filled orders is refused. The "
            "quantity is invalid: 0.5, quantity must be within: 1.0, and: 1000000.0");

  // The fake still lists o1 with 10, so the remainder is 1.5. It is over the minimum of 1 and
  // falls on the 0.1 step, and the lines are the listing, the closing, the create request and the
  // outcome.
  sent = place(with([](auto& r) { r.quantity = 11.5; }, limit_order("XRP")));
  ASSERT_EQ(sent.size(), 4u) << sent.back();
  EXPECT_TRUE(sent[1].starts_with("POST " + std::string{kClose})) << sent[1];
  EXPECT_NE(sent[2].find(R"("qty":"1.5")"), std::string::npos) << sent[2];
}

TEST_F(BybitCopyTradeOrders, StopsAtAFailedClosingAndKeepsTheEarlierOnes) {
  serve_open_orders(
      order_list({open_order("o1", "0.25", "OpenOrderFilled"), open_order("o2", "0.5", "OpenOrderFilled")}));
  // A closing's body carries the order's id, so the handler can accept o1 and refuse o2 within one
  // placement.
  fake_.on("POST", std::string{kClose}, [](const RecordedRequest& r) {
    if (r.body.find("o2") != std::string::npos)
      return std::string{R"({"retCode":10001,"retMsg":"params error","result":{},"retExtInfo":{},"time":1})"};
    return fixture("http_post_copytrading_order_close_copy_trade.json");
  });
  const auto sent = place(with([](auto& r) { r.quantity = 1.0; }, limit_order("ETH")));
  // The lines are the listing, the closing of o1, the refused closing of o2 and the error. No
  // create request follows, although 0.25 was already closed, and no request is sent to undo that
  // closing.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent.back(), "! Type: Unknown Message: params error Code Some(10001)");

  // A failed listing is the placement's failure, unchanged, and nothing is closed.
  serve_open_orders(R"({"retCode":10003,"retMsg":"API key is invalid.","result":{},"retExtInfo":{},"time":1})");
  // Only the listing and the error are there. Without the list the client cannot know what the
  // order offsets, so it does not fall back to placing the whole quantity.
  const auto refused = place(limit_order());
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_TRUE(refused.back().starts_with("! Type: Authentication")) << refused.back();
}

// The client has to keep one placement's listing and closing together. If two placements both read
// the list while o1 was in it, both would try to close it, the second would get the "order not
// exists" reply, and that placement would fail the has_value check.
TEST_F(BybitCopyTradeOrders, ClosesEachFilledOrderOnceUnderConcurrentPlacements) {
  // Bybit closes an order once; a second closing of the same order is refused.
  std::atomic<bool> closed{false};
  // The list depends on the flag, so a placement that starts after the closing sees nothing to
  // offset. The flag is atomic because the client calls run on several threads while the handlers
  // read and set it.
  fake_.on("GET", std::string{kOrderList}, [&](const RecordedRequest&) {
    return closed ? order_list({}) : order_list({open_order("o1", "0.25", "OpenOrderFilled")});
  });
  fake_.on("POST", std::string{kClose}, [&](const RecordedRequest&) {
    // exchange returns the former value, so just the first closing gets the successful reply, even
    // if two arrive at the same moment.
    if (closed.exchange(true))
      return std::string{R"({"retCode":110001,"retMsg":"order not exists","result":{},"retExtInfo":{},"time":1})"};
    return fixture("http_post_copytrading_order_close_copy_trade.json");
  });
  const auto request = with([](auto& r) { r.quantity = 1.0; }, limit_order("ETH"));
  constexpr std::ptrdiff_t kPlacements = 4;
  // Each thread waits here until all four have arrived, so the placements start together and do
  // not run one after another merely because the threads were started in turn. The count must
  // equal the number of threads, or they wait forever.
  std::latch start{kPlacements};
  std::vector<std::future<zt_core::Result<UnifiedOrder<models::CreateOrderResult>>>> placements;
  for (std::ptrdiff_t i = 0; i < kPlacements; ++i)
    placements.push_back(std::async(std::launch::async, [&] {
      // The wait needs std::launch::async above: a deferred task would only run inside the first
      // get(), on the test's thread, and wait there for three arrivals that never come.
      start.arrive_and_wait();
      return zt_core::block_on(client_->place_order(request));
    }));
  for (auto& placement : placements) {
    auto placed = placement.get();
    EXPECT_TRUE(placed.has_value()) << placed.error().debug();
  }

  std::vector<std::string> closes;
  std::vector<std::string> quantities;
  for (const auto& r : fake_.requests()) {
    if (r.path == kClose) closes.push_back(r.body);
    // The body is cut from its "qty" key on, since the id and the price before it are the same in
    // all four requests.
    if (r.path == kCreate) quantities.push_back(r.body.substr(r.body.find(R"("qty":)")));
  }
  EXPECT_EQ(closes, std::vector<std::string>{R"({"parentOrderId":"o1","symbol":"ETHUSDT"})"});
  // The placement that closed places what its closing left, every other one the whole quantity.
  std::sort(quantities.begin(), quantities.end());
  // Which thread closes is not fixed, nor is the order in which create requests arrive, so the
  // quantities are sorted; "0.75", which is 1 less the closed 0.25, comes before "1" as text.
  const std::string whole = R"("qty":"1","side":"Buy","symbol":"ETHUSDT"})";
  EXPECT_EQ(quantities, (std::vector<std::string>{R"("qty":"0.75","side":"Buy","symbol":"ETHUSDT"})", whole, whole,
                                                  whole}));
}

TEST_F(BybitCopyTradeOrders, CancelsAndClosesByEitherId) {
  struct Case {
    std::string name;
    // Held as a function so that the call runs inside the loop below, after the request count was
    // taken, and not while the table is being built.
    std::function<std::string()> call;  // the result's text, or "! <error>"
    std::string sent;                    // "<path> <body>", or "" for nothing sent
  };
  // The reply to a cancellation gives both ids, which are joined here into one text for the table.
  // The result leaves symbol unset even where the request named a pair.
  const auto cancel = [this](CancelOrderRequest request) {
    auto order = zt_core::block_on(client_->cancel_order(std::move(request)));
    if (!order) return "! " + order.error().message();
    EXPECT_EQ(order->exchange, Exchange::BybitCopyTrade);
    EXPECT_FALSE(order->symbol.has_value());
    return order->exchange_order_id.value + "/" + order->client_order_id.value;
  };
  // An unused extra parameter goes with each closing, and the bodies in the table show that it is
  // not sent. The result's symbol is the pair as "BTC/USDT", unlike the "BTCUSDT" of the body; "-"
  // would stand for a missing one.
  const auto close = [this](OrderId id) {
    auto order = zt_core::block_on(client_->close_order(std::move(id), CurrencyPair::make("BTC", "USDT"),
                                                        ExtraParams{{"ignored", "1"}}));
    if (!order) return "! " + order.error().message();
    EXPECT_EQ(order->exchange, Exchange::BybitCopyTrade);
    return order->exchange_order_id.value + "/" + order->symbol.value_or("-");
  };
  const auto btc = CurrencyPair::make("BTC", "USDT");
  const Case cases[] = {
      {"cancel by client id; extra parameters are not sent",
       [&] { return cancel({.currency_pair = btc, .order_id = OrderId{ClientOrderId{"c-1"}},
                            .extra_params = ExtraParams{{"x", "y"}}}); },
       std::string{kCancel} + R"( {"orderLinkId":"c-1","symbol":"BTCUSDT"})"},
      {"cancel by exchange id",
       [&] { return cancel({.currency_pair = btc, .order_id = OrderId{ExchangeOrderId{"e-1"}}}); },
       std::string{kCancel} + R"( {"orderId":"e-1","symbol":"BTCUSDT"})"},
      {"cancel without a pair", [&] { return cancel({.order_id = OrderId{ExchangeOrderId{"e-1"}}}); }, ""},
      {"close by client id", [&] { return close(OrderId{ClientOrderId{"c-2"}}); },
       std::string{kClose} + R"( {"parentOrderLinkId":"c-2","symbol":"BTCUSDT"})"},
      {"close by exchange id", [&] { return close(OrderId{ExchangeOrderId{"e-2"}}); },
       std::string{kClose} + R"( {"parentOrderId":"e-2","symbol":"BTCUSDT"})"},
  };
  // Matched to cases by position, so a case added or moved above needs its result added or moved
  // here.
  const std::string results[] = {"cancel-order-id/cancel-link-id", "cancel-order-id/cancel-link-id",
                                 "! Symbol is required!", "close-order-id/BTC/USDT", "close-order-id/BTC/USDT"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::size_t before = fake_.count();
    EXPECT_EQ(cases[i].call(), results[i]);
    if (cases[i].sent.empty()) {
      // Without a pair the cancellation is refused by the client itself, and the fake sees no
      // request.
      EXPECT_EQ(fake_.count(), before);
    } else {
      // Exactly one request: the id goes straight into the body, under a key that depends on its
      // kind, and no order is looked up first.
      ASSERT_EQ(fake_.count(), before + 1);
      EXPECT_EQ(fake_.last().method, "POST");
      EXPECT_EQ(fake_.last().path + " " + fake_.last().body, cases[i].sent);
    }
  }
}

TEST_F(BybitCopyTradeOrders, AnswersAPlacedOrderFromTheReplyAndTheRequest) {
  auto order = zt_core::block_on(client_->place_order(limit_order()));
  ASSERT_TRUE(order.has_value()) << order.error().debug();
  // The ids are those of the reply, not the "cid-1" the request carried. The reply holds nothing
  // else, so the price, quantity, side, type and reduce-only flag checked below can only come from
  // the request.
  EXPECT_EQ(order->exchange_order_id.value, "create-order-id");
  EXPECT_EQ(order->client_order_id.value, "create-link-id");
  EXPECT_EQ(order->symbol, "BTC/USDT");
  EXPECT_EQ(order->price, 37000.5);
  EXPECT_EQ(order->quantity, 0.01);
  EXPECT_EQ(order->side, OrderSide::Buy);
  EXPECT_EQ(order->order_type, OrderType::limit());
  EXPECT_EQ(order->is_reduce_only, false);
  EXPECT_EQ(order->exchange, Exchange::BybitCopyTrade);
  EXPECT_EQ(order->orig, (models::CreateOrderResult{"create-order-id", "create-link-id"}));
}

// One reply is served on the create, cancel and close routes, so the three operations must
// classify and word the same failure alike. The open-order list stays the fixture's empty one, so
// the placement gets as far as its create request.
TEST_F(BybitCopyTradeOrders, ReportsExchangeErrorsAndUnreadableReplies) {
  struct Case {
    std::string name;
    std::string reply;
    ExchangeErrorKind kind;
    std::string message;
  };
  // The first reply fails by its code, although its empty result would not read either, so the
  // code is judged before the result. The other two arrive in a successful envelope and fail only
  // when the ids are read; the number 1 is not turned into the text "1".
  const Case cases[] = {
      {"a Bybit error code", R"({"retCode":10006,"retMsg":"Too many visits!","result":{},"retExtInfo":{},"time":1})",
       ExchangeErrorKind::RateLimit, "Type: RateLimit(Some(1s)) Message: Too many visits! Code Some(10006)"},
      {"a result without its ids", envelope("{}"), ExchangeErrorKind::ParsingError,
       "Type: ParsingError Message: Unable to parse order: "},
      {"an id that is not text", envelope(R"({"orderId":1,"orderLinkId":""})"), ExchangeErrorKind::ParsingError,
       "Type: ParsingError Message: Unable to parse order: "},
  };
  const auto btc = CurrencyPair::make("BTC", "USDT");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zt_testing::lift_bans_of(fake_.server().base_url());  // a rate limit holds the routes: each case as if the first
    for (const auto path : {kCreate, kCancel, kClose}) fake_.serve("POST", std::string{path}, c.reply);
    std::vector<zt_core::Error> errors;
    if (auto r = zt_core::block_on(client_->place_order(limit_order())); !r) errors.push_back(r.error());
    const CancelOrderRequest cancel{.currency_pair = btc, .order_id = OrderId{ExchangeOrderId{"1"}}};
    if (auto r = zt_core::block_on(client_->cancel_order(cancel)); !r) errors.push_back(r.error());
    if (auto r = zt_core::block_on(client_->close_order(OrderId{ExchangeOrderId{"1"}}, btc, std::nullopt)); !r)
      errors.push_back(r.error());
    // A call that succeeded would add nothing, so a count under three means that at least one
    // route took the bad reply for a result.
    ASSERT_EQ(errors.size(), 3u);
    for (const auto& error : errors) {
      EXPECT_EQ(kind_of(error), c.kind);
      EXPECT_TRUE(error.message().starts_with(c.message)) << error.message();
    }
  }
}

}  // namespace
}  // namespace copy_trade_test
