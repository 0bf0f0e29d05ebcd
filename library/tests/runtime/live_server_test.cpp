// A Live run serves copy trading: its server task listens, a follower created over HTTP replays the leader's
// requests, the follower's balances reach on_copy_trade_update through the event loop's copy-trade branch, and
// the runtime's shutdown stops the server.
#include <gtest/gtest.h>

#include "runtime/event_loop.hpp"
#include "runtime/support.hpp"
#include "server/support.hpp"
#include "kestrelia/runtime/channels.hpp"
#include "kestrelia/strategy/live_strategy.hpp"
#include "support/fake_trader.hpp"
#include "support/strategies.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/fake_ws_server.hpp"
#include "zt_testing/support.hpp"

namespace kestrelia::runtime {
namespace {

using namespace std::chrono_literals;
using Level = zt_core::log::Level;

using kestrelia::testing::kCandles;

LiveStrategyParams live_params() {
  LiveStrategyParams p;
  p.candle_topics = {kCandles};
  p.data_count = 1;
  p.api_key = "data-key";
  p.api_secret = "data-secret";
  return p;
}

// The port from "Kestrelia Runtime Server listening on 127.0.0.1:<port>".
std::optional<std::uint16_t> listening_port(const zt_core::log::CaptureSink& sink) {
  constexpr std::string_view kPrefix = "Kestrelia Runtime Server listening on 127.0.0.1:";
  for (const auto& record : sink.records())
    if (record.text().starts_with(kPrefix))
      return static_cast<std::uint16_t>(std::stoi(record.text().substr(kPrefix.size())));
  return std::nullopt;
}

std::optional<Runtime> live_runtime(const RuntimeHandler& handler, const RuntimeOptions& options) {
  return zt_core::block_on([&]() -> asio::awaitable<std::optional<Runtime>> {
    // Named, not temporaries in the awaited call: GCC 12 mishandles temporaries in co_await arguments.
    LiveStrategyParams params = live_params();
    auto trader = std::make_unique<testing::FakeTrader>(false);
    auto strategy = co_await strategy::LiveStrategy::builder().params(params).trader(std::move(trader)).build();
    if (!strategy) co_return std::nullopt;
    RuntimeConfig config = config::Live{params, nullptr, "secret", "token"};
    auto built = co_await Runtime::assemble(std::move(config), handler, std::move(*strategy), options);
    if (!built) co_return std::nullopt;
    co_return std::move(*built);
  }());
}

TEST(LiveRun, ServesCopyTradingBesideTheStrategy) {
  testing::ModeGuard mode{false};
  zt_core::log::ScopedCapture capture{"", Level::Info};
  testing::FakeDataService service;
  service.add_candles(kCandles, {{{"start", "1"}, {"close", "100"}, {"volume", "1"}}});
  zt_testing::FakeWsServer stream;  // connected and quiet: the run goes on until it is stopped
  zt_testing::ScopedEnv ws_url{"DATASOURCE_WS_URL", stream.url()};
  const testing::SigningKey key;
  testing::ScopedIdentityProvider provider{key};
  auto traders = std::make_shared<testing::FakeFollowerTraders>();

  testing::EventLog log;
  RuntimeHandler handler;
  // The leader's strategy reaches the strategy through the run's own request function, as its callbacks do.
  auto requests = std::make_shared<std::optional<StrategyRequestFn>>();
  handler.on_init = [requests](StrategyRequestFn fn) -> asio::awaitable<Result<>> {
    requests->emplace(std::move(fn));
    co_return Result<>{};
  };
  // The first two updates fail, which never ends the run: the first with an error of its own, which the runtime
  // logs, the second with one the callback has logged itself, which it does not log again.
  handler.on_copy_trade_update = [&](StrategyRequestFn, server::CopyTradeUpdate update) -> asio::awaitable<Result<>> {
    log.add(update.debug());
    if (log.count("MarketUpdate") == 1) co_return fail("not now");
    if (log.count("MarketUpdate") == 2)
      co_return std::unexpected(Error::with_payload("logged by the callback", CallbackErrorLogged{}));
    co_return Result<>{};
  };
  RuntimeOptions options;
  options.server.bind_address = asio::ip::address_v4::loopback();
  options.server.port = 0;
  options.server.follower_traders = traders;
  options.server.equity_sample_period = 1ms;
  auto runtime = live_runtime(handler, options);
  ASSERT_TRUE(runtime.has_value());
  auto outcome = std::make_shared<std::optional<Result<>>>();
  auto run = zt_core::spawn("run", [&runtime, outcome]() -> asio::awaitable<void> {
    *outcome = co_await runtime->start();
  });

  ASSERT_TRUE(zt_testing::wait_until([&] { return listening_port(capture.sink()).has_value(); })) << [&] {
    std::string text;
    for (const auto& record : capture.sink().records()) text += record.text() + "\n";
    return text;
  }();
  const std::uint16_t port = *listening_port(capture.sink());
  EXPECT_EQ(testing::http_request(port, "GET", "/ping").body, "pong");
  auto created = testing::http_request(
      port, "POST", "/followers", R"({"copy_trade_id":"copy-1","secret_id":"alice-secret","stop_loss":0.5})",
      {testing::bearer(testing::rs256_token(key, testing::claims("alice")))});
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(traders->calls().at(0).params, live_params());
  testing::RecordingTrader* alice = traders->trader("alice-secret");

  // A request of the leader's strategy reaches the follower once the following task listens, and the leader's
  // cancels reach the follower's own orders answering the leader's, whose ids the leader's answers told.
  const auto pair = testing::CurrencyPair::make("BTC", "USDT");
  std::vector<std::string> leader_orders;
  ASSERT_TRUE(zt_testing::wait_until([&] { return requests->has_value(); }));
  const StrategyRequestFn& request_fn = **requests;
  ASSERT_TRUE(zt_testing::wait_until([&] {
    StrategyRequest order{
        strategy::request::Order{strategy::new_request_id(), strategy::OrderParams{.quantity = 1.0, .limit = 100.0, .symbol = pair}}};
    auto response = zt_core::block_on(request_fn(std::move(order)));
    const auto* placed = response ? std::get_if<strategy::response::Order>(&*response) : nullptr;
    if (placed != nullptr && placed->response) leader_orders.push_back(placed->response->client_order_id.value);
    return !alice->calls().empty();
  }));
  EXPECT_EQ(alice->calls().front(), "place alice-secret-1");
  for (const std::string& id : leader_orders)
    (void)zt_core::block_on(
        request_fn(StrategyRequest{strategy::request::Cancel{strategy::new_request_id(), id, pair}}));
  EXPECT_TRUE(zt_testing::wait_until([&] { return alice->open_orders().empty(); }));
  for (const std::string& call : alice->calls()) EXPECT_EQ(call.find("cid-"), std::string::npos) << call;

  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  ASSERT_TRUE(alice->wallet_tx.try_send(trader::MarketUpdate{{1000.0, now}, {900.0, now}}));
  ASSERT_TRUE(zt_testing::wait_until([&] { return log.count("MarketUpdate") == 1; }));
  EXPECT_TRUE(log.events().front().starts_with(R"(MarketUpdate { user_id: "alice", copy_trade_id: "copy-1", )"))
      << log.events().front();
  ASSERT_TRUE(alice->wallet_tx.try_send(trader::MarketUpdate{{1000.0, now}, {800.0, now}}));
  ASSERT_TRUE(alice->wallet_tx.try_send(trader::MarketUpdate{{1000.0, now}, {700.0, now}}));
  // The updates are called back one after the other: the third one's call comes after the second one's logging.
  ASSERT_TRUE(zt_testing::wait_until([&] { return log.count("MarketUpdate") == 3; }));
  const std::string failed = "Failed to process `on_copy_trade_update`: ";
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Error, failed + "not now"));
  EXPECT_EQ(testing::count_logged(capture.sink(), failed + "logged by the callback"), 0u);

