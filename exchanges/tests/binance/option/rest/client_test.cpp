// The Binance options client against the fake Binance service: construction through the cache and the refused
// environments, the option symbol, every signed route with its query, the refusals before sending, the error
// table on a reply, the unified facade through the factory, and no key in any captured log line.
#include <gtest/gtest.h>

#include "binance/option/fake_binance_option.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/log.hpp"
#include "zt_exchanges/binance/api.hpp"
#include "zt_exchanges/client/client.hpp"

namespace binance_option_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
namespace binance = zt_exchanges::binance;
using zt_core::block_on;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

std::string cache_key(Environment environment) {
  return *binance::get_cache_key(binance::API::Option, environment, binance::EndpointKind::Rest, "symbol_info");
}

OrderRequest limit_order(double quantity) {
  OrderRequest request;
  request.currency_pair = CurrencyPair::make("BTC", "USDT");
  request.order_type = OrderType::limit();
  request.side = OrderSide::Buy;
  request.quantity = quantity;
  request.price = 100.55;
  request.extra_params = btc_call();
  return request;
}

TEST(BinanceOptionConstruction, LoadsTheInstrumentsOnceAndKeepsTheCachedForm) {
  FakeBinance fake;
  fake.serve("GET", "/eapi/v1/exchangeInfo", fixture(kExchangeInfo));
  auto cache = zt_core::cache::make_shared_cache(100);
  auto first = block_on(option::Client::create(config(cache)));
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().method, "GET");
  EXPECT_EQ(fake.last().path, "/eapi/v1/exchangeInfo");
  EXPECT_EQ(fake.last().query, "");  // public and unsigned
  EXPECT_EQ((*first)->client_id(), "binance-option");
  EXPECT_EQ((*first)->exchange(), Exchange::BinanceOption);
  EXPECT_EQ(*block_on((*first)->base_url()), "eapi.binance.com");
  EXPECT_EQ(cache_key(Environment::Mainnet), "binance-option-rest_eapi.binance.com_symbol_info");
  const auto stored = cache->get(cache_key(Environment::Mainnet));
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_NE((*stored)->find("\"option_symbols\":"), std::string::npos);  // the written, snake-case form

  auto second = block_on(option::Client::create(config(cache)));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(fake.count(), 1u);  // read back from the cache
  EXPECT_EQ((*second)->symbol_info(), (*first)->symbol_info());
  EXPECT_EQ((*second)->unified_symbol_info(), (*first)->unified_symbol_info());

  const std::string debug = (*first)->debug();
  EXPECT_EQ(debug.find(kSecret), std::string::npos);
  EXPECT_EQ(debug.find(kKey), std::string::npos);
}

TEST(BinanceOptionConstruction, RefusesTestnetAndDemoBeforeAnyRequest) {
  // Binance has no options test network: a Testnet client would trade on the main network's hosts.
  FakeBinance fake;
  fake.serve("GET", "/eapi/v1/exchangeInfo", fixture(kExchangeInfo));
  auto cache = zt_core::cache::make_shared_cache(100);
  EXPECT_EQ(message_of(block_on(option::Client::create(config(cache, Environment::Testnet)))),
            option::client::kTestnetRefused);
  EXPECT_EQ(message_of(block_on(option::Client::create(config(cache, Environment::Demo)))), binance::kDemoRefused);
  EXPECT_EQ(fake.count(), 0u);
}

TEST(BinanceOptionConstruction, FailsForInstrumentsThatDoNotConvert) {
  FakeBinance fake;
  std::string info = fixture(kExchangeInfo);
  info.replace(info.find("ETH-240329-3000-P"), 17, "ETH-240329-3000");  // three parts
  fake.serve("GET", "/eapi/v1/exchangeInfo", info);
  auto client = block_on(option::Client::create(config(zt_core::cache::make_shared_cache(10))));
  EXPECT_EQ(message_of(client), "Failed to extract option info from symbol ETH-240329-3000");
}

