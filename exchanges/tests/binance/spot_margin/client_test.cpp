// The Binance cross-margin client against the fake Binance service, which checks the API key and recomputes every
// signature: construction through the cache entry it shares with spot, each operation's method, path and query,
// the refusals that send nothing, Binance's error codes, and the unified face.
#include <gtest/gtest.h>

#include <cmath>

#include "binance/spot/fake_spot.hpp"
#include "binance/spot_margin/fake_spot_margin.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"

namespace binance_margin_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
namespace json = zt_core::json;
namespace m = zt_exchanges::binance::spotmargin::rest::models;
namespace rest_caller = zt_core::domain::exchanges::rest_caller;

using binance_spot_common_test::exchange_error;
using binance_spot_common_test::order;

class BinanceMarginClient : public binance_spot_common_test::ClientTest<margin::Client> {
 protected:
  BinanceMarginClient()
      : ClientTest{{.order = "/sapi/v1/margin/order",
                    .open_orders = "/sapi/v1/margin/openOrders",
                    .created = "http_post_sapi_v1_margin_order_spot_margin.json",
                    .acked = "http_post_sapi_v1_margin_order_ack_spot_margin.json",
                    .cancelled = "http_delete_sapi_v1_margin_order_spot_margin.json",
                    .listed = "http_get_sapi_v1_margin_openOrders_spot_margin.json"},
                   kExchangeInfo} {}
};