  // The run's end stops the server task, unless the following task saw the run's request channel close first,
  // which stops it as well.
  run.cancel();
  ASSERT_TRUE(zt_testing::wait_until([&] { return run.done(); }));
  testing::settle(runtime);
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Info, "Shutting down server...") ||
              testing::logged(capture.sink(), Level::Info,
                              "Following thread had been stopped: "
                              "Err([FOLLOWING_THREAD] The channel for strategy request has been closed)"));
  EXPECT_TRUE(zt_testing::wait_until([&] { return traders->alive->load() == 0; }));
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  boost::system::error_code refused;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, refused);
  EXPECT_TRUE(refused) << "the server still listens";
}

// A server that cannot listen ends the run, and the run's error and the log say why.
TEST(LiveRun, EndsWithTheServersOwnErrorWhenItCannotListen) {
  testing::ModeGuard mode{false};
  testing::FakeDataService service;
  service.add_candles(kCandles, {{{"start", "1"}, {"close", "100"}, {"volume", "1"}}});
  zt_testing::FakeWsServer stream;
  zt_testing::ScopedEnv ws_url{"DATASOURCE_WS_URL", stream.url()};
  asio::io_context io;
  asio::ip::tcp::acceptor taken{io, {asio::ip::make_address("127.0.0.1"), 0}};
  const auto port = taken.local_endpoint().port();
  struct Case {
    std::string bind, cause;
  };
  for (const Case& c : std::vector<Case>{
           {fmt::format("127.0.0.1:{}", port), fmt::format("Failed to listen on 127.0.0.1:{}: Address already in use", port)},
           {"[localhost]:8000",
            "KESTRELIA_SERVER_BIND must be host:port, the host an IP address (an IPv6 one in brackets) or a host name, the port a number up to 65535 (127.0.0.1:8000, [::1]:8080, localhost:8000), not [localhost]:8000"}}) {
    SCOPED_TRACE(c.bind);
    zt_core::log::ScopedCapture capture{"", Level::Info};
    zt_testing::ScopedEnv bind{"KESTRELIA_SERVER_BIND", c.bind};
    auto runtime = live_runtime({}, {});
    ASSERT_TRUE(runtime.has_value());
    auto outcome = zt_core::block_on(zt_core::with_timeout(20s, runtime->start()));
    ASSERT_TRUE(outcome.has_value()) << "the run went on without its server";
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().message(),
              "Failed to receive CopyTradeUpdate from server: channel closed, the server stopped: " + c.cause);
    EXPECT_TRUE(testing::logged(capture.sink(), Level::Error, "Server had been stopped: Err(" + c.cause + ")"));
    testing::settle(runtime);
  }
}

