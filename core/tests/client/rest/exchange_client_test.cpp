// The REST client against the fake server: what is signed is what is sent, which failures are re-sent, one
// deadline over attempts, pauses, head and body, the REQUEST/RESPONSE/retry lines, TLS and endpoint overrides.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>

#include "rest_test_support.hpp"
#include "zt_core/call_scope.hpp"
#include "zt_core/sync/event.hpp"
#include "zt_core/client/uri_builder.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/support.hpp"
#include "zt_testing/test_certificates.hpp"

using namespace std::chrono_literals;
using namespace rest_test;
using zt_core::client::uri_builder::UriBuilder;
using zt_testing::Fault;
using zt_testing::FakeHttpServer;
using zt_testing::FakeReply;

namespace {

constexpr std::string_view kAccount = "acct-1";

ExchangeClient make_client(std::shared_ptr<const HeadersBuilder> signer, ExchangeClientConfig config = {},
                           std::shared_ptr<const ScriptedHook> hook = std::make_shared<ScriptedHook>()) {
  return ExchangeClient{ExchangeErrorHandler{std::string{kAccount}, Exchange::BybitLinear, false, std::move(hook)},
                        std::move(signer), config};
}

// Runs `act` on every log record whose text holds `part`, as it is written.
class OnLine final : public zt_core::log::Sink {
 public:
  OnLine(std::string part, std::function<void()> act) : part_{std::move(part)}, act_{std::move(act)} {}
  void write(const zt_core::log::Record& record) override {
    if (record.text().find(part_) != std::string::npos) act_();
  }

 private:
  std::string part_;
  std::function<void()> act_;
};

// The builder keeps the URI by address: one made on a temporary URI would hand the signer a destroyed one.
static_assert(std::is_constructible_v<RequestBuilder, zt_core::client::rest::common::HTTPMethod, const Uri&,
                                      std::string_view>);
static_assert(!std::is_constructible_v<RequestBuilder, zt_core::client::rest::common::HTTPMethod, Uri,
                                       std::string_view>);
static_assert(!std::is_constructible_v<RequestBuilder, zt_core::client::rest::common::HTTPMethod, const Uri&&,
                                       std::string_view>);

}  // namespace

TEST(ExchangeClient, SignsExactlyTheBytesItSends) {
  struct Case {
    std::string_view name;
    HTTPMethod method;
    std::string target;
    std::optional<JsonBody> body;
    std::string_view sent_body;
  };
  const Case cases[] = {
      {"GET carries its query and no body", HTTPMethod::GET, "/v5/order/realtime?category=linear&symbol=BTCUSDT",
       std::nullopt, ""},
      {"POST map in key order", HTTPMethod::POST, "/v5/order/create",
       JsonBody::of(std::map<std::string, std::string>{{"qty", "1"}, {"category", "linear"}}),
       R"({"category":"linear","qty":"1"})"},
      {"POST optional map holding nothing", HTTPMethod::POST, "/v5/order/create",
       JsonBody::of(std::optional<std::map<std::string, std::string>>{}), "null"},
      {"POST without body", HTTPMethod::POST, "/v5/order/create", std::nullopt, ""},
      {"PATCH list of pairs in order", HTTPMethod::PATCH, "/v5/order/amend",
       JsonBody::of(std::vector<std::pair<std::string, std::string>>{{"symbol", "ETHUSDT"}, {"category", "linear"}}),
       R"([["symbol","ETHUSDT"],["category","linear"]])"},
      {"DELETE with query and body", HTTPMethod::DELETE, "/api/v1/orders?orderId=5%3D", JsonBody::of(std::vector<int>{1}),
       "[1]"},
  };
  FakeHttpServer server;
  server.fallback([](const auto&) { return FakeReply::json(R"({"retCode":0})"); });
  auto signer = std::make_shared<EchoSigner>();
  const auto client = make_client(signer);
  RestLogs logs;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.request_count();
    auto reply = run(client.send(c.method, must_parse(server.base_url() + c.target), c.body, std::nullopt, "op", "d"));
    ASSERT_TRUE(reply.has_value()) << reply.error().debug();
    EXPECT_EQ(reply->content, R"({"retCode":0})");
    ASSERT_EQ(server.request_count(), before + 1);
    const auto seen = server.requests().back();
    EXPECT_EQ(seen.method, as_str(c.method));
    EXPECT_EQ(seen.target, c.target);
    EXPECT_EQ(seen.body, c.sent_body);
    // The fake recomputes the "signature" from what arrived.
    EXPECT_EQ(seen.header("x-signed"), fmt::format("{}|{}|{}", seen.method, seen.query, seen.body));
    EXPECT_EQ(seen.header("connection"), "keep-alive");
    EXPECT_EQ(seen.header("x-api-key"), "api-key");
    ASSERT_FALSE(logs.requests().empty());
    EXPECT_NO_THROW(parse_request_line(logs.requests().back(), "op", kAccount, c.sent_body,
                                       must_parse(server.base_url() + c.target).path()));
  }
  EXPECT_EQ(server.connections_accepted(), 1u);  // keep-alive: one pooled connection for all of them
}

TEST(ExchangeClient, ResendsWhatNeverLeftWithFreshSignatures) {
  // The port refuses connections until the second attempt has failed.
  FakeHttpServer server{{.listen = false}};
  server.fallback([](const auto&) { return FakeReply::json(R"({"retCode":0})"); });
  auto signer = std::make_shared<EchoSigner>();
  const auto client = make_client(signer);
  RestLogs logs;
  const auto opener = std::make_shared<OnLine>("3 retries remaining", [&server] { server.listen(); });
  zt_core::log::add_sink(opener);

  auto reply = run(client.get(must_parse(server.base_url() + "/v5/market/time"), std::nullopt, "get_time", "Get Time"));
  zt_core::log::remove_sink(opener);
  ASSERT_TRUE(reply.has_value()) << reply.error().debug();
  // Nothing is signed before its connection is open: the attempts refused signed nothing, the third as it left.
  EXPECT_EQ(signer->calls(), 1);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-attempt"), "1");

  const auto requests = logs.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto first = parse_request_line(requests[0], "get_time", kAccount, "", "/v5/market/time");
  const auto warnings = logs.warnings();
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_TRUE(warnings[0].starts_with("REQUEST: [get_time] Failed to send request: NotSent: failed to connect to "))
      << warnings[0];
  EXPECT_EQ(warnings[1], "REQUEST: [get_time] 4 retries remaining");
  EXPECT_TRUE(warnings[2].starts_with("REQUEST: [get_time] Failed to send request: NotSent: "));
  EXPECT_EQ(warnings[3], "REQUEST: [get_time] 3 retries remaining");
  for (const auto& r : logs.records())
    if (r.target == kExchangeClientTarget) EXPECT_EQ(r.level, zt_core::log::Level::Warn);

  // The elapsed time of the RESPONSE line counts from the call's start, both pauses included.
  const auto responses = logs.responses();
  ASSERT_EQ(responses.size(), 1u);
  const std::regex took{R"(, request_id: (\S+) at (\d+) took (\d+)ns$)"};
  std::smatch m;
  ASSERT_TRUE(std::regex_search(responses[0], m, took)) << responses[0];
  EXPECT_EQ(m[1], first.request_id);
  EXPECT_EQ(std::stoll(m[2]) - std::stoll(first.start), std::stoll(m[3]));
  EXPECT_GE(std::stoll(m[3]), 40'000'000);
}

TEST(ExchangeClient, GivesUpAfterFiveRefusedAttempts) {
  auto signer = std::make_shared<EchoSigner>();
  const auto client = make_client(signer);
  RestLogs logs;
  const auto started = std::chrono::steady_clock::now();
  auto reply = run(client.post(must_parse(fmt::format("http://127.0.0.1:{}/v5/order/create", zt_testing::refused_port())),
                               JsonBody::from_json_text(R"({"a":1})"), std::nullopt, "place_order", "Place Order"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind(), ExchangeErrorKind::Send);
  EXPECT_EQ(reply.error().code, std::nullopt);
  EXPECT_FALSE(reply.error().outcome_unknown);  // nothing ever left: the order is surely not placed
  // Nothing is signed, nor told as a request, before its connection is open.
  EXPECT_EQ(signer->calls(), 0);
  EXPECT_TRUE(logs.requests().empty());
  const std::regex shape{R"(^Unable to send POST request, request_id: [0-9a-f-]{36}: NotSent: failed to connect to .*)"};
  EXPECT_TRUE(std::regex_match(reply.error().message, shape)) << reply.error().message;
  std::vector<std::string> counts;
  for (const auto& w : logs.warnings())
    if (w.ends_with("retries remaining")) counts.push_back(w);
  EXPECT_EQ(counts, (std::vector<std::string>{"REQUEST: [place_order] 4 retries remaining",
                                              "REQUEST: [place_order] 3 retries remaining",
                                              "REQUEST: [place_order] 2 retries remaining",
                                              "REQUEST: [place_order] 1 retries remaining"}));
  EXPECT_EQ(logs.warnings().size(), 8u);
  EXPECT_TRUE(logs.responses().empty());
}

TEST(ExchangeClient, NeverResendsWhatMayHaveLeftAndTimesOutOverHeadAndBody) {
  struct Case {
    std::string_view name;
    HTTPMethod method;
    Fault fault;
    ExchangeErrorKind kind;
    std::string_view message_start;
  };
  const Case cases[] = {
      {"closed before the reply", HTTPMethod::POST, Fault::CloseBeforeReply, ExchangeErrorKind::Send,
       "Unable to send POST request, request_id: "},
      // The server answered: a body that cannot be read is not a failed send, and a GET is not asked again.
      {"closed in the middle of the body", HTTPMethod::POST, Fault::CloseMidBody, ExchangeErrorKind::ParsingError,
       "Unable to convert response body to bytes, request_id: "},
      {"GET closed in the middle of the body", HTTPMethod::GET, Fault::CloseMidBody, ExchangeErrorKind::ParsingError,
       "Unable to convert response body to bytes, request_id: "},
      {"never answers a POST", HTTPMethod::POST, Fault::Stall, ExchangeErrorKind::Timeout, "request timed out in 300ms"},
      {"never answers a GET", HTTPMethod::GET, Fault::Stall, ExchangeErrorKind::Timeout, "Request timed out in 300ms"},
      {"stalls in the middle of the body", HTTPMethod::DELETE, Fault::StallMidBody, ExchangeErrorKind::Timeout,
       "request timed out in 300ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    FakeReply reply = FakeReply::json(std::string(64 * 1024, ' ') + "{}");
    reply.fault = c.fault;
    server.fallback([reply](const auto&) { return reply; });
    auto signer = std::make_shared<EchoSigner>();
    const auto client = make_client(signer, {.request_timeout = 300ms});
    RestLogs logs;
    const auto started = std::chrono::steady_clock::now();
    auto result = run(client.send(c.method, must_parse(server.base_url() + "/v5/order/create"),
                                  JsonBody::from_json_text("{}"), std::nullopt, "place_order", "Place Order"));
    const auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), c.kind) << result.error().debug();
    EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << result.error().message;
    // The request went out: what it did is unknown, not refused.
    EXPECT_TRUE(result.error().outcome_unknown);
    if (c.kind == ExchangeErrorKind::Timeout) {
      EXPECT_EQ(result.error().message, c.message_start);
      EXPECT_GE(elapsed, 300ms);
      // The time-out's text names neither the call nor the host: one line says both.
      const auto id = parse_request_line(logs.requests().at(0), "place_order", kAccount,
                                          c.method == HTTPMethod::GET ? "" : "{}", "/v5/order/create")
                          .request_id;
      EXPECT_EQ(logs.warnings(),
                std::vector<std::string>{fmt::format(
                    "REQUEST: [place_order] {} http://127.0.0.1:{}/v5/order/create timed out: 127.0.0.1:{} gave no "
                    "whole answer within 300ms, request_id: {}",
                    as_str(c.method), server.port(), server.port(), id)});
      EXPECT_EQ(logs.records().back().level, zt_core::log::Level::Error);
    } else {
      EXPECT_TRUE(logs.warnings().empty());
    }
    EXPECT_LT(elapsed, 3s);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(signer->calls(), 1);
    EXPECT_EQ(logs.requests().size(), 1u);
    EXPECT_TRUE(logs.responses().empty());
  }
}

