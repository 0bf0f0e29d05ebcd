// The simulated trader's construction, placement and cancellation rules, market-data update, echoed updates,
// subscriptions and active-order ticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "kestrelia/trader/order_pool.hpp"
#include "support/local_trader.hpp"
#include "trader/local/forward.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/log.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/support.hpp"

namespace kestrelia::testing {
namespace {

using ex::entities::CancelOrderRequest;
using ex::entities::ExchangeOrderId;
using ex::entities::OrderTypeKind;
using zt_core::log::Level;
using zt_core::log::ScopedCapture;
using zt_core::sync::RecvError;

// The second pair. Traders built on kBtcTopic alone do not know it, so it also serves as the
// unknown symbol in the refusal tests.
const CurrencyPair kEthUsdt = CurrencyPair::make("ETH", "USDT");
const std::string kBtcTopic = "candles-1m-BTC/USDT-bybit_linear";

// The defaults make the smallest order the trader accepts. `extra` is an empty map rather than
// null, because placement refuses an order without extra parameters, and a missing `id` makes the
// trader generate one. Market and stop-market orders are passed price 0.
OrderRequest request(OrderType type, double quantity, double price, ExtraParams extra = {},
                     std::optional<std::string> id = std::nullopt, OrderSide side = OrderSide::Buy) {
  return OrderRequest{.currency_pair = kBtcUsdt,
                      .side = side,
                      .order_type = type,
                      .quantity = quantity,
                      .client_order_id = id ? std::optional{ClientOrderId{*id}} : std::nullopt,
                      .price = price,
                      .extra_params = std::move(extra)};
}

// Waits for the next message of a subscription.
template <class T>
std::expected<T, RecvError> next(Receiver<T>& rx) {
  // Stays empty while the channel is merely empty, which keeps the polling going. A message, a
  // closed channel or a lag fills it and ends the wait.
  std::optional<std::expected<T, RecvError>> got;
  // Messages reach a subscriber through a forwarding task, so a single try_recv right after an
  // action could come too early. Polling gives the task time to deliver.
  const bool arrived = zt_testing::wait_until([&] {
    auto one = rx.try_recv();
    if (one) {
      got.emplace(std::move(*one));
    } else if (one.error().kind == zt_core::sync::TryRecvError::Kind::Closed) {
      got.emplace(std::unexpected(RecvError{RecvError::Kind::Closed}));
    } else if (one.error().kind == zt_core::sync::TryRecvError::Kind::Lagged) {
      // A lag keeps its count of skipped messages, so a test that falls behind shows how many it
      // lost instead of silently reading a later message.
      got.emplace(std::unexpected(RecvError{RecvError::Kind::Lagged, one.error().skipped}));
    }
    return got.has_value();
  });
  // Running out of time is reported as Cancelled, which keeps "nothing came" apart from Closed.
  // Tests that expect a closed channel would otherwise pass on a mere delay.
  if (!arrived) return std::unexpected(RecvError{RecvError::Kind::Cancelled});
  return std::move(*got);
}

// --- construction ---------------------------------------------------------------------------------------------

TEST(LocalTraderCreate, LoadsEachPairOnceFromAKeylessBybitLinearMainnetConnector) {
  InstrumentSource source;
  // The connector is replaced before the trader is made, since instruments are loaded during
  // creation. ETH/USDT gets 2 quantity places, from which the lot step of 0.01 checked below
  // follows.
  source.connector = std::make_shared<FakeInstruments>(
      std::vector<UnifiedSymbolInfo>{symbol_info(kBtcUsdt), symbol_info(kEthUsdt, 2, 1)});
  // Three topics name two pairs: BTC/USDT comes on two intervals and must still be asked for once.
  auto params = backtest_of({kBtcTopic, "candles-5m-BTC/USDT-bybit_linear", "candles-1m-ETH/USDT-bybit_linear"}, 5'000);
  params.exchange = Exchange::BinanceLinear;  // writes pairs as Bybit does: BTCUSDT
  // A data source topic is kept apart from the candle topics: it names a pair too, yet adds
  // nothing to the symbols expected below.
  params.datasource_topics = {"funding|BTC/USDT|bybit_linear"};
  auto trader = make_trader(source, params);
  ASSERT_TRUE(trader);

  // One set of credentials means the factory ran once for all the topics. It is asked for Bybit
  // although the run's exchange is Binance, because simulated runs take their instrument rules
  // from Bybit's linear market; the state below still reports the run's own exchange.
  ASSERT_EQ(source.credentials.size(), 1u);
  EXPECT_EQ(source.credentials[0].exchange(), Exchange::BybitLinear);
  EXPECT_EQ(source.credentials[0].environment(), Environment::Mainnet);
  EXPECT_EQ(source.credentials[0].api_key(), "");
  EXPECT_EQ(source.credentials[0].api_secret(), "");
  ASSERT_EQ(source.caches.size(), 1u);
  EXPECT_TRUE(source.caches[0]);
  // The pairs are asked for in the order in which the topics first name them, without repeats.
  EXPECT_EQ(source.connector->asked(), (std::vector<CurrencyPair>{kBtcUsdt, kEthUsdt}));

  const TraderState& state = trader->state();
  EXPECT_EQ(state.exchange, Exchange::BinanceLinear);
  EXPECT_FALSE(state.bot_id.is_nil());
  EXPECT_EQ(state.symbols, (std::vector<CurrencyPair>{kBtcUsdt, kEthUsdt}));
  EXPECT_EQ(state.initial_capital, 5'000.0);
  ASSERT_EQ(state.available_balances.size(), 1u);
  // The balance history opens with the capital at the start time, so after n rows it holds n + 1
  // points.
  EXPECT_EQ(state.available_balances[0], (ValueWithTime<double>{5'000.0, kT0}));
  EXPECT_EQ(state.symbol_info.at(kEthUsdt).qty_step, 0.01);
  // Every pair has its entries from the start, empty or zero, so the `at()` lookups used
  // throughout these tests do not throw before the first candle.
  for (const CurrencyPair& pair : {kBtcUsdt, kEthUsdt}) {
    SCOPED_TRACE(pair.to_string());
    EXPECT_EQ(state.market.at(pair), (MarketData{std::nullopt, 0.0, 0.0, kT0, 0.0, kT0}));
    EXPECT_TRUE(state.trades.at(pair).empty());
    EXPECT_TRUE(trader->order_pools().at(pair).empty());
    EXPECT_TRUE(trader->stop_orders().at(pair).empty());
  }
  EXPECT_EQ(trader->order_pools().size(), 2u);
  ASSERT_EQ(trader->permutations().size(), 1u);
  EXPECT_EQ(trader->permutations()[0].id, "p0");
  EXPECT_TRUE(trader->is_local());
  EXPECT_TRUE(trader->local_states().has_value());
  // There is one account for all pairs: even a pair the trader was not built for gets the same
  // balance back.
  EXPECT_EQ(run(trader->get_current_available_balance(CurrencyPair::make("XRP", "USDT"))).value(), 5'000.0);
}

TEST(LocalTraderCreate, RefusesWhatItCannotBuild) {
  // `asked` lists the pairs the connector was queried for before creation gave up, which shows how
  // far it got as well as how it failed.
  struct Case {
    std::string_view name;
    std::vector<std::string> topics;
    Exchange exchange;
    std::uint64_t interval;
    bool factory_fails;
    std::string error;
    std::vector<CurrencyPair> asked;
  };
  // Creation stops at the first pair that is not listed: with BTC, ETH and SOL given and ETH
  // absent, SOL is never asked for. The inverse market and the malformed topic are refused with
  // `asked` empty, so before any instrument lookup.
  const Case cases[] = {
      {"the factory fails", {kBtcTopic}, Exchange::BybitLinear, 1, true, "no route to the exchange", {}},
      {"a pair the connector does not list",
       {kBtcTopic, "candles-1m-ETH/USDT-bybit_linear", "candles-1m-SOL/USDT-bybit_linear"},
       Exchange::BybitLinear,
       1,
       false,
       "Backtest and Paper runs simulate ETH/USDT of bybit_linear on Bybit's linear instrument rules; ETHUSDT is "
       "not listed there",
       {kBtcUsdt, kEthUsdt}},
      {"an inverse market, which counts in USD",
       {kBtcTopic},
       Exchange::OkxInverse,
       1,
       false,
       "Backtest and Paper runs simulate every market on Bybit's linear instrument rules, counting quantities in the "
       "base coin; okx_inverse is an inverse market, which counts them in USD (coin-settled contracts), and is not "
       "simulated: backtest the pair on a linear or spot market",
       {}},
      {"a candle topic without a pair", {"candles-1m"}, Exchange::BybitLinear, 1, false, "Invalid candle topic 'candles-1m'", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstrumentSource source;
    auto factory = source.factory();
    // This factory fails on its own account; its message must come through unchanged, without a
    // prefix from the trader.
    if (c.factory_fails)
      factory = [](ExchangeCredentials, zt_core::cache::SharedCache)
          -> asio::awaitable<Result<std::shared_ptr<const UnifiedRestClient>>> { co_return fail("no route to the exchange"); };
    auto params = backtest_of(c.topics);
    params.exchange = c.exchange;
    params.active_order_interval = c.interval;
    auto made = run(LocalTrader::create(params, LocalTraderOptions{factory}));
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message(), c.error);
    EXPECT_EQ(source.connector->asked(), c.asked);
  }
}

TEST(LocalTraderCreate, PaperRunsStartNowWithTheDefaultCapital) {
  InstrumentSource source;
  strategy::LiveStrategyParams live;
  live.candle_topics = {kBtcTopic};
  live.active_order_interval = 5;
  // A paper run takes its start from the clock, so the test brackets it between two readings. The
  // millisecond of slack keeps the check valid should the start be stored more coarsely than the
  // clock reads.
  const auto before = std::chrono::system_clock::now() - std::chrono::milliseconds{1};
  auto trader = make_trader(source, live);
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(trader);
  const TraderState& state = trader->state();
  EXPECT_EQ(state.initial_capital, LocalTrader::kPaperCapital);
  ASSERT_EQ(state.available_balances.size(), 1u);
  EXPECT_EQ(state.available_balances[0].value, 10'000.0);
  EXPECT_GE(state.available_balances[0].timestamp, before);
  EXPECT_LE(state.available_balances[0].timestamp, after);
  // No permutation is configured here, and the trader still needs one to record performance under,
  // so it supplies a default id.
  EXPECT_EQ(trader->permutations().at(0).id, "default_permutation");

  // A paper run starts with the capital it was configured with.
  live.initial_capital = 50'000.0;
  auto configured = make_trader(source, live);
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->state().initial_capital, 50'000.0);
  EXPECT_EQ(configured->state().available_balances.at(0).value, 50'000.0);
}

TEST(LocalTraderCreate, DebugFormListsTheFieldsInOrder) {
  InstrumentSource source;
  auto trader = make_trader(source, backtest_of({kBtcTopic}));
  ASSERT_TRUE(trader);
  const std::string text = trader->debug();
  // The search resumes where the last field was found, so a field that is present but out of order
  // fails. Text between the fields is not checked.
  std::size_t at = 0;
  for (std::string_view field : {"LocalTrader { order_update_tx: ", "order_update_rx: ", "trade_tx: ", "trade_rx: ",
                                 "market_update_tx: ", "market_update_rx: ", "active_order_interval_rx: ",
                                 "state: TraderState {", "stop_orders: ", "order_pools: ", "permutations: [Performance"}) {
    const auto found = text.find(field, at);
    ASSERT_NE(found, std::string::npos) << field << " in " << text;
    at = found;
  }
}

TEST(LocalTraderCreate, TakesInstrumentsFromBybitLinearThroughTheUnifiedFactory) {
  zt_testing::FakeHttpServer bybit;
  const std::string instruments =
      zt_testing::load_fixture("library", "bybit", "http_get_market_instruments_info_linear.json");
  // The route answers any request for the list with the whole fixture, whatever the query; the
  // query itself is checked afterwards from the recorded requests.
  bybit.route("GET", "/v5/market/instruments-info",
              [&](const zt_testing::RecordedRequest&) { return zt_testing::FakeReply::json(instruments); });
  // Redirects the exchange's host to the local server for as long as this object lives, so it has
  // to be in place before the trader is created.
  zt_testing::ScopedEndpoints endpoints{"api.bybit.com=" + bybit.base_url()};

  auto params = backtest_of({kBtcTopic, "candles-1m-ETH/USDT-bybit_linear"});
  // No options are passed here, so creation goes through the default factory rather than the fake
  // one the other tests inject.
  auto made = run(LocalTrader::create(params));
  ASSERT_TRUE(made.has_value()) << made.error().message();
  const LocalTrader& trader = **made;
  EXPECT_EQ(trader.state().symbol_info.at(kBtcUsdt).qty_step, 0.001);
  EXPECT_EQ(trader.state().symbol_info.at(kBtcUsdt).tick_size, 0.1);
  EXPECT_EQ(trader.state().symbol_info.at(kEthUsdt).qty_step, 0.01);
  EXPECT_EQ(trader.state().symbol_info.at(kEthUsdt).tick_size, 0.01);
  // Guards the loop below, which would pass without checking anything if no request had been
  // recorded.
  ASSERT_GE(bybit.request_count(), 1u);
  for (const auto& request : bybit.requests()) {
    EXPECT_NE(request.query.find("category=linear"), std::string::npos) << request.target;
    EXPECT_EQ(request.header("x-bapi-api-key").value_or(""), "");  // no key: the list is public
  }

  // The same parameters have just built a trader, so the refusal can only come from the added
  // pair.
  params.candle_topics.push_back("candles-1m-SOL/USDT-bybit_linear");
  auto unknown = run(LocalTrader::create(params));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(),
            "Backtest and Paper runs simulate SOL/USDT of bybit_linear on Bybit's linear instrument rules; SOLUSDT is "
            "not listed there");
}

// An instrument of Bybit's list whose tick is "NaN" is left out: a run on the other pairs is built, and a run on
// that pair is refused naming the field rather than "not listed".
TEST(LocalTraderCreate, AnInstrumentThatDoesNotReadFailsOnlyARunOnItsPair) {
  std::string instruments = zt_testing::load_fixture("library", "bybit", "http_get_market_instruments_info_linear.json");
  const std::string eth = R"("symbol": "ETHUSDT")";
  // The tick is searched for from the ETHUSDT symbol onwards, so the first match belongs to that
  // instrument's record and not to one listed earlier.
  const std::size_t at = instruments.find(eth);
  ASSERT_NE(at, std::string::npos);
  const std::size_t tick = instruments.find(R"("tickSize": ")", at);
  ASSERT_NE(tick, std::string::npos);
  // Points just past the opening quote of the value. The replacement runs up to the closing quote,
  // so the document remains valid JSON and only this one number fails to read.
  const std::size_t value = tick + std::string_view{R"("tickSize": ")"}.size();
  instruments.replace(value, instruments.find('"', value) - value, "NaN");
  zt_testing::FakeHttpServer bybit;
  bybit.route("GET", "/v5/market/instruments-info",
              [&](const zt_testing::RecordedRequest&) { return zt_testing::FakeReply::json(instruments); });
  zt_testing::ScopedEndpoints endpoints{"api.bybit.com=" + bybit.base_url()};

  // The damaged record is in the list this run loads too, but the run does not trade that pair and
  // must not be held up by it.
  auto btc = run(LocalTrader::create(backtest_of({kBtcTopic})));
  ASSERT_TRUE(btc.has_value()) << btc.error().message();
  EXPECT_EQ((*btc)->state().symbol_info.at(kBtcUsdt).tick_size, 0.1);

  auto with_eth = run(LocalTrader::create(backtest_of({kBtcTopic, "candles-1m-ETH/USDT-bybit_linear"})));
  ASSERT_FALSE(with_eth.has_value());
  const std::string message = with_eth.error().message();
  // The start of the message and the field name are checked separately, which leaves the wording
  // of the parse error between them open. The field named is `priceFilter`, the object that holds
  // the tick.
  EXPECT_TRUE(message.starts_with("Backtest and Paper runs simulate ETH/USDT of bybit_linear on Bybit's linear "
                                  "instrument rules: ETHUSDT cannot be traded on bybit_linear: the venue's "
                                  "instrument list has it, but its record does not read ("))
      << message;
  EXPECT_NE(message.find("field `priceFilter`"), std::string::npos) << message;
}

// --- placement and cancellation -------------------------------------------------------------------------------

class LocalTraderOrders : public ::testing::Test {
 protected:
  // The trader knows BTC/USDT only and has no candle yet, so each test must send a row before it
  // can place an order. The balance starts at 10,000.
  void SetUp() override {
    trader_ = make_trader(source_, backtest_of({kBtcTopic}));
    ASSERT_TRUE(trader_);
  }
  // The candle spans one below to one above the close: row(m, 100) trades from 99 to 101, so a buy
  // limit at 99 is reached and one at 90 keeps resting. The default volume of 10 caps what can
  // fill.
  Result<> row(int minute, double close, double volume = 10) {
    return run(trader_->update(candle(minute, close - 1, close + 1, close, volume), kBtcUsdt));
  }
  Result<OrderResponse> place(OrderRequest r) { return run(trader_->place_order(std::move(r))); }
  // The pair is optional so that a test can leave it out and see the refusal; the last field of
  // the request stays empty.
  Result<OrderResponse> cancel(std::string id, std::optional<CurrencyPair> pair = kBtcUsdt) {
    return run(trader_->cancel_order(CancelOrderRequest{std::move(pair), ClientOrderId{std::move(id)}, {}}));
  }
  // The newest point of the history: cash after the fills, less what resting orders hold. Placing
  // and cancelling change it without a new row.
  double balance() const { return trader_->state().available_balances.back().value; }
  // This and the stop book are references to the trader's own containers, so each call shows the
  // state at that moment, not a snapshot.
  const OrderPool& pool() const { return trader_->order_pools().at(kBtcUsdt); }
  const StopOrderBook& book() const { return trader_->stop_orders().at(kBtcUsdt); }

  // Declared before the trader so that it is destroyed after it; members go in reverse order.
  InstrumentSource source_;
  std::unique_ptr<LocalTrader> trader_;
};

TEST_F(LocalTraderOrders, RefusalsLeaveTheTraderUntouched) {
  // Must come before any row, as this refusal exists only while the pair has no price.
  ASSERT_EQ(place(request(OrderType::market(), 1, 0)).error().message(),
            "No order of BTC/USDT can be placed before its first candle: no candle of it has come, so it has no "
            "price to trade at");
  ASSERT_TRUE(row(0, 100).has_value());
  // Rests at 50, far below the candle's low of 99, and holds 1 × 50. The baseline for the cases is
  // therefore 9,950 with one pooled order, and the id "taken" is in use.
  ASSERT_TRUE(place(request(OrderType::limit(), 1, 50, {}, "taken")).has_value());
  const double held = balance();

  struct Case {
    std::string_view name;
    OrderRequest order;
    std::string error;
  };
  // `request` always supplies extra parameters and the BTC pair, so these two orders are altered
  // after being built.
  OrderRequest no_extra = request(OrderType::market(), 1, 0);
  no_extra.extra_params.reset();
  OrderRequest other_pair = request(OrderType::market(), 1, 0);
  other_pair.currency_pair = kEthUsdt;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The cases run against one trader, each expecting its own message. The limit price of 0.001 is
  // above zero as given, but a buy's price is cut down to the tick and ends at 0, which is what
  // the refusal is about. The malformed market price shows that extras are parsed even where the
  // order type has no use for them.
  const Case cases[] = {
      {"a client order id already pooled", request(OrderType::limit(), 1, 60, {}, "taken"),
       "Order with ClientOrderId(\"taken\") is already in the order pool: client order ids must be unique"},
      {"a negative quantity", request(OrderType::market(), -1, 0),
       "Order quantity must be a finite number not below zero, got -1"},
      {"a negative price", request(OrderType::limit(), 1, -5), "Order price must be a finite number not below zero, got -5"},
      {"a price that is not a number", request(OrderType::limit(), 1, nan),
       "Order price must be a finite number not below zero, got NaN"},
      {"an infinite market price", request(OrderType::market(), 1, 0, {{"market_price", "inf"}}),
       "Order market_price must be a finite number not below zero, got inf"},
      {"a malformed market price, even on a limit order", request(OrderType::limit(), 1, 99, {{"market_price", "1,5"}}),
       "invalid float literal"},
      {"an empty stop price", request(OrderType::stop_market(Direction::Up, 105), 1, 0, {{"stop_price", ""}}),
       "cannot parse float from empty string"},
      {"a stop price on an order that is not a stop order", request(OrderType::limit(), 1, 99, {{"stop_price", "95"}}),
       "\"stop_price\" is taken by stop orders only"},
      {"no extra parameters", no_extra, "`extra_params` must be provided to place_order call"},
      {"a quantity below one lot", request(OrderType::market(), 0.0004, 0),
       "The quantity is invalid: 0.0004, quantity must be within: 0.001, and: 1000000.0"},
      {"a limit order at price zero", request(OrderType::limit(), 1, 0.001), "A limit order needs a price above zero"},
      {"an order type the simulator does not take", request(OrderType::of(ex::entities::OrderTypeKind::LimitMaker), 1, 99),
       "The simulated trader does not take LimitMaker orders"},
      {"a pair the trader was not built for", other_pair, "Unknown symbol ETH/USDT: the trader was not built for it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto placed = place(c.order);
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(placed.error().message(), c.error);
    // Checked after every case and not once at the end: a refusal that had already held cash,
    // pooled the order or traded would show up under the case that caused it.
    EXPECT_EQ(balance(), held);
    EXPECT_EQ(pool().size(), 1u);
    EXPECT_TRUE(book().empty());
    EXPECT_TRUE(trader_->state().trades.at(kBtcUsdt).empty());
  }
}

TEST_F(LocalTraderOrders, PlacementCutsToTheInstrumentAndNamesTheOrder) {
  ASSERT_TRUE(row(0, 100).has_value());
  // With a lot step of 0.001 the quantity is cut toward zero, 1.23456 to 1.234, not rounded to
  // 1.235.
  auto placed = place(request(OrderType::market(), 1.23456, 0, {{"market_price", "100.129"}}, "mine"));
  ASSERT_TRUE(placed.has_value()) << placed.error().message();
  EXPECT_EQ(placed->client_order_id.value, "mine");
  EXPECT_EQ(placed->exchange, Exchange::BybitLinear);
  const std::string& eid = placed->exchange_order_id.value;
  // The exchange order id is in the text form of a UUID: 36 characters with hyphens after 8, 12,
  // 16 and 20 hex digits.
  ASSERT_EQ(eid.size(), 36u);
  for (std::size_t hyphen : {8u, 13u, 18u, 23u}) EXPECT_EQ(eid[hyphen], '-');
  const Trade& fill = trader_->state().trades.at(kBtcUsdt).at(0);
  EXPECT_EQ(fill.quantity, 1.234);
  EXPECT_EQ(fill.entry_price, 100.129);  // the market price given, not the last price; a traded price is not cut

  // Without a client order id the trader makes one up, and the order is pooled under that id, so
  // the answer is the caller's only way to cancel it.
  auto generated = place(request(OrderType::limit(), 1, 90));
  ASSERT_TRUE(generated.has_value());
  EXPECT_FALSE(generated->client_order_id.value.empty());
  EXPECT_NE(generated->exchange_order_id, placed->exchange_order_id);
  EXPECT_TRUE(pool().contains(generated->client_order_id.value));
}

// A Bybit linear market's lot as its instrument list gives it: the least ("minOrderQty", whose places are the
// quantity precision), the step ("qtyStep"), the most and a market order's most ("maxMktOrderQty").
UnifiedSymbolInfo listed_lot(std::uint8_t places, double min, double step, double max,
                             std::optional<double> market_max = std::nullopt) {
  // `places` and `step` are set independently so that they can disagree, which is what shows
  // whether a size is cut to the step or to the decimal places. A null `market_max` means no
  // separate limit for market orders.
  UnifiedSymbolInfo info = symbol_info(kBtcUsdt, places, 2, max);
  info.min_qty = min;
  info.qty_step = step;
  info.max_market_qty = market_max;
  return info;
}

// The simulator sizes an order as the market it stands for: cut to the market's own lot step (which need not be
// a power of ten, nor the least's places), then held to the least and the most an order takes, a market order's
// to the market-order most where the market lists one, so a backtest fills what the live market would take and
// refuses what it would refuse.
TEST(LocalTraderLots, CutsToTheLotThenRefusesOutsideTheInstrumentsBounds) {
  const UnifiedSymbolInfo btc = listed_lot(3, 0.001, 0.001, 1000);
  // With zero places but a step of 5, a size of 7 must become 5. Cutting by decimal places would
  // leave it at 7.
  const UnifiedSymbolInfo doge = listed_lot(0, 5, 5, 1e6);           // DOGEUSDT
  // The least is smaller than the step: 0.04 is above the least of 0.01 but cuts to 0 lots of
  // 0.05, so it is refused, and the message gives both the size asked and the size after the cut.
  const UnifiedSymbolInfo eth = listed_lot(2, 0.01, 0.05, 1e4);      // ETHUSDT
  // The opposite mismatch: no decimal places, yet a step of 0.1, so 1.5 stays 1.5 and is not cut
  // to 1.
  const UnifiedSymbolInfo tenths = listed_lot(0, 1, 0.1, 1e4);       // a least of 1 counted in tenths
  // A market order may take 50 at most and a limit order 10,000, so a size of 60 is refused for
  // the one and rests for the other. A stop-market order counts as a market order here.
  const UnifiedSymbolInfo sol = listed_lot(1, 0.1, 0.1, 1e4, 50);    // SOLUSDT
  // a record cached before the step travelled with it: 10^-places
  UnifiedSymbolInfo cached = *zt_core::json::from_str<UnifiedSymbolInfo>(
      R"({"symbol":"BTC/USDT","quantity_precision":3,"price_precision":2,"exchange":"bybit_linear",)"
      R"("tick_size":0.01,"max_qty":1000,"min_qty":0.001,"max_amount":1e7,"min_amount":1,"quanto_multiplier":null})");
  struct Case {
    const UnifiedSymbolInfo& market;
    OrderType type;
    double quantity;
    std::string outcome;  // the size filled (or resting, for a limit), or the refusal
  };
  // The cut comes before the bounds. 1000.0004 cuts to 1000 and is accepted at the most of 1000,
  // while 1000.001 is already on a lot, stays above the most and is refused. 0.1 + 0.2 is slightly
  // more than 0.3 in doubles and must still give 0.3.
  const Case cases[] = {
      {btc, OrderType::market(), 1000.0004, "1000"},
      {btc, OrderType::market(), 1000.0000000000002, "1000"},
      {btc, OrderType::market(), 999.9999, "999.999"},
      {btc, OrderType::market(), 0.1 + 0.2, "0.3"},
      {btc, OrderType::market(), 1000.001, "The quantity is invalid: 1000.001, quantity must be within: 0.001, and: 1000.0"},
      {btc, OrderType::market(), 0.0009, "The quantity is invalid: 0.0009, quantity must be within: 0.001, and: 1000.0"},
      {cached, OrderType::market(), 999.9999, "999.999"},
      // the step, not the least's places
      {doge, OrderType::market(), 7, "5"},
      {doge, OrderType::market(), 12.5, "10"},
      {eth, OrderType::market(), 0.04,
       "The quantity is invalid: 0.04, cut toward zero to the lot step 0.05 it is 0.0, quantity must be within: 0.01, "
       "and: 10000.0"},
      {eth, OrderType::market(), 0.12, "0.1"},
      {tenths, OrderType::market(), 1.5, "1.5"},
      // a market order's own most
      {sol, OrderType::market(), 60, "The quantity is invalid: 60.0, quantity must be within: 0.1, and: 50.0"},
      {sol, OrderType::stop_market(Direction::Up, 150), 60,
       "The quantity is invalid: 60.0, quantity must be within: 0.1, and: 50.0"},
      {sol, OrderType::market(), 50, "50"},
      {sol, OrderType::limit(), 60, "60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zt_core::text::debug_float(c.quantity) + " " + c.type.debug() + " " + c.outcome);
    InstrumentSource source;
    source.connector = std::make_shared<FakeInstruments>(std::vector<UnifiedSymbolInfo>{c.market});
    // The capital is raised so that only the lot rules can refuse: 1000 at a price of 100 costs
    // 100,000, ten times the default balance.
    auto trader = make_trader(source, backtest_of({kBtcTopic}, 1e9));
    ASSERT_TRUE(trader);
    // The huge volume lets any size in the table fill at once; with a small one a market order
    // would fill in part and the traded size would say nothing about the cut.
    ASSERT_TRUE(run(trader->update(candle(0, 99, 101, 100, 1e7), kBtcUsdt)).has_value());
    // A limit order is priced at 90, under the candle's low of 99, so it rests and its size can be
    // read from the pool.
    auto placed = run(trader->place_order(request(c.type, c.quantity, c.type.kind == OrderTypeKind::Limit ? 90 : 0)));
    const auto& trades = trader->state().trades.at(kBtcUsdt);
    // A refusal is compared as text with the same field that otherwise holds the size, so a case
    // that is refused where a size was expected, or the other way round, fails.
    if (!placed) {
      EXPECT_EQ(placed.error().message(), c.outcome);
      EXPECT_TRUE(trades.empty());
      EXPECT_TRUE(trader->order_pools().at(kBtcUsdt).empty());
      continue;
    }
    if (c.type.kind == OrderTypeKind::Market) {
      ASSERT_EQ(trades.size(), 1u) << c.outcome;
      EXPECT_EQ(zt_core::text::display_float(trades.back().quantity), c.outcome);
    } else {
      const auto& pool = trader->order_pools().at(kBtcUsdt);
      ASSERT_EQ(pool.size(), 1u);
      EXPECT_EQ(zt_core::text::display_float(pool.begin()->second.associated_order_param().quantity), c.outcome);
    }
  }
}

// Every price the simulator rests or triggers at is on the market's tick, which need not be a power of ten
// (Bybit's BNBUSDT 0.05, YFIUSDT 5, BTCUSDT "0.50"), in exact decimals: a buy limit down, a sell limit up, a stop's
// trigger cut toward zero as the live trader sends it, an entry's exits as their closing limit. A record cached in
// decimal places prices in steps of 10^-places.
TEST(LocalTraderTicks, PricesRestAndTriggerOnTheMarketsTick) {
  // Read back from the cache, this record prices in steps of 10^-2, whatever its `tick_size` text
  // says: the case with tick 0 rests at 90.03, where a step of 0.05 would have given 90.
  UnifiedSymbolInfo cached = *zt_core::json::from_str<UnifiedSymbolInfo>(
      R"({"symbol":"BTC/USDT","quantity_precision":3,"price_precision":2,"exchange":"bybit_linear",)"
      R"("tick_size":0.05,"max_qty":1000,"min_qty":0.001,"max_amount":1e7,"min_amount":1,"quanto_multiplier":null})");
  struct Case {
    double tick;  // 0: the cached record's
    OrderRequest order;
    std::string rests;  // each resting price: "limit <price>", "stop <trigger>" (with " at <limit>" for a stop-limit)
  };
  // Exit prices travel as text in the extra parameters, so the values are parsed before they are
  // put on the tick.
  const auto exits = [](std::string take_profit, std::string stop_loss) {
    return ExtraParams{{"takeProfit", std::move(take_profit)}, {"stopLoss", std::move(stop_loss)}};
  };
  // A price summed in doubles, as a strategy computes one.
  const auto summed = [](double price, double tick, int ticks) {
    // Adds the tick one at a time on purpose. Each addition rounds, and the small error that
    // builds up is the input under test; multiplying instead could land on a different double.
    for (int i = 0; i < ticks; ++i) price += tick;
    return price;
  };
  const auto tenths = [&](double price, int ticks) { return summed(price, 0.1, ticks); };
  const auto ten_thousandths = [&](double price, int ticks) { return summed(price, 0.0001, ticks); };
  // The side that decides the rounding is that of the order that will rest. A long entry's exits
  // are sells and go up, 110.03 to 110.05 and 95.02 to 95.05 on a tick of 0.05; a short entry's
  // are buys and go down, 93 to 90 and 108 to 105 on a tick of 5. In the sell stop-limit the
  // trigger is cut from 95.06 to 95.0 while its limit rises from 94.93 to 95.0.
  const Case cases[] = {
      {0.05, request(OrderType::limit(), 1, 90.03), "limit 90"},
      {0.05, request(OrderType::limit(), 1, 110.03, {}, {}, OrderSide::Sell), "limit 110.05"},
      {5, request(OrderType::limit(), 1, 93), "limit 90"},
      {5, request(OrderType::limit(), 1, 103, {}, {}, OrderSide::Sell), "limit 105"},
      {0.5, request(OrderType::limit(), 1, 90.3), "limit 90"},
      {0.1, request(OrderType::limit(), 1, 0.1 + 0.2 + 90), "limit 90.3"},
      {0.1, request(OrderType::stop_market(Direction::Up, 105.34999999999999), 1, 0), "stop 105.3"},
      {0.1, request(OrderType::stop_limit(Direction::Down, 95.06), 1, 94.93, {}, {}, OrderSide::Sell), "stop 95 at 95"},
      {5, request(OrderType::stop_limit(Direction::Up, 107), 1, 108), "stop 105 at 105"},
      {0.05, request(OrderType::market(), 1, 0, exits("110.03", "95.02")), "limit 110.05, stop 95.05"},
      {5, request(OrderType::market(), 1, 0, exits("93", "108"), {}, OrderSide::Sell), "limit 90, stop 105"},
      {0, request(OrderType::limit(), 1, 90.037), "limit 90.03"},
      // A price a float's residue from a tick is that tick, whichever way its order would move it: 90 + 7 × 0.1
      // (90.69999999999996) buys at 90.7, not 90.6; 105 + 7 × 0.0001 (105.00070000000002) sells at 105.0007, not
      // 105.0008. A price meant between ticks keeps its side's rule.
      {0.1, request(OrderType::limit(), 1, tenths(90, 7)), "limit 90.7"},
      {0.0001, request(OrderType::limit(), 1, ten_thousandths(105, 7), {}, {}, OrderSide::Sell), "limit 105.0007"},
      {0.1, request(OrderType::stop_market(Direction::Up, tenths(105, 7)), 1, 0), "stop 105.7"},
      {0.1, request(OrderType::market(), 1, 0, exits("90.69999999999996", "105.69999999999996"), {}, OrderSide::Sell),
       "limit 90.7, stop 105.7"},
      {0.1, request(OrderType::limit(), 1, 90.09999999), "limit 90"},
      {0.1, request(OrderType::limit(), 1, 109.90000001, {}, {}, OrderSide::Sell), "limit 110"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zt_core::text::display_float(c.tick) + " " + c.order.order_type.debug() + " " + c.rests);
    UnifiedSymbolInfo market = cached;
    // Only a positive tick replaces the record's own; 0 marks the case that keeps the cached
    // record as read.
    if (c.tick > 0) market.tick_size = c.tick;
    InstrumentSource source;
    source.connector = std::make_shared<FakeInstruments>(std::vector<UnifiedSymbolInfo>{market});
    auto trader = make_trader(source, backtest_of({kBtcTopic}, 1e9));
    ASSERT_TRUE(trader);
    // The market stands at 100 and has traded from 99 to 101. The limits and triggers in the table
    // lie outside that range on the side where they have to wait, so each can be read while it
    // rests.
    ASSERT_TRUE(run(trader->update(candle(0, 99, 101, 100, 1e7), kBtcUsdt)).has_value());
    auto placed = run(trader->place_order(c.order));
    ASSERT_TRUE(placed.has_value()) << placed.error().message();
    std::vector<std::string> rests;
    // Limits are collected from the pool first and stops from the book second, which fixes the
    // order of the parts in the expected text.
    for (const auto& [id, pooled] : trader->order_pools().at(kBtcUsdt)) {
      const OrderRequest& order = pooled.associated_order_param();
      if (pooled.is_filled() || order.order_type.is_stop()) continue;  // a filled entry, or a stop shown below
      rests.push_back("limit " + zt_core::text::display_float(order.price));
    }
    // The book groups orders under a key with the trigger price, so several orders may share one
    // key; hence the inner loop.
    for (const auto& [key, resting] : trader->stop_orders().at(kBtcUsdt))
      for (const auto& [id, order] : resting) {
        std::string text = "stop " + zt_core::text::display_float(key.stop_price);
        // The trigger is stored twice, in the key and in the order's type. For an order that is
        // itself a stop the two must match after the cut, otherwise it would rest at one price and
        // report another.
        if (order.order_type.is_stop()) EXPECT_EQ(order.order_type.trigger_price, key.stop_price);
        if (order.order_type.kind == OrderTypeKind::StopLimit) text += " at " + zt_core::text::display_float(order.price);
        rests.push_back(std::move(text));
      }
    std::string shown;
    for (const std::string& one : rests) shown += (shown.empty() ? "" : ", ") + one;
    // Comparing the joined text also fails on an extra resting order, not only on a wrong price.
    EXPECT_EQ(shown, c.rests);
  }
}

// A tick of 0 is no tick only where the venue documents it so (Binance's PRICE_FILTER, whose "tickSize" 0 switches
// the rule off): there a price goes as given. Anywhere else it is refused as a negative tick is, rather than
// filling a backtest at a price the live market would refuse (Bybit lists a tick above 0 for every instrument).
TEST(LocalTraderTicks, ATickOfZeroIsNoTickOnlyWhereTheVenueSaysSo) {
  struct Case {
    Exchange exchange;
    double tick;
    std::string outcome;  // the price it rests at, or the refusal
  };
  // The exemption goes by market and not by company: a zero tick passes for Binance spot and
  // linear but is refused for its options. In the last case 90.03 already lies on the 0.01 tick,
  // so an ordinary tick gives the same result.
  const Case cases[] = {
      {Exchange::BybitLinear, 0, "invalid price tick: 0, the step must be a finite number above 0"},
      {Exchange::BybitLinear, -0.1, "invalid price tick: -0.1, the step must be a finite number above 0"},
      {Exchange::BinanceOption, 0, "invalid price tick: 0, the step must be a finite number above 0"},
      {Exchange::BinanceSpot, 0, "rests at 90.03"},
      {Exchange::BinanceLinear, 0, "rests at 90.03"},
      {Exchange::BinanceSpot, 0.01, "rests at 90.03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{to_string(c.exchange)} + " " + zt_core::text::display_float(c.tick));
    UnifiedSymbolInfo market = symbol_info(kBtcUsdt);
    // The venue is set on the instrument's record while the run's parameters stay the same in
    // every case, so it is the record that decides whether a tick of 0 is allowed.
    market.exchange = c.exchange;
    market.tick_size = c.tick;
    InstrumentSource source;
    source.connector = std::make_shared<FakeInstruments>(std::vector<UnifiedSymbolInfo>{market});
    auto trader = make_trader(source, backtest_of({kBtcTopic}, 1e9));
    ASSERT_TRUE(trader);
    ASSERT_TRUE(run(trader->update(candle(0, 99, 101, 100, 1e7), kBtcUsdt)).has_value());
    // A market order has no price to put on a tick, but it is tried as well: where it is refused,
    // the message must be the same as for the limit order.
    for (const OrderType type : {OrderType::limit(), OrderType::market()}) {
      auto placed = run(trader->place_order(request(type, 1, type.is_at_market() ? 0 : 90.03)));
      if (!placed) {
        EXPECT_EQ(placed.error().message(), c.outcome) << type.debug();
        continue;
      }
      // An accepted market order leaves no resting price to compare, so being accepted is enough.
      if (type.is_at_market()) continue;
      const auto& pool = trader->order_pools().at(kBtcUsdt);
      const auto order = pool.find(placed->client_order_id.value);
      ASSERT_NE(order, pool.end());
      EXPECT_EQ("rests at " + zt_core::text::display_float(order->second.associated_order_param().price), c.outcome);
    }
  }
}

TEST_F(LocalTraderOrders, CancellationFindsOrdersByClientOrderIdOnly) {
  ASSERT_TRUE(row(0, 100).has_value());
  auto placed = place(request(OrderType::limit(), 2, 90, {}, "resting"));
  ASSERT_TRUE(placed.has_value());
  // A resting buy limit holds its quantity times its limit, 2 × 90 = 180, from the moment it is
  // placed.
  EXPECT_EQ(balance(), 10'000 - 180);

  // An exchange order id is accepted by the request but looked up as if it were a client order id,
  // as the message shows, so it finds nothing and the order stays.
  auto by_exchange_id =
      run(trader_->cancel_order(CancelOrderRequest{kBtcUsdt, ExchangeOrderId{placed->exchange_order_id.value}, {}}));
  ASSERT_FALSE(by_exchange_id.has_value());
  EXPECT_EQ(by_exchange_id.error().message(),
            "Failed to find order with ClientOrderId(\"" + placed->exchange_order_id.value + "\") in the order pool");
  EXPECT_EQ(cancel("resting", std::nullopt).error().message(), "Cancelling a simulated order needs its currency_pair");
  EXPECT_EQ(cancel("resting", kEthUsdt).error().message(), "Unknown symbol ETH/USDT: the trader was not built for it");

  auto cancelled = cancel("resting");
  ASSERT_TRUE(cancelled.has_value());
  // A cancellation answers with this fixed text and not with the exchange order id the placement
  // returned, so callers have to match the two by client order id.
  EXPECT_EQ(cancelled->exchange_order_id.value, "BACKTESTING");
  EXPECT_EQ(cancelled->client_order_id.value, "resting");
  // The whole 180 comes back, since nothing of the order had filled.
  EXPECT_EQ(balance(), 10'000);
  EXPECT_TRUE(pool().empty());
  EXPECT_EQ(cancel("resting").error().message(), "Failed to find order with ClientOrderId(\"resting\") in the order pool");
}

TEST_F(LocalTraderOrders, StopOrdersRestAtTheirTriggerAndLeaveTheBookWhenCancelled) {
  ASSERT_TRUE(row(0, 100).has_value());
  // Without "stop_price" a stop order rests at the trigger its type carries.
  ASSERT_TRUE(place(request(OrderType::stop_market(Direction::Up, 105), 1, 0, {}, "up")).has_value());
  ASSERT_TRUE(place(request(OrderType::stop_limit(Direction::Up, 106), 1, 107, {{"stop_price", "106"}}, "up2")).has_value());
  // The two orders have different triggers and so separate keys, sorted with 105 before 106; the
  // checks below rely on that order.
  ASSERT_EQ(book().size(), 2u);
  // The key's entry price is the market's last price at placement, the side from which the trigger
  // is approached, and not the order's own limit.
  EXPECT_EQ(book().begin()->first.entry_price, 100.0);
  EXPECT_EQ(book().begin()->first.stop_price, 105.0);
  // A stop-limit order rests at the market's price too, from which it rises to its trigger; it holds its limit.
  EXPECT_EQ(std::next(book().begin())->first.entry_price, 100.0);
  EXPECT_EQ(std::next(book().begin())->first.stop_price, 106.0);
  // A stop-market order holds its size at the current price, 100, not at its trigger of 105. The
  // stop-limit order holds its limit of 107, so 9,793 remains.
  EXPECT_EQ(balance(), 10'000 - 100 - 107);

  // A stop order is kept in the book and in the pool. Cancelling has to clear both and release the
  // hold, or a cancelled stop could still trigger.
  ASSERT_TRUE(cancel("up").has_value());
  ASSERT_TRUE(cancel("up2").has_value());
  EXPECT_TRUE(book().empty());
  EXPECT_TRUE(pool().empty());
  EXPECT_EQ(balance(), 10'000);
  // Cancelled ids are free again.
  EXPECT_TRUE(place(request(OrderType::limit(), 1, 90, {}, "up")).has_value());
}

// --- market-data update ---------------------------------------------------------------------------------------

TEST_F(LocalTraderOrders, EachRowAddsABalancePointAtItsCandleTime) {
  // No orders are placed, so the balance stays at 10,000 while the close climbs from 100 to 109.
  // The points differ only in their time.
  for (int minute = 0; minute < 10; ++minute) ASSERT_TRUE(row(minute, 100 + minute).has_value());
  const auto& points = trader_->state().available_balances;
  // The opening point plus one for each of the ten rows, which is why minute m is found at index m
  // + 1.
  ASSERT_EQ(points.size(), 11u);
  for (int minute = 0; minute < 10; ++minute) EXPECT_EQ(points[minute + 1], (ValueWithTime<double>{10'000, minute_time(minute)}));
  EXPECT_EQ(trader_->state().market.at(kBtcUsdt).last_price, 109);
}

TEST_F(LocalTraderOrders, RowsThatCannotBeAppliedAreRefused) {
  ASSERT_TRUE(row(0, 100).has_value());
  // A copy, not a reference: it has to keep the state after row 0 for comparison once the refused
  // rows have been tried.
  const MarketData before = trader_->state().market.at(kBtcUsdt);
  // Removes the close from an otherwise good row. The update must fail as a whole and not fall
  // back on the previous price.
  const auto no_close = with_field(candle(1, 99, 101, 100, 10), "close", std::nullopt);
  EXPECT_FALSE(run(trader_->update(no_close, kBtcUsdt)).has_value());
  EXPECT_EQ(run(trader_->update(candle(1, 99, 101, 100, 10), kEthUsdt)).error().message(),
            "[Runtime: Update] Unable to retrieve market data due to unrecognized symbol ETH/USDT");
  EXPECT_EQ(trader_->state().market.at(kBtcUsdt), before);
  // The opening point and that of row 0; a refused row adds none.
  EXPECT_EQ(trader_->state().available_balances.size(), 2u);

  // A row with a low that is no number is refused before anything trades on it, whether an order needs the low
  // or not; the trader goes on with the next row.
  ASSERT_TRUE(place(request(OrderType::limit(), 1, 99, {}, "l")).has_value());
  // The resting buy at 99 would fill on this candle's low if it could be read. Refusing the row
  // before any trading keeps the order and the market as they were.
  const auto bad_low = with_field(candle(1, 99, 101, 100, 10), "low", "n/a");
  EXPECT_EQ(run(trader_->update(bad_low, kBtcUsdt)).error().message(),
            R"(failed to update: "low" "n/a" cannot be read: invalid float literal)");
  EXPECT_EQ(trader_->state().market.at(kBtcUsdt), before);
  // The next good row has a low of 99 and fills the resting order, which shows that the refused
  // row neither consumed nor damaged it.
  ASSERT_TRUE(row(2, 100).has_value());
  EXPECT_EQ(trader_->state().trades.at(kBtcUsdt).size(), 1u);
}

TEST_F(LocalTraderOrders, TheUnrealisedProfitIsLoggedOnlyWhenTheLineIsWritten) {
  // Switched on before the first trade: in hedge mode the sell below opens a short beside the
  // long, where in net mode it would reduce the long and change both figures in the log line.
  trader_->state_mut().hedge_mode = true;
  ASSERT_TRUE(row(0, 100).has_value());
  ASSERT_TRUE(place(request(OrderType::market(), 2, 0)).has_value());
  ASSERT_TRUE(row(1, 120).has_value());
  ASSERT_TRUE(place(request(OrderType::market(), 1, 0, {}, std::nullopt, OrderSide::Sell)).has_value());
  // The capture at debug level is what makes the line get written; it starts just before the row
  // whose line is checked.
  ScopedCapture capture{"kestrelia::trader::common", Level::Debug};
  ASSERT_TRUE(row(2, 110).has_value());
  // At 110 the long of 2 from 100 has gained 20 and the short of 1 from 120 has gained 10,
  // together 30. The balance is 10,000 less 200 for the long and 120 for the short, 9,680.
  EXPECT_TRUE(capture.sink().contains("[UPDATE: BTC/USDT] Current Time: 2024-01-01 00:02:00 UTC, Unrealised Pnl: 30, "
                                      "Initial Capital: Some(10000.0) Available Balance: 9680"));
}

// --- echoed updates -------------------------------------------------------------------------------------------

TEST_F(LocalTraderOrders, UpdatesHandedBackChangeNothing) {
  // Subscribed before the order is placed, because a subscription does not receive earlier
  // updates.
  auto updates = run(trader_->subscribe_order_update());
  ASSERT_TRUE(updates.has_value());
  // The candle's volume of 4 is less than the order's 10, so the order cannot complete at once and
  // needs the next row. That gives three updates: the placement, a partial fill and the final one.
  ASSERT_TRUE(row(0, 100, 4).has_value());
  ASSERT_TRUE(place(request(OrderType::market(), 10, 0, {}, "m")).has_value());
  ASSERT_TRUE(row(1, 100, 100).has_value());
  // Taken when the order is complete but its updates have not been handed back. The trader booked
  // the fills when it made them, so applying the updates again must not add a trade or move cash a
  // second time.
  const TraderState before = trader_->state();
  for (int i = 0; i < 3; ++i) {
    auto update = next(*updates);
    ASSERT_TRUE(update.has_value());
    ASSERT_TRUE(run(trader_->apply_order_update(*update)).has_value());
  }
  EXPECT_EQ(trader_->state().trades, before.trades);
  EXPECT_EQ(trader_->state().available_balances, before.available_balances);
  EXPECT_TRUE(pool().empty());

  // The simulator does not produce this status itself in these tests, so the update is built by
  // hand. It is answered with an error rather than ignored.
  UnifiedOrderUpdate rejected;
  rejected.symbol = kBtcUsdt;
  rejected.status = ex::entities::OrderStatus::Rejected;
  EXPECT_EQ(run(trader_->apply_order_update(rejected)).error().message(),
            "[VERIFY_ORDER_UPDATE] Received order update with status Rejected, which can't be handled locally");
}

// --- subscriptions and ticks ----------------------------------------------------------------------------------

TEST_F(LocalTraderOrders, EachSubscriptionSeesWhatIsPublishedAfterIt) {
  ASSERT_TRUE(row(0, 100).has_value());
  // Placed before anyone subscribes, so it must not appear: the first message each receiver reads
  // is already about the later order.
  ASSERT_TRUE(place(request(OrderType::limit(), 1, 90, {}, "before")).has_value());
  auto first = run(trader_->subscribe_order_update());
  auto second = run(trader_->subscribe_order_update());
  auto trades = run(trader_->subscribe_trades());
  ASSERT_TRUE(first && second && trades);
  ASSERT_TRUE(place(request(OrderType::market(), 1, 0, {}, "after")).has_value());
  // Both receivers get every update, so one reading does not take a message from the other. A
  // market order is announced with nothing filled before its fill is reported.
  for (auto* rx : {&*first, &*second}) {
    auto created = next(*rx);
    auto filled = next(*rx);
    ASSERT_TRUE(created && filled);
    EXPECT_EQ(created->client_order_id, "after");
    EXPECT_EQ(created->filled_size, 0);
    EXPECT_EQ(filled->filled_size, 1);
  }
  auto trade = next(*trades);
  ASSERT_TRUE(trade.has_value());
  EXPECT_EQ(trade->quantity, 1);
}

TEST_F(LocalTraderOrders, ADroppedSubscriberEndsOnlyItsOwnForwarding) {
  // Set up before the subscriptions so that it is already listening when the forwarding task
  // reports its end.
  ScopedCapture capture{std::string{kLocalTraderTarget}, Level::Error};
  ASSERT_TRUE(row(0, 100).has_value());
  auto kept = run(trader_->subscribe_order_update());
  ASSERT_TRUE(kept.has_value());
  {
    // The receiver is destroyed at the end of this block, but its forwarding task does not notice
    // until it next tries to send.
    auto dropped = run(trader_->subscribe_order_update());
    ASSERT_TRUE(dropped.has_value());
  }
  // This order supplies that send: the task serving the dropped receiver fails on it, logs the
  // error and ends.
  ASSERT_TRUE(place(request(OrderType::limit(), 1, 90, {}, "a")).has_value());
  EXPECT_TRUE(zt_testing::wait_until([&] {
    return capture.sink().contains("Failed to forward order update to client's order update channel: channel closed");
  }));
  // Placed only after the failure has been logged, so it proves that the other subscription goes
  // on once its neighbour's task has ended.
  ASSERT_TRUE(place(request(OrderType::limit(), 1, 91, {}, "b")).has_value());
  EXPECT_EQ(next(*kept)->client_order_id, "a");
  EXPECT_EQ(next(*kept)->client_order_id, "b");
}

TEST(LocalTraderSubscriptions, DroppingTheTraderDrainsThenClosesEverySubscription) {
  ScopedCapture capture{std::string{kLocalTraderTarget}, Level::Error};
  InstrumentSource source;
  auto trader = make_trader(source, backtest_of({kBtcTopic}));
  ASSERT_TRUE(trader);
  auto updates = run(trader->subscribe_order_update());
  auto trades = run(trader->subscribe_trades());
  auto market = run(trader->subscribe_market_update());
  auto active = run(trader->subscribe_active_order_interval());
  ASSERT_TRUE(updates && trades && market && active);
  ASSERT_TRUE(run(trader->update(candle(0, 99, 101, 100, 1e7), kBtcUsdt)).has_value());
  // Leaves two order updates and a trade in the channels, none of them read before the trader is
  // destroyed.
  ASSERT_TRUE(run(trader->place_order(request(OrderType::market(), 1, 0, {}, "last")))->client_order_id.value == "last");
  // Destroying the trader closes its channels, but messages already sent must still arrive; the
  // checks below read them first and only then expect Closed.
  trader.reset();

  EXPECT_EQ(next(*updates)->filled_size, 0);
  EXPECT_EQ(next(*updates)->filled_size, 1);
  EXPECT_EQ(next(*updates).error().kind, RecvError::Kind::Closed);
  EXPECT_EQ(next(*trades)->quantity, 1);
  EXPECT_EQ(next(*trades).error().kind, RecvError::Kind::Closed);
  EXPECT_EQ(next(*market).error().kind, RecvError::Kind::Closed);  // the simulator publishes no market updates
  // The tick task stops with the trader: its channel closes after the lists already sent.
  std::expected<std::vector<ActiveOrder>, RecvError> list = next(*active);
  while (list) list = next(*active);
  EXPECT_EQ(list.error().kind, RecvError::Kind::Closed);
  // The subscribers are still there, so losing the trader is logged at error level. Where they
  // have left first, the same end is logged at debug level only.
  EXPECT_TRUE(capture.sink().contains("Failed to receive market updates from LocalTrader: channel closed"));
  EXPECT_TRUE(capture.sink().contains("Failed to receive active order intervals from ExchangeTrader: channel closed"));
  // The receiver for active orders outlived the trader, so no list may have failed on its way to
  // it.
  EXPECT_FALSE(capture.sink().contains("Failed to forward active orders"));
}

TEST(LocalTraderSubscriptions, SubscriptionsLeftBeforeTheTraderGoesEndQuietly) {
  // Captures from debug level up, since the quiet ends are written there; at error level the list
  // below would stay empty.
  ScopedCapture capture{std::string{kLocalTraderTarget}, Level::Debug};
  InstrumentSource source;
  auto trader = make_trader(source, backtest_of({kBtcTopic}));
  ASSERT_TRUE(trader);
  {
    // All four receivers go out of scope before the trader is reset. This order decides the level
    // at which each task logs its end.
    auto updates = run(trader->subscribe_order_update());
    auto trades = run(trader->subscribe_trades());
    auto market = run(trader->subscribe_market_update());
    auto active = run(trader->subscribe_active_order_interval());
    ASSERT_TRUE(updates && trades && market && active);
  }
  trader.reset();
  const std::string end = "channel closed after the last subscriber left";
  // Listed alphabetically to match the sorting in `ends`, because the four tasks may finish in any
  // order.
  const std::vector<std::string> expected = {
      "Failed to receive active order intervals from ExchangeTrader: " + end,
      "Failed to receive market updates from LocalTrader: " + end,
      "Failed to receive order update from LocalTrader: " + end,
      "Failed to receive trade from LocalTrader: " + end,
  };
  auto ends = [&] {
    std::vector<std::string> lines;
    // Filtering by level and ending leaves out whatever else the trader logs at debug level.
    for (const auto& record : capture.sink().records())
      if (record.level == Level::Debug && record.text().ends_with(end)) lines.push_back(record.text());
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  // Waits for at least the expected number of lines; the exact comparison that follows then also
  // catches one too many.
  EXPECT_TRUE(zt_testing::wait_until([&] { return ends().size() >= expected.size(); }));
  EXPECT_EQ(ends(), expected);
  for (const auto& record : capture.sink().records()) EXPECT_NE(record.level, Level::Error) << record.text();
}

TEST(LocalTraderSubscriptions, TicksSendTheActiveOrdersAtOnceAndThenEveryPeriod) {
  InstrumentSource source;
  auto params = backtest_of({kBtcTopic});
  params.active_order_interval = 2;
  // The last argument is the length of one interval unit, 10 ms here, so an interval of 2 gives a
  // tick every 20 ms and the test stays short.
  auto trader = make_trader(source, params, std::chrono::milliseconds{10});  // a period of 20 ms
  ASSERT_TRUE(trader);
  auto active = run(trader->subscribe_active_order_interval());
  ASSERT_TRUE(active.has_value());
  ActiveOrder order{{1.0, 110.0, 90.0, OrderSide::Buy}, "tracked"};
  // Written through the shared list's own lock while the tick task is running; the task picks the
  // order up on a later tick.
  trader->state_mut().active_orders->write([&](std::vector<ActiveOrder>& orders) { orders.push_back(order); });
  // Lists sent before the write may still be on their way; a later one carries the order.
  bool seen = false;
  // Bounded so that an order that never shows up ends in a failed check and not in an endless
  // loop: 100 lists are about two seconds of ticks.
  for (int i = 0; i < 100 && !seen; ++i) {
    auto list = next(*active);
    ASSERT_TRUE(list.has_value());
    seen = list->size() == 1 && list->front() == order;
  }
  EXPECT_TRUE(seen);
}

TEST(LocalTraderSubscriptions, AZeroIntervalSendsNoTicksAndKeepsTheChannelOpen) {
  InstrumentSource source;
  auto params = backtest_of({kBtcTopic});
  // Zero switches the ticks off. It must not be taken as a period of no length, which would send
  // lists without pause.
  params.active_order_interval = 0;
  auto trader = make_trader(source, params, std::chrono::milliseconds{10});
  ASSERT_TRUE(trader);
  auto active = run(trader->subscribe_active_order_interval());
  ASSERT_TRUE(active.has_value());
  // 100 ms is ten interval units, long enough for a tick to show if any were sent. A closed
  // channel would end the wait early with a result, so the timeout rules out both.
  auto nothing = zt_core::block_on(zt_core::with_timeout(std::chrono::milliseconds{100}, active->recv()));
  EXPECT_FALSE(nothing.has_value());  // neither a list nor a closed channel
  trader.reset();
  // The channel closes only now, with the trader, which shows that it was open and idle until
  // then.
  EXPECT_EQ(next(*active).error().kind, RecvError::Kind::Closed);
}

TEST(LocalTraderSubscriptions, AForwardingTaskLogsALagAndGoesOn) {
  ScopedCapture capture{std::string{kLocalTraderTarget}, Level::Error};
  // Room for 4 messages against 10 sent: the oldest six, 0 to 5, are overwritten before the
  // forwarding starts, which forces the lag. The output below has room for 16, so it cannot lag as
  // well.
  auto [source_tx, source_rx] = zt_core::sync::broadcast<int>(4);
  auto [out_tx, out_rx] = zt_core::sync::broadcast<int>(16);
  // Must be taken before anything is sent, since a new receiver sees only later messages.
  auto upstream = source_rx.resubscribe();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(source_tx.send(i).has_value());
  { auto gone = std::move(source_tx); }  // the trader's channel closes once drained
  // Runs the forwarding to its end on this thread. It returns only because the sender is already
  // gone; with the channel open it would wait for more.
  zt_core::block_on(local::forward(std::move(upstream), std::move(out_tx), {"receive: ", "forward: "}));
  std::vector<int> forwarded;
  while (auto one = out_rx.try_recv()) forwarded.push_back(*one);
  // The four messages still held after the lag arrive in order, so the task resumes at the oldest
  // one left.
  EXPECT_EQ(forwarded, (std::vector<int>{6, 7, 8, 9}));
  std::vector<std::string> lines;  // forwarding tasks of earlier tests may still log their ends
  for (const std::string& text : capture.sink().texts())
    if (text.starts_with("receive: ") || text.starts_with("forward: ")) lines.push_back(text);
  // A lag is logged with the number lost, 10 sent less 4 kept, and does not end the task; the
  // closed channel does. No "forward: " line may appear, as `out_rx` is still there to receive.
  EXPECT_EQ(lines, (std::vector<std::string>{"receive: channel lagged by 6", "receive: channel closed"}));
}

}  // namespace
}  // namespace kestrelia::testing
