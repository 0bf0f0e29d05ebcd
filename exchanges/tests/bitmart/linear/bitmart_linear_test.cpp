// The BitMart USDT-margined futures client against the fake BitMart service (which checks the key and
// recomputes every signature with the memo): the contract load through its own cache entry, each order's body
// as sent, the cancels and queries with their sizes in the unit of the orders, the refusals, and the unified
// face through the factory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "support/fake_bitmart.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/bitmart/linear/rest/client.hpp"
#include "zt_exchanges/client/client.hpp"

namespace bitmart_linear_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using bitmart_test::Auth;
using bitmart_test::bitmart_error;
using bitmart_test::config;
using bitmart_test::FakeBitmart;
using bitmart_test::FakeReply;
using bitmart_test::fixture;
using bitmart_test::kContracts;
using bitmart_test::kContractsPath;
using bitmart_test::kKey;
using bitmart_test::kMemo;
using bitmart_test::kSecret;
using bitmart_test::RecordedRequest;
using zt_core::block_on;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using Client = zt_exchanges::bitmart::linear::rest::Client;

constexpr std::string_view kCacheKey = "api-cloud-v2.bitmart.com_symbol_info_linear_contract";
constexpr std::string_view kSubmit = "/contract/private/submit-order";
constexpr std::string_view kSubmitted = "http_post_contract_private_submit_order_bitmart.json";
const CurrencyPair kBtc = CurrencyPair::make("BTC", "USDT");

template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  return result ? std::string{"ok"} : result.error().message();
}

std::shared_ptr<const Client> make_client(FakeBitmart& fake, zt_core::cache::SharedCache cache = nullptr) {
  fake.serve("GET", std::string{kContractsPath}, Auth::None, fixture(kContracts));
  auto client = block_on(Client::create(config(cache ? cache : zt_core::cache::make_shared_cache(100))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

OrderRequest limit_buy(double quantity, double price) {
  OrderRequest r;
  r.currency_pair = kBtc;
  r.side = OrderSide::Buy;
  r.order_type = OrderType::limit();
  r.quantity = quantity;
  r.price = price;
  return r;
}

TEST(BitmartLinearClient, LoadsTheContractListOnceThroughItsOwnCacheEntry) {
  FakeBitmart fake;
  auto cache = zt_core::cache::make_shared_cache(100);
  auto client = make_client(fake, cache);
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().target, "/contract/public/details");
  EXPECT_EQ(client->client_id(), "bitmart-linear_contract");
  EXPECT_EQ(client->exchange(), Exchange::BitmartLinear);
  EXPECT_EQ(block_on(client->base_url()).value(), "api-cloud-v2.bitmart.com");
  EXPECT_EQ(client->symbol_info().size(), 3u);
  EXPECT_EQ(client->unified_symbol_info().at("BTCUSDT").exchange, Exchange::BitmartLinear);
  auto stored = cache->get(std::string{kCacheKey});
  ASSERT_TRUE(stored && *stored);
  EXPECT_NE((*stored)->find(R"("base_asset":"BTC")"), std::string::npos);
  // Neither the key, the secret nor the memo shows in the debug form.
  const std::string debug = client->debug();
  for (std::string_view secret : {kKey, kSecret, kMemo}) EXPECT_EQ(debug.find(secret), std::string::npos) << secret;

  // A second client reads the cached list.
  auto again = block_on(Client::create(config(cache)));
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_EQ((*again)->unified_symbol_info(), client->unified_symbol_info());

  // An entry that does not read (a spot symbol list stored by an older build, say) is a miss: fetched again and
  // replaced, not a failure of every later build.
  ASSERT_TRUE(cache->insert(std::string{kCacheKey}, R"({"code":1000,"message":"OK","trace":"t","data":{"symbols":[
      {"symbol":"BTC_USDT","base_currency":"BTC","quote_currency":"USDT"}]}})"));
  auto repaired = block_on(Client::create(config(cache)));
  ASSERT_TRUE(repaired) << repaired.error().debug();
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_NE(cache->get(std::string{kCacheKey})->value_or("").find("open_interest_value"), std::string::npos);
}