TEST(ExchangeClient, ResendsAGetWhoseConnectionDroppedButNothingThatCanChangeState) {
  struct Case {
    HTTPMethod method;
    std::size_t requests_seen;
  };
  const Case cases[] = {{HTTPMethod::GET, 3},    {HTTPMethod::POST, 1},  {HTTPMethod::PUT, 1},
                        {HTTPMethod::DELETE, 1}, {HTTPMethod::PATCH, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(as_str(c.method));
    FakeHttpServer server;
    server.fail_next(2, FakeReply::of(Fault::CloseBeforeReply));  // read, then dropped without a reply
    server.fallback([](const auto&) { return FakeReply::json(R"({"retCode":0})"); });
    auto signer = std::make_shared<EchoSigner>();
    const auto client = make_client(signer);
    RestLogs logs;
    auto reply = run(client.send(c.method, must_parse(server.base_url() + "/v5/x"), std::nullopt, std::nullopt,
                                 "op", "d"));
    EXPECT_EQ(server.request_count(), c.requests_seen);
    if (c.method != HTTPMethod::GET) {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().kind(), ExchangeErrorKind::Send);
      EXPECT_TRUE(logs.warnings().empty());
      continue;
    }
    ASSERT_TRUE(reply.has_value()) << reply.error().debug();
    EXPECT_EQ(reply->content, R"({"retCode":0})");
    EXPECT_EQ(signer->calls(), 3);
    const auto warnings = logs.warnings();
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_TRUE(warnings[0].starts_with("REQUEST: [op] Failed to send request: MaybeSent: connection to ")) << warnings[0];
    EXPECT_EQ(warnings[1], "REQUEST: [op] 4 retries remaining");
    EXPECT_EQ(warnings[3], "REQUEST: [op] 3 retries remaining");
  }
}

TEST(ExchangeClient, ABodyOverSixteenMebibytesIsRefusedBeforeItIsRead) {
  FakeHttpServer server;
  FakeReply huge = FakeReply::json("{}");
  huge.announced_length = 16 * 1024 * 1024 + 1;
  server.enqueue(huge);
  const auto client = make_client(std::make_shared<EchoSigner>());
  RestLogs logs;
  auto reply = run(client.get(must_parse(server.base_url() + "/v5/x"), std::nullopt, "get_x", "Get X"));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind(), ExchangeErrorKind::ParsingError);
  const auto id = parse_request_line(logs.requests().at(0), "get_x", kAccount, "", "/v5/x").request_id;
  EXPECT_EQ(reply.error().message,
            fmt::format("Unable to convert response body to bytes, request_id: {}: BodyFailed: response body from "
                        "127.0.0.1:{} announces 16777217 bytes, more than the limit of 16777216 bytes; not read",
                        id, server.port()));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(logs.responses().empty());
}

TEST(ExchangeClient, TheDeadlineCoversThePausesBetweenAttempts) {
  // Five attempts are allowed, but a third would start at least two pauses (400 ms) after the first, past the
  // deadline. Whether the second fits depends on how long the first took to be refused, which a loaded machine
  // stretches: the bounds below hold either way.
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> refused_at;
  const auto refusals = std::make_shared<OnLine>("REQUEST: [get_x] Failed to send request", [&] {
    std::lock_guard lock{mutex};
    refused_at.push_back(std::chrono::steady_clock::now());
  });
  auto signer = std::make_shared<EchoSigner>();
  const auto client = make_client(signer, {.request_timeout = 300ms, .retry_pause = 200ms});
  RestLogs logs;
  zt_core::log::add_sink(refusals);
  const auto started = std::chrono::steady_clock::now();
  auto reply = run(client.get(must_parse(fmt::format("http://127.0.0.1:{}/x", zt_testing::refused_port())),
                              std::nullopt, "get_x", "Get X"));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  zt_core::log::remove_sink(refusals);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind(), ExchangeErrorKind::Timeout);
  EXPECT_EQ(reply.error().message, "Request timed out in 300ms");
  EXPECT_FALSE(reply.error().outcome_unknown);  // no attempt ever connected
  // The last pause is cut at the deadline, not skipped: the call ends there, not at the last refusal.
  EXPECT_GE(elapsed, 300ms);
  ASSERT_GE(refused_at.size(), 1u);
  ASSERT_LE(refused_at.size(), 2u);
  if (refused_at.size() == 2) EXPECT_GE(refused_at[1] - refused_at[0], 200ms);
  EXPECT_EQ(signer->calls(), 0) << "signed before its connection was open";
  const auto said = logs.warnings();
  ASSERT_FALSE(said.empty());
  EXPECT_TRUE(said.back().starts_with("REQUEST: [get_x] GET http://127.0.0.1:")) << said.back();
  EXPECT_NE(said.back().find("/x timed out: 127.0.0.1:"), std::string::npos) << said.back();
}

TEST(ExchangeClient, ABodyThatIsNotUtf8IsAParsingErrorWithoutResponseLine) {
  FakeHttpServer server;
  server.enqueue(FakeReply::invalid_utf8());
  auto hook = std::make_shared<ScriptedHook>();
  const auto client = make_client(std::make_shared<EchoSigner>(), {}, hook);
  RestLogs logs;
  auto reply = run(client.get(must_parse(server.base_url() + "/v5/x"), std::nullopt, "get_x", "Get X"));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind(), ExchangeErrorKind::ParsingError);
  const auto id = parse_request_line(logs.requests().at(0), "get_x", kAccount, "", "/v5/x").request_id;
  EXPECT_EQ(reply.error().message,
            fmt::format(R"(Unable to convert response content from utf8: b"{{\"retMsg\":\"\xff\xfe\xc3(\"}}", )"
                        "request_id: {}: Utf8Error {{ valid_up_to: 11, error_len: Some(1) }}",
                        id));
  EXPECT_TRUE(logs.responses().empty());
  EXPECT_EQ(hook->calls(), 0);

  // A large body is quoted by its first 1500 bytes only: escaping could otherwise make the text 4x the body.
  server.enqueue(FakeReply::json(std::string(1024 * 1024, '\xff')));
  auto large = run(client.get(must_parse(server.base_url() + "/v5/x"), std::nullopt, "get_x", "Get X"));
  ASSERT_FALSE(large.has_value());
  const std::string quoted = "b\"" + [] {
    std::string escaped;
    for (int i = 0; i < 1500; ++i) escaped += "\\xff";
    return escaped;
  }() + "\"... (1048576 bytes in all)";
  EXPECT_TRUE(large.error().message.starts_with("Unable to convert response content from utf8: " + quoted + ", request_id: "))
      << large.error().message.substr(0, 200);
}

TEST(ExchangeClient, RefusesARequestItCannotBuildBeforeSendingIt) {
  struct Case {
    std::string_view name;
    ExtraHeaders extra;
    std::string_view detail;
  };
  const Case cases[] = {
      {"header value with a line break", {{"Referer", "broker\r\nx-injected: 1"}},
       "the value of header \"referer\" holds a control character"},
      {"hook refuses its input", {{"Referer", 42}}, "the \"Referer\" entry is not a JSON string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    const auto client = make_client(std::make_shared<EchoSigner>());
    RestLogs logs;
    auto reply = run(client.post(must_parse(server.base_url() + "/v5/order/create"), std::nullopt, c.extra,
                                 "place_order", "Place Order"));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind(), ExchangeErrorKind::ParsingError);
    const std::regex shape{R"(^Error during creation of http POST request [0-9a-f-]{36}: (.*)$)"};
    std::smatch m;
    ASSERT_TRUE(std::regex_match(reply.error().message, m, shape)) << reply.error().message;
    EXPECT_EQ(m[1].str(), c.detail);
    EXPECT_EQ(server.request_count(), 0u);
    // Its connection opens before it is made (it takes its turn only once it can leave), and waits for the next.
    EXPECT_EQ(client.client().idle_connections(), 1u);
    EXPECT_TRUE(zt_testing::wait_until([&] { return server.connections_accepted() == 1; }));
    EXPECT_TRUE(logs.requests().empty());
  }
}

TEST(ExchangeClient, VerifiesTheServerCertificateOfAnOverriddenEndpoint) {
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "test CA trusted" : "test CA unknown");
    std::optional<zt_testing::TrustTestCa> trust;
    std::optional<zt_testing::ScopedEnv> untrusted;
    if (trusted)
      trust.emplace();
    else
      untrusted.emplace("SSL_CERT_FILE", std::nullopt);
    FakeHttpServer server{{.tls = true}};
    server.route("GET", "/v5/market/time", [](const auto&) { return FakeReply::json(R"({"retCode":0})"); });
    zt_testing::ScopedEndpoints endpoints{"api.bybit.com=" + server.base_url()};
    const auto client = make_client(std::make_shared<EchoSigner>());

    auto uri = UriBuilder::from_path("/v5/market/time").build_uri("api.bybit.com", true);
    ASSERT_TRUE(uri.has_value()) << uri.error().message();
    EXPECT_EQ(uri->text(), server.base_url() + "/v5/market/time");
    auto reply = run(client.get(*uri, std::nullopt, "get_time", "Get Time"));
    if (trusted) {
      ASSERT_TRUE(reply.has_value()) << reply.error().debug();
      EXPECT_EQ(reply->content, R"({"retCode":0})");
      EXPECT_EQ(server.request_count(), 1u);
    } else {
      // A failed handshake sent nothing, so it is tried again like a refused connection.
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().kind(), ExchangeErrorKind::Send);
      EXPECT_NE(reply.error().message.find("unable to get local issuer certificate"), std::string::npos)
          << reply.error().message;
      EXPECT_EQ(server.request_count(), 0u);
      EXPECT_EQ(server.connections_accepted(), 5u);
    }
  }
}

