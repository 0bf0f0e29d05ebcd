// The strategy-request bus: how the request function gets its answer and fails, and the handler task in front of
// a strategy (dispatch, slow operations, bursts beyond the queue's room, and the end of the call queue).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kestrelia/runtime/runtime.hpp"
#include "kestrelia/trader/outcome.hpp"
#include "runtime/request_handler.hpp"
#include "runtime/support.hpp"
#include "support/strategies.hpp"
#include "zt_core/log.hpp"
#include "zt_core/utils/uuid.hpp"
#include "zt_testing/support.hpp"

namespace kestrelia::runtime {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using strategy::new_request_id;
using zt_core::block_on;
using Level = zt_core::log::Level;
namespace request = strategy::request;
namespace response = strategy::response;

StrategyRequest price_request() { return request::GetCurrentPrice{new_request_id(), testing::kBtc}; }

std::string named(const StrategyRequest& request) {
  return fmt::format("{} request {}", request.name(), zt_core::utils::uuid_text(request.id()));
}

asio::awaitable<void> answer_in_reverse(CallReceiver& calls) {
  auto first = co_await calls.recv();
  auto second = co_await calls.recv();
  (void)second->reply.send(response::GetCurrentPrice{second->request.id(), 2.0});
  (void)first->reply.send(response::GetCurrentPrice{first->request.id(), 1.0});
}

TEST(StrategyRequestFn, EachCallerGetsTheResponseToItsOwnRequest) {
  auto channels = RuntimeChannels::create();
  const StrategyRequestFn request_fn{channels};
  auto server = zt_core::spawn(answer_in_reverse(channels.strategy_call_rx), "server");
  auto [first, second] = block_on(
      [&]() -> asio::awaitable<std::tuple<Result<StrategyResponse>, Result<StrategyResponse>>> {
        co_return co_await (request_fn(price_request()) && request_fn(price_request()));
      }());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*std::get<response::GetCurrentPrice>(*first).response, 1.0);
  EXPECT_EQ(*std::get<response::GetCurrentPrice>(*second).response, 2.0);
}

