// The Zoomex linear client against a fake Zoomex that recomputes every signature: construction through the
// instrument cache, the order body, cancels, open orders, balances, error replies, refusals and the unified face.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "zoomex/fake_zoomex.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/zoomex/linear/rest/client.hpp"

namespace zoomex_linear_test {
namespace {

using namespace zoomex_test;
namespace entities = zt_core::domain::exchanges::entities;
namespace linear = zt_exchanges::zoomex::linear::rest;
namespace rest_caller = zt_core::domain::exchanges::rest_caller;
using entities::CurrencyPair;
using entities::Environment;
using entities::OrderSide;
using entities::OrderType;
using entities::TimeInForce;

constexpr std::string_view kPlacePath = "/private/v1/order/create/usdt";
constexpr std::string_view kCancelPath = "/private/v1/order/cancel/usdt";
constexpr std::string_view kListPath = "/private/v1/order/list/usdt";
constexpr std::string_view kCacheKey = "openapi.zoomex.com_symbol_info";

const CurrencyPair kBtc{"BTC", "USDT"};

struct Fixture {
  FakeZoomex fake{Market::Linear};
  zt_core::cache::SharedCache cache = zt_core::cache::make_shared_cache(10);

  Fixture() {
    fake.serve("GET", kSymbolsPath, fixture("http_get_public_v1_symbols.json"));
    fake.serve("POST", kPlacePath, fixture("http_post_private_v1_order_create_usdt.json"));
    fake.serve("POST", kCancelPath, fixture("http_post_private_v1_order_cancel_usdt.json"));
    fake.serve("GET", kListPath, fixture("http_get_private_v1_order_list_usdt.json"));
    fake.serve("GET", kBalancePath, fixture("http_get_private_v1_asset_wallet_balance.json"));
  }

