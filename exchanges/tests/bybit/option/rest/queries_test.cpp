// Reading from the Bybit option client: open orders page by page (a walk ends on a short page, an empty page,
// an empty cursor or a cursor already followed), positions through the client's instrument map, the wallet,
// and the operations the option market does not offer.
#include <gtest/gtest.h>

#include "bybit/option/fake_bybit.hpp"
#include "zt_core/json/write.hpp"

namespace option_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::json::Value;

// One page of GET /v5/order/realtime: `count` copies of the fixture's first order, numbered from `first`.
std::string orders_page(std::size_t count, std::string_view cursor, std::size_t first = 1,
                        std::string_view category = "option") {
  // The reply is parsed afresh on each call and its first record copied out, so changing one page
  // never touches another. The fixture has to hold at least one order, because at(0) throws on an
  // empty list, even when `count` is 0.
  auto reply = zt_core::json::from_str<Value>(fixture("http_get_order_realtime.json"));
  const Value record = reply->find("result")->find("list")->as_array().at(0);
  Value::Array list;
  for (std::size_t i = 0; i < count; ++i) {
    // Each order starts from its own copy, since the finished one is moved into the list. Only the
    // id and the symbol change: orders_page(19, "p3", 51) yields o-51 to o-69, so ids run on
    // across pages when `first` follows the previous page's last number.
    Value order = record;
    order.as_object()["orderId"] = "o-" + std::to_string(first + i);
    order.as_object()["symbol"] = "BTC-29DEC23-40000-C";
    list.push_back(std::move(order));
  }
  // A `count` of 0 still gives a well-formed page with an empty list, and the cursor is written
  // whatever the count. That lets a test pair an empty or short page with a cursor that looks
  // worth following.
  return envelope(zt_core::json::to_string(Value::object(
      {{"nextPageCursor", std::string{cursor}}, {"category", std::string{category}}, {"list", std::move(list)}})));
}

// Pages served in turn; the last one again for any further request.
FakeBybit::Answer pages(std::vector<std::string> replies) {
  // The counter sits behind a shared pointer so that copies of the answer count together, and so
  // that the lambda, which is not mutable, can still advance it.
  auto served = std::make_shared<std::size_t>(0);
  return [replies = std::move(replies), served](const RecordedRequest&) {
    // The index is clamped to the last reply: two replies are served as 0, 1, 1, 1 and so on.
    // `replies` must not be empty, as size() - 1 would then wrap round and the clamp would no
    // longer hold the index in range.
    return replies[std::min((*served)++, replies.size() - 1)];
  };
}

class BybitOptionQueries : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so `before_` is read after make_client
  // has run. Requests sent while the client was being built therefore stay out of queries().
  BybitOptionQueries() : client_{make_client(fake_)}, before_{fake_.count()} {}

  // Query strings sent since the fixture was set up, oldest first. It covers the whole test so far
  // and is not reset between cases, which is why tests that loop over cases take their own count.
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    const auto all = fake_.requests();
    for (std::size_t i = before_; i < all.size(); ++i) out.push_back(all[i].query);
    return out;
  }
  // Extras come first here, the reverse of the client's own order, because most tests give extras
  // and no pair.
  auto open_orders(std::optional<ExtraParams> extra = std::nullopt, std::optional<CurrencyPair> pair = std::nullopt) {
    return zt_core::block_on(client_->get_open_orders(std::move(pair), std::move(extra)));
  }

  // Declared ahead of the client, which is built from it, and hence destroyed after the client.
  FakeBybit fake_{"option"};
  std::shared_ptr<const option::Client> client_;
  std::size_t before_;
};

