// The BitMart USDT-margined futures client against the fake BitMart service (which recomputes every signature):
// the contract load through its own cache entry, each order type's query as sent, the cancels and queries, the
// refused operations, and the unified face through the factory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "support/fake_bitmart.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/bitmart/linear/rest/client.hpp"
#include "zt_exchanges/client/client.hpp"

namespace bitmart_linear_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using bitmart_futures_test::bitmart_error;
using bitmart_futures_test::config;
using bitmart_futures_test::FakeBitmart;
using bitmart_futures_test::FakeReply;
using bitmart_futures_test::fixture;
using bitmart_futures_test::kContracts;
using bitmart_futures_test::kContractsPath;
using bitmart_futures_test::kKey;
using bitmart_futures_test::kSecret;
using bitmart_futures_test::RecordedRequest;
using bitmart_futures_test::unsigned_part;
using zt_core::block_on;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using Client = zt_exchanges::bitmart::linear::rest::Client;

constexpr std::string_view kCacheKey = "api-cloud-v2.bitmart.com_symbol_info_linear_contract";
const CurrencyPair kBtc = CurrencyPair::make("BTC", "USDT");

template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  return result ? std::string{"ok"} : result.error().message();
}

std::shared_ptr<const Client> make_client(FakeBitmart& fake, zt_core::cache::SharedCache cache = nullptr) {
  fake.serve("GET", std::string{kContractsPath}, fixture(kContracts));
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
  EXPECT_EQ(fake.last().target, "/contract/public/details");  // no query: neither timed nor signed
  EXPECT_EQ(client->client_id(), "bitmart-linear_contract");
  EXPECT_EQ(client->exchange(), Exchange::BitmartLinear);
  EXPECT_EQ(block_on(client->base_url()).value(), "api-cloud-v2.bitmart.com");
  EXPECT_EQ(client->symbol_info().size(), 3u);
  EXPECT_EQ(client->unified_symbol_info().at("BTCUSDT").exchange, Exchange::BitmartLinear);
  auto stored = cache->get(std::string{kCacheKey});
  ASSERT_TRUE(stored && *stored);
  EXPECT_NE((*stored)->find(R"("base_asset":"BTC")"), std::string::npos);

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

TEST(BitmartLinearClient, RefusesUnreadableListsAndEnvironmentsBitmartLacks) {
  FakeBitmart fake;
  auto cache = zt_core::cache::make_shared_cache(100);
  std::string infinite = fixture(kContracts);
  infinite.replace(infinite.find(R"("contract_size": "0.001")"), 24, R"("contract_size": "INF")");
  fake.on("GET", std::string{kContractsPath}, [&](const RecordedRequest&) { return FakeReply::json(infinite); });
  EXPECT_EQ(message_of(block_on(Client::create(config(cache)))),
            "Unable to convert contract BTCUSDT: contract size inf has no decimal places");
  EXPECT_EQ(cache->get(std::string{kCacheKey}).value(), std::nullopt);  // never cached

  infinite = R"({"code":1000,"message":"Ok","data":{"symbols":[]}})";
  auto unread = block_on(Client::create(config(cache)));
  ASSERT_FALSE(unread);
  const auto* error = unread.error().payload<ExchangeError>();
  ASSERT_NE(error, nullptr) << unread.error().debug();
  EXPECT_EQ(error->kind(), ExchangeErrorKind::ParsingError);
  EXPECT_TRUE(error->message.starts_with("Unable to parse symbol info: ")) << error->message;
  EXPECT_EQ(fake.count(), 2u);

  EXPECT_EQ(message_of(block_on(Client::create(config(cache, Environment::Testnet)))),
            "not implemented: Testnet environment is not supported on BitMart");
  EXPECT_EQ(message_of(block_on(Client::create(config(cache, Environment::Demo)))),
            "not implemented: Demo environment is not supported on BitMart");
  EXPECT_EQ(fake.count(), 2u);
}

class BitmartLinearOrders : public ::testing::Test {
 protected:
  BitmartLinearOrders() : client_{make_client(fake_)} {
    fake_.serve_signed("POST", "/fapi/v1/order", fixture("http_post_fapi_v1_order_bitmart.json"));
  }

  // The unsigned part of the query sent, or the error's message ("(sent)" when a request left).
  std::string place(OrderRequest request) {
    const std::size_t before = fake_.count();
    auto order = block_on(client_->place_order(std::move(request)));
    if (!order) return "!" + order.error().message() + (fake_.count() == before ? "" : " (sent)");
    EXPECT_EQ(fake_.last().method, "POST");
    EXPECT_TRUE(fake_.last().body.empty());
    return unsigned_part(fake_.last().query);
  }

  FakeBitmart fake_;
  std::shared_ptr<const Client> client_;
};

TEST_F(BitmartLinearOrders, SendsEachOrderSizedAsTheTraderCutIt) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  OrderRequest limit = limit_buy(1.29, 43000);
  limit.client_order_id = ClientOrderId{"my-order-1"};
  OrderRequest market = limit_buy(1.29, 43000);
  market.order_type = OrderType::market();
  OrderRequest post_only = limit_buy(1.29, 43000);
  post_only.post_only = true;
  post_only.time_in_force = TimeInForce::IOC;
  OrderRequest ioc = limit_buy(0.5, 43000.5);
  ioc.time_in_force = TimeInForce::IOC;
  OrderRequest stop_market = limit_buy(1, 43000);
  stop_market.order_type = OrderType::stop_market(Direction::Up, 45000);
  stop_market.extra_params =
      ExtraParams{{"workingType", "MARK_PRICE"}, {"WorkingType", "x"}, {"reduceOnly", "true"}, {"side", "Sell"}};
  OrderRequest stop_limit = limit_buy(1.29, 43000);
  stop_limit.order_type = OrderType::stop_limit(Direction::Down, 42000.5);
  stop_limit.extra_params = ExtraParams{{"stopPrice", "42001"}, {"newClientOrderId", "x"}};
  OrderRequest maker = limit_buy(1.29, 43000);
  maker.order_type = OrderType::of(OrderTypeKind::LimitMaker);
  OrderRequest hedge_close = limit_buy(3, 43000);
  hedge_close.order_type = OrderType::market();
  hedge_close.hedge_mode = true;
  hedge_close.reduce_only = true;
  OrderRequest one_way_close = hedge_close;
  one_way_close.hedge_mode = false;
  OrderRequest hedge_close_sell = hedge_close;
  hedge_close_sell.side = OrderSide::Sell;
  const std::vector<Case> cases{
      {"limit", limit,
       "newClientOrderId=my-order-1&positionSide=BOTH&price=43000&quantity=1.29&side=Buy&symbol=BTCUSDT&"
       "timeInForce=GTC&type=Limit"},
      // The quantity goes as given: the trader has cut it to the contract.
      {"market", market, "positionSide=BOTH&quantity=1.29&side=Buy&symbol=BTCUSDT&type=Market"},
      {"post-only", post_only,
       "positionSide=BOTH&price=43000&quantity=1.29&side=Buy&symbol=BTCUSDT&timeInForce=PostOnly&type=Limit"},
      {"immediate or cancel", ioc,
       "positionSide=BOTH&price=43000.5&quantity=0.5&side=Buy&symbol=BTCUSDT&timeInForce=IOC&type=Limit"},
      // The scheme's extra parameters are copied in exact case; any other is dropped.
      {"stop market", stop_market,
       "positionSide=BOTH&quantity=1&side=Buy&stopPrice=45000&symbol=BTCUSDT&type=StopMarket&"
       "workingType=MARK_PRICE"},
      {"stop limit, trigger given as extra", stop_limit,
       "positionSide=BOTH&price=43000&quantity=1.29&side=Buy&stopPrice=42001&symbol=BTCUSDT&type=StopLimit"},
      {"limit maker", maker, "positionSide=BOTH&quantity=1.29&side=Buy&symbol=BTCUSDT&type=LimitMaker"},
      // In hedge mode the position side names the leg closed, and no "reduceOnly" is sent.
      {"hedge close buy", hedge_close, "positionSide=SHORT&quantity=3&side=Buy&symbol=BTCUSDT&type=Market"},
      {"hedge close sell", hedge_close_sell, "positionSide=LONG&quantity=3&side=Sell&symbol=BTCUSDT&type=Market"},
      {"one-way close", one_way_close,
       "positionSide=BOTH&quantity=3&reduceOnly=true&side=Buy&symbol=BTCUSDT&type=Market"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.expected);
  }
}