  zt_core::Result<std::shared_ptr<linear::Client>> build(Environment environment = Environment::Mainnet) {
    return zt_core::block_on(linear::Client::create(config(cache, environment)));
  }
  std::shared_ptr<const linear::Client> client() {
    auto built = build();
    EXPECT_TRUE(built.has_value()) << message_of(built);
    return built ? *built : nullptr;
  }
};

entities::OrderRequest order(OrderType type, OrderSide side, double quantity, double price = 0.0) {
  entities::OrderRequest request;
  request.currency_pair = kBtc;
  request.order_type = type;
  request.side = side;
  request.quantity = quantity;
  request.price = price;
  return request;
}

TEST(ZoomexLinearConstruction, LoadsTheListOnceAndCachesTheBareArray) {
  Fixture f;
  auto first = f.client();
  ASSERT_TRUE(first);
  EXPECT_EQ(f.fake.count(), 1u);
  EXPECT_EQ(first->client_id(), "zoomex-linear_contract");
  EXPECT_EQ(first->recv_window_ms(), 1500u);
  EXPECT_EQ(zt_core::block_on(first->base_url()).value(), "openapi.zoomex.com");
  EXPECT_EQ(first->exchange(), entities::Exchange::ZoomexLinear);

  auto cached = f.cache->get(std::string{kCacheKey});
  ASSERT_TRUE(cached.has_value() && cached->has_value());
  EXPECT_TRUE((*cached)->starts_with(R"([{"name":"BTCUSDT","status":"Trading",)")) << **cached;
  EXPECT_NE((*cached)->find(R"("lot_size_filter":{"max_trading_quantity":100.0,"min_trading_quantity":0.001,)"),
            std::string::npos)
      << **cached;

  // A second client reads the cached list: no request, the same maps.
  auto second = f.client();
  ASSERT_TRUE(second);
  EXPECT_EQ(f.fake.count(), 1u);
  EXPECT_EQ(second->unified_symbol_info(), first->unified_symbol_info());
  EXPECT_EQ(second->symbol_info(), first->symbol_info());

  const auto& btc = first->unified_symbol_info().at("BTCUSDT");
  EXPECT_EQ(btc.symbol, kBtc);
  EXPECT_EQ(btc.qty_step, 0.001);
  EXPECT_EQ(btc.tick_size, 0.5);
  EXPECT_EQ(btc.min_qty, 0.0);
  EXPECT_EQ(btc.max_qty, std::numeric_limits<double>::max());
  EXPECT_EQ(btc.min_amount, 0.0);
  const auto& doge = first->unified_symbol_info().at("DOGEUSDT");
  EXPECT_EQ(doge.tick_size, 0.0001);
  EXPECT_EQ(doge.qty_step, 1.0);
  EXPECT_EQ(first->symbol_info().at("DOGEUSDT").price_filter.max_price, 1999.9999);

  auto one = zt_core::block_on(first->get_symbol_info(kBtc, std::nullopt));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->size(), 1u);
  EXPECT_EQ(message_of(zt_core::block_on(first->get_symbol_info(CurrencyPair{"XRP", "USDT"}, std::nullopt))),
            "Unable to find symbol info for XRPUSDT");
}

TEST(ZoomexLinearConstruction, AnUnreadableCachedListIsFetchedAgainAndReplaced) {
  Fixture f;
  ASSERT_TRUE(f.cache->insert(std::string{kCacheKey}, R"([{"name":"BTCUSDT"}])").has_value());
  ASSERT_TRUE(f.client());
  EXPECT_EQ(f.fake.count(), 1u);
  auto cached = f.cache->get(std::string{kCacheKey});
  ASSERT_TRUE(cached.has_value() && cached->has_value());
  EXPECT_NE((*cached)->find("DOGEUSDT"), std::string::npos);
}

TEST(ZoomexLinearConstruction, FailsWithoutCachingOrWithoutARequest) {
  {
    Fixture f;
    f.fake.serve("GET", kSymbolsPath, R"({"ret_code":0,"ret_msg":"OK","result":{"name":"BTCUSDT"}})");
    auto built = f.build();
    ASSERT_NE(exchange_error(built), nullptr) << message_of(built);
    EXPECT_EQ(exchange_error(built)->kind(), ExchangeErrorKind::ParsingError);
    EXPECT_TRUE(exchange_error(built)->message.starts_with("Unable to parse order: ")) << message_of(built);
    EXPECT_FALSE(f.cache->get(std::string{kCacheKey})->has_value());
  }
  {
    Fixture f;
    EXPECT_EQ(message_of(f.build(Environment::Demo)), "not implemented: Demo environment is not supported on Zoomex");
    EXPECT_EQ(f.fake.count(), 0u);
  }
}

struct BodyCase {
  const char* name;
  entities::OrderRequest request;
  std::string body;
};

entities::OrderRequest with(entities::OrderRequest request, auto change) {
  change(request);
  return request;
}

TEST(ZoomexLinearPlaceOrder, SendsTheCheckedBodyOutsideTheSignedQuery) {
  Fixture f;
  auto client = f.client();
  ASSERT_TRUE(client);
  const auto limit = order(OrderType::limit(), OrderSide::Sell, 1.23456, 30000.25);
  const BodyCase cases[] = {
      {"market, one-way, with a client order id",
       with(order(OrderType::market(), OrderSide::Buy, 0.5, 29000),
            [](auto& r) { r.client_order_id = entities::ClientOrderId{"cid-1"}; }),
       R"({"close_on_trigger":false,"order_link_id":"cid-1","order_type":"Market","position_idx":"0","qty":"0.5",)"
       R"("reduce_only":false,"side":"Buy","symbol":"BTCUSDT","time_in_force":"ImmediateOrCancel"})"},
      {"post-only limit: uncut price, cut quantity",
       with(limit, [](auto& r) { r.post_only = true; }),
       R"({"close_on_trigger":false,"order_type":"Limit","position_idx":"0","price":"30000.25","qty":"1.234",)"
       R"("reduce_only":false,"side":"Sell","symbol":"BTCUSDT","time_in_force":"PostOnly"})"},
      {"a maker-only order is a post-only limit order",
       order(OrderType::of(entities::OrderTypeKind::LimitMaker), OrderSide::Sell, 1.23456, 30000.25),
       R"({"close_on_trigger":false,"order_type":"Limit","position_idx":"0","price":"30000.25","qty":"1.234",)"
       R"("reduce_only":false,"side":"Sell","symbol":"BTCUSDT","time_in_force":"PostOnly"})"},
      {"limit IOC goes out as IOC", with(limit, [](auto& r) { r.time_in_force = TimeInForce::IOC; }),
       R"({"close_on_trigger":false,"order_type":"Limit","position_idx":"0","price":"30000.25","qty":"1.234",)"
       R"("reduce_only":false,"side":"Sell","symbol":"BTCUSDT","time_in_force":"ImmediateOrCancel"})"},
      {"post-only time in force without the flag", with(limit, [](auto& r) { r.time_in_force = TimeInForce::PostOnly; }),
       R"({"close_on_trigger":false,"order_type":"Limit","position_idx":"0","price":"30000.25","qty":"1.234",)"
       R"("reduce_only":false,"side":"Sell","symbol":"BTCUSDT","time_in_force":"PostOnly"})"},
      {"FOK, hedge mode, reduce-only sell closes the long side",
       with(limit,
            [](auto& r) {
              r.time_in_force = TimeInForce::FOK;
              r.hedge_mode = r.reduce_only = true;
            }),
       R"({"close_on_trigger":false,"order_type":"Limit","position_idx":"1","price":"30000.25","qty":"1.234",)"
       R"("reduce_only":true,"side":"Sell","symbol":"BTCUSDT","time_in_force":"FillOrKill"})"},
      {"hedge mode reduce-only buy, whole-unit instrument, stop settings from the extras",
       with(order(OrderType::market(), OrderSide::Buy, 5.7),
            [](auto& r) {
              r.currency_pair = CurrencyPair{"DOGE", "USDT"};
              r.hedge_mode = r.reduce_only = true;
              r.extra_params = entities::ExtraParams{{"take_profit", "0.2"}, {"leverage", "5"}};
            }),
       R"({"close_on_trigger":false,"order_type":"Market","position_idx":"2","qty":"5","reduce_only":true,)"
       R"("side":"Buy","symbol":"DOGEUSDT","take_profit":"0.2","time_in_force":"ImmediateOrCancel"})"},
      {"unknown time in force: none sent", with(limit, [](auto& r) { r.time_in_force = TimeInForce::UNKNOWN; }),
       R"({"close_on_trigger":false,"order_type":"Limit","position_idx":"0","price":"30000.25","qty":"1.234",)"
       R"("reduce_only":false,"side":"Sell","symbol":"BTCUSDT"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto placed = zt_core::block_on(client->place_order(c.request));
    ASSERT_TRUE(placed.has_value()) << message_of(placed);
    const auto sent = f.fake.last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, kPlacePath);
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(own_query(sent.query), "");
  }
  auto placed = zt_core::block_on(client->place_order(limit));
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->exchange_order_id.value, "e0a1b6f2-5c3d-4a8e-9f10-2b7c4d6e8f01");
  EXPECT_EQ(placed->client_order_id.value, "my-order-1");
  EXPECT_EQ(placed->price, 8083.0);
  EXPECT_EQ(placed->time_in_force, TimeInForce::GTC);
  EXPECT_EQ(placed->is_reduce_only, false);
  EXPECT_EQ(placed->orig.cumulative_executed_quantity, 0.0);
}