TEST(BinanceOptionSymbol, ComposesBaseDateStrikeAndType) {
  const CurrencyPair btc = CurrencyPair::make("BTC", "USDT");
  struct Case {
    ExtraParams extra;
    std::string symbol;
  };
  const Case cases[] = {
      {btc_call(), "BTC-240329-60000-C"},
      {{{"option_price", "60000"}, {"option_type", "c"}}, "BTC--60000-C"},
      {{{"option_type", "CALL"}}, "BTC---C"},
      {{{"option_type", "put"}}, "BTC---P"},
      {{{"option_type", "x"}}, "BTC---P"},
      {{{"option_type", ""}}, "BTC---P"},
      {{}, "BTC---"},
  };
  for (const Case& c : cases) EXPECT_EQ(*option::client::option_symbol(btc, c.extra), c.symbol);
  EXPECT_EQ(*option::client::option_symbol(btc, std::nullopt), "BTC---");
  // A delivery date that is no millisecond count is refused, not sent as some other date.
  EXPECT_FALSE(option::client::option_symbol(btc, ExtraParams{{"option_delivery_date", "29MAR24"}}).has_value());
}

TEST(BinanceOptionClient, AnswersSymbolInfoFromTheLoadedList) {
  FakeBinance fake;
  auto client = make_client(fake);
  auto all = block_on(client->get_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 2u);
  auto one = block_on(client->get_symbol_info(CurrencyPair::make("BTC", "USDT"), btc_call()));
  ASSERT_TRUE(one.has_value()) << one.error().message();
  ASSERT_EQ(one->size(), 1u);
  const UnifiedSymbolInfo& info = one->at("BTC-240329-60000-C");
  EXPECT_EQ(info.symbol, CurrencyPair::make("BTC", "USDT"));
  EXPECT_EQ(info.qty_step, 0.01);
  EXPECT_EQ(info.tick_size, 5);
  EXPECT_EQ(info.max_qty, 100);
  EXPECT_EQ(info.min_amount, 0.0);
  EXPECT_EQ(info.quanto_multiplier, std::nullopt);
  ASSERT_TRUE(info.option_info.has_value());
  EXPECT_EQ(info.option_info->price, 60000);
  EXPECT_EQ(info.option_info->option_type, OptionType::Call);
  EXPECT_EQ(info.option_info->settle_coin, "USDT");
  EXPECT_EQ(client->unified_symbol_info().at("ETH-240329-3000-P").option_info->option_type, OptionType::Put);
  EXPECT_EQ(message_of(block_on(client->get_symbol_info(CurrencyPair::make("BTC", "USDT"), std::nullopt))),
            "Unable to find symbol info for BTC---");
  EXPECT_EQ(fake.count(), 1u);
}

TEST(BinanceOptionClient, PlacesAnOrderWithTheCutQuantityAndItsOwnParameters) {
  FakeBinance fake;
  auto client = make_client(fake);
  serve_new_order(fake);

  OrderRequest request = limit_order(1.239);
  request.client_order_id = ClientOrderId{"my-order-1"};
  request.reduce_only = true;
  request.extra_params->emplace("isMmp", "true");
  request.extra_params->emplace("recvWindow", "60000");  // not an order parameter: dropped
  auto placed = block_on(client->place_order(request));
  ASSERT_TRUE(placed.has_value()) << placed.error().message();
  EXPECT_EQ(fake.last().method, "POST");
  EXPECT_EQ(fake.last().path, "/eapi/v1/order");
  EXPECT_EQ(fake.last().body, "");
  EXPECT_EQ(unsigned_part(fake.last().query),
            "clientOrderId=my-order-1&isMmp=true&newOrderRespType=RESULT&price=100.55&quantity=1.23&reduceOnly=true&"
            "side=BUY&symbol=BTC-240329-60000-C&timeInForce=GTC&type=LIMIT");
  EXPECT_EQ(placed->exchange_order_id.value, "4611875134427365377");  // above 2^53, exact
  EXPECT_EQ(placed->exchange, Exchange::BinanceOption);
  EXPECT_EQ(placed->quantity, 1.23);
  EXPECT_EQ(placed->order_type, OrderType::limit());
  EXPECT_EQ(placed->orig.mmp, false);

  // An option has no position side: in hedge mode a reduce-only order still says so.
  OrderRequest hedged = limit_order(2);
  hedged.reduce_only = true;
  hedged.hedge_mode = true;
  hedged.side = OrderSide::Sell;
  ASSERT_TRUE(block_on(client->place_order(hedged)).has_value());
  EXPECT_EQ(unsigned_part(fake.last().query),
            "newOrderRespType=RESULT&price=100.55&quantity=2&reduceOnly=true&side=SELL&symbol=BTC-240329-60000-C&"
            "timeInForce=GTC&type=LIMIT");
  // The RESULT reply is asked for unless the caller names another. Binance's default ACK holds no state, but the
  // venue took the order: it answers as placed, never as a failure a caller would retry.
  OrderRequest acked = limit_order(1);
  acked.extra_params->emplace("newOrderRespType", "ACK");
  auto acknowledged = block_on(client->place_order(acked));
  ASSERT_TRUE(acknowledged.has_value()) << acknowledged.error().debug();
  EXPECT_EQ(acknowledged->exchange_order_id.value, "4611875134427365377");
  EXPECT_NE(fake.last().query.find("newOrderRespType=ACK"), std::string::npos) << fake.last().query;
  // The route takes LIMIT orders with GTC, IOC or FOK only: a maker-only order, whichever way it is asked for, is a
  // GTC LIMIT order flagged postOnly.
  OrderRequest flagged = limit_order(100);
  flagged.post_only = true;
  flagged.time_in_force = TimeInForce::IOC;
  OrderRequest post_only_tif = limit_order(100);
  post_only_tif.time_in_force = TimeInForce::PostOnly;
  OrderRequest maker = limit_order(100);
  maker.order_type = OrderType::of(OrderTypeKind::LimitMaker);
  for (const OrderRequest& request : {flagged, post_only_tif, maker}) {
    SCOPED_TRACE(request.order_type.debug());
    ASSERT_TRUE(block_on(client->place_order(request)).has_value());
    EXPECT_EQ(unsigned_part(fake.last().query),
              "newOrderRespType=RESULT&postOnly=true&price=100.55&quantity=100&side=BUY&symbol=BTC-240329-60000-C&"
              "timeInForce=GTC&type=LIMIT");
  }
}