TEST(BitmartLinearClient, RefusesUnreadableListsKeysWithoutMemoAndEnvironmentsBitmartLacks) {
  FakeBitmart fake;
  auto cache = zt_core::cache::make_shared_cache(100);
  std::string infinite = fixture(kContracts);
  infinite.replace(infinite.find(R"("contract_size": "0.001")"), 24, R"("contract_size": "INF")");
  fake.on("GET", std::string{kContractsPath}, Auth::None,
          [&](const RecordedRequest&) { return FakeReply::json(infinite); });
  // The contract whose size is no number is left out, named; the others are kept, and such a list is never cached.
  auto partial = block_on(Client::create(config(cache)));
  ASSERT_TRUE(partial) << partial.error().debug();
  ASSERT_EQ((*partial)->unread_instruments().records().size(), 1u);
  EXPECT_EQ((*partial)->unread_instruments().records()[0].field, "contract_size");
  EXPECT_FALSE((*partial)->unified_symbol_info().empty());
  EXPECT_EQ(cache->get(std::string{kCacheKey}).value(), std::nullopt);

  infinite = R"({"code":1000,"message":"Ok","data":{}})";
  auto unread = block_on(Client::create(config(cache)));
  ASSERT_FALSE(unread);
  const auto* error = unread.error().payload<ExchangeError>();
  ASSERT_NE(error, nullptr) << unread.error().debug();
  EXPECT_EQ(error->kind(), ExchangeErrorKind::ParsingError);
  EXPECT_TRUE(error->message.starts_with("Unable to parse symbol info: ")) << error->message;
  EXPECT_EQ(fake.count(), 2u);

  // A key without its memo could sign nothing BitMart takes: refused before any request.
  EXPECT_EQ(message_of(block_on(Client::create(config(cache, Environment::Mainnet, "")))),
            "A BitMart API key needs its memo: give the memo as the credentials' api_passphrase");
  EXPECT_EQ(message_of(block_on(Client::create(config(cache, Environment::Testnet)))),
            "not implemented: Testnet environment is not supported on BitMart");
  EXPECT_EQ(message_of(block_on(Client::create(config(cache, Environment::Demo)))),
            "not implemented: Demo environment is not supported on BitMart");
  EXPECT_EQ(fake.count(), 2u);
}

class BitmartLinearOrders : public ::testing::Test {
 protected:
  BitmartLinearOrders() : client_{make_client(fake_)} {
    fake_.serve("POST", std::string{kSubmit}, Auth::Signed, fixture(kSubmitted));
  }

  // The body sent, or the error's message ("(sent)" when a request left).
  std::string place(OrderRequest request) {
    const std::size_t before = fake_.count();
    auto order = block_on(client_->place_order(std::move(request)));
    if (!order) return "!" + order.error().message() + (fake_.count() == before ? "" : " (sent)");
    EXPECT_EQ(fake_.last().method, "POST");
    EXPECT_EQ(fake_.last().target, kSubmit);
    return fake_.last().body;
  }

  FakeBitmart fake_;
  std::shared_ptr<const Client> client_;
};

