// The read-only operations of the Bybit inverse client: open orders, positions, the wallet and the funding
// rate. The queries sent, the checks made before sending, and what the replies become.
#include <gtest/gtest.h>

#include "bybit/inverse/fake_bybit.hpp"
#include "zt_core/log.hpp"

namespace inverse_test {
namespace {

using zt_testing::replaced;

using namespace zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

// One fake exchange and one client are set up for each test. A test scripts a reply for a method
// and path, drives a client call to completion with block_on, then compares both the value
// returned and the request the fake recorded. Scripting a path a second time replaces its reply,
// which the longer tests use to walk one client through good, empty and malformed replies in turn.
class BybitInverseQueries : public ::testing::Test {
 protected:
  // The client is built on the fake, so its requests land there and can be counted.
  BybitInverseQueries() : client_{make_client(fake_)} {}

  // The query of the request just sent, or "nothing sent".
  std::string sent_query(std::size_t before) const {
    // The count has to be taken just before the call. Without that comparison last() would still
    // hold an earlier request, and a call refused before sending would look as if it had been
    // sent. When a call sends several pages, this gives the query of the last one.
    return fake_.count() == before ? "nothing sent" : fake_.last().query;
  }

  // Members are initialised in the order they are declared, and the constructor hands this one to
  // make_client, so it has to stay above client_. The same order destroys it after the client.
  FakeBybit fake_;
  std::shared_ptr<const inverse::Client> client_;
};

TEST_F(BybitInverseQueries, ReadsOpenOrders) {
  fake_.serve("GET", "/v5/order/realtime", fixture("http_get_order_realtime_inverse.json"));
  // Folds the outcome into one string so that a table row can state it whole: the query alone on
  // success, or "!", the message and whether a request went out on failure. The arguments come by
  // value, so moving them into the call leaves the table row intact.
  const auto open = [&](std::optional<CurrencyPair> pair, std::optional<ExtraParams> extra) {
    const std::size_t before = fake_.count();
    auto orders = zt_core::block_on(client_->get_open_orders(std::move(pair), std::move(extra)));
    return orders ? sent_query(before) : "!" + orders.error().message() + " / " + sent_query(before);
  };
  struct Case {
    std::optional<CurrencyPair> pair;
    std::optional<ExtraParams> extra;
    std::string expected;
  };
  // Queries come out with their keys in alphabetical order, whatever order the extras were given
  // in. Keys outside the accepted set are dropped, matched by exact case: "Limit" does not count
  // as "limit", and the extra "category" cannot turn the call away from inverse. An accepted limit
  // is sent as it was written, so "07" passes as 7 but travels as "07". "51" parses and fails the
  // range check, while "256" already overflows the parse and so gets a different message.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "category=inverse&limit=50"},  // Bybit's largest page, not its default of 20
      {CurrencyPair::make("BTC", "USD"), ExtraParams{{"limit", "20"}, {"cursor", "abc"}},
       "category=inverse&cursor=abc&limit=20&symbol=BTCUSD"},
      {std::nullopt,
       ExtraParams{{"baseCoin", "BTC"}, {"settleCoin", "BTC"}, {"orderId", "o"}, {"orderLinkId", "c"},
                   {"orderFilter", "Order"}, {"openOnly", "2"}, {"Limit", "9"}, {"symbol", "X"},
                   {"category", "linear"}, {"accountType", "UNIFIED"}},
       "baseCoin=BTC&category=inverse&limit=50&openOnly=2&orderFilter=Order&orderId=o&orderLinkId=c&settleCoin=BTC"},
      {std::nullopt, ExtraParams{{"limit", "2"}, {"openOnly", "0"}}, "category=inverse&limit=2&openOnly=0"},
      {std::nullopt, ExtraParams{{"limit", "50"}}, "category=inverse&limit=50"},
      {std::nullopt, ExtraParams{{"limit", "07"}}, "category=inverse&limit=07"},
      {std::nullopt, ExtraParams{{"limit", "+5"}}, "category=inverse&limit=+5"},
      // Refused before sending.
      {std::nullopt, ExtraParams{{"limit", "0"}},
       "!Invalid limit request params input, must within 1 to 50! / nothing sent"},
      {std::nullopt, ExtraParams{{"limit", "51"}},
       "!Invalid limit request params input, must within 1 to 50! / nothing sent"},
      {std::nullopt, ExtraParams{{"limit", "256"}},
       "!Unable to parse limit value: \"256\", error: ParseIntError { kind: PosOverflow } / nothing sent"},
      {std::nullopt, ExtraParams{{"limit", "-1"}},
       "!Unable to parse limit value: \"-1\", error: ParseIntError { kind: InvalidDigit } / nothing sent"},
      {std::nullopt, ExtraParams{{"limit", " 5"}},
       "!Unable to parse limit value: \" 5\", error: ParseIntError { kind: InvalidDigit } / nothing sent"},
      {std::nullopt, ExtraParams{{"limit", ""}},
       "!Unable to parse limit value: \"\", error: ParseIntError { kind: Empty } / nothing sent"},
      {std::nullopt, ExtraParams{{"openOnly", "3"}},
       "!Invalid openOnly request params input, only 0,1,2 are valid! / nothing sent"},
      {std::nullopt, ExtraParams{{"openOnly", "x"}},
       "!Unable to parse openOnly value: \"x\", error: ParseIntError { kind: InvalidDigit } / nothing sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The fixture holds one order and the accepted limits are all 2 or more, so each successful
    // row ends after one request and the query compared is that of the first page.
    EXPECT_EQ(open(c.pair, c.extra), c.expected);
  }

  // A page shorter than the page size is the last: its cursor is not followed but stays in the raw record.
  const std::size_t before = fake_.count();
  auto orders = zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  EXPECT_EQ(fake_.count(), before + 1);
  // Asserted rather than expected, because front() on an empty list is undefined.
  ASSERT_EQ(orders->size(), 1u);
  const auto& order = orders->front();
  EXPECT_EQ(order.exchange_order_id.value, "a1b2c3d4-5e6f-4a7b-8c9d-0e1f2a3b4c5d");
  // An order keeps the exchange's own symbol text, unlike a position, whose symbol is resolved to
  // a currency pair.
  EXPECT_EQ(order.symbol, "BTCUSD");
  EXPECT_EQ(order.price, 30000.5);
  EXPECT_EQ(order.quantity, 100.0);
  EXPECT_EQ(order.side, OrderSide::Sell);
  EXPECT_EQ(order.time_in_force, TimeInForce::PostOnly);
  EXPECT_EQ(order.is_reduce_only, true);
  EXPECT_EQ(order.exchange, Exchange::BybitInverse);
  // The cursor is kept exactly as it was received, still percent-encoded.
  EXPECT_EQ(order.orig.next_page_cursor, "page_args%3Da1b2c3d4%26symbol%3DBTCUSD%26");

  // The category is checked even when the list is empty, so a reply for an unknown market is an
  // error and not "no open orders".
  fake_.serve("GET", "/v5/order/realtime", envelope(R"({"category":"futures","list":[],"nextPageCursor":""})"));
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt))),
            "Unknown category: \"futures\"");
  fake_.serve("GET", "/v5/order/realtime", envelope(R"({"category":"inverse","nextPageCursor":""})"));
  // A missing list is a parse error, not an empty one; otherwise a malformed reply would read as
  // having no open orders. Only the start of the message is compared, which leaves the rest of the
  // parser's detail free to change.
  EXPECT_TRUE(message_of(zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt)))
                  .starts_with("Type: ParsingError Message: Unable to parse order: Error(\"missing field `list`\""));
}