TEST(ExchangeClient, DebugTextShowsNoKeys) {
  const auto client = make_client(std::make_shared<EchoSigner>("api-key-7f3a", "hmac-key-9c1e"));
  EXPECT_EQ(client.debug(),
            "ExchangeClient { client: HttpClient, error_handler: ExchangeErrorHandler, headers_builder: EchoSigner }");
}

TEST(ExchangeClient, ACallDroppedDuringAPauseWritesNothingMore) {
  auto signer = std::make_shared<EchoSigner>();
  const auto client = make_client(signer, {.retry_pause = 10s});
  RestLogs logs;
  auto call = client.get(must_parse(fmt::format("http://127.0.0.1:{}/x", zt_testing::refused_port())), std::nullopt,
                         "get_x", "Get X");
  // block_on would rethrow anything the abandoned call let escape.
  auto outcome = zt_core::block_on(zt_core::with_timeout(200ms, std::move(call)));
  EXPECT_FALSE(outcome.has_value());
  EXPECT_EQ(signer->calls(), 0) << "signed before its connection was open";
  EXPECT_TRUE(logs.requests().empty());
  EXPECT_EQ(logs.warnings().size(), 2u) << "an attempt went after the pause";
  EXPECT_TRUE(logs.responses().empty());
}

TEST(ExchangeClient, ACallOutlivesTheClientObjectItWasMadeOn) {
  FakeHttpServer server;
  server.fallback([](const auto&) { return FakeReply::json(R"({"retCode":0})"); });
  std::optional<ExchangeClient> client{make_client(std::make_shared<EchoSigner>())};
  auto call = client->get(must_parse(server.base_url() + "/x"), std::nullopt, "get_x", "Get X");
  client.reset();
  auto reply = run(std::move(call));
  ASSERT_TRUE(reply.has_value()) << reply.error().debug();
  EXPECT_EQ(reply->content, R"({"retCode":0})");
}

namespace {

// Arrivals counted as a venue counts them: past `address` requests in any `window` from the one address it
// answers "403, access too frequent" (Bybit then bans the address), past `per_account` of one account's calls to
// one route "Too many visits!".
class LimitedVenue {
 public:
  LimitedVenue(std::size_t address, std::size_t per_account, std::chrono::milliseconds window,
               zt_testing::FakeHttpServerOptions options = {})
      : address_{address}, per_account_{per_account}, window_{window}, server_{std::move(options)} {
    server_.fallback([this](const zt_testing::RecordedRequest& request) { return answer(request); });
  }

  FakeReply answer(const zt_testing::RecordedRequest& request) {
    std::lock_guard lock{mutex_};
    const auto now = std::chrono::steady_clock::now();
    auto& all = arrivals_[""];
    auto& own = arrivals_[fmt::format("{} {}", request.header("x-api-key").value_or(""), request.path)];
    for (auto* times : {&all, &own})
      while (!times->empty() && times->front() <= now - window_) times->pop_front();
    all.push_back(now);
    own.push_back(now);
    most_ = std::max(most_, all.size());
    if (all.size() > address_) {
      ++refused_;
      return FakeReply::text("access too frequent", 403);
    }
    if (own.size() > per_account_) {
      ++refused_;
      return FakeReply::json(R"({"retCode":10006,"retMsg":"Too many visits!","result":{}})");
    }
    return FakeReply::json(R"({"retCode":0,"retMsg":"OK","result":{}})");
  }

  std::string url(std::string_view path) const { return server_.base_url() + std::string{path}; }
  FakeHttpServer& server() noexcept { return server_; }
  std::size_t refused() const {
    std::lock_guard lock{mutex_};
    return refused_;
  }
  std::size_t most_in_a_window() const {
    std::lock_guard lock{mutex_};
    return most_;
  }

 private:
  std::size_t address_;
  std::size_t per_account_;
  std::chrono::milliseconds window_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> arrivals_;
  std::size_t most_ = 0;
  std::size_t refused_ = 0;
  FakeHttpServer server_;
};

}  // namespace

// Two accounts of one run (a strategy and its follower) sending a burst at once share the address's window and keep
// to their own: nothing is refused, where without the pace the venue would have banned the address.
TEST(ExchangeClient, PacesEveryAccountOfTheRunWithinTheVenuesLimits) {
  constexpr std::size_t kAddress = 12;
  constexpr std::size_t kPerAccount = 8;
  constexpr auto kWindow = 300ms;
  LimitedVenue venue{kAddress, kPerAccount, kWindow};
  zt_core::client::rest::VenuePace pace{zt_core::client::rest::RateLimit{kAddress, kWindow},
                                        {{"/v5/order/create", {kPerAccount, kWindow}}}};
  // The venue counts arrivals: the pace keeps a little below its figures, as the documented table does.
  pace.per_address->requests -= 2;
  pace.per_account.front().limit.requests -= 2;
  const ExchangeClientConfig config{.request_timeout = 10s, .pace = pace};
  const auto leader = make_client(std::make_shared<EchoSigner>("leader-key"), config);
  const auto follower = make_client(std::make_shared<EchoSigner>("follower-key"), config);

  std::vector<std::optional<RestResult>> replies(60);
  const auto one = [&](asio::awaitable<RestResult> call, std::size_t at) -> asio::awaitable<void> {
    replies[at] = co_await std::move(call);
  };
  zt_core::block_on([&]() -> asio::awaitable<void> {
    std::vector<zt_core::Task> burst;
    for (std::size_t i = 0; i < replies.size(); i += 3) {
      burst.push_back(zt_core::spawn(one(leader.post(must_parse(venue.url("/v5/order/create")), std::nullopt,
                                                     std::nullopt, "place_order", "Place Order"), i), "leader"));
      burst.push_back(zt_core::spawn(one(follower.post(must_parse(venue.url("/v5/order/create")), std::nullopt,
                                                       std::nullopt, "place_order", "Place Order"), i + 1),
                                     "follower"));
      burst.push_back(zt_core::spawn(one(follower.get(must_parse(venue.url("/v5/order/realtime")), std::nullopt,
                                                      "open_orders", "Open Orders"), i + 2), "follower"));
    }
    for (auto& task : burst) co_await task.join();
  }());
  for (const auto& reply : replies) {
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->has_value()) << reply->error().debug();
  }
  EXPECT_EQ(venue.refused(), 0u);
  EXPECT_LE(venue.most_in_a_window(), kAddress);
}

// Followers that fill the address's window as fast as they can leave the strategy its share: the strategy's
// requests still go at once, where they would wait for the window to pass.
TEST(ExchangeClient, FollowersFillingTheAddressWindowLeaveTheStrategyItsShare) {
  constexpr std::size_t kAddress = 8;
  constexpr auto kWindow = 30s;
  LimitedVenue venue{kAddress, kAddress, kWindow};
  const zt_core::client::rest::VenuePace pace{zt_core::client::rest::RateLimit{kAddress, kWindow}, {}};
  // Far shorter than the window: a call held until the window frees is refused at once.
  const ExchangeClientConfig own{.request_timeout = 2s, .pace = pace};
  ExchangeClientConfig follower = own;
  follower.pace_lane = zt_core::client::rest::PaceLane::Follower;
  const std::vector followers{make_client(std::make_shared<EchoSigner>("follower-a"), follower),
                              make_client(std::make_shared<EchoSigner>("follower-b"), follower)};
  const auto leader = make_client(std::make_shared<EchoSigner>("leader"), own);

  std::vector<std::optional<RestResult>> copies(12);
  const auto one = [&](asio::awaitable<RestResult> call, std::size_t at) -> asio::awaitable<void> {
    copies[at] = co_await std::move(call);
  };
  zt_core::block_on([&]() -> asio::awaitable<void> {
    std::vector<zt_core::Task> burst;
    for (std::size_t i = 0; i < copies.size(); ++i)
      burst.push_back(zt_core::spawn(
          one(followers[i % 2].get(must_parse(venue.url("/v5/order/realtime")), std::nullopt, "open_orders",
                                   "Open Orders"),
              i),
          "follower"));
    for (auto& task : burst) co_await task.join();
  }());
  const auto sent = std::count_if(copies.begin(), copies.end(), [](const auto& reply) { return reply && *reply; });
  EXPECT_EQ(sent, 6) << "the followers fill three quarters of the window";

  for (int i = 0; i < 2; ++i) {
    auto own_call = run(leader.post(must_parse(venue.url("/v5/order/cancel")), std::nullopt, std::nullopt,
                                    "cancel_order", "Cancel Order"));
    EXPECT_TRUE(own_call.has_value()) << own_call.error().debug();
  }
  EXPECT_EQ(venue.refused(), 0u);
  EXPECT_EQ(venue.most_in_a_window(), kAddress);
}

// A call the pace would hold past its deadline is not sent, and says so: it is a refusal, never an unknown outcome.
TEST(ExchangeClient, ACallThePaceHoldsPastItsDeadlineIsNotSent) {
  LimitedVenue venue{100, 100, 10s};
  const zt_core::client::rest::VenuePace pace{zt_core::client::rest::RateLimit{1, 10s}, {}};
  const auto client = make_client(std::make_shared<EchoSigner>("pace-deadline-key"),
                                  {.request_timeout = 200ms, .pace = pace});
  ASSERT_TRUE(run(client.get(must_parse(venue.url("/a")), std::nullopt, "get_a", "Get A")).has_value());
  auto held = run(client.post(must_parse(venue.url("/a")), std::nullopt, std::nullopt, "post_a", "Post A"));
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().kind(), ExchangeErrorKind::RateLimit);
  EXPECT_FALSE(held.error().outcome_unknown);
  EXPECT_EQ(held.error().message, "request not sent: the venue's rate limits held it past its deadline of 200ms");
  EXPECT_EQ(venue.most_in_a_window(), 1u);
}

namespace {

// A call of `client` made under `limit` (as a strategy request's REST call is), started at once: once this returns
// it waits where it first has to (the pace, a connection). `out` holds its outcome once `ended` is set.
void start_under(zt_core::CallLimit limit, std::function<asio::awaitable<RestResult>()> make,
                 std::optional<RestResult>& out, zt_core::sync::Event& ended) {
  zt_core::block_on([&]() -> asio::awaitable<void> {
    auto call = [](zt_core::CallLimit limit, std::function<asio::awaitable<RestResult>()> make,
                   std::optional<RestResult>& out, zt_core::sync::Event& ended) -> asio::awaitable<void> {
      out = co_await zt_core::under(std::move(limit), std::move(make));
      ended.set();
    };
    zt_core::start_here(call(std::move(limit), std::move(make), out, ended), "limited call",
                        co_await asio::this_coro::executor);
    co_return;
  }());
}

bool ends_within(zt_core::sync::Event& ended, std::chrono::milliseconds limit) {
  return zt_testing::wait_until([&] { return ended.is_set(); }, limit);
}

}  // namespace

