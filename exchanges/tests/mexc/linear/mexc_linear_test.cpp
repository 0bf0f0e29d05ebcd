// The MEXC USDT-margined futures client against the fake MEXC service (which recomputes every signature): the
// contract load through its own cache entry, each order type's query as sent, the checks made before anything
// is signed, the cancels and queries, the refused operations, and the unified face through the factory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "support/fake_mexc.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/mexc/linear/rest/client.hpp"

namespace mexc_linear_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using mexc_futures_test::config;
using mexc_futures_test::FakeMexc;
using mexc_futures_test::FakeReply;
using mexc_futures_test::fixture;
using mexc_futures_test::kContracts;
using mexc_futures_test::kKey;
using mexc_futures_test::kSecret;
using mexc_futures_test::mexc_error;
using mexc_futures_test::RecordedRequest;
using mexc_futures_test::unsigned_part;
using zt_core::block_on;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using Client = zt_exchanges::mexc::linear::rest::Client;

constexpr std::string_view kCacheKey = "contract.mexc.com_symbol_info_linear_contract";
const CurrencyPair kBtc = CurrencyPair::make("BTC", "USDT");

template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  return result ? std::string{"ok"} : result.error().message();
}

std::shared_ptr<const Client> make_client(FakeMexc& fake, zt_core::cache::SharedCache cache = nullptr) {
  fake.serve("GET", "/api/v1/contract/detail", fixture(kContracts));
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

TEST(MexcLinearClient, LoadsTheContractListOnceThroughItsOwnCacheEntry) {
  FakeMexc fake;
  auto cache = zt_core::cache::make_shared_cache(100);
  auto client = make_client(fake, cache);
  ASSERT_EQ(fake.count(), 1u);
  const RecordedRequest sent = fake.last();
  EXPECT_EQ(sent.target, "/api/v1/contract/detail");
  EXPECT_EQ(client->client_id(), "mexc-linear_contract");
  EXPECT_EQ(client->exchange(), Exchange::MexcLinear);
  EXPECT_EQ(client->symbol_info().size(), 3u);
  EXPECT_EQ(client->unified_symbol_info().at("BTC_USDT").exchange, Exchange::MexcLinear);
  auto stored = cache->get(std::string{kCacheKey});
  ASSERT_TRUE(stored && *stored);
  EXPECT_NE((*stored)->find(R"("base_asset":"BTC")"), std::string::npos);

  // A second client reads the cached list.
  auto again = block_on(Client::create(config(cache)));
  ASSERT_TRUE(again) << again.error().debug();
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_EQ((*again)->unified_symbol_info(), client->unified_symbol_info());

  // An entry that does not read is a miss: fetched again and replaced, not a failure of every later build.
  ASSERT_TRUE(cache->insert(std::string{kCacheKey}, "{not a list"));
  auto repaired = block_on(Client::create(config(cache)));
  ASSERT_TRUE(repaired) << repaired.error().debug();
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_NE(cache->get(std::string{kCacheKey})->value_or("").find("BTC_USDT"), std::string::npos);
}

TEST(MexcLinearClient, RefusesAFailedListAndEnvironmentsMexcLacks) {
  FakeMexc fake;
  fake.serve("GET", "/api/v1/contract/detail", fixture("http_get_api_v1_contract_detail_failed_mexc.json"));
  auto cache = zt_core::cache::make_shared_cache(100);
  // success false is an error report, never an empty list that would refuse every pair later.
  EXPECT_EQ(message_of(block_on(Client::create(config(cache)))),
            "MEXC refused the contract list: code 1002, success false");
  EXPECT_EQ(cache->get(std::string{kCacheKey}).value(), std::nullopt);
  EXPECT_EQ(fake.count(), 1u);

  EXPECT_EQ(message_of(block_on(Client::create(config(cache, Environment::Testnet)))),
            "not implemented: Testnet environment is not supported on MEXC");
  EXPECT_EQ(message_of(block_on(Client::create(config(cache, Environment::Demo)))),
            "not implemented: Demo environment is not supported on MEXC");
  EXPECT_EQ(fake.count(), 1u);
}

class MexcLinearOrders : public ::testing::Test {
 protected:
  MexcLinearOrders() : client_{make_client(fake_)} {
    fake_.serve_signed("POST", "/fapi/v1/order", fixture("http_post_fapi_v1_order_mexc.json"));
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

  FakeMexc fake_;
  std::shared_ptr<const Client> client_;
};

TEST_F(MexcLinearOrders, SendsEachOrderTypeAsMexcReadsIt) {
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
  OrderRequest stop_market = limit_buy(1, 43000);
  stop_market.order_type = OrderType::stop_market(Direction::Up, 45000);
  stop_market.extra_params =
      ExtraParams{{"closePosition", "false"}, {"workingType", "MARK_PRICE"}, {"WorkingType", "x"}, {"side", "Sell"}};
  OrderRequest stop_limit = limit_buy(1.29, 43000);
  stop_limit.order_type = OrderType::stop_limit(Direction::Down, 42000.5);
  OrderRequest maker = limit_buy(1.29, 43000);
  maker.order_type = OrderType::of(OrderTypeKind::LimitMaker);
  OrderRequest hedge_close = limit_buy(1.29, 43000);
  hedge_close.order_type = OrderType::market();
  hedge_close.hedge_mode = true;
  hedge_close.reduce_only = true;
  OrderRequest one_way_close = hedge_close;
  one_way_close.hedge_mode = false;
  OrderRequest hedge_open_sell = hedge_close;
  hedge_open_sell.side = OrderSide::Sell;
  hedge_open_sell.reduce_only = false;
  const std::vector<Case> cases{
      {"limit", limit,
       "newClientOrderId=my-order-1&positionSide=BOTH&price=43000&quantity=1.29&side=Buy&symbol=BTCUSDT&"
       "timeInForce=GTC&type=Limit"},
      // A market quantity is cut toward zero to the price unit's decimals (0.1).
      {"market", market, "positionSide=BOTH&quantity=1.2&side=Buy&symbol=BTCUSDT&type=Market"},
      {"post-only", post_only,
       "positionSide=BOTH&price=43000&quantity=1.29&side=Buy&symbol=BTCUSDT&timeInForce=PostOnly&type=Limit"},
      // The extra parameters of the scheme replace what the order set, in exact case only.
      {"stop market", stop_market,
       "closePosition=false&positionSide=BOTH&side=Buy&stopPrice=45000&symbol=BTCUSDT&type=StopMarket&"
       "workingType=MARK_PRICE"},
      {"stop limit", stop_limit,
       "positionSide=BOTH&price=43000&quantity=1.29&side=Buy&stopPrice=42000.5&symbol=BTCUSDT&type=StopLimit"},
      {"limit maker", maker, "positionSide=BOTH&side=Buy&symbol=BTCUSDT&type=LimitMaker"},
      {"hedge close", hedge_close, "positionSide=SHORT&quantity=1.2&side=Buy&symbol=BTCUSDT&type=Market"},
      {"one-way close", one_way_close,
       "positionSide=BOTH&quantity=1.2&reduceOnly=true&side=Buy&symbol=BTCUSDT&type=Market"},
      {"hedge open sell", hedge_open_sell, "positionSide=SHORT&quantity=1.2&side=Sell&symbol=BTCUSDT&type=Market"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.expected);
  }
}

TEST_F(MexcLinearOrders, ChecksTheOrderAgainstItsContractBeforeSigning) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  OrderRequest unlisted = limit_buy(1, 43000);
  unlisted.currency_pair = CurrencyPair::make("DOGE", "USDT");
  OrderRequest at_unit = limit_buy(0.1, 43000);
  OrderRequest below_unit = limit_buy(0.09, 43000);
  OrderRequest not_a_number = limit_buy(std::nan(""), 43000);
  OrderRequest infinite = limit_buy(std::numeric_limits<double>::infinity(), 43000);
  OrderRequest free_market = limit_buy(1, 0);
  free_market.order_type = OrderType::market();
  const std::vector<Case> cases{
      {"unlisted pair", unlisted, R"(!This currency pair is invalid: CurrencyPair { base: "DOGE", quote: "USDT" })"},
      {"one price unit", at_unit, "positionSide=BOTH&price=43000&quantity=0.1&side=Buy&symbol=BTCUSDT&"
                                  "timeInForce=GTC&type=Limit"},
      {"below a price unit", below_unit, "!The quantity is invalid: 0.09, quantity must be within: 0.1"},
      {"not a number", not_a_number, "!The quantity is invalid: NaN, quantity must be within: 0.1"},
      {"infinite", infinite, "!The quantity is invalid: inf, quantity must be finite"},
      {"no order value", free_market, "!The order value is invalid: 0.0, order value must be greater than: 1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.expected);
  }
}

TEST_F(MexcLinearOrders, ReadsTheAcknowledgementAndMexcsErrors) {
  auto order = block_on(client_->place_order(limit_buy(1.29, 43000)));
  ASSERT_TRUE(order) << order.error().debug();
  EXPECT_EQ(order->exchange_order_id.value, "9007199254740993");
  EXPECT_EQ(order->exchange, Exchange::MexcLinear);
  EXPECT_EQ(order->order_type, OrderType::limit());

  struct Case {
    FakeReply reply;
    ExchangeErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases{
      {mexc_error(-2015, "Invalid API-key, IP, or permissions for action."), ExchangeErrorKind::Authentication,
       "Invalid API-key, IP, or permissions for action."},
      {mexc_error(-1015, "Too many new orders."), ExchangeErrorKind::RateLimit, "TOO_MANY_REQUETS"},
      {FakeReply::json(fixture("http_post_fapi_v1_order_mexc.json") + "x"), ExchangeErrorKind::ParsingError,
       "Unable to parse order: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FakeMexc fake;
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

TEST(MexcLinearClient, CancelsByEitherIdAndEveryOrderOfAPair) {
  FakeMexc fake;
  auto client = make_client(fake);
  fake.serve_signed("DELETE", "/fapi/v1/order", fixture("http_delete_fapi_v1_order_mexc.json"));
  // The cancel-all answers {code 200, msg} on success: no error.
  fake.serve_signed("DELETE", "/fapi/v1/allOpenOrders",
                    R"({"code":200,"msg":"The operation of cancel all open order is done."})");

  auto by_exchange = block_on(client->cancel_order(
      {.currency_pair = kBtc, .order_id = ExchangeOrderId{"283194212"}, .extra_params = ExtraParams{{"x", "1"}}}));
  ASSERT_TRUE(by_exchange) << by_exchange.error().debug();
  EXPECT_EQ(unsigned_part(fake.last().query), "orderId=283194212&symbol=BTCUSDT");
  EXPECT_EQ(by_exchange->exchange_order_id.value, "283194212");
  EXPECT_EQ(by_exchange->exchange, Exchange::MexcLinear);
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
}

TEST(MexcLinearClient, QueriesOrdersPositionsBalanceAndDepth) {
  FakeMexc fake;
  auto client = make_client(fake);
  fake.serve_signed("GET", "/fapi/v1/openOrders", fixture("http_get_fapi_v1_openOrders_mexc.json"));
  fake.serve_signed("GET", "/fapi/v2/positionRisk", fixture("http_get_fapi_v2_positionRisk_mexc.json"));
  fake.serve_signed("GET", "/fapi/v2/account", fixture("http_get_fapi_v2_account_mexc.json"));
  fake.serve("GET", "/fapi/v1/depth", fixture("http_get_fapi_v1_depth_mexc.json"));

  auto orders = block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders) << orders.error().debug();
  EXPECT_EQ(unsigned_part(fake.last().query), "");
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[0].order_type, OrderType::market());
  EXPECT_EQ((*orders)[1].time_in_force, TimeInForce::PostOnly);  // "GTX"
  ASSERT_TRUE(block_on(client->get_open_orders(kBtc, std::nullopt)));
  EXPECT_EQ(unsigned_part(fake.last().query), "symbol=BTCUSDT");

  // A position names its contract as "BTCUSDT" or "ETH_USDT": both are found; a zero amount is kept as Closed.
  auto positions = block_on(client->get_open_positions(kBtc, std::nullopt));
  ASSERT_TRUE(positions) << positions.error().debug();
  EXPECT_EQ(unsigned_part(fake.last().query), "symbol=BTCUSDT");
  ASSERT_EQ(positions->size(), 2u);
  EXPECT_EQ((*positions)[0].symbol, kBtc);
  EXPECT_EQ((*positions)[0].position_side, PositionSide::OneWayShort);
  EXPECT_EQ((*positions)[0].quantity, 0.5);
  EXPECT_EQ((*positions)[0].exchange, Exchange::MexcLinear);
  EXPECT_EQ((*positions)[1].symbol, CurrencyPair::make("ETH", "USDT"));
  EXPECT_EQ((*positions)[1].position_side, PositionSide::Closed);

  auto balances = block_on(client->get_account_balance(std::vector<std::string>{"BTC"}, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().debug();
  EXPECT_EQ(unsigned_part(fake.last().query), "");
  ASSERT_EQ(balances->size(), 2u);
  EXPECT_EQ((*balances)[0].exchange, Exchange::MexcLinear);

  // The depth is public: no timestamp, no signature (the fake refuses either on a public route).
  auto book = block_on(client->get_order_book_snapshot(kBtc, std::nullopt));
  ASSERT_TRUE(book) << book.error().debug();
  EXPECT_EQ(fake.last().query, "limit=20&symbol=BTC_USDT");
  EXPECT_EQ(book->update_id, 1027024u);
  EXPECT_EQ(book->symbol, kBtc);
  ASSERT_EQ(book->bids.size(), 2u);
  EXPECT_EQ(book->bids[1].quantity, 3.5);
  ASSERT_TRUE(block_on(client->get_order_book_snapshot(kBtc, ExtraParams{{"limit", "5"}, {"Limit", "7"}})));
  EXPECT_EQ(fake.last().query, "limit=5&symbol=BTC_USDT");
}

TEST(MexcLinearClient, AnswersInstrumentsAndRefusalsWithoutARequest) {
  FakeMexc fake;
  auto client = make_client(fake);
  auto one = block_on(client->get_symbol_info(kBtc, std::nullopt));
  ASSERT_TRUE(one) << one.error().debug();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->begin()->first, "BTC_USDT");
  EXPECT_EQ(block_on(client->get_symbol_info(std::nullopt, std::nullopt))->size(), 3u);
  EXPECT_EQ(message_of(block_on(client->get_symbol_info(CurrencyPair::make("DOGE", "USDT"), std::nullopt))),
            "Unable to find symbol info for DOGE_USDT");

  EXPECT_EQ(message_of(block_on(client->get_funding_rate(kBtc))), "MexcLinear has yet to implement get_funding_rate");
  EXPECT_EQ(message_of(block_on(client->replace_order({}))), "MexcLinear does not support replace_order");
  EXPECT_EQ(message_of(block_on(client->place_batch_order({}))), "MexcLinear has yet to implement place_batch_order");
  EXPECT_EQ(message_of(block_on(client->cancel_batch_order({}))), "MexcLinear has yet to implement cancel_batch_order");
  EXPECT_EQ(message_of(block_on(client->replace_batch_order({}))),
            "MexcLinear has yet to implement replace_batch_order");
  EXPECT_EQ(fake.count(), 1u);
}

TEST(MexcLinearClient, ServesTheUnifiedFactory) {
  FakeMexc fake;
  fake.serve("GET", "/api/v1/contract/detail", fixture(kContracts));
  fake.serve_signed("POST", "/fapi/v1/order", fixture("http_post_fapi_v1_order_mexc.json"));
  fake.serve_signed("GET", "/fapi/v1/openOrders", fixture("http_get_fapi_v1_openOrders_mexc.json"));
  auto credentials = ExchangeCredentials::create(
      Exchange::MexcLinear, ApiCredentials{.api_key = std::string{kKey}, .api_secret = std::string{kSecret}});
  ASSERT_TRUE(credentials) << credentials.error().message();
  auto unified = block_on(
      zt_exchanges::client::Client::unified_rest_client(*credentials, zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(unified) << unified.error().debug();
  EXPECT_EQ((*unified)->client_id(), "mexc-linear_contract");

  auto order = block_on((*unified)->unified_create_order(limit_buy(1.29, 43000)));
  ASSERT_TRUE(order) << order.error().to_string();
  EXPECT_EQ(order->exchange, Exchange::MexcLinear);
  EXPECT_EQ(order->exchange_order_id.value, "9007199254740993");
  const std::string orig = zt_core::json::to_string(order->orig);
  EXPECT_TRUE(orig.starts_with(R"({"avg_price":"0.00000","client_order_id":"my-order-1","close_position":false)"))
      << orig;

  auto open = block_on((*unified)->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open) << open.error().to_string();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].price, 0.0);

  auto refused = block_on((*unified)->unified_funding_rate(kBtc));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "An error occurred while calling the exchange's rest API: MexcLinear has yet to implement get_funding_rate");
}

}  // namespace
}  // namespace mexc_linear_test
