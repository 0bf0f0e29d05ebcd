// The Gate.io USDT-settled futures client against the fake Gate.io service (which recomputes every SIGN): its
// construction through the shared cache, the bytes of every request (method, path, query, body), the checks
// made before anything is signed, the replies read and converted, and the unified face the factory hands out.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gateio/linear/fake_gateio_linear.hpp"
#include "support/batch_checks.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/common/batch.hpp"

namespace gateio_linear_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::cache::make_shared_cache;
using zt_core::domain::exchanges::common::ExchangeError;
using Kind = zt_core::domain::exchanges::common::ExchangeErrorKind;
namespace models = zt_exchanges::gateio::linear::rest::models;

constexpr std::string_view kOrders = "/api/v4/futures/usdt/orders";
constexpr std::string_view kPriceOrders = "/api/v4/futures/usdt/price_orders";

const ExchangeError* exchange_error(const zt_core::Error& error) { return error.find_payload<ExchangeError>(); }

std::optional<std::string> cached(const zt_core::cache::SharedCache& cache, std::string_view key) {
  auto entry = cache->get(std::string{key});
  return entry ? *entry : std::nullopt;
}

TEST(GateIoLinearConstruction, FetchesTheContractsAndCachesTheUnifiedMap) {
  FakeGateIo fake;
  fake.serve("GET", std::string{kContractsPath}, fixture(kContracts));
  auto cache = make_shared_cache(100);
  auto client = zt_core::block_on(linear::Client::create(config(cache)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  ASSERT_EQ(fake.count(), 1U);
  EXPECT_EQ(fake.last().method, "GET");
  EXPECT_EQ(fake.last().target, std::string{kContractsPath} + "?limit=100&offset=0");
  EXPECT_EQ((*client)->client_id(), "gateio-linear_contract");
  EXPECT_EQ((*client)->exchange(), Exchange::GateIoLinear);
  EXPECT_EQ((*client)->symbol_info().size(), 2U);
  const auto& eth = (*client)->unified_symbol_info().at("ETH_USDT");
  EXPECT_EQ(eth.qty_step, 0.01);
  EXPECT_EQ(eth.tick_size, 0.05);
  EXPECT_EQ((*client)->unified_symbol_info().at("BTC_USDT").tick_size, 0.1);  // its "order_price_round"
  auto stored = cached(cache, kCacheKey);
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(stored->find(R"("ETH_USDT":{"symbol":"ETH/USDT",)"
                         R"("option_info":null,"exchange":"gate_io_linear","tick_size":0.05,"max_qty":10000.0,)"
                         R"("min_qty":0.01,"max_amount":1.7976931348623157e308,"min_amount":0.0,)"
                         R"("quanto_multiplier":0.01,"qty_step":0.01,)"
                         R"("max_market_qty":null})"),
            std::string::npos)
      << *stored;

  // A second client over the same cache fetches the contracts again (they size its orders) but reads the map.
  ASSERT_TRUE(cache->insert(std::string{kCacheKey}, R"({"BTC_USDT":)" +
                                                        stored->substr(stored->find(R"({"symbol":"BTC/USDT")"),
                                                                       stored->find("},") - stored->find(R"({"symbol":"BTC/USDT")") + 1) +
                                                        "}")
                  .has_value());
  auto again = zt_core::block_on(linear::Client::create(config(cache)));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(fake.count(), 2U);
  EXPECT_EQ((*again)->symbol_info().size(), 2U);
  EXPECT_EQ((*again)->unified_symbol_info().size(), 1U);
}

TEST(GateIoLinearConstruction, AnUnreadableOrForeignEntryIsAMiss) {
  FakeGateIo fake;
  fake.serve("GET", std::string{kContractsPath}, fixture(kContracts));
  auto cache = make_shared_cache(100);
  // Another Gate.io market on the same host keeps its list under the host's own key: never read as ours.
  ASSERT_TRUE(cache->insert("fx-api.gateio.ws_symbol_info", R"({"BTC_USD":{}})").has_value());
  ASSERT_TRUE(cache->insert(std::string{kCacheKey}, "not json").has_value());
  auto client = zt_core::block_on(linear::Client::create(config(cache)));
  ASSERT_TRUE(client.has_value()) << client.error().debug();
  EXPECT_EQ((*client)->unified_symbol_info().size(), 2U);
  EXPECT_TRUE(cached(cache, kCacheKey)->starts_with(R"({"BTC_USDT":)"));  // replaced by a readable map
}

TEST(GateIoLinearConstruction, Refusals) {
  FakeGateIo fake;
  auto cache = make_shared_cache(100);
  auto demo = zt_core::block_on(linear::Client::create(config(cache, Environment::Demo)));
  ASSERT_FALSE(demo.has_value());
  EXPECT_EQ(demo.error().message(), "not implemented: Demo environment is not supported on GateIO");
  EXPECT_EQ(fake.count(), 0U);

  std::string list = fixture(kContracts);
  list.replace(list.find("\"ETH_USDT\""), 10, "\"ETHUSDT\"");
  fake.serve("GET", std::string{kContractsPath}, list);
  auto unconvertible = zt_core::block_on(linear::Client::create(config(cache)));
  ASSERT_FALSE(unconvertible.has_value());
  EXPECT_EQ(unconvertible.error().message(), "Failed to convert into UnifiedSymbolInfo");
  EXPECT_FALSE(cached(cache, kCacheKey).has_value());

  FakeGateIo failing;
  failing.serve("GET", std::string{kContractsPath}, "{}");
  auto unreadable = zt_core::block_on(linear::Client::create(config(cache)));
  ASSERT_FALSE(unreadable.has_value());
  ASSERT_NE(exchange_error(unreadable.error()), nullptr);
  EXPECT_EQ(exchange_error(unreadable.error())->kind(), Kind::ParsingError);
  EXPECT_TRUE(exchange_error(unreadable.error())->message.starts_with("Unable to parse order: "))
      << unreadable.error().message();

  // Testnet: one host for the contracts and the cross-margin account.
  FakeGateIo testnet;
  testnet.serve("GET", std::string{kContractsPath}, fixture(kContracts));
  auto client = zt_core::block_on(linear::Client::create(config(make_shared_cache(10), Environment::Testnet)));
  ASSERT_TRUE(client.has_value());
}

class GateIoLinearOrders : public ::testing::Test {
 protected:
  GateIoLinearOrders() : client_{make_client(fake_)} {
    fake_.serve("POST", std::string{kOrders}, fixture("http_post_api_v4_futures_usdt_orders.json"), 201);
    fake_.serve("POST", "/api/v4/futures/usdt/price_orders", fixture("http_post_api_v4_futures_usdt_price_orders.json"),
                201);
    fake_.serve("DELETE", std::string{kOrders} + "/15675394", fixture("http_delete_api_v4_futures_usdt_orders_id.json"));
    fake_.serve("DELETE", std::string{kOrders}, "[]");
    fake_.serve("PUT", std::string{kOrders} + "/15675394", fixture("http_put_api_v4_futures_usdt_orders_id.json"));
    fake_.serve("GET", std::string{kPriceOrders}, "[]");
    fake_.serve("DELETE", std::string{kPriceOrders}, "[]");
  }

  // The body placed, or "!" + the error's message, with " (sent)" when a request went out anyway.
  std::string place(OrderRequest request) {
    const std::size_t before = fake_.count();
    auto order = zt_core::block_on(client_->place_order(std::move(request)));
    if (!order) return "!" + order.error().message() + (fake_.count() == before ? "" : " (sent)");
    return fake_.last().path + " " + fake_.last().body;
  }

  static OrderRequest limit(OrderSide side, double quantity, double price) {
    OrderRequest r;
    r.currency_pair = CurrencyPair::make("BTC", "USDT");
    r.side = side;
    r.order_type = OrderType::limit();
    r.quantity = quantity;
    r.price = price;
    return r;
  }

  FakeGateIo fake_;
  std::shared_ptr<const linear::Client> client_;
};

TEST_F(GateIoLinearOrders, PlacesPlainAndTriggerOrders) {
  auto order = zt_core::block_on(client_->place_order(limit(OrderSide::Buy, 0.01, 30000)));
  ASSERT_TRUE(order.has_value()) << order.error().debug();
  EXPECT_EQ(fake_.last().method, "POST");
  EXPECT_EQ(fake_.last().query, "");
  EXPECT_EQ(order->exchange_order_id.value, "15675394");
  EXPECT_EQ(order->client_order_id.value, "my-order-1");
  EXPECT_EQ(order->side, OrderSide::Buy);
  EXPECT_EQ(order->quantity, 0.01);  // 100 contracts of 0.0001 BTC
  EXPECT_EQ(order->orig.order_status, "open");

  struct Case {
    std::string name;
    OrderRequest request;
    std::string want;
  };
  OrderRequest close = limit(OrderSide::Sell, 0.01, 30000);
  close.reduce_only = true;
  close.client_order_id = ClientOrderId{"abc"};
  OrderRequest market = limit(OrderSide::Buy, 0.0199, 30000);
  market.order_type = OrderType::market();
  market.post_only = true;
  OrderRequest post_only = limit(OrderSide::Buy, 0.00015, 30000.5);
  post_only.post_only = true;
  post_only.time_in_force = TimeInForce::IOC;
  OrderRequest fok = limit(OrderSide::Buy, 0.01, 30000);
  fok.time_in_force = TimeInForce::FOK;
  OrderRequest stop_market = limit(OrderSide::Buy, 0.01, 30000);
  stop_market.order_type = OrderType::stop_market(Direction::Up, 31000);
  OrderRequest stop_limit = limit(OrderSide::Sell, 0.01, 29500.5);
  stop_limit.order_type = OrderType::stop_limit(Direction::Down, 29000);
  stop_limit.reduce_only = true;
  OrderRequest missing = limit(OrderSide::Buy, 1, 1);
  missing.currency_pair = CurrencyPair::make("XRP", "USDT");
  OrderRequest missing_stop = stop_market;
  missing_stop.currency_pair = CurrencyPair::make("XRP", "USDT");
  OrderRequest tiny_stop = stop_market;
  tiny_stop.quantity = 0.00005;
  OrderRequest eth = limit(OrderSide::Buy, 0.57, 2000);
  eth.currency_pair = CurrencyPair::make("ETH", "USDT");
  OrderRequest small_stop = stop_market;
  small_stop.quantity = 0.0029;
  OrderRequest stop_limit_ioc = stop_limit;
  stop_limit_ioc.reduce_only = false;
  stop_limit_ioc.time_in_force = TimeInForce::IOC;
  OrderRequest stop_limit_fok = stop_limit;
  stop_limit_fok.time_in_force = TimeInForce::FOK;
  OrderRequest stop_limit_post_only = stop_limit;
  stop_limit_post_only.post_only = true;
  OrderRequest maker = limit(OrderSide::Buy, 0.01, 30000.5);
  maker.order_type = OrderType::of(OrderTypeKind::LimitMaker);
  OrderRequest block_trade = limit(OrderSide::Buy, 0.01, 30000.5);
  block_trade.order_type = OrderType::of(OrderTypeKind::BlockTrade);
  const Case cases[] = {
      // Quantities whose double quotient falls just under the whole number: cut in decimals, no contract lost.
      {"0.0003 BTC is 3 contracts", limit(OrderSide::Buy, 0.0003, 30000),
       R"(/api/v4/futures/usdt/orders {"contract":"BTC_USDT","price":"30000","reduce_only":false,)"
       R"("size":3,"tif":"gtc"})"},
      {"0.0029 BTC is 29 contracts", limit(OrderSide::Sell, 0.0029, 30000),
       R"(/api/v4/futures/usdt/orders {"contract":"BTC_USDT","price":"30000","reduce_only":false,)"
       R"("size":-29,"tif":"gtc"})"},
      {"0.57 ETH is 57 contracts", eth,
       R"(/api/v4/futures/usdt/orders {"contract":"ETH_USDT","price":"2000","reduce_only":false,)"
       R"("size":57,"tif":"gtc"})"},
      {"a stop of 0.0029 BTC is 29 contracts", small_stop,
       R"(/api/v4/futures/usdt/price_orders {"initial":{"contract":"BTC_USDT","price":"0","size":29,"tif":"ioc"},)"
       R"("trigger":{"price":"31000","price_type":2,"rule":1,"strategy_type":0}})"},
      {"limit buy", limit(OrderSide::Buy, 0.01, 30000),
       R"(/api/v4/futures/usdt/orders {"contract":"BTC_USDT","price":"30000","reduce_only":false,)"
       R"("size":100,"tif":"gtc"})"},
      {"reduce-only sell with an id", close,
       R"(/api/v4/futures/usdt/orders {"close":false,"contract":"BTC_USDT","price":"30000","reduce_only":true,)"
       R"("size":-100,"text":"t-abc","tif":"gtc"})"},
      {"market: ioc at no price, whatever post-only says", market,
       R"(/api/v4/futures/usdt/orders {"contract":"BTC_USDT","price":"0","reduce_only":false,)"
       R"("size":199,"tif":"ioc"})"},
      {"post-only: poc", post_only,
       R"(/api/v4/futures/usdt/orders {"contract":"BTC_USDT","price":"30000.5","reduce_only":false,)"
       R"("size":1,"tif":"poc"})"},
      {"fok", fok,
       R"(/api/v4/futures/usdt/orders {"contract":"BTC_USDT","price":"30000","reduce_only":false,)"
       R"("size":100,"tif":"fok"})"},
      {"stop market rises", stop_market,
       R"(/api/v4/futures/usdt/price_orders {"initial":{"contract":"BTC_USDT","price":"0","size":100,"tif":"ioc"},)"
       R"("trigger":{"price":"31000","price_type":2,"rule":1,"strategy_type":0}})"},
      // A stop-limit rests at its limit once triggered, as its own time in force says; only a stop at the market
      // price goes "ioc", the one time in force Gate.io takes at price "0".
      {"reduce-only stop limit falls and rests", stop_limit,
       R"(/api/v4/futures/usdt/price_orders {"initial":{"contract":"BTC_USDT","price":"29500.5","reduce_only":true,)"
       R"("size":-100,"tif":"gtc"},"trigger":{"price":"29000","price_type":2,"rule":2,"strategy_type":0}})"},
      {"stop limit asked ioc", stop_limit_ioc,
       R"(/api/v4/futures/usdt/price_orders {"initial":{"contract":"BTC_USDT","price":"29500.5","size":-100,)"
       R"("tif":"ioc"},"trigger":{"price":"29000","price_type":2,"rule":2,"strategy_type":0}})"},
      {"stop limit asked fok", stop_limit_fok,
       "!Gate.io's price-triggered orders rest as gtc or ioc: a StopLimit order with time in force FOK was not sent"},
      {"post-only stop limit", stop_limit_post_only,
       "!Gate.io's price-triggered orders rest as gtc or ioc: a StopLimit order with time in force PostOnly was not "
       "sent"},
      {"limit maker: its price, post-only", maker,
       R"(/api/v4/futures/usdt/orders {"contract":"BTC_USDT","price":"30000.5","reduce_only":false,)"
       R"("size":100,"tif":"poc"})"},
      {"block trade", block_trade, "!BlockTrade orders have no form on Gate.io's futures order route: the order was "
                                   "not sent"},
      {"less than a contract", limit(OrderSide::Buy, 0.00005, 1),
       "!The quantity is invalid: 5e-5, quantity must be greater: 0.0001"},
      {"more than the maximum", limit(OrderSide::Buy, 101, 1),
       "!The quote amount is invalid: 1010000.0, quote amount must be at most: 1000000"},
      {"NaN quantity", limit(OrderSide::Buy, std::nan(""), 1),
       "!The quantity is invalid: NaN, quantity must be greater: 0.0001"},
      {"unknown contract", missing, R"(!This currency pair is invalid: CurrencyPair { base: "XRP", quote: "USDT" })"},
      {"stop on an unknown contract", missing_stop,
       R"(!This currency pair is invalid: CurrencyPair { base: "XRP", quote: "USDT" })"},
      {"stop for less than a contract", tiny_stop, "!The quantity is invalid: 5e-5, quantity must be greater: 0.0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place(c.request), c.want);
  }

  // Gate.io answers a price-triggered order with its id alone: the order is the stop as sent, under that id
  // with the mark of the trigger route, whose ids Gate.io counts apart from the plain orders'.
  // Its "text" names the order's source, not an id of the caller's: a stop carries none.
  OrderRequest stop = stop_limit;
  auto placed = zt_core::block_on(client_->place_order(stop));
  ASSERT_TRUE(placed.has_value()) << placed.error().debug();
  EXPECT_EQ(placed->exchange_order_id.value, "trigger-1432329");
  EXPECT_EQ(placed->client_order_id.value, "");
  EXPECT_EQ(placed->side, OrderSide::Sell);
  EXPECT_EQ(placed->quantity, 0.01);
  EXPECT_EQ(placed->price, 29500.5);
  EXPECT_EQ(placed->order_type, stop_limit.order_type);
  EXPECT_EQ(placed->orig.size, -100);
  EXPECT_EQ(placed->orig.order_status, "open");
  EXPECT_EQ(placed->orig.tif, TimeInForce::GTC);
}

TEST_F(GateIoLinearOrders, CancelsAndAmendsWithoutADeleteBody) {
  auto cancelled = zt_core::block_on(client_->cancel_order(CancelOrderRequest{
      .currency_pair = CurrencyPair::make("ETH", "USDT"), .order_id = ExchangeOrderId{"15675394"},
      .extra_params = ExtraParams{{"settle", "btc"}}}));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().debug();
  EXPECT_EQ(fake_.last().method, "DELETE");
  EXPECT_EQ(fake_.last().target, "/api/v4/futures/usdt/orders/15675394?settle=usdt");
  EXPECT_EQ(fake_.last().body, "");
  EXPECT_EQ(cancelled->is_reduce_only, std::nullopt);
  EXPECT_EQ(cancelled->orig.finish_as, "cancelled");

  // An id is one path segment: one that would reach another route is refused before anything is signed.
  const std::size_t before = fake_.count();
  auto refused = zt_core::block_on(client_->cancel_order(CancelOrderRequest{.order_id = ClientOrderId{"../../positions"}}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(exchange_error(refused.error())->kind(), Kind::UnviableParameter);
  EXPECT_EQ(fake_.count(), before);

  // Every parameter of the cancel-all, "side" included, travels in the signed query. The price-triggered
  // orders have a cancel-all of their own, which takes no side: with one, the open ones of that side ("ask":
  // a negative size) are cancelled one by one.
  fake_.serve("GET", std::string{kPriceOrders},
              R"([{"id":7001,"initial":{"contract":"ETH_USDT","size":-3,"price":"0","tif":"ioc"},)"
              R"("trigger":{"price":"1800","rule":2},"status":"open"},)"
              R"({"id":7002,"initial":{"contract":"ETH_USDT","size":3,"price":"0","tif":"ioc"},)"
              R"("trigger":{"price":"2200","rule":1},"status":"open"}])");
  fake_.serve("DELETE", std::string{kPriceOrders} + "/7001", "{}");
  const std::size_t cancel_all_from = fake_.count();
  auto all = zt_core::block_on(client_->cancel_all_orders(CancelAllOrdersRequest{
      .currency_pair = CurrencyPair::make("ETH", "USDT"),
      .extra_params = ExtraParams{{"side", "ask"}, {"Side", "bid"}, {"other", "x"}}}));
  ASSERT_TRUE(all.has_value()) << all.error().debug();
  const auto sent_all = fake_.requests();
  ASSERT_EQ(sent_all.size(), cancel_all_from + 3);
  EXPECT_EQ(sent_all[cancel_all_from].target, "/api/v4/futures/usdt/orders?contract=ETH_USDT&settle=usdt&side=ask");
  EXPECT_EQ(sent_all[cancel_all_from].body, "");
  EXPECT_EQ(sent_all[cancel_all_from + 1].target,
            "/api/v4/futures/usdt/price_orders?contract=ETH_USDT&limit=100&offset=0&status=open");
  EXPECT_EQ(sent_all[cancel_all_from + 2].method, "DELETE");
  EXPECT_EQ(sent_all[cancel_all_from + 2].target, "/api/v4/futures/usdt/price_orders/7001");
  auto every = zt_core::block_on(client_->cancel_all_orders(
      CancelAllOrdersRequest{.currency_pair = CurrencyPair::make("ETH", "USDT")}));
  ASSERT_TRUE(every.has_value()) << every.error().debug();
  EXPECT_EQ(fake_.last().method, "DELETE");
  EXPECT_EQ(fake_.last().target, "/api/v4/futures/usdt/price_orders?contract=ETH_USDT");

  // A marked id goes to the trigger route, never to the plain order of the same number.
  fake_.serve("DELETE", std::string{kPriceOrders} + "/15675394",
              R"({"id":15675394,"initial":{"contract":"BTC_USDT","size":-100,"price":"29000","tif":"gtc"},)"
              R"("trigger":{"price":"29500","rule":2},"status":"finished"})");
  auto stop = zt_core::block_on(client_->cancel_order(CancelOrderRequest{
      .currency_pair = CurrencyPair::make("BTC", "USDT"), .order_id = ExchangeOrderId{"trigger-15675394"}}));
  ASSERT_TRUE(stop.has_value()) << stop.error().debug();
  EXPECT_EQ(fake_.last().target, "/api/v4/futures/usdt/price_orders/15675394");
  EXPECT_EQ(stop->exchange_order_id.value, "trigger-15675394");
  EXPECT_EQ(stop->order_type, OrderType::stop_limit(Direction::Down, 29500));
  EXPECT_EQ(stop->quantity, 0.01);

  ReplaceOrderRequest amend;
  amend.currency_pair = CurrencyPair::make("BTC", "USDT");
  amend.side = OrderSide::Sell;
  amend.quantity = 0.02;
  amend.price = 27123.456789;
  amend.order_id = ExchangeOrderId{"15675394"};
  auto replaced = zt_core::block_on(client_->replace_order(amend));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().debug();
  EXPECT_EQ(fake_.last().method, "PUT");
  EXPECT_EQ(fake_.last().target, "/api/v4/futures/usdt/orders/15675394");
  EXPECT_EQ(fake_.last().body, R"({"price":"27123.456789","size":-200})");
  EXPECT_EQ(replaced->side, OrderSide::Sell);
  EXPECT_EQ(replaced->order_type, OrderType::limit());  // "poc"

  // A stop waits on the trigger route, which amends nothing: refused before anything is signed.
  const std::size_t unamended = fake_.count();
  ReplaceOrderRequest stop_amend = amend;
  stop_amend.order_id = ExchangeOrderId{"trigger-15675394"};
  EXPECT_EQ(message_of(zt_core::block_on(client_->replace_order(stop_amend))),
            "The price-triggered order trigger-15675394 cannot be amended: cancel it and place another");
  EXPECT_EQ(fake_.count(), unamended);

  amend.quantity = 0.00005;
  const std::size_t sent = fake_.count();
  EXPECT_EQ(message_of(zt_core::block_on(client_->replace_order(amend))),
            "The quantity is invalid: 5e-5, quantity must be greater: 0.0001");
  amend.currency_pair = CurrencyPair::make("XRP", "USDT");
  EXPECT_TRUE(message_of(zt_core::block_on(client_->replace_order(amend))).starts_with("This currency pair is invalid: "));
  EXPECT_EQ(fake_.count(), sent);
}

// The open price-triggered orders of ETH_USDT as Gate.io keeps them: listed 100 a page by "offset" in the order
// placed, each cancelled by DELETE …/price_orders/{id}, which answers 404 ORDER_NOT_FOUND for one no longer open.
// `triggers_at_cancel` lists those that trigger between the list and their cancel; `refused` those whose cancel
// fails; `trigger_before_page_2` triggers the first open one before every second page, so that each walk misses
// one.
struct StopBook {
  // A stop as Gate.io writes it: a whole-position close has size 0 and tells the position it closes in its
  // "order_type" (single mode) or its initial order's "auto_size" (dual mode).
  struct Stop {
    std::uint64_t id;
    int size;
    std::string order_type = "";
    std::string auto_size = "";
  };
  std::mutex mutex;  // the fake answers on its own thread
  std::vector<Stop> open;
  std::set<std::uint64_t> triggers_at_cancel, refused;
  bool trigger_before_page_2 = false;

  static void serve(const std::shared_ptr<StopBook>& book, FakeGateIo& fake) {
    fake.on("GET", std::string{kPriceOrders}, [book](const RecordedRequest& r) {
      std::lock_guard lock{book->mutex};
      const std::size_t offset = std::stoul(FakeGateIo::query_value(r.query, "offset").value_or("0"));
      if (offset == 100 && book->trigger_before_page_2 && !book->open.empty()) book->open.erase(book->open.begin());
      zt_core::json::Value::Array page;
      for (std::size_t i = offset; i < book->open.size() && i < offset + 100; ++i) {
        const Stop& stop = book->open[i];
        const std::string whole = stop.size == 0 ? "true" : "false";
        page.push_back(*zt_core::json::from_str<zt_core::json::Value>(
            R"({"id":)" + std::to_string(stop.id) + R"(,"initial":{"contract":"ETH_USDT","size":)" +
            std::to_string(stop.size) + R"(,"price":"0","tif":"ioc","is_close":)" + whole +
            R"(,"is_reduce_only":)" + whole + R"(,"auto_size":")" + stop.auto_size +
            R"("},"trigger":{"price":"1800","rule":2},"status":"open","order_type":")" + stop.order_type +
            R"(","in_dual_mode":)" + (stop.auto_size.empty() ? "false" : "true") + "}"));
      }
      return FakeReply::json(zt_core::json::to_string(zt_core::json::Value{std::move(page)}));
    });
    std::vector<std::uint64_t> ids;
    for (const Stop& stop : book->open) ids.push_back(stop.id);
    for (const std::uint64_t id : ids)
      fake.on("DELETE", std::string{kPriceOrders} + "/" + std::to_string(id), [book, id](const RecordedRequest&) {
        std::lock_guard lock{book->mutex};
        if (book->refused.contains(id)) return gateio_error("SERVER_ERROR", "Internal server error", 500);
        const auto it = std::find_if(book->open.begin(), book->open.end(), [&](const Stop& s) { return s.id == id; });
        if (it == book->open.end() || book->triggers_at_cancel.contains(id)) {
          if (it != book->open.end()) book->open.erase(it);
          return gateio_error("ORDER_NOT_FOUND", "Order not found", 404);
        }
        book->open.erase(it);
        return FakeReply::json(R"({"id":)" + std::to_string(id) + R"(,"initial":{"contract":"ETH_USDT","size":1,)"
                               R"("price":"0","tif":"ioc"},"trigger":{"price":"1800","rule":2},"status":"finished"})");
      });
  }
};

// A cancel-all of one side reaches every stop of that side whatever became of the others: one that has ended
// leaves nothing to cancel, one whose cancel fails is named beside those cancelled, and a list that moved under
// both walks is cancelled as far as it was read, then named as not whole. The plain orders' cancel-all went
// first, and every failure says it did.
TEST_F(GateIoLinearOrders, ACancelAllOfOneSideGoesToTheEndOfItsStops) {
  const auto cancel_bids = [&] {
    return zt_core::block_on(client_->cancel_all_orders(CancelAllOrdersRequest{
        .currency_pair = CurrencyPair::make("ETH", "USDT"), .extra_params = ExtraParams{{"side", "bid"}}}));
  };
  const auto cancels_sent = [&](std::size_t from) {
    std::vector<std::string> targets;
    const auto sent = fake_.requests();
    for (std::size_t i = from; i < sent.size(); ++i)
      if (sent[i].method == "DELETE" && sent[i].path.starts_with(std::string{kPriceOrders} + "/"))
        targets.push_back(sent[i].path.substr(kPriceOrders.size() + 1));
    return targets;
  };
  {
    SCOPED_TRACE("the first buy stop triggered after the list was read, another's cancel fails");
    auto book = std::make_shared<StopBook>();
    book->open = {{7001, 3}, {7002, 3}, {7003, -3}, {7004, 3}, {7005, 3}};
    book->triggers_at_cancel = {7001};
    StopBook::serve(book, fake_);
    const std::size_t from = fake_.count();
    EXPECT_EQ(message_of(cancel_bids()), "ok") << "7002 cancelled";
    EXPECT_EQ(cancels_sent(from), (std::vector<std::string>{"7001", "7002", "7004", "7005"}));
    ASSERT_EQ(book->open.size(), 1U);
    EXPECT_EQ(book->open[0].id, 7003U);  // the sell stays

    book->open = {{7001, 3}, {7002, 3}, {7004, 3}};
    book->refused = {7002};
    const std::size_t again = fake_.count();
    auto refused = cancel_bids();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(cancels_sent(again), (std::vector<std::string>{"7001", "7002", "7004"}));
    EXPECT_EQ(refused.error().message(),
              "Cancel all order of ETH_USDT on side \"bid\": its plain orders were cancelled; of its 3 "
              "price-triggered order(s) of that side, 1 cancelled (trigger-7004), 1 had ended already "
              "(trigger-7001); not cancelled: trigger-7002: " + exchange_error(refused.error())->to_string());
    const auto* outcome = refused.error().payload<zt_exchanges::common::BatchOutcome<std::string>>();
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->done, std::vector<std::string>{"trigger-7004"});
    ASSERT_EQ(outcome->failed.size(), 1U);
    EXPECT_EQ(outcome->failed[0].index, 1U);
  }
  {
    SCOPED_TRACE("a list of 150 buy stops that moves under both walks");
    auto book = std::make_shared<StopBook>();
    for (std::uint64_t id = 8000; id < 8150; ++id) book->open.push_back({id, 1});
    book->trigger_before_page_2 = true;
    StopBook::serve(book, fake_);
    const std::size_t from = fake_.count();
    auto moved = cancel_bids();
    ASSERT_FALSE(moved.has_value());
    const std::string text = moved.error().message();
    EXPECT_TRUE(text.starts_with("Cancel all order of ETH_USDT on side \"bid\": its plain orders were cancelled; of "
                                 "its "))
        << text;
    EXPECT_NE(text.find("the list left out"), std::string::npos) << text;
    EXPECT_NE(text.find("the list moved while it was read, twice"), std::string::npos) << text;
    EXPECT_EQ(fake_.requests()[from].target, "/api/v4/futures/usdt/orders?contract=ETH_USDT&settle=usdt&side=bid");
    // Each stop the walk listed was sent its cancel; only those it could not see can be open.
    EXPECT_GE(cancels_sent(from).size(), 140U);
    EXPECT_LE(book->open.size(), 4U);
  }
  {
    SCOPED_TRACE("the stops' own cancel-all fails after the plain orders'");
    fake_.serve("DELETE", std::string{kPriceOrders}, R"({"label":"SERVER_ERROR","message":"Internal"})", 500);
    auto failed = zt_core::block_on(
        client_->cancel_all_orders(CancelAllOrdersRequest{.currency_pair = CurrencyPair::make("ETH", "USDT")}));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().starts_with(
        "Cancel all order of ETH_USDT: its plain orders were cancelled, its price-triggered orders were not: "))
        << failed.error().message();
  }
}

// A stop's side is read from what its record says: a whole-position stop-loss of a short (size 0) is a buy,
// whether its "order_type" (single mode) or its "auto_size" (dual mode) tells it, so each side's cancel-all
// cancels exactly its own stops; one whose record tells no side is cancelled as neither, and named.
TEST_F(GateIoLinearOrders, ACancelAllOfOneSideReadsEachStopsSide) {
  const std::vector<StopBook::Stop> stops = {{7001, -3},
                                             {7002, 3},
                                             {7003, 0, "close-short-position"},
                                             {7004, 0, "", "close_short"},
                                             {7005, 0, "plan-close-long-position"}};
  struct Case {
    std::string side;
    std::vector<std::uint64_t> left_open;
  };
  for (const Case& c : {Case{"bid", {7001, 7005}}, Case{"ask", {7002, 7003, 7004}}}) {
    SCOPED_TRACE(c.side);
    auto book = std::make_shared<StopBook>();
    book->open = stops;
    StopBook::serve(book, fake_);
    auto all = zt_core::block_on(client_->cancel_all_orders(CancelAllOrdersRequest{
        .currency_pair = CurrencyPair::make("ETH", "USDT"), .extra_params = ExtraParams{{"side", c.side}}}));
    EXPECT_EQ(message_of(all), "ok");
    std::vector<std::uint64_t> left_open;
    for (const StopBook::Stop& stop : book->open) left_open.push_back(stop.id);
    EXPECT_EQ(left_open, c.left_open);
  }
  {
    SCOPED_TRACE("a whole close that names no position, and one whose record contradicts itself");
    auto book = std::make_shared<StopBook>();
    book->open = {{7001, -3}, {7002, 0}, {7003, 3, "close-long-position"}};
    StopBook::serve(book, fake_);
    auto all = zt_core::block_on(client_->cancel_all_orders(CancelAllOrdersRequest{
        .currency_pair = CurrencyPair::make("ETH", "USDT"), .extra_params = ExtraParams{{"side", "ask"}}}));
    EXPECT_EQ(message_of(all),
              "Cancel all order of ETH_USDT on side \"ask\": its plain orders were cancelled; of its 1 "
              "price-triggered order(s) of that side, 1 cancelled (trigger-7001); left open: trigger-7002: its side "
              "is not told by its record (size 0.0, order_type \"\", auto_size \"\"); trigger-7003: its side is "
              "not told by its record (size 3.0, order_type \"close-long-position\", auto_size \"\")");
    ASSERT_EQ(book->open.size(), 2U);
  }
  {
    SCOPED_TRACE("the listed side of a whole close");
    auto book = std::make_shared<StopBook>();
    book->open = stops;
    StopBook::serve(book, fake_);
    fake_.serve("GET", "/api/v4/futures/usdt/orders", "[]");
    auto open = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("ETH", "USDT"), std::nullopt));
    ASSERT_TRUE(open.has_value()) << open.error().debug();
    ASSERT_EQ(open->size(), 5U);
    const std::optional<OrderSide> sides[] = {OrderSide::Sell, OrderSide::Buy, OrderSide::Buy, OrderSide::Buy,
                                              OrderSide::Sell};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*open)[i].side, sides[i]) << i;
  }
  {
    SCOPED_TRACE("a side Gate.io does not take");
    const std::size_t before = fake_.count();
    EXPECT_EQ(message_of(zt_core::block_on(client_->cancel_all_orders(CancelAllOrdersRequest{
                  .currency_pair = CurrencyPair::make("ETH", "USDT"), .extra_params = ExtraParams{{"side", "buy"}}}))),
              "Cancel all order: the side \"buy\" is neither \"ask\" nor \"bid\": nothing was sent");
    EXPECT_EQ(fake_.count(), before);
  }
}