// A call's limit (its caller's time limit, and its withdrawal when the caller gives up or the run stops) reaches
// every wait on the call's way: the pace refuses at once a wait past the caller's deadline, a withdrawal ends a
// wait in the pace or a pause between attempts at once and sends nothing more, and a request on the wire is
// answered all the same. The withdrawal tells which: whether a byte of the call may have left.
TEST(ExchangeClient, ACallsLimitReachesEveryWaitOnItsWayAndAWithdrawalSendsNothingMore) {
  const zt_core::client::rest::VenuePace one_in_10s{zt_core::client::rest::RateLimit{1, 10s}, {}};
  {
    SCOPED_TRACE("the pace would hold it past its caller's time limit: refused at once, and never sent");
    LimitedVenue venue{100, 100, 10s};
    const auto client = make_client(std::make_shared<EchoSigner>("limit-caller-key"), {.pace = one_in_10s});
    ASSERT_TRUE(run(client.get(must_parse(venue.url("/a")), std::nullopt, "get_a", "Get A")).has_value());
    const auto limit = zt_core::CallLimit::within(2s);
    const auto started = std::chrono::steady_clock::now();
    auto held = run(zt_core::under(limit, [&] {
      return client.post(must_parse(venue.url("/a")), std::nullopt, std::nullopt, "post_a", "Post A");
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "it waited for its deadline";
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error().kind(), ExchangeErrorKind::RateLimit);
    EXPECT_EQ(held.error().message, "request not sent: the venue's rate limits held it past its deadline of 2s");
    EXPECT_FALSE(limit.sent());
    EXPECT_EQ(venue.most_in_a_window(), 1u);
  }
  {
    SCOPED_TRACE("withdrawn while the pace holds it: it ends at once, and is never sent");
    LimitedVenue venue{100, 100, 10s};
    const auto client = make_client(std::make_shared<EchoSigner>("limit-withdrawn-key"), {.pace = one_in_10s});
    ASSERT_TRUE(run(client.get(must_parse(venue.url("/a")), std::nullopt, "get_a", "Get A")).has_value());
    const auto limit = zt_core::CallLimit::until_withdrawn();
    std::optional<RestResult> held;
    zt_core::sync::Event ended;
    start_under(limit, [&] { return client.post(must_parse(venue.url("/a")), std::nullopt, std::nullopt, "post_a",
                                                "Post A"); }, held, ended);
    EXPECT_FALSE(ended.is_set());
    EXPECT_FALSE(limit.withdraw("the run stopped")) << "nothing had left";
    ASSERT_TRUE(ends_within(ended, 2s)) << "the pace held it on";
    ASSERT_FALSE(held->has_value());
    EXPECT_EQ(held->error().kind(), ExchangeErrorKind::Send);
    EXPECT_EQ(held->error().message, "request not sent: the run stopped before it left");
    EXPECT_FALSE(held->error().outcome_unknown);
    EXPECT_EQ(venue.most_in_a_window(), 1u);
  }
  {
    SCOPED_TRACE("withdrawn in the pause after a refused connection: it ends at once with that refusal, unsent");
    auto signer = std::make_shared<EchoSigner>("limit-pause-key");
    const auto client = make_client(signer, {.request_timeout = 30s, .retry_pause = 20s});
    RestLogs logs;
    const auto limit = zt_core::CallLimit::until_withdrawn();
    std::optional<RestResult> refused;
    zt_core::sync::Event ended;
    const std::string url = fmt::format("http://127.0.0.1:{}/x", zt_testing::refused_port());
    start_under(limit, [&] { return client.post(must_parse(url), std::nullopt, std::nullopt, "post_x", "Post X"); },
                refused, ended);
    // The two lines that come just before the pause.
    ASSERT_TRUE(zt_testing::wait_until([&] { return logs.warnings().size() == 2; }, 5s));
    EXPECT_FALSE(limit.withdraw("its caller gave up")) << "a refused connection sent nothing";
    ASSERT_TRUE(ends_within(ended, 2s)) << "the pause held it on";
    ASSERT_FALSE(refused->has_value());
    EXPECT_EQ(refused->error().kind(), ExchangeErrorKind::Send);
    EXPECT_FALSE(refused->error().outcome_unknown);
    EXPECT_EQ(signer->calls(), 0) << "signed before its connection was open";
    EXPECT_EQ(logs.warnings().size(), 2u) << "an attempt went after the withdrawal";
  }
  {
    SCOPED_TRACE("withdrawn while its request is on the wire: it was sent, and gets its answer");
    FakeHttpServer server;
    server.fallback([](const auto&) {
      FakeReply reply = FakeReply::json(R"({"retCode":0})");
      reply.delay = 300ms;
      return reply;
    });
    const auto client = make_client(std::make_shared<EchoSigner>("limit-wire-key"));
    const auto limit = zt_core::CallLimit::until_withdrawn();
    std::optional<RestResult> answered;
    zt_core::sync::Event ended;
    start_under(limit, [&] { return client.post(must_parse(server.base_url() + "/v5/order/create"), std::nullopt,
                                                std::nullopt, "place_order", "Place Order"); }, answered, ended);
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_TRUE(limit.withdraw("the run stopped"));
    ASSERT_TRUE(ends_within(ended, 5s));
    ASSERT_TRUE(answered->has_value()) << answered->error().debug();
    EXPECT_EQ((*answered)->content, R"({"retCode":0})");
  }
}

namespace {

// A call of two requests, the second made once the first is answered, as a cancel that looks among the stops next.
asio::awaitable<RestResult> first_then_second(const ExchangeClient& client, std::string base_url) {
  auto first = co_await client.post(must_parse(base_url + "/first"), std::nullopt, std::nullopt, "first", "First");
  if (!first) co_return first;
  co_return co_await client.post(must_parse(base_url + "/second"), std::nullopt, std::nullopt, "second", "Second");
}

}  // namespace

// A call's request made after its first wait is under the call's limit as its first was: withdrawn while its first
// request is on the wire, the call sends nothing more; and once its deadline has passed, with nobody withdrawing
// it, its next request is refused unsent, though nothing paces it and it would go at once. Before, the second
// request of either was sent.
TEST(ExchangeClient, ACallsLaterRequestIsUnderItsLimitAndNoneGoesPastItsDeadline) {
  struct Case {
    const char* name;
    bool withdrawn;  // else: within kDeadline, and not withdrawn
    ExchangeErrorKind kind;
    std::string_view message;
  };
  constexpr auto kDeadline = 250ms;
  const Case cases[] = {
      {"withdrawn while its first request is on the wire", true, ExchangeErrorKind::Send,
       "request not sent: the run stopped before it left"},
      {"its deadline passed while its first request was on the wire", false, ExchangeErrorKind::Timeout,
       "request not sent: its call's time limit of 250ms ran out before it left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.fallback([](const zt_testing::RecordedRequest& request) {
      FakeReply reply = FakeReply::json(R"({"retCode":0})");
      if (request.target == "/first") reply.delay = 600ms;
      return reply;
    });
    const auto client = make_client(std::make_shared<EchoSigner>("later-request-key"));
    const auto limit = c.withdrawn ? zt_core::CallLimit::until_withdrawn() : zt_core::CallLimit::within(kDeadline);
    std::optional<RestResult> outcome;
    zt_core::sync::Event ended;
    start_under(limit, [&] { return first_then_second(client, server.base_url()); }, outcome, ended);
    ASSERT_TRUE(server.wait_for_requests(1));
    if (c.withdrawn) EXPECT_TRUE(limit.withdraw("the run stopped")) << "the first request had left";
    ASSERT_TRUE(ends_within(ended, 5s));
    EXPECT_EQ(server.request_count(), 1u) << "a request went after its call's limit ended it";
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().kind(), c.kind);
    EXPECT_EQ(outcome->error().message, c.message);
    EXPECT_FALSE(outcome->error().outcome_unknown) << "it never left";
  }
}

// An account whose limits were raised is paced by what the venue tells of them in each answer, from the first
// answer on, where the documented figure would have held most of the burst past its deadline.
TEST(ExchangeClient, PacesAnAccountByTheLimitTheVenueTellsOfIt) {
  FakeHttpServer venue;
  venue.fallback([](const zt_testing::RecordedRequest&) {
    FakeReply reply = FakeReply::json(R"({"retCode":0,"retMsg":"OK","result":{}})");
    reply.headers.add("X-Bapi-Limit", "100");
    return reply;
  });
  const zt_core::client::rest::VenuePace pace{std::nullopt, {{"/v5/order/create", {1, 10s}}}, "X-Bapi-Limit"};
  const auto client = make_client(std::make_shared<EchoSigner>("raised-key"), {.request_timeout = 2s, .pace = pace});
  for (int i = 0; i < 20; ++i) {
    auto placed = run(client.post(must_parse(venue.base_url() + "/v5/order/create"), std::nullopt, std::nullopt,
                                  "place_order", "Place Order"));
    ASSERT_TRUE(placed.has_value()) << i << ": " << placed.error().debug();
  }
}

// The pace forgets an account that sent nothing for longer than its window, but not what the venue told of its limit
// while its client lives: a limit lowered for the account still holds back the burst that follows the silence.
TEST(ExchangeClient, KeepsTheLimitTheVenueToldOfTheAccountThroughASilence) {
  FakeHttpServer venue;
  venue.fallback([](const zt_testing::RecordedRequest&) {
    FakeReply reply = FakeReply::json(R"({"retCode":0,"retMsg":"OK","result":{}})");
    reply.headers.add("X-Bapi-Limit", "1");
    return reply;
  });
  constexpr auto kWindow = 300ms;
  const zt_core::client::rest::VenuePace pace{std::nullopt, {{"/v5/order/create", {5, kWindow}}}, "X-Bapi-Limit"};
  const auto client = make_client(std::make_shared<EchoSigner>("lowered-key"),
                                  {.request_timeout = 100ms, .pace = pace});
  const auto place = [&] {
    return client.post(must_parse(venue.base_url() + "/v5/order/create"), std::nullopt, std::nullopt, "place_order",
                       "Place Order");
  };
  ASSERT_TRUE(run(place()).has_value());
  wait_until(std::chrono::steady_clock::now() + kWindow);
  ASSERT_TRUE(sweep(zt_core::client::rest::Pacer::shared()).has_value()) << "no sweep";

  // At once, as a burst goes: the first answer, which tells the limit again, comes too late to hold the second.
  std::vector<std::optional<RestResult>> burst(2);
  zt_core::block_on([&]() -> asio::awaitable<void> {
    std::vector<zt_core::Task> calls;
    for (auto& reply : burst)
      calls.push_back(zt_core::spawn(
          [](asio::awaitable<RestResult> call, std::optional<RestResult>& into) -> asio::awaitable<void> {
            into = co_await std::move(call);
          }(place(), reply),
          "place"));
    for (auto& call : calls) co_await call.join();
  }());
  const auto sent = std::count_if(burst.begin(), burst.end(), [](const auto& reply) { return reply && *reply; });
  EXPECT_EQ(sent, 1) << "sent past the account's limit of 1 a window";
  EXPECT_EQ(venue.requests().size(), 2u);
}