// The size is cut to the instrument's "qty_step", which need not be a unit in the last place of its least size:
// 1000PEPEUSDT trades lots of 100 from 100, so 250 goes out as 200 and 199.99 as 100.
TEST(ZoomexLinearPlaceOrder, CutsTheSizeToTheInstrumentsLot) {
  Fixture f;
  f.fake.serve("GET", kSymbolsPath,
               R"({"ret_code":0,"ret_msg":"OK","ext_code":"","ext_info":"","time_now":"1700000000.123456",)"
               R"("result":[{"name":"1000PEPEUSDT","alias":"1000PEPEUSDT","status":"Trading",)"
               R"("base_currency":"1000PEPE","quote_currency":"USDT","price_scale":7,"taker_fee":"0.0006",)"
               R"("maker_fee":"0.0001","funding_interval":480,)"
               R"("leverage_filter":{"min_leverage":1,"max_leverage":25,"leverage_step":"0.01"},)"
               R"("price_filter":{"min_price":"0.0000001","max_price":"1.9999998","tick_size":0.0000001},)"
               R"("lot_size_filter":{"max_trading_qty":10000000,"min_trading_qty":100,"qty_step":100,)"
               R"("post_only_max_trading_qty":"50000000"}}]})");
  auto client = f.client();
  ASSERT_TRUE(client);
  auto pepe = order(OrderType::limit(), OrderSide::Buy, 250, 0.012);
  pepe.currency_pair = CurrencyPair{"1000PEPE", "USDT"};
  ASSERT_TRUE(zt_core::block_on(client->place_order(pepe)).has_value());
  EXPECT_NE(f.fake.last().body.find(R"("qty":"200")"), std::string::npos) << f.fake.last().body;
  pepe.quantity = 199.99;
  ASSERT_TRUE(zt_core::block_on(client->place_order(pepe)).has_value());
  EXPECT_NE(f.fake.last().body.find(R"("qty":"100")"), std::string::npos) << f.fake.last().body;
}