TEST_F(GateIoLinearOrders, RepliesAreClassifiedAndRead) {
  struct Case {
    FakeReply reply;
    Kind kind;
    std::string message_start;
  };
  const Case cases[] = {
      {gateio_error("SIZE_TOO_SMALL", "size too small"), Kind::InvalidOrder, "SIZE_TOO_SMALL"},
      {gateio_error("INSUFFICIENT_AVAILABLE", "no money", 200), Kind::InsufficientFunds, "INSUFFICIENT_AVAILABLE"},
      {FakeReply::text("<html>bad gateway</html>", 502), Kind::ServiceUnavailable, "<html>bad gateway</html>"},
      {FakeReply::json("{}", 500), Kind::ServiceUnavailable, "{}"},
      {FakeReply::json("{}", 201), Kind::ParsingError, R"(Unable to parse order: Error("missing field `id`")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    fake_.on("POST", std::string{kOrders}, [reply = c.reply](const RecordedRequest&) { return reply; });
    auto order = zt_core::block_on(client_->place_order(limit(OrderSide::Buy, 0.01, 30000)));
    ASSERT_FALSE(order.has_value());
    const ExchangeError* error = exchange_error(order.error());
    ASSERT_NE(error, nullptr) << order.error().debug();
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_TRUE(error->message.starts_with(c.message_start)) << error->message;
  }
}

// A batch of three answered for two, or for two and an order not asked, has not told what became of the third.
TEST_F(GateIoLinearOrders, AnEntryTheAnswerDoesNotSettleIsNotKnown) {
  const std::string batch = fixture("http_post_api_v4_futures_usdt_batch_orders_partial.json");
  const std::string record = batch.substr(batch.find('{'), batch.find("},") - batch.find('{') + 1);
  const auto placed = [&](std::string_view id, std::string_view text) {
    std::string entry = zt_testing::replaced(record, R"("id": 15675394)", R"("id": )" + std::string{id});
    return zt_testing::replaced(std::move(entry), R"("text": "t-batch-1")", R"("text": ")" + std::string{text} + "\"");
  };
  std::vector<OrderRequest> places(3, limit(OrderSide::Buy, 0.01, 30000));
  for (std::size_t i = 0; i < places.size(); ++i)
    places[i].client_order_id = ClientOrderId{"c" + std::to_string(i + 1)};
  const std::string two = placed("1", "t-c1") + "," + placed("2", "t-c2");
  fake_.serve("POST", "/api/v4/futures/usdt/batch_orders", "[" + two + "]");
  zt_exchanges_testing::expect_third_not_known(zt_core::block_on(client_->place_batch_order(places)));
  fake_.serve("POST", "/api/v4/futures/usdt/batch_orders", "[" + two + "," + placed("9", "t-c9") + "]");
  zt_exchanges_testing::expect_third_not_known(zt_core::block_on(client_->place_batch_order(places)), R"(order "9")");
}

