// Reading open orders and wallet balances through the Bybit spot and spot-margin clients, the operations the
// spot markets refuse, and both markets behind the unified factory.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "bybit/spot/fake_spot.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_exchanges/client/client.hpp"

namespace spot_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_testing::replaced;

// Runs each test for both clients against a fake that lists open orders and a wallet. By default
// the list has plain orders and no stops, so a test's order count comes from the plain page alone.
template <class Client>
class BybitSpotQueries : public ::testing::Test {
 protected:
  BybitSpotQueries() : client_{make_client<Client>(fake_)} {
    serve_plain(fixture("http_get_order_realtime_spot.json"));
    fake_.serve("GET", "/v5/account/wallet-balance", fixture("http_get_account_wallet_balance_spot.json"));
  }

  // `page` for the plain orders; no conditional ones.
  void serve_plain(std::string page) {
    // The handler owns its copy of `page`, moved into the lambda, so it stays valid after the
    // caller's string is gone and can answer any number of reads.
    fake_.on("GET", "/v5/order/realtime", [page = std::move(page)](const RecordedRequest& r) {
      // One path serves both lists and the query's "orderFilter" is all that tells them apart.
      // Without this branch the same page would come back for the stops too.
      if (r.query.find("orderFilter=StopOrder") != std::string::npos)
        return envelope(R"({"category":"spot","list":[],"nextPageCursor":""})");
      return page;
    });
  }

  // The query of the plain orders' list (the last read) for the open orders of `pair`, or "!" and the refusal
  // (which must send nothing).
  std::string open_orders_query(std::optional<CurrencyPair> pair, std::optional<ExtraParams> extra) {
    const std::size_t before = fake_.count();
    auto orders = zt_core::block_on(client_->get_open_orders(std::move(pair), std::move(extra)));
    if (!orders) return "!" + orders.error().message() + (fake_.count() == before ? "" : " (but a request was sent)");
    // The stops are read first, so the last request belongs to the plain orders; if the client
    // read the lists the other way round, this would return the stops' query instead.
    return fake_.last().query;
  }

  FakeSpot fake_;
  std::shared_ptr<const Client> client_;
};
TYPED_TEST_SUITE(BybitSpotQueries, Markets);