TEST(ZoomexLinearPlaceOrder, RefusesBeforeSending) {
  Fixture f;
  auto client = f.client();
  ASSERT_TRUE(client);
  const std::size_t before = f.fake.count();
  auto unlisted = order(OrderType::market(), OrderSide::Buy, 1);
  unlisted.currency_pair = CurrencyPair{"XRP", "USDT"};
  EXPECT_EQ(message_of(zt_core::block_on(client->place_order(unlisted))),
            R"(This currency pair is invalid: CurrencyPair { base: "XRP", quote: "USDT" })");
  EXPECT_EQ(message_of(zt_core::block_on(client->place_order(order(OrderType::market(), OrderSide::Buy, 0.0009)))),
            "The quantity is invalid: 0.0009, quantity must be within: 0.001, and: 100.0");
  EXPECT_EQ(message_of(zt_core::block_on(client->place_order(order(OrderType::market(), OrderSide::Buy, 100.5)))),
            "The quantity is invalid: 100.5, quantity must be within: 0.001, and: 100.0");
  // Zoomex's order routes take "Limit" and "Market" only.
  EXPECT_EQ(message_of(zt_core::block_on(client->place_order(
                order(OrderType::stop_market(entities::Direction::Down, 29000), OrderSide::Sell, 1)))),
            "Invalid order type: StopMarket { trigger_direction: Down, trigger_price: 29000.0 }, Zoomex takes only "
            "Limit and Market orders");
  EXPECT_EQ(message_of(zt_core::block_on(client->place_order(
                order(OrderType::stop_limit(entities::Direction::Up, 31000), OrderSide::Buy, 1, 31500)))),
            "Invalid order type: StopLimit { trigger_direction: Up, trigger_price: 31000.0 }, Zoomex takes only "
            "Limit and Market orders");
  EXPECT_EQ(message_of(zt_core::block_on(
                client->place_order(order(OrderType::of(entities::OrderTypeKind::BlockTradeLimit), OrderSide::Buy, 1,
                                          30000)))),
            "Invalid order type: BlockTradeLimit, Zoomex takes only Limit and Market orders");
  // A limit order needs a price the exchange can rest it at.
  EXPECT_EQ(message_of(zt_core::block_on(client->place_order(order(OrderType::limit(), OrderSide::Buy, 1, 0.0)))),
            "The price is invalid: 0.0, price must be a finite number above 0");
  EXPECT_EQ(message_of(zt_core::block_on(client->place_order(order(OrderType::limit(), OrderSide::Buy, 1, -5.0)))),
            "The price is invalid: -5.0, price must be a finite number above 0");
  EXPECT_EQ(f.fake.count(), before);
  // The bounds themselves are accepted.
  EXPECT_TRUE(zt_core::block_on(client->place_order(order(OrderType::market(), OrderSide::Buy, 100))).has_value());
}