TEST_F(BitmartLinearOrders, SendsEachOrderInWholeContracts) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  OrderRequest limit = limit_buy(1.29, 43000);
  limit.client_order_id = ClientOrderId{"myOrder1"};
  OrderRequest market = limit_buy(1.29, 43000);
  market.order_type = OrderType::market();
  OrderRequest post_only = limit_buy(1.29, 43000.5);
  post_only.post_only = true;
  OrderRequest ioc = limit_buy(0.5, 43000.5);
  ioc.time_in_force = TimeInForce::IOC;
  OrderRequest fok = limit_buy(0.5, 43000.5);
  fok.time_in_force = TimeInForce::FOK;
  OrderRequest maker = limit_buy(1.29, 43000);
  maker.order_type = OrderType::of(OrderTypeKind::LimitMaker);
  // 0.57 ETH at 0.01 a contract: the doubles' quotient is 56.99999999999999.
  OrderRequest eth = limit_buy(0.57, 2000);
  eth.currency_pair = CurrencyPair::make("ETH", "USDT");
  eth.extra_params = ExtraParams{{"leverage", "10"}, {"open_type", "cross"}, {"stp_mode", "2"}, {"side", "4"},
                                 {"newClientOrderId", "x"}};
  OrderRequest close_short = limit_buy(3, 43000);
  close_short.order_type = OrderType::market();
  close_short.reduce_only = true;
  close_short.hedge_mode = true;
  OrderRequest close_long = close_short;
  close_long.side = OrderSide::Sell;
  OrderRequest open_short = close_long;
  open_short.reduce_only = false;
  open_short.hedge_mode = false;
  const std::vector<Case> cases{
      {"limit", limit,
       R"({"client_order_id":"myOrder1","mode":1,"price":"43000","side":1,"size":1290,"symbol":"BTCUSDT",)"
       R"("type":"limit"})"},
      {"market", market, R"({"side":1,"size":1290,"symbol":"BTCUSDT","type":"market"})"},
      {"post-only", post_only,
       R"({"mode":4,"price":"43000.5","side":1,"size":1290,"symbol":"BTCUSDT","type":"limit"})"},
      {"immediate or cancel", ioc,
       R"({"mode":3,"price":"43000.5","side":1,"size":500,"symbol":"BTCUSDT","type":"limit"})"},
      {"fill or kill", fok, R"({"mode":2,"price":"43000.5","side":1,"size":500,"symbol":"BTCUSDT","type":"limit"})"},
      {"limit maker", maker, R"({"mode":4,"price":"43000","side":1,"size":1290,"symbol":"BTCUSDT","type":"limit"})"},
      // Only the documented options pass; a key the body already has is not among them.
      {"extras", eth,
       R"({"leverage":"10","mode":1,"open_type":"cross","price":"2000","side":1,"size":57,"stp_mode":2,)"
       R"("symbol":"ETHUSDT","type":"limit"})"},
      // The reducing sides are 2 (buy) and 3 (sell), in hedge and one-way mode alike.
      {"close short", close_short, R"({"side":2,"size":3000,"symbol":"BTCUSDT","type":"market"})"},
      {"close long", close_long, R"({"side":3,"size":3000,"symbol":"BTCUSDT","type":"market"})"},
      {"open short", open_short, R"({"side":4,"size":3000,"symbol":"BTCUSDT","type":"market"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.expected);
  }
}

TEST_F(BitmartLinearOrders, RefusesBeforeSigningWhatBitmartCouldNotTake) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  OrderRequest stop = limit_buy(1, 43000);
  stop.order_type = OrderType::stop_market(Direction::Up, 45000);
  OrderRequest unlisted = limit_buy(1, 43000);
  unlisted.currency_pair = CurrencyPair::make("DOGE", "USDT");
  OrderRequest bad_option = limit_buy(1, 43000);
  bad_option.extra_params = ExtraParams{{"stp_mode", "9"}};
  // A market order sends no price, so its price is not read.
  OrderRequest market = limit_buy(1, std::nan(""));
  market.order_type = OrderType::market();
  const std::vector<Case> cases{
      {"zero quantity", limit_buy(0, 43000), "!The quantity is invalid: 0.0, quantity must be a finite number above 0"},
      {"negative quantity", limit_buy(-1, 43000),
       "!The quantity is invalid: -1.0, quantity must be a finite number above 0"},
      {"no quantity", limit_buy(std::nan(""), 43000),
       "!The quantity is invalid: NaN, quantity must be a finite number above 0"},
      {"below one contract", limit_buy(0.0005, 43000),
       "!The quantity is invalid: 0.0005, quantity must be greater: 0.001"},
      {"infinite price", limit_buy(1, INFINITY), "!The price is invalid: inf, price must be a finite number above 0"},
      {"stop", stop, "!BitmartLinear does not support StopMarket orders"},
      {"unlisted", unlisted, R"(!This currency pair is invalid: CurrencyPair { base: "DOGE", quote: "USDT" })"},
      {"bad option", bad_option, "!Invalid stp_mode request params input, only 1 to 3 are valid!"},
      {"market", market, R"({"side":1,"size":1000,"symbol":"BTCUSDT","type":"market"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.expected);
  }
}