TEST_F(BybitOptionQueries, CollectsOpenOrdersPageByPage) {
  // The second page has 19 orders against a limit of 50, so the walk ends there although that page
  // names the cursor p3. The first cursor is already percent-encoded and must reach the next query
  // as it stands, not encoded a second time.
  fake_.on("GET", "/v5/order/realtime", pages({orders_page(50, "p2%3D1"), orders_page(19, "p3", 51)}));
  auto orders = open_orders(option_params(kDec29, "40000", "CALL"), CurrencyPair::make("BTC", "USDT"));
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  EXPECT_EQ(queries(), (std::vector<std::string>{"category=option&limit=50&symbol=BTC-29DEC23-40000-C",
                                                 "category=option&cursor=p2%3D1&limit=50&symbol=BTC-29DEC23-40000-C"}));
  ASSERT_EQ(orders->size(), 69u);
  EXPECT_EQ(orders->front().exchange_order_id.value, "o-1");
  EXPECT_EQ(orders->back().exchange_order_id.value, "o-69");
  EXPECT_EQ(orders->back().exchange, Exchange::BybitOption);
  // The last order's `orig` covers the whole walk: all 69 records rather than the 19 of its own
  // page, with the cursor of the last page read.
  EXPECT_EQ(orders->back().orig.list.size(), 69u);
  EXPECT_EQ(orders->back().orig.next_page_cursor, "p3");
}

TEST_F(BybitOptionQueries, PagingEndsOnEveryGuard) {
  // A full page whose first order's price does not read: the order is left out, the page still full.
  const auto with_unread = [](std::string page) {
    // 17 is the length of "price":"1600.00" with its quotes, so exactly that field is swapped.
    // Only the first match changes, which leaves the other orders readable. If the fixture's price
    // were different, find would return npos and replace would throw.
    return page.replace(page.find(R"("price":"1600.00")"), 17, R"("price":"NaN")");
  };
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    std::optional<ExtraParams> extra;
    std::size_t requests;
    std::size_t orders;
  };
  // Fullness is judged by the records on the page, not by the orders that could be read. In the
  // left-out case 49 of 50 orders are read; counting those would end the walk after one request,
  // whereas the second page is fetched and gives 49 + 4 = 53. With a limit of 20, a page of 20 is
  // full and the next is asked for.
  const Case cases[] = {
      {"a short page", {orders_page(49, "p2")}, std::nullopt, 1, 49},
      {"a full page then an empty one", {orders_page(50, "p2"), orders_page(0, "p3")}, std::nullopt, 2, 50},
      {"a full page without a cursor", {orders_page(50, "")}, std::nullopt, 1, 50},
      {"a full page with an order left out", {with_unread(orders_page(50, "p2")), orders_page(4, "p3", 51)},
       std::nullopt, 2, 53},
      {"the caller's page size", {orders_page(20, "p2"), orders_page(4, "p3", 21)}, ExtraParams{{"limit", "20"}}, 2,
       24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.on("GET", "/v5/order/realtime", pages(c.replies));
    // The fake is shared by all the cases, so each one measures its requests from here.
    const std::size_t sent = fake_.count();
    auto orders = open_orders(c.extra);
    ASSERT_TRUE(orders.has_value()) << orders.error().debug();
    EXPECT_EQ(fake_.count() - sent, c.requests);
    EXPECT_EQ(orders->size(), c.orders);
  }
  // This looks at the last request of the last case, so the page-size case has to stay at the end
  // of the table.
  EXPECT_EQ(queries().back(), "category=option&cursor=p2&limit=20");
  // A cursor named again would leave the rest of the list unread: the list fails rather than pass for whole.
  fake_.on("GET", "/v5/order/realtime", pages({orders_page(50, "p2"), orders_page(50, "p2", 51)}));
  // The first page leads to p2, and the page fetched with p2 names p2 once more. The call fails as
  // a whole, and the orders already read are not returned.
  auto repeated = open_orders(std::nullopt);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_NE(repeated.error().message().find("named the cursor p2 again"), std::string::npos);
}

TEST_F(BybitOptionQueries, SendsOnlyTheOpenOrderParameters) {
  // The first page is full at the default limit of 50, so a second request follows and shows which
  // parameters are repeated. The caller's cursor `start` serves only the first request and p2 then
  // takes its place. The caller's category gives way to option, while `symbol` and `option_price`
  // are not sent.
  fake_.on("GET", "/v5/order/realtime", pages({orders_page(50, "p2"), orders_page(1, "")}));
  ASSERT_TRUE(open_orders(ExtraParams{{"cursor", "start"}, {"openOnly", "2"}, {"orderFilter", "Order"},
                                      {"baseCoin", "BTC"}, {"symbol", "ETH"}, {"category", "linear"},
                                      {"option_price", "1"}})
                  .has_value());
  EXPECT_EQ(queries(), (std::vector<std::string>{
                           "baseCoin=BTC&category=option&cursor=start&limit=50&openOnly=2&orderFilter=Order",
                           "baseCoin=BTC&category=option&cursor=p2&limit=50&openOnly=2&orderFilter=Order"}));
}