TEST(ZoomexLinearCancel, SendsTheSymbolAndOneIdInTheSignedQuery) {
  Fixture f;
  auto client = f.client();
  ASSERT_TRUE(client);
  const entities::ExtraParams extras{{"order_id", "x"}, {"symbol", "ETHUSDT"}};
  auto by_exchange = zt_core::block_on(
      client->cancel_order({kBtc, entities::OrderId{entities::ExchangeOrderId{"e0a1"}}, extras}));
  ASSERT_TRUE(by_exchange.has_value()) << message_of(by_exchange);
  EXPECT_EQ(f.fake.last().path, kCancelPath);
  EXPECT_EQ(f.fake.last().body, "");
  EXPECT_EQ(own_query(f.fake.last().query), "order_id=e0a1&symbol=BTCUSDT");
  EXPECT_EQ(by_exchange->exchange_order_id.value, "e0a1b6f2-5c3d-4a8e-9f10-2b7c4d6e8f01");
  EXPECT_EQ(by_exchange->client_order_id.value, "");
  EXPECT_FALSE(by_exchange->symbol.has_value());

  ASSERT_TRUE(zt_core::block_on(client->cancel_order({kBtc, entities::OrderId{entities::ClientOrderId{"cid-1"}}, {}}))
                  .has_value());
  EXPECT_EQ(own_query(f.fake.last().query), "order_link_id=cid-1&symbol=BTCUSDT");

  const std::size_t before = f.fake.count();
  EXPECT_EQ(message_of(zt_core::block_on(
                client->cancel_order({std::nullopt, entities::OrderId{entities::ExchangeOrderId{"e0a1"}}, {}}))),
            "Symbol is required!");
  // A client order id that would add a parameter to the signed query is refused, not sent.
  auto injected = zt_core::block_on(
      client->cancel_order({kBtc, entities::OrderId{entities::ClientOrderId{"a&symbol=ETHUSDT"}}, {}}));
  ASSERT_NE(exchange_error(injected), nullptr) << message_of(injected);
  EXPECT_EQ(exchange_error(injected)->kind(), ExchangeErrorKind::UnviableParameter);
  EXPECT_EQ(f.fake.count(), before);
}

TEST(ZoomexLinearQueries, OpenOrdersAndBalances) {
  Fixture f;
  auto client = f.client();
  ASSERT_TRUE(client);
  const entities::ExtraParams extras{{"limit", "50"},   {"order_status", "New"}, {"symbol", "ETHUSDT"},
                                     {"OrderId", "1"}, {"order_id", "2"},       {"orderLinkId", "cid"}};
  auto orders = zt_core::block_on(client->get_open_orders(kBtc, extras));
  ASSERT_TRUE(orders.has_value()) << message_of(orders);
  EXPECT_EQ(f.fake.last().path, kListPath);
  EXPECT_EQ(own_query(f.fake.last().query), "limit=50&orderLinkId=cid&order_status=New&symbol=BTCUSDT");
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[0].price, 30000.5);
  EXPECT_EQ((*orders)[0].is_reduce_only, true);
  EXPECT_EQ((*orders)[0].time_in_force, TimeInForce::PostOnly);
  EXPECT_FALSE((*orders)[0].orig.tp_trigger_by.has_value());
  EXPECT_EQ((*orders)[1].client_order_id.value, "eth-close");
  EXPECT_EQ((*orders)[1].orig.sl_trigger_by, entities::TriggerByType::MarkPrice);

  ASSERT_TRUE(zt_core::block_on(client->get_open_orders(std::nullopt, std::nullopt)).has_value());
  EXPECT_EQ(own_query(f.fake.last().query), "");

  auto balances = zt_core::block_on(client->get_account_balance(std::vector<std::string>{"BTC"}, extras));
  ASSERT_TRUE(balances.has_value()) << message_of(balances);
  EXPECT_EQ(f.fake.last().path, kBalancePath);
  EXPECT_EQ(own_query(f.fake.last().query), "");
  ASSERT_EQ(balances->size(), 2u);
  const auto& usdt = (*balances)[0].coin == "USDT" ? (*balances)[0] : (*balances)[1];
  EXPECT_EQ(usdt, (entities::UnifiedBalance{.exchange = entities::Exchange::ZoomexLinear,
                                            .coin = "USDT",
                                            .wallet_balance = 1000,
                                            .available_balance = 750.5}));

  // A coin whose figure does not read is left out, named with its field; the others are listed.
  std::string wallet = fixture("http_get_private_v1_asset_wallet_balance.json");
  wallet.replace(wallet.find(R"("available_balance": 750.5)"), 26, R"("available_balance": 1e400)");
  f.fake.serve("GET", kBalancePath, wallet);
  zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
  auto rest = zt_core::block_on(client->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(rest.has_value()) << message_of(rest);
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ((*rest)[0].coin, "BTC");
  const auto warned = capture.sink().texts();
  ASSERT_EQ(warned.size(), 1u) << testing::PrintToString(warned);
  EXPECT_NE(warned[0].find(R"(Balance of "USDT" left out: record 1 (field `available_balance`): )"), std::string::npos)
      << warned[0];
}