// The record reading is the v5 open-order walk every Bybit market shares (spot, linear, inverse, option).
TEST_F(BybitInverseQueries, LeavesOutAnOpenOrderThatDoesNotReadAndNamesIt) {
  const std::string page = fixture("http_get_order_realtime_inverse.json");
  // The search starts at the "list" key, so the brace found opens the first order and not an
  // enclosing object.
  const std::size_t begin = page.find('{', page.find("\"list\""));
  // Finds the order's closing brace by its indentation, which steps over braces nested deeper. The
  // text searched for is a newline, 12 spaces and the brace, 14 characters, so adding 14 puts the
  // end just past the brace. The cut depends on the fixture keeping that indentation.
  const std::size_t end = page.find("\n            }", begin) + 14;
  const std::string order = page.substr(begin, end - begin);
  // Copies the fixture's order under another id, so one record can stand several times on a page
  // and still be told apart.
  const auto with_id = [&](std::string_view id) {
    return replaced(order, "a1b2c3d4-5e6f-4a7b-8c9d-0e1f2a3b4c5d", id);
  };
  struct Case {
    std::string_view from, to;
    std::string logged;  // the warning's text after "Open order "
  };
  // Each row spoils a single field of an otherwise readable order, and the warning has to name
  // that field. The last row removes the symbol altogether, so the warning has none to show and
  // prints "?" in its place.
  const Case cases[] = {
      {R"("orderType": "Limit")", R"("orderType": "Iceberg")", R"("o2" of "BTCUSD" left out: its "orderType")"},
      {R"("side": "Sell")", R"("side": "Both")", R"("o2" of "BTCUSD" left out: its "side")"},
      // Bybit documents GTC, IOC, FOK, PostOnly and RPI; a value it added since does not read.
      {R"("timeInForce": "PostOnly")", R"("timeInForce": "GTD")", R"("o2" of "BTCUSD" left out: its "timeInForce")"},
      {R"("qty": "100")", R"("qty": "many")", R"("o2" of "BTCUSD" left out: its "qty")"},
      {R"("symbol": "BTCUSD",)", "", R"("o2" of "?" left out: its "symbol")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    // Opened anew for each row, so that a warning logged for an earlier row cannot satisfy the
    // check of this one.
    zt_core::log::ScopedCapture logs{"", zt_core::log::Level::Warn};
    const std::string unreadable = replaced(with_id("o2"), c.from, c.to);
    // The unreadable order stands between two good ones, which shows that reading goes on after
    // it. Three records are well below the page size of 50, so no second page is asked for.
    fake_.serve("GET", "/v5/order/realtime",
                replaced(page, order, with_id("o1") + "," + unreadable + "," + with_id("o3")));
    auto orders = zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(orders.has_value()) << orders.error().debug();
    ASSERT_EQ(orders->size(), 2u);
    EXPECT_EQ(orders->at(0).exchange_order_id.value, "o1");
    EXPECT_EQ(orders->at(1).exchange_order_id.value, "o3");
    // For the second row the text looked for is: Open order "o2" of "BTCUSD" left out: its "side"
    // does not read:
    EXPECT_TRUE(logs.sink().contains("Open order " + c.logged + " does not read: "));
    // The order left out travels with the list: asked of, it is not known gone.
    ASSERT_EQ(orders->left_out().size(), 1u);
    EXPECT_EQ(orders->left_out().front().order_id, "o2");
    EXPECT_EQ(orders->still_open({.order_id = "o2"}), zt_core::domain::exchanges::entities::StillOpen::NotKnown);
  }
}

TEST_F(BybitInverseQueries, ReadsOpenPositions) {
  fake_.serve("GET", "/v5/position/list", fixture("http_get_position_list.json"));
  auto positions = zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions.has_value()) << positions.error().debug();
  EXPECT_EQ(fake_.last().query, "category=inverse&limit=200");  // Bybit's largest page, not its default of 20
  ASSERT_EQ(positions->size(), 2u);
  // The symbol is looked up among the known instruments, which is why a position of an unlisted
  // one cannot be read further down.
  EXPECT_EQ(positions->at(0).symbol, CurrencyPair::make("BTC", "USD"));
  EXPECT_EQ(positions->at(0).quantity, 300.0);
  EXPECT_EQ(positions->at(0).position_side, PositionSide::OneWayShort);
  EXPECT_EQ(positions->at(1).position_side, PositionSide::HedgeLong);
  EXPECT_EQ(positions->at(1).exchange, Exchange::BybitInverse);

  // Passed on unchecked; only its own keys.
  const ExtraParams extra{{"limit", "500"}, {"openOnly", "1"}, {"cursor", "c"}, {"baseCoin", "BTC"},
                          {"settleCoin", "BTC"}, {"orderId", "o"}, {"symbol", "ETHUSD"}};
  // The limit of 500 goes out although the largest page is 200, where the order query would have
  // refused an excessive limit. "openOnly" and "orderId" belong to the order query and are
  // dropped, and the symbol sent is that of the pair, BTCUSD, not the ETHUSD among the extras.
  ASSERT_TRUE(zt_core::block_on(client_->get_open_positions(CurrencyPair::make("BTC", "USD"), extra)).has_value());
  EXPECT_EQ(fake_.last().query, "baseCoin=BTC&category=inverse&cursor=c&limit=500&settleCoin=BTC&symbol=BTCUSD");

  fake_.serve("GET", "/v5/position/list", envelope(R"({"category":"inverse","list":[],"nextPageCursor":""})"));
  auto none = zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(none.has_value());
  // An empty list is a successful answer, distinct from a reply that cannot be read.
  EXPECT_TRUE(none->read().empty());

  // One position of an unknown instrument is left out; the others still count.
  fake_.serve("GET", "/v5/position/list",
              replaced(fixture("http_get_position_list.json"), R"("symbol": "ETHUSD")", R"("symbol": "DOTUSD")"));
  auto known = zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(known.has_value()) << known.error().debug();
  ASSERT_EQ(known->size(), 1u);
  EXPECT_EQ(known->at(0).symbol, CurrencyPair::make("BTC", "USD"));
  // Here a field of the reply's envelope is gone, not a detail of one position, so the whole call
  // fails instead of leaving a record out.
  fake_.serve("GET", "/v5/position/list",
              replaced(fixture("http_get_position_list.json"), R"("retExtInfo": {},)", ""));
  EXPECT_TRUE(message_of(zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt)))
                  .starts_with("Type: ParsingError Message: Unable to parse positions: "));
}