namespace {

// A placement of `client` to `venue`, as a strategy's goes.
asio::awaitable<RestResult> place(const ExchangeClient& client, const FakeHttpServer& venue) {
  return client.post(must_parse(venue.base_url() + "/v5/order/create"), std::nullopt, std::nullopt, "place_order",
                     "Place Order");
}

FakeReply placed_reply(const zt_testing::RecordedRequest&) { return FakeReply::json(R"({"retCode":0})"); }

}  // namespace

// A connection slow to open (a venue far away, a loaded host: the kernel drops the SYNs of a full queue) is a wait
// of the call as any other: withdrawn during the dial, or past its deadline, the call is told at once that nothing
// left, and once the venue takes connections again nothing of it arrives. Before, the dial ran on to its end, a
// withdrawal was told only then, and a request past its deadline was written.
TEST(ExchangeClient, ACallEndsDuringItsDialAtItsWithdrawalOrDeadlineAndSendsNothing) {
  struct Case {
    const char* name;
    bool withdrawn;  // else: within kDeadline, and not withdrawn
    ExchangeErrorKind kind;
    std::string_view message;
  };
  constexpr auto kDeadline = 300ms;
  constexpr auto kTold = 100ms;
  const Case cases[] = {
      {"withdrawn during the dial", true, ExchangeErrorKind::Send,
       "request not sent: the run stopped before it left"},
      {"its deadline passed during the dial", false, ExchangeErrorKind::Timeout,
       "request not sent: its call's time limit of 300ms ran out before it left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer venue{{.held = true}};
    venue.fallback(placed_reply);
    const auto client = make_client(std::make_shared<EchoSigner>("slow-dial-key"));
    const auto limit = c.withdrawn ? zt_core::CallLimit::until_withdrawn() : zt_core::CallLimit::within(kDeadline);
    std::optional<RestResult> outcome;
    zt_core::sync::Event ended;
    start_under(limit, [&] { return place(client, venue); }, outcome, ended);
    if (c.withdrawn) {
      EXPECT_FALSE(ends_within(ended, 300ms)) << "it did not wait for its connection";
      EXPECT_FALSE(limit.withdraw("the run stopped")) << "nothing had left";
      ASSERT_TRUE(ends_within(ended, kTold)) << "the dial held it past its withdrawal";
    } else {
      ASSERT_TRUE(zt_testing::wait_until([&] { return ended.is_set() || limit.expired(std::chrono::steady_clock::now()); }));
      ASSERT_TRUE(ends_within(ended, kTold)) << "the dial held it past its deadline";
    }
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().kind(), c.kind);
    EXPECT_EQ(outcome->error().message, c.message);
    EXPECT_FALSE(outcome->error().outcome_unknown) << "it never left";
    EXPECT_FALSE(limit.sent());

    // The venue takes connections again: what comes is the next request alone.
    venue.release();
    auto next = run(client.get(must_parse(venue.base_url() + "/v5/order/realtime"), std::nullopt, "open_orders",
                               "Open Orders"));
    ASSERT_TRUE(next.has_value()) << next.error().debug();
    const auto arrived = venue.requests();
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived.front().path, "/v5/order/realtime");
  }
}

// A request that never left takes no turn of its venue's pace: withdrawn during its dial, it leaves the next request
// its turn at once, where a request that was sent holds the turn for the window. Before, the next waited for the
// window as after a sent one, and under its caller's limit was refused as held by the venue's limits.
TEST(ExchangeClient, ARequestThatNeverLeftLeavesTheNextItsTurnAtOnce) {
  FakeHttpServer venue{{.held = true}};
  venue.fallback(placed_reply);
  const zt_core::client::rest::VenuePace one_in_10s{zt_core::client::rest::RateLimit{1, 10s}, {}};
  const auto client = make_client(std::make_shared<EchoSigner>("unspent-turn-key"), {.pace = one_in_10s});
  const auto withdrawn = zt_core::CallLimit::until_withdrawn();
  std::optional<RestResult> unsent;
  zt_core::sync::Event ended;
  start_under(withdrawn, [&] { return place(client, venue); }, unsent, ended);
  EXPECT_FALSE(ends_within(ended, 200ms)) << "it did not wait for its connection";
  EXPECT_FALSE(withdrawn.withdraw("the run stopped"));
  ASSERT_TRUE(ends_within(ended, 2s));
  ASSERT_FALSE(unsent->has_value());
  EXPECT_EQ(unsent->error().message, "request not sent: the run stopped before it left");

  venue.release();
  const auto started = std::chrono::steady_clock::now();
  auto next = run(zt_core::under(zt_core::CallLimit::within(2s), [&] { return place(client, venue); }));
  ASSERT_TRUE(next.has_value()) << next.error().debug();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "it waited for the turn of a request that never left";
  // A request that left holds its turn: the one after it is refused at once, held past its deadline.
  auto after = run(zt_core::under(zt_core::CallLimit::within(2s), [&] { return place(client, venue); }));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().message, "request not sent: the venue's rate limits held it past its deadline of 2s");
  EXPECT_EQ(venue.request_count(), 1u);
}

// A placement behind one whose answer hangs, in a window of 1 in 400 ms: once its deadline is less than a window
// off its turn cannot come in time, and it is refused then, not sent, as held past its deadline by the venue's
// limits. Before, nothing woke it to see it: it waited to its deadline and ended as a time-out.
TEST(ExchangeClient, APlacementBehindAHangingAnswerIsRefusedAsARateLimitOnceItsTurnCannotCome) {
  constexpr auto kTimeout = 1200ms;
  FakeHttpServer venue;
  venue.fallback(placed_reply);
  venue.hold_replies("/v5/order/create");
  const zt_core::client::rest::VenuePace pace{zt_core::client::rest::RateLimit{1, 400ms}, {}};
  const auto client =
      make_client(std::make_shared<EchoSigner>("hanging-answer-key"), {.request_timeout = kTimeout, .pace = pace});
  // Its answer hangs for longer than the next one's deadline: nothing it does wakes the one behind it.
  const auto patient =
      make_client(std::make_shared<EchoSigner>("hanging-answer-key"), {.request_timeout = 10s, .pace = pace});
  std::optional<RestResult> hanging;
  zt_core::sync::Event ended;
  start_under(zt_core::CallLimit{}, [&] { return place(patient, venue); }, hanging, ended);
  ASSERT_TRUE(venue.wait_for_requests(1));
  const auto started = std::chrono::steady_clock::now();
  auto behind = run(place(client, venue));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(behind.has_value());
  EXPECT_EQ(behind.error().kind(), ExchangeErrorKind::RateLimit) << behind.error().debug();
  EXPECT_FALSE(behind.error().outcome_unknown);
  EXPECT_LT(waited, kTimeout - 200ms) << "refused only at its deadline";
  venue.release_replies("/v5/order/create");
  ASSERT_TRUE(ends_within(ended, 5s));
  EXPECT_EQ(venue.request_count(), 1u);
}

// Two senders on one account, one with a window's worth of placements whose connections open and then stall in their
// TLS handshakes: the other's placements go at once, and the venue never sees more than its limit. Before, a turn was
// taken before the dial, and the stalled placements held the whole window while they waited for their connections:
// the other's waited with them, refused at their deadline as held by the venue's limits, though none had left.
TEST(ExchangeClient, PlacementsWaitingForTheirConnectionsHoldNoTurnOfTheVenues) {
  constexpr std::size_t kLimit = 3;
  zt_testing::TrustTestCa trust;
  FakeHttpServer venue{{.tls = true}};
  venue.fallback(placed_reply);
  const zt_core::client::rest::VenuePace pace{std::nullopt, {{"/v5/order/create", {kLimit, 10s}}}};
  const auto stalled_trader = make_client(std::make_shared<EchoSigner>("one-stored-secret"), {.pace = pace});
  const auto other_trader = make_client(std::make_shared<EchoSigner>("one-stored-secret"), {.pace = pace});

  venue.hold_handshakes(true);
  const auto stalled_calls = zt_core::CallLimit::until_withdrawn();
  std::array<std::optional<RestResult>, kLimit> stalled;
  std::array<zt_core::sync::Event, kLimit> stalled_ended;
  for (std::size_t i = 0; i < kLimit; ++i)
    start_under(stalled_calls, [&] { return place(stalled_trader, venue); }, stalled[i], stalled_ended[i]);
  ASSERT_TRUE(zt_testing::wait_until([&] { return venue.connections_accepted() == kLimit; }));
  venue.hold_handshakes(false);

  for (std::size_t i = 0; i < kLimit; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto placed = run(zt_core::under(zt_core::CallLimit::within(2s), [&] { return place(other_trader, venue); }));
    ASSERT_TRUE(placed.has_value()) << placed.error().debug();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "it waited for the turns of stalled placements";
  }
  auto past_limit = run(zt_core::under(zt_core::CallLimit::within(1s), [&] { return place(other_trader, venue); }));
  ASSERT_FALSE(past_limit.has_value());
  EXPECT_EQ(past_limit.error().message, "request not sent: the venue's rate limits held it past its deadline of 1s");

  EXPECT_FALSE(stalled_calls.withdraw("the run stopped")) << "a stalled placement left";
  for (std::size_t i = 0; i < kLimit; ++i) {
    ASSERT_TRUE(ends_within(stalled_ended[i], 2s));
    ASSERT_FALSE(stalled[i]->has_value());
    EXPECT_EQ(stalled[i]->error().message, "request not sent: the run stopped before it left");
  }
  EXPECT_EQ(venue.request_count(), kLimit);
}