// The list's pages come by number until the last the reply names; a venue that answers the same page again
// fails the list instead of repeating it.
TEST(ZoomexLinearQueries, OpenOrdersAreReadPageByPage) {
  Fixture f;
  auto client = f.client();
  ASSERT_TRUE(client);
  const std::string first = fixture("http_get_private_v1_order_list_usdt.json");
  auto page = [first](std::string_view number) {
    std::string reply = first;
    reply.replace(reply.find(R"("current_page": 1)"), 17, R"("current_page": )" + std::string{number});
    reply.replace(reply.find(R"("last_page": 1)"), 14, R"("last_page": 2)");
    // Each page its own orders.
    for (std::size_t at = reply.find("0a1b2c3d-"); at != std::string::npos; at = reply.find("0a1b2c3d-", at + 1))
      reply.replace(at, 8, "0a1b2c3" + std::string{number});
    return reply;
  };
  f.fake.on("GET", kListPath, [page](const RecordedRequest& r) {
    return FakeReply::json(page(params_of(r.query).contains("page") ? params_of(r.query).at("page") : "1"));
  });
  const std::size_t before = f.fake.count();
  auto orders = zt_core::block_on(client->get_open_orders(kBtc, std::nullopt));
  ASSERT_TRUE(orders.has_value()) << message_of(orders);
  EXPECT_EQ(orders->size(), 4u);
  EXPECT_TRUE(orders->complete());
  // The pages tell no total: a second walk, listing the same orders, shows that the list did not move.
  ASSERT_EQ(f.fake.count(), before + 4);
  EXPECT_EQ(own_query(f.fake.last().query), "page=2&symbol=BTCUSDT");

  f.fake.on("GET", kListPath, [page](const RecordedRequest&) { return FakeReply::json(page("1")); });
  EXPECT_EQ(message_of(zt_core::block_on(client->get_open_orders(kBtc, std::nullopt))),
            "Paging stopped after 2 pages: the exchange named the cursor 2 again");
}

