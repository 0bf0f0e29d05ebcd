// The live stream's invariant, for Paper and LiveTestnet runs alike: the strategy takes each candle start of a
// subscribed topic once, in order, closed and readable, whatever the service sends; what it skips it warns about,
// naming the topic; the initial window joins the stream; and the service's error ends the run, saying why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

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
const std::string kSol = "candles-1m-SOL/USDT-bybit|Normalized";
const std::string kFunding = "funding|BTCUSDT|bybit|Normalized";

const std::string kHour = "candles-1h-BTC/USDT-bybit|Normalized";
constexpr std::int64_t kHourMs = 60 * kMinute;
// How many minutes before the current one the candles of a case start: every candle a case streams has started
// by the local clock, as a service's would.
constexpr int kPast = 1600;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The minute the candles of a case start from.
std::int64_t base_minute() { return now_ms() / kMinute * kMinute - kPast * kMinute; }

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

WsStep hour_row(const Fields& fields) { return WsStep::text(frame(kHour, fields)); }

WsStep eth_row(const Fields& fields) { return WsStep::text(frame(kEth, fields)); }

// ETH's candle m<i> closes at 2000 + i.
Fields eth(std::int64_t base, int i) {
  return with(with(with(with(candle(base, i), "close", std::to_string(2000 + i)), "open", std::to_string(2000 + i)),
                   "high", std::to_string(2000 + i)),
              "low", std::to_string(2000 + i));
}

WsStep sol_row(const Fields& fields) { return WsStep::text(frame(kSol, fields)); }

// SOL's candle m<i> closes at 3000 + i.
Fields sol(std::int64_t base, int i) {
  Fields row = candle(base, i);
  for (const char* field : {"open", "high", "low", "close"})
    row = with(std::move(row), field, std::to_string(3000 + i));
  return row;
}

// The pair of a row, told by its price: BTC's near 100, ETH's 2000, SOL's 3000.
int pair_of(const DataRow& update) { return std::stoi(std::string{update->get("close").value_or("0")}) / 1000; }

struct Case {
  std::string name;
  std::vector<Fields> history;               // the service's candles of the topic, in the order it sends them
  std::vector<std::vector<WsStep>> streams;  // one script per connection
  std::optional<std::string> second_fetch;   // the service's reply to the candle request after the window's
  std::vector<std::string> windows;          // the closes of each callback's window (and ETH's price then)
  std::vector<std::string> warnings;         // warnings that must be among the run's
  std::string error = "[Runtime] The data service sent an error: end of the script";
  // ETH/USDT 1m beside BTC: its window's candles; each callback then notes ETH's price at the trader.
  std::vector<Fields> eth_history;
  // What the service does besides: candles the history gains after the window, slow or failing answers, pages.
  std::function<void(testing::FakeDataService&)> setup;
  std::vector<std::string> errors;  // error records that must be among the run's
  std::vector<std::string> absent;  // texts no record may hold
  std::vector<std::string> infos;   // info records that must be among the run's
  bool funding = false;             // the run also subscribes to a datasource topic, whose callbacks are logged
  // SOL/USDT 1m beside BTC and ETH: its window's candles; each callback then notes SOL's price too.
  std::vector<Fields> sol_history;
  std::vector<std::string> once;  // records that must be among the run's exactly once
  // What the service must have been asked, once the run has ended.
  std::function<void(const testing::FakeDataService&)> asked;
  std::string btc_topic = kCandles;  // the topic of BTC's rows
  std::vector<std::string> warning_starts;  // how warnings that must be among the run's begin
};

std::string time_text(std::int64_t ms) {
  return zt_core::text::debug(zt_core::utils::time::DateTime{std::chrono::milliseconds{ms}});
}