// Both lists follow "nextPageCursor" page after page; a cursor named again fails the positions rather than
// answer part of them.
TEST_F(BybitInverseQueries, FollowsEveryPageOfOrdersAndPositions) {
  // The page as served for a first request; for the next one (which must name its cursor) the last page, its
  // record `own` (the first's id) named anew where given.
  const auto page_of = [](std::string page, std::string cursor, std::string own = "") {
    // The handler outlives this call, so it takes its own copies of the strings by moving them
    // into the capture.
    return [page = std::move(page), cursor = std::move(cursor), own = std::move(own)](const RecordedRequest& r) {
      if (r.query.find("cursor=") == std::string::npos) return page;
      // A failed expectation does not stop the handler, so a wrong cursor is reported and the last
      // page is still served.
      EXPECT_NE(r.query.find("cursor=" + cursor), std::string::npos) << r.query;
      // An empty cursor marks the last page and ends the walk.
      std::string last = replaced(page, "\"nextPageCursor\": \"" + cursor + "\"", "\"nextPageCursor\": \"\"");
      // The order text passed as `own` stops before the id's closing quote, so the "-2" lands
      // inside the id and the second page holds a different order.
      return own.empty() ? last : replaced(last, own, own + "-2");
    };
  };
  fake_.on("GET", "/v5/order/realtime",
           page_of(fixture("http_get_order_realtime_inverse.json"), "page_args%3Da1b2c3d4%26symbol%3DBTCUSD%26",
                   R"("orderId": "a1b2c3d4-5e6f-4a7b-8c9d-0e1f2a3b4c5d)"));
  // With a limit of 1 the fixture's single order fills the page, so the cursor is followed. Under
  // the default of 50 the same page would count as the last.
  auto orders = zt_core::block_on(client_->get_open_orders(std::nullopt, ExtraParams{{"limit", "1"}}));
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  EXPECT_EQ(orders->size(), 2u);
  // The cursor goes back as it came: "%3D" is not encoded again into "%253D".
  EXPECT_EQ(fake_.last().query, "category=inverse&cursor=page_args%3Da1b2c3d4%26symbol%3DBTCUSD%26&limit=1");

  const std::string positions_page =
      replaced(fixture("http_get_position_list.json"), R"("nextPageCursor": "")", R"("nextPageCursor": "c2")");
  fake_.on("GET", "/v5/position/list", page_of(positions_page, "c2"));
  const std::size_t before = fake_.count();
  // The fixture's two positions fill a page of 2, which makes the client ask for the next one.
  auto positions = zt_core::block_on(client_->get_open_positions(std::nullopt, ExtraParams{{"limit", "2"}}));
  ASSERT_TRUE(positions.has_value()) << positions.error().debug();
  EXPECT_EQ(positions->size(), 2u);  // the second page serves the first's positions again: each is listed once
  EXPECT_EQ(fake_.count(), before + 2);
  EXPECT_EQ(fake_.last().query, "category=inverse&cursor=c2&limit=2");

  fake_.serve("GET", "/v5/position/list", positions_page);  // every page names "c2"
  // The first page names c2, the request with cursor=c2 is answered by a page naming c2 again, and
  // the walk stops there, after 2 pages. Without that stop it would go round for as long as the
  // cursor repeats.
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_open_positions(std::nullopt, ExtraParams{{"limit", "2"}}))),
            "Paging stopped after 2 pages: the exchange named the cursor c2 again");
}