TEST_F(BinanceMarginClient, ConstructsThroughTheCacheEntryItSharesWithSpot) {
  EXPECT_EQ(client_->client_id(), "binance-spot");
  EXPECT_EQ(client_->exchange(), Exchange::BinanceSpot);
  EXPECT_EQ(fake_.last().path, "/api/v3/exchangeInfo");
  EXPECT_EQ(fake_.last().query, "");  // public: neither timestamp nor signature

  // The debug text names the signing key's field but shows nothing of it.
  const std::string debug = client_->debug();
  EXPECT_TRUE(debug.starts_with("Client { rest_client: ")) << debug;
  EXPECT_NE(debug.find(", rkey: <redacted>, symbol_info: "), std::string::npos) << debug;
  EXPECT_EQ(debug.find(binance_test::kSecret), std::string::npos);
  EXPECT_EQ(debug.find(binance_test::kKey), std::string::npos);
  EXPECT_EQ(debug.find("HMAC"), std::string::npos);

  // Spot and margin read one entry: the records are the same, so what either stores the other reads unchanged.
  auto cache = zt_core::cache::make_shared_cache(10);
  const std::size_t before = fake_.count();
  auto spot_client = zt_core::block_on(binance_spot_test::spot::Client::create(binance_spot_test::config(cache)));
  ASSERT_TRUE(spot_client) << spot_client.error().message();
  auto margin_client = zt_core::block_on(margin::Client::create(config(cache)));
  ASSERT_TRUE(margin_client) << margin_client.error().message();
  EXPECT_EQ(fake_.count(), before + 1);  // margin read the cache
  EXPECT_EQ((*margin_client)->symbol_info(), (*spot_client)->symbol_info());
  EXPECT_EQ((*margin_client)->symbol_info(), client_->symbol_info());
  const auto& unified = (*margin_client)->unified_symbol_info().at("BTCUSDT");
  EXPECT_EQ(unified.exchange, Exchange::BinanceSpotMargin);
  EXPECT_EQ((*spot_client)->unified_symbol_info().at("BTCUSDT").exchange, Exchange::BinanceSpot);
  auto margin_first = zt_core::cache::make_shared_cache(10);
  ASSERT_TRUE(zt_core::block_on(margin::Client::create(config(margin_first))));
  ASSERT_TRUE(zt_core::block_on(binance_spot_test::spot::Client::create(binance_spot_test::config(margin_first))));
  EXPECT_EQ(fake_.count(), before + 2);  // and spot reads what margin stored

  auto demo = zt_core::block_on(margin::Client::create(config(cache, Environment::Demo)));
  ASSERT_FALSE(demo);
  EXPECT_EQ(demo.error().message(), "not implemented: Demo environment is not supported on Binance");

  auto one = zt_core::block_on(client_->get_symbol_info(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  EXPECT_EQ(one->at("BTCUSDT").exchange, Exchange::BinanceSpotMargin);
  EXPECT_EQ(zt_core::block_on(client_->get_symbol_info(CurrencyPair::make("X", "Y"), std::nullopt)).error().message(),
            "Unable to find symbol info for XY");
  EXPECT_EQ(zt_core::block_on(client_->get_symbol_info(std::nullopt, std::nullopt))->size(), 2u);

  FakeBinance unreadable;
  unreadable.serve("GET", "/api/v3/exchangeInfo", R"({"timezone":"UTC"})");
  auto failed = zt_core::block_on(margin::Client::create(config(zt_core::cache::make_shared_cache(10))));
  ASSERT_FALSE(failed);
  ASSERT_NE(exchange_error(failed.error()), nullptr);
  EXPECT_EQ(exchange_error(failed.error())->kind(), ExchangeErrorKind::ParsingError);
  EXPECT_TRUE(exchange_error(failed.error())->message.starts_with("Unable to parse symbol info: "));
}

TEST_F(BinanceMarginClient, PlacesMarginOrdersThatBorrowOnBuying) {
  struct Case {
    std::string name;
    OrderRequest request;
    std::string expected;
  };
  auto limit = order(OrderType::limit(), OrderSide::Buy, 0.12345, 100.123456);
  limit.client_order_id = ClientOrderId{"cid-1"};
  auto repaying = order(OrderType::market(), OrderSide::Sell, 0.5, 100);
  repaying.extra_params = ExtraParams{{"sideEffectType", "AUTO_REPAY"}, {"reduceOnly", "true"},
                                      {"stopprice", "1"}, {"autoRepayAtCancel", "false"}};
  auto no_notional = order(OrderType::limit(), OrderSide::Buy, 1, 100);
  no_notional.currency_pair = CurrencyPair::make("ETH", "USDT");
  auto unlisted = order(OrderType::market(), OrderSide::Buy, 1, 1);
  unlisted.currency_pair = CurrencyPair::make("X", "Y");
  const Case cases[] = {
      {"limit: keys in order, quantity cut to the lot decimals, price as given", limit,
       "newClientOrderId=cid-1&price=100.123456&quantity=0.123&side=BUY&sideEffectType=MARGIN_BUY&symbol=BTCUSDT&"
       "timeInForce=GTC&type=LIMIT"},
      // A market buy asks for base quantity, not quantity times price: 0.123 BTC, not 12.3.
      {"market buy", order(OrderType::market(), OrderSide::Buy, 0.12345, 100),
       "quantity=0.123&side=BUY&sideEffectType=MARGIN_BUY&symbol=BTCUSDT&type=MARKET"},
      {"market sell", order(OrderType::market(), OrderSide::Sell, 0.12345, 100),
       "quantity=0.123&side=SELL&sideEffectType=MARGIN_BUY&symbol=BTCUSDT&type=MARKET"},
      {"known extras replace the borrowing mode; others are dropped", repaying,
       "autoRepayAtCancel=false&quantity=0.5&side=SELL&sideEffectType=AUTO_REPAY&symbol=BTCUSDT&type=MARKET"},
      {"stop market: Binance's type and the trigger price",
       order(OrderType::stop_market(Direction::Down, 99.5), OrderSide::Sell, 1, 100),
       "newOrderRespType=RESULT&quantity=1&side=SELL&sideEffectType=MARGIN_BUY&stopPrice=99.5&symbol=BTCUSDT&"
       "type=STOP_LOSS"},
      {"a sell stop waiting for a rise is Binance's take-profit",
       order(OrderType::stop_limit(Direction::Up, 100.5), OrderSide::Sell, 1, 100),
       "newOrderRespType=RESULT&price=100&quantity=1&side=SELL&sideEffectType=MARGIN_BUY&stopPrice=100.5&"
       "symbol=BTCUSDT&timeInForce=GTC&type=TAKE_PROFIT_LIMIT"},
      {"a stop without a trigger price", order(OrderType::of(OrderTypeKind::StopLimit), OrderSide::Sell, 1, 100),
       "!A StopLimit order needs a trigger price above 0 (or a \"stopPrice\" extra parameter), got 0.0"},
      {"block trade refused: margin orders have no such type",
       order(OrderType::of(OrderTypeKind::BlockTradeLimit), OrderSide::Sell, 1, 100),
       "!BinanceSpotMargin does not support BlockTradeLimit orders"},
      {"the lot minimum passes", order(OrderType::limit(), OrderSide::Buy, 0.1, 50),
       "price=50&quantity=0.1&side=BUY&sideEffectType=MARGIN_BUY&symbol=BTCUSDT&timeInForce=GTC&type=LIMIT"},
      {"above the market maximum: the market order's bounds are named",
       order(OrderType::market(), OrderSide::Sell, 91, 100),
       "!The quantity is invalid: 91.0, quantity must be within: 0.001, and: 90.0"},
      // Binance values a market order at its recent average price: one without a price is left to it, one with a
      // price is judged by that price.
      {"a market order without a price goes for Binance to value", order(OrderType::market(), OrderSide::Buy, 1, 0),
       "quantity=1&side=BUY&sideEffectType=MARGIN_BUY&symbol=BTCUSDT&type=MARKET"},
      {"a market order priced below the notional floor, and says so",
       order(OrderType::market(), OrderSide::Buy, 0.01, 100),
       "!The order value is invalid: 1.0, order value must be greater than: 5.0"},
      {"a stop-market order priced 0 is valued at its trigger",
       order(OrderType::stop_market(Direction::Down, 99.5), OrderSide::Sell, 1, 0),
       "newOrderRespType=RESULT&quantity=1&side=SELL&sideEffectType=MARGIN_BUY&stopPrice=99.5&symbol=BTCUSDT&"
       "type=STOP_LOSS"},
      {"NaN", order(OrderType::market(), OrderSide::Buy, std::nan(""), 100),
       "!The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {"MIN_NOTIONAL is no NOTIONAL", no_notional, "!no min_notional"},
      {"unknown pair", unlisted, "!This currency pair is invalid: CurrencyPair { base: \"X\", quote: \"Y\" }"},
  };
  for (const Case& c : cases) EXPECT_EQ(place(c.request), c.expected) << c.name;

  auto placed = zt_core::block_on(client_->place_order(limit));
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(placed->exchange, Exchange::BinanceSpotMargin);
  EXPECT_EQ(placed->exchange_order_id.value, "28");
  EXPECT_EQ(placed->client_order_id.value, "6gCrw2kRUAF9CvJDGP16IP");
  EXPECT_EQ(fake_.last().header("x-mbx-apikey"), binance_test::kKey);

  fake_.serve_signed("POST", "/sapi/v1/margin/order", R"({"symbol":"BTCUSDT"})");
  auto unreadable = zt_core::block_on(client_->place_order(limit));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(exchange_error(unreadable.error())->kind(), ExchangeErrorKind::ParsingError);
  EXPECT_TRUE(exchange_error(unreadable.error())->message.starts_with("Unable to parse order: "));
}

TEST_F(BinanceMarginClient, CancelsByEitherIdAndAllOfASymbol) {
  const std::size_t before = fake_.count();
  auto no_pair = zt_core::block_on(client_->cancel_order(CancelOrderRequest{.order_id = ExchangeOrderId{"4"}}));
  EXPECT_EQ(no_pair.error().message(), "Symbol is required!");
  EXPECT_EQ(fake_.count(), before);

  auto by_exchange = zt_core::block_on(client_->cancel_order(
      CancelOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = ExchangeOrderId{"4"},
                         .extra_params = ExtraParams{{"isIsolated", "TRUE"}}}));
  ASSERT_TRUE(by_exchange) << by_exchange.error().message();
  EXPECT_EQ(fake_.last().method, "DELETE");
  EXPECT_EQ(fake_.last().path, "/sapi/v1/margin/order");
  EXPECT_EQ(params_of(fake_.last().query), "orderId=4&symbol=BTCUSDT");
  EXPECT_EQ(by_exchange->client_order_id.value, "myOrder1");
  EXPECT_EQ(by_exchange->exchange_order_id.value, "28");

  ASSERT_TRUE(zt_core::block_on(client_->cancel_order(
      CancelOrderRequest{.currency_pair = CurrencyPair::make("ETH", "USDT"), .order_id = ClientOrderId{"myOrder1"}})));
  EXPECT_EQ(params_of(fake_.last().query), "origClientOrderId=myOrder1&symbol=ETHUSDT");

  auto all = zt_core::block_on(client_->cancel_all_orders(
      CancelAllOrdersRequest{CurrencyPair::make("BTC", "USDT"), ExtraParams{{"isIsolated", "TRUE"}}}));
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(fake_.last().method, "DELETE");
  EXPECT_EQ(fake_.last().path, "/sapi/v1/margin/openOrders");
  EXPECT_EQ(params_of(fake_.last().query), "symbol=BTCUSDT");

  fake_.serve_signed("DELETE", "/sapi/v1/margin/order", "");
  auto empty = zt_core::block_on(client_->cancel_order(
      CancelOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = ExchangeOrderId{"4"}}));
  ASSERT_FALSE(empty);
  ASSERT_NE(exchange_error(empty.error()), nullptr);
}

TEST_F(BinanceMarginClient, ListsOpenOrdersAndReadsBalancesAndTheBook) {
  auto orders = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("BTC", "USDT"),
                                                           ExtraParams{{"limit", "5"}, {"isIsolated", "TRUE"}}));
  ASSERT_TRUE(orders) << orders.error().message();
  EXPECT_EQ(fake_.last().method, "GET");
  EXPECT_EQ(fake_.last().path, "/sapi/v1/margin/openOrders");
  EXPECT_EQ(params_of(fake_.last().query), "symbol=BTCUSDT");
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[0].exchange_order_id.value, "211842552");
  EXPECT_EQ((*orders)[1].client_order_id.value, "stop-2");
  ASSERT_TRUE(zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt)));
  EXPECT_EQ(params_of(fake_.last().query), "");

  auto balances =
      zt_core::block_on(client_->get_account_balance(std::vector<std::string>{"BTC"}, ExtraParams{{"a", "b"}}));
  ASSERT_TRUE(balances) << balances.error().message();
  EXPECT_EQ(fake_.last().path, "/sapi/v1/capital/config/getall");
  EXPECT_EQ(params_of(fake_.last().query), "");
  ASSERT_EQ(balances->size(), 2u);
  EXPECT_EQ((*balances)[0].exchange, Exchange::BinanceSpotMargin);

  auto book = zt_core::block_on(client_->get_order_book_snapshot(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(book) << book.error().message();
  EXPECT_EQ(fake_.last().query, "limit=20&symbol=BTCUSDT");  // public: no timestamp, no signature
  EXPECT_EQ(book->exchange, Exchange::BinanceSpot);
  ASSERT_TRUE(zt_core::block_on(client_->get_order_book_snapshot(CurrencyPair::make("BTC", "USDT"),
                                                                 ExtraParams{{"limit", "7"}, {"x", "y"}})));
  EXPECT_EQ(fake_.last().query, "limit=7&symbol=BTCUSDT");
  auto unlisted = zt_core::block_on(client_->get_order_book_snapshot(CurrencyPair::make("X", "Y"), std::nullopt));
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().message(), "Symbol not found");

  // Replies of the wrong shape, balances included, fail as unreadable orders.
  fake_.serve_signed("GET", "/sapi/v1/margin/openOrders", R"({"orders":[]})");
  fake_.serve_signed("GET", "/sapi/v1/capital/config/getall", R"({"coin":"BTC"})");
  auto object = zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt));
  auto coin = zt_core::block_on(client_->get_account_balance(std::nullopt, std::nullopt));
  for (const auto* r : {&object.error(), &coin.error()}) {
    ASSERT_NE(exchange_error(*r), nullptr);
    EXPECT_EQ(exchange_error(*r)->kind(), ExchangeErrorKind::ParsingError);
    EXPECT_TRUE(exchange_error(*r)->message.starts_with("Unable to parse order: ")) << exchange_error(*r)->message;
  }
  fake_.serve_signed("GET", "/sapi/v1/margin/openOrders", "[]");
  EXPECT_TRUE(zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt))->read().empty());
}