// The first part walks full pages, and the later parts cover a short page, an empty list, a
// category the client does not know and an unreadable reply.
TYPED_TEST(BybitSpotQueries, ReadsEveryOpenOrderPage) {
  // A full page's cursor is followed; a short page is the last, whatever it names.
  const std::string page = fixture("http_get_order_realtime_spot.json");
  // The stops are listed before the plain orders, from their own first page: a classic account lists the plain
  // orders only unless asked for the conditional ones.
  // Each page its own orders, the plain and the stop list's, first and second page.
  this->fake_.on("GET", "/v5/order/realtime", [&](const RecordedRequest& r) {
    const bool second = r.query.find("cursor=page-2-cursor") != std::string::npos;
    const bool stops = r.query.find("orderFilter=StopOrder") != std::string::npos;
    // Numbers the four pages 0 to 3: plain first, plain second, stops first, stops second. The
    // digit goes into the order ids, so 1594330281584378624 becomes 1594330281584372624 on the
    // first stop page. Orders sharing an id are listed once, so without this the eight orders
    // would shrink.
    const std::string mark = std::to_string((stops ? 2 : 0) + (second ? 1 : 0));
    std::string served = replaced(replaced(page, "1594330281584378624", "159433028158437" + mark + "624"),
                                  "1594330281584378625", "159433028158437" + mark + "625");
    // The second page is as full as the first, two orders at a limit of 2, so its length does not
    // end the walk; the emptied cursor does.
    return second ? replaced(served, "page-2-cursor", "") : served;
  });
  const std::size_t walk = this->fake_.count();
  // The caller's cursor belongs to the plain list. It appears in the first plain query and is
  // absent from the first stop query, since a cursor from one list means nothing in the other.
  auto both = zt_core::block_on(
      this->client_->get_open_orders(std::nullopt, ExtraParams{{"limit", "2"}, {"cursor", "from-the-caller"}}));
  ASSERT_TRUE(both.has_value()) << both.error().debug();
  // Two lists of two pages with two orders each.
  EXPECT_EQ(both->size(), 8u);
  const auto walked = this->fake_.requests();
  ASSERT_EQ(walked.size(), walk + 4);
  EXPECT_EQ(walked[walk].query, "category=spot&limit=2&orderFilter=StopOrder");
  EXPECT_EQ(walked[walk + 1].query, "category=spot&cursor=page-2-cursor&limit=2&orderFilter=StopOrder");
  EXPECT_EQ(walked[walk + 2].query, "category=spot&cursor=from-the-caller&limit=2&orderFilter=Order");
  EXPECT_EQ(walked[walk + 3].query, "category=spot&cursor=page-2-cursor&limit=2&orderFilter=Order");

  // The same page with its cursor still in place, now read at the default limit of 50. Two orders
  // are fewer than fifty, so "page-2-cursor" is not followed and one read per list is enough.
  this->serve_plain(page);
  const std::size_t before = this->fake_.count();
  auto orders = zt_core::block_on(this->client_->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  EXPECT_EQ(this->fake_.count(), before + 2);  // two orders of a page of fifty, Bybit's largest: the last page
  EXPECT_EQ(this->fake_.last().path, "/v5/order/realtime");
  EXPECT_EQ(this->fake_.requests()[before].query, "category=spot&limit=50&orderFilter=StopOrder");
  EXPECT_EQ(this->fake_.last().query, "category=spot&limit=50&orderFilter=Order");
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[0].exchange, Exchange::BybitSpot);  // from the reply's category, on spot margin too
  EXPECT_EQ((*orders)[0].symbol, "BTCUSDT");
  EXPECT_EQ((*orders)[0].price, 30000.5);
  // Each order keeps the cursor of the page it came from, even one that was not followed.
  EXPECT_EQ((*orders)[1].orig.next_page_cursor, "page-2-cursor");

  this->serve_plain(envelope(R"({"category":"spot","list":[],"nextPageCursor":""})"));
  auto none = zt_core::block_on(this->client_->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->read().empty());

  std::string margin = fixture("http_get_order_realtime_spot.json");
  // The 18 characters replaced are `"category": "spot"` with the blank after the colon, as the
  // recorded reply spells it. If that text were not found, `replace` would throw on the invalid
  // position, so a reformatted reply cannot slip past this step.
  margin.replace(margin.find(R"("category": "spot")"), 18, R"("category": "spot_margin")");
  this->serve_plain(margin);
  EXPECT_EQ(message_of(zt_core::block_on(this->client_->get_open_orders(std::nullopt, std::nullopt))),
            "Unknown category: \"spot_margin\"");
  this->serve_plain(envelope("{}"));
  auto unreadable = zt_core::block_on(this->client_->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(exchange_message(unreadable).starts_with("Unable to parse order: Error(\"missing field")) << exchange_message(unreadable);
  EXPECT_EQ(exchange_error(unreadable.error())->kind(), ExchangeErrorKind::ParsingError);
}

// A stop that triggers right after a list was read joins the plain orders under its one id. The stops are read
// first, so it is in the second list if it left the first, and listed once when it is in both.
TYPED_TEST(BybitSpotQueries, AStopThatTriggersBetweenTheTwoReadsIsListedOnce) {
  auto page = zt_core::json::from_str<zt_core::json::Value>(fixture("http_get_order_realtime_spot.json"));
  ASSERT_TRUE(page.has_value());
  zt_core::json::Value& result = page->as_object()["result"];
  // An empty cursor marks this as the only page, so the test needs exactly one read per list and
  // the handler's two-step flag lines up with them.
  result.as_object()["nextPageCursor"] = zt_core::json::Value{std::string{}};
  auto& list = result.as_object()["list"].as_array();
  list.resize(1);  // order 1594330281584378624
  // Written out before the list is emptied: `one` and `none` are the same reply with and without
  // the order.
  const std::string one = zt_core::json::to_string(*page);
  list.clear();
  const std::string none = zt_core::json::to_string(*page);
  // The flag sits behind a shared pointer because the handler captures by copy and its captures
  // are const inside the call; every copy of the handler then sees the same flag.
  auto triggered = std::make_shared<std::atomic<bool>>(false);
  this->fake_.on("GET", "/v5/order/realtime", [=](const RecordedRequest& r) {
    const bool stops = r.query.find("orderFilter=StopOrder") != std::string::npos;
    // `exchange` returns the old value: false on the first read, true afterwards. The first read
    // gets the order if it asks for stops, the second if it asks for plain orders. Stops first
    // therefore finds it in both lists and must drop one copy, while plain first would get `none`
    // twice and lose the order.
    const bool had_triggered = triggered->exchange(true);  // right after the first list is read, whichever it is
    return stops != had_triggered ? one : none;
  });
  auto listed = zt_core::block_on(this->client_->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(listed.has_value()) << listed.error().debug();
  EXPECT_EQ(listed->size(), 1U);
  EXPECT_TRUE(listed->complete());
  // The same question a caller would ask about a stop that has just triggered: found by its
  // exchange id, it must read as open and not as gone.
  EXPECT_EQ(listed->still_open({.order_id = "1594330281584378624"}), StillOpen::Yes);

  // A stop listed in both lists while it triggers is listed once, as the order it became.
  this->fake_.on("GET", "/v5/order/realtime", [=](const RecordedRequest&) { return one; });
  auto both = zt_core::block_on(this->client_->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(both.has_value()) << both.error().debug();
  EXPECT_EQ(both->size(), 1U);
}

// Checked values are sent as the caller wrote them: "07" and "+5" pass the 1 to 50 check as
// numbers and reach the query unchanged. Names must match exactly, so "Limit" is dropped, as are
// "symbol", "category" and "accountType", which must not override the pair or the market.
TYPED_TEST(BybitSpotQueries, ChecksTheOpenOrderParameters) {
  const auto btc = CurrencyPair::make("BTC", "USDT");
  struct Case {
    ExtraParams extra;
    std::string expected;
  };
  const std::string bad_limit = "!Unable to parse limit value: ";
  // 51 and 256 fail differently. 51 can be read and is then out of range, whereas 256 is already
  // too large for the number type it is parsed into and reports an overflow. Blanks are not
  // trimmed, so " 5" is an invalid digit, and an empty text has an error of its own.
  const Case cases[] = {
      {{{"limit", "20"}, {"cursor", "abc"}}, "category=spot&cursor=abc&limit=20&orderFilter=Order&symbol=BTCUSDT"},
      {{{"limit", "07"}, {"openOnly", "2"}, {"orderLinkId", "x"}, {"baseCoin", "BTC"}},
       "baseCoin=BTC&category=spot&limit=07&openOnly=2&orderFilter=Order&orderLinkId=x&symbol=BTCUSDT"},
      {{{"limit", "+5"}, {"Limit", "9"}, {"symbol", "ETHUSDT"}, {"category", "linear"}, {"accountType", "SPOT"}},
       "category=spot&limit=+5&orderFilter=Order&symbol=BTCUSDT"},
      {{{"orderFilter", "tpslOrder"}}, "category=spot&limit=50&orderFilter=tpslOrder&symbol=BTCUSDT"},
      {{{"limit", "0"}}, "!Invalid limit request params input, must within 1 to 50!"},
      {{{"limit", "51"}}, "!Invalid limit request params input, must within 1 to 50!"},
      {{{"limit", "256"}}, bad_limit + "\"256\", error: ParseIntError { kind: PosOverflow }"},
      {{{"limit", "-1"}}, bad_limit + "\"-1\", error: ParseIntError { kind: InvalidDigit }"},
      {{{"limit", " 5"}}, bad_limit + "\" 5\", error: ParseIntError { kind: InvalidDigit }"},
      {{{"limit", ""}}, bad_limit + "\"\", error: ParseIntError { kind: Empty }"},
      {{{"openOnly", "3"}}, "!Invalid openOnly request params input, only 0,1,2 are valid!"},
      {{{"openOnly", "one"}}, "!Unable to parse openOnly value: \"one\", error: ParseIntError { kind: InvalidDigit }"},
  };
  for (const Case& c : cases) {
    // The expected text doubles as the case's name, since these cases carry none.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(this->open_orders_query(btc, c.extra), c.expected);
  }
}

// The account type has to come from the caller in the extras; there is no default. The key is
// "account_type", Bybit's own spelling "accountType" is not accepted in its place, and the value
// is matched with its capitals.
TYPED_TEST(BybitSpotQueries, ReadsTheWalletBalance) {
  const auto balance = [&](std::optional<std::vector<std::string>> coins, std::optional<ExtraParams> extra) {
    return zt_core::block_on(this->client_->get_account_balance(std::move(coins), std::move(extra)));
  };
  const std::size_t before = this->fake_.count();
  EXPECT_EQ(message_of(balance(std::vector<std::string>{"BTC"}, std::nullopt)), "Account type is required!");
  EXPECT_EQ(message_of(balance(std::nullopt, ExtraParams{{"accountType", "UNIFIED"}})), "Account type is required!");
  EXPECT_EQ(message_of(balance(std::nullopt, ExtraParams{{"account_type", "unified"}})),
            "Invalid account type, only UNIFIED or CONTRACT are valid!");
  EXPECT_EQ(this->fake_.count(), before);

  // The coins go out as one parameter, joined by commas in the caller's order.
  auto balances = balance(std::vector<std::string>{"BTC", "ETH"}, ExtraParams{{"account_type", "UNIFIED"}});
  ASSERT_TRUE(balances.has_value()) << balances.error().debug();
  EXPECT_EQ(this->fake_.last().path, "/v5/account/wallet-balance");
  EXPECT_EQ(this->fake_.last().query, "accountType=UNIFIED&coin=BTC,ETH");
  ASSERT_FALSE(balances->empty());
  EXPECT_EQ(balances->front().coin, "BTC");
  // Taken from the client, so the margin client reports its own market here. For open orders the
  // exchange comes from the reply's category instead.
  EXPECT_EQ(balances->front().exchange, this->client_->exchange());

  // An empty coin list means no filter: the "coin" parameter is left out and not sent empty.
  ASSERT_TRUE(balance(std::vector<std::string>{}, ExtraParams{{"account_type", "CONTRACT"}}).has_value());
  EXPECT_EQ(this->fake_.last().query, "accountType=CONTRACT");

  // A null list is a failure, not an empty wallet, so a caller cannot mistake an odd reply for a
  // zero balance. The column again counts the envelope's 36 characters, then the 12 of
  // `{"list":null`.
  this->fake_.serve("GET", "/v5/account/wallet-balance", envelope(R"({"list":null})"));
  EXPECT_EQ(exchange_message(balance(std::nullopt, ExtraParams{{"account_type", "UNIFIED"}})),
            "Unable to parse balance: Error(\"invalid type: null, expected a sequence\", line: 1, column: 48)");
}

// Two kinds of refusal with different words: "does not support" and "has yet to implement". The
// positions message names no market, so it is the same for both clients, while the others start
// with the client's name. Not one of them may reach the server.
TYPED_TEST(BybitSpotQueries, RefusesWhatSpotDoesNotOffer) {
  const auto& client = *this->client_;
  const std::string name = client.exchange() == Exchange::BybitSpot ? "BybitSpot" : "BybitSpotMargin";
  const auto btc = CurrencyPair::make("BTC", "USDT");
  const std::size_t before = this->fake_.count();
  EXPECT_EQ(message_of(zt_core::block_on(client.get_open_positions(btc, std::nullopt))),
            "Rest API does not support get open positions!");
  EXPECT_EQ(message_of(zt_core::block_on(client.get_order_book_snapshot(btc, std::nullopt))),
            name + " does not support get_order_book_snapshot");
  EXPECT_EQ(message_of(zt_core::block_on(client.get_funding_rate(btc))), name + " has yet to implement get_funding_rate");
  EXPECT_EQ(message_of(zt_core::block_on(client.place_batch_order({}))), name + " has yet to implement place_batch_order");
  EXPECT_EQ(message_of(zt_core::block_on(client.cancel_batch_order({}))),
            name + " has yet to implement cancel_batch_order");
  EXPECT_EQ(message_of(zt_core::block_on(client.replace_batch_order({}))),
            name + " has yet to implement replace_batch_order");
  EXPECT_EQ(message_of(zt_core::block_on(client.get_account_info())), name + " has yet to implement get_account_info");
  EXPECT_EQ(this->fake_.count(), before);
}

TEST(BybitSpotQueries, BothMarketsServeTheUnifiedFactory) {
  FakeSpot fake;
  // This test builds its clients through the factory and not with `make_client`, so it serves the
  // instrument list itself.
  fake.serve("GET", "/v5/market/instruments-info", fixture(kInstruments));
  fake.serve("POST", "/v5/order/create", fixture("http_post_order_create_spot.json"));
  fake.serve("POST", "/v5/order/cancel", fixture("http_post_order_cancel_spot.json"));
  fake.on("GET", "/v5/order/realtime", [page = fixture("http_get_order_realtime_spot.json")](const RecordedRequest& r) {
    if (r.query.find("orderFilter=StopOrder") != std::string::npos)
      return envelope(R"({"category":"spot","list":[],"nextPageCursor":""})");
    return page;
  });
  // One cache for both loop rounds. The second client finds the instrument list already there,
  // which the request count at the end relies on.
  auto cache = zt_core::cache::make_shared_cache(10);
  for (Exchange exchange : {Exchange::BybitSpot, Exchange::BybitSpotMargin}) {
    SCOPED_TRACE(to_string(exchange));
    auto rest = zt_core::block_on(zt_exchanges::client::Client::unified_rest_client(
        ExchangeCredentials::from_exchange_public(exchange, Environment::Mainnet, std::string{kKey},
                                                  std::string{kSecret}, ""),
        cache));
    ASSERT_TRUE(rest.has_value()) << rest.error().debug();
    // The first star opens the result and the second the pointer inside it; `rest` keeps the
    // client alive for the rest of the round.
    const auto& unified = **rest;
    EXPECT_EQ(unified.exchange(), exchange);
    EXPECT_EQ(unified.client_id(), "bybit-spot_v5");

    auto created = zt_core::block_on(unified.unified_create_order(OrderRequest{
        .currency_pair = CurrencyPair::make("BTC", "USDT"), .side = OrderSide::Buy, .order_type = OrderType::limit(),
        .quantity = 0.001, .client_order_id = ClientOrderId{"abc123"}, .price = 30000}));
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    EXPECT_EQ(created->exchange, exchange);
    // `orig` is the inner result of the reply, without the envelope around it.
    EXPECT_EQ(zt_core::json::to_string(created->orig), R"({"orderId":"1594330281584378624","orderLinkId":"abc123"})");

    // Through the unified call too, the new id is passed as an extra, while `order_id` names the
    // order to cancel, here by its client id.
    auto replaced = zt_core::block_on(unified.unified_replace_order(ReplaceOrderRequest{
        .currency_pair = CurrencyPair::make("BTC", "USDT"), .quantity = 0.001, .order_id = ClientOrderId{"abc123"},
        .price = 30000, .extra_params = ExtraParams{{"new_client_order_id", "abc124"}}}));
    ASSERT_TRUE(replaced.has_value()) << replaced.error().to_string();
    EXPECT_TRUE(replaced->orig.find("orderLinkId") != nullptr);

    auto open = zt_core::block_on(unified.unified_get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(open.has_value());
    ASSERT_EQ(open->size(), 2u);
    EXPECT_EQ((*open)[1].price, 0.0);  // a market order, priced 0 by Bybit

    // The unified layer puts its own sentence before the client's message, so the whole text is
    // compared here; for the batch cancel below just the ending is, because its start differs by
    // market.
    auto positions = zt_core::block_on(unified.unified_get_open_positions(std::nullopt, std::nullopt));
    ASSERT_FALSE(positions.has_value());
    EXPECT_EQ(positions.error().to_string(), "An error occurred while calling the exchange's rest API: Rest API does "
                                             "not support get open positions!");
    auto batch = zt_core::block_on(unified.unified_batch_cancel_order({}));
    ASSERT_FALSE(batch.has_value());
    EXPECT_TRUE(batch.error().to_string().ends_with(" has yet to implement cancel_batch_order"));
  }
  // Five requests per market: one create, two for the replacement (a cancel and a create) and two
  // order lists. The refused calls add none, so the total is 1 + 2 x 5 = 11.
  EXPECT_EQ(fake.count(), 1u + 2 * 5);  // one instrument list for both markets; two lists of orders each
}

}  // namespace
}  // namespace spot_test