// A placement whose TLS handshake stalls holds the placement behind it on its account back for its half second and no
// longer: the next, from another sender with 2 s left and the window's next room 5 s away, is placed once the half
// second has passed. Before, it was refused at once as held past its deadline by the venue's limits (and without a
// deadline waited for the window's oldest answer to leave).
TEST(ExchangeClient, APlacementBehindAStalledHandshakeIsPlacedOnceItsHalfSecondHasPassed) {
  zt_testing::TrustTestCa trust;
  FakeHttpServer venue{{.tls = true}};
  venue.fallback(placed_reply);
  const zt_core::client::rest::VenuePace pace{std::nullopt, {{"/v5/order/create", {3, 5s}}}};
  const ExchangeClientConfig config{.pace = pace, .dial_ahead = 500ms};
  const auto stalled_trader = make_client(std::make_shared<EchoSigner>("stalled-handshake-key"), config);
  const auto other_trader = make_client(std::make_shared<EchoSigner>("stalled-handshake-key"), config);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(run(place(other_trader, venue)).has_value());  // its connection is pooled
  // The account's clients share one pool: the stalled placement dials only while a slow read holds the pooled
  // connection, which is back in the pool by the time the next placement's turn is near.
  venue.route("GET", "/v5/account/info", [](const auto&) {
    FakeReply reply = FakeReply::json(R"({"retCode":0})");
    reply.delay = 150ms;
    return reply;
  });
  const auto reading_call = zt_core::CallLimit::until_withdrawn();
  std::optional<RestResult> read;
  zt_core::sync::Event read_ended;
  start_under(reading_call, [&] {
    return other_trader.get(must_parse(venue.base_url() + "/v5/account/info"), std::nullopt, "account_info",
                            "Account Info");
  }, read, read_ended);
  ASSERT_TRUE(zt_testing::wait_until([&] { return venue.request_count() == 3; }));

  venue.hold_handshakes(true);
  const auto stalled_call = zt_core::CallLimit::until_withdrawn();
  std::optional<RestResult> stalled;
  zt_core::sync::Event stalled_ended;
  // Counted from the stalled placement's start: its half second runs from its dial.
  const auto started = std::chrono::steady_clock::now();
  start_under(stalled_call, [&] { return place(stalled_trader, venue); }, stalled, stalled_ended);
  ASSERT_TRUE(zt_testing::wait_until([&] { return venue.connections_accepted() == 2; }));
  ASSERT_TRUE(ends_within(read_ended, 2s));
  ASSERT_TRUE(read->has_value()) << read->error().debug();

  auto placed = run(zt_core::under(zt_core::CallLimit::within(2s), [&] { return place(other_trader, venue); }));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(placed.has_value()) << placed.error().debug();
  EXPECT_GE(waited, 400ms) << "it passed the stalled placement within its half second";
  EXPECT_LT(waited, 1500ms) << "the stalled placement held it past its half second";

  EXPECT_FALSE(stalled_call.withdraw("the run stopped")) << "the stalled placement left";
  ASSERT_TRUE(ends_within(stalled_ended, 2s));
  ASSERT_FALSE(stalled->has_value());
  EXPECT_EQ(stalled->error().message, "request not sent: the run stopped before it left");
  EXPECT_EQ(venue.request_count(), 4u);
}

// A request behind another account's placement whose TLS handshake stalls, its own account's window full for a
// second, is told its turn is near half a second before it, once the stall's half second is over, and opens its
// connection then: the strategy's placement behind another account's stall, and a follower's behind the strategy's.
// It still leaves at its turn. Before, it opened its connection only at its turn, the address's room standing
// unused meanwhile (the stall's horizon bounded the moment it looked again, never brought forward).
TEST(ExchangeClient, APlacementBehindAStalledHandshakeOpensItsConnectionHalfASecondBeforeItsTurn) {
  using zt_core::client::rest::PaceLane;
  using zt_core::client::rest::pace_slots;
  struct Case {
    std::string_view name;
    PaceLane lane;             // the placement's behind the stall
    std::size_t address;       // the address's limit in 10 s, the strategy's
    std::size_t answers;       // answers in the address, which stay there for the test
  };
  const Case cases[] = {
      {"the strategy behind another account's stall", PaceLane::Own, 2, 1},
      {"a follower behind the strategy's stall", PaceLane::Follower, 4, 2},
  };
  zt_testing::TrustTestCa trust;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer venue{{.tls = true}};
    venue.fallback(placed_reply);
    const std::string host = fmt::format("127.0.0.1:{}", venue.port());
    const zt_core::client::rest::VenuePace pace{zt_core::client::rest::RateLimit{c.address, 10s},
                                                {{"/v5/order/create", {1, 1s}}}};
    const std::string stalled_key = fmt::format("stalled-dial-{}", c.answers);
    const std::string behind_key = fmt::format("behind-dial-{}", c.answers);
    const auto stalled = make_client(std::make_shared<EchoSigner>(stalled_key), {.pace = pace, .dial_ahead = 500ms});
    const auto behind = make_client(std::make_shared<EchoSigner>(behind_key),
                                    {.pace = pace, .pace_lane = c.lane, .dial_ahead = 500ms});
    auto& pacer = zt_core::client::rest::Pacer::shared();
    for (std::size_t i = 0; i < c.answers; ++i)
      ASSERT_TRUE(pacer.try_admit(pace_slots(pace, host, "", "/v5/order/create")).has_value());
    // Its account's window full for a second, from now: its turn.
    const auto own = pace_slots(pace, host, behind_key, "/v5/order/create", c.lane);
    ASSERT_TRUE(pacer.try_admit(std::span{own}.last(1)).has_value());
    const auto filled = std::chrono::steady_clock::now();

    venue.hold_handshakes(true);
    const auto stalled_call = zt_core::CallLimit::until_withdrawn();
    std::optional<RestResult> stalled_outcome;
    zt_core::sync::Event stalled_ended;
    start_under(stalled_call, [&] { return place(stalled, venue); }, stalled_outcome, stalled_ended);
    ASSERT_TRUE(zt_testing::wait_until([&] { return venue.connections_accepted() == 1; }));
    venue.hold_handshakes(false);

    std::optional<RestResult> placed;
    zt_core::sync::Event placed_ended;
    start_under(zt_core::CallLimit{}, [&] { return place(behind, venue); }, placed, placed_ended);
    EXPECT_TRUE(zt_testing::wait_until([&] { return venue.connections_accepted() == 2; }, 3s));
    const auto dialled = std::chrono::steady_clock::now() - filled;
    const bool ended = ends_within(placed_ended, 3s);
    const auto left = std::chrono::steady_clock::now() - filled;
    EXPECT_FALSE(stalled_call.withdraw("the run stopped")) << "the stalled placement left";
    ASSERT_TRUE(ends_within(stalled_ended, 2s));
    ASSERT_TRUE(ended);
    ASSERT_TRUE(placed->has_value()) << placed->error().debug();
    EXPECT_LT(dialled, 850ms) << "its connection was opened only at its turn";
    EXPECT_GE(left, 950ms) << "it left before its account's window had room";
    EXPECT_EQ(venue.request_count(), 1u);
  }
}

// A public read behind an account's placements that wait for their account's window (its next room 6 s on) in a
// full address goes at the address's next room once a request under way there is answered: the account's queue
// holds no other account back, however many of it wait. Before, the second placement of the queue kept the mark
// "held by the address" from its look into the full address, and the read, counting it, was refused 1.5 s after
// the answer as held past its deadline of 2.5 s, the address free from 1 s.
TEST(ExchangeClient, AnAccountsQueueHoldsNoReadBackOnceTheAddressHasRoom) {
  FakeHttpServer venue;
  venue.fallback(placed_reply);
  venue.hold_replies("/v5/market/first");
  venue.hold_replies("/v5/market/second");
  const zt_core::client::rest::VenuePace pace{zt_core::client::rest::RateLimit{2, 1s}, {{"/v5/order/create", {1, 6s}}}};
  const auto account = make_client(std::make_shared<EchoSigner>("queue-holds-no-read"), {.pace = pace});
  // The reads under way wait for their answers for longer than the test: none ends by itself meanwhile.
  const auto patient = make_client(nullptr, {.pace = pace});
  const auto reader = make_client(nullptr, {.request_timeout = 2500ms, .pace = pace});
  const auto read = [&](const ExchangeClient& client, std::string_view path) {
    return client.get(must_parse(venue.base_url() + std::string{path}), std::nullopt, "market", "Market");
  };
  ASSERT_TRUE(run(place(account, venue)).has_value());  // the account's next room 6 s on
  std::array<std::optional<RestResult>, 2> held;
  std::array<zt_core::sync::Event, 2> held_ended;
  start_under(zt_core::CallLimit{}, [&] { return read(patient, "/v5/market/first"); }, held[0], held_ended[0]);
  start_under(zt_core::CallLimit{}, [&] { return read(patient, "/v5/market/second"); }, held[1], held_ended[1]);
  ASSERT_TRUE(venue.wait_for_requests(3));  // the address full, its answers held
  const auto queue = zt_core::CallLimit::until_withdrawn();
  std::array<std::optional<RestResult>, 2> queued;
  std::array<zt_core::sync::Event, 2> queued_ended;
  for (std::size_t i = 0; i < queued.size(); ++i)
    start_under(queue, [&] { return place(account, venue); }, queued[i], queued_ended[i]);

  venue.release_replies("/v5/market/first");
  EXPECT_TRUE(ends_within(held_ended[0], 2s));
  const auto answered = std::chrono::steady_clock::now();
  auto after = run(read(reader, "/v5/market/third"));
  const auto waited = std::chrono::steady_clock::now() - answered;

  EXPECT_FALSE(queue.withdraw("the run stopped")) << "a placement of the queue left before its account's room";
  venue.release_replies("/v5/market/second");
  for (auto& ended : queued_ended) ASSERT_TRUE(ends_within(ended, 2s));
  for (auto& ended : held_ended) ASSERT_TRUE(ends_within(ended, 2s));
  ASSERT_TRUE(after.has_value()) << after.error().debug();
  EXPECT_GE(waited, 900ms) << "it went before the answer had left the address";
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(venue.request_count(), 4u);
}

// A request that ends before its first byte left, wherever it ends, leaves the next request its turn at once: one that
// cannot be assembled, and one withdrawn between its turn and its write (as it is signed). Before, both kept the
// ticket they had been let through with, which counted the turn as used: the next waited for the window to pass, and
// under its caller's limit was refused as held by the venue's limits.
TEST(ExchangeClient, ARequestThatEndsBeforeItLeavesGivesItsTurnBack) {
  struct Case {
    std::string_view name;
    std::optional<ExtraHeaders> extra;  // what it is made with
    bool withdrawn_as_signed = false;
    std::string_view message;  // how it ends, unsent
  };
  const Case cases[] = {
      {"cannot be assembled", ExtraHeaders{{"Referer", 42}}, false,
       "the \"Referer\" entry is not a JSON string"},
      {"withdrawn as it is signed", std::nullopt, true, "request not sent: the run stopped before it left"},
  };
  const zt_core::client::rest::VenuePace one_in_10s{zt_core::client::rest::RateLimit{1, 10s}, {}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer venue;
    venue.fallback(placed_reply);
    const auto limit = zt_core::CallLimit::until_withdrawn();
    auto signer = std::make_shared<EchoSigner>("turn-back-key", "hmac-key", [&](int call) {
      if (c.withdrawn_as_signed && call == 1) (void)limit.withdraw("the run stopped");
    });
    const auto client = make_client(signer, {.pace = one_in_10s});
    const auto unsent = run(zt_core::under(limit, [&] {
      return client.post(must_parse(venue.base_url() + "/v5/order/create"), std::nullopt, c.extra, "place_order",
                         "Place Order");
    }));
    ASSERT_FALSE(unsent.has_value());
    EXPECT_TRUE(unsent.error().message.ends_with(c.message)) << unsent.error().message;
    EXPECT_FALSE(limit.sent());

    const auto started = std::chrono::steady_clock::now();
    auto next = run(zt_core::under(zt_core::CallLimit::within(2s), [&] { return place(client, venue); }));
    ASSERT_TRUE(next.has_value()) << next.error().debug();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "it waited for the turn of a request that never left";
    EXPECT_EQ(venue.request_count(), 1u);
    EXPECT_EQ(venue.connections_accepted(), 1u) << "the connection opened first carries the next";
  }
}

