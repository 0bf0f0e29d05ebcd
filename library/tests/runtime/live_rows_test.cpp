// The live stream's invariant, for Paper and LiveTestnet runs alike: the strategy takes each candle start of a
// subscribed topic once, in order, closed and readable, whatever the service sends; what it skips it warns about,
// naming the topic; the initial window joins the stream; and the service's error ends the run, saying why.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/support.hpp"
#include "support/strategies.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_testing/fake_ws_server.hpp"
#include "zt_testing/support.hpp"

namespace kestrelia::runtime {
namespace live_rows_test {

using namespace std::chrono_literals;
using testing::Fields;
using zt_testing::WsStep;
using Level = zt_core::log::Level;

using kestrelia::testing::kCandles;
using kestrelia::testing::kMinute;
const std::string kEth = "candles-1m-ETH/USDT-bybit|Normalized";
const std::string kEnd = R"({"_error":"end of the script"})";

// The minute the candles of a case start from: three closed candles before the current one.
std::int64_t base_minute() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  return now / kMinute * kMinute - 3 * kMinute;
}

// Candle m<i> closes at 100 + i.
Fields candle(std::int64_t base, int i, std::string_view confirm = "true", std::string volume = "5") {
  const std::string close = std::to_string(100 + i);
  Fields row{{"start", std::to_string(base + i * kMinute)}, {"open", close}, {"high", close}, {"low", close},
             {"close", close}, {"volume", std::move(volume)}};
  if (!confirm.empty()) row.emplace_back("confirm", std::string{confirm});
  return row;
}

Fields with(Fields row, const std::string& name, std::string value) {
  for (auto& [field, text] : row)
    if (field == name) text = std::move(value);
  return row;
}

std::string object(const Fields& row) {
  std::string text = "{";
  for (std::size_t i = 0; i < row.size(); ++i)
    text += fmt::format("{}\"{}\":\"{}\"", i ? "," : "", row[i].first, row[i].second);
  return text + "}";
}

std::string frame(const std::string& topic, const Fields& row) { return "[\"" + topic + "\"," + object(row) + "]"; }

WsStep row(const Fields& fields) { return WsStep::text(frame(kCandles, fields)); }

struct Case {
  std::string name;
  std::vector<Fields> history;               // the service's candles of the topic, in the order it sends them
  std::vector<std::vector<WsStep>> streams;  // one script per connection
  std::optional<std::string> second_fetch;   // the service's reply to the candle request after the window's
  std::vector<std::string> windows;          // the closes of each callback's window
  std::vector<std::string> warnings;         // warnings that must be among the run's
  std::string error = "[Runtime] The data service sent an error: end of the script";
};

std::vector<Case> cases(std::int64_t b) {
  const auto m = [b](int i, std::string_view confirm = "true") { return candle(b, i, confirm); };
  const auto at = [b](int i) {
    return zt_core::text::debug(zt_core::utils::time::DateTime{std::chrono::milliseconds{b + i * kMinute}});
  };
  const std::string btc = "\"" + kCandles + "\"";
  const std::vector<Fields> history{m(0), m(1), m(2)};
  return {
      {"in order", history, {{row(m(3)), row(m(4)), WsStep::text(kEnd)}}, std::nullopt,
       {"101,102,103", "102,103,104"}, {}},
      {"a row without confirm is a closed candle", history, {{row(m(3, "")), WsStep::text(kEnd)}}, std::nullopt,
       {"101,102,103"}, {}},
      {"a repeated candle is taken once", history, {{row(m(3)), row(m(3)), row(m(4)), WsStep::text(kEnd)}},
       std::nullopt, {"101,102,103", "102,103,104"},
       {fmt::format("[Runtime] Skipped a repeated candle of {} that started at {}: the latest candle taken started "
                    "at {}", btc, at(3), at(3))}},
      {"a late candle is dropped, a gap the history lacks is warned about", history,
       {{row(m(3)), row(m(5)), row(m(4)), WsStep::text(kEnd)}}, std::nullopt, {"101,102,103", "102,103,105"},
       {fmt::format("[Runtime] The stream of {} skipped 1 candles from {} to before {}: asking the history", btc,
                    at(4), at(5)),
        fmt::format("[Runtime] 1 of the missing candles of {} are not in the history either: the stream goes on "
                    "without them", btc),
        fmt::format("[Runtime] Skipped a late candle of {} that started at {}: the latest candle taken started at {}",
                    btc, at(4), at(5))}},
      {"a gap is filled from the history", history, {{row(m(5)), WsStep::text(kEnd)}},
       fmt::format(R"({{{}:[{},{}]}})", btc, object(m(3)), object(m(4))),
       {"101,102,103", "102,103,104", "103,104,105"}, {}},
      {"rows of topics the run did not subscribe to are skipped", history,
       {{WsStep::text(frame(kEth, m(3))), WsStep::text(frame("candles-1m-BTC/USDT-bybit", m(3))),
         WsStep::text(frame("funding|BTCUSDT|bybit|Normalized", m(3))), row(m(3)), WsStep::text(kEnd)}},
       std::nullopt, {"101,102,103"},
       {"[Runtime] Skipped a row of \"" + kEth + "\": the run did not subscribe to that topic",
        "[Runtime] Skipped a row of \"candles-1m-BTC/USDT-bybit\": the run did not subscribe to that topic"}},
      {"unreadable rows are skipped, naming the field", history,
       {{row(with(m(3), "close", "abc")), row(with(m(3), "start", "-5")), row(with(m(3), "close", "NaN")),
         row(with(m(3), "close", "-1")), row(with(m(3), "confirm", "maybe")),
         WsStep::text("[" + btc + R"(,{"start":1,"close":"1"}])"), WsStep::text("not json"), row(m(3)),
         WsStep::text(kEnd)}},
       std::nullopt, {"101,102,103"},
       {"[Runtime] Skipped a row of " + btc + ": \"close\" \"abc\" cannot be read: invalid float literal",
        "[Runtime] Skipped a row of " + btc + ": \"start\" \"-5\" cannot be read: invalid digit found in string",
        "[Runtime] Skipped a row of " + btc + ": \"close\" \"NaN\" is not a finite number",
        "[Runtime] Skipped a row of " + btc + ": \"close\" \"-1\" is not positive",
        "[Runtime] Skipped a row of " + btc + ": field \"confirm\" is \"maybe\", neither \"true\" nor \"false\""}},
      {"forming rows only reach the trader, and none of a candle taken", history,
       {{row(m(3, "false")), row(m(3, "False")), row(m(3)), row(m(3, "false")), WsStep::text(kEnd)}}, std::nullopt,
       {"101,102,103"}, {}},
      {"the window holds closed candles only, sorted, each once, and joins the stream",
       {m(1), m(0), m(2), m(2), m(3, "")}, {{row(m(2)), row(m(3)), WsStep::text(kEnd)}}, std::nullopt,
       {"100,102,103"},
       {"[Runtime] The initial window of " + btc + " holds 2 closed candles, fewer than the 3 asked for"}},
      {"after a reconnection the service's replay is taken once", history,
       {{row(m(3)), WsStep::drop()}, {row(m(2)), row(m(3)), row(m(4)), WsStep::text(kEnd)}}, std::nullopt,
       {"101,102,103", "102,103,104"}, {}},
      {"a subscription refused after a reconnection ends the run with the cause", history,
       {{row(m(3)), WsStep::drop()}, {WsStep::text(R"({"_error":"invalid api key or secret"})"), WsStep::close(1008)}},
       std::nullopt, {"101,102,103"}, {},
       "[Runtime] The data service sent an error: invalid api key or secret"},
  };
}

struct Mode {
  std::string name;
  bool paper;
};

void run_case(const Case& c, const Mode& mode) {
  SCOPED_TRACE(mode.name + ": " + c.name);
  testing::ModeGuard hedge{false};
  zt_core::log::ScopedCapture capture{"", Level::Warn};
  testing::FakeDataService service;
  service.add_candles(kCandles, c.history);
  if (c.second_fetch) service.override_reply("/historical_candles_normalized", *c.second_fetch, 1);
  zt_testing::FakeWsServer stream;
  zt_testing::ScopedEnv ws_url{"DATASOURCE_WS_URL", stream.url()};
  for (const auto& script : c.streams) stream.script_next(script);

  LiveStrategyParams params;
  params.candle_topics = {kCandles};
  params.data_count = 3;
  params.api_key = "data-key";
  params.api_secret = "data-secret";
  auto trader = std::make_unique<testing::FakeTrader>(mode.paper);
  testing::FakeTrader* fake = trader.get();
  fake->know(testing::kBtc, 1.0);
  testing::EventLog log;
  RuntimeHandler handler;
  handler.on_candle_closed = [&](StrategyRequestFn, std::string topic, CurrencyPair,
                                 RowsByTopic rows) -> asio::awaitable<Result<>> {
    log.add(testing::closes(rows.at(topic)));
    co_return Result<>{};
  };
  auto runtime = zt_core::block_on([&]() -> asio::awaitable<std::optional<Runtime>> {
    auto strategy = co_await strategy::LiveStrategy::builder().params(params).trader(std::move(trader)).build();
    if (!strategy) co_return std::nullopt;
    RuntimeConfig config = mode.paper ? RuntimeConfig{config::Paper{params}}
                                      : RuntimeConfig{config::LiveTestnet{params, nullptr, "secret", "token"}};
    auto built = co_await Runtime::assemble(std::move(config), handler, std::move(*strategy));
    if (!built) co_return std::nullopt;
    co_return std::move(*built);
  }());
  ASSERT_TRUE(runtime.has_value());
  auto outcome = zt_core::block_on(zt_core::with_timeout(20s, runtime->start()));
  ASSERT_TRUE(outcome.has_value()) << "the run did not end";
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().message(), c.error);
  EXPECT_EQ(log.events(), c.windows);
  for (const std::string& warning : c.warnings)
    EXPECT_TRUE(testing::logged(capture.sink(), Level::Warn, warning)) << warning;

  // The trader saw readable rows only, each candle's start in order: the window's latest, then the stream's.
  std::int64_t previous = 0;
  for (const auto& update : fake->updates) {
    const std::int64_t start = std::stoll(std::string{update->get("start").value_or("0")});
    EXPECT_GE(start, previous) << zt_core::text::debug(update);
    previous = start;
    const double close = std::stod(std::string{update->get("close").value_or("0")});
    EXPECT_GT(close, 0.0);
    EXPECT_TRUE(std::isfinite(close));
  }
  testing::settle(runtime);
}

TEST(LiveRows, EachCandleStartOnceInOrderClosedAndReadable) {
  // Each case takes its minutes afresh, so that the current candle is still forming while it runs.
  const std::size_t count = cases(0).size();
  for (const Mode& mode : {Mode{"Paper", true}, Mode{"LiveTestnet", false}})
    for (std::size_t i = 0; i < count; ++i) run_case(cases(base_minute())[i], mode);
}

}  // namespace live_rows_test
}  // namespace kestrelia::runtime
