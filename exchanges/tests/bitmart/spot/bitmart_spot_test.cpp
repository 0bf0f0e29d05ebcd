// The BitMart spot client against the fake BitMart service on the cloud host (which checks the key and
// recomputes every signature with the memo): the symbol list and its own cache entry, each order's body as
// sent, the cancels, open orders, wallet and book, the refused operations, and the unified face through the
// factory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "support/fake_bitmart.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/bitmart/spot/rest/client.hpp"

namespace bitmart_spot_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using bitmart_test::Auth;
using bitmart_test::bitmart_error;
using bitmart_test::config;
using bitmart_test::FakeBitmart;
using bitmart_test::FakeReply;
using bitmart_test::fixture;
using bitmart_test::kKey;
using bitmart_test::kMemo;
using bitmart_test::kSecret;
using bitmart_test::RecordedRequest;
using zt_core::block_on;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using Client = zt_exchanges::bitmart::spot::rest::Client;
namespace models = zt_exchanges::bitmart::spot::rest::models;

// These are compared as exact text. The cache key is the host followed by "_symbol_info_spot", and
// the cache tests plant and read entries under it directly, so a change to how the client forms
// its key must be repeated here.
constexpr std::string_view kHost = "api-cloud.bitmart.com";
constexpr std::string_view kCacheKey = "api-cloud.bitmart.com_symbol_info_spot";
constexpr std::string_view kSymbols = "http_get_spot_v1_symbols_details_bitmart.json";
constexpr std::string_view kSymbolsPath = "/spot/v1/symbols/details";
const CurrencyPair kBtc = CurrencyPair::make("BTC", "USDT");

// The message of the failure: the exchange error's own where the failure carries one.
template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  // Success becomes the text "ok", so one string comparison checks either outcome. A failure with
  // no ExchangeError payload falls back to the general error's message.
  if (result) return "ok";
  if (const auto* error = result.error().template payload<ExchangeError>()) return error->message;
  return result.error().message();
}