TEST_F(BitmartLinearOrders, RefusesFiguresWithNoDecimalTextOrNoSizeBeforeSigning) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  OrderRequest no_quantity = limit_buy(std::nan(""), 43000);
  OrderRequest infinite_price = limit_buy(1, std::numeric_limits<double>::infinity());
  OrderRequest infinite_trigger = limit_buy(1, 43000);
  infinite_trigger.order_type = OrderType::stop_market(Direction::Up, std::numeric_limits<double>::infinity());
  // A market order sends no price, so its price is not read.
  OrderRequest market = limit_buy(1, std::nan(""));
  market.order_type = OrderType::market();
  const std::vector<Case> cases{
      {"quantity", no_quantity, "!The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {"no quantity", limit_buy(0, 43000),
       "!The quantity is invalid: 0.0, quantity must be finite and greater than: 0.0"},
      {"negative quantity", limit_buy(-1, 43000),
       "!The quantity is invalid: -1.0, quantity must be finite and greater than: 0.0"},
      {"price", infinite_price, "!The price is invalid: inf, price must be finite"},
      {"trigger", infinite_trigger, "!The trigger price is invalid: inf, trigger price must be finite"},
      {"market", market, "positionSide=BOTH&quantity=1&side=Buy&symbol=BTCUSDT&type=Market"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.expected);
  }
}