TEST(StrategyRequestFn, ATimeOutOrAnEndedHandlerNamesTheRequestAndWhetherItWasSent) {
  {
    SCOPED_TRACE("nobody takes the request within the limit: it is taken back, and never sent");
    auto channels = RuntimeChannels::create();
    const StrategyRequestFn request_fn{channels, 1s};
    const StrategyRequest request = price_request();
    auto response = block_on(request_fn(request));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "Timeout(1 secs) waiting for strategy response: deadline has elapsed (" +
                                              named(request) + ": not sent, 0 requests were before it)");
    EXPECT_FALSE(channels.strategy_call_rx.try_take());
  }
  {
    SCOPED_TRACE("a call whose time runs out behind others is taken back; the queue goes on in order");
    auto channels = RuntimeChannels::create();
    const StrategyRequestFn request_fn{channels, 200ms};
    auto first = request_fn(price_request());
    auto second = request_fn(price_request());
    const StrategyRequest request = price_request();
    auto response = block_on(request_fn(request));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "Timeout(200 ms) waiting for strategy response: deadline has elapsed (" +
                                              named(request) + ": not sent, 2 requests were before it)");
    const StrategyRequest later = price_request();
    auto asked = request_fn(later);
    std::vector<strategy::RequestId> taken;
    while (auto call = channels.strategy_call_rx.try_take()) taken.push_back(call->request.id());
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken.back(), later.id());
    EXPECT_TRUE(std::find(taken.begin(), taken.end(), request.id()) == taken.end());
  }
  {
    SCOPED_TRACE("the handler is serving the request when its time runs out");
    auto channels = RuntimeChannels::create();
    const StrategyRequestFn request_fn{channels, 200ms};
    const StrategyRequest request = price_request();
    auto asking = request_fn(request);
    auto serving = channels.strategy_call_rx.try_take();
    ASSERT_TRUE(serving);
    auto response = block_on(std::move(asking));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(),
              "Timeout(200 ms) waiting for strategy response: deadline has elapsed (" + named(request) +
                  ": sent before its caller gave up, and served without it; an order's updates still reach "
                  "on_order_update)");
  }
  for (const bool sent : {false, true}) {
    SCOPED_TRACE(sent ? "a request whose first byte left before its time ran out was sent: its order's fate is open"
                      : "a request the serve took up and has not sent when its time runs out is withdrawn there");
    auto channels = RuntimeChannels::create();
    const StrategyRequestFn request_fn{channels, 200ms};
    const StrategyRequest request = request::Cancel{new_request_id(), "abc", testing::kBtc};
    auto asking = request_fn(request);
    auto serving = channels.strategy_call_rx.try_take();
    ASSERT_TRUE(serving);
    serving->limit.take_up();  // as the order's REST request does when it begins, and then waits for its pace
    if (sent) ASSERT_TRUE(serving->limit.begin_send());
    auto response = block_on(std::move(asking));
    ASSERT_FALSE(response);
    const std::string lead = "Timeout(200 ms) waiting for strategy response: deadline has elapsed (" + named(request);
    if (sent) {
      EXPECT_TRUE(response.error().message().starts_with(lead + ": sent before its caller gave up"))
          << response.error().message();
    } else {
      EXPECT_EQ(response.error().message(), lead + ": not sent, and withdrawn while it was served)");
      EXPECT_FALSE(serving->limit.begin_send()) << "a request given up on may still be sent";
    }
    EXPECT_EQ(trader::outcome_unknown(response.error()), sent);
  }
  {
    SCOPED_TRACE("the run stops while a request it took up waits unsent: withdrawn, it says so as a dropped one does");
    auto channels = RuntimeChannels::create();
    const StrategyRequestFn request_fn{channels};
    const StrategyRequest request = request::Cancel{new_request_id(), "abc", testing::kBtc};
    auto asking = request_fn(request);
    auto serving = channels.strategy_call_rx.try_take();
    ASSERT_TRUE(serving);
    serving->limit.take_up();
    request_fn.refuse_calls();
    EXPECT_EQ(serving->limit.withdrawn(), std::optional<std::string_view>{"the run stopped"});
    (void)serving->reply.send(response::Cancel{request.id(), std::unexpected("request not sent: the run stopped")});
    auto response = block_on(std::move(asking));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "channel closed: the run has stopped, and the strategy's requests are no "
                                          "longer served (" + named(request) + ": not sent)");
  }
  {
    SCOPED_TRACE("the handler goes with the request still queued");
    auto channels = RuntimeChannels::create();
    const StrategyRequestFn request_fn{channels};
    const StrategyRequest request = price_request();
    auto pending = request_fn(request);
    { auto gone = std::move(channels.strategy_call_rx); }
    auto response = block_on(std::move(pending));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(),
              "channel closed: the strategy's requests are no longer served (" + named(request) + ": not answered)");
  }
}

TEST(StrategyRequestFn, ARequestNobodyCanServeIsLoggedAndFailsAtOnce) {
  zt_core::log::ScopedCapture capture{"kestrelia", Level::Error};
  auto channels = RuntimeChannels::create();
  const StrategyRequestFn request_fn{channels};
  { auto no_handler = std::move(channels.strategy_call_rx); }
  const StrategyRequest request = request::UpdateBacktestPerformance{new_request_id()};
  auto response = block_on(zt_core::with_timeout(2s, request_fn(request)));
  ASSERT_TRUE(response) << "it waited for an answer that cannot come";
  ASSERT_FALSE(*response);
  EXPECT_EQ(response->error().message(),
            "channel closed: the strategy's requests are no longer served (" + named(request) + ": not sent)");
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Error, "Unable to send strategy_req_tx SendError(" + request.debug() + ")"));
}

// The caller's task is cancelled (a callback the runtime abandons, a Python task cancelled) while its request
// waits: the request is taken back and never sent, as on a time-out.
TEST(StrategyRequestFn, ACancelledCallersRequestIsTakenBackAndNeverSent) {
  auto channels = RuntimeChannels::create();
  const StrategyRequestFn request_fn{channels};
  const StrategyRequest kept = price_request();
  const StrategyRequest dropped = price_request();
  auto first = request_fn(kept);
  std::optional<Result<StrategyResponse>> outcome;
  auto waiting = zt_core::spawn(
      "caller",
      [&outcome](asio::awaitable<Result<StrategyResponse>> asked) -> asio::awaitable<void> {
        outcome = co_await std::move(asked);
      },
      request_fn(dropped));
  std::this_thread::sleep_for(50ms);  // the caller waits for its answer by now
  waiting.cancel();
  ASSERT_TRUE(zt_testing::wait_until([&] { return waiting.done(); }));
  if (outcome) {
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().message(),
              "the wait for the strategy response was cancelled (" + named(dropped) + ": not sent)");
  }
  auto taken = channels.strategy_call_rx.try_take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->request.id(), kept.id());
  EXPECT_FALSE(channels.strategy_call_rx.try_take());
}

