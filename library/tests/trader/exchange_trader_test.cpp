// The live trader against a fake Bybit: REST requests are checked as Bybit checks them (key, signature, category),
// the private order stream by a fake websocket endpoint that verifies the authentication signature.
#include "kestrelia/trader/exchange_trader.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "binance/inverse/fake_binance_inverse.hpp"
#include "binance/option/fake_binance_option.hpp"
#include "gateio/linear/fake_gateio_linear.hpp"
#include "bybit/ws/records.hpp"
#include "support/fake_bybit_account.hpp"
#include "trader/exchange/order_updates.hpp"
#include "zt_core/call_scope.hpp"
#include "zt_core/client/ws/transport_error.hpp"
#include "zt_core/json/node.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/text/float.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_ws_server.hpp"
#include "zt_testing/reference_signers.hpp"
#include "zt_testing/support.hpp"

namespace exchange_trader_test {
namespace {

using namespace std::chrono_literals;
using kestrelia::trader::ExchangeTrader;
using kestrelia::trader::ExchangeTraderOptions;
using zt_core::domain::exchanges::entities::CancelAllOrdersRequest;
using zt_core::domain::exchanges::entities::CancelOrderRequest;
using zt_core::domain::exchanges::entities::ClientOrderId;
using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::Direction;
using zt_core::domain::exchanges::entities::Environment;
using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::ExchangeCredentials;
using zt_core::domain::exchanges::entities::OrderId;
using zt_core::domain::exchanges::entities::OrderRequest;
using zt_core::domain::exchanges::entities::OrderSide;
using zt_core::domain::exchanges::entities::OrderStatus;
using zt_core::domain::exchanges::entities::OrderType;
using zt_core::domain::exchanges::entities::UnifiedOrderUpdate;
using zt_core::log::Level;
using kestrelia::testing::FakeAccount;
using kestrelia::testing::verified_login;
using zt_testing::FakeWsServer;
using zt_testing::WsFrame;
using zt_testing::WsStep;
namespace private_ = bybit::ws::models::private_;

const std::string kCandles = "candles-1m-BTC/USDT-bybit|Normalized";
const CurrencyPair kBtc = CurrencyPair::make("BTC", "USDT");

kestrelia::strategy::LiveStrategyParams params(bool hedge_mode = false, std::uint64_t active_order_interval = 0) {
  kestrelia::strategy::LiveStrategyParams p;
  p.candle_topics = {kCandles};
  p.hedge_mode = hedge_mode;
  p.active_order_interval = active_order_interval;
  return p;
}

std::unique_ptr<ExchangeTrader> build(const FakeAccount& fake, kestrelia::strategy::LiveStrategyParams p = params(),
                                      ExchangeTraderOptions options = {}) {
  auto trader = zt_core::block_on(ExchangeTrader::create(fake.credentials(), nullptr, std::move(p), options));
  if (!trader) throw std::runtime_error(trader.error().debug());
  return std::move(*trader);
}

// ---- construction --------------------------------------------------------------------------------------------

TEST(ExchangeTraderTest, BuildsABybitLinearTraderFromSignedAccountQueries) {
  FakeAccount fake;
  auto trader = build(fake);

  EXPECT_TRUE(trader->unified_margin_v1());  // the account information reports status 4
  EXPECT_FALSE(trader->is_local());
  const auto& state = trader->state();
  EXPECT_EQ(state.exchange, Exchange::BybitLinear);
  EXPECT_EQ(state.symbols, std::vector<CurrencyPair>{kBtc});
  ASSERT_EQ(state.available_balances.size(), 1u);
  EXPECT_EQ(state.available_balances[0].value, 10000.0);
  EXPECT_EQ(state.symbol_info.at(kBtc).qty_step, 0.001);
  EXPECT_EQ(state.symbol_info.at(kBtc).tick_size, 0.1);
  EXPECT_TRUE(state.market.contains(kBtc));
  EXPECT_TRUE(state.trades.contains(kBtc));
  const auto positions = fake.requests_to("/v5/position/list");
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_NE(positions[0].query.find("symbol=BTCUSDT"), std::string::npos);

  const std::string debug = trader->debug();
  EXPECT_NE(debug.find("ExchangeTrader { rest: "), std::string::npos);
  EXPECT_NE(debug.find("cache: \"Cache\", state: \"TraderState\" }"), std::string::npos);
  EXPECT_EQ(debug.find(bybit_test::kSecret), std::string::npos);
  EXPECT_FALSE(trader->local_states());
}

TEST(ExchangeTraderTest, ComparesTheAccountPositionModeWithItsOwnHedgeMode) {
  struct Case {
    int position_index;  // -1: Bybit lists no position record
    bool hedge_mode;
    std::string error;  // empty: built
  };
  const std::vector<Case> cases{
      {0, false, ""},
      {1, true, ""},
      {2, false, "User's account Position Mode is contradicting. (Currently in Hedge mode.)"},
      {0, true, "Contradicting . (Currently in One-Way mode.)"},
      {-1, true, ""},
  };
  FakeAccount fake;
  for (const Case& c : cases) {
    fake.position_index = c.position_index;
    auto trader = zt_core::block_on(ExchangeTrader::create(fake.credentials(), nullptr, params(c.hedge_mode)));
    if (c.error.empty()) {
      EXPECT_TRUE(trader) << c.position_index << " " << c.hedge_mode << ": " << trader.error().message();
      if (trader) {
        EXPECT_EQ((*trader)->hedge_mode(), c.hedge_mode);
      }
    } else {
      ASSERT_FALSE(trader) << c.position_index;
      EXPECT_EQ(trader.error().message(), c.error);
    }
  }
}

TEST(ExchangeTraderTest, BuildsOtherExchangesOnTheirOwnSymbolsWithoutBybitChecks) {
  zt_core::log::ScopedCapture capture{"kestrelia::trader::exchange_trader", Level::Warn};
  binance_test::FakeBinance fake;
  fake.serve("GET", "/dapi/v1/exchangeInfo", binance_inverse_test::fixture(binance_inverse_test::kExchangeInfo));
  auto p = params();
  p.candle_topics = {"candles-1m-BTC/USD-binance_inverse"};
  auto credentials = ExchangeCredentials::from_exchange_public(Exchange::BinanceInverse, Environment::Mainnet,
                                                               std::string{binance_test::kKey},
                                                               std::string{binance_test::kSecret});
  auto trader = zt_core::block_on(ExchangeTrader::create(credentials, nullptr, p));
  ASSERT_TRUE(trader) << trader.error().message();
  // COIN-M lists BTCUSD_PERP: the pair is found under Binance's own symbol text.
  EXPECT_EQ((*trader)->state().symbol_info.at(CurrencyPair::make("BTC", "USD")).symbol, CurrencyPair::make("BTC", "USD"));
  EXPECT_FALSE((*trader)->unified_margin_v1());
  EXPECT_TRUE(capture.sink().contains("Exchange selected is not supported as of now, defaulting to UnifiedRestClient"));

  auto updates = zt_core::block_on((*trader)->subscribe_order_update());
  ASSERT_FALSE(updates);
  EXPECT_EQ(updates.error().message(), "binance_inverse is not supported at the moment");
}

TEST(ExchangeTraderTest, RefusesWhatItCannotBuild) {
  FakeAccount fake;
  auto unknown = params();
  unknown.candle_topics = {"candles-1m-SHIB/EUR-bybit"};
  auto trader = zt_core::block_on(ExchangeTrader::create(fake.credentials(), nullptr, unknown));
  ASSERT_FALSE(trader);
  EXPECT_EQ(trader.error().message().rfind("Failed to retrieve symbol info for SHIB/EUR", 0), 0u)
      << trader.error().message();

  auto no_pair = params();
  no_pair.candle_topics = {"candles-1m"};
  EXPECT_FALSE(zt_core::block_on(ExchangeTrader::create(fake.credentials(), nullptr, no_pair)));
}

TEST(ExchangeTraderTest, RechecksThePositionModeOnceAndLogsAContradiction) {
  zt_core::log::ScopedCapture capture{"kestrelia::trader::exchange_trader", Level::Warn};
  FakeAccount fake;
  ExchangeTraderOptions options;
  options.recheck_delay = 50ms;
  auto trader = build(fake, params(), options);
  fake.position_index = 2;  // switched to hedge mode after construction

  ASSERT_TRUE(zt_testing::wait_until([&] {
    return capture.sink().contains(
        "Contradicting account position modes. Assigned mode: 'One Way', Account mode: 'Hedge'");
  }));
  for (const auto& record : capture.sink().records()) {
    if (record.message.find("Contradicting") != std::string::npos) {
      EXPECT_EQ(record.level, Level::Error);
    }
  }
  EXPECT_EQ(fake.requests_to("/v5/position/list").size(), 2u);
}

TEST(ExchangeTraderTest, TicksTheActiveOrdersAndStopsWithTheTrader) {
  FakeAccount fake;
  ExchangeTraderOptions options;
  options.minute = 20ms;
  auto trader = build(fake, params(false, 1), options);
  auto ticks = zt_core::block_on(trader->subscribe_active_order_interval());
  ASSERT_TRUE(ticks);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(zt_core::block_on(ticks->recv()));

  // Without an interval no tick comes, and the channel stays open while the trader lives.
  auto quiet = build(fake, params(false, 0));
  auto none = zt_core::block_on(quiet->subscribe_active_order_interval());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->try_recv());

  trader.reset();
  // Once the trader is gone its channel closes: the subscriber is told instead of waiting for ever.
  for (;;) {
    auto next = zt_core::block_on(ticks->recv());
    if (!next) break;
  }
}

// ---- orders and queries ----------------------------------------------------------------------------------------

TEST(ExchangeTraderTest, PlacesOrdersCutTowardZeroWithTheBrokerCode) {
  FakeAccount fake;
  auto trader = build(fake);
  zt_testing::ScopedEnv broker{"BYBIT_BROKER_CODE", "broker-7"};

  OrderRequest order;
  order.currency_pair = kBtc;
  order.order_type = OrderType::limit();
  order.quantity = 0.123456;
  order.price = 29999.99;
  order.extra_params = kestrelia::trader::ExtraParams{{"Referer", "caller"}};
  auto placed = zt_core::block_on(trader->place_order(order));
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(placed->exchange_order_id.value, "1321003749386327552");

  OrderRequest stop = order;
  stop.order_type = OrderType::stop_market(Direction::Down, 101.256);
  stop.extra_params.reset();
  stop.client_order_id = ClientOrderId{"mine-1"};
  ASSERT_TRUE(zt_core::block_on(trader->place_order(stop)));

  const auto sent = fake.requests_to("/v5/order/create");
  ASSERT_EQ(sent.size(), 2u);
  auto limit = zt_core::json::Document::parse(sent[0].body);
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->root().find("qty").as_str(), "0.123");
  EXPECT_EQ(limit->root().find("price").as_str(), "29999.9");
  EXPECT_FALSE(std::string{limit->root().find("orderLinkId").as_str()}.empty());  // a fresh client order id
  EXPECT_EQ(sent[0].header("referer").value_or(""), "broker-7");
  auto stop_sent = zt_core::json::Document::parse(sent[1].body);
  ASSERT_TRUE(stop_sent);
  EXPECT_EQ(stop_sent->root().find("triggerPrice").as_str(), "101.2");
  EXPECT_EQ(stop_sent->root().find("orderLinkId").as_str(), "mine-1");
  EXPECT_EQ(sent[1].header("referer").value_or(""), "broker-7");

  // A pair the trader was not built for is refused before anything is sent.
  order.currency_pair = CurrencyPair::make("ETH", "USDT");
  EXPECT_FALSE(zt_core::block_on(trader->place_order(order)));
  EXPECT_EQ(fake.requests_to("/v5/order/create").size(), 2u);

  // A quantity goes through the pair's lot step: cut, then refused unsent where the cut lies outside the pair's
  // bounds, in the connector's words and naming what was passed; less than a lot above the most an order takes
  // goes out as the most.
  struct Case {
    double quantity;
    std::string error;
  };
  const Case refused[] = {
      {0.0001, "The quantity is invalid: 0.0001, quantity must be within: 0.001, and: 100.0"},
      {0.0009999, "The quantity is invalid: 0.0009999, quantity must be within: 0.001, and: 100.0"},
      {100.001, "The quantity is invalid: 100.001, quantity must be within: 0.001, and: 100.0"},
      {0.0, "The quantity is invalid: 0.0, quantity must be finite and greater than: 0.0"},
  };
  order.currency_pair = kBtc;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.quantity);
    order.quantity = c.quantity;
    auto placing = zt_core::block_on(trader->place_order(order));
    ASSERT_FALSE(placing);
    EXPECT_EQ(placing.error().message(), c.error);
  }
  EXPECT_EQ(fake.requests_to("/v5/order/create").size(), 2u);
  order.quantity = 100.0004;
  ASSERT_TRUE(zt_core::block_on(trader->place_order(order)));
  const auto at_most = fake.requests_to("/v5/order/create");
  ASSERT_EQ(at_most.size(), 3u);
  auto most = zt_core::json::Document::parse(at_most[2].body);
  ASSERT_TRUE(most);
  EXPECT_EQ(most->root().find("qty").as_str(), "100");
}