// The list reply is registered before the client is built, because Client::create fetches it when
// the cache holds no readable entry. That fetch counts as a request, which is why tests built on
// this helper start from a count of 1. A failure throws instead of using ASSERT_TRUE, which
// GoogleTest allows only in functions returning void; this one returns the client and also runs in
// a fixture's initializer list.
std::shared_ptr<const Client> make_client(FakeBitmart& fake, zt_core::cache::SharedCache cache = nullptr) {
  fake.serve("GET", std::string{kSymbolsPath}, Auth::None, fixture(kSymbols));
  auto client = block_on(Client::create(config(cache ? cache : zt_core::cache::make_shared_cache(100))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

// Leaves the client order id, time in force, post-only flag and extra parameters at their
// defaults; a test that needs one sets it on the returned request. The pair is the same for each
// order, so the lot and tick rules of BTC_USDT apply.
OrderRequest order(OrderTypeKind kind, OrderSide side, double quantity, double price) {
  OrderRequest r;
  r.currency_pair = kBtc;
  r.side = side;
  r.order_type = OrderType::of(kind);
  r.quantity = quantity;
  r.price = price;
  return r;
}

// One symbol record with `overrides` spliced in front (a later key would duplicate).
std::string symbol_record(std::string_view overrides) {
  // The overrides are pasted straight before "symbol", so the text must end with a comma. It has
  // to supply "status" and "quote_increment" itself, as the fixed part holds neither; leaving one
  // out is how the missing-field case is made.
  return std::string{R"({"code":1000,"message":"OK","trace":"t","data":{"symbols":[{)"} + std::string{overrides} +
         R"("symbol":"A_B","base_currency":"A","quote_currency":"B","base_min_size":"1",)"
         R"("price_min_precision":1,"price_max_precision":2,"min_buy_amount":"1","min_sell_amount":"1",)"
         R"("expiration":"NA"}]}})";
}

TEST(BitmartSpotModels, ReadsTheListWritesItBackAndConvertsIt) {
  auto list = zt_core::json::from_str<models::SymbolList>(fixture(kSymbols));
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->code, 1000);
  ASSERT_EQ(list->data.symbols.read.size(), 2u);
  const models::SymbolInfoResult& btc = list->data.symbols.read[0];
  EXPECT_EQ(btc.status, "trading");  // read under its alias
  EXPECT_EQ(btc.base_asset, "BTC");
  EXPECT_EQ(btc.base_min_size, 0.00001);
  // A negative precision is a legal listed value and has to survive the reading, so the field
  // cannot be treated as an unsigned count of decimals.
  EXPECT_EQ(btc.price_min_precision, -1.0);

  // The cache text: main keys only, every figure as a text, reading back into an equal record.
  const std::string written = zt_core::json::to_string(*list);
  // The fragment fixes the key names and their order as well as the values: the asset names are
  // written as "base_asset" and "quote_asset", though the venue's records say "base_currency" and
  // "quote_currency".
  EXPECT_NE(written.find(R"("status":"trading","base_asset":"BTC","quote_asset":"USDT","quote_increment":"0.01")"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find(R"("price_max_precision":"8")"), std::string::npos);
  EXPECT_EQ(written.find("trade_status"), std::string::npos);
  EXPECT_EQ(written.find("symbol_id"), std::string::npos);
  // The reader has to accept both spellings, the venue's and the one written here, or a cached
  // list could not be used by the next client.
  EXPECT_EQ(zt_core::json::from_str<models::SymbolList>(written).value(), *list);

  // The tick is the listed "quote_increment".
  const auto unified = models::into_unified(*list).value();
  // The unified map is keyed by the venue's symbol text, "BTC_USDT", while the record inside
  // carries the parsed pair.
  const UnifiedSymbolInfo& info = unified.at("BTC_USDT");
  EXPECT_EQ(info.symbol, kBtc);
  EXPECT_EQ(info.tick_size, 0.01);
  EXPECT_EQ(info.qty_step, 0.00001);
  EXPECT_EQ(info.min_qty, 0.00001);
  EXPECT_EQ(info.min_amount, 5.0);
  // With the largest finite double as maximum, a check against the upper bound never turns down a
  // finite quantity or amount.
  EXPECT_EQ(info.max_qty, std::numeric_limits<double>::max());
  EXPECT_EQ(info.max_amount, std::numeric_limits<double>::max());
  EXPECT_EQ(info.exchange, Exchange::BitmartSpot);
  // The second symbol has a tick and a step of 1, unlike the first, so the figures must come from
  // each symbol's own record.
  EXPECT_EQ(unified.at("BMX_ETH").tick_size, 1.0);
  EXPECT_EQ(unified.at("BMX_ETH").qty_step, 1.0);

  struct Case {
    std::string_view overrides;
    std::string_view outcome;  // "ok", or a piece of the reader's error
  };
  // "trade_status" is an alias of "status", so a record with both gives one field twice and is
  // refused. An empty "quote_increment" is an error too and is not taken as zero, which would
  // leave the symbol without a usable tick.
  const Case cases[] = {
      {R"("status":"trading","quote_increment":"0.0001",)", "ok"},
      {R"("status":"trading","trade_status":"trading","quote_increment":"1",)", "duplicate field `status`"},
      {R"("status":"trading",)", "missing field `quote_increment`"},
      {R"("status":1,"quote_increment":"1",)", "expected"},
      {R"("status":"trading","quote_increment":"",)", "error while parsing a float"},
      // A venue's number is a finite decimal or it does not read.
      {R"("status":"trading","quote_increment":"INF",)", R"("INF" is not a finite number)"},
  };
  // A symbol that does not read is left out with the reader's error; the list reads on.
  for (const Case& c : cases) {
    // Three outcomes fold into one text: the error of a list that failed as a whole, "ok" when no
    // symbol was left out, or the error kept for the first symbol left out. The record holds a
    // single symbol, so index 0 is the one under test.
    auto read = zt_core::json::from_str<models::SymbolList>(symbol_record(c.overrides));
    const std::string outcome = !read                          ? read.error().message()
                                : read->data.symbols.unread.empty() ? std::string{"ok"}
                                                                     : read->data.symbols.unread[0].error;
    EXPECT_NE(outcome.find(c.outcome), std::string::npos) << c.overrides << " -> " << outcome;
  }
}

TEST(BitmartSpotClient, LoadsTheListOnceUnderItsOwnCacheEntry) {
  FakeBitmart fake;
  auto cache = zt_core::cache::make_shared_cache(100);
  // A futures list under the futures market's key is not the spot list's entry.
  const std::string futures_key = "api-cloud-v2.bitmart.com_symbol_info_linear_contract";
  ASSERT_TRUE(cache->insert(futures_key, R"({"code":1000,"message":"Ok","trace":"t","data":{"symbols":[]}})"));
  auto client = make_client(fake, cache);
  // One request shows that the planted futures entry was not taken for the spot list; had it been,
  // the count would be 0 and the symbol map empty.
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().target, kSymbolsPath);
  EXPECT_EQ(client->client_id(), "bitmart-spot");
  EXPECT_EQ(client->exchange(), Exchange::BitmartSpot);
  EXPECT_EQ(block_on(client->base_url()).value(), kHost);
  EXPECT_EQ(client->symbol_info().at("BTC_USDT").min_buy_amount, 5.0);
  // A missing entry turns into an empty text through value_or, so the search finds nothing and the
  // check fails without reading an absent value.
  EXPECT_NE(cache->get(std::string{kCacheKey})->value_or("").find(R"("base_asset":"BTC")"), std::string::npos);
  EXPECT_NE(cache->get(futures_key)->value_or("").find(R"("symbols":[])"), std::string::npos);
  // The debug text may end up in logs, so neither the key, the secret nor the memo may appear in
  // it.
  const std::string debug = client->debug();
  for (std::string_view secret : {kKey, kSecret, kMemo}) EXPECT_EQ(debug.find(secret), std::string::npos) << secret;

  // A second client on the same cache builds its lists from the cached text: the count stays at 1,
  // and both the venue's records and the unified map equal those of the first client.
  auto again = block_on(Client::create(config(cache)));
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_EQ((*again)->unified_symbol_info(), client->unified_symbol_info());
  EXPECT_EQ((*again)->symbol_info(), client->symbol_info());

  // A cached text that does not read as the spot list is a miss: fetched again and replaced.
  ASSERT_TRUE(cache->insert(std::string{kCacheKey}, R"({"code":1000,"message":"","trace":"","data":{}})"));
  auto repaired = block_on(Client::create(config(cache)));
  ASSERT_TRUE(repaired) << repaired.error().debug();
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_NE(cache->get(std::string{kCacheKey})->value_or("").find("BTC_USDT"), std::string::npos);
}

TEST(BitmartSpotClient, RefusesEnvironmentsBitmartLacksKeysWithoutMemoAndAFailedFetch) {
  FakeBitmart fake;
  auto cache = zt_core::cache::make_shared_cache(100);
  // The Testnet host would be the production one: a testnet run would trade real funds.
  EXPECT_EQ(message_of(block_on(Client::create(config(cache, Environment::Testnet)))),
            "not implemented: Testnet environment is not supported on BitMart");
  EXPECT_EQ(message_of(block_on(Client::create(config(cache, Environment::Demo)))),
            "not implemented: Demo environment is not supported on BitMart");
  EXPECT_EQ(message_of(block_on(Client::create(config(cache, Environment::Mainnet, "")))),
            "A BitMart API key needs its memo: give the memo as the credentials' api_passphrase");
  // All three refusals come before the symbol list is fetched, so a wrong configuration costs no
  // request.
  EXPECT_EQ(fake.count(), 0u);

  // The reply has the success code but no "data", so the code alone does not make it a list.
  fake.serve("GET", std::string{kSymbolsPath}, Auth::None, R"({"code":1000,"message":"OK"})");
  const std::string unreadable = message_of(block_on(Client::create(config(cache))));
  EXPECT_TRUE(unreadable.starts_with("Unable to parse symbol info: ")) << unreadable;
  // Nothing is stored after a failed read, so the next creation starts with a fetch and not with a
  // bad entry.
  EXPECT_EQ(cache->get(std::string{kCacheKey}).value(), std::nullopt);
}

class BitmartSpotOrders : public ::testing::Test {
 protected:
  BitmartSpotOrders() : client_{make_client(fake_)} {
    fake_.serve("POST", "/spot/v2/submit_order", Auth::Signed, fixture("http_post_spot_v2_submit_order_bitmart.json"));
  }

  // The body sent, or the error's message ("(sent)" when a request left).
  std::string place(OrderRequest request) {
    // The count is taken before the call so that a failure can be placed: unchanged means the
    // order was refused locally, changed adds " (sent)". The leading "!" keeps an error from being
    // mistaken for a body.
    const std::size_t before = fake_.count();
    auto placed = block_on(client_->place_order(std::move(request)));
    if (!placed) return "!" + placed.error().message() + (fake_.count() == before ? "" : " (sent)");
    EXPECT_EQ(fake_.last().method, "POST");
    EXPECT_EQ(fake_.last().target, "/spot/v2/submit_order");
    return fake_.last().body;
  }

  // The order of these two members matters. The constructor hands fake_ to make_client while
  // initializing client_, so fake_ has to be declared first; it is then also destroyed last.
  FakeBitmart fake_;
  std::shared_ptr<const Client> client_;
};

TEST_F(BitmartSpotOrders, SendsEachOrderTypeAsBitmartNamesIt) {
  using enum OrderTypeKind;
  using enum OrderSide;
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  OrderRequest limit = order(Limit, Buy, 2, 25000);
  limit.client_order_id = ClientOrderId{"mySpot1"};
  // Only the first of these reaches the body. "newClientOrderId" is dropped, so it cannot compete
  // with the client order id set on the request.
  limit.extra_params = ExtraParams{{"stpMode", "cancel_maker"}, {"newClientOrderId", "x"}};
  // 0.00001234567, cut to the lot of 0.00001 (its "base_min_size").
  OrderRequest post_only = order(Limit, Sell, 0.00001234567, 25000.5);
  post_only.post_only = true;
  OrderRequest ioc = order(Limit, Buy, 2, 25000);
  // Immediate-or-cancel has no field of its own in the body; it replaces the order type, giving
  // "ioc" where "limit" would stand.
  ioc.time_in_force = TimeInForce::IOC;
  OrderRequest tif_post_only = order(Limit, Buy, 2, 25000);
  tif_post_only.time_in_force = TimeInForce::PostOnly;
  // Bodies are compared as whole strings, so keys must come out in alphabetical order and an extra
  // or missing key fails the case. The market sell is placed with price 0 and sends no price,
  // whereas the market buy sends "notional" and no "size".
  const std::vector<Case> cases{
      {"limit", limit,
       R"({"client_order_id":"mySpot1","price":"25000","side":"buy","size":"2","stpMode":"cancel_maker",)"
       R"("symbol":"BTC_USDT","type":"limit"})"},
      // BitMart's maker-only type is "limit_maker", whichever way the request asks for it.
      {"limit maker", order(LimitMaker, Buy, 2, 25000),
       R"({"price":"25000","side":"buy","size":"2","symbol":"BTC_USDT","type":"limit_maker"})"},
      {"post-only flag", post_only,
       R"({"price":"25000.5","side":"sell","size":"0.00001","symbol":"BTC_USDT","type":"limit_maker"})"},
      {"post-only time in force", tif_post_only,
       R"({"price":"25000","side":"buy","size":"2","symbol":"BTC_USDT","type":"limit_maker"})"},
      {"immediate or cancel", ioc, R"({"price":"25000","side":"buy","size":"2","symbol":"BTC_USDT","type":"ioc"})"},
      {"market sell", order(Market, Sell, 1.5, 0),
       R"({"side":"sell","size":"1.5","symbol":"BTC_USDT","type":"market"})"},
      // A market buy spends quote coin: quantity × price, in exact decimals (not 55.900649999999994).
      {"market buy", order(Market, Buy, 0.0013, 43000.5),
       R"({"notional":"55.90065","side":"buy","symbol":"BTC_USDT","type":"market"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.expected);
  }
}

TEST_F(BitmartSpotOrders, RefusesBeforeSigningWhatBitmartSpotCannotPlace) {
  using enum OrderTypeKind;
  using enum OrderSide;
  // Fill-or-kill is refused with an error; sending it as a plain limit order would let it rest on
  // the book or fill in part.
  OrderRequest fok = order(Limit, Buy, 1, 20);
  fok.time_in_force = TimeInForce::FOK;
  struct Case {
    OrderRequest request;
    std::string expected;
  };
  // Zero, NaN and infinity fail the same rule, finite and above 0, for quantity and price alike.
  // The price is checked for a market buy because the amount to spend is derived from it.
  const Case cases[] = {
      {order(Limit, Buy, 0, 20), "!The quantity is invalid: 0.0, quantity must be a finite number above 0"},
      {order(Market, Sell, std::nan(""), 20),
       "!The quantity is invalid: NaN, quantity must be a finite number above 0"},
      {order(Limit, Buy, 1, INFINITY), "!The price is invalid: inf, price must be a finite number above 0"},
      // A market buy without a price has no amount to spend.
      {order(Market, Buy, 1, 0), "!The price is invalid: 0.0, price must be a finite number above 0"},
      {fok, "!BitmartSpot cannot place a FOK order: BitMart spot orders are limit, limit_maker or ioc"},
      {order(StopLimit, Sell, 1, 20), "!BitmartSpot does not support StopLimit orders"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // None of the expected texts ends in " (sent)", so each case also proves that no request left.
    EXPECT_EQ(place(c.request), c.expected);
  }
  EXPECT_EQ(fake_.count(), 1u);  // the symbol list only
}

TEST_F(BitmartSpotOrders, ReadsRepliesAndCancels) {
  OrderRequest request = order(OrderTypeKind::Limit, OrderSide::Buy, 1.5, 20);
  request.client_order_id = ClientOrderId{"mySpot1"};
  auto placed = block_on(client_->place_order(request));
  ASSERT_TRUE(placed) << placed.error().debug();
  EXPECT_EQ(placed->exchange, Exchange::BitmartSpot);
  EXPECT_EQ(placed->exchange_order_id.value, "1223181");
  EXPECT_EQ(placed->client_order_id.value, "mySpot1");
  EXPECT_EQ(placed->symbol, "BTC_USDT");
  // BitMart's older replies send the id as a number.
  fake_.serve("POST", "/spot/v2/submit_order", Auth::Signed,
              R"({"code":1000,"trace":"t","message":"OK","data":{"order_id":1223181}})");
  // The numeric id 1223181 must give the same text as the quoted one, since later cancels pass the
  // id on as text.
  auto numeric = block_on(client_->place_order(request));
  ASSERT_TRUE(numeric) << numeric.error().debug();
  EXPECT_EQ(numeric->exchange_order_id.value, "1223181");

  fake_.serve("POST", "/spot/v3/cancel_order", Auth::Signed, fixture("http_post_spot_v3_cancel_order_bitmart.json"));
  // The type of the id picks the key in the body: a ClientOrderId goes out as "client_order_id",
  // an ExchangeOrderId as "order_id". Only one of the two is sent.
  auto cancelled = block_on(client_->cancel_order({.currency_pair = kBtc, .order_id = ClientOrderId{"mySpot1"}}));
  ASSERT_TRUE(cancelled) << cancelled.error().debug();
  EXPECT_EQ(fake_.last().body, R"({"client_order_id":"mySpot1","symbol":"BTC_USDT"})");
  EXPECT_EQ(cancelled->exchange, Exchange::BitmartSpot);
  ASSERT_TRUE(block_on(client_->cancel_order({.currency_pair = kBtc, .order_id = ExchangeOrderId{"12345"}})));
  EXPECT_EQ(fake_.last().body, R"({"order_id":"12345","symbol":"BTC_USDT"})");
  // From here to the next count check both cancels are refused locally, one for the absent pair
  // and one for the empty id.
  const std::size_t before = fake_.count();
  EXPECT_EQ(message_of(block_on(client_->cancel_order({.order_id = ExchangeOrderId{"12345"}}))),
            "Symbol is required!");
  EXPECT_EQ(message_of(block_on(client_->cancel_order({.currency_pair = kBtc, .order_id = ExchangeOrderId{""}}))),
            "The order id is empty: BitMart cancels an order by its id");
  EXPECT_EQ(fake_.count(), before);
  // A cancel BitMart does not take is answered with the success code and result false: never a success.
  fake_.serve("POST", "/spot/v3/cancel_order", Auth::Signed,
              R"({"code":1000,"trace":"t","message":"OK","data":{"result":false}})");
  EXPECT_EQ(message_of(block_on(client_->cancel_order({.currency_pair = kBtc, .order_id = ExchangeOrderId{"9"}}))),
            "BitMart did not cancel order 9 of BTC_USDT");
  // Registering the same method and path again replaces the earlier reply. Error 50030 must map to
  // the OrderCompleted kind, so a caller can tell an order that is already finished from a cancel
  // that failed by checking the kind and not the wording.
  fake_.on("POST", "/spot/v3/cancel_order", Auth::Signed,
           [](const RecordedRequest&) { return bitmart_error(50030, "Order is already canceled"); });
  auto done = block_on(client_->cancel_order({.currency_pair = kBtc, .order_id = ExchangeOrderId{"9"}}));
  ASSERT_FALSE(done);
  const auto* error = done.error().payload<ExchangeError>();
  ASSERT_NE(error, nullptr) << done.error().debug();
  EXPECT_EQ(error->kind(), ExchangeErrorKind::OrderCompleted);

  fake_.serve("POST", "/spot/v4/cancel_all", Auth::Signed, fixture("http_post_spot_v4_cancel_all_bitmart.json"));
  EXPECT_EQ(message_of(block_on(client_->cancel_all_orders({.currency_pair = kBtc}))), "ok");
  EXPECT_EQ(fake_.last().body, R"({"symbol":"BTC_USDT"})");
}

// The open orders take no page key: an answer as full as the caller's "limit" may have left orders out, so the
// list is not complete and no order past it is told gone. Before, 10 of 30 came back as the whole list.
TEST_F(BitmartSpotOrders, AListAsFullAsTheCallersLimitIsNotComplete) {
  // With 30 orders held and a limit of 10, ten come back, the list is full and order "30" is
  // NotKnown. With 9 held, nine come back, the list is complete and the same order is No. Exactly
  // 10 would count as full as well, since the answer could not show whether more exist.
  for (const std::size_t held : {30u, 9u}) {
    SCOPED_TRACE(std::to_string(held) + " orders open");
    fake_.on("POST", "/spot/v4/query/open-orders", Auth::Signed, [held](const RecordedRequest& r) {
      return bitmart_test::open_orders_up_to_limit("http_post_spot_v4_query_open_orders_bitmart.json", "orderId",
                                                   held, r);
    });
    auto orders = block_on(client_->get_open_orders(kBtc, ExtraParams{{"limit", "10"}}));
    ASSERT_TRUE(orders) << orders.error().debug();
    EXPECT_EQ(fake_.last().body, R"({"limit":10,"orderMode":"spot","symbol":"BTC_USDT"})");
    EXPECT_EQ(orders->size(), std::min<std::size_t>(held, 10));
    EXPECT_EQ(orders->complete(), held < 10);
    EXPECT_EQ(orders->still_open({.order_id = "30"}), held < 10 ? StillOpen::No : StillOpen::NotKnown);
  }
}

TEST_F(BitmartSpotOrders, QueriesOpenOrdersTheWalletAndTheBook) {
  fake_.serve("POST", "/spot/v4/query/open-orders", Auth::Signed,
              fixture("http_post_spot_v4_query_open_orders_bitmart.json"));
  // "limit" and "startTime" are given as texts but must be sent as JSON numbers, and the unknown
  // "foo" is left out. "orderMode" is added by the client to each of these queries.
  auto open = block_on(client_->get_open_orders(kBtc, ExtraParams{{"limit", "50"}, {"startTime", "1681892198000"},
                                                                 {"foo", "bar"}}));
  ASSERT_TRUE(open) << open.error().debug();
  EXPECT_EQ(fake_.last().body, R"({"limit":50,"orderMode":"spot","startTime":1681892198000,"symbol":"BTC_USDT"})");
  ASSERT_EQ(open->size(), 1u);
  // Within this test the name hides the helper order(), so no request can be built with it below
  // this point.
  const auto& order = (*open)[0];
  EXPECT_EQ(order.exchange_order_id.value, "125213058731346056");
  EXPECT_EQ(order.side, OrderSide::Buy);
  EXPECT_EQ(order.order_type, OrderType::limit());
  EXPECT_EQ(order.time_in_force, TimeInForce::GTC);
  EXPECT_EQ(order.price, 800);
  EXPECT_EQ(order.quantity, 0.1);
  EXPECT_EQ(order.exchange, Exchange::BitmartSpot);
  // Without a pair the body has no "symbol" key at all, and the limit defaults to 200, the largest
  // value allowed.
  ASSERT_TRUE(block_on(client_->get_open_orders(std::nullopt, std::nullopt)));
  EXPECT_EQ(fake_.last().body, R"({"limit":200,"orderMode":"spot"})");
  const std::size_t before = fake_.count();
  // 201 is one past the range and is refused before sending; it is not lowered to 200.
  EXPECT_EQ(message_of(block_on(client_->get_open_orders(std::nullopt, ExtraParams{{"limit", "201"}}))),
            "Invalid limit request params input, only 1 to 200 are valid!");
  EXPECT_EQ(fake_.count(), before);

  // The wallet is registered as Keyed, unlike the trading calls above, which are Signed, and it
  // takes no query.
  fake_.serve("GET", "/spot/v1/wallet", Auth::Keyed, fixture("http_get_spot_v1_wallet_bitmart.json"));
  auto balances = block_on(client_->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().debug();
  EXPECT_EQ(fake_.last().query, "");
  ASSERT_EQ(balances->size(), 1u);
  EXPECT_EQ((*balances)[0].coin, "BTC");
  EXPECT_EQ((*balances)[0].wallet_balance, 20);  // available + frozen
  EXPECT_EQ((*balances)[0].available_balance, 10);
  EXPECT_EQ((*balances)[0].exchange, Exchange::BitmartSpot);

  // The book is public and names the pair as BitMart writes it, 50 levels unless a limit is given as it is.
  fake_.serve("GET", "/spot/quotation/v3/books", Auth::None, fixture("http_get_spot_quotation_v3_books_bitmart.json"));
  auto book = block_on(client_->get_order_book_snapshot(kBtc, std::nullopt));
  ASSERT_TRUE(book) << book.error().debug();
  EXPECT_EQ(fake_.last().query, "limit=50&symbol=BTC_USDT");
  EXPECT_EQ(book->symbol, kBtc);
  EXPECT_EQ(book->exchange, Exchange::BitmartSpot);
  ASSERT_EQ(book->bids.size(), 1u);
  EXPECT_EQ(book->bids[0].price, 30000);
  EXPECT_EQ(book->asks[0].quantity, 69994.75267);
  // The caller's limit replaces the default of 50 and is neither rounded nor moved to some other
  // depth.
  ASSERT_TRUE(block_on(client_->get_order_book_snapshot(kBtc, ExtraParams{{"limit", "7"}})));
  EXPECT_EQ(fake_.last().query, "limit=7&symbol=BTC_USDT");
}

TEST(BitmartSpotClient, AnswersInstrumentsAndRefusalsWithoutARequest) {
  FakeBitmart fake;
  auto client = make_client(fake);
  // Instruments are answered from the list loaded at creation: a pair gives a map of one entry, no
  // pair gives both symbols, and an unlisted pair is an error, not an empty map.
  auto one = block_on(client->get_symbol_info(kBtc, std::nullopt));
  ASSERT_TRUE(one) << one.error().debug();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->begin()->first, "BTC_USDT");
  EXPECT_EQ(block_on(client->get_symbol_info(std::nullopt, std::nullopt))->size(), 2u);
  EXPECT_EQ(message_of(block_on(client->get_symbol_info(CurrencyPair::make("DOGE", "USDT"), std::nullopt))),
            "Unable to find symbol info for DOGE_USDT");

  // Two wordings are kept apart: "does not support" for operations refused outright and "has yet
  // to implement" for those the client lacks so far. Empty requests are enough to reach the
  // refusals.
  EXPECT_EQ(message_of(block_on(client->get_open_positions(kBtc, std::nullopt))),
            "Rest API does not support get open positions!");
  EXPECT_EQ(message_of(block_on(client->replace_order({}))), "BitmartSpot does not support replace_order");
  EXPECT_EQ(message_of(block_on(client->get_funding_rate(kBtc))), "BitmartSpot has yet to implement get_funding_rate");
  EXPECT_EQ(message_of(block_on(client->place_batch_order({}))),
            "BitmartSpot has yet to implement place_batch_order");
  // The single request is the symbol list from make_client, so none of the calls above went out.
  EXPECT_EQ(fake.count(), 1u);
}

TEST(BitmartSpotClient, ServesTheUnifiedFactoryWithTheMemoAsPassphrase) {
  FakeBitmart fake;
  fake.serve("GET", std::string{kSymbolsPath}, Auth::None, fixture(kSymbols));
  fake.serve("POST", "/spot/v2/submit_order", Auth::Signed, fixture("http_post_spot_v2_submit_order_bitmart.json"));
  // The unified credentials have no memo field, so it travels as the passphrase. A memo lost or
  // swapped on the way would give a signature that the Signed route below does not accept.
  auto credentials = ExchangeCredentials::create(
      Exchange::BitmartSpot, ApiCredentialsWithPassphrase{.api_key = std::string{kKey},
                                                          .api_secret = std::string{kSecret},
                                                          .api_passphrase = std::string{kMemo}});
  ASSERT_TRUE(credentials) << credentials.error().message();
  auto unified = block_on(
      zt_exchanges::client::Client::unified_rest_client(*credentials, zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(unified) << unified.error().debug();
  EXPECT_EQ((*unified)->client_id(), "bitmart-spot");

  auto placed = block_on((*unified)->unified_create_order(order(OrderTypeKind::Limit, OrderSide::Buy, 1.5, 20)));
  ASSERT_TRUE(placed) << placed.error().to_string();
  EXPECT_EQ(placed->exchange, Exchange::BitmartSpot);
  EXPECT_EQ(placed->exchange_order_id.value, "1223181");

  // The unified layer puts its own prefix before the client's message. The part after it is the
  // same text the client gives when called directly, so the reason for the refusal is not lost.
  auto refused = block_on((*unified)->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "An error occurred while calling the exchange's rest API: Rest API does not support get open positions!");
}

}  // namespace
}  // namespace bitmart_spot_test