// In a run on live data the runtime's own deliveries go before the strategy's calls, each kind in the order made.
TEST(StrategyRequestFn, DeliveriesGoBeforeTheStrategysCallsWhenTheQueueSaysSo) {
  for (const CallOrder order : {CallOrder::AsMade, CallOrder::DeliveriesFirst}) {
    auto channels = RuntimeChannels::create(order);
    const StrategyRequestFn request_fn{channels};
    const std::vector<StrategyRequest> made{
        price_request(),
        request::Update{new_request_id(), datasource::Row::make({{"close", "1"}}), testing::kBtc},
        request::Position{new_request_id(), testing::kBtc},
        request::HandleOrderUpdate{new_request_id(), {}},
    };
    std::vector<asio::awaitable<Result<StrategyResponse>>> asked;
    for (const auto& request : made) asked.push_back(request_fn(request));
    std::vector<std::string> taken;
    while (auto call = channels.strategy_call_rx.try_take()) taken.emplace_back(call->request.name());
    const std::vector<std::string> as_made{"GetCurrentPrice", "Update", "Position", "HandleOrderUpdate"};
    const std::vector<std::string> deliveries_first{"Update", "HandleOrderUpdate", "GetCurrentPrice", "Position"};
    EXPECT_EQ(taken, order == CallOrder::AsMade ? as_made : deliveries_first);
  }
}

// When a run stops, the calls not yet taken fail at once and nothing more is taken until the next run.
TEST(StrategyRequestFn, ARunsStopFailsEveryCallNotYetTakenAndEachOneMadeUntilTheNextRun) {
  zt_core::log::ScopedCapture capture{"kestrelia", Level::Error};
  auto channels = RuntimeChannels::create();
  const StrategyRequestFn request_fn{channels};
  const StrategyRequest served = price_request();
  const StrategyRequest queued = price_request();
  auto in_flight = request_fn(served);
  auto waiting = request_fn(queued);
  auto taken = channels.strategy_call_rx.try_take();
  ASSERT_TRUE(taken);
  request_fn.refuse_calls();
  const auto stopped = [](const StrategyRequest& request) {
    return "channel closed: the run has stopped, and the strategy's requests are no longer served (" +
           named(request) + ": not sent)";
  };
  auto refused = block_on(zt_core::with_timeout(2s, std::move(waiting)));
  ASSERT_TRUE(refused) << "it waited for an answer that cannot come";
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().message(), stopped(queued));
  const StrategyRequest later = price_request();
  auto late = block_on(zt_core::with_timeout(2s, request_fn(later)));
  ASSERT_TRUE(late && !*late);
  EXPECT_EQ(late->error().message(), stopped(later));
  EXPECT_FALSE(channels.strategy_call_rx.try_take());
  // The request being served when the run stopped completes.
  (void)taken->reply.send(response::GetCurrentPrice{served.id(), 3.0});
  auto answer = block_on(std::move(in_flight));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*std::get<response::GetCurrentPrice>(*answer).response, 3.0);
  // A stop is no fault of the bus: nothing is logged.
  EXPECT_FALSE(testing::logged(capture.sink(), Level::Error, "Unable to send strategy_req_tx"));

  request_fn.accept_calls();
  auto next = request_fn(price_request());
  EXPECT_TRUE(channels.strategy_call_rx.try_take());
}