// Cases where the local clock matters: rows whose candle cannot have started yet, a service whose clock is ahead,
// an hour candle's forming rows.
void add_clock_cases(std::vector<Case>& out, std::int64_t b) {
  const auto m = [b](int i, std::string_view confirm = "true") { return candle(b, i, confirm); };
  const auto e = [b](int i) { return eth(b, i); };
  const std::string btc = "\"" + kCandles + "\"";
  const std::vector<Fields> history{m(0), m(1), m(2)};
  const std::int64_t now = now_ms();
  const std::pair<std::chrono::milliseconds, const char*> aheads[] = {{24h, "a day"}, {10h, "10 h"}, {2min, "2 min"}};
  for (const auto& [ahead, said] : aheads)
    for (const std::string_view confirm : {"true", "false"}) {
      const std::int64_t start = (now + ahead.count()) / kMinute * kMinute + kMinute;
      const Fields future = with(candle(b, 50, confirm), "start", std::to_string(start));
      const std::string warning = fmt::format("[Runtime] Skipped a row of {}: its candle starts at {}, which has not "
                                              "come yet: the service's clock has been seen 0ms ahead of the local "
                                              "clock at most", btc, time_text(start));
      Case c{fmt::format("a {} row {} after the local clock never takes over its pair",
                         confirm == "true" ? "closed" : "forming", said),
             history,
             {{row(m(3)), eth_row(e(3)), row(future), row(future), row(m(4)), eth_row(e(4)), row(m(5)), eth_row(e(5)),
               WsStep::text(kEnd)}},
             std::nullopt,
             {"101,102,103 eth 2003", "2001,2002,2003 eth 2003", "102,103,104 eth 2004", "2002,2003,2004 eth 2004",
              "103,104,105 eth 2005", "2003,2004,2005 eth 2005"},
             {}};
      c.eth_history = {e(0), e(1), e(2)};
      c.once = {warning};
      c.absent = {"not in the history either", "Skipped a late candle", "asking the history"};
      out.push_back(c);
    }

  // 90 s ahead: the window's candles that close after the local clock's now come from the stream, and so does
  // the candle being formed, which starts up to 90 s after the local clock.
  const std::int64_t forming = (now + 90'000) / kMinute * kMinute;
  const auto a = [forming](int i, std::string_view confirm = "true") {
    return candle(forming - 4 * kMinute, i, confirm);
  };
  Case ahead{"a service whose clock is 90 s ahead is followed", {a(0), a(1), a(2), a(3)}, {}, std::nullopt, {}, {}};
  std::vector<WsStep> script;
  std::vector<int> closes;
  for (int i = 0; i <= 3; ++i) {
    if (forming - (3 - i) * kMinute <= now) {
      closes.push_back(100 + i);
      continue;
    }
    script.push_back(row(a(i)));
    closes.push_back(100 + i);
    ahead.windows.push_back(fmt::format("{},{},{}", closes[closes.size() - 3], closes[closes.size() - 2],
                                        closes.back()));
  }
  script.insert(script.end(), {row(a(4, "false")), WsStep::text(kEnd)});
  ahead.streams = {script};
  ahead.absent = {"has not come yet"};
  out.push_back(ahead);

  // An hour candle's forming rows close up to an hour after the local clock; they started before it.
  const std::int64_t hour = now / kHourMs * kHourMs;
  const auto h = [hour](int i, std::string_view confirm = "true") {
    return with(candle(0, i, confirm), "start", std::to_string(hour + (i - 3) * kHourMs));
  };
  Case forming_hour{"an hour candle's forming rows reach the trader", {h(0), h(1), h(2)},
                    {{hour_row(h(3, "false")), hour_row(with(h(3, "false"), "volume", "6")), WsStep::text(kEnd)}},
                    std::nullopt, {}, {}};
  forming_hour.btc_topic = kHour;
  forming_hour.absent = {"has not come yet"};
  out.push_back(forming_hour);
}

std::vector<Case> cases(std::int64_t b) {
  const auto m = [b](int i, std::string_view confirm = "true") { return candle(b, i, confirm); };
  // The current minute's candle is recent(3).
  const auto recent = [b](int i, std::string_view confirm = "true") {
    return candle(b + (kPast - 3) * kMinute, i, confirm);
  };
  const auto at = [b](int i) { return time_text(b + i * kMinute); };
  const std::string btc = "\"" + kCandles + "\"";
  const std::vector<Fields> history{m(0), m(1), m(2)};
  std::vector<Case> out{
      {"in order", history, {{row(m(3)), row(m(4)), WsStep::text(kEnd)}}, std::nullopt,
       {"101,102,103", "102,103,104"}, {}},
      {"a row without confirm is a closed candle", history, {{row(m(3, "")), WsStep::text(kEnd)}}, std::nullopt,
       {"101,102,103"}, {}},
      {"a repeated candle is taken once", history, {{row(m(3)), row(m(3)), row(m(4)), WsStep::text(kEnd)}},
       std::nullopt, {"101,102,103", "102,103,104"},
       {fmt::format("[Runtime] Skipped a repeated candle of {} that started at {}: the latest candle taken started "
                    "at {}", btc, at(3), at(3))}},
      {"a late candle is dropped, a gap the history lacks is warned about", history,
       {{row(m(3)), row(m(5)), WsStep::wait(400ms), row(m(4)), WsStep::text(kEnd)}}, std::nullopt,
       {"101,102,103", "102,103,105"},
       {fmt::format("[Runtime] The stream of {} skipped 1 candles from {} to before {}: asking the history", btc,
                    at(4), at(5)),
        fmt::format("[Runtime] 1 of the missing candles of {} are not in the history either: the stream goes on "
                    "without them: {} to {} (1 candles)", btc, at(4), at(4)),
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
       {recent(1), recent(0), recent(2), recent(2), recent(3, "")},
       {{row(recent(2)), row(recent(3)), WsStep::text(kEnd)}}, std::nullopt,
       {"100,102,103"},
       {"[Runtime] The initial window of " + btc + " holds 2 closed candles, fewer than the 3 asked for: the service "
        "gave 1 more that close after the local clock's now (still forming, or the service's clock is ahead), taken "
        "once closed"}},
      {"after a reconnection the service's replay is taken once", history,
       {{row(m(3)), WsStep::drop()}, {row(m(2)), row(m(3)), row(m(4)), WsStep::text(kEnd)}}, std::nullopt,
       {"101,102,103", "102,103,104"}, {}},
      {"a subscription refused after a reconnection ends the run with the cause", history,
       {{row(m(3)), WsStep::drop()}, {WsStep::text(R"({"_error":"invalid api key or secret"})"), WsStep::close(1008)}},
       std::nullopt, {"101,102,103"}, {},
       "[Runtime] The data service sent an error: invalid api key or secret"},
  };
  add_clock_cases(out, b);
  return out;
}

// Scripts of what a service does beside a clean stream: a pair's candle held back or never sent, a stream silent
// for longer than the window, a history that answers slowly, fails, or gives at most a page at a time.
std::vector<Case> service_cases(std::int64_t b) {
  const auto m = [b](int i) { return candle(b, i); };
  const auto e = [b](int i) { return eth(b, i); };
  const auto at = [b](int i) { return time_text(b + i * kMinute); };
  const std::string btc = "\"" + kCandles + "\"";
  const std::vector<Fields> history{m(0), m(1), m(2)};
  const std::vector<Fields> eth_history{e(0), e(1), e(2)};
  const auto grace = WsStep::wait(600ms);   // longer than the test's grace
  const auto settle = WsStep::wait(400ms);  // a gap's fetch ends before the script does
  std::vector<Case> out;

  Case waited{"a pair that missed a candle is waited for at the next moment", history,
              {{row(m(3)), eth_row(e(3)), row(m(4)), grace, row(m(5)), WsStep::wait(100ms), eth_row(e(5)), settle,
                WsStep::text(kEnd)}},
              std::nullopt,
              {"101,102,103 eth 2003", "2001,2002,2003 eth 2003", "102,103,104 eth 2003", "103,104,105 eth 2005",
               "2002,2003,2005 eth 2005"},
              {}};
  waited.eth_history = eth_history;
  // Missing so far, or for good when e5 came while the history was asked.
  waited.warning_starts = {fmt::format("[Runtime] 1 of the missing candles of \"{}\" are not in the history either",
                                       kEth)};
  out.push_back(waited);

  // ETH's e4 and e5 come only after their closes' grace, once the history was asked for each.
  const std::vector<WsStep> eth_late{row(m(3)), eth_row(e(3)), row(m(4)), grace, row(m(5)), grace, eth_row(e(4)),
                                     eth_row(e(5)), row(m(6)), eth_row(e(6)), settle, WsStep::text(kEnd)};
  // The history lacks them too: the hole is named once, as missing so far, and each is called back as it comes.
  Case hole{"a silent topic's hole the history lacks is named once and its candles are taken when they come",
            history, {eth_late}, std::nullopt,
            {"101,102,103 eth 2003", "2001,2002,2003 eth 2003", "102,103,104 eth 2003", "103,104,105 eth 2003",
             "2002,2003,2004 eth 2004", "2003,2004,2005 eth 2005", "104,105,106 eth 2006", "2004,2005,2006 eth 2006"},
            {}};
  hole.eth_history = eth_history;
  hole.once = {fmt::format("[Runtime] 1 of the missing candles of \"{}\" are not in the history either so far: "
                           "taken if the stream still brings them: {} to {} (1 candles)", kEth, at(4), at(4))};
  hole.absent = {"the stream goes on without them"};
  out.push_back(hole);
  // The history gives each: the stream's copies are no news.
  Case copies{"the stream's late copies of candles a silent topic's fetches gave are no warning", history,
              {eth_late}, std::nullopt,
              {"101,102,103 eth 2003", "2001,2002,2003 eth 2003", "102,103,104 eth 2003", "2002,2003,2004 eth 2004",
               "103,104,105 eth 2004", "2003,2004,2005 eth 2005", "104,105,106 eth 2006", "2004,2005,2006 eth 2006"},
              {}};
  copies.eth_history = eth_history;
  copies.setup = [e](testing::FakeDataService& service) { service.add_candles_later(kEth, {e(4), e(5)}); };
  copies.absent = {"Skipped a late candle", "Skipped a repeated candle"};
  out.push_back(copies);

  Case own{"a candle fetched for a gap is called back at its own moment, before the current one", history,
           {{row(m(3)), eth_row(e(3)), row(m(4)), grace, row(m(5)), eth_row(e(5)), settle, WsStep::text(kEnd)}},
           std::nullopt,
           {"101,102,103 eth 2003", "2001,2002,2003 eth 2003", "102,103,104 eth 2003", "2002,2003,2004 eth 2004",
            "103,104,105 eth 2005", "2003,2004,2005 eth 2005"},
           {}};
  own.eth_history = eth_history;
  own.setup = [e](testing::FakeDataService& service) { service.add_candles_later(kEth, {e(4)}); };
  out.push_back(own);

  // Silent for 1,500 candles, against a history that gives 1,000 a page and lacks ten of them.
  Case silent{"a gap longer than a page is filled in pages, and what the history lacks is named", history,
              {{row(m(1503)), WsStep::wait(1500ms), WsStep::text(kEnd)}}, std::nullopt, {},
              {fmt::format("[Runtime] The stream of {} skipped 1500 candles from {} to before {}: asking the history",
                           btc, at(3), at(1503)),
               fmt::format("[Runtime] 10 of the missing candles of {} are not in the history either: the stream goes "
                           "on without them: {} to {} (10 candles)", btc, at(200), at(209))}};
  std::vector<int> taken{0, 1, 2};
  for (int i = 3; i <= 1503; ++i)
    if (i < 200 || i > 209) taken.push_back(i);
  for (std::size_t k = 3; k < taken.size(); ++k)
    silent.windows.push_back(fmt::format("{},{},{}", 100 + taken[k - 2], 100 + taken[k - 1], 100 + taken[k]));
  silent.setup = [m](testing::FakeDataService& service) {
    std::vector<Fields> later;
    for (int i = 3; i <= 1502; ++i)
      if (i < 200 || i > 209) later.push_back(m(i));
    service.add_candles_later(kCandles, later);
    service.limit_candles(1000);
  };
  out.push_back(silent);

  Case retried{"a failed history request is tried again, its warning giving the status and the text", history,
               {{row(m(5)), settle, WsStep::text(kEnd)}}, std::nullopt,
               {"101,102,103", "102,103,104", "103,104,105"},
               {fmt::format("[Runtime] The history did not give the missing candles of {} (try 1 of 3): The data "
                            "service answered HTTP 500: upstream timed out; trying again in 50ms", btc),
                fmt::format("[Runtime] The history did not give the missing candles of {} (try 2 of 3): The data "
                            "service answered HTTP 429: slow down; trying again in 100ms", btc)}};
  retried.setup = [m](testing::FakeDataService& service) {
    service.add_candles_later(kCandles, {m(3), m(4)});
    service.fail_candles(1, 500, "upstream timed out\n");
    service.fail_candles(1, 429, "slow down", 0ms, 0);
  };
  out.push_back(retried);

  Case given_up{"a history that fails every try names the candles given up", history,
                {{row(m(5)), WsStep::wait(800ms), row(m(6)), WsStep::text(kEnd)}}, std::nullopt,
                {"101,102,105", "102,105,106"}, {}};
  given_up.errors = {fmt::format("[Runtime] The history did not give the missing candles of {} after 3 tries: The "
                                 "data service answered HTTP 503: (an empty body); the stream goes on without 2 of "
                                 "them: {} to {} (2 candles)", btc, at(3), at(4))};
  given_up.setup = [](testing::FakeDataService& service) { service.fail_candles(3, 503, ""); };
  out.push_back(given_up);

  // ETH's gap is asked of a history that takes 1.5 s: BTC's moments go on meanwhile, each after the grace
  // it waits for ETH; ETH's candles follow once fetched, each at its own moment.
  Case slow{"a slow history holds only its own topic", history,
            {{row(m(3)), eth_row(e(3)), row(m(4)), grace, row(m(5)), eth_row(e(5)), grace, row(m(6)),
              WsStep::wait(1500ms), WsStep::text(kEnd)}},
            std::nullopt,
            {"101,102,103 eth 2003", "2001,2002,2003 eth 2003", "102,103,104 eth 2003", "103,104,105 eth 2003",
             "104,105,106 eth 2003", "2002,2003,2004 eth 2004", "2003,2004,2005 eth 2005"},
            {}};
  slow.eth_history = eth_history;
  slow.setup = [e](testing::FakeDataService& service) {
    service.add_candles_later(kEth, {e(4)});
    service.slow_candles(1500ms);
  };
  out.push_back(slow);

  // A funding row between BTC's and ETH's candles of one close: both candles' callbacks come first, each seeing
  // ETH at that close, then the funding row's.
  Case data{"a datasource row that comes while a moment waits is called back after it", history,
            {{row(m(3)), WsStep::text(frame(kFunding, {{"rate", "0.0001"}})), WsStep::wait(100ms), eth_row(e(3)),
              WsStep::text(frame(kFunding, {{"rate", "0.0002"}})), settle, WsStep::text(kEnd)}},
            std::nullopt,
            {"101,102,103 eth 2003", "2001,2002,2003 eth 2003", "data funding|BTCUSDT|bybit",
             "data funding|BTCUSDT|bybit"},
            {}};
  data.eth_history = eth_history;
  data.funding = true;
  out.push_back(data);

  Case replay{"a reconnection's replay is told in one line", history,
              {{row(m(3)), row(m(4)), WsStep::close_then_drop(1001, "going away")},
               {row(m(2)), row(m(3)), row(m(4)), row(m(5)), WsStep::text(kEnd)}},
              std::nullopt, {"101,102,103", "102,103,104", "103,104,105"}, {}};
  replay.absent = {"Skipped a repeated candle", "Skipped a late candle", "Transport endpoint", "reset by peer"};
  replay.warnings = {R"(Received close frame: code 1001, reason "going away")"};
  replay.infos = {fmt::format("[Runtime] Reconnection 1: the service replayed 3 candles the run had taken, skipped "
                              "({} 3 from {} to {}); 1 new candles taken", btc, at(2), at(4))};
  out.push_back(replay);

  // An outage of the service: BTC, ETH and SOL all miss m4 and m5, and their m6 rows come 50 ms apart. Each gap
  // moment waits for every pair's gap candles and comes in close order, every pair at that close's price.
  const auto s = [b](int i) { return sol(b, i); };
  Case outage{"an outage of every pair makes one moment of each close missed, in close order", history,
              {{row(m(3)), eth_row(e(3)), sol_row(s(3)), row(m(6)), WsStep::wait(50ms), eth_row(e(6)),
                WsStep::wait(50ms), sol_row(s(6)), settle, WsStep::text(kEnd)}},
              std::nullopt, {}, {}};
  for (int i = 3; i <= 6; ++i)
    for (const int pair : {0, 2000, 3000}) {
      const int at = pair == 0 ? 100 : pair;
      outage.windows.push_back(fmt::format("{},{},{} eth {} sol {}", at + i - 2, at + i - 1, at + i, 2000 + i,
                                           3000 + i));
    }
  outage.eth_history = eth_history;
  outage.sol_history = {s(0), s(1), s(2)};
  outage.setup = [m, e, s](testing::FakeDataService& service) {
    service.add_candles_later(kCandles, {m(4), m(5)});
    service.add_candles_later(kEth, {e(4), e(5)});
    service.add_candles_later(kSol, {s(4), s(5)});
  };
  out.push_back(outage);

  // BTC's m4..m7 are asked of a history that fails every try, while a close frame ends the connection and the
  // next one replays m6..m9: only m4 and m5, which neither brought, are lost.
  Case failing{"candles the stream brought while their gap failed are taken, and only the rest named lost", history,
               {{row(m(3)), row(m(8)), WsStep::close_then_drop(1001, "going away")},
                {row(m(6)), row(m(7)), row(m(8)), row(m(9)), WsStep::wait(1200ms), WsStep::text(kEnd)}},
               std::nullopt, {"101,102,103", "102,103,106", "103,106,107", "106,107,108", "107,108,109"}, {}};
  failing.setup = [](testing::FakeDataService& service) {
    service.fail_candles(3, 500, "upstream down", 150ms);
  };
  failing.errors = {fmt::format("[Runtime] The history did not give the missing candles of {} after 3 tries: The "
                                "data service answered HTTP 500: upstream down; the stream goes on without 2 of "
                                "them: {} to {} (2 candles)", btc, at(4), at(5))};
  failing.infos = {fmt::format("[Runtime] Reconnection 1: the service replayed 1 candles the run had taken, skipped "
                               "({} 1 from {} to {}); 3 new candles taken", btc, at(8), at(8))};
  failing.absent = {"Skipped a late candle", "Skipped a repeated candle"};
  out.push_back(failing);

  // ETH's gap is held 1.5 s while the service reconnects twice and replays both pairs: each reconnection's line
  // counts ETH's replayed rows too, and no row is told on its own.
  Case reconnecting{"a reconnection during a held fetch is told in one line that counts every topic", history,
                    {{row(m(3)), eth_row(e(3)), row(m(4)), eth_row(e(5)), row(m(5)),
                      WsStep::close_then_drop(1001, "going away")},
                     {row(m(4)), row(m(5)), eth_row(e(4)), eth_row(e(5)), row(m(6)), eth_row(e(6)),
                      WsStep::close_then_drop(1001, "going away")},
                     {row(m(5)), row(m(6)), eth_row(e(5)), eth_row(e(6)), WsStep::wait(2000ms), WsStep::text(kEnd)}},
                    std::nullopt,
                    {"101,102,103 eth 2003", "2001,2002,2003 eth 2003", "102,103,104 eth 2003",
                     "103,104,105 eth 2003", "104,105,106 eth 2003", "2002,2003,2004 eth 2004",
                     "2003,2004,2005 eth 2005", "2004,2005,2006 eth 2006"},
                    {}};
  reconnecting.eth_history = eth_history;
  reconnecting.setup = [e](testing::FakeDataService& service) {
    service.add_candles_later(kEth, {e(4)});
    service.slow_candles(1500ms);
  };
  const std::string eth_name = "\"" + kEth + "\"";
  reconnecting.infos = {
      fmt::format("[Runtime] Reconnection 1: the service replayed 3 candles the run had taken, skipped ({} 2 from {} "
                  "to {}, {} 1 from {} to {}); 3 new candles taken", btc, at(4), at(5), eth_name, at(5), at(5)),
      fmt::format("[Runtime] Reconnection 2: the service replayed 4 candles the run had taken, skipped ({} 2 from {} "
                  "to {}, {} 2 from {} to {}); 0 new candles taken", btc, at(5), at(6), eth_name, at(5), at(6))};
  // One warning a reconnection, the close frame's: the stream's inner steps are not told.
  reconnecting.absent = {"Skipped a late candle", "Skipped a repeated candle", "Websocket msg forwarder has exited"};
  out.push_back(reconnecting);

  // ETH is never streamed, though its history has its candles: after each close's grace it is asked of the
  // history, called back on its own, and named once silent for three closes, and once when it comes back.
  Case never{"a topic never streamed is asked of the history at each close and named", history, {}, std::nullopt,
             {}, {}};
  std::vector<WsStep> script;
  for (int i = 3; i <= 6; ++i) {
    script.insert(script.end(), {row(m(i)), sol_row(s(i)), grace});
    never.windows.push_back(fmt::format("{},{},{} eth {} sol {}", 100 + i - 2, 100 + i - 1, 100 + i, 2000 + i - 1,
                                        3000 + i));
    never.windows.push_back(fmt::format("{},{},{} eth {} sol {}", 3000 + i - 2, 3000 + i - 1, 3000 + i,
                                        2000 + i - 1, 3000 + i));
    never.windows.push_back(fmt::format("{},{},{} eth {} sol {}", 2000 + i - 2, 2000 + i - 1, 2000 + i, 2000 + i,
                                        3000 + i));
  }
  script.insert(script.end(), {row(m(7)), eth_row(e(7)), sol_row(s(7)), settle, WsStep::text(kEnd)});
  for (const std::string window : {"105,106,107 eth 2007 sol 3007", "2005,2006,2007 eth 2007 sol 3007",
                                   "3005,3006,3007 eth 2007 sol 3007"})
    never.windows.push_back(window);
  never.streams = {script};
  never.eth_history = eth_history;
  never.sol_history = {s(0), s(1), s(2)};
  never.setup = [e](testing::FakeDataService& service) {
    service.add_candles_later(kEth, {e(3), e(4), e(5), e(6)});
  };
  never.once = {fmt::format("[Runtime] The stream of {} has brought no candle for 3 closes in a row: each is asked "
                            "of the history once its moment's grace has passed", eth_name),
                fmt::format("[Runtime] The stream of {} brings candles again, after 4 closes without", eth_name)};
  never.asked = [](const testing::FakeDataService& service) {
    // The window's request, then one a close.
    EXPECT_EQ(service.queries("/historical_candles_normalized").size(), 5u);
  };
  out.push_back(never);

  // A history that refuses the key is asked once: no further try would pass.
  Case refused{"a history that refuses the key is asked once and the gap named", history,
               {{row(m(5)), settle, WsStep::text(kEnd)}}, std::nullopt, {"101,102,105"}, {}};
  refused.setup = [](testing::FakeDataService& service) {
    service.fail_candles(3, 401, R"({"_error":"invalid api key or secret"})");
  };
  refused.errors = {fmt::format("[Runtime] The history refused the missing candles of {}: The data service refused "
                                "the request: invalid api key or secret; the stream goes on without 2 of them: {} to "
                                "{} (2 candles)", btc, at(3), at(4))};
  refused.absent = {"(try 1 of 3)"};
  refused.asked = [](const testing::FakeDataService& service) {
    EXPECT_EQ(service.queries("/historical_candles_normalized").size(), 2u);
  };
  out.push_back(refused);
  return out;
}

struct Mode {
  std::string name;
  bool paper;
};

void run_case(const Case& c, const Mode& mode) {
  SCOPED_TRACE(mode.name + ": " + c.name);
  testing::ModeGuard hedge{false};
  zt_core::log::ScopedCapture capture{"", Level::Info};
  testing::FakeDataService service;
  service.add_candles(c.btc_topic, c.history);
  if (!c.eth_history.empty()) service.add_candles(kEth, c.eth_history);
  if (!c.sol_history.empty()) service.add_candles(kSol, c.sol_history);
  if (c.second_fetch) service.override_reply("/historical_candles_normalized", *c.second_fetch, 1);
  if (c.setup) c.setup(service);
  zt_testing::FakeWsServer stream;
  zt_testing::ScopedEnv ws_url{"DATASOURCE_WS_URL", stream.url()};
  for (const auto& script : c.streams) stream.script_next(script);

  LiveStrategyParams params;
  params.candle_topics = {c.btc_topic};
  if (!c.eth_history.empty()) params.candle_topics.push_back(kEth);
  if (!c.sol_history.empty()) params.candle_topics.push_back(kSol);
  if (c.funding) params.datasource_topics = {kFunding};
  params.data_count = 3;
  params.api_key = "data-key";
  params.api_secret = "data-secret";
  auto trader = std::make_unique<testing::FakeTrader>(mode.paper);
  testing::FakeTrader* fake = trader.get();
  fake->know(testing::kBtc, 1.0);
  fake->know(CurrencyPair::make("ETH", "USDT"), 1.0);
  fake->know(CurrencyPair::make("SOL", "USDT"), 1.0);
  testing::EventLog log;
  RuntimeHandler handler;
  const bool eth = !c.eth_history.empty();
  const bool sol = !c.sol_history.empty();
  handler.on_candle_closed = [&](StrategyRequestFn, std::string topic, CurrencyPair,
                                 RowsByTopic rows) -> asio::awaitable<Result<>> {
    std::string event = testing::closes(rows.at(topic));
    // The other pairs' latest prices at the trader when the callback runs: the trader has had every row awaited
    // by then.
    const auto price = [&](int pair) {
      std::string latest = "?";
      for (const auto& update : fake->updates)
        if (pair_of(update) == pair) latest = std::string{update->get("close").value_or("?")};
      return latest;
    };
    if (eth) event += " eth " + price(2);
    if (sol) event += " sol " + price(3);
    log.add(std::move(event));
    co_return Result<>{};
  };
  handler.on_datasource_interval = [&](StrategyRequestFn, std::string topic,
                                       RowsByTopic) -> asio::awaitable<Result<>> {
    log.add("data " + topic);
    co_return Result<>{};
  };
  auto runtime = zt_core::block_on([&]() -> asio::awaitable<std::optional<Runtime>> {
    auto strategy = co_await strategy::LiveStrategy::builder().params(params).trader(std::move(trader)).build();
    if (!strategy) co_return std::nullopt;
    RuntimeConfig config = mode.paper ? RuntimeConfig{config::Paper{params}}
                                      : RuntimeConfig{config::LiveTestnet{params, nullptr, "secret", "token"}};
    RuntimeOptions options;
    options.live_moment_grace = 300ms;
    options.live_gap_timeout = 3s;
    options.live_gap_tries = 3;
    options.live_gap_first_retry = 50ms;
    auto built = co_await Runtime::assemble(std::move(config), handler, std::move(*strategy), std::move(options));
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
  for (const std::string& start : c.warning_starts) {
    const auto& records = capture.sink().records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& record) {
      return record.level == Level::Warn && record.text().starts_with(start);
    })) << start;
  }
  for (const std::string& error : c.errors)
    EXPECT_TRUE(testing::logged(capture.sink(), Level::Error, error)) << error;
  for (const std::string& text : c.absent) EXPECT_FALSE(capture.sink().contains(text)) << text;
  for (const std::string& info : c.infos) EXPECT_TRUE(testing::logged(capture.sink(), Level::Info, info)) << info;
  for (const std::string& text : c.once) EXPECT_EQ(testing::count_logged(capture.sink(), text), 1u) << text;
  if (c.asked) c.asked(service);

  // The trader saw readable rows only, each pair's candle starts in order: the window's latest, then the
  // stream's.
  std::map<int, std::int64_t> previous;
  for (const auto& update : fake->updates) {
    const std::int64_t start = std::stoll(std::string{update->get("start").value_or("0")});
    EXPECT_GE(start, previous[pair_of(update)]) << zt_core::text::debug(update);
    previous[pair_of(update)] = start;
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

TEST(LiveRows, EveryPairDueIsWaitedForAndEveryGapFilledOrNamed) {
  const std::size_t count = service_cases(0).size();
  for (const Mode& mode : {Mode{"Paper", true}, Mode{"LiveTestnet", false}})
    for (std::size_t i = 0; i < count; ++i) run_case(service_cases(base_minute())[i], mode);
}

}  // namespace live_rows_test
}  // namespace kestrelia::runtime