// An extra parameter that is no finite number is refused before anything is sent, naming it, whatever the
// connector would do with it: Bybit's "triggerPrice" would go out as the caller's text. The exits the trader puts
// on the tick itself are refused as exits.
TEST(ExchangeTraderTest, RefusesAnExtraParameterThatIsNoFiniteNumberUnsent) {
  FakeAccount fake;
  auto trader = build(fake);
  OrderRequest order;
  order.currency_pair = kBtc;
  order.order_type = OrderType::limit();
  order.quantity = 0.01;
  order.price = 30000;
  struct Case {
    std::string key;
    std::string value;
    std::string refusal;
  };
  const Case cases[] = {
      {"triggerPrice", "NaN", R"(The extra parameter triggerPrice is invalid: "NaN", it must be a finite number)"},
      {"slLimitPrice", "1e400", R"(The extra parameter slLimitPrice is invalid: "1e400", it must be a finite number)"},
      {"tpLimitPrice", "-Infinity",
       R"(The extra parameter tpLimitPrice is invalid: "-Infinity", it must be a finite number)"},
      {"takeProfit", "NaN", "[PLACE_ORDER] Invalid take-profit"},
      {"stopLoss", "inf", "[PLACE_ORDER] Invalid stop-loss"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    order.extra_params = kestrelia::trader::ExtraParams{{c.key, c.value}};
    auto placing = zt_core::block_on(trader->place_order(order));
    ASSERT_FALSE(placing);
    EXPECT_EQ(placing.error().message(), c.refusal);
  }
  EXPECT_TRUE(fake.requests_to("/v5/order/create").empty());
  order.extra_params = kestrelia::trader::ExtraParams{{"takeProfit", "30100.5"}};
  ASSERT_TRUE(zt_core::block_on(trader->place_order(order)));
  EXPECT_EQ(fake.requests_to("/v5/order/create").size(), 1u);
}

// The trader's own cut takes the market's lot step, not its least's places (DOGEUSDT listed with a least of 1
// and a step of 0.1 takes 1.5), and holds a market order to the market-order most ("maxMktOrderQty" 50 of
// BTCUSDT under its "maxOrderQty" 100), so what it records is what the connector sends.
TEST(ExchangeTraderTest, CutsWithTheMarketsLotStepAndHoldsMarketOrdersToTheirMost) {
  FakeAccount fake;
  std::string lots = kestrelia::testing::fixture("http_get_market_instruments_info_linear_lots.json");
  const std::string doge_step = R"("qtyStep": "1",)";
  ASSERT_NE(lots.find(doge_step), std::string::npos);
  lots.replace(lots.find(doge_step), doge_step.size(), R"("qtyStep": "0.1",)");
  fake.rest.serve("GET", "/v5/market/instruments-info", lots);
  auto p = params();
  p.candle_topics.push_back("candles-1m-DOGE/USDT-bybit|Normalized");
  auto trader = build(fake, p);

  OrderRequest order;
  order.currency_pair = CurrencyPair::make("DOGE", "USDT");
  order.order_type = OrderType::limit();
  order.quantity = 1.55;
  order.price = 0.1;
  ASSERT_TRUE(zt_core::block_on(trader->place_order(order)));
  const auto sent = fake.requests_to("/v5/order/create");
  ASSERT_EQ(sent.size(), 1u);
  auto body = zt_core::json::Document::parse(sent[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->root().find("qty").as_str(), "1.5");

  order.currency_pair = kBtc;
  order.order_type = OrderType::market();
  order.quantity = 60;
  order.price = 30000;
  auto market = zt_core::block_on(trader->place_order(order));
  ASSERT_FALSE(market);
  EXPECT_EQ(market.error().message(), "The quantity is invalid: 60.0, quantity must be within: 0.001, and: 50.0");
  order.order_type = OrderType::limit();  // a limit order's most is "maxOrderQty"
  ASSERT_TRUE(zt_core::block_on(trader->place_order(order)));
  EXPECT_EQ(fake.requests_to("/v5/order/create").size(), 2u);
}

// Serves the linear instrument list with BTCUSDT's "tickSize" (listed "0.10") as `tick`.
void serve_btc_tick(FakeAccount& fake, std::string_view tick) {
  std::string lots = kestrelia::testing::fixture("http_get_market_instruments_info_linear_lots.json");
  const std::string listed = R"("tickSize": "0.10")";
  const auto at = lots.find(listed);
  ASSERT_NE(at, std::string::npos);
  lots.replace(at, listed.size(), R"("tickSize": ")" + std::string{tick} + '"');
  fake.rest.serve("GET", "/v5/market/instruments-info", lots);
}

// An order of 0.01 BTCUSDT.
OrderRequest btc_order(OrderType type, OrderSide side, double price) {
  OrderRequest order;
  order.currency_pair = kBtc;
  order.order_type = type;
  order.side = side;
  order.quantity = 0.01;
  order.price = price;
  return order;
}

// The body of the one order request `order` sends through `trader`; nothing, the failure recorded, where it sends
// none or one that does not read.
std::optional<zt_core::json::Document> sent_body(const FakeAccount& fake, ExchangeTrader& trader,
                                                 const OrderRequest& order) {
  const std::size_t before = fake.requests_to("/v5/order/create").size();
  auto placed = zt_core::block_on(trader.place_order(order));
  const auto sent = fake.requests_to("/v5/order/create");
  if (!placed || sent.size() != before + 1) {
    ADD_FAILURE() << (placed ? "no order request went out" : placed.error().message());
    return std::nullopt;
  }
  auto body = zt_core::json::Document::parse(sent.back().body);
  if (!body) ADD_FAILURE() << "the order request does not read: " << sent.back().body;
  return body ? std::optional{std::move(*body)} : std::nullopt;
}

// A live run's prices go on the market's tick as a backtest's do, in exact decimals: BTCUSDT listed with Bybit's
// documented "tickSize" "0.50" takes a buy limit of 30000.3 at 30000 and a sell's at 30000.5 (never beyond the
// price given), and a trigger cut toward zero; cut to the tick's decimal places each would go out between ticks.
TEST(ExchangeTraderTest, PutsPricesAndTriggersOnTheMarketsTick) {
  FakeAccount fake;
  serve_btc_tick(fake, "0.50");
  auto trader = build(fake);

  struct Case {
    OrderType type;
    OrderSide side;
    double price;
    std::string field, sent;
  };
  const Case cases[] = {
      {OrderType::limit(), OrderSide::Buy, 30000.3, "price", "30000"},
      {OrderType::limit(), OrderSide::Sell, 30000.3, "price", "30000.5"},
      {OrderType::limit(), OrderSide::Sell, 30000.5, "price", "30000.5"},
      {OrderType::stop_market(Direction::Up, 30100.7), OrderSide::Buy, 0, "triggerPrice", "30100.5"},
      {OrderType::stop_limit(Direction::Down, 29000.9), OrderSide::Sell, 28999.8, "triggerPrice", "29000.5"},
      {OrderType::stop_limit(Direction::Down, 29000.9), OrderSide::Sell, 28999.8, "price", "29000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.debug() + " " + c.field + " " + c.sent);
    OrderRequest order = btc_order(c.type, c.side, c.price);
    auto body = sent_body(fake, *trader, order);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->root().find(c.field).as_str(), c.sent);
  }
}

// Every price a live order carries goes on the tick by the simulator's rule, its take-profit and stop-loss too,
// each where its closing limit would rest (a long's on BTCUSDT's "0.10": 30100.55 sells at 30100.6, 29900.45
// stops at 29900.5; a short's buy below), and a price a float's residue from a tick (30000 + 7 × 0.1 is
// 30000.69999999999) on that tick, where cut to the side's way it would go a whole tick off.
TEST(ExchangeTraderTest, PutsEveryPriceOfAnOrderOnTheTickItMeans) {
  FakeAccount fake;
  auto trader = build(fake);
  double seven_tenths = 30000;
  for (int i = 0; i < 7; ++i) seven_tenths += 0.1;
  const auto exits = [](std::string take_profit, std::string stop_loss) {
    return kestrelia::trader::ExtraParams{
        {"takeProfit", std::move(take_profit)}, {"stopLoss", std::move(stop_loss)}, {"tpslMode", "partial"}};
  };
  struct Case {
    OrderType type;
    OrderSide side;
    double price;
    kestrelia::trader::ExtraParams extra;
    std::map<std::string, std::string> sent;  // field: value as sent
  };
  const Case cases[] = {
      {OrderType::limit(), OrderSide::Buy, 30000, exits("30100.55", "29900.45"),
       {{"price", "30000"}, {"takeProfit", "30100.6"}, {"stopLoss", "29900.5"}}},
      {OrderType::limit(), OrderSide::Sell, 30000, exits("29900.45", "30100.55"),
       {{"price", "30000"}, {"takeProfit", "29900.4"}, {"stopLoss", "30100.5"}}},
      {OrderType::market(), OrderSide::Buy, 0, exits("30100.69999999999", "29900.000000000004"),
       {{"takeProfit", "30100.7"}, {"stopLoss", "29900"}}},
      {OrderType::limit(), OrderSide::Buy, seven_tenths, {}, {{"price", "30000.7"}}},
      {OrderType::limit(), OrderSide::Sell, 30000.700000000004, {}, {{"price", "30000.7"}}},
      {OrderType::stop_market(Direction::Up, seven_tenths), OrderSide::Buy, 0, {}, {{"triggerPrice", "30000.7"}}},
      // Between ticks, however near one: the side's rule.
      {OrderType::limit(), OrderSide::Buy, 30000.09999999, {}, {{"price", "30000"}}},
      {OrderType::stop_market(Direction::Up, 42198.34999999999), OrderSide::Buy, 0, {}, {{"triggerPrice", "42198.3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.debug() + " " + std::string{to_string(c.side)} + " " + zt_core::text::debug_float(c.price));
    OrderRequest order = btc_order(c.type, c.side, c.price);
    if (!c.extra.empty()) order.extra_params = c.extra;
    auto body = sent_body(fake, *trader, order);
    ASSERT_TRUE(body);
    for (const auto& [field, value] : c.sent) EXPECT_EQ(body->root().find(field).as_str(), value) << field;
  }

  // An exit that is no price above 0 is refused unsent, named.
  OrderRequest order = btc_order(OrderType::limit(), OrderSide::Buy, 30000);
  order.extra_params = exits("NaN", "29900");
  const std::size_t before = fake.requests_to("/v5/order/create").size();
  auto refused = zt_core::block_on(trader->place_order(order));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "[PLACE_ORDER] Invalid take-profit");
  EXPECT_EQ(fake.requests_to("/v5/order/create").size(), before);
}

// A tick of 0 where the venue does not list one so (Bybit lists a tick above 0 for every instrument) is refused
// as a negative tick is, before anything is sent, rather than sending every price as given.
TEST(ExchangeTraderTest, RefusesATickOfZeroItsVenueDoesNotListAsNoTick) {
  FakeAccount fake;
  serve_btc_tick(fake, "0");
  auto trader = build(fake);
  for (const OrderSide side : {OrderSide::Buy, OrderSide::Sell}) {
    auto placed = zt_core::block_on(trader->place_order(btc_order(OrderType::limit(), side, 30000.37)));
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().message(), "[PLACE_ORDER] Invalid price");
    ASSERT_NE(placed.error().cause(), nullptr);
    EXPECT_EQ(placed.error().cause()->message(), "invalid price tick: 0, the step must be a finite number above 0");
  }
  EXPECT_TRUE(fake.requests_to("/v5/order/create").empty());
}

TEST(ExchangeTraderTest, CancelsAndAnswersQueriesLoggingConnectorErrors) {
  zt_core::log::ScopedCapture capture{"kestrelia::utils", Level::Error};
  FakeAccount fake;
  auto trader = build(fake);

  const OrderId id{zt_core::domain::exchanges::entities::ExchangeOrderId{"c6f055d9"}};
  auto cancelled = zt_core::block_on(trader->cancel_order(CancelOrderRequest{kBtc, id, std::nullopt}));
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(cancelled->exchange, Exchange::BybitLinear);
  EXPECT_EQ(cancelled->exchange_order_id.value, "c6f055d9-7f21-4079-913d-e6523a9cfffa");
  EXPECT_TRUE(cancelled->orig.is_null());

  auto balance = zt_core::block_on(trader->get_current_available_balance(kBtc));
  const auto wallet = fake.requests_to("/v5/account/wallet-balance");
  ASSERT_EQ(wallet.size(), 1u);
  EXPECT_NE(wallet[0].query.find("accountType=UNIFIED"), std::string::npos);
  EXPECT_NE(wallet[0].query.find("coin=USDT"), std::string::npos);
  ASSERT_TRUE(balance) << balance.error().message();

  auto orders = zt_core::block_on(trader->get_open_orders(kBtc, std::nullopt));
  ASSERT_TRUE(orders) << orders.error().message();
  EXPECT_FALSE(orders->read().empty());
  auto positions = zt_core::block_on(trader->get_open_positions(kBtc, std::nullopt));
  ASSERT_TRUE(positions) << positions.error().message();
  EXPECT_FALSE(positions->read().empty());
  EXPECT_NE(fake.requests_to("/v5/order/realtime").at(0).query.find("symbol=BTCUSDT"), std::string::npos);

  fake.rest.server().route("POST", "/v5/order/cancel-all", [](const zt_testing::RecordedRequest&) {
    return bybit_test::bybit_error(110001, "order not exists or too late to cancel");
  });
  auto all = zt_core::block_on(trader->cancel_all_orders(CancelAllOrdersRequest{kBtc, std::nullopt}));
  ASSERT_FALSE(all);
  EXPECT_TRUE(capture.sink().contains(all.error().message()));
}

// ---- streams ---------------------------------------------------------------------------------------------------

std::string order_frame(const bybit_test::Members& members) {
  return bybit_test::data_frame("order.linear", {bybit_test::object(members)});
}

TEST(ExchangeTraderTest, OpensOnePrivateOrderStreamForAllSubscribersAndClosesItWithTheTrader) {
  FakeAccount fake;
  auto trader = build(fake);
  auto first = zt_core::block_on(trader->subscribe_order_update());
  ASSERT_TRUE(first) << first.error().message();
  auto second = zt_core::block_on(trader->subscribe_order_update());
  ASSERT_TRUE(second);
  ASSERT_TRUE(fake.stream.wait_for_connections(1));
  ASSERT_TRUE(fake.stream.wait_for([](const FakeWsServer& s) { return s.connections().at(0).messages().size() >= 2; }));
  const auto connection = fake.stream.connections().at(0);
  EXPECT_TRUE(verified_login(connection.messages().at(0)));
  EXPECT_EQ(connection.messages().at(1), R"({"args":["order.linear"],"op":"subscribe"})");

  auto record = bybit_test::with(bybit_test::order_members(), "avgPrice", R"("30001")");
  record = bybit_test::with(record, "positionIdx", "1");
  ASSERT_TRUE(fake.stream.send(1, WsStep::text(order_frame(record))));
  for (auto* rx : {&*first, &*second}) {
    auto update = zt_core::block_on(rx->recv());
    ASSERT_TRUE(update);
    EXPECT_EQ(update->symbol, kBtc);
    EXPECT_EQ(update->status, OrderStatus::Created);  // "New"
    EXPECT_EQ(update->price, 30001.0);
    EXPECT_TRUE(update->is_hedge_mode);
    EXPECT_EQ(update->client_order_id, "link-1");
    EXPECT_FALSE(rx->try_recv());  // once, not once per subscription
  }
  EXPECT_EQ(fake.stream.connections().size(), 1u);

  trader.reset();
  EXPECT_TRUE(fake.stream.wait_for([](const FakeWsServer& s) { return !s.connections().at(0).open; }));
}

// Subscribers leave and traders close as a matter of course: neither is a failure. A stream that ends under a
// subscriber still waiting on it is one.
TEST(ExchangeTraderTest, ASubscriberLeavingAndTheTraderClosingEndQuietly) {
  zt_core::log::ScopedCapture capture{"", Level::Debug};
  FakeAccount fake;
  auto trader = build(fake);
  {
    auto kept = zt_core::block_on(trader->subscribe_order_update());
    ASSERT_TRUE(kept);
    (void)zt_core::block_on(trader->subscribe_order_update());  // a subscription dropped at once
    ASSERT_TRUE(fake.stream.wait_for_connections(1));
    capture.sink().clear();
    ASSERT_TRUE(fake.stream.send(1, WsStep::text(order_frame(bybit_test::order_members()))));
    ASSERT_TRUE(zt_core::block_on(kept->recv()));
    EXPECT_TRUE(zt_testing::wait_until([&] {
      return capture.sink().contains(
          "Failed to forward order update to client's order update channel: channel closed after its subscriber left");
    }));
  }
  trader.reset();
  EXPECT_TRUE(fake.stream.wait_for([](const FakeWsServer& s) { return !s.connections().at(0).open; }));
  // The stream's sender task ends last, once the reader has let the stream go.
  EXPECT_TRUE(zt_testing::wait_until(
      [&] { return capture.sink().contains("Websocket sender task has been exited: its stream was dropped"); }));
  for (const auto& record : capture.sink().records())
    EXPECT_GT(record.level, Level::Warn) << record.target << ": " << record.text();

  auto closed_under = build(fake);
  auto waiting = zt_core::block_on(closed_under->subscribe_order_update());
  ASSERT_TRUE(waiting);
  closed_under.reset();
  EXPECT_EQ(zt_core::block_on(waiting->recv()).error().kind, zt_core::sync::RecvError::Kind::Closed);
  EXPECT_TRUE(zt_testing::wait_until(
      [&] { return capture.sink().contains("Failed to receive order update from ExchangeTrader: channel closed"); }));
}

TEST(ExchangeTraderTest, StreamsOrdersOfPairsItWasNotBuiltFor) {
  FakeAccount fake;
  auto trader = zt_core::block_on(ExchangeTrader::for_account(Exchange::BybitLinear, std::string{bybit_test::kKey},
                                                              std::string{bybit_test::kSecret}, Environment::Testnet,
                                                              false));
  ASSERT_TRUE(trader) << trader.error().message();
  EXPECT_TRUE((*trader)->state().symbols.empty());
  auto updates = zt_core::block_on((*trader)->subscribe_order_update());
  ASSERT_TRUE(updates) << updates.error().message();
  ASSERT_TRUE(fake.stream.wait_for_connections(1));
  EXPECT_EQ(fake.stream.connections().at(0).target, "/v5/private");
  // A record that cannot become an update is logged, and the stream goes on with the next one.
  zt_core::log::ScopedCapture capture{"kestrelia::trader::exchange_trader", Level::Warn};
  auto unknown = bybit_test::with(bybit_test::order_members(), "orderType", R"("UNKNOWN")");
  ASSERT_TRUE(fake.stream.send(1, WsStep::text(order_frame(unknown))));
  ASSERT_TRUE(fake.stream.send(1, WsStep::text(order_frame(bybit_test::order_members()))));
  auto update = zt_core::block_on(updates->recv());
  ASSERT_TRUE(update);
  EXPECT_EQ(update->symbol, kBtc);
  EXPECT_EQ(update->size, 0.01);
  EXPECT_TRUE(capture.sink().contains(
      R"(order of "BTCUSDT" left out: order o-1 (link-1): order type UNKNOWN cannot be tracked)"));
}

// One record of a frame that does not read or convert (a contract listed since, a value the venue added, a figure
// that is no finite decimal) leaves the rest of the frame delivered, with one warning per contract however often
// the venue pushes it: on_order_update never sees a filled or remaining size of inf.
TEST(ExchangeTraderTest, AFrameLeavesOutTheRecordsItCannotTakeWithOneWarningPerContract) {
  FakeAccount fake;
  auto trader = build(fake);
  auto updates = zt_core::block_on(trader->subscribe_order_update());
  ASSERT_TRUE(updates) << updates.error().message();
  ASSERT_TRUE(fake.stream.wait_for_connections(1));
  zt_core::log::ScopedCapture capture{"kestrelia::trader::exchange_trader", Level::Warn};
  using bybit_test::with;
  const auto unknown = with(with(bybit_test::order_members(), "symbol", R"("FOOBAR")"), "orderId", R"("o-x")");
  const auto malformed = with(with(bybit_test::order_members(), "symbol", R"("ETHUSDT")"), "qty", R"("0.0l")");
  const auto endless = with(with(bybit_test::order_members(), "symbol", R"("XRPUSDT")"), "cumExecQty", R"("inf")");
  const auto not_a_number = with(with(bybit_test::order_members(), "symbol", R"("DOGEUSDT")"), "leavesQty", R"("NaN")");
  const auto beyond = with(with(bybit_test::order_members(), "symbol", R"("ADAUSDT")"), "price", R"("1e400")");
  auto bad_fill = bybit_test::execution_members();
  bad_fill = with(with(bad_fill, "symbol", R"("SOLUSDT")"), "execQty", "1");
  for (const char* id : {"o-1", "o-2", "o-3"}) {
    const auto known = with(bybit_test::order_members(), "orderId", std::string{"\""} + id + "\"");
    ASSERT_TRUE(fake.stream.send(
        1, WsStep::text(bybit_test::data_frame(
               "order.linear", {bybit_test::object(unknown), bybit_test::object(malformed), bybit_test::object(endless),
                                bybit_test::object(not_a_number), bybit_test::object(beyond),
                                bybit_test::object(known)}))));
    ASSERT_TRUE(fake.stream.send(1, WsStep::text(bybit_test::data_frame(
                                        "execution.linear", {bybit_test::object(bad_fill),
                                                             bybit_test::object(bybit_test::execution_members())}))));
    auto update = zt_core::block_on(zt_core::with_timeout(std::chrono::seconds{5}, updates->recv()));
    ASSERT_TRUE(update && *update) << id;
    EXPECT_EQ((*update)->exchange_order_id, id);
    EXPECT_EQ((*update)->symbol, kBtc);
    EXPECT_TRUE(std::isfinite((*update)->filled_size) && std::isfinite((*update)->remain_size));
  }
  const auto lines = [&](std::string_view fragment) {
    const auto texts = capture.sink().texts();
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& text) { return text.find(fragment) != std::string::npos; });
  };
  // The frames before the last order were read whole by now.
  EXPECT_EQ(lines(R"(order of "FOOBAR" left out: order o-x (link-1): no instrument information for symbol 'FOOBAR')"),
            1);
  EXPECT_EQ(lines(R"(order of "ETHUSDT" left out: record 1 (field `qty`): )"), 1);
  EXPECT_EQ(lines(R"(execution of "SOLUSDT" left out: record 0 (field `execQty`): )"), 1);
  EXPECT_EQ(lines(R"(order of "XRPUSDT" left out: record 2 (field `cumExecQty`): "inf" is not a finite number)"), 1);
  EXPECT_EQ(lines(R"(order of "DOGEUSDT" left out: record 3 (field `leavesQty`): "NaN" is not a finite number)"), 1);
  EXPECT_EQ(lines(R"(order of "ADAUSDT" left out: record 4 (field `price`): "1e400" lies beyond the range of a )"
                  R"(64-bit float)"),
            1);
  EXPECT_EQ(capture.sink().texts().size(), 6u) << testing::PrintToString(capture.sink().texts());
}

TEST(ExchangeTraderTest, RefusesStreamsItsMarketDoesNotHave) {
  zt_core::log::ScopedCapture capture{"kestrelia::utils", Level::Error};
  FakeAccount fake{"spot"};
  auto trader = zt_core::block_on(ExchangeTrader::create(fake.credentials(), nullptr, params()));
  ASSERT_TRUE(trader) << trader.error().message();
  auto positions = zt_core::block_on((*trader)->subscribe_position_update());
  ASSERT_FALSE(positions);
  EXPECT_EQ(positions.error().message(),
            "Failed creating a position listener: Unknown: Spot market does not support position listener");
  EXPECT_TRUE(capture.sink().contains(positions.error().message()));

  // The balance of a spot account is asked of its own connector, in the unified account that holds spot coins.
  auto balance = zt_core::block_on((*trader)->get_current_available_balance(kBtc));
  EXPECT_TRUE(balance) << balance.error().message();
  const auto wallet = fake.requests_to("/v5/account/wallet-balance");
  ASSERT_EQ(wallet.size(), 1u);
  EXPECT_NE(wallet[0].query.find("accountType=UNIFIED"), std::string::npos) << wallet[0].query;
}

TEST(ExchangeTraderTest, StreamsTheBybitAccountsPositionsAndWallet) {
  zt_core::log::ScopedCapture capture{"kestrelia", Level::Info};
  FakeAccount fake;
  auto trader = build(fake);
  auto positions = zt_core::block_on(trader->subscribe_position_update());
  ASSERT_TRUE(positions) << positions.error().message();
  auto wallet = zt_core::block_on(trader->subscribe_wallet_update());
  ASSERT_TRUE(wallet) << wallet.error().message();
  ASSERT_TRUE(fake.stream.wait_for_connections(2));
  const auto subscribed = [](const FakeWsServer& s) {
    int topics = 0;
    for (const auto& c : s.connections())
      for (const auto& m : c.messages())
        topics += m.find(R"("op":"subscribe")") != std::string::npos ? 1 : 0;
    return topics >= 2;
  };
  ASSERT_TRUE(fake.stream.wait_for(subscribed));

  for (std::size_t c = 1; c <= 2; ++c) {
    ASSERT_TRUE(fake.stream.send(c, WsStep::text(bybit_test::fixture("ws_position.json"))));
    ASSERT_TRUE(fake.stream.send(c, WsStep::text(bybit_test::fixture("ws_wallet.json"))));
  }
  auto list = zt_core::block_on(zt_core::with_timeout(std::chrono::seconds{5}, positions->recv()));
  ASSERT_TRUE(list.has_value() && list->has_value());
  const auto eth = std::find_if((*list)->begin(), (*list)->end(),
                                [](const auto& p) { return p.symbol == CurrencyPair::make("ETH", "USDT"); });
  ASSERT_NE(eth, (*list)->end());
  EXPECT_EQ(eth->quantity, 0.5);
  auto balances = zt_core::block_on(zt_core::with_timeout(std::chrono::seconds{5}, wallet->recv()));
  ASSERT_TRUE(balances.has_value() && balances->has_value());
  ASSERT_FALSE((*balances)->empty());
  EXPECT_EQ((*balances)->at(0).coin, "BTC");
  EXPECT_FALSE(capture.sink().contains(std::string{bybit_test::kSecret}));
}

// Five attempts 100 ms apart would end a live account stream after half a second without the exchange.
TEST(ExchangeTraderTest, TheAccountStreamsRideOutAnOutageOfTheExchange) {
  zt_core::log::ScopedCapture capture{"kestrelia::trader", Level::Info};
  FakeAccount fake;
  ExchangeTraderOptions options;
  options.reconnect_delay_unit = 2ms;
  auto trader = build(fake, params(), options);
  auto positions = zt_core::block_on(trader->subscribe_position_update());
  ASSERT_TRUE(positions) << positions.error().message();
  const auto subscribed = [](std::size_t connection) {
    return [connection](const FakeWsServer& s) {
      if (s.connections().size() < connection) return false;
      const auto messages = s.connections().at(connection - 1).messages();
      return std::any_of(messages.begin(), messages.end(),
                         [](const std::string& m) { return m.find(R"("op":"subscribe")") != std::string::npos; });
    };
  };
  ASSERT_TRUE(fake.stream.wait_for(subscribed(1)));

  // Ten refused attempts: 2, 4, 8 … 120 ms apart, about a second without the exchange.
  fake.stream.refuse_next(10, 503);
  ASSERT_TRUE(fake.stream.send(1, WsStep::drop()));
  ASSERT_TRUE(fake.stream.wait_for(subscribed(2)));
  EXPECT_EQ(fake.stream.upgrades().size(), 12u);
  ASSERT_TRUE(fake.stream.send(2, WsStep::text(bybit_test::fixture("ws_position.json"))));
  auto list = zt_core::block_on(zt_core::with_timeout(std::chrono::seconds{5}, positions->recv()));
  ASSERT_TRUE(list.has_value() && list->has_value());
  EXPECT_FALSE((*list)->empty());

  // One line when the outage starts and one when it ends, however many attempts it took. The line of its end is
  // written by the reconnection itself, which may come after the stream has handed on the update.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{5};
  while (!capture.sink().contains("position stream is connected to the exchange again") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  const std::vector<std::pair<Level, std::string>> outage{
      {Level::Warn,
       "The bybit_linear(mainnet) position stream lost its connection to the exchange; reconnecting until it is back"},
      {Level::Info, "The bybit_linear(mainnet) position stream is connected to the exchange again"}};
  std::vector<std::pair<Level, std::string>> lines;
  for (const auto& record : capture.sink().records())
    if (record.text().find("position stream") != std::string::npos) lines.emplace_back(record.level, record.text());
  EXPECT_EQ(lines, outage);
}

TEST(ExchangeTraderTest, HandsOutTheListenerStreamWhichOutlivesTheTrader) {
  zt_core::log::ScopedCapture capture{"kestrelia", Level::Info};
  binance_test::FakeBinance fake;
  FakeWsServer ws{{.script_start = zt_testing::ScriptStart::Accept}};
  zt_testing::ScopedEndpoints endpoints{"eapi.binance.com=" + fake.base_url() + ",nbstream.binance.com=" + ws.url()};
  namespace option = binance_option_test;
  fake.serve("GET", "/eapi/v1/exchangeInfo", option::fixture(option::kExchangeInfo));
  fake.serve_signed("GET", "/eapi/v1/position", option::fixture("http_get_eapi_v1_position_option.json"));
  fake.on("POST", "/eapi/v1/listenKey", [](const zt_testing::RecordedRequest&) {
    return zt_testing::FakeReply::json(R"({"listenKey":"pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf1"})");
  });
  auto trader = zt_core::block_on(ExchangeTrader::for_account(Exchange::BinanceOption, std::string{binance_test::kKey},
                                                              std::string{binance_test::kSecret}, Environment::Mainnet,
                                                              false));
  ASSERT_TRUE(trader) << trader.error().message();

  auto positions = zt_core::block_on((*trader)->subscribe_position_update());
  ASSERT_TRUE(positions) << positions.error().message();
  EXPECT_TRUE(capture.sink().contains("Subscribed to binance_option(mainnet)'s private position updates"));
  auto wallet = zt_core::block_on((*trader)->subscribe_wallet_update());
  ASSERT_FALSE(wallet);
  EXPECT_EQ(wallet.error().message(), "Failed creating a wallet listener: Unknown: This exchange is has no support yet");

  trader->reset();  // the stream holds its own credentials and cache
  ASSERT_TRUE(ws.wait_for_connections(1));
  ASSERT_TRUE(ws.send(1, WsStep::text(option::fixture("ws_account_update_option.json"))));
  auto list = zt_core::block_on(zt_core::with_timeout(std::chrono::seconds{5}, positions->recv()));
  ASSERT_TRUE(list.has_value() && list->has_value());
  EXPECT_FALSE((*list)->empty());

  // Once the caller lets go of its receiver, the listener goes and its connection with it.
  { auto gone = std::move(*positions); }
  EXPECT_TRUE(ws.wait_for([](const FakeWsServer& s) { return !s.connections().at(0).open; }));
}

// ---- outages of the order stream -------------------------------------------------------------------------------

// Order `id` (client id "link-<id>") for 0.02 BTC as the order topic and the order queries give it.
bybit_test::Members order_state(const std::string& id, const std::string& status, const std::string& filled,
                                std::uint64_t updated_ms) {
  const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  auto members = bybit_test::order_members();
  members = bybit_test::with(members, "orderId", quoted(id));
  members = bybit_test::with(members, "orderLinkId", quoted("link-" + id));
  members = bybit_test::with(members, "qty", quoted("0.02"));
  members = bybit_test::with(members, "orderStatus", quoted(status));
  members = bybit_test::with(members, "cumExecQty", quoted(filled));
  members = bybit_test::with(members, "avgPrice", quoted(filled == "0" ? "" : "30000.5"));
  return bybit_test::with(members, "updatedTime", quoted(std::to_string(updated_ms)));
}

// The same record as an entry of GET /v5/order/realtime or /v5/order/history, which name the category once.
std::string listed(const bybit_test::Members& members) {
  return bybit_test::object(bybit_test::with(members, "category", std::nullopt));
}

// A limit order for the 0.02 BTC at 30000.5 that order_state's records tell, under `link_id` when one is given.
OrderRequest limit_order(std::optional<std::string> link_id = std::nullopt) {
  OrderRequest order;
  order.currency_pair = kBtc;
  order.order_type = OrderType::limit();
  order.quantity = 0.02;
  order.price = 30000.5;
  if (link_id) order.client_order_id = ClientOrderId{std::move(*link_id)};
  return order;
}

bool subscribed_on(const FakeWsServer& s, std::size_t connection) {
  if (s.connections().size() < connection) return false;
  const auto messages = s.connections().at(connection - 1).messages();
  return std::any_of(messages.begin(), messages.end(),
                     [](const std::string& m) { return m.find(R"("op":"subscribe")") != std::string::npos; });
}

// A live trader whose order updates are booked as the live run books them, and the account it trades on, whose
// order book the order queries answer from.
struct StreamedAccount {
  explicit StreamedAccount(std::chrono::steady_clock::duration delay_unit = 2ms) {
    fake.keep_order_book();
    ExchangeTraderOptions options;
    options.reconnect_delay_unit = delay_unit;
    trader = build(fake, params(), options);
    auto subscribed = zt_core::block_on(trader->subscribe_order_update());
    if (!subscribed) throw std::runtime_error(subscribed.error().message());
    updates.emplace(std::move(*subscribed));
    auto trading = zt_core::block_on(trader->subscribe_trades());
    if (!trading) throw std::runtime_error(trading.error().message());
    trades.emplace(std::move(*trading));
    if (!fake.stream.wait_for([](const FakeWsServer& s) { return subscribed_on(s, 1); }))
      throw std::runtime_error("the order stream never subscribed");
  }

  // The next update the strategy gets, booked by the trader as the live run does before handing it on.
  std::optional<UnifiedOrderUpdate> next() {
    auto update = zt_core::block_on(zt_core::with_timeout(5s, updates->recv()));
    if (!update || !*update) return std::nullopt;
    if (auto booked = zt_core::block_on(trader->apply_order_update(**update)); !booked)
      throw std::runtime_error(booked.error().message());
    return std::move(**update);
  }

  // An order resting on the book, told by the stream.
  void rests(const std::string& id, std::uint64_t updated_ms) {
    const auto record = order_state(id, "New", "0", updated_ms);
    fake.keep(id, listed(record));
    ASSERT_TRUE(fake.stream.send(fake.stream.connections().size(), WsStep::text(order_frame(record))));
    auto update = next();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->exchange_order_id, id);
  }

  // The stream's connection drops and the exchange refuses its logins until `back` is called.
  void cut() {
    fake.refuse_logins = true;
    ASSERT_TRUE(fake.stream.send(fake.stream.connections().size(), WsStep::drop()));
    // Two refused logins: the stream is away, trying.
    const std::size_t before = fake.stream.connections().size();
    ASSERT_TRUE(fake.stream.wait_for([before](const FakeWsServer& s) { return s.connections().size() >= before + 2; }));
  }
  void back() { fake.refuse_logins = false; }

  static std::vector<std::string> texts(zt_core::log::ScopedCapture& capture) {
    std::vector<std::string> out;
    for (const auto& record : capture.sink().records())
      if (record.target.starts_with("kestrelia")) out.push_back(record.text());
    return out;
  }

  FakeAccount fake;
  std::unique_ptr<ExchangeTrader> trader;
  std::optional<kestrelia::trader::Receiver<UnifiedOrderUpdate>> updates;
  std::optional<kestrelia::trader::Receiver<kestrelia::trader::Trade>> trades;
};

// Fills, a partial fill and a cancel made while the order stream was away reach the strategy once it is back,
// oldest change first and before anything newer the stream brings; what the re-read already told is not told again.
TEST(ExchangeTraderTest, ReadsBackWhatTheOrderStreamMissedWhileItWasAway) {
  zt_core::log::ScopedCapture capture{"kestrelia::trader", Level::Info};
  StreamedAccount account;
  auto& fake = account.fake;
  auto lost = account.trader->lost_orders();
  ASSERT_TRUE(lost);
  auto lost_rx = lost->subscribe();
  for (const std::string id : {"a", "b", "c", "d"}) account.rests(id, 1000);
  account.cut();

  // Placed while the stream is away: the stream never tells of it.
  auto placed = zt_core::block_on(account.trader->place_order(limit_order()));
  ASSERT_TRUE(placed) << placed.error().message();
  const std::string e = placed->exchange_order_id.value;

  fake.keep("a", listed(order_state("a", "Filled", "0.02", 2003)));
  fake.keep("b", listed(order_state("b", "PartiallyFilled", "0.01", 2001)));
  fake.keep("c", listed(order_state("c", "Cancelled", "0", 2002)));
  fake.keep(e, listed(order_state(e, "Filled", "0.02", 2004)));
  {
    std::lock_guard lock{fake.mutex};
    fake.orders.erase("d");  // gone from the history too
    // The stream's first frame after its subscription repeats b's partial fill, which the re-read tells.
    fake.after_subscribe = {order_frame(order_state("b", "PartiallyFilled", "0.01", 2001))};
  }
  account.back();

  const std::vector<std::tuple<std::string, OrderStatus, double>> expected{
      {"b", OrderStatus::PartiallyFilled, 0.01},
      {"c", OrderStatus::Cancelled, 0.0},
      {"a", OrderStatus::Filled, 0.02},
      {e, OrderStatus::Filled, 0.02}};
  for (const auto& [id, status, filled] : expected) {
    SCOPED_TRACE(id);
    auto update = account.next();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->exchange_order_id, id);
    EXPECT_EQ(update->status, status);
    EXPECT_EQ(update->filled_size, filled);
  }
  // b stays open: the rest of it fills later, and the stream tells of that, after what it missed.
  const std::size_t now_on = fake.stream.connections().size();
  ASSERT_TRUE(fake.stream.wait_for([now_on](const FakeWsServer& s) { return subscribed_on(s, now_on); }));
  ASSERT_TRUE(fake.stream.send(now_on, WsStep::text(order_frame(order_state("b", "Filled", "0.02", 3000)))));
  auto rest_of_b = account.next();
  ASSERT_TRUE(rest_of_b);
  EXPECT_EQ(rest_of_b->exchange_order_id, "b");
  EXPECT_EQ(rest_of_b->status, OrderStatus::Filled);
  EXPECT_FALSE(account.updates->try_recv());

  // The position and the trades agree with the account: 0.02 (a) + 0.02 (b, in two fills) + 0.02 (e) bought.
  auto position = account.trader->position(kBtc);
  ASSERT_TRUE(position) << position.error().message();
  EXPECT_NEAR(position->long_side.quantity, 0.06, 1e-12);
  std::vector<double> bought;
  while (bought.size() < 4) {
    auto trade = zt_core::block_on(zt_core::with_timeout(5s, account.trades->recv()));
    ASSERT_TRUE(trade && *trade);
    bought.push_back((*trade)->quantity);
  }
  EXPECT_EQ(bought, (std::vector<double>{0.01, 0.02, 0.02, 0.01}));
  EXPECT_FALSE(account.trades->try_recv());

  // Each order held open was asked for by its id; those no longer open, in the history too.
  // d, which no query lists, is asked for again with the growing wait (the history may trail), then let go in one
  // line.
  const std::string gone_prefix = "Order d (link-d) of bybit_linear(mainnet) is known to the exchange neither as open "
                                  "nor in its order history after ";
  const auto gone = [&] {
    const auto lines = account.texts(capture);
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& text) {
      return text.starts_with(gone_prefix) &&
             text.ends_with(" of asking: it is no longer followed, and no update is made up for it");
    });
  };
  ASSERT_TRUE(zt_testing::wait_until([&] { return gone() > 0; }));
  EXPECT_EQ(gone(), 1);
  // And told to whoever follows the trader's orders (the copy-trade server).
  auto given_up = lost_rx.try_recv();
  ASSERT_TRUE(given_up);
  EXPECT_EQ(given_up->exchange_order_id, "d");
  EXPECT_EQ(given_up->client_order_id, "link-d");
  EXPECT_FALSE(lost_rx.try_recv());
  const auto asked = [&](const std::string& id, std::string_view path) {
    const auto requests = fake.requests_to(path);
    return std::count_if(requests.begin(), requests.end(), [&](const zt_testing::RecordedRequest& r) {
      return r.query.find("orderId=" + id + "&") != std::string::npos;
    });
  };
  for (const std::string id : {"a", "b", "c"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(asked(id, "/v5/order/realtime"), 1);
    EXPECT_EQ(asked(id, "/v5/order/history"), id == "b" ? 0 : 1);
  }
  EXPECT_GT(asked("d", "/v5/order/history"), 1);
  const auto lines = account.texts(capture);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Read 4 of the 5 open orders of bybit_linear(mainnet) again; updates the order stream missed: 4"),
            lines.end());
}