// A callback's copy refuses, as a stopped run does, from the moment its own refusal is set; the run's function and
// its other copies go on serving (a backtest's stop still writes its passes through them).
TEST(StrategyRequestFn, ACopyRefusedOnceSendsNothingMoreWhileTheRunsFunctionServes) {
  auto channels = RuntimeChannels::create();
  const StrategyRequestFn request_fn{channels};
  auto refused = std::make_shared<std::atomic<bool>>(false);
  const StrategyRequestFn callbacks = request_fn.refused_once(refused);
  auto before = callbacks(price_request());
  EXPECT_TRUE(channels.strategy_call_rx.try_take()) << "a copy not yet refused is served as the run's function is";
  refused->store(true);
  const StrategyRequest late = price_request();
  auto answer = block_on(zt_core::with_timeout(2s, callbacks(late)));
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error().message(), "channel closed: the run has stopped, and the strategy's requests are no "
                                       "longer served (" + named(late) + ": not sent)");
  StrategyRequest at_once = price_request();
  EXPECT_FALSE(callbacks.answer_in_call(at_once));
  EXPECT_FALSE(channels.strategy_call_rx.try_take());
  auto still = request_fn(price_request());
  EXPECT_TRUE(channels.strategy_call_rx.try_take());
}

// However many runs stopped since, a call dropped by a stop is told dropped, and one the handler took is told taken.
// Before, only the last stop's calls were known: one dropped by an earlier stop was "sent before its caller gave
// up", though nothing had sent it.
TEST(StrategyRequestFn, ACallIsSettledTheWayItLeftAfterAnyNumberOfStops) {
  for (const CallOrder order : {CallOrder::AsMade, CallOrder::DeliveriesFirst}) {
    SCOPED_TRACE(static_cast<int>(order));
    auto channels = RuntimeChannels::create(order);
    const CallSender& calls = channels.strategy_call_tx;
    const auto place = [&] {
      auto placed = calls.place(StrategyCall{price_request(), zt_core::sync::oneshot<StrategyResponse>().first});
      EXPECT_TRUE(placed);
      return *placed;
    };
    const auto first_dropped = place();
    calls.refuse();
    calls.accept();
    const auto taken = place();
    ASSERT_TRUE(channels.strategy_call_rx.try_take());
    const auto second_dropped = place();
    calls.refuse();
    // A stop with nothing waiting, then one whose range touches the one before.
    calls.accept();
    calls.refuse();
    calls.accept();
    const auto third_dropped = place();
    calls.refuse();
    calls.accept();
    const auto waiting = place();
    EXPECT_EQ(calls.withdraw(first_dropped).way, Settled::Dropped);
    EXPECT_EQ(calls.withdraw(taken).way, Settled::Taken);
    EXPECT_EQ(calls.withdraw(second_dropped).way, Settled::Dropped);
    EXPECT_EQ(calls.withdraw(third_dropped).way, Settled::Dropped);
    EXPECT_EQ(calls.withdraw(waiting).way, Settled::Withdrawn);
  }
}

// A runtime around a backtest strategy on the fake trader, built without the data service.
struct Assembled {
  Runtime runtime;
  testing::FakeTrader* trader;
};

Assembled assemble(RuntimeOptions options = {}) {
  auto trader = std::make_unique<testing::FakeTrader>(true);
  testing::FakeTrader* raw = trader.get();
  raw->know(testing::kBtc, 100.0);
  // As a trader has once it is set up: an update without a balance to note is refused.
  raw->state_mut().available_balances.push_back({testing::backtest_params().initial_capital, {}});
  auto strategy = block_on(
      strategy::BacktestStrategy::builder().params(testing::backtest_params()).trader(std::move(trader)).build());
  EXPECT_TRUE(strategy.has_value());
  auto runtime = block_on([&]() -> asio::awaitable<std::optional<Runtime>> {
    RuntimeConfig config = config::Backtest{testing::backtest_params()};
    auto built = co_await Runtime::assemble(std::move(config), RuntimeHandler{}, std::move(*strategy), options);
    if (!built) co_return std::nullopt;
    co_return std::move(*built);
  }());
  EXPECT_TRUE(runtime.has_value());
  return {std::move(*runtime), raw};
}

datasource::DataRow candle(std::string_view close) {
  return datasource::Row::make(
      {{"start", "1700000000000"}, {"open", close}, {"high", close}, {"low", close}, {"close", close}, {"volume", "2"}});
}

// A handler whose gate lets a caller serve its request directly while the handler is idle, as in a Paper or live
// run: the watchers' request channel has the receiver of `channels`, and nobody else's.
struct DirectBus {
  RuntimeChannels channels;
  testing::FakeTrader* trader = nullptr;
  std::optional<StrategyRequestFn> request_fn;

