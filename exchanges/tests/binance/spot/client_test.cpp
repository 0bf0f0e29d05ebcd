// The Binance spot client against the fake Binance service, which checks the API key and recomputes every
// signature: construction through the shared cache, each operation's method, path and query, the refusals that
// send nothing, Binance's error codes, and the unified face.
#include <gtest/gtest.h>

#include "binance/spot/fake_spot.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"

namespace binance_spot_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
namespace json = zt_core::json;
namespace m = zt_exchanges::binance::spot::rest::models;
namespace rest_caller = zt_core::domain::exchanges::rest_caller;

using binance_spot_common_test::exchange_error;
using binance_spot_common_test::order;

class BinanceSpotClient : public binance_spot_common_test::ClientTest<spot::Client> {
 protected:
  BinanceSpotClient()
      : ClientTest{{.order = "/api/v3/order",
                    .open_orders = "/api/v3/openOrders",
                    .created = "http_post_api_v3_order_spot.json",
                    .acked = "http_post_api_v3_order_ack_spot.json",
                    .cancelled = "http_delete_api_v3_order_spot.json",
                    .listed = "http_get_api_v3_openOrders_spot.json"},
                   kExchangeInfo} {}
};

TEST_F(BinanceSpotClient, ConstructsOnceThroughTheCache) {
  EXPECT_EQ(client_->client_id(), "binance-spot");
  EXPECT_EQ(client_->exchange(), Exchange::BinanceSpot);
  const std::string debug = client_->debug();
  EXPECT_TRUE(debug.starts_with("Client { rest_client: ")) << debug;
  EXPECT_EQ(debug.find(binance_test::kSecret), std::string::npos);
  EXPECT_EQ(debug.find(binance_test::kKey), std::string::npos);
  EXPECT_EQ(fake_.last().path, "/api/v3/exchangeInfo");
  EXPECT_EQ(fake_.last().query, "");  // public: neither timestamp nor signature

  auto cache = zt_core::cache::make_shared_cache(10);
  const std::size_t before = fake_.count();
  auto first = zt_core::block_on(spot::Client::create(config(cache)));
  ASSERT_TRUE(first) << first.error().message();
  auto second = zt_core::block_on(spot::Client::create(config(cache)));
  ASSERT_TRUE(second);
  EXPECT_EQ(fake_.count(), before + 1);  // the second reads the cache
  EXPECT_EQ((*second)->symbol_info(), (*first)->symbol_info());
  EXPECT_EQ((*second)->unified_symbol_info(), (*first)->unified_symbol_info());
  EXPECT_EQ(zt_core::block_on(spot::Client::create(config(cache, Environment::Testnet))) ? fake_.count() : 0,
            before + 2);  // another host, another entry

  auto demo = zt_core::block_on(spot::Client::create(config(cache, Environment::Demo)));
  ASSERT_FALSE(demo);
  EXPECT_EQ(demo.error().message(), "not implemented: Demo environment is not supported on Binance");

  auto one = zt_core::block_on(client_->get_symbol_info(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  EXPECT_EQ(zt_core::block_on(client_->get_symbol_info(CurrencyPair::make("btc", "USDT"), std::nullopt)).error().message(),
            "Unable to find symbol info for btcUSDT");
  EXPECT_EQ(zt_core::block_on(client_->get_symbol_info(std::nullopt, std::nullopt))->size(), 2u);
}

TEST_F(BinanceSpotClient, ConstructionFailsOnAnUnreadableReplyOrAnError) {
  FakeBinance fake;
  fake.serve("GET", "/api/v3/exchangeInfo", R"({"timezone":"UTC"})");
  auto unreadable = zt_core::block_on(spot::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_FALSE(unreadable);
  ASSERT_NE(exchange_error(unreadable.error()), nullptr);
  EXPECT_EQ(exchange_error(unreadable.error())->kind(), ExchangeErrorKind::ParsingError);
  EXPECT_TRUE(exchange_error(unreadable.error())->message.starts_with("Unable to parse symbol info: "));
}

TEST_F(BinanceSpotClient, PlacesOrdersWithTheCheckedQuantity) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  auto limit = order(OrderType::limit(), OrderSide::Buy, 0.1234567, 101.123456789);
  limit.client_order_id = ClientOrderId{"cid-1"};
  limit.extra_params = ExtraParams{{"stopPrice", "99"}, {"recvWindow", "60000"}, {"stopprice", "1"}};
  auto unlisted = order(OrderType::market(), OrderSide::Buy, 1, 1);
  unlisted.currency_pair = CurrencyPair::make("X", "Y");
  auto no_market_lot = order(OrderType::limit(), OrderSide::Buy, 1, 1);
  no_market_lot.currency_pair = CurrencyPair::make("ETH", "BTC");
  const Case cases[] = {
      {"limit: price as given, quantity cut to the lot decimals, only known extras", limit,
       "newClientOrderId=cid-1&price=101.123456789&quantity=0.12345&side=BUY&stopPrice=99&symbol=BTCUSDT&"
       "timeInForce=GTC&type=LIMIT"},
      // A market buy asks for base quantity, not quantity times price.
      {"market buy", order(OrderType::market(), OrderSide::Buy, 0.5, 100), "quantity=0.5&side=BUY&symbol=BTCUSDT&type=MARKET"},
      {"market sell", order(OrderType::market(), OrderSide::Sell, 0.5, 100),
       "quantity=0.5&side=SELL&symbol=BTCUSDT&type=MARKET"},
      {"limit maker: Binance's type name and the price, no time in force",
       order(OrderType::of(OrderTypeKind::LimitMaker), OrderSide::Sell, 1, 60000),
       "newOrderRespType=RESULT&price=60000&quantity=1&side=SELL&symbol=BTCUSDT&type=LIMIT_MAKER"},
      // "New order" has no block-trade type: refused before signing, not sent as a BLOCKTRADE type.
      {"block trade refused", order(OrderType::of(OrderTypeKind::BlockTrade), OrderSide::Sell, 1, 60000),
       "!BinanceSpot does not support BlockTrade orders"},
      {"the lot maximum passes", order(OrderType::market(), OrderSide::Sell, 91, 60000),
       "quantity=91&side=SELL&symbol=BTCUSDT&type=MARKET"},
      {"above the market maximum: the market order's bounds are named",
       order(OrderType::market(), OrderSide::Sell, 92, 60000),
       "!The quantity is invalid: 92.0, quantity must be within: 1e-5, and: 91.0"},
      // A quantity within its bounds whose value is below NOTIONAL's floor is refused for its value, as USD-M words it;
      // a market order without a price is valued by Binance at its recent average price, so left to it.
      {"a market order without a price goes for Binance to value", order(OrderType::market(), OrderSide::Buy, 0.5, 0),
       "quantity=0.5&side=BUY&symbol=BTCUSDT&type=MARKET"},
      {"a market order priced below the notional floor", order(OrderType::market(), OrderSide::Buy, 0.0001, 40000),
       "!The order value is invalid: 4.0, order value must be greater than: 5.0"},
      {"a limit order below the notional floor", order(OrderType::limit(), OrderSide::Buy, 0.0001, 40000),
       "!The order value is invalid: 4.0, order value must be greater than: 5.0"},
      // A stop-market order trades at its trigger: it is valued there, and needs no price made up for it.
      {"a stop-market order priced 0 is valued at its trigger",
       order(OrderType::stop_market(Direction::Down, 59000.5), OrderSide::Sell, 1, 0),
       "newOrderRespType=RESULT&quantity=1&side=SELL&stopPrice=59000.5&symbol=BTCUSDT&type=STOP_LOSS"},
      {"a stop-market order whose trigger values it below the floor",
       order(OrderType::stop_market(Direction::Down, 59000), OrderSide::Sell, 0.00005, 0),
       "!The order value is invalid: 2.95, order value must be greater than: 5.0"},
      {"NaN", order(OrderType::market(), OrderSide::Buy, std::nan(""), 100),
       "!The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {"unknown pair", unlisted, "!This currency pair is invalid: CurrencyPair { base: \"X\", quote: \"Y\" }"},
      {"no MARKET_LOT_SIZE", no_market_lot, "!no market_min_qty"},
      // Stops go out in Binance's own types, the trigger price as "stopPrice" (the fake refuses anything else).
      // Types other than MARKET and LIMIT ask for a RESULT reply: Binance's default ACK holds the ids alone.
      // STOP_LOSS waits for a rise to buy and a fall to sell, TAKE_PROFIT the other way ("New order", trigger
      // order price rules): the direction asked picks the type.
      {"sell stop market waiting for a fall",
       order(OrderType::stop_market(Direction::Down, 59000.5), OrderSide::Sell, 1, 60000),
       "newOrderRespType=RESULT&quantity=1&side=SELL&stopPrice=59000.5&symbol=BTCUSDT&type=STOP_LOSS"},
      {"buy stop limit waiting for a rise",
       order(OrderType::stop_limit(Direction::Up, 61000), OrderSide::Buy, 1, 61500),
       "newOrderRespType=RESULT&price=61500&quantity=1&side=BUY&stopPrice=61000&symbol=BTCUSDT&timeInForce=GTC&"
       "type=STOP_LOSS_LIMIT"},
      {"sell stop market waiting for a rise",
       order(OrderType::stop_market(Direction::Up, 61000), OrderSide::Sell, 1, 60000),
       "newOrderRespType=RESULT&quantity=1&side=SELL&stopPrice=61000&symbol=BTCUSDT&type=TAKE_PROFIT"},
      {"buy stop limit waiting for a fall",
       order(OrderType::stop_limit(Direction::Down, 59000), OrderSide::Buy, 1, 59500),
       "newOrderRespType=RESULT&price=59500&quantity=1&side=BUY&stopPrice=59000&symbol=BTCUSDT&timeInForce=GTC&"
       "type=TAKE_PROFIT_LIMIT"},
      {"a stop without a trigger price", order(OrderType::of(OrderTypeKind::StopMarket), OrderSide::Sell, 1, 60000),
       "!A StopMarket order needs a trigger price above 0 (or a \"stopPrice\" extra parameter), got 0.0"},
      {"a stop with a NaN trigger price",
       order(OrderType::stop_limit(Direction::Up, std::nan("")), OrderSide::Buy, 1, 60000),
       "!A StopLimit order needs a trigger price above 0 (or a \"stopPrice\" extra parameter), got NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(place(c.request), c.expected) << c.name;

  auto placed = zt_core::block_on(client_->place_order(limit));
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->exchange_order_id.value, "28");
  EXPECT_EQ(placed->client_order_id.value, "6gCrw2kRUAF9CvJDGP16IP");
  EXPECT_EQ(fake_.last().header("x-mbx-apikey"), binance_test::kKey);
}

TEST_F(BinanceSpotClient, CancelsByEitherIdAndAllOfASymbol) {
  const std::size_t before = fake_.count();
  auto no_pair = zt_core::block_on(client_->cancel_order(CancelOrderRequest{.order_id = ExchangeOrderId{"4"}}));
  EXPECT_EQ(no_pair.error().message(), "Symbol is required!");
  EXPECT_EQ(fake_.count(), before);

  auto by_exchange = zt_core::block_on(client_->cancel_order(
      CancelOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = ExchangeOrderId{"4"},
                         .extra_params = ExtraParams{{"recvWindow", "1"}}}));
  ASSERT_TRUE(by_exchange) << by_exchange.error().message();
  EXPECT_EQ(fake_.last().method, "DELETE");
  EXPECT_EQ(params_of(fake_.last().query), "orderId=4&symbol=BTCUSDT");
  EXPECT_EQ(by_exchange->client_order_id.value, "myOrder1");
  EXPECT_EQ(by_exchange->order_type, std::nullopt);  // STOP_LOSS_LIMIT: kept only in the raw record

  auto by_client = zt_core::block_on(client_->cancel_order(
      CancelOrderRequest{.currency_pair = CurrencyPair::make("DOGE", "USDT"), .order_id = ClientOrderId{"myOrder1"}}));
  ASSERT_TRUE(by_client);
  EXPECT_EQ(params_of(fake_.last().query), "origClientOrderId=myOrder1&symbol=DOGEUSDT");

  auto all = zt_core::block_on(client_->cancel_all_orders(CancelAllOrdersRequest{CurrencyPair::make("BTC", "USDT")}));
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(fake_.last().method, "DELETE");
  EXPECT_EQ(fake_.last().path, "/api/v3/openOrders");
  EXPECT_EQ(params_of(fake_.last().query), "symbol=BTCUSDT");
}

TEST_F(BinanceSpotClient, ListsOpenOrdersWithTheKnownParameters) {
  auto orders = zt_core::block_on(client_->get_open_orders(
      CurrencyPair::make("ETH", "BTC"),
      ExtraParams{{"limit", "0050"}, {"symbol", "XRPUSDT"}, {"startTime", "1"}, {"category", "spot"}}));
  ASSERT_TRUE(orders) << orders.error().message();
  EXPECT_EQ(fake_.last().method, "GET");
  EXPECT_EQ(params_of(fake_.last().query), "limit=0050&startTime=1&symbol=ETHBTC");
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[0].exchange_order_id.value, "1");
  EXPECT_EQ((*orders)[0].quantity, 1.0);
  // A take-profit order waiting for its trigger, a working time of -1: a sell waiting for a rise.
  EXPECT_EQ((*orders)[1].order_type, OrderType::stop_limit(Direction::Up, 0.25));
  EXPECT_EQ((*orders)[1].orig.working_time, -1);

  ASSERT_TRUE(zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt)));
  EXPECT_EQ(params_of(fake_.last().query), "");

  const std::size_t before = fake_.count();
  const std::pair<std::string, std::string> refused[] = {
      {"0", "Invalid limit request params input, only 1 to 1000 are valid!"},
      {"1001", "Invalid limit request params input, only 1 to 1000 are valid!"},
      {"-1", "Unable to parse limit value: \"-1\", error: ParseIntError { kind: InvalidDigit }"},
      {" 5", "Unable to parse limit value: \" 5\", error: ParseIntError { kind: InvalidDigit }"},
      {"", "Unable to parse limit value: \"\", error: ParseIntError { kind: Empty }"},
  };
  for (const auto& [limit, message] : refused) {
    auto r = zt_core::block_on(client_->get_open_orders(std::nullopt, ExtraParams{{"limit", limit}}));
    ASSERT_FALSE(r) << limit;
    EXPECT_TRUE(r.error().message().starts_with(message)) << r.error().message();
  }
  EXPECT_EQ(fake_.count(), before);

  fake_.serve_signed("GET", "/api/v3/openOrders", R"({"orders":[]})");
  auto object = zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_FALSE(object);
  EXPECT_EQ(exchange_error(object.error())->kind(), ExchangeErrorKind::ParsingError);
  EXPECT_TRUE(exchange_error(object.error())->message.starts_with("Unable to parse order: "));
}