TEST_F(BybitOptionQueries, RefusesBadParametersBeforeSending) {
  fake_.serve("GET", "/v5/order/realtime", orders_page(1, ""));
  struct Case {
    ExtraParams extra;
    std::string message;
  };
  // A value can fail in two ways. 51 parses and then misses the range, while 300 is already too
  // big for the type the limit is parsed into and reports an overflow. In the same way an openOnly
  // of 3 fails the range, but -1 fails on its sign as an invalid digit.
  const Case cases[] = {
      {{{"limit", "0"}}, "Invalid limit request params input, must within 1 to 50!"},
      {{{"limit", "51"}}, "Invalid limit request params input, must within 1 to 50!"},
      {{{"limit", "abc"}}, "Unable to parse limit value: \"abc\", error: ParseIntError { kind: InvalidDigit }"},
      {{{"limit", "300"}}, "Unable to parse limit value: \"300\", error: ParseIntError { kind: PosOverflow }"},
      {{{"openOnly", "3"}}, "Invalid openOnly request params input, only 0,1,2 are valid!"},
      {{{"openOnly", "-1"}}, "Unable to parse openOnly value: \"-1\", error: ParseIntError { kind: InvalidDigit }"},
      {option_params(kDec29, "40000", "x"), "invalid option_type \"x\": expected c, call, p or put"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(message_of(open_orders(c.extra, CurrencyPair::make("BTC", "USDT"))), c.message);
  }
  // Checked before the next call, which does reach the fake.
  EXPECT_TRUE(queries().empty());

  // The category of the reply is checked even when its list is empty, so an unknown one fails the
  // call instead of reading as no orders.
  fake_.serve("GET", "/v5/order/realtime", orders_page(0, "", 1, "futures"));
  EXPECT_EQ(message_of(open_orders()), "Unknown category: \"futures\"");
}

TEST_F(BybitOptionQueries, ListsPositionsThroughTheInstrumentMap) {
  fake_.serve("GET", "/v5/position/list", fixture("http_get_position_list_option.json"));
  ExtraParams extra = option_params(kDec29, "40000", "C");
  extra.insert({{"limit", "7"}, {"cursor", "c1"}, {"settleCoin", "USDC"}, {"openOnly", "1"}});
  auto positions = zt_core::block_on(client_->get_open_positions(CurrencyPair::make("BTC", "USDT"), extra));
  ASSERT_TRUE(positions.has_value()) << positions.error().debug();
  // The walk starts at the caller's cursor with the caller's page size.
  EXPECT_EQ(fake_.last().query, "category=option&cursor=c1&limit=7&settleCoin=USDC&symbol=BTC-29DEC23-40000-C");
  ASSERT_EQ(positions->size(), 2u);
  // The pair comes back as BTC/USD although the request named BTC/USDT, so it is not an echo of
  // the argument.
  EXPECT_EQ(positions->at(0).symbol, (CurrencyPair{"BTC", "USD"}));
  EXPECT_EQ(positions->at(0).quantity, 0.5);
  EXPECT_EQ(positions->at(0).entry_price, 1510.0);
  EXPECT_EQ(positions->at(1).position_side, PositionSide::OneWayShort);
  EXPECT_EQ(positions->at(1).exchange, Exchange::BybitOption);

  fake_.serve("GET", "/v5/position/list", envelope(R"({"list":[],"nextPageCursor":"","category":"option"})"));
  auto none = zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->read().empty());
  EXPECT_EQ(fake_.last().query, "category=option&limit=200");

  // A full page names the next, which is followed; it serves the same positions again, and a position (its symbol
  // and side) is listed once.
  const std::string first = zt_testing::replaced(fixture("http_get_position_list_option.json"),
                                                 R"("nextPageCursor": "")", R"("nextPageCursor": "c2")");
  // The reply is chosen by the cursor in the query, not by a running count. `first` is captured by
  // reference and has to outlive every request this handler answers.
  fake_.on("GET", "/v5/position/list", [&](const RecordedRequest& r) {
    return r.query.find("cursor=c2") == std::string::npos ? first : fixture("http_get_position_list_option.json");
  });
  // A limit of 2 makes the fixture's two positions a full page; under the default of 200 the page
  // would be short and c2 would not be followed. The second page is full as well, but its empty
  // cursor ends the walk. Four records are read and two positions remain.
  auto both = zt_core::block_on(client_->get_open_positions(std::nullopt, ExtraParams{{"limit", "2"}}));
  ASSERT_TRUE(both.has_value()) << both.error().debug();
  EXPECT_EQ(both->size(), 2u);
  EXPECT_EQ(fake_.last().query, "category=option&cursor=c2&limit=2");

  std::string unknown = fixture("http_get_position_list_option.json");
  // Both symbols are 18 characters long, and only the strike differs.
  unknown.replace(unknown.find("BTC-5JAN24-40000-P"), 18, "BTC-5JAN24-45000-P");
  fake_.serve("GET", "/v5/position/list", unknown);
  // A position of an unknown instrument is left out; the others still count.
  auto left = zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(left.has_value()) << left.error().debug();
  EXPECT_EQ(left->size(), 1u);
}