  explicit DirectBus(std::chrono::steady_clock::duration timeout = kStrategyResponseTimeout,
                     CallOrder order = CallOrder::AsMade)
      : channels{RuntimeChannels::create(order)} {
    auto built = testing::live();
    trader = built.trader;
    auto gate = std::make_shared<detail::ServeGate>(std::move(built.strategy), 1);
    request_fn.emplace(channels, timeout, gate);
    detail::spawn_request_handler(detail::HandlerChannels::take(channels), std::move(gate),
                                  zt_core::sync::mpsc::bounded<ShutdownSignal>(1).first,
                                  asio::make_strand(zt_core::runtime().executor()));
  }
  ~DirectBus() {
    request_fn.reset();
    { auto closed = std::move(channels); }
    EXPECT_TRUE(zt_testing::wait_until([] { return background_tasks() == 0; }));
  }
};

TEST(RequestHandler, AnIdleHandlersCallerIsServedDirectlyUnlessAnotherReceiverWatchesTheRequests) {
  testing::ModeGuard mode{false};
  DirectBus bus;
  auto responses = bus.channels.strategy_resp_rx.resubscribe();
  auto update = block_on((*bus.request_fn)(request::Update{new_request_id(), candle("102"), testing::kBtc}));
  ASSERT_TRUE(update);
  EXPECT_EQ(update->name(), "Update");
  auto price = block_on((*bus.request_fn)(price_request()));
  ASSERT_TRUE(price);
  EXPECT_EQ(*std::get<response::GetCurrentPrice>(*price).response, 102.0);
  // Served in the caller's strand: neither went through the handler, which shows its answers to watchers.
  EXPECT_EQ(responses.try_recv().error().kind, zt_core::sync::TryRecvError::Kind::Empty);

  // A watcher of the requests (the copy-trade server) must see every request, so they go through the handler.
  auto watcher = bus.channels.strategy_req_rx.resubscribe();
  const StrategyRequest watched = price_request();
  ASSERT_TRUE(block_on((*bus.request_fn)(watched)));
  auto seen = watcher.try_recv();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->id(), watched.id());
  auto answered = responses.try_recv();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->id(), watched.id());
}

TEST(RequestHandler, AnIdleLiveHandlersCallerIsServedInTheCallUnlessSomethingIsOutstandingOrWatched) {
  testing::ModeGuard mode{false};
  DirectBus bus;
  const auto price_at_once = [&]() -> std::optional<double> {
    StrategyRequest request = price_request();
    auto answer = bus.request_fn->answer_in_call(request);
    if (!answer) return std::nullopt;
    return *std::get<response::GetCurrentPrice>(*answer).response;
  };
  ASSERT_TRUE(block_on((*bus.request_fn)(request::Update{new_request_id(), candle("102"), testing::kBtc})));
  EXPECT_EQ(price_at_once(), 102.0);
  StrategyRequest update = request::Update{new_request_id(), candle("103"), testing::kBtc};
  EXPECT_FALSE(bus.request_fn->answer_in_call(update)) << "the fake trader's update may wait: it is not served here";
  EXPECT_EQ(bus.trader->updates.size(), 1u);

  {
    SCOPED_TRACE("an update still being served");
    bus.trader->hold_updates = std::make_shared<zt_core::sync::Event>();
    std::optional<Result<StrategyResponse>> updated;
    auto held = zt_core::spawn("update", [&]() -> asio::awaitable<void> {
      auto updating = (*bus.request_fn)(request::Update{new_request_id(), candle("105"), testing::kBtc});
      updated = co_await std::move(updating);
    });
    ASSERT_TRUE(zt_testing::wait_until([&] { return bus.trader->updates_started == 2; }));
    EXPECT_EQ(price_at_once(), std::nullopt);
    bus.trader->hold_updates->set();
    ASSERT_TRUE(zt_testing::wait_until([&] { return held.done(); }));
    ASSERT_TRUE(updated && *updated);
    EXPECT_EQ(price_at_once(), 105.0);
  }
  {
    SCOPED_TRACE("a watcher of the request channel");
    auto watcher = bus.channels.strategy_req_rx.resubscribe();
    EXPECT_EQ(price_at_once(), std::nullopt);
  }
}