TEST_F(BitmartLinearOrders, ReadsTheAcknowledgementAndBitmartsErrors) {
  auto order = block_on(client_->place_order(limit_buy(1.29, 43000)));
  ASSERT_TRUE(order) << order.error().debug();
  EXPECT_EQ(order->exchange_order_id.value, "9007199254740993");
  EXPECT_EQ(order->exchange, Exchange::BitmartLinear);  // the market's own, never Binance's
  EXPECT_EQ(order->order_type, OrderType::limit());
  EXPECT_EQ(order->quantity, 1.29);

  struct Case {
    FakeReply reply;
    ExchangeErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases{
      {bitmart_error(-2015, "Invalid API-key, IP, or permissions for action.", 200), ExchangeErrorKind::Authentication,
       "Invalid API-key, IP, or permissions for action."},
      {bitmart_error(-1015, "Too many new orders."), ExchangeErrorKind::RateLimit, "TOO_MANY_REQUETS"},
      {FakeReply::json(R"({"orderId":1})"), ExchangeErrorKind::ParsingError, "Unable to parse order: "},
      // A failure status with a body of no error record stays a failure: an order never looks placed.
      {FakeReply::json("upstream failed", 500), ExchangeErrorKind::ServiceUnavailable, "upstream failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FakeBitmart fake;
    auto client = make_client(fake);
    fake.on_signed("POST", "/fapi/v1/order", [&](const RecordedRequest&) { return c.reply; });
    auto failed = block_on(client->place_order(limit_buy(1.29, 43000)));
    ASSERT_FALSE(failed);
    const auto* error = failed.error().payload<ExchangeError>();
    ASSERT_NE(error, nullptr) << failed.error().debug();
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_TRUE(error->message.starts_with(c.message)) << error->message;
  }
}

TEST(BitmartLinearClient, CancelsByEitherIdAndEveryOrderOfAPair) {
  FakeBitmart fake;
  auto client = make_client(fake);
  fake.serve_signed("DELETE", "/fapi/v1/order", fixture("http_delete_fapi_v1_order_bitmart.json"));
  // The cancel-all answers {code 200, msg} on success; its reply is not read.
  fake.serve_signed("DELETE", "/fapi/v1/allOpenOrders",
                    R"({"code":200,"msg":"The operation of cancel all open order is done."})");

  auto by_exchange = block_on(client->cancel_order(
      {.currency_pair = kBtc, .order_id = ExchangeOrderId{"283194212"}, .extra_params = ExtraParams{{"x", "1"}}}));
  ASSERT_TRUE(by_exchange) << by_exchange.error().debug();
  EXPECT_EQ(fake.last().method, "DELETE");
  EXPECT_EQ(unsigned_part(fake.last().query), "orderId=283194212&symbol=BTCUSDT");
  EXPECT_EQ(by_exchange->exchange, Exchange::BitmartLinear);
  auto by_client = block_on(client->cancel_order({.currency_pair = kBtc, .order_id = ClientOrderId{"myOrder1"}}));
  ASSERT_TRUE(by_client);
  EXPECT_EQ(unsigned_part(fake.last().query), "origClientOrderId=myOrder1&symbol=BTCUSDT");

  const std::size_t sent = fake.count();
  EXPECT_EQ(message_of(block_on(client->cancel_order({.order_id = ExchangeOrderId{"1"}}))), "Symbol is required!");
  EXPECT_EQ(fake.count(), sent);

  auto all = block_on(client->cancel_all_orders({.currency_pair = kBtc}));
  ASSERT_TRUE(all) << all.error().debug();
  EXPECT_EQ(fake.last().method, "DELETE");
  EXPECT_EQ(unsigned_part(fake.last().query), "symbol=BTCUSDT");
  fake.serve_signed("DELETE", "/fapi/v1/allOpenOrders", "");
  EXPECT_TRUE(block_on(client->cancel_all_orders({.currency_pair = kBtc})));
}

TEST(BitmartLinearClient, QueriesOrdersPositionsBalanceAndDepth) {
  FakeBitmart fake;
  auto client = make_client(fake);
  fake.serve_signed("GET", "/fapi/v1/openOrders", fixture("http_get_fapi_v1_openOrders_bitmart.json"));
  fake.serve_signed("GET", "/fapi/v2/positionRisk", fixture("http_get_fapi_v2_positionRisk_bitmart.json"));
  fake.serve_signed("GET", "/fapi/v2/account", fixture("http_get_fapi_v2_account_bitmart.json"));
  fake.serve("GET", "/fapi/v1/depth", fixture("http_get_fapi_v1_depth_bitmart.json"));

  auto orders = block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders) << orders.error().debug();
  EXPECT_EQ(unsigned_part(fake.last().query), "");
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[0].order_type, OrderType::market());
  EXPECT_EQ((*orders)[0].exchange, Exchange::BitmartLinear);
  EXPECT_EQ((*orders)[1].time_in_force, TimeInForce::PostOnly);  // "GTX"
  ASSERT_TRUE(block_on(client->get_open_orders(kBtc, std::nullopt)));
  EXPECT_EQ(unsigned_part(fake.last().query), "symbol=BTCUSDT");

  // A zero amount is kept, as Closed.
  auto positions = block_on(client->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions) << positions.error().debug();
  EXPECT_EQ(unsigned_part(fake.last().query), "");
  ASSERT_EQ(positions->size(), 2u);
  EXPECT_EQ((*positions)[0].symbol, kBtc);
  EXPECT_EQ((*positions)[0].position_side, PositionSide::OneWayShort);
  EXPECT_EQ((*positions)[0].quantity, 0.5);
  EXPECT_EQ((*positions)[0].exchange, Exchange::BitmartLinear);
  EXPECT_EQ((*positions)[1].symbol, CurrencyPair::make("ETH", "USDT"));
  EXPECT_EQ((*positions)[1].position_side, PositionSide::Closed);
  ASSERT_TRUE(block_on(client->get_open_positions(kBtc, std::nullopt)));
  EXPECT_EQ(unsigned_part(fake.last().query), "symbol=BTCUSDT");

  auto balances = block_on(client->get_account_balance(std::vector<std::string>{"BTC"}, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().debug();
  EXPECT_EQ(unsigned_part(fake.last().query), "");
  ASSERT_EQ(balances->size(), 2u);
  EXPECT_EQ((*balances)[0].exchange, Exchange::BitmartLinear);

  // The depth is public: no timestamp, no signature (the fake refuses either on a public route).
  auto book = block_on(client->get_order_book_snapshot(kBtc, std::nullopt));
  ASSERT_TRUE(book) << book.error().debug();
  EXPECT_EQ(fake.last().query, "limit=50&symbol=BTCUSDT");
  EXPECT_EQ(book->update_id, 1027024u);
  EXPECT_EQ(book->symbol, kBtc);
  ASSERT_EQ(book->bids.size(), 2u);
  EXPECT_EQ(book->bids[1].quantity, 3.5);
  ASSERT_TRUE(block_on(client->get_order_book_snapshot(kBtc, ExtraParams{{"limit", "7"}, {"Limit", "5"}})));
  EXPECT_EQ(fake.last().query, "limit=7&symbol=BTCUSDT");

  // A reply of another shape fails with the operation's own parse text.
  fake.serve_signed("GET", "/fapi/v2/account", "[]");
  auto unread = block_on(client->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_FALSE(unread);
  EXPECT_TRUE(unread.error().message().find("Unable to parse order: ") != std::string::npos)
      << unread.error().message();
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

TEST(BitmartLinearClient, ServesTheUnifiedFactory) {
  FakeBitmart fake;
  fake.serve("GET", std::string{kContractsPath}, fixture(kContracts));
  fake.serve_signed("POST", "/fapi/v1/order", fixture("http_post_fapi_v1_order_bitmart.json"));
  fake.serve_signed("GET", "/fapi/v1/openOrders", fixture("http_get_fapi_v1_openOrders_bitmart.json"));
  auto credentials = ExchangeCredentials::create(
      Exchange::BitmartLinear, ApiCredentials{.api_key = std::string{kKey}, .api_secret = std::string{kSecret}});
  ASSERT_TRUE(credentials) << credentials.error().message();
  auto unified = block_on(
      zt_exchanges::client::Client::unified_rest_client(*credentials, zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(unified) << unified.error().debug();
  EXPECT_EQ((*unified)->client_id(), "bitmart-linear_contract");

  auto order = block_on((*unified)->unified_create_order(limit_buy(1.29, 43000)));
  ASSERT_TRUE(order) << order.error().to_string();
  EXPECT_EQ(order->exchange, Exchange::BitmartLinear);
  EXPECT_EQ(order->exchange_order_id.value, "9007199254740993");
  const std::string orig = zt_core::json::to_string(order->orig);
  EXPECT_TRUE(orig.starts_with(R"({"avg_price":"0.00000","client_order_id":"my-order-1","close_position":false)"))
      << orig;

  auto open = block_on((*unified)->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open) << open.error().to_string();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[1].quantity, 1.29);

  auto refused = block_on((*unified)->unified_replace_order({}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "An error occurred while calling the exchange's rest API: BitmartLinear does not support replace_order");
}

}  // namespace
}  // namespace bitmart_linear_test