TEST_F(GateIoLinearOrders, BatchReportsRefusedEntriesAndKeepsPlacedOrders) {
  std::vector<OrderRequest> batch{limit(OrderSide::Buy, 0.01, 30000), limit(OrderSide::Buy, 10, 2000)};
  batch[0].client_order_id = ClientOrderId{"batch-1"};
  batch[1].currency_pair = CurrencyPair::make("ETH", "USDT");
  batch[1].client_order_id = ClientOrderId{"batch-2"};
  fake_.serve("POST", "/api/v4/futures/usdt/batch_orders",
              fixture("http_post_api_v4_futures_usdt_batch_orders_partial.json"));
  auto placed = zt_core::block_on(client_->place_batch_order(batch));
  EXPECT_EQ(fake_.last().body,
            R"([{"contract":"BTC_USDT","price":"30000","reduce_only":false,"size":100,)"
            R"("text":"t-batch-1","tif":"gtc"},{"contract":"ETH_USDT","price":"2000","reduce_only":false,)"
            R"("size":1000,"text":"t-batch-2","tif":"gtc"}])");
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error().message(),
            "Place batch order: 1 of 2 entries failed: entry 1: INSUFFICIENT_AVAILABLE: insufficient available balance");
  using Outcome = zt_exchanges::common::BatchOutcome<UnifiedOrder<models::CreateOrderResult>>;
  const Outcome* outcome = placed.error().payload<Outcome>();
  ASSERT_NE(outcome, nullptr);
  ASSERT_EQ(outcome->done.size(), 1U);
  EXPECT_EQ(outcome->done[0].exchange_order_id.value, "15675394");

  // A refused request stops the batch before anything is sent.
  const std::size_t before = fake_.count();
  batch[1].quantity = 0.001;
  EXPECT_EQ(message_of(zt_core::block_on(client_->place_batch_order(batch))),
            "The quantity is invalid: 0.001, quantity must be greater: 0.01");
  EXPECT_EQ(fake_.count(), before);

  // An entry goes where a single order of its kind goes: a stop to the trigger route, which takes one order per
  // call, so a batch holding one is refused whole; a maker-only entry rests at its price.
  batch[1].quantity = 10;
  batch[1].order_type = OrderType::stop_limit(Direction::Down, 1900);
  EXPECT_EQ(message_of(zt_core::block_on(client_->place_batch_order(batch))),
            "Place batch order: entry 1 is a StopLimit order, which Gate.io places one at a time on its "
            "price-triggered route: nothing was sent");
  EXPECT_EQ(fake_.count(), before);
  batch[1].order_type = OrderType::of(OrderTypeKind::LimitMaker);
  (void)zt_core::block_on(client_->place_batch_order(batch));
  EXPECT_EQ(fake_.last().body,
            R"([{"contract":"BTC_USDT","price":"30000","reduce_only":false,"size":100,)"
            R"("text":"t-batch-1","tif":"gtc"},{"contract":"ETH_USDT","price":"2000","reduce_only":false,)"
            R"("size":1000,"text":"t-batch-2","tif":"poc"}])");

  fake_.serve("POST", "/api/v4/futures/usdt/batch_orders", "[]");
  auto none = zt_core::block_on(client_->place_batch_order({}));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(fake_.last().body, "[]");
}