TEST_F(BybitInverseQueries, ReadsTheWalletOfANamedAccountType) {
  fake_.serve("GET", "/v5/account/wallet-balance", fixture("http_get_account_wallet_balance.json"));
  // The same folding as for the open orders: the query on success, or "!" with the message and
  // what was sent.
  const auto wallet = [&](std::optional<std::vector<std::string>> coins, std::optional<ExtraParams> extra) {
    const std::size_t before = fake_.count();
    auto balances = zt_core::block_on(client_->get_account_balance(std::move(coins), std::move(extra)));
    return balances ? sent_query(before) : "!" + balances.error().message() + " / " + sent_query(before);
  };
  using Coins = std::vector<std::string>;
  // The account type is taken from the extra "account_type" and sent as "accountType"; an extra
  // already spelled "accountType" is ignored, so SPOT does not reach the query. Coins are joined
  // by commas into one parameter.
  EXPECT_EQ(wallet(Coins{"BTC", "ETH"}, ExtraParams{{"account_type", "CONTRACT"}, {"accountType", "SPOT"}}),
            "accountType=CONTRACT&coin=BTC,ETH");
  // An empty coin list leaves the parameter out, so no empty "coin=" is sent.
  EXPECT_EQ(wallet(Coins{}, ExtraParams{{"account_type", "UNIFIED"}}), "accountType=UNIFIED");
  EXPECT_EQ(fake_.last().path, "/v5/account/wallet-balance");
  EXPECT_EQ(wallet(Coins{"BTC"}, std::nullopt), "!Account type is required! / nothing sent");
  // Extras without an account type are refused just like no extras at all; no default is filled
  // in.
  EXPECT_EQ(wallet(Coins{"BTC"}, ExtraParams{}), "!Account type is required! / nothing sent");
  // The comparison is case-sensitive, so "unified" is refused.
  EXPECT_EQ(wallet(std::nullopt, ExtraParams{{"account_type", "unified"}}),
            "!Invalid account type, only UNIFIED or CONTRACT are valid! / nothing sent");

  const ExtraParams unified{{"account_type", "UNIFIED"}};
  auto balances = zt_core::block_on(client_->get_account_balance(std::nullopt, unified));
  ASSERT_TRUE(balances.has_value()) << balances.error().debug();
  ASSERT_EQ(balances->size(), 3u);  // every coin of every account, in reply order
  EXPECT_EQ(balances->at(0).coin, "BTC");
  EXPECT_EQ(balances->at(2).coin, "USDC");
  EXPECT_EQ(balances->at(2).exchange, Exchange::BybitInverse);

  fake_.serve("GET", "/v5/account/wallet-balance", envelope("{}"));
  // An empty result object is a parse error, so it cannot pass for a wallet without coins.
  EXPECT_TRUE(message_of(zt_core::block_on(client_->get_account_balance(std::nullopt,
                                                                        ExtraParams{{"account_type", "UNIFIED"}})))
                  .starts_with("Type: ParsingError Message: Unable to parse balance: "));
}