// A Live run that ends with an error (here its on_init fails once the server listens) ends its server with it:
// start() returns once the server has stopped, and nothing listens any more.
TEST(LiveRun, ARunThatFailsStopsItsServerBeforeItReturns) {
  testing::ModeGuard mode{false};
  zt_core::log::ScopedCapture capture{"", Level::Info};
  testing::FakeDataService service;
  service.add_candles(kCandles, {{{"start", "1"}, {"close", "100"}, {"volume", "1"}}});
  zt_testing::FakeWsServer stream;
  zt_testing::ScopedEnv ws_url{"DATASOURCE_WS_URL", stream.url()};
  RuntimeHandler handler;
  handler.on_init = [&capture](StrategyRequestFn) -> asio::awaitable<Result<>> {
    asio::steady_timer timer{co_await asio::this_coro::executor};
    for (int i = 0; i < 2000 && !listening_port(capture.sink()); ++i) {
      timer.expires_after(5ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return fail("the strategy cannot start");
  };
  RuntimeOptions options;
  options.server.bind_address = asio::ip::address_v4::loopback();
  options.server.port = 0;
  options.server.follower_traders = std::make_shared<testing::FakeFollowerTraders>();
  auto runtime = live_runtime(handler, options);
  ASSERT_TRUE(runtime.has_value());
  auto outcome = zt_core::block_on(zt_core::with_timeout(20s, runtime->start()));
  ASSERT_TRUE(outcome.has_value()) << "start() did not return";
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().message(), "the strategy cannot start");
  const auto port = listening_port(capture.sink());
  ASSERT_TRUE(port.has_value()) << "the server never listened";
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Info, "Shutting down server..."));
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  boost::system::error_code refused;
  socket.connect({asio::ip::make_address("127.0.0.1"), *port}, refused);
  EXPECT_TRUE(refused) << "the server still listens after start() returned";
  testing::settle(runtime);
}

// The trader's streams a live loop reads, and the senders that keep them open (the order updates are fed here).
struct FedStreams {
  trader::Sender<UnifiedOrderUpdate> orders;
  trader::Sender<trader::Trade> trades;
  trader::Sender<trader::MarketUpdate> markets;
  trader::Sender<std::vector<trader::ActiveOrder>> ticks;
  detail::TraderStreams streams;
};