TEST_F(BinanceMarginClient, MapsBinanceErrorCodes) {
  const binance_spot_common_test::ErrorCase cases[] = {
      {-1015, 429, ExchangeErrorKind::RateLimit, -1003},  // the 429 status decides, the body's code is kept
      {-1015, 400, ExchangeErrorKind::RateLimit, -1003},
      {-2016, 400, ExchangeErrorKind::Unknown, -2016},
      {-2015, 400, ExchangeErrorKind::Authentication, -2015},
      {-1014, 400, ExchangeErrorKind::OrderNotFound, -1014},
      {-1136, 400, ExchangeErrorKind::InvalidOrder, -1136},
      {-1106, 400, ExchangeErrorKind::UnviableParameter, -1106},
      {-1008, 400, ExchangeErrorKind::ServiceUnavailable, -1008},
      {-1003, 418, ExchangeErrorKind::RateLimit, -1003},  // an IP ban, as on every Binance market
  };
  expect_error_kinds(cases, "POST", "/sapi/v1/margin/order", [&] {
    return zt_core::block_on(client_->place_order(order(OrderType::market(), OrderSide::Sell, 1, 100)));
  });

  // An error status whose body is no error record is still a failure, never a placed order.
  fake_.on_signed("POST", "/sapi/v1/margin/order",
                  [](const RecordedRequest&) { return FakeReply{.status = 400, .body = "<html>bad gateway</html>"}; });
  auto html = zt_core::block_on(client_->place_order(order(OrderType::market(), OrderSide::Sell, 1, 100)));
  ASSERT_FALSE(html);
  EXPECT_NE(exchange_error(html.error()), nullptr);
}