TEST_F(BybitInverseQueries, ReadsTheFundingRateOfTheFirstTicker) {
  fake_.serve("GET", "/v5/market/tickers", fixture("http_get_market_tickers_inverse.json"));
  // The capture has to be open before the call, since the line looked for is logged while the call
  // runs.
  zt_core::log::ScopedCapture capture{std::string{zt_core::domain::exchanges::common::kExchangeCommonTarget},
                                      zt_core::log::Level::Info};
  auto rate = zt_core::block_on(client_->get_funding_rate(CurrencyPair::make("BTC", "USD")));
  ASSERT_TRUE(rate.has_value()) << rate.error().debug();
  EXPECT_EQ(fake_.last().query, "category=inverse&symbol=BTCUSD");
  // This market data request carries a signature as well. A missing header is turned into an empty
  // string, so it fails the check just like an empty one.
  EXPECT_FALSE(fake_.last().header("x-bapi-sign").value_or("").empty());
  EXPECT_TRUE(capture.sink().contains("| params Recent Funding rate for 'BTC/USD'"));
  EXPECT_EQ(rate->symbol, CurrencyPair::make("BTC", "USD"));  // the first of the two tickers
  EXPECT_EQ(rate->funding_rate, 0.0001);
  EXPECT_EQ(rate->mark_price, 42005.0);
  EXPECT_EQ(rate->exchange, Exchange::BybitInverse);

  // The ticker's own symbol is looked up, not the pair asked for.
  fake_.serve("GET", "/v5/market/tickers", replaced(fixture("http_get_market_tickers_inverse.json"),
                                                    R"("symbol": "BTCUSD")", R"("symbol": "DOTUSD")"));
  // An unknown symbol fails the call here, because there is just one rate to return; the position
  // list leaves such a record out instead.
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_funding_rate(CurrencyPair::make("BTC", "USD")))),
            "cannot find symbol info for symbol: DOTUSD");
  // A reply without a ticker is an error, and the client stays usable.
  fake_.serve("GET", "/v5/market/tickers", envelope(R"({"category":"inverse","list":[]})"));
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_funding_rate(CurrencyPair::make("BTC", "USD")))),
            "Exchange returned no ticker for BTCUSD");
  // The same empty list, but the body has only retCode, retMsg and result. It fails as unreadable
  // before the missing ticker is noticed, hence the different message.
  fake_.serve("GET", "/v5/market/tickers", R"({"retCode":0,"retMsg":"OK","result":{"category":"inverse","list":[]}})");
  EXPECT_TRUE(message_of(zt_core::block_on(client_->get_funding_rate(CurrencyPair::make("BTC", "USD"))))
                  .starts_with("Type: ParsingError Message: Unable to parse funding rate: "));
  fake_.serve("GET", "/v5/market/tickers", fixture("http_get_market_tickers_inverse.json"));
  // The fixture still lists BTCUSD first, so this shows only that the call succeeds after the
  // failures above and that its query names the new pair.
  EXPECT_TRUE(zt_core::block_on(client_->get_funding_rate(CurrencyPair::make("ETH", "USD"))).has_value());
  EXPECT_EQ(fake_.last().query, "category=inverse&symbol=ETHUSD");
}

}  // namespace
}  // namespace inverse_test
