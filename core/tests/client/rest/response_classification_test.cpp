// Responses from the fake server through the whole client: the common HTTP-status rules and those a venue's rules
// add (KuCoin's and Zoomex's 403, Binance's 418, a spot market's 5xx), the hook step, the error record with its
// level, and the RESPONSE line.
#include <gtest/gtest.h>

#include "rest_test_support.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_testing/fake_http_server.hpp"

namespace response_classification_test {

using namespace std::chrono_literals;
using namespace rest_test;
using zt_core::log::Level;
using zt_testing::FakeHttpServer;
using zt_testing::FakeReply;

namespace {

constexpr std::string_view kAccount = "acct-7";

using zt_core::client::error_handler::StatusRefusal;
using zt_core::client::error_handler::VenueRules;
using zt_core::domain::exchanges::common::LimitScope;

// Venue rules as KuCoin's, Zoomex's and Binance's spot state theirs.
constexpr StatusRefusal kSuspends[] = {
    {.status = 403, .heading = "The request is forbidden or Access limit breached in kucoin.",
     .scope = LimitScope::Account, .wait = 5min}};
constexpr VenueRules kSuspendingVenue{.venue = "KuCoin", .longest_wait = 5min, .refusals = kSuspends};
constexpr StatusRefusal kBansForHalfAnHour[] = {
    {.status = 403, .heading = "Your IP has been either temporarily banned by Zoomex.", .scope = LimitScope::Address,
     .wait = 30min}};
constexpr VenueRules kBanningVenue{.venue = "Zoomex", .longest_wait = 30min, .refusals = kBansForHalfAnHour};
constexpr StatusRefusal kIpBans[] = {
    {.status = 418, .heading = "IP banned by Binance", .keeps_words = true, .scope = LimitScope::Address,
     .wait = 2min}};
constexpr VenueRules kIpBanningVenue{.venue = "Binance", .longest_wait = std::chrono::days{3}, .refusals = kIpBans};
constexpr VenueRules kSpotVenue{.venue = "Binance", .longest_wait = std::chrono::days{3}, .refusals = kIpBans,
                                .every_5xx_leaves_outcome_unknown = true};

struct Outcome {
  RestResult result;
  std::vector<zt_core::log::Record> records;  // of the common target, REQUEST line excluded
  int hook_calls = 0;
  std::size_t requests_seen = 0;
};

Outcome exchange_once(Exchange exchange, FakeReply reply, ScriptedHook::Decide decide = {},
                      bool allow_empty_body = false, const VenueRules& rules = kScriptedVenue) {
  FakeHttpServer server;
  server.enqueue(std::move(reply));
  auto hook = std::make_shared<ScriptedHook>(std::move(decide), rules);
  const ExchangeClient client{ExchangeErrorHandler{std::string{kAccount}, exchange, allow_empty_body, hook},
                              std::make_shared<EchoSigner>()};
  RestLogs logs;
  auto result = run(client.get(must_parse(server.base_url() + "/api/x"), std::nullopt, "get_x", "Get X"));
  std::vector<zt_core::log::Record> records;
  for (auto& r : logs.records())
    if (r.target == kCommonTarget && !r.text().starts_with("REQUEST: ")) records.push_back(std::move(r));
  return {std::move(result), std::move(records), hook->calls(), server.request_count()};
}

ExchangeError invalid_order(const RestResponse&) {
  return ExchangeError::of(ExchangeErrorKind::InvalidOrder, "qty too small", 110003);
}

}  // namespace

TEST(ResponseClassification, StatusRulesThenTheHook) {
  const std::string long_body(2000, 'x');
  const std::string runaway_body(1000000, 'x');
  struct Case {
    std::string_view name;
    Exchange exchange;
    unsigned status;
    std::string body;
    ScriptedHook::Decide decide;
    bool hook_called;
    std::optional<std::string> error_type;  // debug form; nullopt: success
    std::string message;
    Level level = Level::Error;
    const VenueRules* rules = &kScriptedVenue;
  };
  const std::vector<Case> cases = {
      {"401 from any market", Exchange::OkxLinear, 401, "", {}, false, "Authentication", ""},
      {"401 keeps the whole content", Exchange::BybitLinear, 401, long_body, {}, false, "Authentication", long_body},
      {"401 with a runaway body keeps a prefix", Exchange::BybitLinear, 401, runaway_body, {}, false,
       "Authentication", std::string(16 * 1024, 'x') + "... (1000000 bytes in all)"},
      {"a venue's 403 row suspends the account for 5 minutes", Exchange::KucoinLinear, 403, "{}", {}, false,
       "RateLimit(Some(300s))", "The request is forbidden or Access limit breached in kucoin.", Level::Error,
       &kSuspendingVenue},
      {"403 without a row of the venue's goes to the hook", Exchange::KucoinSpotMargin, 403, "{}", invalid_order,
       true, "InvalidOrder", "qty too small"},
      {"a venue's 403 row bans the address", Exchange::ZoomexInverse, 403, "", {}, false, "RateLimit(Some(1800s))",
       "Your IP has been either temporarily banned by Zoomex.", Level::Error, &kBanningVenue},
      {"403 elsewhere goes to the hook", Exchange::BybitLinear, 403, "{}", {}, true, std::nullopt, ""},
      {"418 from any market bans the address for 2 minutes, in the venue's words", Exchange::OkxLinear, 418,
       R"({"code":"50011"})", {}, true, "RateLimit(Some(120s))", R"({"code":"50011"})"},
      {"429 from any market holds a second, in the venue's words", Exchange::GateIoSpot, 429,
       R"({"label":"TOO_MANY"})", invalid_order, true, "RateLimit(Some(1s))", R"({"label":"TOO_MANY"})"},
      {"503", Exchange::MexcLinear, 503, "maintenance", {}, true, "ServiceUnavailable", "maintenance", Level::Warn},
      {"503 the hook reads a refusal in stays a 503", Exchange::BybitLinear, 503, "maintenance", invalid_order, true,
       "ServiceUnavailable", "maintenance", Level::Warn},
      {"504", Exchange::BybitSpot, 504, "", {}, false, "ServiceUnavailable", "", Level::Warn},
      {"500 goes to the hook", Exchange::BybitLinear, 500, "oops",
       [](const RestResponse& r) { return ExchangeError::of(ExchangeErrorKind::Unknown, r.content); }, true,
       "Unknown", "oops", Level::Warn},
      {"200 error envelope", Exchange::BybitLinear, 200, R"({"retCode":110003})", invalid_order, true,
       "InvalidOrder", "qty too small"},
      {"200 order not found is a warning", Exchange::BybitLinear, 200, "{}",
       [](const RestResponse&) { return ExchangeError::of(ExchangeErrorKind::OrderNotFound, "gone", 110001); },
       true, "OrderNotFound", "gone", Level::Warn},
      {"200 empty body still asks the hook", Exchange::BybitLinear, 200, "",
       [](const RestResponse&) { return ExchangeError::parsing("empty"); }, true, "ParsingError", "empty",
       Level::Warn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = exchange_once(c.exchange, FakeReply::text(c.body, c.status), c.decide, false, *c.rules);
    EXPECT_EQ(outcome.requests_seen, 1u);  // an error status is never sent again
    EXPECT_EQ(outcome.hook_calls, c.hook_called ? 1 : 0);
    ASSERT_GE(outcome.records.size(), 1u);
    EXPECT_TRUE(outcome.records[0].text().starts_with("RESPONSE: [get_x] on acct-7, status: "));
    if (!c.error_type) {
      ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
      EXPECT_EQ(outcome.result->status, c.status);
      EXPECT_EQ(outcome.records.size(), 1u);  // a success writes no error record
      continue;
    }
    ASSERT_FALSE(outcome.result.has_value());
    const ExchangeError& error = outcome.result.error();
    EXPECT_EQ(error.error_type.debug(), *c.error_type);
    EXPECT_EQ(error.message, c.message);
    ASSERT_EQ(outcome.records.size(), 2u);
    EXPECT_EQ(outcome.records[1].level, c.level);
    ASSERT_EQ(outcome.records[1].fields.size(), 1u);
    EXPECT_EQ(outcome.records[1].fields[0].name, "log_msg");
    EXPECT_NE(outcome.records[1].fields[0].value.find("Response has an error " + *c.error_type + ", on exchange_account_id acct-7"),
              std::string::npos);
  }
}

// A gateway's 504 says only that the gateway stopped waiting: the exchange behind it may have taken the order. It
// leaves the outcome open for every venue, as a time-out of our own does; a 503 is a plain failure unless its body
// says more or the venue documents every 5xx so.
TEST(ResponseClassification, AGatewaysTimeOutLeavesTheOutcomeOpen) {
  struct Case {
    Exchange exchange;
    unsigned status;
    bool outcome_unknown;
  };
  const Case cases[] = {
      {Exchange::BybitLinear, 504, true},  {Exchange::BinanceLinear, 504, true}, {Exchange::OkxLinear, 504, true},
      {Exchange::GateIoSpot, 504, true},   {Exchange::BybitLinear, 503, false},  {Exchange::BinanceLinear, 503, false},
      {Exchange::OkxLinear, 503, false},
      // Binance's and MEXC's spot documents call every 5xx of unknown outcome; their futures name 503 bodies instead.
      {Exchange::BinanceSpot, 500, true},  {Exchange::BinanceSpot, 502, true},   {Exchange::BinanceSpot, 503, true},
      {Exchange::BinanceSpotMargin, 500, true}, {Exchange::MexcSpot, 500, true}, {Exchange::MexcSpot, 503, true},
      {Exchange::BinanceLinear, 500, false}, {Exchange::MexcLinear, 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{zt_core::domain::exchanges::entities::debug_name(c.exchange)} + " " +
                 std::to_string(c.status));
    // The venue's handler does not claim a page it cannot read.
    const bool spot = c.exchange == Exchange::BinanceSpot || c.exchange == Exchange::BinanceSpotMargin ||
                      c.exchange == Exchange::MexcSpot;
    auto outcome = exchange_once(c.exchange, FakeReply::text("<html>Gateway Timeout</html>", c.status),
                                 [](const RestResponse&) { return ScriptedHook::Verdict::not_mine(); }, false,
                                 spot ? kSpotVenue : kScriptedVenue);
    EXPECT_EQ(outcome.requests_seen, 1u);  // never sent again
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error().kind(), ExchangeErrorKind::ServiceUnavailable);
    EXPECT_EQ(outcome.result.error().outcome_unknown, c.outcome_unknown);
  }
}

// A 503 whose body the venue documents as of unknown outcome (Binance's -1007) says more than its status: the
// venue's error, open, not a plain failure.
TEST(ResponseClassification, A503WhoseBodyIsOfUnknownOutcomeLeavesItOpen) {
  const auto outcome_unknown = [](const RestResponse& r) {
    ExchangeError error = ExchangeError::of(ExchangeErrorKind::ServiceUnavailable, r.content, -1007);
    error.outcome_unknown = true;
    return error;
  };
  auto outcome = exchange_once(Exchange::BinanceLinear, FakeReply::text("timed out", 503), outcome_unknown);
  EXPECT_EQ(outcome.requests_seen, 1u);
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error().code, -1007);
  EXPECT_TRUE(outcome.result.error().outcome_unknown);
}