class GateIoLinearQueries : public GateIoLinearOrders {};

TEST_F(GateIoLinearQueries, OpenOrdersPositionsBalanceAndFunding) {
  fake_.serve("GET", std::string{kOrders}, fixture("http_get_api_v4_futures_usdt_orders.json"));
  auto open = zt_core::block_on(client_->get_open_orders(
      CurrencyPair::make("BTC", "USDT"), ExtraParams{{"offset", "100"}, {"limit", "10"}, {"settle", "usdt"}, {"Page", "2"}}));
  ASSERT_TRUE(open.has_value()) << open.error().debug();
  const auto sent = fake_.requests();
  ASSERT_GE(sent.size(), 2U);
  // The stops waiting on their trigger are listed first, from their own first page, then the orders they
  // trigger into.
  EXPECT_EQ(sent[sent.size() - 2].target,
            "/api/v4/futures/usdt/price_orders?contract=BTC_USDT&limit=100&offset=0&status=open");
  EXPECT_EQ(fake_.last().target, "/api/v4/futures/usdt/orders?contract=BTC_USDT&limit=10&offset=100&status=open");
  ASSERT_EQ(open->size(), 2U);
  EXPECT_EQ((*open)[0].side, OrderSide::Buy);
  EXPECT_EQ((*open)[1].side, std::nullopt);  // a close order of size 0 stays in the list
  const std::size_t before = fake_.count();
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_open_orders(std::nullopt, std::nullopt))), "Symbol is required!");
  EXPECT_EQ(fake_.count(), before);
  {
    // A stop whose initial price does not read, and one whose trigger rule Gate.io does not document, are each
    // left out, named by id (as its placement named it) and contract; the orders on the book and the other stop
    // stay.
    const std::string stop = fixture("http_get_api_v4_futures_usdt_price_orders.json");
    const std::string record = stop.substr(stop.find('{'), stop.rfind('}') - stop.find('{') + 1);
    std::string unpriced = record;
    unpriced.replace(unpriced.find(R"("price": "5.03")"), 15, R"("price": "NaN")");
    unpriced.replace(unpriced.find(R"("id": 1283293)"), 13, R"("id": 1)");
    std::string unruled = record;
    unruled.replace(unruled.find(R"("rule": 1)"), 9, R"("rule": 9)");
    unruled.replace(unruled.find(R"("id": 1283293)"), 13, R"("id": 2)");
    fake_.serve("GET", std::string{kPriceOrders}, "[" + unpriced + "," + unruled + "," + record + "]");
    zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
    auto listed = zt_core::block_on(client_->get_open_orders(CurrencyPair::make("BTC", "USDT"), std::nullopt));
    ASSERT_TRUE(listed.has_value()) << listed.error().debug();
    ASSERT_EQ(listed->size(), 3U);
    EXPECT_EQ(listed->back().exchange_order_id.value, "trigger-1283293");
    const auto warned = capture.sink().texts();
    ASSERT_EQ(warned.size(), 2U) << testing::PrintToString(warned);
    EXPECT_NE(warned[0].find(R"(Open order "trigger-1" of "BTC_USDT" left out: its "initial" does not read)"),
              std::string::npos)
        << warned[0];
    EXPECT_NE(warned[1].find(R"(Open order "trigger-2" of "BTC_USDT" left out: )"), std::string::npos) << warned[1];
    fake_.serve("GET", std::string{kPriceOrders}, "[]");
  }

  fake_.serve("GET", "/api/v4/futures/usdt/positions", fixture("http_get_api_v4_futures_usdt_positions.json"));
  auto positions = zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions.has_value()) << positions.error().debug();
  EXPECT_EQ(fake_.last().target, "/api/v4/futures/usdt/positions?limit=100&offset=0");
  ASSERT_EQ(positions->size(), 2U);
  EXPECT_EQ((*positions)[1].position_side, PositionSide::HedgeLong);
  EXPECT_DOUBLE_EQ((*positions)[1].quantity, 0.3);
  // A size that is no number leaves its record out, named with its field, never as a size of 0; the rest stay.
  std::string unreadable = fixture("http_get_api_v4_futures_usdt_positions.json");
  unreadable.replace(unreadable.find(R"("size": -20)"), 11, R"("size": "abc")");
  fake_.serve("GET", "/api/v4/futures/usdt/positions", unreadable);
  zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
  auto partial = zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(partial.has_value()) << partial.error().debug();
  ASSERT_EQ(partial->size(), 1U);
  EXPECT_EQ(partial->front().symbol, CurrencyPair::make("ETH", "USDT"));
  const auto warned = capture.sink().texts();
  ASSERT_EQ(warned.size(), 1U) << testing::PrintToString(warned);
  EXPECT_NE(warned[0].find(R"(Position of "BTC_USDT" left out: record 0 (field `size`))"), std::string::npos)
      << warned[0];

  // The balance is the USDT-settled futures account's, never the spot cross-margin account's.
  fake_.serve("GET", "/api/v4/margin/cross/accounts", fixture("http_get_api_v4_margin_cross_accounts.json"));
  fake_.serve("GET", "/api/v4/futures/usdt/accounts", fixture("http_get_api_v4_futures_usdt_accounts_documented.json"));
  auto balances = zt_core::block_on(client_->get_account_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances.has_value()) << balances.error().debug();
  EXPECT_EQ(fake_.last().target, "/api/v4/futures/usdt/accounts");
  ASSERT_EQ(balances->size(), 1U);
  const auto& usdt = balances->front();
  EXPECT_EQ(usdt.exchange, Exchange::GateIoLinear);
  EXPECT_EQ(usdt.coin, "USDT");
  EXPECT_EQ(usdt.wallet_balance, 9707.803567115145);
  EXPECT_EQ(usdt.available_balance, 9669.091377934145);
  EXPECT_EQ(usdt.initial_margin, 38.712189181);  // the positions' margin and the open orders' (0)

  fake_.serve("GET", "/api/v4/futures/usdt/contracts/BTC_USDT",
              fixture("http_get_api_v4_futures_usdt_contracts_btc_usdt.json"));
  auto funding = zt_core::block_on(client_->get_funding_rate(CurrencyPair::make("BTC", "USDT")));
  ASSERT_TRUE(funding.has_value()) << funding.error().debug();
  EXPECT_EQ(fake_.last().target, "/api/v4/futures/usdt/contracts/BTC_USDT");
  EXPECT_EQ(funding->funding_rate, 0.002053);
  EXPECT_EQ(funding->mark_price, 37985.6);
  EXPECT_EQ(funding->next_funding_time, *zt_core::utils::time::get_datetime_from_millis(1610035200000));
  EXPECT_EQ(funding->exchange, Exchange::GateIoLinear);

  auto native = zt_core::block_on(client_->get_native_symbol_info(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(native.has_value());
  EXPECT_EQ(native->read.size(), 2U);
  EXPECT_EQ(fake_.last().target, std::string{kContractsPath} + "?limit=100&offset=0");

  auto one = zt_core::block_on(client_->get_symbol_info(CurrencyPair::make("ETH", "USDT"), std::nullopt));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->begin()->first, "ETH_USDT");
  EXPECT_EQ(message_of(zt_core::block_on(client_->get_symbol_info(CurrencyPair::make("XRP", "USDT"), std::nullopt))),
            "Unable to find symbol info for XRP_USDT");
}