TEST(RequestHandler, ADirectServeOutlivesItsTimedOutCallerAndTheRequestsBehindItWaitInOrder) {
  testing::ModeGuard mode{false};
  DirectBus bus{200ms};
  bus.trader->hold_updates = std::make_shared<zt_core::sync::Event>();
  const StrategyRequest held = request::Update{new_request_id(), candle("105"), testing::kBtc};
  auto late = block_on((*bus.request_fn)(held));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "Timeout(200 ms) waiting for strategy response: deadline has elapsed (" +
                                        named(held) + ": sent before its caller gave up, and served without it; "
                                                      "an order's updates still reach on_order_update)");
  ASSERT_EQ(bus.trader->updates_started, 1);

  // Made while the update still runs, with a watcher: they queue for the handler as they are made and are served
  // after it, in that order.
  auto watcher = bus.channels.strategy_req_rx.resubscribe();
  const StrategyRequest price = price_request();
  const StrategyRequest update = request::Update{new_request_id(), candle("106"), testing::kBtc};
  auto asking = (*bus.request_fn)(price);
  auto updating = (*bus.request_fn)(update);
  std::vector<double> prices;
  std::optional<Result<StrategyResponse>> second_update;
  auto second = zt_core::spawn("update", [&]() -> asio::awaitable<void> { second_update = co_await std::move(updating); });
  auto first = zt_core::spawn("price", [&]() -> asio::awaitable<void> {
    auto answer = co_await std::move(asking);
    if (answer) prices.push_back(*std::get<response::GetCurrentPrice>(*answer).response);
  });
  EXPECT_TRUE(bus.trader->updates.empty());
  bus.trader->hold_updates->set();
  ASSERT_TRUE(zt_testing::wait_until([&] { return first.done() && second.done(); }));
  EXPECT_EQ(prices, std::vector<double>{105.0});
  ASSERT_TRUE(second_update && *second_update);
  EXPECT_EQ(bus.trader->updates.size(), 2u);
  auto seen_first = watcher.try_recv();
  auto seen_second = watcher.try_recv();
  ASSERT_TRUE(seen_first && seen_second);
  EXPECT_EQ(seen_first->id(), price.id());
  EXPECT_EQ(seen_second->id(), update.id());
}

// A Paper or live run: the runtime's own deliveries are never given up on time. One waiting behind a strategy call
// served past the limit keeps its turn and reaches the trader once that call ends; a strategy call that gave up
// meanwhile was never sent, and counts the call being served among those before it.
TEST(RequestHandler, ADeliveryBehindACallServedPastTheLimitKeepsItsTurnAndReachesTheTrader) {
  testing::ModeGuard mode{false};
  DirectBus bus{200ms, CallOrder::DeliveriesFirst};
  bus.trader->hold_cancels = std::make_shared<zt_core::sync::Event>();
  const StrategyRequest cancel = request::Cancel{new_request_id(), "cid-1", testing::kBtc};
  auto late = block_on((*bus.request_fn)(cancel));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "Timeout(200 ms) waiting for strategy response: deadline has elapsed (" +
                                        named(cancel) + ": sent before its caller gave up, and served without it; "
                                                        "an order's updates still reach on_order_update)");

  std::optional<Result<StrategyResponse>> booked;
  auto booking = zt_core::spawn("order-update", [&]() -> asio::awaitable<void> {
    auto asked = (*bus.request_fn)(request::HandleOrderUpdate{new_request_id(), {}});
    booked = co_await std::move(asked);
  });
  // Made after the order update, which goes first as a delivery, and given up on after the limit: by then the
  // update has waited as long.
  const StrategyRequest price = price_request();
  auto gave_up = block_on((*bus.request_fn)(price));
  ASSERT_FALSE(gave_up);
  EXPECT_EQ(gave_up.error().message(), "Timeout(200 ms) waiting for strategy response: deadline has elapsed (" +
                                           named(price) + ": not sent, 2 requests were before it)");
  EXPECT_FALSE(booking.done()) << "the order update was given up on";
  EXPECT_TRUE(bus.trader->applied.empty());

  bus.trader->hold_cancels->set();
  ASSERT_TRUE(zt_testing::wait_until([&] { return booking.done(); }));
  ASSERT_TRUE(booked && *booked) << (booked ? booked->error().message() : "no answer");
  EXPECT_EQ((*booked)->name(), "HandleOrderUpdate");
  EXPECT_EQ(bus.trader->applied.size(), 1u);
  EXPECT_EQ(bus.trader->cancelled.size(), 1u);
}