TEST(ResponseClassification, CommonRuleErrorsCarryNoCode) {
  for (unsigned status : {401u, 429u, 503u}) {
    SCOPED_TRACE(status);
    auto outcome = exchange_once(Exchange::BybitLinear, FakeReply::text("x", status));
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error().code, std::nullopt);
  }
}

// A venue's 418 row heads the venue's words with its own, and holds the address for the row's wait whatever the
// hook reads of the body; its error record quotes the whole response.
TEST(ResponseClassification, AVenuesIpBanRowHeadsTheVenuesWords) {
  auto outcome = exchange_once(Exchange::BinanceLinear, FakeReply::text("banned", 418), {}, false, kIpBanningVenue);
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error(),
            ExchangeError::make(zt_core::domain::exchanges::common::ExchangeErrorType::rate_limit(120s),
                                "IP banned by Binance: banned"));
  EXPECT_EQ(outcome.hook_calls, 1);
  ASSERT_EQ(outcome.records.size(), 2u);
  EXPECT_EQ(outcome.records[1].level, Level::Error);
  EXPECT_EQ(outcome.records[1].fields.at(0).name, "log_msg");
  EXPECT_NE(outcome.records[1].fields.at(0).value.find("status: 418, content: banned"), std::string::npos)
      << outcome.records[1].fields.at(0).value;
}