// A trader whose owner must not be left without its order updates (a copy-trading follower) keeps its order stream
// when the exchange refuses the first login: the refusal is told beside the receiver, the stream goes on dialling
// on its reconnections, and once a login is taken what the account's orders did before it (a placement filled
// meanwhile) is read back and told. The plain subscription fails on the same refusal and keeps nothing that dials.
TEST(ExchangeTraderTest, AnOrderStreamKeptThroughARefusedFirstLoginReadsBackWhatItMissedOnceItIsIn) {
  zt_core::log::ScopedCapture capture{"kestrelia::trader", Level::Info};
  FakeAccount fake;
  fake.keep_order_book();
  fake.refuse_logins = true;
  ExchangeTraderOptions options;
  options.reconnect_delay_unit = 2ms;
  auto trader = build(fake, params(), options);

  auto plain = zt_core::block_on(trader->subscribe_order_update());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(), "Authentication failed: ");
  EXPECT_FALSE(zt_testing::wait_until([&] { return fake.stream.connections().size() > 1; }, 50ms));

  auto kept = zt_core::block_on(trader->subscribe_order_update_connecting());
  ASSERT_TRUE(kept) << kept.error().message();
  ASSERT_TRUE(kept->first_failure);
  EXPECT_NE(kept->first_failure->find_payload<zt_core::client::ws::LoginRefused>(), nullptr);
  EXPECT_EQ(kept->first_failure->message(), "Authentication failed: ");
  // Refused again on its reconnections meanwhile.
  ASSERT_TRUE(fake.stream.wait_for([](const FakeWsServer& s) { return s.connections().size() >= 4; }));

  auto placed = zt_core::block_on(trader->place_order(limit_order()));
  ASSERT_TRUE(placed) << placed.error().message();
  const std::string id = placed->exchange_order_id.value;
  fake.keep(id, listed(order_state(id, "Filled", "0.02", 2004)));
  fake.refuse_logins = false;
  auto update = zt_core::block_on(zt_core::with_timeout(5s, kept->updates.recv()));
  ASSERT_TRUE(update && *update);
  EXPECT_EQ((*update)->exchange_order_id, id);
  EXPECT_EQ((*update)->status, OrderStatus::Filled);
  EXPECT_EQ((*update)->filled_size, 0.02);
  EXPECT_TRUE(zt_testing::wait_until([&] {
    const auto texts = capture.sink().texts();
    return std::find(texts.begin(), texts.end(), "The bybit_linear(mainnet) order stream is connected to the exchange") !=
           texts.end();
  }));
  EXPECT_TRUE(capture.sink().contains("The bybit_linear(mainnet) order stream could not connect to the exchange: "
                                      "Authentication failed: ; connecting until it does"));
}