TEST(RequestHandler, AnswersEachRequestWithTheResponseOfItsKind) {
  testing::ModeGuard mode{false};
  auto [runtime, trader] = assemble();
  const StrategyRequestFn& request_fn = runtime.strategy_request_fn();

  auto price = block_on(request_fn(price_request()));
  ASSERT_TRUE(price);
  EXPECT_EQ(price->name(), "GetCurrentPrice");
  EXPECT_EQ(*std::get<response::GetCurrentPrice>(*price).response, 100.0);

  auto position = block_on(request_fn(request::Position{new_request_id(), testing::kBtc}));
  ASSERT_TRUE(position);
  EXPECT_EQ(*std::get<response::Position>(*position).response, trader::Position{});

  auto update = block_on(request_fn(request::UpdateBacktestPerformance{new_request_id()}));
  ASSERT_TRUE(update);
  EXPECT_EQ(update->name(), "UpdateBacktestPerformance");

  // A failed strategy operation comes back as a response with the error's text.
  const CurrencyPair unknown = CurrencyPair::make("ETH", "USDT");
  auto refused = block_on(request_fn(request::Update{new_request_id(), candle("1"), unknown}));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->error().has_value());
  // ... which strategy_update passes on as its own error.
  auto passed_on = block_on(runtime.strategy_update(candle("1"), unknown));
  ASSERT_FALSE(passed_on);
  EXPECT_EQ(passed_on.error().message(), *refused->error());
  auto updated = block_on(runtime.strategy_update(candle("101.5"), testing::kBtc));
  EXPECT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(*std::get<response::GetCurrentPrice>(*block_on(request_fn(price_request()))).response, 101.5);
  testing::settle(std::move(runtime));
}

TEST(RequestHandler, ASlowOperationTimesOutItsCallerAndHoldsUpTheNextRequest) {
  testing::ModeGuard mode{false};
  RuntimeOptions options;
  options.strategy_response_timeout = 200ms;
  auto [runtime, trader] = assemble(options);
  trader->hold_updates = std::make_shared<zt_core::sync::Event>();

  auto late = block_on(runtime.strategy_update(candle("105"), testing::kBtc));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().message().starts_with(
      "Timeout(200 ms) waiting for strategy response: deadline has elapsed (Update request "));
  EXPECT_TRUE(late.error().message().ends_with(": sent before its caller gave up, and served without it; an order's "
                                               "updates still reach on_order_update)"));
  // The price request waits behind the update still being served.
  std::optional<Result<StrategyResponse>> price;
  auto next = zt_core::spawn("price", [&]() -> asio::awaitable<void> {
    price = co_await runtime.strategy_request_fn()(price_request());
  });
  EXPECT_TRUE(trader->updates.empty());
  trader->hold_updates->set();
  ASSERT_TRUE(zt_testing::wait_until([&] { return next.done(); }));
  EXPECT_EQ(trader->updates.size(), 1u);
  ASSERT_TRUE(price && *price);
  EXPECT_EQ(*std::get<response::GetCurrentPrice>(**price).response, 105.0);
  testing::settle(std::move(runtime));
}