FedStreams fed_streams() {
  auto orders = zt_core::sync::broadcast<UnifiedOrderUpdate>(4);
  auto trades = zt_core::sync::broadcast<trader::Trade>(4);
  auto markets = zt_core::sync::broadcast<trader::MarketUpdate>(4);
  auto ticks = zt_core::sync::broadcast<std::vector<trader::ActiveOrder>>(4);
  return FedStreams{std::move(orders.first), std::move(trades.first), std::move(markets.first),
                    std::move(ticks.first),
                    detail::TraderStreams{std::move(orders.second), std::move(trades.second),
                                          std::move(markets.second), std::move(ticks.second)}};
}

// The stop stops the server as well, whose update channel then closes: in whatever order the loop hears of the
// two, the run ends as stopped, without an error line. Here the closed channel wakes the loop first, and an order
// update is still waiting for its bookkeeping, whose wait the stop cancels.
TEST(LiveEventLoop, TheServersChannelClosedByTheStopIsTheStop) {
  zt_core::log::ScopedCapture capture{"", Level::Info};
  auto channels = RuntimeChannels::create();
  const StrategyRequestFn request_fn{channels};
  const RuntimeHandler handler;
  const RuntimeConfig config = config::Live{live_params(), nullptr, "secret", "token"};
  auto fed = fed_streams();
  auto updates = zt_core::sync::broadcast<server::CopyTradeUpdate>(4);
  std::optional<trader::Sender<server::CopyTradeUpdate>> server_updates{std::move(updates.first)};
  detail::CopyTradeFeed feed{std::move(updates.second), std::make_shared<detail::ServerStopCause>()};
  auto [stop_tx, stop_rx] = detail::stop_signal();

  // The driver lets every other branch reach its wait, then the server's channel closes and the stop fires, in
  // one step: both branches are woken, the copy-trade branch first.
  std::optional<StrategyCall> bookkeeping;  // placed, and never answered
  auto driver = [&]() -> asio::awaitable<Result<>> {
    (void)fed.orders.send(UnifiedOrderUpdate{});
    auto call = co_await channels.strategy_call_rx.recv();
    if (!call) co_return fail("no bookkeeping request");
    bookkeeping.emplace(std::move(*call));
    for (int turn = 0; turn < 8; ++turn) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    server_updates.reset();
    stop_tx.send();
    while (co_await zt_core::sleep_for(1h)) {
    }
    co_return fail("cancelled");
  };
  auto strand = asio::make_strand(zt_core::runtime().executor());
  const detail::RunCallbacks callbacks{handler, request_fn, stop_rx};
  auto outcome = zt_core::block_on(zt_core::with_timeout(
      20s, zt_core::await_on(strand, detail::live_event_loop(std::move(stop_rx), driver(), std::move(fed.streams),
                                                             callbacks, config, std::move(feed), 1h))));
  ASSERT_TRUE(outcome.has_value()) << "the loop went on after the stop";
  EXPECT_TRUE(*outcome) << outcome->error().message();
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Info, "Shutting down runtime..."));
  for (const auto& record : capture.sink().records()) EXPECT_NE(record.level, Level::Error) << record.text();
}

// A call being served when the run's stop is heard is withdrawn, with the stop as its reason, before the loop's
// other branches are cancelled: a strategy callback cancelled with the loop finds its call withdrawn as the run
// stopped, and giving up on it names nothing else. Before, the withdrawal came only once the loop had ended, and a
// placement whose look-ups the stop ended said its caller gave up, or the run stopped, whichever came first.
TEST(LiveEventLoop, TheStopWithdrawsTheCallBeingServedBeforeItCancelsTheLoop) {
  auto channels = RuntimeChannels::create();
  const StrategyRequestFn request_fn{channels};
  const RuntimeHandler handler;
  const RuntimeConfig config = config::Live{live_params(), nullptr, "secret", "token"};
  auto fed = fed_streams();
  auto [stop_tx, stop_rx] = detail::stop_signal();

  // The driver stands for the strategy's callback: its call is taken up by the handler, the stop fires, and what
  // the call's limit says once the driver is cancelled is what a callback giving up on it then finds.
  std::optional<std::string> withdrawn;
  auto driver = [&]() -> asio::awaitable<Result<>> {
    auto asking = request_fn(strategy::request::Cancel{strategy::new_request_id(), "abc", testing::kBtc});
    auto serving = co_await channels.strategy_call_rx.recv();
    if (!serving) co_return fail("no call");
    serving->limit.take_up();
    stop_tx.send();
    while (co_await zt_core::sleep_for(1h)) {
    }
    withdrawn = std::string{serving->limit.withdrawn().value_or("not withdrawn")};
    co_return fail("cancelled");
  };
  auto strand = asio::make_strand(zt_core::runtime().executor());
  const detail::RunCallbacks callbacks{handler, request_fn, stop_rx};
  auto outcome = zt_core::block_on(zt_core::with_timeout(
      20s, zt_core::await_on(strand, detail::live_event_loop(std::move(stop_rx), driver(), std::move(fed.streams),
                                                             callbacks, config, std::nullopt, 1h))));
  ASSERT_TRUE(outcome.has_value()) << "the loop went on after the stop";
  EXPECT_TRUE(*outcome) << outcome->error().message();
  EXPECT_EQ(withdrawn, std::optional<std::string>{"the run stopped"});
}