TEST_F(BybitOptionQueries, ReadsTheWallet) {
  fake_.serve("GET", "/v5/account/wallet-balance", fixture("http_get_account_wallet_balance.json"));
  // Folds a call into one string so that a table row can state the whole outcome. Success reads as
  // the query, the number of balances and the first one's exchange. Failure reads as "!" and the
  // message, with " (but sent)" added if a request went out, so a refusal that comes too late
  // fails the comparison.
  const auto balance = [&](std::optional<std::vector<std::string>> coins, std::optional<ExtraParams> extra) {
    const std::size_t before = fake_.count();
    auto balances = zt_core::block_on(client_->get_account_balance(std::move(coins), std::move(extra)));
    if (!balances) return "!" + balances.error().message() + (fake_.count() == before ? "" : " (but sent)");
    return fake_.last().query + " -> " + std::to_string(balances->size()) + " " +
           std::string{debug_name(balances->at(0).exchange)};
  };
  struct Case {
    std::optional<std::vector<std::string>> coins;
    std::optional<ExtraParams> extra;
    std::string expected;
  };
  // An empty coin list leaves out the `coin` parameter, and several coins are joined by a plain
  // comma. The account type is case-sensitive: UNIFIED passes and unified is refused. The count is
  // 3 in both successful rows because the fake serves the same fixture whichever coins are asked
  // for.
  const Case cases[] = {
      {std::vector<std::string>{"BTC", "USDT"}, ExtraParams{{"account_type", "UNIFIED"}},
       "accountType=UNIFIED&coin=BTC,USDT -> 3 BybitOption"},
      {std::vector<std::string>{}, ExtraParams{{"account_type", "CONTRACT"}, {"category", "option"}},
       "accountType=CONTRACT -> 3 BybitOption"},
      {std::vector<std::string>{"BTC"}, std::nullopt, "!Account type is required!"},
      {std::nullopt, ExtraParams{{"account_type", "unified"}},
       "!Invalid account type, only UNIFIED or CONTRACT are valid!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(balance(c.coins, c.extra), c.expected);
  }
}

TEST_F(BybitOptionQueries, RefusesWhatTheOptionMarketDoesNotOffer) {
  const CurrencyPair btc = CurrencyPair::make("BTC", "USDT");
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_order_book_snapshot(btc, std::nullopt))),
            "BybitOption does not support get_order_book_snapshot");
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_funding_rate(btc))),
            "BybitOption has yet to implement get_funding_rate");
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_order(CancelOrderRequest{btc, ExchangeOrderId{"1"}, {}}))),
            "BybitOption has yet to implement get_order");
  // All three refusals are made by the client itself, without a request.
  EXPECT_TRUE(queries().empty());
}

}  // namespace
}  // namespace option_test