// Bybit's order record tells the order's running average ("avgPrice") and what its fills are worth together
// ("cumExecValue"): 0.01 filled at 100, then 0.01 more at 200, reads 100 then 150 as the average. Each trade is booked
// at its own fill's price, over the stream and through the re-read after an outage alike, and the position holds
// what the account holds: 0.02 at 150.
TEST(ExchangeTraderTest, BooksEachFillAtItsOwnPrice) {
  StreamedAccount account;
  auto& fake = account.fake;
  account.rests("p", 1000);
  const auto filled = [](const std::string& status, const std::string& quantity, const std::string& value,
                         const std::string& average, std::uint64_t updated_ms) {
    auto members = order_state("p", status, quantity, updated_ms);
    members = bybit_test::with(members, "cumExecValue", "\"" + value + "\"");
    return bybit_test::with(members, "avgPrice", "\"" + average + "\"");
  };
  const auto first = filled("PartiallyFilled", "0.01", "1", "100", 2000);
  fake.keep("p", listed(first));
  ASSERT_TRUE(fake.stream.send(1, WsStep::text(order_frame(first))));
  auto partly = account.next();
  ASSERT_TRUE(partly);
  EXPECT_EQ(partly->price, 100.0);  // the update keeps Bybit's average

  // The rest fills while the stream is away: the re-read tells it.
  account.cut();
  fake.keep("p", listed(filled("Filled", "0.02", "3", "150", 3000)));
  account.back();
  auto whole = account.next();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, OrderStatus::Filled);
  EXPECT_EQ(whole->price, 150.0);

  std::vector<std::pair<double, double>> trades;
  while (trades.size() < 2) {
    auto trade = zt_core::block_on(zt_core::with_timeout(5s, account.trades->recv()));
    ASSERT_TRUE(trade && *trade);
    trades.emplace_back((*trade)->quantity, (*trade)->entry_price);
  }
  EXPECT_EQ(trades, (std::vector<std::pair<double, double>>{{0.01, 100.0}, {0.01, 200.0}}));
  auto position = account.trader->position(kBtc);
  ASSERT_TRUE(position) << position.error().message();
  EXPECT_DOUBLE_EQ(position->long_side.quantity, 0.02);
  EXPECT_DOUBLE_EQ(position->long_side.avg_price, 150.0);
}