// An order update the trader could not book is logged with the order and the trader's reason, and the strategy is
// still called back with it: the run goes on.
TEST(LiveEventLoop, AnOrderUpdateTheTraderCouldNotBookIsLoggedAndStillCalledBack) {
  zt_core::log::ScopedCapture capture{"", Level::Info};
  auto channels = RuntimeChannels::create();
  const StrategyRequestFn request_fn{channels};
  std::vector<UnifiedOrderUpdate> called_back;
  RuntimeHandler handler;
  handler.on_order_update = [&](StrategyRequestFn, UnifiedOrderUpdate update) -> asio::awaitable<Result<>> {
    called_back.push_back(std::move(update));
    co_return Result<>{};
  };
  const RuntimeConfig config = config::Live{live_params(), nullptr, "secret", "token"};
  auto fed = fed_streams();
  auto updates = zt_core::sync::broadcast<server::CopyTradeUpdate>(4);
  detail::CopyTradeFeed feed{std::move(updates.second), std::make_shared<detail::ServerStopCause>()};
  auto [stop_tx, stop_rx] = detail::stop_signal();

  UnifiedOrderUpdate update;
  update.symbol = testing::CurrencyPair::make("BTC", "USDT");
  update.client_order_id = "cid-7";
  update.exchange_order_id = "ex-42";
  update.status = zt_core::domain::exchanges::entities::OrderStatus::Filled;
  update.size = update.filled_size = 1.0;
  update.price = 100.0;
  // The driver answers the bookkeeping as a trader that could not book the update, then stops the loop once
  // the strategy was called back.
  auto driver = [&]() -> asio::awaitable<Result<>> {
    (void)fed.orders.send(update);
    auto call = co_await channels.strategy_call_rx.recv();
    if (!call) co_return fail("no bookkeeping request");
    if (!std::holds_alternative<strategy::request::HandleOrderUpdate>(call->request))
      co_return fail("not a bookkeeping request");
    (void)call->reply.send(strategy::response::HandleOrderUpdate{call->request.id(), std::unexpected("no such order")});
    while (called_back.empty()) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    stop_tx.send();
    while (co_await zt_core::sleep_for(1h)) {
    }
    co_return fail("cancelled");
  };
  auto strand = asio::make_strand(zt_core::runtime().executor());
  const detail::RunCallbacks callbacks{handler, request_fn, stop_rx};
  auto outcome = zt_core::block_on(zt_core::with_timeout(
      20s, zt_core::await_on(strand, detail::live_event_loop(std::move(stop_rx), driver(), std::move(fed.streams),
                                                             callbacks, config, std::move(feed), 1h))));
  ASSERT_TRUE(outcome.has_value()) << "the loop went on after the stop";
  EXPECT_TRUE(*outcome) << outcome->error().message();
  ASSERT_EQ(called_back.size(), 1u);
  EXPECT_EQ(called_back.front(), update);
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Error,
                              R"(Could not book order update (client order id "cid-7", exchange order id "ex-42", )"
                              R"(BTC/USDT, Filled): no such order)"))
      << [&] {
           std::string text;
           for (const auto& record : capture.sink().records()) text += record.text() + "\n";
           return text;
         }();
}

}  // namespace
}  // namespace kestrelia::runtime