// A page that names no number, or not its list's last, cannot tell where it stands, the first page too: it may be
// the first of several. The walk is not whole, and no order it did not reach is told gone. Before, a first page
// without either number was taken for the whole list: page 2 never asked for, the list told complete.
TEST(ZoomexLinearQueries, AFirstPageWithoutItsNumbersIsNotTheWholeList) {
  Fixture f;
  auto client = f.client();
  ASSERT_TRUE(client);
  const std::string first = fixture("http_get_private_v1_order_list_usdt.json");
  struct Case {
    std::string name;
    std::string from, to;  // what page 1 writes in place of its numbers
  };
  const Case cases[] = {
      {"current_page null", R"("current_page": 1)", R"("current_page": null)"},
      {"current_page left out", R"("current_page": 1,)", ""},
      {"last_page null", R"("last_page": 2)", R"("last_page": null)"},
      {"last_page left out", R"("last_page": 2,)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two pages, each its own orders; page 2's first order is "0a1b2c32-0000-4000-8000-000000000001".
    auto page = [first, c](std::string_view number) {
      std::string reply =
          zt_testing::replaced(first, R"("current_page": 1)", R"("current_page": )" + std::string{number});
      reply = zt_testing::replaced(reply, R"("last_page": 1)", R"("last_page": 2)");
      for (std::size_t at = reply.find("0a1b2c3d-"); at != std::string::npos; at = reply.find("0a1b2c3d-", at + 1))
        reply.replace(at, 8, "0a1b2c3" + std::string{number});
      return number == "1" ? zt_testing::replaced(reply, c.from, c.to) : reply;
    };
    f.fake.on("GET", kListPath, [page](const RecordedRequest& r) {
      return FakeReply::json(page(params_of(r.query).contains("page") ? params_of(r.query).at("page") : "1"));
    });
    auto orders = zt_core::block_on(client->get_open_orders(kBtc, std::nullopt));
    ASSERT_TRUE(orders.has_value()) << message_of(orders);
    EXPECT_FALSE(orders->complete());
    EXPECT_NE(orders->still_open({.order_id = "0a1b2c32-0000-4000-8000-000000000001"}), entities::StillOpen::No);
  }
}

TEST(ZoomexLinearErrors, ErrorBodiesAndStatuses) {
  Fixture f;
  auto client = f.client();
  ASSERT_TRUE(client);
  const auto reset = std::chrono::duration_cast<std::chrono::milliseconds>(
                         (std::chrono::system_clock::now() + std::chrono::seconds{3}).time_since_epoch())
                         .count();
  struct Case {
    const char* name;
    zt_testing::FakeReply reply;
    ExchangeErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"a code without rate-limit counters", FakeReply::json(R"({"ret_code":30001,"ret_msg":"order not exists"})"),
       ExchangeErrorKind::Unknown, "order not exists"},
      {"too many visits",
       FakeReply::json(R"({"ret_code":10006,"ret_msg":"Too many visits!","rate_limit_reset_ms":)" +
                       std::to_string(reset) + "}"),
       ExchangeErrorKind::RateLimit, "Too many visits!"},
      {"the IP ban", FakeReply::json("", 403), ExchangeErrorKind::RateLimit,
       "Your IP has been either temporarily banned by Zoomex."},
      {"a gateway page", FakeReply::text("<html>bad gateway</html>", 500), ExchangeErrorKind::ParsingError,
       "Unable to parse response.content: "},
      {"a success envelope that does not read", FakeReply::json(R"({"ret_code":0,"result":[]})"),
       ExchangeErrorKind::ParsingError, "Unable to parse order: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zt_testing::lift_bans_of(f.fake.server().base_url());  // a rate limit holds its key: each case as if the first
    f.fake.server().enqueue(c.reply);
    auto balances = zt_core::block_on(client->get_account_balance(std::nullopt, std::nullopt));
    const ExchangeError* error = exchange_error(balances);
    ASSERT_NE(error, nullptr) << message_of(balances);
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_TRUE(error->message.starts_with(c.message)) << error->message;
  }
  zt_testing::lift_bans_of(f.fake.server().base_url());
  f.fake.server().enqueue(cases[1].reply);
  auto limited = zt_core::block_on(client->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_NE(exchange_error(limited), nullptr);
  const auto wait = exchange_error(limited)->error_type.retry_after;
  ASSERT_TRUE(wait.has_value());
  EXPECT_GT(*wait, std::chrono::seconds{1});
  EXPECT_LE(*wait, std::chrono::seconds{3});
  // The route held for that long: the next requests to it fail at once, unsent.
  const std::size_t before = f.fake.count();
  auto held = zt_core::block_on(client->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_NE(exchange_error(held), nullptr);
  EXPECT_EQ(exchange_error(held)->kind(), ExchangeErrorKind::RateLimit);
  EXPECT_EQ(f.fake.count(), before);
  zt_testing::lift_bans_of(f.fake.server().base_url());
  f.fake.server().enqueue(cases[0].reply);
  EXPECT_EQ(exchange_error(zt_core::block_on(client->get_account_balance(std::nullopt, std::nullopt)))->code, 30001);

  // A success without message or rate-limit counters passes.
  f.fake.server().enqueue(FakeReply::json(R"({"ret_code":0,"result":{}})"));
  auto empty = zt_core::block_on(client->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(empty.has_value()) << message_of(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ZoomexLinearRefusals, AnswerAtOnceWithoutARequest) {
  Fixture f;
  auto client = f.client();
  ASSERT_TRUE(client);
  const std::size_t before = f.fake.count();
  EXPECT_EQ(message_of(zt_core::block_on(client->cancel_all_orders({}))), "not implemented");
  EXPECT_EQ(message_of(zt_core::block_on(client->get_open_positions(kBtc, std::nullopt))),
            "zoomex_linear API does not support get open positions yet!");
  EXPECT_EQ(message_of(zt_core::block_on(client->replace_order({}))), "ZoomexLinear does not support replace_order");
  EXPECT_EQ(message_of(zt_core::block_on(client->get_order_book_snapshot(kBtc, std::nullopt))),
            "ZoomexLinear does not support get_order_book_snapshot");
  EXPECT_EQ(message_of(zt_core::block_on(client->get_funding_rate(kBtc))),
            "ZoomexLinear has yet to implement get_funding_rate");
  EXPECT_EQ(message_of(zt_core::block_on(client->place_batch_order({}))),
            "ZoomexLinear has yet to implement place_batch_order");
  EXPECT_EQ(message_of(zt_core::block_on(client->cancel_batch_order({}))),
            "ZoomexLinear has yet to implement cancel_batch_order");
  EXPECT_EQ(message_of(zt_core::block_on(client->replace_batch_order({}))),
            "ZoomexLinear has yet to implement replace_batch_order");
  EXPECT_EQ(f.fake.count(), before);
}

TEST(ZoomexLinearUnified, AnswersWithTheWrittenRecords) {
  Fixture f;
  auto client = f.client();
  ASSERT_TRUE(client);
  auto unified = rest_caller::make_unified<linear::Client>(client);
  auto placed = zt_core::block_on(unified->unified_create_order(order(OrderType::market(), OrderSide::Buy, 1)));
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->exchange, entities::Exchange::ZoomexLinear);
  EXPECT_EQ(placed->exchange_order_id.value, "e0a1b6f2-5c3d-4a8e-9f10-2b7c4d6e8f01");
  const std::string orig = zt_core::json::to_string(placed->orig);
  EXPECT_NE(orig.find(R"("cumulative_executed_quantity":"0",)"), std::string::npos) << orig;
  EXPECT_NE(orig.find(R"("position_idx":0,"price":"8083","qty":"10",)"), std::string::npos) << orig;
  EXPECT_NE(orig.find(R"("time_in_force":"GTC","tp_trigger_by":"UNKNOWN","updated_time":)"), std::string::npos)
      << orig;
  EXPECT_NE(orig.find(R"("user_id":"533285")"), std::string::npos) << orig;

  auto cancelled = zt_core::block_on(
      unified->unified_cancel_order({kBtc, entities::OrderId{entities::ExchangeOrderId{"e0a1"}}, {}}));
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(zt_core::json::to_string(cancelled->orig), R"({"order_id":"e0a1b6f2-5c3d-4a8e-9f10-2b7c4d6e8f01"})");

  auto open = zt_core::block_on(unified->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open.has_value());
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[1].quantity, 1.5);
  EXPECT_EQ((*open)[1].order_type, OrderType::market());
}

// Both markets stand behind the unified factory, signing with the credentials' key.
TEST(ZoomexLinearUnified, TheFactoryBuildsBothMarkets) {
  Fixture f;
  for (auto exchange : {entities::Exchange::ZoomexLinear, entities::Exchange::ZoomexInverse}) {
    SCOPED_TRACE(entities::to_string(exchange));
    auto rest = zt_core::block_on(zt_exchanges::client::Client::unified_rest_client(
        entities::ExchangeCredentials::from_exchange_public(exchange, Environment::Mainnet, std::string{kKey},
                                                            std::string{kSecret}, ""),
        f.cache));
    ASSERT_TRUE(rest.has_value()) << rest.error().debug();
    EXPECT_EQ((*rest)->exchange(), exchange);
  }
  EXPECT_EQ(f.fake.count(), 1u);  // the linear list; the inverse market loads none
  auto rest = zt_core::block_on(zt_exchanges::client::Client::unified_rest_client(
      entities::ExchangeCredentials::from_exchange_public(entities::Exchange::ZoomexLinear, Environment::Mainnet,
                                                          std::string{kKey}, std::string{kSecret}, ""),
      f.cache));
  ASSERT_TRUE(rest.has_value());
  auto balances = zt_core::block_on((*rest)->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances.has_value()) << balances.error().to_string();
  EXPECT_EQ(balances->size(), 2u);
}

}  // namespace
}  // namespace zoomex_linear_test