TEST_F(BinanceSpotClient, ReadsBalancesAndTheOrderBook) {
  auto balances = zt_core::block_on(client_->get_account_balance(std::vector<std::string>{"BTC"}, ExtraParams{{"a", "b"}}));
  ASSERT_TRUE(balances) << balances.error().message();
  EXPECT_EQ(fake_.last().path, "/sapi/v1/capital/config/getall");
  EXPECT_EQ(params_of(fake_.last().query), "");
  EXPECT_EQ(balances->size(), 2u);

  auto book = zt_core::block_on(client_->get_order_book_snapshot(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(book) << book.error().message();
  EXPECT_EQ(fake_.last().query, "limit=20&symbol=BTCUSDT");
  EXPECT_EQ(book->bids.size(), 2u);
  EXPECT_EQ(book->asks.size(), 1u);

  ASSERT_TRUE(zt_core::block_on(client_->get_order_book_snapshot(CurrencyPair::make("BTC", "USDT"),
                                                                 ExtraParams{{"limit", "5000"}, {"x", "y"}})));
  EXPECT_EQ(fake_.last().query, "limit=5000&symbol=BTCUSDT");
  auto unlisted = zt_core::block_on(client_->get_order_book_snapshot(CurrencyPair::make("X", "Y"), std::nullopt));
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().message(), "Symbol not found");
}

TEST_F(BinanceSpotClient, MapsBinanceErrorCodes) {
  const binance_spot_common_test::ErrorCase cases[] = {
      {-1015, 429, ExchangeErrorKind::RateLimit, -1003},  // the 429 status decides, the body's code is kept
      {-1003, 400, ExchangeErrorKind::RateLimit, -1003},
      {-2013, 400, ExchangeErrorKind::Unknown, -2013},
      {-2015, 400, ExchangeErrorKind::Authentication, -2015},
      {-1013, 400, ExchangeErrorKind::Unknown, -1013},
      {-1111, 400, ExchangeErrorKind::InvalidOrder, -1111},
      {-1102, 400, ExchangeErrorKind::UnviableParameter, -1102},
  };
  expect_error_kinds(cases, "DELETE", "/api/v3/order", [&] {
    return zt_core::block_on(client_->cancel_order(
        CancelOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = ExchangeOrderId{"1"}}));
  });
}