// Bybit writes "updatedTime" "0" on some of its order records, a cancel among them. Such a record has no time by
// the venue's clock and is judged by what it tells: a change of status or of the filled quantity is told, a repeat
// is not, and its update is one of now. A record older by the clock than the last one told is still passed over.
TEST(ExchangeTraderTest, AnOrderRecordWithoutAVenueTimeIsJudgedByWhatItTells) {
  StreamedAccount account;
  auto& fake = account.fake;
  using Clock = std::chrono::system_clock;
  const auto started = Clock::now();
  const auto now_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()).count());
  struct Pushed {
    std::string status;
    std::string filled;
    std::uint64_t updated_ms;
    bool told;
  };
  struct Case {
    std::string id;
    std::vector<Pushed> pushed;
  };
  const std::vector<Case> cases{
      {"cancelled-at-0", {{"New", "0", now_ms, true}, {"Cancelled", "0", 0, true}, {"Cancelled", "0", 0, false}}},
      {"filled-at-0",
       {{"New", "0", 0, true},
        {"New", "0", 0, false},
        {"PartiallyFilled", "0.01", 0, true},
        {"PartiallyFilled", "0.01", 0, false},
        {"Filled", "0.02", 0, true}}},
      {"stamped-after-0", {{"New", "0", 0, true}, {"Cancelled", "0", now_ms, true}}},
      {"older-by-the-clock",
       {{"New", "0", now_ms + 2, true}, {"Cancelled", "0", now_ms + 1, false}, {"Cancelled", "0", now_ms + 3, true}}},
  };
  const auto status_of = [](const std::string& status) {
    if (status == "New") return OrderStatus::Created;
    if (status == "PartiallyFilled") return OrderStatus::PartiallyFilled;
    if (status == "Filled") return OrderStatus::Filled;
    return OrderStatus::Cancelled;
  };
  // Each case's records go out in turn and the updates are checked as they come: the stream reads in order, so a
  // case's first update also shows that the record passed over before it was read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    for (const Pushed& pushed : c.pushed) {
      SCOPED_TRACE(pushed.status + " at " + std::to_string(pushed.updated_ms));
      auto record = order_state(c.id, pushed.status, pushed.filled, pushed.updated_ms);
      const std::string value = pushed.filled == "0.01" ? "300.005" : pushed.filled == "0.02" ? "600.01" : "0";
      record = bybit_test::with(record, "cumExecValue", "\"" + value + "\"");
      ASSERT_TRUE(fake.stream.send(1, WsStep::text(order_frame(record))));
      if (!pushed.told) continue;
      auto update = account.next();
      ASSERT_TRUE(update);
      EXPECT_EQ(update->exchange_order_id, c.id);
      EXPECT_EQ(update->status, status_of(pushed.status));
      if (pushed.updated_ms == 0) {
        EXPECT_GE(update->updated_time, std::chrono::time_point_cast<std::chrono::milliseconds>(started));
      } else {
        EXPECT_EQ(update->updated_time,
                  *zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(pushed.updated_ms)));
      }
    }
  }
  EXPECT_FALSE(account.updates->try_recv());
  auto position = account.trader->position(kBtc);
  ASSERT_TRUE(position) << position.error().message();
  EXPECT_NEAR(position->long_side.quantity, 0.02, 1e-12);
}

// Bybit's history may leave "cumExecValue" blank. Read back after an outage, such a record tells nothing of what the
// fills are worth: it is booked at the average, and the fill after it too (before, the blank was read as a value
// of 0 and the next fill was booked at 600 where the average was 200).
TEST(ExchangeTraderTest, ABlankFilledValueReadBackIsUnknown) {
  StreamedAccount account;
  auto& fake = account.fake;
  account.rests("p", 1000);
  const auto filled = [](const std::string& status, const std::string& quantity, const std::string& value,
                         const std::string& average, std::uint64_t updated_ms) {
    auto members = order_state("p", status, quantity, updated_ms);
    members = bybit_test::with(members, "cumExecValue", "\"" + value + "\"");
    return bybit_test::with(members, "avgPrice", "\"" + average + "\"");
  };
  const auto first = filled("PartiallyFilled", "0.01", "1", "100", 2000);
  fake.keep("p", listed(first));
  ASSERT_TRUE(fake.stream.send(1, WsStep::text(order_frame(first))));
  ASSERT_TRUE(account.next());
  account.cut();
  fake.keep("p", listed(filled("PartiallyFilled", "0.02", "", "150", 3000)));
  account.back();
  auto read_back = account.next();
  ASSERT_TRUE(read_back);
  EXPECT_FALSE(read_back->filled_value.has_value());
  ASSERT_TRUE(fake.stream.send(fake.stream.connections().size(),
                               WsStep::text(order_frame(filled("Filled", "0.03", "6", "200", 4000)))));
  ASSERT_TRUE(account.next());

  std::vector<double> prices;
  while (prices.size() < 3) {
    auto trade = zt_core::block_on(zt_core::with_timeout(5s, account.trades->recv()));
    ASSERT_TRUE(trade && *trade);
    prices.push_back((*trade)->entry_price);
  }
  EXPECT_EQ(prices, (std::vector<double>{100.0, 150.0, 200.0}));
}

// A re-read the exchange does not answer is logged and tried again, holding the stream's updates for a while and
// then letting them go on; nothing is made up meanwhile, and the missed fill comes as soon as the exchange answers,
// on the re-read's own timer, whether or not the stream has anything to tell.
TEST(ExchangeTraderTest, ReadsTheOpenOrdersAgainUntilTheExchangeAnswers) {
  zt_core::log::ScopedCapture capture{"kestrelia::trader", Level::Info};
  StreamedAccount account;
  auto& fake = account.fake;
  account.rests("a", 1000);
  account.cut();
  fake.keep("a", listed(order_state("a", "Filled", "0.02", 2000)));
  // Every order query fails until the book is served again.
  for (const std::string path : {"/v5/order/realtime", "/v5/order/history"})
    fake.rest.server().route("GET", path, [](const zt_testing::RecordedRequest&) {
      return bybit_test::bybit_error(10016, "Internal server error.");
    });
  account.back();
  const auto gave_up = [&] {
    for (const std::string& text : account.texts(capture))
      if (text.starts_with("The open orders of bybit_linear(mainnet) could not be read again: the order stream's "
                           "updates go on meanwhile"))
        return true;
    return false;
  };
  ASSERT_TRUE(zt_testing::wait_until(gave_up));
  const auto lines = account.texts(capture);
  const auto held = std::find_if(lines.begin(), lines.end(), [](const std::string& text) {
    return text.starts_with("The open orders of bybit_linear(mainnet) could not be read again");
  });
  EXPECT_EQ(std::count_if(lines.begin(), held,
                          [](const std::string& text) {
                            return text.starts_with("Failed to read order a (link-a) of bybit_linear(mainnet) again: ");
                          }),
            4);
  EXPECT_FALSE(account.updates->try_recv());

  // The exchange answers again: the re-read is tried on its own timer, whether or not the stream brings anything
  // (here it brings nothing), and the fill comes.
  fake.keep_order_book();
  std::optional<UnifiedOrderUpdate> fill;
  ASSERT_TRUE(zt_testing::wait_until([&] {
    if (auto update = account.updates->try_recv()) fill = std::move(*update);
    return fill.has_value();
  }));
  EXPECT_EQ(fill->exchange_order_id, "a");
  EXPECT_EQ(fill->status, OrderStatus::Filled);
  ASSERT_TRUE(zt_core::block_on(account.trader->apply_order_update(*fill)));
  EXPECT_FALSE(account.updates->try_recv());
  auto position = account.trader->position(kBtc);
  ASSERT_TRUE(position);
  EXPECT_NEAR(position->long_side.quantity, 0.02, 1e-12);
}

// An order sent while the stream is away whose answer has not come when the stream is back: the re-read asks for
// it by its client id, so what it did meanwhile is not left for the stream's next outage.
TEST(ExchangeTraderTest, ReadsBackAnOrderWhosePlacementIsStillUnanswered) {
  StreamedAccount account;
  auto& fake = account.fake;
  account.cut();
  // The exchange takes the order, and its answer never comes.
  fake.rest.server().route("POST", "/v5/order/create", [](const zt_testing::RecordedRequest&) {
    return zt_testing::FakeReply::of(zt_testing::Fault::Stall);
  });
  const OrderRequest order = limit_order("link-e");
  kestrelia::trader::ExchangeTrader* trader = account.trader.get();
  auto placing = zt_core::spawn(
      "placing",
      [trader](OrderRequest request) -> asio::awaitable<void> { (void)co_await trader->place_order(request); }, order);
  ASSERT_TRUE(zt_testing::wait_until([&] { return !fake.requests_to("/v5/order/create").empty(); }));
  fake.keep("e", listed(order_state("e", "Filled", "0.02", 2000)));
  account.back();

  auto update = account.next();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->exchange_order_id, "e");
  EXPECT_EQ(update->status, OrderStatus::Filled);
  const auto asked = fake.requests_to("/v5/order/realtime");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front().query, "category=linear&orderLinkId=link-e&symbol=BTCUSDT");
  auto position = account.trader->position(kBtc);
  ASSERT_TRUE(position);
  EXPECT_NEAR(position->long_side.quantity, 0.02, 1e-12);
  placing.cancel();
  zt_core::block_on(placing.join());
}