TEST_F(BitmartLinearOrders, ReadsTheAcknowledgementAndBitmartsErrors) {
  OrderRequest request = limit_buy(1.2999, 43000);
  request.client_order_id = ClientOrderId{"myOrder1"};
  auto order = block_on(client_->place_order(request));
  ASSERT_TRUE(order) << order.error().debug();
  EXPECT_EQ(order->exchange_order_id.value, "220609666322019");  // a number in BitMart's reply
  EXPECT_EQ(order->client_order_id.value, "myOrder1");
  EXPECT_EQ(order->symbol, "BTCUSDT");
  EXPECT_EQ(order->exchange, Exchange::BitmartLinear);
  EXPECT_EQ(order->order_type, OrderType::limit());
  EXPECT_EQ(order->quantity, 1.299);  // what was sent: 1299 contracts
  EXPECT_EQ(order->orig.price, "25637.2");

  struct Case {
    FakeReply reply;
    ExchangeErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases{
      {bitmart_error(40027, "You contract account available balance not enough"), ExchangeErrorKind::InsufficientFunds,
       "You contract account available balance not enough"},
      {bitmart_error(30013, "Request too many requests", 429), ExchangeErrorKind::RateLimit, ""},
      {FakeReply::json(R"({"code":1000,"message":"Ok","data":{"orderId":1}})"), ExchangeErrorKind::ParsingError,
       "Unable to parse order: "},
      // A failure status with a body of no error record stays a failure: an order never looks placed.
      {FakeReply::json("upstream failed", 500), ExchangeErrorKind::ServiceUnavailable, "upstream failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FakeBitmart fake;
    auto client = make_client(fake);
    fake.on("POST", std::string{kSubmit}, Auth::Signed, [&](const RecordedRequest&) { return c.reply; });
    auto failed = block_on(client->place_order(limit_buy(1.29, 43000)));
    ASSERT_FALSE(failed);
    const auto* error = failed.error().payload<ExchangeError>();
    ASSERT_NE(error, nullptr) << failed.error().debug();
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_TRUE(error->message.starts_with(c.message)) << error->message;
  }

  // A client whose memo is not the key's signs what BitMart refuses.
  FakeBitmart fake;
  fake.serve("GET", std::string{kContractsPath}, Auth::None, fixture(kContracts));
  fake.serve("POST", std::string{kSubmit}, Auth::Signed, fixture(kSubmitted));
  auto wrong = block_on(Client::create(config(zt_core::cache::make_shared_cache(10), Environment::Mainnet, "other")));
  ASSERT_TRUE(wrong) << wrong.error().debug();
  auto refused = block_on((*wrong)->place_order(limit_buy(1, 43000)));
  ASSERT_FALSE(refused);
  const auto* error = refused.error().payload<ExchangeError>();
  ASSERT_NE(error, nullptr) << refused.error().debug();
  EXPECT_EQ(error->kind(), ExchangeErrorKind::Authentication);
  EXPECT_NE(error->message.find("Header X-BM-SIGN is wrong"), std::string::npos) << error->message;
}

TEST(BitmartLinearClient, CancelsByEitherIdAndEveryOrderOfAPair) {
  FakeBitmart fake;
  auto client = make_client(fake);
  const std::string cancelled = fixture("http_post_contract_private_cancel_order_bitmart.json");
  fake.serve("POST", "/contract/private/cancel-order", Auth::Signed, cancelled);
  fake.serve("POST", "/contract/private/cancel-orders", Auth::Signed, cancelled);

  auto by_exchange = block_on(client->cancel_order({.currency_pair = kBtc,
                                                    .order_id = ExchangeOrderId{"220906179895578"},
                                                    .extra_params = ExtraParams{{"x", "1"}}}));
  ASSERT_TRUE(by_exchange) << by_exchange.error().debug();
  EXPECT_EQ(fake.last().body, R"({"order_id":"220906179895578","symbol":"BTCUSDT"})");
  EXPECT_EQ(by_exchange->exchange_order_id.value, "220906179895578");
  EXPECT_EQ(by_exchange->exchange, Exchange::BitmartLinear);
  auto by_client = block_on(client->cancel_order({.currency_pair = kBtc, .order_id = ClientOrderId{"myOrder1"}}));
  ASSERT_TRUE(by_client);
  EXPECT_EQ(fake.last().body, R"({"client_order_id":"myOrder1","symbol":"BTCUSDT"})");
  EXPECT_EQ(by_client->client_order_id.value, "myOrder1");

  // Without an id BitMart would cancel every order of the contract: refused, as a missing pair is.
  const std::size_t sent = fake.count();
  EXPECT_EQ(message_of(block_on(client->cancel_order({.order_id = ExchangeOrderId{"1"}}))), "Symbol is required!");
  EXPECT_EQ(message_of(block_on(client->cancel_order({.currency_pair = kBtc, .order_id = ClientOrderId{""}}))),
            "The order id is empty: BitMart would cancel every order of BTCUSDT");
  EXPECT_EQ(fake.count(), sent);

  auto all = block_on(client->cancel_all_orders({.currency_pair = kBtc}));
  ASSERT_TRUE(all) << all.error().debug();
  EXPECT_EQ(fake.last().target, "/contract/private/cancel-orders");
  EXPECT_EQ(fake.last().body, R"({"symbol":"BTCUSDT"})");
  fake.on("POST", "/contract/private/cancel-orders", Auth::Signed,
          [](const RecordedRequest&) { return bitmart_error(40034, "The Symbol is not exist"); });
  EXPECT_EQ(message_of(block_on(client->cancel_all_orders({.currency_pair = kBtc}))),
            "Type: UnviableParameter Message: The Symbol is not exist Code Some(40034)");
}

TEST(BitmartLinearClient, QueriesOrdersPositionsBalanceAndDepthInTheOrdersUnit) {
  FakeBitmart fake;
  auto client = make_client(fake);
  fake.serve("GET", "/contract/private/get-open-orders", Auth::Keyed,
             fixture("http_get_contract_private_get_open_orders_bitmart.json"));
  fake.serve("GET", "/contract/private/position", Auth::Keyed,
             fixture("http_get_contract_private_position_bitmart.json"));
  fake.serve("GET", "/contract/private/assets-detail", Auth::Keyed,
             fixture("http_get_contract_private_assets_detail_bitmart.json"));
  fake.serve("GET", "/contract/public/depth", Auth::None, fixture("http_get_contract_public_depth_bitmart.json"));

  auto orders = block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders) << orders.error().debug();
  EXPECT_EQ(fake.last().query, "limit=100");
  ASSERT_EQ(orders->size(), 1u);
  const auto& order = (*orders)[0];
  EXPECT_EQ(order.exchange_order_id.value, "220908185908509");
  EXPECT_EQ(order.client_order_id.value, "BM123");
  EXPECT_EQ(order.side, OrderSide::Sell);  // 3: sell_close_long
  EXPECT_EQ(order.is_reduce_only, true);
  EXPECT_EQ(order.order_type, OrderType::limit());
  EXPECT_EQ(order.price, 14277);
  EXPECT_EQ(order.quantity, 7.216);  // 7216 contracts of 0.001 BTC
  EXPECT_EQ(order.exchange, Exchange::BitmartLinear);
  ASSERT_TRUE(block_on(client->get_open_orders(kBtc, ExtraParams{{"limit", "50"}, {"order_state", "all"}})));
  EXPECT_EQ(fake.last().query, "limit=50&order_state=all&symbol=BTCUSDT");
  EXPECT_EQ(message_of(block_on(client->get_open_orders(kBtc, ExtraParams{{"limit", "101"}}))),
            "Invalid limit request params input, only 1 to 100 are valid!");

  // BitMart's documented position: 899 contracts short, no position mode (hedge, BitMart's default).
  auto positions = block_on(client->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions) << positions.error().debug();
  EXPECT_EQ(fake.last().query, "");
  ASSERT_EQ(positions->size(), 1u);
  const auto& position = (*positions)[0];
  EXPECT_EQ(position.symbol, kBtc);
  EXPECT_EQ(position.quantity, 0.899);
  EXPECT_EQ(position.position_side, PositionSide::HedgeShort);
  EXPECT_EQ(position.entry_price, 20201);
  EXPECT_EQ(position.leverage, 5);
  EXPECT_EQ(position.exchange, Exchange::BitmartLinear);
  ASSERT_TRUE(position.updated_time);

  // A one-way position reads as such; a closed one as Closed; a side BitMart never names fails.
  fake.on("GET", "/contract/private/position", Auth::Keyed, [](const RecordedRequest&) {
    return FakeReply::json(R"({"code":1000,"message":"Ok","data":[
        {"symbol":"ETHUSDT","leverage":"10","current_amount":"25","position_type":1,"entry_price":"2000",
         "position_mode":"one_way_mode","margin_type":"Cross"},
        {"symbol":"BTCUSDT","leverage":"10","current_amount":"0","position_type":2,"entry_price":"0"}]})");
  });
  positions = block_on(client->get_open_positions(kBtc, std::nullopt));
  ASSERT_TRUE(positions) << positions.error().debug();
  EXPECT_EQ(fake.last().query, "symbol=BTCUSDT");
  ASSERT_EQ(positions->size(), 2u);
  EXPECT_EQ((*positions)[0].position_side, PositionSide::OneWayLong);
  EXPECT_EQ((*positions)[0].quantity, 0.25);
  EXPECT_EQ((*positions)[0].margin, PositionMargin::Cross);
  EXPECT_EQ((*positions)[1].position_side, PositionSide::Closed);
  fake.on("GET", "/contract/private/position", Auth::Keyed, [](const RecordedRequest&) {
    return FakeReply::json(
        R"({"code":1000,"message":"Ok","data":[{"symbol":"BTCUSDT","current_amount":"1","position_type":3}]})");
  });
  // The symbol's own position fails naming why; the account's list leaves it out, warned of with the same words.
  EXPECT_EQ(message_of(block_on(client->get_open_positions(kBtc, std::nullopt))),
            "Unable to read the position of BTCUSDT: position_type 3 is neither 1 (long) nor 2 (short)");
  {
    zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
    auto rest = block_on(client->get_open_positions(std::nullopt, std::nullopt));
    ASSERT_TRUE(rest) << rest.error().debug();
    EXPECT_TRUE(rest->read().empty());
    const auto warned = capture.sink().texts();
    ASSERT_EQ(warned.size(), 1u) << testing::PrintToString(warned);
    EXPECT_NE(warned[0].find(R"(Position of "BTCUSDT" left out: Unable to read the position of BTCUSDT)"),
              std::string::npos)
        << warned[0];
  }

  auto balances = block_on(client->get_account_balance(std::vector<std::string>{"BTC"}, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().debug();
  EXPECT_EQ(fake.last().query, "");
  ASSERT_EQ(balances->size(), 3u);
  EXPECT_EQ((*balances)[0].coin, "USDT");
  EXPECT_EQ((*balances)[0].wallet_balance, 100);
  EXPECT_EQ((*balances)[0].available_balance, 100);
  EXPECT_EQ((*balances)[0].exchange, Exchange::BitmartLinear);

  // The depth is public; BitMart takes no depth limit, so a "limit" keeps that many levels of its answer.
  auto book = block_on(client->get_order_book_snapshot(kBtc, std::nullopt));
  ASSERT_TRUE(book) << book.error().debug();
  EXPECT_EQ(fake.last().query, "symbol=BTCUSDT");
  EXPECT_EQ(book->symbol, kBtc);
  ASSERT_EQ(book->bids.size(), 2u);
  EXPECT_EQ(book->bids[0].price, 67120);
  EXPECT_EQ(book->bids[0].quantity, 0.2);  // 200 contracts
  EXPECT_EQ(book->asks[1].quantity, 0.32);
  auto top = block_on(client->get_order_book_snapshot(kBtc, ExtraParams{{"limit", "1"}}));
  ASSERT_TRUE(top) << top.error().debug();
  EXPECT_EQ(fake.last().query, "symbol=BTCUSDT");
  EXPECT_EQ(top->bids.size(), 1u);
  EXPECT_EQ(top->asks.size(), 1u);

  // A reply of another shape fails with the operation's own parse text.
  fake.serve("GET", "/contract/private/assets-detail", Auth::Keyed, R"({"code":1000,"message":"Ok","data":{}})");
  auto unread = block_on(client->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_FALSE(unread);
  EXPECT_TRUE(unread.error().message().find("Unable to parse order: ") != std::string::npos)
      << unread.error().message();
}

// BitMart's open orders take no page key: a caller's "limit" is a page size, and an answer as full as it may have
// left orders out. The list is then not complete, and no order past it is told gone; a shorter answer is the
// whole list. Before, 10 of 30 came back as the whole list.
TEST(BitmartLinearClient, AListAsFullAsTheCallersLimitIsNotComplete) {
  FakeBitmart fake;
  auto client = make_client(fake);
  for (const std::size_t held : {30u, 9u}) {
    SCOPED_TRACE(std::to_string(held) + " orders open");
    fake.on("GET", "/contract/private/get-open-orders", Auth::Keyed, [held](const RecordedRequest& r) {
      return bitmart_test::open_orders_up_to_limit("http_get_contract_private_get_open_orders_bitmart.json",
                                                   "order_id", held, r);
    });
    auto orders = block_on(client->get_open_orders(std::nullopt, ExtraParams{{"limit", "10"}}));
    ASSERT_TRUE(orders) << orders.error().debug();
    EXPECT_EQ(fake.last().query, "limit=10");
    EXPECT_EQ(orders->size(), std::min<std::size_t>(held, 10));
    EXPECT_EQ(orders->complete(), held < 10);
    EXPECT_EQ(orders->still_open({.order_id = "30"}), held < 10 ? StillOpen::No : StillOpen::NotKnown);
  }
}

TEST(BitmartLinearClient, AnswersInstrumentsAndRefusalsWithoutARequest) {
  FakeBitmart fake;
  auto client = make_client(fake);
  auto one = block_on(client->get_symbol_info(kBtc, std::nullopt));
  ASSERT_TRUE(one) << one.error().debug();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->begin()->first, "BTCUSDT");
  EXPECT_EQ(block_on(client->get_symbol_info(std::nullopt, std::nullopt))->size(), 3u);
  EXPECT_EQ(message_of(block_on(client->get_symbol_info(CurrencyPair::make("DOGE", "USDT"), std::nullopt))),
            "Unable to find symbol info for DOGEUSDT");

  EXPECT_EQ(message_of(block_on(client->get_funding_rate(kBtc))),
            "BitmartLinear has yet to implement get_funding_rate");
  EXPECT_EQ(message_of(block_on(client->replace_order({}))), "BitmartLinear does not support replace_order");
  EXPECT_EQ(message_of(block_on(client->place_batch_order({}))),
            "BitmartLinear has yet to implement place_batch_order");
  EXPECT_EQ(message_of(block_on(client->cancel_batch_order({}))),
            "BitmartLinear has yet to implement cancel_batch_order");
  EXPECT_EQ(message_of(block_on(client->replace_batch_order({}))),
            "BitmartLinear has yet to implement replace_batch_order");
  EXPECT_EQ(fake.count(), 1u);
}

TEST(BitmartLinearClient, ServesTheUnifiedFactoryWithTheMemoAsPassphrase) {
  FakeBitmart fake;
  fake.serve("GET", std::string{kContractsPath}, Auth::None, fixture(kContracts));
  fake.serve("POST", std::string{kSubmit}, Auth::Signed, fixture(kSubmitted));
  fake.serve("GET", "/contract/private/get-open-orders", Auth::Keyed,
             fixture("http_get_contract_private_get_open_orders_bitmart.json"));
  auto credentials = ExchangeCredentials::create(
      Exchange::BitmartLinear, ApiCredentialsWithPassphrase{.api_key = std::string{kKey},
                                                            .api_secret = std::string{kSecret},
                                                            .api_passphrase = std::string{kMemo}});
  ASSERT_TRUE(credentials) << credentials.error().message();
  auto unified = block_on(
      zt_exchanges::client::Client::unified_rest_client(*credentials, zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(unified) << unified.error().debug();
  EXPECT_EQ((*unified)->client_id(), "bitmart-linear_contract");

  auto order = block_on((*unified)->unified_create_order(limit_buy(1.29, 43000)));
  ASSERT_TRUE(order) << order.error().to_string();
  EXPECT_EQ(order->exchange, Exchange::BitmartLinear);
  EXPECT_EQ(order->exchange_order_id.value, "220609666322019");
  EXPECT_EQ(zt_core::json::to_string(order->orig), R"({"order_id":"220609666322019","price":"25637.2"})");

  auto open = block_on((*unified)->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open) << open.error().to_string();
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0].quantity, 7.216);

  auto refused = block_on((*unified)->unified_replace_order({}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "An error occurred while calling the exchange's rest API: BitmartLinear does not support replace_order");

  // Credentials without a memo never make a client.
  auto bare = ExchangeCredentials::from_exchange_public(Exchange::BitmartLinear, Environment::Mainnet,
                                                        std::string{kKey}, std::string{kSecret});
  auto none = block_on(zt_exchanges::client::Client::unified_rest_client(bare, zt_core::cache::make_shared_cache(10)));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "A BitMart API key needs its memo: give the memo as the credentials' api_passphrase");
}

}  // namespace
}  // namespace bitmart_linear_test
