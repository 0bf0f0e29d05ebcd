// What only the KuCoin USDT-margined futures client does: orders given in the base asset and sent as whole
// contracts, the order body as bytes (stops with their trigger, post-only, extras), the checks made before
// anything is sent, the contract conversion and the order book.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zt_core/log.hpp"
#include "kucoin/futures/fake_futures.hpp"
#include "zt_exchanges/kucoin/linear/rest/client.hpp"

namespace kucoin_linear_test {
namespace {

using namespace kucoin_futures_test;
using entities::ClientOrderId;
using entities::CurrencyPair;
using entities::Direction;
using entities::OrderType;
using entities::TimeInForce;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using Client = zt_exchanges::kucoin::linear::rest::Client;

const CurrencyPair kBtc = CurrencyPair::make("BTC", "USDT");

TEST(KucoinLinearContracts, ConvertToBaseAssetRecordsUnderTheContractSymbol) {
  FakeKucoin fake;
  auto client = make_client<Client>(fake);
  const auto& btc = client->unified_symbol_info().at("XBTUSDTM");
  EXPECT_EQ(btc.symbol, kBtc);
  EXPECT_EQ(btc.exchange, entities::Exchange::KucoinLinear);
  // Whole contracts ("lots") of 0.001 BTC, from "lotSize" 1 to "maxOrderQty" 1,000,000 of them, counted in BTC.
  EXPECT_EQ(btc.qty_step, 0.001);
  EXPECT_EQ(btc.tick_size, 0.1);
  EXPECT_EQ(btc.min_qty, 0.001);
  EXPECT_EQ(btc.max_qty, 1000.0);
  EXPECT_EQ(btc.min_amount, 0.0);
  EXPECT_EQ(btc.max_amount, std::numeric_limits<double>::max());
  EXPECT_EQ(btc.quanto_multiplier, 0.001);
  EXPECT_EQ(client->unified_symbol_info().at("ETHUSDTM").qty_step, 0.01);

  // DOGEUSDTM trades lots of 100 DOGE: its step is the lot, not a coin.
  models::SymbolInfoResult doge = client->symbol_info().at("XBTUSDTM");
  doge.symbol = "DOGEUSDTM";
  doge.base_currency = "DOGE";
  doge.multiplier = 100;
  doge.tick_size = 0.00001;
  auto lots = models::linear_contract_into_unified(doge);
  ASSERT_TRUE(lots.has_value()) << lots.error().message();
  EXPECT_EQ(lots->second.qty_step, 100.0);
  EXPECT_EQ(lots->second.min_qty, 100.0);
  EXPECT_EQ(lots->second.max_qty, 100000000.0);
  EXPECT_EQ(lots->second.tick_size, 0.00001);

  // Only the exact base XBT is bitcoin.
  models::SymbolInfoResult contract = client->symbol_info().at("XBTUSDTM");
  for (const std::string_view base : {"XBTC", "xbt"}) {
    contract.base_currency = base;
    auto unified = models::linear_contract_into_unified(contract);
    ASSERT_TRUE(unified.has_value());
    EXPECT_EQ(unified->second.symbol.base, base);
  }
}

TEST(KucoinLinearPlaceOrder, SendsWholeContractsAndAnswersWithTheSentClientOid) {
  FakeKucoin fake;
  auto client = make_client<Client>(fake);
  fake.serve("POST", "/api/v1/orders", fixture("http_post_api_v1_orders_futures.json"));

  auto limit = order(kBtc, 0.0125);
  limit.client_order_id = ClientOrderId{"my-oid"};
  limit.extra_params = entities::ExtraParams{{"leverage", "5"}, {"clientOid", "x"}, {"foo", "bar"}};
  auto placed = zt_core::block_on(client->place_order(limit));
  ASSERT_TRUE(placed.has_value()) << placed.error().debug();
  EXPECT_EQ(fake.last().target, "/api/v1/orders");
  EXPECT_EQ(fake.last().body,
            R"({"clientOid":"my-oid","leverage":"5","price":"30000.5","side":"buy","size":12,"symbol":"XBTUSDTM",)"
            R"("timeInForce":"GTC","type":"limit"})");
  EXPECT_EQ(placed->exchange_order_id.value, "5cdfc138b21023a909e5ad55");
  EXPECT_EQ(placed->client_order_id.value, "my-oid");
  EXPECT_EQ(placed->symbol, "BTC/USDT");
  EXPECT_EQ(placed->quantity, 0.0125);  // the request's, in the base asset
  EXPECT_EQ(placed->exchange, entities::Exchange::KucoinLinear);
  EXPECT_FALSE(placed->is_reduce_only.has_value());

  // Without a client id a UUID is sent, and it is the one the answer names.
  auto generated = zt_core::block_on(client->place_order(order(kBtc, 0.002, OrderType::market())));
  ASSERT_TRUE(generated.has_value());
  const auto body = body_of(fake.last());
  EXPECT_EQ(body.at("clientOid").as_string().size(), 36u);
  EXPECT_EQ(generated->client_order_id.value, body.at("clientOid").as_string());
  EXPECT_EQ(body.count("price"), 0u);
}

TEST(KucoinLinearPlaceOrder, WritesEachFormOfOrderAsKucoinReadsIt) {
  FakeKucoin fake;
  auto client = make_client<Client>(fake);
  fake.serve("POST", "/api/v1/orders", fixture("http_post_api_v1_orders_futures.json"));
  const auto with = [](entities::OrderRequest request, auto change) {
    request.client_order_id = ClientOrderId{"c"};
    change(request);
    return request;
  };
  const auto same = [](entities::OrderRequest&) {};
  struct Case {
    std::string_view name;
    entities::OrderRequest request;
    std::string_view body;
  };
  const Case cases[] = {
      // 0.043 / 0.001 is 43 contracts; in doubles it is 42.99999… and would be cut to 42.
      {"exact contracts", with(order(kBtc, 0.043, OrderType::market()), same),
       R"({"clientOid":"c","leverage":"5","side":"buy","size":43,"symbol":"XBTUSDTM","type":"market"})"},
      // "timeInForce" is a limit-order parameter: a market order, which is IOC by nature, carries none.
      {"market IOC",
       with(order(kBtc, 0.001, OrderType::market()), [](auto& r) { r.time_in_force = TimeInForce::IOC; }),
       R"({"clientOid":"c","leverage":"5","side":"buy","size":1,"symbol":"XBTUSDTM","type":"market"})"},
      {"stop market", with(order(kBtc, 0.001, OrderType::stop_market(Direction::Up, 30000)), same),
       R"({"clientOid":"c","leverage":"5","side":"buy","size":1,"stop":"up","stopPrice":"30000","stopPriceType":"MP",)"
       R"("symbol":"XBTUSDTM","type":"market"})"},
      {"stop limit", with(order(kBtc, 0.001, OrderType::stop_limit(Direction::Down, 29000), 28900), same),
       R"({"clientOid":"c","leverage":"5","price":"28900","side":"buy","size":1,"stop":"down","stopPrice":"29000",)"
       R"("stopPriceType":"IP","symbol":"XBTUSDTM","timeInForce":"GTC","type":"limit"})"},
      // KuCoin documents both prices as strings: decimal text, never a JSON number's 9.9e-6 or 1e16.
      {"prices as decimal text", with(order(kBtc, 0.001, OrderType::stop_limit(Direction::Up, 1e16), 9.9e-6), same),
       R"({"clientOid":"c","leverage":"5","price":"0.0000099","side":"buy","size":1,"stop":"up",)"
       R"("stopPrice":"10000000000000000","stopPriceType":"IP","symbol":"XBTUSDTM","timeInForce":"GTC",)"
       R"("type":"limit"})"},
      {"caller's trigger", with(order(kBtc, 0.001, OrderType::limit(), 0.0), [](auto& r) {
         r.extra_params = entities::ExtraParams{{"leverage", "5"}, {"stop", "down"}, {"stopPrice", "29000"},
                                                {"stopPriceType", "TP"}, {"remark", "r"}, {"forceHold", "true"},
                                                {"closeOrder", "false"}};
       }),
       R"({"clientOid":"c","closeOrder":false,"forceHold":true,"leverage":"5","price":"0","remark":"r",)"
       R"("side":"buy","size":1,"stop":"down","stopPrice":"29000","stopPriceType":"TP","symbol":"XBTUSDTM",)"
       R"("timeInForce":"GTC","type":"limit"})"},
      {"post-only flag wins over IOC", with(order(kBtc, 0.001), [](auto& r) {
         r.post_only = true;
         r.time_in_force = TimeInForce::IOC;
         r.reduce_only = true;
         r.side = entities::OrderSide::Sell;
       }),
       R"({"clientOid":"c","leverage":"5","postOnly":true,"price":"30000.5","reduceOnly":true,"side":"sell",)"
       R"("size":1,"symbol":"XBTUSDTM","type":"limit"})"},
      {"PostOnly time in force", with(order(kBtc, 0.001), [](auto& r) { r.time_in_force = TimeInForce::PostOnly; }),
       R"({"clientOid":"c","leverage":"5","postOnly":true,"price":"30000.5","side":"buy","size":1,)"
       R"("symbol":"XBTUSDTM","type":"limit"})"},
      // KuCoin futures orders are "limit" or "market": a maker-only limit order is a post-only "limit" order.
      {"LimitMaker", with(order(kBtc, 0.001, OrderType::of(entities::OrderTypeKind::LimitMaker)), same),
       R"({"clientOid":"c","leverage":"5","postOnly":true,"price":"30000.5","side":"buy","size":1,)"
       R"("symbol":"XBTUSDTM","type":"limit"})"},
      {"IOC", with(order(kBtc, 0.001), [](auto& r) { r.time_in_force = TimeInForce::IOC; }),
       R"({"clientOid":"c","leverage":"5","price":"30000.5","side":"buy","size":1,"symbol":"XBTUSDTM",)"
       R"("timeInForce":"IOC","type":"limit"})"},
      {"no leverage", with(order(kBtc, 0.001), [](auto& r) { r.extra_params = entities::ExtraParams{}; }),
       R"({"clientOid":"c","price":"30000.5","side":"buy","size":1,"symbol":"XBTUSDTM","timeInForce":"GTC",)"
       R"("type":"limit"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto placed = zt_core::block_on(client->place_order(c.request));
    ASSERT_TRUE(placed.has_value()) << placed.error().debug();
    EXPECT_EQ(fake.last().body, c.body);
  }
}

TEST(KucoinLinearPlaceOrder, RefusesBeforeSending) {
  FakeKucoin fake;
  auto client = make_client<Client>(fake);
  const std::size_t sent = fake.count();
  const auto with_extra = [](std::string key, std::string value) {
    auto request = order(kBtc, 0.001);
    request.extra_params->emplace(std::move(key), std::move(value));
    return request;
  };
  auto no_extra = order(kBtc, 0.001);
  no_extra.extra_params.reset();
  auto fok = order(kBtc, 0.001);
  fok.time_in_force = TimeInForce::FOK;
  struct Case {
    entities::OrderRequest request;
    std::string_view message;
  };
  const Case cases[] = {
      {order(CurrencyPair::make("DOGE", "USDT"), 1),
       R"(This currency pair is invalid: CurrencyPair { base: "DOGE", quote: "USDT" })"},
      {order(kBtc, 0.0005), "The quantity is invalid: 0.0005, quantity must be greater: 0.001"},
      {order(kBtc, std::nan("")), "The quantity is invalid: NaN, quantity must be greater: 0.001"},
      {order(kBtc, 2000), "The quote amount is invalid: 2000000.0, quote amount must be greater: 1.0"},
      {fok, "KucoinLinear cannot place a FOK order: KuCoin futures orders are GTC, IOC or post-only"},
      {order(kBtc, 0.001, OrderType::of(entities::OrderTypeKind::BlockTradeLimit)),
       "KucoinLinear does not support BlockTradeLimit orders"},
      {no_extra, "Leverage must be specified "},
      {with_extra("stop", "Up"), "Either down or up. Requires stopPrice and stopPriceType to be defined "},
      {with_extra("stopPriceType", "LP"), "Either TP, IP or MP, Need to be defined if stop is specified."},
      {with_extra("forceHold", "yes"), R"(Unable to parse forceHold value: "yes", error: ParseBoolError)"},
      {with_extra("closeOrder", "1"), R"(Unable to parse closeOrder value: "1", error: ParseBoolError)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(message_of(zt_core::block_on(client->place_order(c.request))), c.message);
  }
  EXPECT_EQ(fake.count(), sent);
}

TEST(KucoinLinearPlaceOrder, PassesOnTheVenueRefusalAndAnUnreadableAcknowledgement) {
  FakeKucoin fake;
  auto client = make_client<Client>(fake);
  fake.on("POST", "/api/v1/orders", [](const auto&) { return kucoin_error("200002", "Quantity too small"); });
  auto refused = zt_core::block_on(client->place_order(order(kBtc, 0.001)));
  ASSERT_NE(exchange_error(refused), nullptr);
  EXPECT_EQ(exchange_error(refused)->kind(), ExchangeErrorKind::InvalidOrder);
  EXPECT_EQ(exchange_error(refused)->code, 200002);

  fake.serve("POST", "/api/v1/orders", R"({"code":"200000","data":{"id":"abc"}})");
  auto unreadable = zt_core::block_on(client->place_order(order(kBtc, 0.001)));
  ASSERT_NE(exchange_error(unreadable), nullptr);
  EXPECT_EQ(exchange_error(unreadable)->kind(), ExchangeErrorKind::ParsingError);
  EXPECT_TRUE(exchange_error(unreadable)->message.starts_with("Unable to parse order: "));
}

TEST(KucoinLinearOpenOrders, CarryTheOrderSizeInTheBaseAsset) {
  FakeKucoin fake;
  auto client = make_client<Client>(fake);
  fake.serve("GET", "/api/v1/orders", fixture("http_get_api_v1_orders_futures.json"));
  fake.serve("GET", "/api/v1/stopOrders", fixture("http_get_api_v1_stopOrders_futures.json"));
  auto orders = zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(orders.has_value()) << orders.error().debug();
  ASSERT_EQ(orders->size(), 4u);
  EXPECT_EQ(orders->front().quantity, 0.02);  // 20 XBTUSDTM contracts of 0.001, none filled yet
  EXPECT_EQ(orders->at(2).quantity, 0.002);   // an untriggered stop of 2 contracts, in the base asset too
  EXPECT_EQ(orders->at(1).quantity, 0.03);    // 3 ETHUSDTM contracts of 0.01

  // A contract the client has not loaded has no multiplier: its contracts are not passed off as the base asset;
  // that order is left out, named, and the others are listed.
  zt_core::log::ScopedCapture logs{"", zt_core::log::Level::Warn};
  std::string unlisted = fixture("http_get_api_v1_orders_futures.json");
  unlisted.replace(unlisted.find("ETHUSDTM"), 8, "SOLUSDTM");
  fake.serve("GET", "/api/v1/orders", unlisted);
  auto known = zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(known.has_value()) << known.error().debug();
  ASSERT_EQ(known->size(), 3u);
  EXPECT_EQ(known->at(1).orig.symbol, "XBTUSDTM");
  EXPECT_TRUE(logs.sink().contains(R"(of "SOLUSDTM" left out: the contract is not loaded)"));
}

TEST(KucoinLinearOpenOrders, LeaveOutAnOrderThatDoesNotReadAndNameIt) {
  FakeKucoin fake;
  auto client = make_client<Client>(fake);
  struct Case {
    std::string_view path, fixture, from, to;
    std::string logged;  // the warning's text after "Open order "
  };
  const Case cases[] = {
      {"/api/v1/orders", "http_get_api_v1_orders_futures.json", R"("type": "limit")", R"("type": "limit_if_touched")",
       R"("5cdfc138b21023a909e5ad55" of "XBTUSDTM" left out: its "type")"},
      {"/api/v1/orders", "http_get_api_v1_orders_futures.json", R"("side": "buy")", R"("side": "both")",
       R"("5cdfc138b21023a909e5ad55" of "XBTUSDTM" left out: its "side")"},
      {"/api/v1/stopOrders", "http_get_api_v1_stopOrders_futures.json", R"("timeInForce": "GTC")",
       R"("timeInForce": "RPI")", R"("622076e79f12700001f84138" of "XBTUSDTM" left out: its "timeInForce")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    zt_core::log::ScopedCapture logs{"", zt_core::log::Level::Warn};
    fake.serve("GET", "/api/v1/orders", fixture("http_get_api_v1_orders_futures.json"));
    fake.serve("GET", "/api/v1/stopOrders", fixture("http_get_api_v1_stopOrders_futures.json"));
    fake.serve("GET", std::string{c.path}, zt_testing::replaced(fixture(c.fixture), c.from, c.to));
    auto orders = zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt));
    ASSERT_TRUE(orders.has_value()) << orders.error().debug();
    EXPECT_EQ(orders->size(), 3u);  // of four
    EXPECT_TRUE(logs.sink().contains("Open order " + c.logged + " does not read: "));
  }
}

TEST(KucoinLinearOrderBook, ReadsTheLevelTwoSnapshot) {
  FakeKucoin fake;
  auto client = make_client<Client>(fake);
  std::string reply = fixture("http_get_api_v1_level2_snapshot.json");
  fake.on("GET", "/api/v1/level2/snapshot", [&reply](const auto&) { return FakeReply::json(reply); });
  auto book = zt_core::block_on(client->get_order_book_snapshot(kBtc, entities::ExtraParams{{"symbol", "ETHUSDTM"}}));
  ASSERT_TRUE(book.has_value()) << book.error().debug();
  EXPECT_EQ(fake.last().target, "/api/v1/level2/snapshot?symbol=XBTUSDTM");
  EXPECT_EQ(book->update_id, 100u);
  EXPECT_EQ(book->symbol, kBtc);
  EXPECT_EQ(book->bids, (std::vector<entities::Level>{{30000.5, 10}}));
  EXPECT_EQ(book->asks, (std::vector<entities::Level>{{30001, 5}}));
  EXPECT_EQ(book->exchange, entities::Exchange::KucoinLinear);

  for (const std::string_view bad : {R"([[30000.5,10,1]])", R"([["30000.5",10]])", R"([[30000.5]])"}) {
    SCOPED_TRACE(bad);
    reply = R"({"code":"200000","data":{"sequence":"100","asks":[],"bids":)" + std::string{bad} + "}}";
    auto unreadable = zt_core::block_on(client->get_order_book_snapshot(kBtc, std::nullopt));
    ASSERT_NE(exchange_error(unreadable), nullptr);
    EXPECT_TRUE(exchange_error(unreadable)->message.starts_with("Unable to parse order book: "));
  }
}

}  // namespace
}  // namespace kucoin_linear_test