// With no descriptor to spare a request is not sent, and says why: a placement so told is a plain failure, never of
// unknown outcome, so nobody looks up an order that cannot exist. Before, the socket that could not be opened was
// told as a cancellation, "request cancelled", as though the request may have left.
TEST(ExchangeClient, ARequestWithNoSocketToBeHadIsNotSentAndNamesTheShortage) {
  ZT_SKIP_DESCRIPTOR_SHORTAGE_UNDER_UBSAN();
  FakeHttpServer venue;
  venue.fallback(placed_reply);
  // The dial's path taken once before the shortage, by a client of its own: the one under it has no connection.
  ASSERT_TRUE(run(place(make_client(std::make_shared<EchoSigner>("warm-key")), venue)).has_value());
  ASSERT_TRUE(zt_testing::wait_until([&] { return venue.connections_open() == 0; })) << "its connection stayed";
  const auto client = make_client(std::make_shared<EchoSigner>("shortage-key"), {.max_attempts = 1});
  std::optional<RestResult> refused;
  {
    const zt_testing::NoDescriptorToSpare shortage;
    refused = run(place(client, venue));
  }
  ASSERT_FALSE(refused->has_value());
  EXPECT_EQ(refused->error().kind(), ExchangeErrorKind::Send);
  EXPECT_FALSE(refused->error().outcome_unknown) << refused->error().message;
  EXPECT_NE(refused->error().message.find(": NotSent: failed to connect to 127.0.0.1:" + std::to_string(venue.port()) +
                                          ": the process has no file descriptors left (Too many open files)"),
            std::string::npos)
      << refused->error().message;
  EXPECT_EQ(venue.request_count(), 1u);
  EXPECT_TRUE(run(place(client, venue)).has_value()) << "descriptors are back";
}

namespace {

// `count` placements at once, spread over `clients` (several `Trader`s on one key): their outcomes, in order.
std::vector<RestResult> burst(const std::vector<ExchangeClient>& clients, const std::string& url, std::size_t count) {
  std::vector<std::optional<RestResult>> outcomes(count);
  zt_core::block_on([&]() -> asio::awaitable<void> {
    const auto one = [&](asio::awaitable<RestResult> call, std::size_t at) -> asio::awaitable<void> {
      outcomes[at] = co_await std::move(call);
    };
    std::vector<zt_core::Task> calls;
    for (std::size_t i = 0; i < count; ++i)
      calls.push_back(zt_core::spawn(one(clients[i % clients.size()].post(must_parse(url), std::nullopt, std::nullopt,
                                                                           "place_order", "Place Order"),
                                         i),
                                     "placement"));
    for (auto& call : calls) co_await call.join();
  }());
  std::vector<RestResult> out;
  for (auto& outcome : outcomes) out.push_back(std::move(*outcome));
  return out;
}

// The senders of a burst: one `Trader`, or several on one key.
struct Traders {
  std::string_view name;
  std::size_t count;
};
constexpr Traders kTraders[] = {{"one trader", 1}, {"three traders on one key", 3}};

std::vector<ExchangeClient> on_one_key(const Traders& traders, const std::string& key,
                                       const ExchangeClientConfig& config) {
  std::vector<ExchangeClient> clients;
  for (std::size_t i = 0; i < traders.count; ++i)
    clients.push_back(make_client(std::make_shared<EchoSigner>(key), config));
  return clients;
}

}  // namespace

// Two placements under a limit of one a window, the venue closing connections idle for a while, as venues do: the
// second, whose turn comes a window after the first's, is placed too, its connection checked before its first byte
// and opened again when the venue had closed it; it neither spends an attempt nor takes a second turn, and the venue
// never sees two in a window. Before, it dialled at once and waited on its connection for the whole window; the venue
// closed that connection, the request was written blind and told "may have been sent", and it never reached the venue.
TEST(ExchangeClient, TwoPlacementsAWindowApartArePlacedThoughTheVenueClosesIdleConnections) {
  constexpr auto kWindow = 1500ms;
  LimitedVenue venue{100, 1, kWindow, {.idle_close = 250ms}};
  const zt_core::client::rest::VenuePace pace{std::nullopt, {{"/v5/order/create", {1, kWindow}}}};
  const auto client = make_client(std::make_shared<EchoSigner>("idle-close-key"), {.pace = pace, .dial_ahead = 500ms});
  RestLogs logs;
  const auto placed = burst({client}, venue.url("/v5/order/create"), 2);
  for (const auto& outcome : placed) ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
  EXPECT_EQ(venue.server().request_count(), 2u);
  EXPECT_EQ(venue.refused(), 0u);
  EXPECT_TRUE(logs.warnings().empty()) << logs.warnings().front();
  // The second, made again on a new connection, is one request: one REQUEST line, written as it left. Before, each
  // connection it was given wrote one, and a reader of the log saw that order sent twice.
  const auto requests = logs.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::set<std::string> ids;
  for (const auto& line : requests)
    ids.insert(parse_request_line(line, "place_order", kAccount, "", "/v5/order/create").request_id);
  EXPECT_EQ(ids.size(), 2u);
}

// A burst from several `Trader`s on one key, paced a few at a time, while the venue closes every connection that
// waits (idle ones), drops them all mid-burst, or goes away mid-burst: every placement is placed or told not sent,
// none "may have been sent", and what reached the venue is exactly what was placed. Before, the requests waiting for
// their turns were written on the connections the venue had closed and told "may have been sent", though not a byte
// of them had left (an order lookup would follow each, for an order that cannot exist).
TEST(ExchangeClient, ABurstWhoseConnectionsCloseWhileItWaitsIsPlacedOrToldNotSent) {
  enum class Venue : unsigned char { ClosesIdleConnections, DropsThemAll, Goes };
  struct Case {
    std::string_view name;
    Venue venue;
  };
  const Case cases[] = {
      {"the venue closes idle connections", Venue::ClosesIdleConnections},
      {"the venue drops every connection mid-burst", Venue::DropsThemAll},
      {"the venue goes away mid-burst", Venue::Goes},
  };
  constexpr std::size_t kPerWindow = 3;
  constexpr std::size_t kPlacements = 9;
  constexpr auto kWindow = 600ms;
  const zt_core::client::rest::VenuePace pace{std::nullopt, {{"/v5/order/create", {kPerWindow, kWindow}}}};
  // Those in line open their connections as soon as the window's first turns are taken: each waits on its connection.
  const ExchangeClientConfig config{.pace = pace, .dial_ahead = kWindow};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool idle_close = c.venue == Venue::ClosesIdleConnections;
    LimitedVenue venue{100, kPerWindow, kWindow, {.idle_close = idle_close ? 150ms : 0ms}};
    std::vector<ExchangeClient> traders;
    for (int i = 0; i < 3; ++i) traders.push_back(make_client(std::make_shared<EchoSigner>("one-key-three-traders"), config));
    std::thread fault;
    if (!idle_close)
      fault = std::thread{[&] {
        // Halfway through the window after the first turns: no event marks the moment.
        if (!venue.server().wait_for_requests(kPerWindow)) return;
        rest_test::wait_until(std::chrono::steady_clock::now() + kWindow / 2);
        if (c.venue == Venue::Goes)
          venue.server().stop();
        else
          venue.server().drop_connections();
      }};
    const auto outcomes = burst(traders, venue.url("/v5/order/create"), kPlacements);
    if (fault.joinable()) fault.join();

    std::size_t placed = 0;
    for (const auto& outcome : outcomes) {
      if (outcome) {
        ++placed;
        continue;
      }
      EXPECT_EQ(outcome.error().kind(), ExchangeErrorKind::Send) << outcome.error().debug();
      EXPECT_FALSE(outcome.error().outcome_unknown) << outcome.error().debug();
    }
    EXPECT_EQ(placed, c.venue == Venue::Goes ? venue.server().request_count() : kPlacements);
    EXPECT_EQ(venue.server().request_count(), placed);
    EXPECT_EQ(venue.refused(), 0u);
  }
}

// A follower's placement (its pool holds two connections at most) that finds the connection it holds for its turn
// closed by the venue (idle for 250 ms) keeps that connection's seat: its new connection is dialled in it at once and
// it is placed at its turn, while a read that asked for a connection after it waits on in the pool's line (the pool's
// other seat held by a read whose answer comes last). Before, the closed connection's seat went to the first in line,
// the read that asked later, and the placement asked again at the back of the line: it was placed only once the reads
// were answered, and with a limit of 2 s never ("its call's time limit of 2s ran out").
TEST(ExchangeClient, AFollowersPlacementThatFindsItsConnectionClosedKeepsItsSeat) {
  constexpr auto kWindow = 1200ms;
  FakeHttpServer venue{{.idle_close = 250ms}};
  venue.fallback(placed_reply);
  venue.hold_replies("/v5/order/realtime");
  const zt_core::client::rest::VenuePace pace{std::nullopt, {{"/v5/order/create", {1, kWindow}}}};
  const auto follower =
      make_client(std::make_shared<EchoSigner>("kept-seat-follower"),
                  {.pace = pace, .pace_lane = zt_core::client::rest::PaceLane::Follower, .dial_ahead = 500ms});
  const auto read = [&] {
    return follower.get(must_parse(venue.base_url() + "/v5/order/realtime"), std::nullopt, "open_orders",
                        "Open Orders");
  };
  ASSERT_TRUE(run(place(follower, venue)).has_value());  // the next placement's turn a window on
  const auto first_placed = std::chrono::steady_clock::now();
  zt_core::log::ScopedCapture capture{"zt_core::client::http", zt_core::log::Level::Debug};
  std::optional<RestResult> placed;
  zt_core::sync::Event placed_ended;
  start_under(zt_core::CallLimit::within(2s), [&] { return place(follower, venue); }, placed, placed_ended);
  // Half a second before its turn it holds a new connection (the first one's was closed by the venue meanwhile).
  EXPECT_TRUE(zt_testing::wait_until([&] { return venue.connections_accepted() == 2; }));
  const auto reads_call = zt_core::CallLimit::until_withdrawn();
  std::array<std::optional<RestResult>, 2> reads;
  std::array<zt_core::sync::Event, 2> reads_ended;
  start_under(reads_call, read, reads[0], reads_ended[0]);
  EXPECT_TRUE(venue.wait_for_requests(2));
  start_under(reads_call, read, reads[1], reads_ended[1]);
  EXPECT_TRUE(zt_testing::wait_until([&] { return capture.sink().contains("waits for one"); }))
      << "the second read did not wait for a seat";

  const bool ended = ends_within(placed_ended, 3s);
  const auto took = std::chrono::steady_clock::now() - first_placed;
  venue.release_replies("/v5/order/realtime");
  for (auto& read_ended : reads_ended) ASSERT_TRUE(ends_within(read_ended, 3s));
  ASSERT_TRUE(ended);
  ASSERT_TRUE(placed->has_value()) << placed->error().debug();
  EXPECT_LT(took, kWindow + 500ms) << "placed well after its turn";
  for (const auto& outcome : reads) EXPECT_TRUE(outcome->has_value()) << outcome->error().debug();
  EXPECT_LE(venue.connections_most_open(), 2u) << "the follower held more connections than its pool's two";
  EXPECT_EQ(venue.request_count(), 4u);
}