// A placement whose connection drops after the request went out may have been taken. The trader answers only once
// the account's records tell: placed when they list the order by its client id, failed when three looks find
// nothing, and failed saying that nobody knows when they cannot be read. Before, every such placement was told
// failed, and a follower placed its copy again while the first stood on its account.
TEST(ExchangeTraderTest, APlacementWhoseAnswerIsLostIsLookedUpBeforeItIsAnswered) {
  struct Case {
    std::string name;
    bool taken;         // the exchange took the order before its answer was lost
    bool records_fail;  // the order queries fail
    std::string outcome;
    std::optional<int> code;  // Bybit answers with this code instead of dropping the connection
    bool gateway = false;     // a gateway answers 504 instead
  };
  const Case cases[] = {
      {"taken", true, false, ""},
      {"not taken", false, false, "the exchange lists no order \"link-p\": it was not placed"},
      {"records unreadable", true, true, "whether the order was placed is unknown: the exchange could not be asked"},
      // Bybit's own "the back end did not answer in time".
      {"taken, Server Timeout", true, false, "", 10000},
      {"not taken, Server error", false, false,
       "Message: Server error Code Some(10016); the exchange lists no order \"link-p\": it was not placed", 10016},
      // A gateway's time-out: the exchange behind it may have taken the order all the same.
      {"taken, Gateway Timeout", true, false, "", std::nullopt, true},
      {"not taken, Gateway Timeout", false, false, "the exchange lists no order \"link-p\": it was not placed",
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt_core::log::ScopedCapture capture{"kestrelia::trader", Level::Warn};
    FakeAccount fake;
    fake.keep_order_book();
    ExchangeTraderOptions options;
    options.reconnect_delay_unit = 2ms;
    auto trader = build(fake, params(), options);
    fake.rest.server().route("POST", "/v5/order/create", [&fake, &c](const zt_testing::RecordedRequest&) {
      if (c.taken) fake.keep("p", listed(order_state("p", "New", "0", 1000)));
      if (c.code) return bybit_test::bybit_error(*c.code, *c.code == 10000 ? "Server Timeout" : "Server error");
      if (c.gateway) return zt_testing::FakeReply::text("<html><h1>504 Gateway Time-out</h1></html>", 504);
      return zt_testing::FakeReply::of(zt_testing::Fault::CloseBeforeReply);
    });
    if (c.records_fail)
      fake.rest.server().route("GET", "/v5/order/realtime", [](const zt_testing::RecordedRequest&) {
        return zt_testing::FakeReply::text("upstream connect error", 503);
      });
    auto placed = zt_core::block_on(trader->place_order(limit_order("link-p")));

    // Sent once, never again; looked for by its client id, three times unless found.
    EXPECT_EQ(fake.requests_to("/v5/order/create").size(), 1u);
    const auto looks = fake.requests_to("/v5/order/realtime");
    ASSERT_FALSE(looks.empty());
    EXPECT_EQ(looks.front().query, "category=linear&orderLinkId=link-p&symbol=BTCUSDT");
    if (c.outcome.empty()) {
      ASSERT_TRUE(placed) << placed.error().message();
      EXPECT_EQ(placed->exchange_order_id.value, "p");
      EXPECT_EQ(placed->client_order_id.value, "link-p");
      EXPECT_EQ(looks.size(), 1u);
      EXPECT_TRUE(capture.sink().contains("[PLACE_ORDER] The placement of order \"link-p\" got no answer ("));
      EXPECT_TRUE(capture.sink().contains("); the exchange lists it as order \"p\": it is placed"));
      continue;
    }
    ASSERT_FALSE(placed);
    EXPECT_NE(placed.error().message().find(c.outcome), std::string::npos) << placed.error().message();
    // Only a placement nobody can tell of is of unknown outcome: one the records deny is a plain failure.
    EXPECT_EQ(kestrelia::trader::outcome_unknown(placed.error()), c.records_fail) << placed.error().message();
    if (!c.code && !c.gateway)
      EXPECT_NE(placed.error().message().find("Unable to send"), std::string::npos) << placed.error().message();
    EXPECT_GE(looks.size(), 3u);
  }
}

// How a cancel's answer is lost once it took effect, or did not.
enum class Answer { ServerTimeout, ServerError, Gateway, Dropped };

zt_testing::FakeReply lost(Answer answer) {
  switch (answer) {
    case Answer::ServerTimeout: return bybit_test::bybit_error(10000, "Server Timeout");
    case Answer::ServerError: return bybit_test::bybit_error(10016, "Server error");
    case Answer::Gateway: return zt_testing::FakeReply::text("<html><h1>504 Gateway Time-out</h1></html>", 504);
    case Answer::Dropped: break;
  }
  return zt_testing::FakeReply::of(zt_testing::Fault::CloseBeforeReply);
}

// A cancel whose answer is lost (Bybit's "Server Timeout" or "Server error", a gateway's 504, a connection dropped
// after the write) may have taken effect. The trader answers once the account's records tell, by the id the cancel
// named: cancelled when they list the order cancelled, failed when it is still open after three looks, and failed
// of unknown outcome when they cannot be read. Before, every such cancel was told failed, of an order that was gone.
TEST(ExchangeTraderTest, ACancelWhoseAnswerIsLostIsLookedUpBeforeItIsAnswered) {
  struct Case {
    std::string name;
    Answer answer;
    bool takes_effect;  // the exchange cancels the order before the answer is lost
    bool records_fail;  // the order queries fail
    bool by_client_id;  // the cancel names the order by its client id, as a strategy's does
    std::string outcome;  // empty: cancelled
  };
  const Case cases[] = {
      {"cancelled, Server Timeout", Answer::ServerTimeout, true, false, true, ""},
      {"cancelled, Server error", Answer::ServerError, true, false, false, ""},
      {"cancelled, Gateway Timeout", Answer::Gateway, true, false, true, ""},
      {"cancelled, connection dropped", Answer::Dropped, true, false, false, ""},
      {"still open, Gateway Timeout", Answer::Gateway, false, false, true,
       "the exchange lists order \"link-c\" as still open: it was not cancelled"},
      {"records unreadable, Server Timeout", Answer::ServerTimeout, true, true, false,
       "whether the order was cancelled is unknown: the exchange could not be asked for order \"c\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt_core::log::ScopedCapture capture{"kestrelia::trader", Level::Warn};
    FakeAccount fake;
    fake.keep_order_book();
    ExchangeTraderOptions options;
    options.reconnect_delay_unit = 2ms;
    auto trader = build(fake, params(), options);
    fake.keep("c", listed(order_state("c", "New", "0", 1000)));
    fake.rest.server().route("POST", "/v5/order/cancel", [&fake, &c](const zt_testing::RecordedRequest&) {
      if (c.takes_effect) fake.keep("c", listed(order_state("c", "Cancelled", "0", 2000)));
      return lost(c.answer);
    });
    if (c.records_fail)
      for (const char* path : {"/v5/order/realtime", "/v5/order/history"})
        fake.rest.server().route("GET", path, [](const zt_testing::RecordedRequest&) {
          return zt_testing::FakeReply::text("upstream connect error", 503);
        });
    const OrderId id = c.by_client_id ? OrderId{ClientOrderId{"link-c"}}
                                      : OrderId{zt_core::domain::exchanges::entities::ExchangeOrderId{"c"}};
    auto cancelled = zt_core::block_on(trader->cancel_order(CancelOrderRequest{kBtc, id, std::nullopt}));

    EXPECT_EQ(fake.requests_to("/v5/order/cancel").size(), 1u);  // never sent again
    const auto looks = fake.requests_to("/v5/order/realtime");
    ASSERT_FALSE(looks.empty());
    EXPECT_EQ(looks.front().query, c.by_client_id ? "category=linear&orderLinkId=link-c&symbol=BTCUSDT"
                                                  : "category=linear&orderId=c&symbol=BTCUSDT");
    if (c.outcome.empty()) {
      ASSERT_TRUE(cancelled) << cancelled.error().message();
      EXPECT_EQ(cancelled->exchange_order_id.value, "c");
      EXPECT_EQ(cancelled->client_order_id.value, "link-c");
      EXPECT_TRUE(capture.sink().contains("[CANCEL_ORDER] The cancel of order "));
      EXPECT_TRUE(capture.sink().contains("the exchange lists it as Cancelled: it is cancelled"));
      continue;
    }
    ASSERT_FALSE(cancelled);
    EXPECT_NE(cancelled.error().message().find(c.outcome), std::string::npos) << cancelled.error().message();
    EXPECT_EQ(kestrelia::trader::outcome_unknown(cancelled.error()), c.records_fail) << cancelled.error().message();
    EXPECT_GE(looks.size(), 3u);
  }
}

// A cancel-all whose answer is lost may have cancelled every order, as one order's cancel may. The trader reads the
// pair's open orders back before it answers: none listed, cancelled; some still listed after three reads, failed,
// naming them; the open orders unreadable, of unknown outcome. Before, each was told failed, of orders that were gone.
TEST(ExchangeTraderTest, ACancelAllWhoseAnswerIsLostReadsTheOpenOrdersBack) {
  struct Case {
    std::string name;
    Answer answer;
    bool takes_effect;  // the exchange cancels both orders before the answer is lost
    bool records_fail;  // the order queries fail
    std::string outcome;  // empty: cancelled
  };
  const Case cases[] = {
      {"cancelled, Server Timeout", Answer::ServerTimeout, true, false, ""},
      {"cancelled, Server error", Answer::ServerError, true, false, ""},
      {"cancelled, Gateway Timeout", Answer::Gateway, true, false, ""},
      {"cancelled, connection dropped", Answer::Dropped, true, false, ""},
      {"still open, Server Timeout", Answer::ServerTimeout, false, false,
       "the exchange lists 2 order(s) of BTC/USDT still open (\"a\", \"b\"): they were not cancelled"},
      {"records unreadable, Gateway Timeout", Answer::Gateway, true, true,
       "whether the orders were cancelled is unknown: the exchange could not be asked for the open orders of "
       "BTC/USDT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt_core::log::ScopedCapture capture{"kestrelia::trader", Level::Warn};
    FakeAccount fake;
    fake.keep_order_book();
    ExchangeTraderOptions options;
    options.reconnect_delay_unit = 2ms;
    auto trader = build(fake, params(), options);
    for (const char* id : {"a", "b"}) fake.keep(id, listed(order_state(id, "New", "0", 1000)));
    fake.rest.server().route("POST", "/v5/order/cancel-all", [&fake, &c](const zt_testing::RecordedRequest&) {
      if (c.takes_effect)
        for (const char* id : {"a", "b"}) fake.keep(id, listed(order_state(id, "Cancelled", "0", 2000)));
      return lost(c.answer);
    });
    if (c.records_fail)
      fake.rest.server().route("GET", "/v5/order/realtime", [](const zt_testing::RecordedRequest&) {
        return zt_testing::FakeReply::text("upstream connect error", 503);
      });
    auto all = zt_core::block_on(trader->cancel_all_orders(CancelAllOrdersRequest{kBtc, std::nullopt}));

    EXPECT_EQ(fake.requests_to("/v5/order/cancel-all").size(), 1u);  // never sent again
    const auto reads = fake.requests_to("/v5/order/realtime");
    ASSERT_FALSE(reads.empty());
    EXPECT_NE(reads.front().query.find("symbol=BTCUSDT"), std::string::npos) << reads.front().query;
    if (c.outcome.empty()) {
      EXPECT_TRUE(all) << all.error().message();
      EXPECT_EQ(reads.size(), 1u);
      EXPECT_TRUE(capture.sink().contains("[CANCEL_ALL_ORDERS] The cancel of every open order of BTC/USDT got no "
                                          "answer ("));
      EXPECT_TRUE(capture.sink().contains("the exchange lists none open: they are cancelled"));
      continue;
    }
    ASSERT_FALSE(all);
    EXPECT_NE(all.error().message().find(c.outcome), std::string::npos) << all.error().message();
    EXPECT_EQ(kestrelia::trader::outcome_unknown(all.error()), c.records_fail) << all.error().message();
    EXPECT_GE(reads.size(), 3u);
  }
}

// A cancel-all of one side whose answer is lost is read back for that side alone: Gate.io's futures order list
// takes no side, so the sell left open is no order the cancel of the buys missed, a dual-mode close of the long
// (size 0, its side told by "auto_size" "close_long") among them. Before, the call failed naming the sell, and
// again for as long as it rested.
TEST(ExchangeTraderTest, AOneSidedCancelAllIsReadBackForItsSide) {
  const auto record = [](std::string_view id, int size, std::string_view auto_size) {
    return R"({"id": )" + std::string{id} + R"(, "user": 100000, "contract": "BTC_USDT", "create_time": 1546569968.1,)"
           R"( "size": )" + std::to_string(size) + R"(, "iceberg": 0, "left": )" + std::to_string(size) +
           R"(, "price": "30000", "fill_price": "0", "mkfr": "-0.00025", "tkfr": "0.00075", "tif": "gtc",)"
           R"( "refu": 0, "is_reduce_only": )" + (auto_size.empty() ? "false" : "true") +
           R"(, "is_close": false, "is_liq": false, "text": "web", "status": "open", "auto_size": )" +
           (auto_size.empty() ? std::string{"null"} : "\"" + std::string{auto_size} + "\"") + "}";
  };
  struct Case {
    std::string name;
    std::string id;
    std::string resting;
  };
  const Case cases[] = {
      {"a sell", "880303", record("880303", -1, "")},
      {"a close of the long", "880603", record("880603", 0, "close_long")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gateio_test::FakeGateIo fake;
    fake.serve("GET", std::string{gateio_linear_test::kContractsPath},
               gateio_linear_test::fixture(gateio_linear_test::kContracts));
    auto p = params();
    p.candle_topics = {"candles-1m-BTC/USDT-gate_io_linear"};
    auto credentials = ExchangeCredentials::from_exchange_public(Exchange::GateIoLinear, Environment::Mainnet,
                                                                 std::string{gateio_test::kKey},
                                                                 std::string{gateio_test::kSecret});
    ExchangeTraderOptions options;
    options.reconnect_delay_unit = 10ms;
    auto trader = zt_core::block_on(ExchangeTrader::create(credentials, nullptr, p, options));
    ASSERT_TRUE(trader) << trader.error().message();
    // The buys are cancelled and the answer is lost to a gateway's 504; the sell rests.
    fake.on("DELETE", "/api/v4/futures/usdt/orders",
            [](const zt_testing::RecordedRequest&) { return lost(Answer::Gateway); });
    fake.serve("GET", "/api/v4/futures/usdt/orders", "[" + c.resting + "]");
    fake.serve("GET", "/api/v4/futures/usdt/price_orders", "[]");
    auto bids = zt_core::block_on((*trader)->cancel_all_orders(
        CancelAllOrdersRequest{kBtc, zt_core::domain::exchanges::entities::ExtraParams{{"side", "bid"}}}));
    EXPECT_TRUE(bids) << bids.error().message();
    std::size_t reads = 0;
    for (const auto& request : fake.requests())
      reads += request.method == "GET" && request.path == "/api/v4/futures/usdt/orders" ? 1 : 0;
    EXPECT_EQ(reads, 1u);  // none listed of that side at the first read

    // The sell side asked the same way still finds its order open, and says so.
    auto asks = zt_core::block_on((*trader)->cancel_all_orders(
        CancelAllOrdersRequest{kBtc, zt_core::domain::exchanges::entities::ExtraParams{{"side", "ask"}}}));
    ASSERT_FALSE(asks);
    EXPECT_NE(asks.error().message().find("the exchange lists 1 order(s) of BTC/USDT still open (\"" + c.id + "\")"),
              std::string::npos)
        << asks.error().message();
  }
}

// A cancel-all whose answer is lost, read back from a list that holds the order still standing as a record the
// connector leaves out (a price "NaN"): that list is no proof that none is open, and the call fails of unknown
// outcome naming the order. Bybit's documented "RPI" time in force reads (a post-only order): that order is told
// still open. Before, both were told cancelled.
TEST(ExchangeTraderTest, ACancelAllReadBackThatLeftAnOrderOutProvesNothing) {
  struct Case {
    std::string name;
    std::string field;
    std::string value;
    bool outcome_unknown;
    std::string outcome;
  };
  const Case cases[] = {
      {"its price does not read", "price", R"("NaN")", true,
       "whether the orders were cancelled is unknown: the exchange lists no order of BTC/USDT that reads, and left "
       "out \"8401\" of \"BTCUSDT\" (its \"price\" does not read: "},
      {"a retail price improvement order", "timeInForce", R"("RPI")", false,
       "the exchange lists 1 order(s) of BTC/USDT still open (\"8401\"): they were not cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt_core::log::ScopedCapture capture{"", Level::Warn};
    FakeAccount fake;
    fake.keep_order_book();
    ExchangeTraderOptions options;
    options.reconnect_delay_unit = 2ms;
    auto trader = build(fake, params(), options);
    fake.keep("8401", listed(bybit_test::with(order_state("8401", "New", "0", 1000), c.field, c.value)));
    fake.rest.server().route("POST", "/v5/order/cancel-all", [](const zt_testing::RecordedRequest&) {
      return lost(Answer::ServerTimeout);
    });
    auto all = zt_core::block_on(trader->cancel_all_orders(CancelAllOrdersRequest{kBtc, std::nullopt}));

    ASSERT_FALSE(all);
    EXPECT_NE(all.error().message().find(c.outcome), std::string::npos) << all.error().message();
    EXPECT_EQ(kestrelia::trader::outcome_unknown(all.error()), c.outcome_unknown) << all.error().message();
    EXPECT_FALSE(capture.sink().contains("the exchange lists none open"));
    EXPECT_EQ(fake.requests_to("/v5/order/cancel-all").size(), 1u);  // never sent again
    EXPECT_EQ(fake.requests_to("/v5/order/realtime").size(), 3u);
    EXPECT_EQ(capture.sink().contains(R"(Open order "8401" of "BTCUSDT" left out: its "price" does not read)"),
              c.outcome_unknown);
  }
}

// Binance documents what a 5xx's body says of an order call: -1006, -1007 and "Unknown error, please check your
// request or try again later." leave it open, "Service Unavailable." and -1001 are failures. The first are of
// unknown outcome (a Binance account's orders are not looked up); before, every 503 was a plain failure, and a
// caller who placed again could hold the order twice.
TEST(ExchangeTraderTest, ABinance5xxOfUnknownOutcomeIsNoPlainFailure) {
  struct Case {
    std::string name;
    zt_testing::FakeReply reply;
    bool outcome_unknown;
  };
  const Case cases[] = {
      {"503 -1007", binance_test::binance_error(-1007, "Timeout waiting for response from backend server. Send "
                                                "status unknown; execution status unknown.", 503), true},
      {"503 -1006", binance_test::binance_error(-1006, "An unexpected response was received from the message bus. "
                                                "Execution status unknown.", 503), true},
      {"503 unknown error", zt_testing::FakeReply::text("Unknown error, please check your request or try again "
                                                        "later.", 503), true},
      {"503 Service Unavailable", zt_testing::FakeReply::text("Service Unavailable.", 503), false},
      {"503 -1001", binance_test::binance_error(-1001, "Internal error; unable to process your request. Please try "
                                                "again.", 503), false},
  };
  binance_test::FakeBinance fake;
  fake.serve("GET", "/fapi/v1/exchangeInfo",
             zt_testing::load_fixture("exchanges", "binance", "http_get_fapi_v1_exchangeInfo_linear.json"));
  auto trader = zt_core::block_on(ExchangeTrader::for_account(Exchange::BinanceLinear, std::string{binance_test::kKey},
                                                              std::string{binance_test::kSecret}, Environment::Mainnet,
                                                              false));
  ASSERT_TRUE(trader) << trader.error().message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on_signed("POST", "/fapi/v1/order", [&c](const zt_testing::RecordedRequest&) { return c.reply; });
    const std::size_t before = fake.count();
    auto placed = zt_core::block_on((*trader)->place_as_given(limit_order("link-b")));
    EXPECT_EQ(fake.count(), before + 1);  // sent once, never again
    ASSERT_FALSE(placed);
    EXPECT_EQ(kestrelia::trader::outcome_unknown(placed.error()), c.outcome_unknown) << placed.error().message();
  }
}

// A placement or a cancel left unanswered that its caller gives up on (a follower that stops cuts its call off) is
// answered at once, of unknown outcome, without a look: on an exchange that answers nothing, each look would wait
// out its own deadline first. Before, the trader's looks held a stopping follower 24 s past its own bound.
TEST(ExchangeTraderTest, ACallItsCallerGivesUpOnIsAnsweredWithoutALook) {
  for (const std::string route : {"/v5/order/create", "/v5/order/cancel"}) {
    SCOPED_TRACE(route);
    FakeAccount fake;
    ExchangeTraderOptions options;
    options.reconnect_delay_unit = 2ms;
    auto trader = build(fake, params(), options);
    // The exchange is frozen: it reads every request and answers none.
    const auto frozen = [](const zt_testing::RecordedRequest&) {
      return zt_testing::FakeReply::of(zt_testing::Fault::Stall);
    };
    fake.rest.server().route("POST", route, frozen);
    for (const char* path : {"/v5/order/realtime", "/v5/order/history"}) fake.rest.server().route("GET", path, frozen);
    std::optional<kestrelia::Result<kestrelia::trader::OrderResponse>> answer;
    std::atomic<bool> answered{false};
    auto calling = zt_core::spawn("calling", [&]() -> asio::awaitable<void> {
      // As a stopping follower's step reads a cut-off: its calls' failures, not an exception.
      co_await asio::this_coro::throw_if_cancelled(false);
      // Named, not temporaries of the co_await: GCC 12 destroys a converted temporary of a co_await twice.
      const std::string link_id = "link-f";
      auto calls = route == "/v5/order/create"
                       ? trader->place_order(limit_order(link_id))
                       : trader->cancel_order(CancelOrderRequest{kBtc, OrderId{ClientOrderId{link_id}}, std::nullopt});
      answer = co_await std::move(calls);
      answered = true;
    });
    ASSERT_TRUE(zt_testing::wait_until([&] { return fake.requests_to(route).size() == 1; }));
    calling.cancel();
    ASSERT_TRUE(zt_testing::wait_until([&] { return answered.load(); }));
    zt_core::block_on(calling.join());
    ASSERT_FALSE(*answer);
    EXPECT_TRUE(kestrelia::trader::outcome_unknown(answer->error())) << answer->error().message();
    EXPECT_TRUE(fake.requests_to("/v5/order/realtime").empty());
  }
}

// A placement that could not get a socket (no descriptor to spare) never left: it is a plain failure naming the
// shortage, and no order that cannot exist is looked up. Before, it was told as a cancellation of unknown outcome.
TEST(ExchangeTraderTest, APlacementWithNoSocketToBeHadIsNotLookedUp) {
  ZT_SKIP_DESCRIPTOR_SHORTAGE_UNDER_UBSAN();
  FakeAccount fake;
  auto trader = build(fake);
  // Its next request dials: the connections the build left in the pool go stale, a query drops them (its own is
  // closed after its answer), and the server has closed its side of each before the shortage.
  fake.rest.server().drop_connections();
  fake.rest.server().route("GET", "/v5/order/realtime", [](const zt_testing::RecordedRequest&) {
    auto reply = zt_testing::FakeReply::json(kestrelia::testing::fixture("http_get_order_realtime.json"));
    reply.close_delimited = true;
    return reply;
  });
  ASSERT_TRUE(zt_core::block_on(trader->get_open_orders(kBtc, std::nullopt)));
  ASSERT_TRUE(zt_testing::wait_until([&] { return fake.rest.server().connections_open() == 0; }));
  const std::size_t looked_before = fake.requests_to("/v5/order/realtime").size();
  std::optional<kestrelia::Result<kestrelia::trader::OrderResponse>> placed;
  {
    const zt_testing::NoDescriptorToSpare shortage;
    placed = zt_core::block_on(trader->place_order(limit_order("link-s")));
  }
  ASSERT_FALSE(*placed);
  EXPECT_FALSE(kestrelia::trader::outcome_unknown(placed->error())) << placed->error().message();
  EXPECT_NE(placed->error().message().find("the process has no file descriptors left (Too many open files)"),
            std::string::npos)
      << placed->error().message();
  EXPECT_TRUE(fake.requests_to("/v5/order/create").empty());
  EXPECT_EQ(fake.requests_to("/v5/order/realtime").size(), looked_before);
}

// A call whose answer is lost is looked up as the call it is: made under its caller's limit (a run's strategy
// call, as the run serves it), its looks and the pauses between them are withdrawn with it. The exchange carried
// the call out, answered "Server Timeout" and holds its order queries; the run stops once the first look has left.
// That look gets its answer, nothing more leaves (neither the history it would ask next nor another look), the
// call ends as soon as that answer is in, and the order's unknown fate is said in an error line. Before, the looks
// went on after the stop: the limit reached the call's first request only, and the pauses were plain sleeps.
TEST(ExchangeTraderTest, AStopWithdrawsTheLookUpsOfACallWhoseAnswerIsLost) {
  struct Case {
    std::string name;
    std::string route;      // the call's, answered "Server Timeout" once carried out
    std::string held_page;  // what the held open-orders query lists when it answers at last, and its next cursor
    std::string line;       // the error line's tag
    std::string said;       // the answer's words, and the line's
  };
  const std::string open_c = listed(order_state("c", "New", "0", 1000));
  // A whole page of open orders (Bybit's 50), more to come: the next page would be asked for at once.
  std::string full_page = open_c;
  for (int n = 1; n < 50; ++n) full_page += "," + listed(order_state("o" + std::to_string(n), "New", "0", 1000));
  full_page += R"(],"nextPageCursor":"page-2")";
  const Case cases[] = {
      {"placement", "/v5/order/create", R"(],"nextPageCursor":"")", "[PLACE_ORDER] ",
       "whether the order was placed is unknown: the trader stopped looking for order \"link-p\" (the run stopped)"},
      {"cancel", "/v5/order/cancel", R"(],"nextPageCursor":"")", "[CANCEL_ORDER] ",
       "whether the order was cancelled is unknown: the trader stopped looking for order \"link-c\" (the run "
       "stopped)"},
      {"cancel of all", "/v5/order/cancel-all", full_page, "[CANCEL_ALL_ORDERS] ",
       "whether the orders were cancelled is unknown: the trader stopped reading the open orders of BTC/USDT (the "
       "run stopped)"},
  };
  constexpr auto kHeld = 600ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt_core::log::ScopedCapture capture{"kestrelia::trader", Level::Error};
    FakeAccount fake;
    fake.keep_order_book();
    ExchangeTraderOptions options;
    options.reconnect_delay_unit = 2ms;
    auto trader = build(fake, params(), options);
    fake.keep("c", open_c);
    fake.rest.server().route("POST", c.route, [&fake](const zt_testing::RecordedRequest& request) {
      if (request.path == "/v5/order/create") fake.keep("p", listed(order_state("p", "New", "0", 1000)));
      if (request.path != "/v5/order/create") fake.keep("c", listed(order_state("c", "Cancelled", "0", 2000)));
      return bybit_test::bybit_error(10000, "Server Timeout");
    });
    fake.rest.server().route("GET", "/v5/order/realtime", [&c, kHeld](const zt_testing::RecordedRequest&) {
      auto reply = zt_testing::FakeReply::json(
          bybit_test::envelope(R"({"category":"linear","list":[)" + c.held_page + "}"));
      reply.delay = kHeld;
      return reply;
    });

    const zt_core::CallLimit limit = zt_core::CallLimit::until_withdrawn();
    std::optional<kestrelia::Result<>> answer;
    std::atomic<bool> answered{false};
    auto calling = zt_core::spawn("calling", [&]() -> asio::awaitable<void> {
      // Requests and calls named, not temporaries of a co_await: GCC 12 destroys those twice.
      auto call = [&]() -> asio::awaitable<kestrelia::Result<>> {
        if (c.route == "/v5/order/create") {
          OrderRequest order = limit_order("link-p");
          auto placing = trader->place_order(std::move(order));
          auto placed = co_await std::move(placing);
          if (!placed) co_return std::unexpected(std::move(placed.error()));
          co_return kestrelia::Result<>{};
        }
        if (c.route == "/v5/order/cancel") {
          CancelOrderRequest cancel{kBtc, OrderId{ClientOrderId{"link-c"}}, std::nullopt};
          auto cancelling = trader->cancel_order(std::move(cancel));
          auto cancelled = co_await std::move(cancelling);
          if (!cancelled) co_return std::unexpected(std::move(cancelled.error()));
          co_return kestrelia::Result<>{};
        }
        CancelAllOrdersRequest all{kBtc, std::nullopt};
        auto cancelling = trader->cancel_all_orders(std::move(all));
        co_return co_await std::move(cancelling);
      };
      auto serving = zt_core::under(limit, call);  // GCC 12: named, not a temporary of the co_await
      answer = co_await std::move(serving);
      answered = true;
    });
    ASSERT_TRUE(zt_testing::wait_until([&] { return fake.requests_to("/v5/order/realtime").size() == 1; }));
    const auto stopped = std::chrono::steady_clock::now();
    (void)limit.withdraw("the run stopped");
    ASSERT_TRUE(zt_testing::wait_until([&] { return answered.load(); }));
    const auto took = std::chrono::steady_clock::now() - stopped;
    zt_core::block_on(calling.join());

    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(*answer);
    EXPECT_TRUE(kestrelia::trader::outcome_unknown(answer->error())) << answer->error().message();
    EXPECT_NE(answer->error().message().find(c.said), std::string::npos) << answer->error().message();
    const auto lines = capture.sink().texts();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.starts_with(c.line) && line.ends_with(c.said);
    })) << ::testing::PrintToString(lines);
    EXPECT_EQ(fake.requests_to(c.route).size(), 1u);
    EXPECT_EQ(fake.requests_to("/v5/order/realtime").size(), 1u);
    EXPECT_TRUE(fake.requests_to("/v5/order/history").empty());
    EXPECT_LT(took, kHeld + 2s);  // the held look's answer, and no pause nor look after it
  }
}