TEST_F(BinanceMarginClient, ServesTheUnifiedInterface) {
  auto unified = rest_caller::make_unified<margin::Client>(client_);
  auto created = zt_core::block_on(unified->unified_create_order(order(OrderType::market(), OrderSide::Buy, 0.5, 100)));
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->exchange, Exchange::BinanceSpotMargin);
  EXPECT_EQ(created->exchange_order_id.value, "28");
  EXPECT_EQ(created->orig, json::to_value(*json::from_str<m::CreateOrderResult>(
                               fixture("http_post_sapi_v1_margin_order_spot_margin.json"))));

  auto cancelled = zt_core::block_on(unified->unified_cancel_order(
      CancelOrderRequest{.currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = ClientOrderId{"myOrder1"}}));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->client_order_id.value, "myOrder1");
  EXPECT_EQ(cancelled->orig, json::to_value(*json::from_str<m::CancelOrderResult>(
                                 fixture("http_delete_sapi_v1_margin_order_spot_margin.json"))));

  auto open = zt_core::block_on(unified->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open);
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[1].price, 60000.0);
  EXPECT_TRUE(
      zt_core::block_on(unified->unified_cancel_all_orders(CancelAllOrdersRequest{CurrencyPair::make("BTC", "USDT")})));
  auto book = zt_core::block_on(unified->unified_order_book_snapshot(CurrencyPair::make("X", "Y"), std::nullopt));
  ASSERT_FALSE(book);
  EXPECT_TRUE(book.error().is_exchange());

  expect_unoffered_operations_refused(*unified);
}

}  // namespace
}  // namespace binance_margin_test