TEST_F(BinanceSpotClient, ServesTheUnifiedInterface) {
  auto unified = rest_caller::make_unified<spot::Client>(client_);
  auto created = zt_core::block_on(unified->unified_create_order(order(OrderType::market(), OrderSide::Buy, 0.5, 100)));
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->exchange, Exchange::BinanceSpot);
  EXPECT_EQ(created->exchange_order_id.value, "28");
  auto record = json::from_str<m::CreateOrderResult>(fixture("http_post_api_v3_order_spot.json"));
  EXPECT_EQ(created->orig, json::to_value(*record));

  auto cancelled = zt_core::block_on(unified->unified_cancel_order(
      CancelOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = ExchangeOrderId{"4"}}));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->client_order_id.value, "myOrder1");
  EXPECT_EQ(cancelled->orig, json::to_value(*json::from_str<m::CancelOrderResult>(fixture("http_delete_api_v3_order_spot.json"))));

  auto open = zt_core::block_on(unified->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->size(), 2u);
  EXPECT_TRUE(zt_core::block_on(unified->unified_cancel_all_orders(CancelAllOrdersRequest{CurrencyPair::make("BTC", "USDT")})));

  expect_unoffered_operations_refused(*unified);

  fake_.on_signed("GET", "/sapi/v1/capital/config/getall",
                  [](const RecordedRequest&) { return binance_test::binance_error(-1003, "Too many requests.", 400); });
  auto limited = zt_core::block_on(unified->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_FALSE(limited);
  ASSERT_TRUE(limited.error().is_exchange());
  EXPECT_EQ(exchange_error(*limited.error().exchange_error())->kind(), ExchangeErrorKind::RateLimit);
}

}  // namespace
}  // namespace binance_spot_test