// A live run's stop during a strategy's cancel on Bybit spot, whose plain cancel Bybit answers late with "Order does
// not exist." (170213): the cancel among the conditional orders that would follow is never sent, and the cancel
// fails naming the stop. The call is served as a run serves it, under its limit, and the stop withdraws it while
// the first cancel is on its way. Before, the second cancel reached the exchange after the stop, and the cancel was
// told done.
TEST(ExchangeTraderTest, AStopDuringABybitSpotCancelSendsNoSecondCancel) {
  FakeAccount fake{"spot"};
  auto trader = build(fake);
  fake.rest.server().route("POST", "/v5/order/cancel", [](const zt_testing::RecordedRequest& request) {
    if (request.body.find("StopOrder") != std::string::npos)
      return zt_testing::FakeReply::json(bybit_test::envelope(R"({"orderId":"c6f055d9","orderLinkId":""})"));
    auto reply = bybit_test::bybit_error(170213, "Order does not exist.");
    reply.delay = 1s;
    return reply;
  });
  const zt_core::CallLimit limit = zt_core::CallLimit::until_withdrawn();
  std::optional<kestrelia::Result<zt_core::domain::exchanges::rest_caller::OrderResponse>> answer;
  std::atomic<bool> answered{false};
  auto calling = zt_core::spawn("calling", [&]() -> asio::awaitable<void> {
    const auto cancel = [&] {
      return trader->cancel_order(CancelOrderRequest{kBtc, OrderId{zt_core::domain::exchanges::entities::ExchangeOrderId{"c6f055d9"}},
                                                    std::nullopt});
    };
    auto serving = zt_core::under(limit, cancel);  // GCC 12: named, not a temporary of the co_await
    answer = co_await std::move(serving);
    answered = true;
  });
  ASSERT_TRUE(zt_testing::wait_until([&] { return fake.requests_to("/v5/order/cancel").size() == 1; }));
  EXPECT_TRUE(limit.withdraw("the run stopped")) << "the first cancel had left";
  ASSERT_TRUE(zt_testing::wait_until([&] { return answered.load(); }, 5s));
  zt_core::block_on(calling.join());

  EXPECT_EQ(fake.requests_to("/v5/order/cancel").size(), 1u) << "a cancel left after the stop";
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(*answer) << "a cancel cut by the stop was told done";
  EXPECT_NE(answer->error().message().find("not sent: the run stopped before it left"), std::string::npos)
      << answer->error().message();
}