// A follower's placement whose task is cancelled while it waits for a seat in its pool is not sent, told cancelled,
// and not tried again: no retry is told. Before, the wait was told as a time limit of 9223372036855ms, which the
// client took for a request it may send again: it logged "4 retries remaining", and none came.
TEST(ExchangeClient, APlacementCancelledWhileItWaitsForASeatIsToldCancelledAndNotRetried) {
  FakeHttpServer venue;
  venue.fallback(placed_reply);
  venue.hold_replies("/v5/order/realtime");
  const auto follower = make_client(std::make_shared<EchoSigner>("cancelled-seat-follower"),
                                    {.pace_lane = zt_core::client::rest::PaceLane::Follower});
  const auto reads_call = zt_core::CallLimit::until_withdrawn();
  std::array<std::optional<RestResult>, 2> reads;
  std::array<zt_core::sync::Event, 2> reads_ended;
  for (std::size_t i = 0; i < reads.size(); ++i)
    start_under(reads_call, [&] {
      return follower.get(must_parse(venue.base_url() + "/v5/order/realtime"), std::nullopt, "open_orders",
                          "Open Orders");
    }, reads[i], reads_ended[i]);
  EXPECT_TRUE(venue.wait_for_requests(2)) << "the reads did not take the pool's two seats";

  RestLogs logs;
  std::optional<RestResult> cancelled;
  auto placing = zt_core::spawn("placement waiting for a seat", [&]() -> asio::awaitable<void> {
    cancelled = co_await place(follower, venue);
  });
  EXPECT_TRUE(zt_testing::wait_until([&] {
    const auto records = logs.records();
    return std::any_of(records.begin(), records.end(),
                       [](const auto& record) { return record.text().find("waits for one") != std::string::npos; });
  })) << "the placement did not wait for a seat";
  placing.cancel();
  zt_core::block_on(placing.join());
  venue.release_replies("/v5/order/realtime");
  for (auto& read_ended : reads_ended) ASSERT_TRUE(ends_within(read_ended, 3s));

  ASSERT_TRUE(cancelled.has_value()) << "the cancelled placement ended without an outcome";
  ASSERT_FALSE(cancelled->has_value());
  EXPECT_TRUE(cancelled->error().message.ends_with(": Cancelled: request cancelled")) << cancelled->error().message;
  EXPECT_FALSE(cancelled->error().outcome_unknown) << "a placement that never left is of unknown outcome";
  EXPECT_TRUE(logs.warnings().empty()) << logs.warnings().front();
  EXPECT_EQ(venue.request_count(), 2u);
}

// A burst paced over several windows opens connections for the turns near, not for each of its requests: with one
// `Trader`, about the window's worth at once (its requests after the first turns take the connections those turns
// used), and with several on one key not many more, each keeping its own. Before, nearly every request of the burst
// opened one at once (19 to 22 of 24 with one trader, 24 with three; now 4 and 6).
TEST(ExchangeClient, ABurstOpensNoMoreConnectionsThanItsWindowLetsThroughSoon) {
  constexpr std::size_t kPerWindow = 4;
  constexpr std::size_t kPlacements = 24;
  constexpr auto kWindow = 400ms;
  const zt_core::client::rest::VenuePace pace{std::nullopt, {{"/v5/order/create", {kPerWindow, kWindow}}}};
  for (const Traders& c : kTraders) {
    SCOPED_TRACE(c.name);
    LimitedVenue venue{100, kPerWindow, kWindow};
    const auto traders = on_one_key(c, "burst-connections-key", {.pace = pace, .dial_ahead = kWindow});
    const auto outcomes = burst(traders, venue.url("/v5/order/create"), kPlacements);
    for (const auto& outcome : outcomes) ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
    EXPECT_EQ(venue.refused(), 0u);
    // The window's worth in line, and what each trader's own pool keeps of the turns before.
    EXPECT_LE(venue.server().connections_most_open(), kPerWindow * (c.count + 1))
        << venue.server().connections_accepted() << " opened in all";
  }
}

namespace {

// The number a placement carries in its query, as the venue received it.
int placement_number(const zt_testing::RecordedRequest& request) {
  return std::stoi(request.query.substr(request.query.find('=') + 1));
}

// How many placements that came after it reached the venue before it, the most any placement was passed by.
std::size_t most_passed_by(const std::vector<int>& arrived) {
  std::size_t most = 0;
  for (std::size_t at = 0; at < arrived.size(); ++at) {
    const auto passed = std::count_if(arrived.begin(), arrived.begin() + static_cast<std::ptrdiff_t>(at),
                                      [&](int earlier) { return earlier > arrived[at]; });
    most = std::max(most, static_cast<std::size_t>(passed));
  }
  return most;
}

}  // namespace

// A steady stream of placements on one account at more than twice its limit (120, one every 20 ms, against 9 every
// 400 ms: the same as one every 50 ms against 9 a second, in less time), from one `Trader` and from three on one
// key: served in the order they came, the last waits about 2.9 s of its 4, and every one is placed. Those whose
// turns come together may reach the venue in any order among themselves, no more. Before, a request that found no
// room slept and asked again while those that came meanwhile took the room: early ones were passed by dozens of later
// ones and refused at their deadline, "held past its deadline".
TEST(ExchangeClient, AStreamOfPlacementsIsServedInTheOrderItCameAndAllArePlaced) {
  constexpr std::size_t kPerWindow = 9;
  constexpr std::size_t kPlacements = 120;
  constexpr auto kWindow = 400ms;
  constexpr auto kEvery = 20ms;
  const zt_core::client::rest::VenuePace pace{std::nullopt, {{"/v5/order/create", {kPerWindow, kWindow}}}};
  for (const Traders& c : kTraders) {
    SCOPED_TRACE(c.name);
    LimitedVenue venue{1000, kPerWindow, kWindow};
    const auto traders = on_one_key(c, "steady-stream-key", {.request_timeout = 4s, .pace = pace, .dial_ahead = 200ms});
    std::vector<std::optional<RestResult>> outcomes(kPlacements);
    zt_core::block_on([&]() -> asio::awaitable<void> {
      const auto one = [&](std::size_t at) -> asio::awaitable<void> {
        outcomes[at] = co_await traders[at % traders.size()].post(
            must_parse(venue.url(fmt::format("/v5/order/create?n={}", at))), std::nullopt, std::nullopt,
            "place_order", "Place Order");
      };
      std::vector<zt_core::Task> calls;
      auto next = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < kPlacements; ++i, next += kEvery) {
        zt_core::SteadyTimer every{co_await asio::this_coro::executor, next};
        co_await every.async_wait();
        calls.push_back(zt_core::spawn(one(i), "placement"));
      }
      for (auto& call : calls) co_await call.join();
    }());
    std::size_t placed = 0;
    for (const auto& outcome : outcomes) {
      ASSERT_TRUE(outcome.has_value());
      if (outcome->has_value()) ++placed;
      else ADD_FAILURE() << outcome->error().message;
    }
    EXPECT_EQ(placed, kPlacements);
    EXPECT_EQ(venue.refused(), 0u);
    std::vector<int> arrived;
    for (const auto& request : venue.server().requests()) arrived.push_back(placement_number(request));
    EXPECT_LT(most_passed_by(arrived), kPerWindow);
  }
}

// A follower's connections after outages are what they were before: between two outages (its owed look-ups and
// reads made at once as its account comes back, paced a few at a time) it sends one request at a time on one
// connection, and what the outage opened is closed once it is over, outage after outage. Before, the pool kept
// every connection an outage opened (up to 32 a host, never closed while unused), and each outage left the follower
// holding more descriptors than its budget.
TEST(ExchangeClient, AFollowersConnectionsAfterOutagesAreWhatTheyWereBefore) {
  constexpr std::size_t kPerWindow = 2;
  constexpr auto kWindow = 300ms;
  LimitedVenue venue{1000, kPerWindow, kWindow};
  const zt_core::client::rest::VenuePace pace{std::nullopt, {{"/v5/order/realtime", {kPerWindow, kWindow}}}};
  const auto follower = make_client(std::make_shared<EchoSigner>("follower-outages-key"),
                                    {.pace = pace, .pace_lane = zt_core::client::rest::PaceLane::Follower});
  const auto read = [&] {
    return follower.get(must_parse(venue.url("/v5/order/realtime")), std::nullopt, "open_orders", "Open Orders");
  };
  const auto one_at_a_time = [&] {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(read()).has_value());
  };
  one_at_a_time();
  ASSERT_TRUE(zt_testing::wait_until([&] { return venue.server().connections_open() == 1; }));
  for (int outage = 0; outage < 2; ++outage) {
    SCOPED_TRACE(outage);
    zt_core::block_on([&]() -> asio::awaitable<void> {
      std::vector<zt_core::Task> owed;
      for (int i = 0; i < 8; ++i)
        owed.push_back(zt_core::spawn("owed read", [&]() -> asio::awaitable<void> {
          auto reply = co_await read();
          EXPECT_TRUE(reply.has_value()) << reply.error().debug();
        }));
      for (auto& task : owed) co_await task.join();
    }());
    EXPECT_GT(venue.server().connections_accepted(), 1u) << "the outage's reads went one at a time";
    // Nothing more asked: what the catch-up opened at once goes within seconds of its last use.
    EXPECT_TRUE(zt_testing::wait_until([&] { return venue.server().connections_open() == 1; }))
        << venue.server().connections_open() << " open seconds after the catch-up, 1 before";
    one_at_a_time();
    EXPECT_TRUE(zt_testing::wait_until([&] { return venue.server().connections_open() == 1; }))
        << venue.server().connections_open() << " open after the outage, 1 before";
  }
  EXPECT_EQ(venue.refused(), 0u);
}