TEST(ResponseClassification, EmptyBodyIsASuccessOnlyWhenAllowed) {
  auto allowed = exchange_once(Exchange::BybitLinear, FakeReply::text("", 200), invalid_order, true);
  ASSERT_TRUE(allowed.result.has_value());
  EXPECT_EQ(allowed.hook_calls, 0);
  // The flag does not override a status rule.
  auto unavailable = exchange_once(Exchange::BybitLinear, FakeReply::text("", 503), {}, true);
  ASSERT_FALSE(unavailable.result.has_value());
  EXPECT_EQ(unavailable.result.error().kind(), ExchangeErrorKind::ServiceUnavailable);
}

TEST(ResponseClassification, WritesTheResponseAndErrorRecordsExactly) {
  // A reply whose content has quotes, a line break and more than 1500 characters.
  const std::string content = R"({"retCode":110003,"retMsg":"bad \"qty\"",)" + std::string("\n") +
                              R"("pad":")" + std::string(1600, 'p') + R"("})";
  FakeHttpServer server;
  server.enqueue(FakeReply::json(content));
  const auto hook = std::make_shared<ScriptedHook>(invalid_order);
  const ExchangeClient client{ExchangeErrorHandler{std::string{kAccount}, Exchange::BybitLinear, false, hook},
                              std::make_shared<EchoSigner>()};
  RestLogs logs;
  auto result = run(client.get(must_parse(server.base_url()), std::nullopt, "get_x", "Get \"X\""));
  ASSERT_FALSE(result.has_value());

  const auto request = parse_request_line(logs.requests().at(0), "get_x", kAccount, "", "/");
  const auto responses = logs.responses();
  ASSERT_EQ(responses.size(), 1u);
  // The RESPONSE line shows the first 1500 characters, the quotes and the line break unchanged.
  const std::regex response_shape{R"(^RESPONSE: \[get_x\] on acct-7, status: 200, content: ([\s\S]*), header: \{([\s\S]*)\}, \| params Get "X", request_id: (\S+) at (\d+) took (\d+)ns$)"};
  std::smatch m;
  ASSERT_TRUE(std::regex_match(responses[0], m, response_shape)) << responses[0];
  EXPECT_EQ(m[1], content.substr(0, 1500));
  EXPECT_NE(m[2].str().find(R"("content-type": "application/json")"), std::string::npos) << m[2];
  EXPECT_EQ(m[3], request.request_id);
  EXPECT_EQ(std::stoll(m[4]) - std::stoll(request.start), std::stoll(m[5]));

  // The error record: one "log_msg" field, rendered quoted with escapes.
  const auto records = logs.records();
  const auto& error_record = records.back();
  EXPECT_EQ(error_record.level, Level::Error);
  EXPECT_EQ(error_record.target, kCommonTarget);
  const std::string response_debug =
      "status: 200, content: " + content.substr(0, 1500) + ", header: {" + m[2].str() + "}";
  const std::string message = fmt::format(
      "Request_id: {0}. Message: Response has an error InvalidOrder, on exchange_account_id acct-7, request_id: {0}: "
      "ExchangeError {{ error_type: InvalidOrder, message: \"qty too small\", code: Some(110003) }}, params: "
      "Get \"X\". Response: {1}",
      request.request_id, response_debug);
  EXPECT_EQ(error_record.text(), "log_msg=" + zt_core::text::debug_str(message));
  EXPECT_EQ(error_record.text().find('\n'), std::string::npos);
}