TEST(RequestHandler, ABacktestServesARequestAtOnceOnlyWhenNothingAskedBeforeItIsOutstanding) {
  testing::ModeGuard mode{false};
  RuntimeOptions options;
  options.run_executor = zt_core::runtime().executor();
  auto [runtime, trader] = assemble(options);
  const StrategyRequestFn& request_fn = runtime.strategy_request_fn();
  const auto price_at_once = [&]() -> std::optional<double> {
    StrategyRequest request = price_request();
    auto answer = request_fn.answer_in_call(request);
    if (!answer) return std::nullopt;
    return *std::get<response::GetCurrentPrice>(*answer).response;
  };
  // The handler takes a moment to start waiting.
  ASSERT_TRUE(zt_testing::wait_until([&] { return price_at_once().has_value(); }));
  EXPECT_EQ(price_at_once(), 100.0);
  StrategyRequest update = request::Update{new_request_id(), candle("105"), testing::kBtc};
  EXPECT_FALSE(request_fn.answer_in_call(update)) << "the fake trader's update may wait: it goes over the bus";

  {
    SCOPED_TRACE("an update still being served");
    trader->hold_updates = std::make_shared<zt_core::sync::Event>();
    std::optional<Result<>> updated;
    auto held = zt_core::spawn("update", [&]() -> asio::awaitable<void> {
      updated = co_await runtime.strategy_update(candle("105"), testing::kBtc);
    });
    ASSERT_TRUE(zt_testing::wait_until([&] { return trader->updates_started == 1; }));
    EXPECT_EQ(price_at_once(), std::nullopt);
    trader->hold_updates->set();
    ASSERT_TRUE(zt_testing::wait_until([&] { return held.done(); }));
    ASSERT_TRUE(updated && *updated);
    ASSERT_TRUE(zt_testing::wait_until([&] { return price_at_once().has_value(); }));
    EXPECT_EQ(price_at_once(), 105.0);
  }
  {
    SCOPED_TRACE("a request made and not yet awaited");
    auto asked = request_fn(request::Update{new_request_id(), candle("107"), testing::kBtc});
    // Queued from the call on, and served by the handler whether awaited or not: a price answered at once comes
    // after it, never with the price before it.
    EXPECT_NE(price_at_once(), std::optional<double>{105.0});
    ASSERT_TRUE(block_on(std::move(asked)));
    ASSERT_TRUE(zt_testing::wait_until([&] { return price_at_once().has_value(); }));
    EXPECT_EQ(price_at_once(), 107.0);
  }
  testing::settle(std::move(runtime));
}

// More calls at once than the queue holds, made while the handler is busy: the calls beyond its room wait in line,
// and every one is served and answered, in the order made.
TEST(RequestHandler, ServesABurstBeyondTheQueuesRoomWholeAndInOrderAndSignalsShutdownOnceWhenTheQueueCloses) {
  testing::ModeGuard mode{false};
  zt_core::log::ScopedCapture capture{"kestrelia::runtime", Level::Warn};
  auto built = testing::live();
  auto* trader = built.trader;
  trader->hold_updates = std::make_shared<zt_core::sync::Event>();
  auto channels = RuntimeChannels::create();
  std::optional<StrategyRequestFn> request_fn{std::in_place, channels};
  auto [shutdown_tx, shutdown_rx] = zt_core::sync::mpsc::bounded<ShutdownSignal>(1);
  detail::spawn_request_handler(detail::HandlerChannels::take(channels), std::move(built.strategy),
                                std::move(shutdown_tx));

  constexpr int kBurst = 300;
  std::vector<zt_core::Task> calls;
  std::atomic<int> answered{0};
  for (int i = 0; i <= kBurst; ++i) {
    // Made here, in this order; awaited by tasks of their own, in whatever order those run.
    auto asking = (*request_fn)(request::Update{new_request_id(), candle(std::to_string(i + 1)), testing::kBtc});
    calls.push_back(zt_core::spawn(
        "update",
        [&answered](asio::awaitable<Result<StrategyResponse>> asked) -> asio::awaitable<void> {
          auto response = co_await std::move(asked);
          // The fake trader's own bookkeeping may refuse the candle: an answer all the same.
          if (response && response->name() == "Update") ++answered;
        },
        std::move(asking)));
    if (i == 0) {
      ASSERT_TRUE(zt_testing::wait_until([&] { return trader->updates_started == 1; }));
    }
  }
  trader->hold_updates->set();
  ASSERT_TRUE(zt_testing::wait_until([&] { return answered == kBurst + 1; }, 20s)) << answered << " answered";
  ASSERT_EQ(trader->updates.size(), std::size_t{kBurst + 1});
  for (int i = 0; i <= kBurst; ++i) EXPECT_EQ(trader->updates[i]->get("close"), std::to_string(i + 1)) << i;

  calls.clear();
  request_fn.reset();
  { auto closed = std::move(channels.strategy_call_tx); }
  EXPECT_TRUE(block_on(shutdown_rx.recv()).has_value());
  EXPECT_FALSE(block_on(shutdown_rx.recv()).has_value());  // the handler ended, dropping its sender
  // Handlers of runtimes that earlier tests dropped may log the same line meanwhile: only its presence is ours.
  EXPECT_TRUE(testing::logged(capture.sink(), Level::Warn, "Strategy request channel closed, shutting down..."));
}

}  // namespace
}  // namespace kestrelia::runtime