TEST(BinanceOptionClient, RefusesOrdersBeforeSending) {
  FakeBinance fake;
  auto client = make_client(fake);
  serve_new_order(fake);
  OrderRequest unknown = limit_order(1);
  unknown.extra_params.reset();
  OrderRequest bad_date = limit_order(1);
  (*bad_date.extra_params)["option_delivery_date"] = "soon";
  OrderRequest stop = limit_order(1);  // the order route has no trigger price
  stop.order_type = OrderType::stop_limit(Direction::Up, 1600);
  OrderRequest market = limit_order(1);
  market.order_type = OrderType::market();
  OrderRequest block_trade = limit_order(1);
  block_trade.order_type = OrderType::of(OrderTypeKind::BlockTrade);
  OrderRequest block_trade_limit = limit_order(1);
  block_trade_limit.order_type = OrderType::of(OrderTypeKind::BlockTradeLimit);
  struct Case {
    OrderRequest request;
    std::string message;
  };
  const Case cases[] = {
      {unknown, "This currency pair is invalid: CurrencyPair { base: \"BTC\", quote: \"USDT\" }"},
      // the one lot step's words
      {limit_order(0.009), "The quantity is invalid: 0.009, quantity must be within: 0.01, and: 100.0"},
      {limit_order(100.5), "The quantity is invalid: 100.5, quantity must be within: 0.01, and: 100.0"},
      {limit_order(std::nan("")), "The quantity is invalid: NaN, quantity must be finite and greater than: 0.0"},
      {stop, "Binance options have no trigger route: StopLimit { trigger_direction: Up, trigger_price: 1600.0 } "
             "refused"},
      // POST /eapi/v1/order takes LIMIT orders only.
      {market, "BinanceOption does not support Market orders"},
      {block_trade, "BinanceOption does not support BlockTrade orders"},
      {block_trade_limit, "BinanceOption does not support BlockTradeLimit orders"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(block_on(client->place_order(c.request))), c.message);
  EXPECT_NE(message_of(block_on(client->place_order(bad_date))).find("option_delivery_date"), std::string::npos);
  EXPECT_EQ(fake.count(), 1u);  // the instrument list only
}

TEST(BinanceOptionClient, CancelsByEitherIdAndAllOrdersOfAnOption) {
  FakeBinance fake;
  auto client = make_client(fake);
  fake.serve_signed("DELETE", "/eapi/v1/order", fixture("http_delete_eapi_v1_order_option.json"));
  fake.serve_signed("DELETE", "/eapi/v1/allOpenOrders", R"({"code":0,"msg":"success"})");

  CancelOrderRequest cancel;
  cancel.currency_pair = CurrencyPair::make("BTC", "USDT");
  cancel.order_id = ExchangeOrderId{"4611875134427365377"};
  cancel.extra_params = btc_call();
  cancel.extra_params->emplace("symbol", "ETH-240329-3000-P");  // only the option keys shape the symbol
  auto cancelled = block_on(client->cancel_order(cancel));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message();
  EXPECT_EQ(fake.last().method, "DELETE");
  EXPECT_EQ(unsigned_part(fake.last().query), "orderId=4611875134427365377&symbol=BTC-240329-60000-C");
  EXPECT_EQ(cancelled->orig.source, "API");

  cancel.order_id = ClientOrderId{"my-order-1"};
  ASSERT_TRUE(block_on(client->cancel_order(cancel)).has_value());
  EXPECT_EQ(unsigned_part(fake.last().query), "clientOrderId=my-order-1&symbol=BTC-240329-60000-C");

  cancel.currency_pair.reset();
  EXPECT_EQ(message_of(block_on(client->cancel_order(cancel))), "Symbol is required!");

  CancelAllOrdersRequest all{CurrencyPair::make("BTC", "USDT"), btc_call()};
  EXPECT_EQ(message_of(block_on(client->cancel_all_orders(all))), "ok");
  EXPECT_EQ(fake.last().path, "/eapi/v1/allOpenOrders");
  EXPECT_EQ(unsigned_part(fake.last().query), "symbol=BTC-240329-60000-C");
  EXPECT_EQ(fake.count(), 4u);
}

TEST(BinanceOptionClient, ListsOpenOrdersWithTheCheckedLimit) {
  FakeBinance fake;
  auto client = make_client(fake);
  fake.serve_signed("GET", "/eapi/v1/openOrders", fixture("http_get_eapi_v1_openOrders_option.json"));

  ExtraParams extra = btc_call();
  extra.insert({{"limit", "+0100"}, {"orderId", "7"}, {"startTime", "1"}, {"endTime", "2"}, {"LIMIT", "5"}});
  auto orders = block_on(client->get_open_orders(CurrencyPair::make("BTC", "USDT"), extra));
  ASSERT_TRUE(orders.has_value()) << orders.error().message();
  EXPECT_EQ(unsigned_part(fake.last().query),
            "endTime=2&limit=+0100&orderId=7&startTime=1&symbol=BTC-240329-60000-C");
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ(orders->at(1).exchange_order_id.value, "4611875134427365378");
  EXPECT_EQ(orders->at(1).side, OrderSide::Sell);
  EXPECT_EQ(orders->at(1).time_in_force, TimeInForce::IOC);
  EXPECT_EQ(orders->at(1).is_reduce_only, true);
  EXPECT_EQ(orders->at(1).orig.source, "WEB");

  // Without an "orderId" the walk starts from the first id; without a "limit" it asks for the largest page.
  ASSERT_TRUE(block_on(client->get_open_orders(std::nullopt, std::nullopt)).has_value());
  EXPECT_EQ(unsigned_part(fake.last().query), "limit=1000&orderId=1");
  const std::size_t sent = fake.count();

  const std::string out_of_range = "Invalid limit request params input, only 1 to 1000 are valid!";
  for (const std::string limit : {"0", "1001", "+0"})
    EXPECT_EQ(message_of(block_on(client->get_open_orders(std::nullopt, ExtraParams{{"limit", limit}}))),
              out_of_range);
  for (const std::string limit : {"", "ten", "-1", "1.5", "1234567890123456789012345678901234567890"})
    EXPECT_TRUE(message_of(block_on(client->get_open_orders(std::nullopt, ExtraParams{{"limit", limit}})))
                    .starts_with("Unable to parse limit value: "));
  EXPECT_EQ(fake.count(), sent);

  fake.serve_signed("GET", "/eapi/v1/openOrders", "{}");
  const auto unread = block_on(client->get_open_orders(std::nullopt, std::nullopt));
  EXPECT_NE(message_of(unread).find("Message: Unable to parse order: "), std::string::npos) << message_of(unread);
}

TEST(BinanceOptionClient, ReadsPositionsAndBalances) {
  FakeBinance fake;
  auto client = make_client(fake);
  fake.serve_signed("GET", "/eapi/v1/position", fixture("http_get_eapi_v1_position_option.json"));
  fake.serve_signed("GET", "/eapi/v2/account", fixture("http_get_eapi_v2_account_option.json"));

  auto positions = block_on(client->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  EXPECT_EQ(fake.last().path, "/eapi/v1/position");
  EXPECT_EQ(unsigned_part(fake.last().query), "");
  ASSERT_EQ(positions->size(), 2u);  // the closed one included
  const UnifiedPosition& short_call = positions->at(0);
  EXPECT_EQ(short_call.symbol, CurrencyPair::make("BTC", "USDT"));
  EXPECT_EQ(short_call.position_side, PositionSide::HedgeShort);
  EXPECT_EQ(short_call.quantity, 3);  // |quantity|: contracts, as orders count them
  EXPECT_EQ(short_call.value, 6);
  EXPECT_EQ(short_call.initial_margin, 6);
  EXPECT_EQ(short_call.unrealized_pnl, -0.3);
  EXPECT_EQ(short_call.leverage, 1);
  EXPECT_EQ(short_call.margin, PositionMargin::Cross);
  EXPECT_EQ(short_call.exchange, Exchange::BinanceOption);
  EXPECT_EQ(positions->at(1).position_side, PositionSide::Closed);

  ASSERT_TRUE(block_on(client->get_open_positions(CurrencyPair::make("BTC", "USDT"), btc_call())).has_value());
  EXPECT_EQ(unsigned_part(fake.last().query), "symbol=BTC-240329-60000-C");

  auto balances = block_on(client->get_account_balance(std::vector<std::string>{"BTC"}, ExtraParams{{"a", "b"}}));
  ASSERT_TRUE(balances.has_value()) << balances.error().message();
  EXPECT_EQ(fake.last().path, "/eapi/v2/account");
  EXPECT_EQ(unsigned_part(fake.last().query), "");
  ASSERT_EQ(balances->size(), 1u);
  EXPECT_EQ(balances->at(0).coin, "USDT");
  EXPECT_EQ(balances->at(0).wallet_balance, 1234.5);
  EXPECT_EQ(balances->at(0).available_balance, 1223.7);
  EXPECT_EQ(balances->at(0).exchange, Exchange::BinanceOption);

  fake.serve_signed("GET", "/eapi/v1/position", R"([{"entryPrice":1}])");  // decimals come as text only
  const auto unread = block_on(client->position_information(std::nullopt));
  EXPECT_NE(message_of(unread).find("Message: Unable to parse positions: "), std::string::npos)
      << message_of(unread);
}

TEST(BinanceOptionClient, MapsBinanceErrorsAndStatuses) {
  FakeBinance fake;
  auto client = make_client(fake);
  struct Case {
    FakeReply reply;
    ExchangeErrorKind kind;
    std::optional<std::int64_t> code;
    bool outcome_unknown = false;  // Binance documents the execution status as unknown
  };
  const Case cases[] = {
      {binance_error(-1015, "Too many new orders."), ExchangeErrorKind::RateLimit, -1003},
      {binance_error(-1014, "Unknown order."), ExchangeErrorKind::OrderNotFound, -1014},
      {binance_error(-1006, "Unexpected response."), ExchangeErrorKind::ServiceUnavailable, -1006, true},
      {binance_error(-1007, "Timeout waiting for response from backend server."),
       ExchangeErrorKind::ServiceUnavailable, -1007, true},
      {binance_error(-1008, "Server is currently overloaded."), ExchangeErrorKind::ServiceUnavailable, -1008},
      {binance_error(-2015, "Invalid API-key."), ExchangeErrorKind::Authentication, -2015},
      {binance_error(-1102, "Mandatory parameter."), ExchangeErrorKind::UnviableParameter, -1102},
      {binance_error(-1111, "Precision is over the maximum."), ExchangeErrorKind::InvalidOrder, -1111},
      {binance_error(-2016, "No trading window."), ExchangeErrorKind::Unknown, -2016},
      {FakeReply::json("", 429), ExchangeErrorKind::RateLimit, std::nullopt},
      {FakeReply::json("down", 503), ExchangeErrorKind::ServiceUnavailable, std::nullopt},
      {FakeReply::json("gateway", 504), ExchangeErrorKind::ServiceUnavailable, std::nullopt, true},
  };
  for (const Case& c : cases) {
    zt_testing::lift_bans_of(fake.base_url());  // a rate limit holds its key: each case as if the first
    fake.on_signed("GET", "/eapi/v2/account", [reply = c.reply](const RecordedRequest&) { return reply; });
    auto balances = block_on(client->get_account_balance(std::nullopt, std::nullopt));
    ASSERT_FALSE(balances.has_value());
    const auto* error = balances.error().payload<ExchangeError>();
    ASSERT_NE(error, nullptr) << balances.error().debug();
    EXPECT_EQ(error->kind(), c.kind) << error->debug();
    EXPECT_EQ(error->code, c.code) << error->debug();
    EXPECT_EQ(error->outcome_unknown, c.outcome_unknown) << error->debug();
  }
}

TEST(BinanceOptionClient, RefusesWhatItDoesNotOffer) {
  FakeBinance fake;
  auto client = make_client(fake);
  EXPECT_EQ(message_of(block_on(client->replace_order({}))), "BinanceOption does not support replace_order");
  EXPECT_EQ(message_of(block_on(client->get_order_book_snapshot({}, std::nullopt))),
            "BinanceOption does not support get_order_book_snapshot");
  EXPECT_EQ(message_of(block_on(client->get_funding_rate({}))),
            "BinanceOption has yet to implement get_funding_rate");
  EXPECT_EQ(message_of(block_on(client->place_batch_order({}))),
            "BinanceOption has yet to implement place_batch_order");
  EXPECT_EQ(message_of(block_on(client->cancel_batch_order({}))),
            "BinanceOption has yet to implement cancel_batch_order");
  EXPECT_EQ(message_of(block_on(client->replace_batch_order({}))),
            "BinanceOption has yet to implement replace_batch_order");
  EXPECT_EQ(fake.count(), 1u);
}

TEST(BinanceOptionUnified, ServesOrdersThroughTheFactoryWithoutLoggingTheKeys) {
  zt_core::log::ScopedCapture capture;
  FakeBinance fake;
  fake.serve("GET", "/eapi/v1/exchangeInfo", fixture(kExchangeInfo));
  serve_new_order(fake);
  fake.serve_signed("DELETE", "/eapi/v1/order", fixture("http_delete_eapi_v1_order_option.json"));
  fake.serve_signed("GET", "/eapi/v1/openOrders", fixture("http_get_eapi_v1_openOrders_option.json"));
  auto rest = block_on(zt_exchanges::client::Client::unified_rest_client(
      ExchangeCredentials::from_exchange_public(Exchange::BinanceOption, Environment::Mainnet, std::string{kKey},
                                                std::string{kSecret}, ""),
      zt_core::cache::make_shared_cache(100)));
  ASSERT_TRUE(rest.has_value()) << rest.error().debug();
  EXPECT_EQ((*rest)->exchange(), Exchange::BinanceOption);

  auto placed = block_on((*rest)->unified_create_order(limit_order(1.23)));
  ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
  EXPECT_EQ(placed->exchange_order_id.value, "4611875134427365377");
  ASSERT_NE(placed->orig.find("order_id"), nullptr);
  EXPECT_EQ(placed->orig.find("price")->as_string(), "100");
  EXPECT_EQ(placed->orig.find("source"), nullptr);

  CancelOrderRequest cancel;
  cancel.order_id = ExchangeOrderId{"4611875134427365377"};
  auto refused = block_on((*rest)->unified_cancel_order(cancel));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "An error occurred while calling the exchange's rest API: Symbol is required!");
  cancel.currency_pair = CurrencyPair::make("BTC", "USDT");
  cancel.extra_params = btc_call();
  auto cancelled = block_on((*rest)->unified_cancel_order(cancel));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().to_string();
  ASSERT_NE(cancelled->orig.find("source"), nullptr);

  auto open = block_on((*rest)->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open.has_value()) << open.error().to_string();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ(open->at(1).price, 12.5);
  EXPECT_FALSE(block_on((*rest)->unified_batch_create_order({})).has_value());

  for (const std::string& line : capture.sink().texts()) {
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace binance_option_test