// Gate.io's "List all positions of a user" lists the account whatever the pair: a call that asks for one
// contract's position fails naming its record when that record does not read, never telling the contract flat,
// whatever else the list holds; a record of another contract that does not read is left out with its warning, and a
// record whose own contract does not read may be the asked one.
TEST_F(GateIoLinearQueries, OneContractsPositionThatDoesNotReadFailsTheCall) {
  const std::string listed = fixture("http_get_api_v4_futures_usdt_positions.json");
  struct Case {
    std::string name;
    std::string asked;     // the pair's base, against USDT
    std::string replaced;  // in the fixture's records
    std::string with;
    std::string error;     // the call's error; empty: it succeeds
    std::vector<std::string> positions;  // the contracts it returns
  };
  const std::string failed_btc = R"(Unable to parse positions: position of "BTC_USDT" does not read: record 0 )"
                                 R"((field `size`): )";
  const std::vector<Case> cases{
      {"a blank size", "BTC", R"("size": -20)", R"("size": "")", failed_btc, {}},
      {"a null size", "BTC", R"("size": -20)", R"("size": null)", failed_btc, {}},
      {"a size that is no number", "BTC", R"("size": -20)", R"("size": "abc")", failed_btc, {}},
      {"another contract's record", "ETH", R"("size": -20)", R"("size": "abc")", "", {"ETH_USDT"}},
      {"beside another contract's record", "BTC", R"("size": 30)", R"("size": "abc")", "", {"BTC_USDT"}},
      {"a record whose contract does not read", "ETH", R"("contract": "BTC_USDT")", R"("contract": 7)",
       "Unable to parse positions: record 0 (field `contract`): ", {}},
      // Gate.io lists the account whatever the pair: the call answers with the asked contract's alone, as the
      // venues that narrow their reply do. Before, every contract of the account came back.
      {"every record reads", "BTC", R"("size": 30)", R"("size": 30)", "", {"BTC_USDT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply = listed;
    reply.replace(reply.find(c.replaced), c.replaced.size(), c.with);
    fake_.serve("GET", "/api/v4/futures/usdt/positions", reply);
    zt_core::log::ScopedCapture capture{"zt_exchanges", zt_core::log::Level::Warn};
    auto positions = zt_core::block_on(client_->get_open_positions(CurrencyPair::make(c.asked, "USDT"), std::nullopt));
    if (!c.error.empty()) {
      ASSERT_FALSE(positions.has_value()) << positions->size() << " positions returned";
      // A reply that does not read, as one read whole would fail.
      EXPECT_TRUE(positions.error().message().starts_with("Type: ParsingError Message: " + c.error))
          << positions.error().message();
      continue;
    }
    ASSERT_TRUE(positions.has_value()) << positions.error().debug();
    std::vector<std::string> contracts;
    for (const UnifiedPosition& position : *positions)
      contracts.push_back(position.symbol.symbol_by_exchange(Exchange::GateIoLinear));
    EXPECT_EQ(contracts, c.positions);
    const auto warned = capture.sink().texts();
    ASSERT_EQ(warned.size(), c.replaced == c.with ? 0U : 1U) << testing::PrintToString(warned);
    if (!warned.empty()) EXPECT_NE(warned[0].find(" left out: record "), std::string::npos) << warned[0];
  }
}

TEST_F(GateIoLinearOrders, UnifiedFaceAndFactory) {
  auto unified = zt_core::domain::exchanges::rest_caller::make_unified<linear::Client>(client_);
  auto created = zt_core::block_on(unified->unified_create_order(limit(OrderSide::Buy, 0.01, 30000)));
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  EXPECT_EQ(created->exchange, Exchange::GateIoLinear);
  EXPECT_EQ(created->exchange_order_id.value, "15675394");
  const std::string orig = zt_core::json::to_string(created->orig);
  EXPECT_TRUE(orig.starts_with(R"({"auto_size":null,"close":null,"contract":"BTC_USDT",)")) << orig;
  EXPECT_NE(orig.find(R"("price":"30000")"), std::string::npos) << orig;

  auto book = zt_core::block_on(unified->unified_order_book_snapshot(CurrencyPair::make("BTC", "USDT"), std::nullopt));
  ASSERT_FALSE(book.has_value());
  EXPECT_EQ(book.error().to_string(),
            "An error occurred while calling the exchange's rest API: GateIoLinear does not support get_order_book_snapshot");
  auto cancel_batch = zt_core::block_on(unified->unified_batch_cancel_order({}));
  ASSERT_FALSE(cancel_batch.has_value());
  EXPECT_TRUE(cancel_batch.error().to_string().ends_with("GateIoLinear has yet to implement cancel_batch_order"));

  auto credentials = ExchangeCredentials::from_exchange_public(Exchange::GateIoLinear, Environment::Mainnet,
                                                               std::string{kKey}, std::string{kSecret}, "");
  auto rest = zt_core::block_on(zt_exchanges::client::Client::unified_rest_client(credentials, make_shared_cache(10)));
  ASSERT_TRUE(rest.has_value()) << rest.error().debug();
  EXPECT_EQ((*rest)->exchange(), Exchange::GateIoLinear);
  EXPECT_EQ((*rest)->client_id(), "gateio-linear_contract");
}


// The positions, 100 a page by "offset", of a list that moves between the first page and the second: 99 of
// contracts the client has not loaded (left out, each named), then BTC_USDT at the first page's edge and ETH_USDT
// on the second. A position of a new contract listed first shifts BTC_USDT onto the second page, and a position
// closed on the first page shifts ETH_USDT onto the first, past the walk. Before, the first listed BTC_USDT twice
// and the second told ETH_USDT flat, the list saying nothing of either.
TEST_F(GateIoLinearQueries, PositionsOfAListThatMovesAreListedOnceAndNoneToldFlat) {
  enum class Move { Opened, Closed };
  for (const Move move : {Move::Opened, Move::Closed}) {
    SCOPED_TRACE(move == Move::Opened ? "a position opened" : "a position closed");
    auto fixture_records = zt_core::json::from_str<zt_core::json::Value>(
        fixture("http_get_api_v4_futures_usdt_positions.json"));
    ASSERT_TRUE(fixture_records.has_value());
    const auto& two = fixture_records->as_array();
    const auto of = [&](std::string contract) {
      zt_core::json::Value record = two[0];
      record.as_object()["contract"] = zt_core::json::Value{std::move(contract)};
      return record;
    };
    auto positions = std::make_shared<std::vector<zt_core::json::Value>>();
    for (int i = 0; i < 99; ++i) positions->push_back(of("X" + std::to_string(i) + "_USDT"));
    positions->push_back(two[0]);
    positions->push_back(two[1]);
    auto requests = std::make_shared<std::size_t>(0);
    fake_.on("GET", "/api/v4/futures/usdt/positions", [=](const RecordedRequest& r) {
      if ((*requests)++ == 1) {
        if (move == Move::Opened) positions->insert(positions->begin(), of("NEW_USDT"));
        if (move == Move::Closed) positions->erase(positions->begin());
      }
      const std::size_t offset = std::stoul(gateio_test::FakeGateIo::query_value(r.query, "offset").value_or("0"));
      zt_core::json::Value::Array page;
      for (std::size_t i = offset; i < positions->size() && i < offset + 100; ++i) page.push_back((*positions)[i]);
      return FakeReply::json(zt_core::json::to_string(zt_core::json::Value{std::move(page)}));
    });
    auto listed = zt_core::block_on(client_->get_open_positions(std::nullopt, std::nullopt));
    ASSERT_TRUE(listed.has_value()) << listed.error().debug();
    std::multiset<std::string> held;
    for (const auto& position : *listed) held.insert(position.symbol.base + "_" + position.symbol.quote);
    for (const auto& out : listed->left_out())
      if (!out.symbol.empty()) held.insert(out.symbol);
    for (const std::string& symbol : held) EXPECT_EQ(held.count(symbol), 1U) << symbol << " listed twice";
    for (const std::string_view symbol : {"BTC_USDT", "ETH_USDT"})
      EXPECT_TRUE(held.contains(std::string{symbol}) || listed->may_hold(symbol)) << symbol << " told flat";
  }
}

}  // namespace
}  // namespace gateio_linear_test