// Bybit's order history may trail an order's end: an order that filled while the stream was away and that no
// query lists yet is asked for again, with the growing wait, until the history has it; meanwhile the stream's
// updates go on, and the wait is no error.
TEST(ExchangeTraderTest, AsksAgainForAnOrderTheHistoryDoesNotListYet) {
  zt_core::log::ScopedCapture capture{"kestrelia::trader", Level::Info};
  StreamedAccount account{20ms};
  auto& fake = account.fake;
  account.rests("a", 1000);
  account.cut();
  fake.history_lag = std::chrono::milliseconds{300};
  fake.keep("a", listed(order_state("a", "Filled", "0.02", 2000)));
  account.back();

  auto fill = account.next();
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->exchange_order_id, "a");
  EXPECT_EQ(fill->status, OrderStatus::Filled);
  EXPECT_GT(fake.requests_to("/v5/order/history").size(), 1u);
  for (const auto& record : capture.sink().records()) {
    EXPECT_NE(record.level, Level::Error) << record.text();
    EXPECT_EQ(record.text().find("no longer followed"), std::string::npos) << record.text();
  }
}

// One order whose end the history does not list yet holds only its own updates after a reconnect: the stream's
// update of another order comes at once (before, every order's waited for the 1 + 2 + 4 units of its re-reads).
TEST(ExchangeTraderTest, AnOrderTheHistoryListsLateHoldsOnlyItsOwnUpdates) {
  StreamedAccount account{1s};
  auto& fake = account.fake;
  account.rests("a", 1000);
  account.rests("b", 1000);
  account.cut();
  fake.history_lag = std::chrono::seconds{30};
  fake.keep("a", listed(order_state("a", "Filled", "0.02", 2000)));
  account.back();
  // The connection that logged in again: one whose login was still refused may have sent its subscription too,
  // and closes.
  ASSERT_TRUE(zt_testing::wait_until([&fake] {
    const std::size_t last = fake.stream.connections().size();
    if (!subscribed_on(fake.stream, last)) return false;
    std::lock_guard lock{fake.mutex};
    return fake.logged_in.contains(last);
  }));
  // b fills after the re-read read it: only the stream tells of it.
  const auto b_filled = order_state("b", "PartiallyFilled", "0.01", 3000);
  ASSERT_TRUE(fake.stream.send(fake.stream.connections().size(), WsStep::text(order_frame(b_filled))));
  auto update = account.next();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->exchange_order_id, "b");
  EXPECT_EQ(update->status, OrderStatus::PartiallyFilled);
  // Counted in a's re-reads rather than timed, so a loaded machine cannot fail it: b came before a's third ask
  // (1 + 2 units in), where holding it behind a would have taken all four (1 + 2 + 4).
  EXPECT_LT(fake.requests_to("/v5/order/history").size(), 3u);
}

// ---- order records ---------------------------------------------------------------------------------------------

private_::Order read_order(const bybit_test::Members& members) {
  auto message = private_::read_message(order_frame(members));
  if (!message) throw std::runtime_error(message.error().to_string());
  return std::get<private_::OrderResponse>(std::get<private_::Response>(*message)).data.read.at(0);
}

TEST(ExchangeTraderTest, ConvertsOrderRecords) {
  zt_core::domain::exchanges::entities::UnifiedSymbolInfo spot_info;
  spot_info.symbol = kBtc;
  spot_info.qty_step = 0.001;
  std::map<CurrencyPair, zt_core::domain::exchanges::entities::UnifiedSymbolInfo> known{{kBtc, spot_info}};
  kestrelia::trader::exchange::SymbolLookup lookup{Exchange::BybitSpot, known, nullptr};
  using bybit_test::with;

  // A spot market buy is sized in USDT: 50 / 20000 = 0.0025, cut to 0.002.
  auto members = with(bybit_test::order_members(), "category", R"("spot")");
  members = with(members, "orderType", R"("Market")");
  members = with(members, "qty", R"("50")");
  members = with(members, "avgPrice", R"("20000")");
  members = with(members, "cumExecQty", R"("0.002")");
  members = with(members, "updatedTime", R"("")");
  auto update = zt_core::block_on(kestrelia::trader::exchange::convert_order_to_order_update(read_order(members), lookup));
  ASSERT_TRUE(update) << update.error().message();
  EXPECT_EQ(update->size, 0.002);
  EXPECT_EQ(update->remain_size, 0.0);
  EXPECT_EQ(update->exchange, Exchange::BybitSpot);
  EXPECT_GT(update->updated_time, update->order_time);  // a blank update time: now

  // Unknown to the trader and without a connector to ask: the pair read from the symbol, the quantity as sent.
  zt_core::log::ScopedCapture capture{"kestrelia::trader::exchange_trader", Level::Warn};
  members = with(members, "symbol", R"("ETHUSDC")");
  update = zt_core::block_on(kestrelia::trader::exchange::convert_order_to_order_update(read_order(members), lookup));
  ASSERT_TRUE(update);
  EXPECT_EQ(update->symbol, CurrencyPair::make("ETH", "USDC"));
  EXPECT_EQ(update->size, 50.0);
  EXPECT_TRUE(capture.sink().contains("No instrument information for ETHUSDC"));

  // A record the update cannot carry is refused, naming the order, never dropped without a word.
  members = with(bybit_test::order_members(), "orderType", R"("UNKNOWN")");
  update = zt_core::block_on(kestrelia::trader::exchange::convert_order_to_order_update(read_order(members), lookup));
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().message(), "order o-1 (link-1): order type UNKNOWN cannot be tracked");
}

TEST(ExchangeTraderTest, NamesOptionOrdersByExpiryStrikeAndKind) {
  zt_core::domain::exchanges::entities::UnifiedSymbolInfo info;
  info.symbol = CurrencyPair::make("ETH", "USDC");
  info.option_info = zt_core::domain::exchanges::entities::UnifiedOptionInfo{
      2500.5, "USDC", zt_core::domain::exchanges::entities::OptionType::Put,
      std::chrono::sys_days{std::chrono::year{2024} / 1 / 5}};
  std::map<CurrencyPair, zt_core::domain::exchanges::entities::UnifiedSymbolInfo> known{{info.symbol, info}};
  kestrelia::trader::exchange::SymbolLookup seeded{Exchange::BybitLinear, known, nullptr};  // keyed "ETHUSDC"
  auto members = bybit_test::with(bybit_test::order_members(), "category", R"("option")");
  members = bybit_test::with(members, "symbol", R"("ETHUSDC")");
  auto update = zt_core::block_on(kestrelia::trader::exchange::convert_order_to_order_update(read_order(members), seeded));
  ASSERT_TRUE(update) << update.error().message();
  EXPECT_EQ(update->symbol, CurrencyPair::make("ETH", " 5JAN24-2500.5-P"));
  EXPECT_EQ(update->exchange, Exchange::BybitOption);
}

// ---- order-update handling ------------------------------------------------------------------------------------

TEST(ExchangeTraderTest, HandlesOnlyTheStatusesItCanBook) {
  FakeAccount fake;
  auto trader = build(fake);
  zt_core::domain::exchanges::entities::UnifiedOrderUpdate update;
  update.symbol = kBtc;
  update.order_type = OrderType::market();
  update.size = 0.01;
  update.filled_size = 0.01;
  update.price = 30000;
  update.exchange_order_id = "o-9";
  update.client_order_id = "c-9";
  update.exchange = Exchange::BybitLinear;

  update.status = OrderStatus::Rejected;
  auto refused = zt_core::block_on(trader->apply_order_update(update));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "[VERIFY_ORDER_UPDATE] Received order update with status Rejected, which can't be handled locally");
  EXPECT_TRUE(trader->state().trades.at(kBtc).empty());

  // A conditional order's own states pass quietly and book nothing.
  {
    zt_core::log::ScopedCapture capture{"kestrelia::trader::common", Level::Warn};
    for (OrderStatus status : {OrderStatus::Untriggered, OrderStatus::Active, OrderStatus::Deactivated}) {
      update.status = status;
      auto applied = zt_core::block_on(trader->apply_order_update(update));
      EXPECT_TRUE(applied) << applied.error().message();
    }
    EXPECT_TRUE(capture.sink().texts().empty());
    EXPECT_TRUE(trader->state().trades.at(kBtc).empty());
  }

  auto trades = zt_core::block_on(trader->subscribe_trades());
  ASSERT_TRUE(trades);
  update.status = OrderStatus::Filled;
  ASSERT_TRUE(zt_core::block_on(trader->apply_order_update(update)));
  auto trade = zt_core::block_on(trades->recv());
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->quantity, 0.01);

  auto trade_tx = zt_core::sync::broadcast<kestrelia::trader::Trade>(1).first;
  auto no_state = zt_core::block_on(
      ExchangeTrader::handle_order_update(nullptr, std::nullopt, std::nullopt, trade_tx, update, nullptr));
  ASSERT_FALSE(no_state);
  EXPECT_EQ(no_state.error().message(), "Exchange Trader will only receive state parameter.");
}

}  // namespace
}  // namespace exchange_trader_test