TEST(ResponseClassification, WithoutAHookOnlyA2xxStatusSucceeds) {
  const ExchangeErrorHandler handler{"acct", Exchange::GmexSpot, false, nullptr};
  EXPECT_EQ(handler.get_rest_error(RestResponse{204, "", {}}, "d", "id"), std::nullopt);
  const auto error = handler.get_rest_error(RestResponse{500, "down", {}}, "d", "id");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, ExchangeError::of(ExchangeErrorKind::ServiceUnavailable, "down"));
}

// A body the hook cannot read is never a success on a failure status, whether the hook says "not mine" or no
// hook is installed; the empty-body flag covers success statuses only.
TEST(ResponseClassification, UnreadBodiesOnFailureStatusesAreErrors) {
  using zt_core::client::error_handler::Verdict;
  const auto not_mine = [](const RestResponse&) { return Verdict::not_mine(); };
  struct Case {
    unsigned status;
    std::string body;
    bool allow_empty_body;
    std::optional<ExchangeErrorKind> kind;  // nullopt: success
  };
  const Case cases[] = {
      {200, "<html>ok</html>", false, std::nullopt},
      {200, "", true, std::nullopt},
      {302, "moved", false, ExchangeErrorKind::Unknown},
      {400, "<html>bad request</html>", false, ExchangeErrorKind::Unknown},
      {404, "", true, ExchangeErrorKind::Unknown},
      {500, "", true, ExchangeErrorKind::ServiceUnavailable},
      {502, "<html>bad gateway</html>", false, ExchangeErrorKind::ServiceUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} \"{}\"", c.status, c.body));
    auto outcome = exchange_once(Exchange::OkxLinear, FakeReply::text(c.body, c.status), not_mine, c.allow_empty_body);
    if (!c.kind) {
      EXPECT_TRUE(outcome.result.has_value());
      continue;
    }
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error(), ExchangeError::of(*c.kind, c.body));
  }
  // The hook's own answer still decides a failure status when it reads the body.
  auto success = exchange_once(Exchange::OkxLinear, FakeReply::text(R"({"code":"0"})", 400),
                               [](const RestResponse&) { return Verdict::success(); });
  EXPECT_TRUE(success.result.has_value());
}

}  // namespace response_classification_test
