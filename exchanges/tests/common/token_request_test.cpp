// The signed credential request over the bare HTTP client: signed once per attempt, judged like a REST reply,
// re-sent only while nothing can have reached the server, and silent about the credential it brings back.
#include "zt_exchanges/common/token_request.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/kucoin/error_handler.hpp"
#include "zt_testing/fake_http_server.hpp"

namespace {

using namespace std::chrono_literals;
using zt_core::block_on;
using zt_core::client::rest::common::HTTPMethod;
using zt_core::domain::exchanges::common::ExchangeErrorHandler;
using zt_core::domain::exchanges::common::ExchangeErrorKind;
using zt_exchanges::common::TokenClient;
using zt_testing::FakeReply;

// Numbers its attempts, so that each attempt shows it was signed afresh.
class CountingSigner final : public zt_core::client::rest::headers::HeadersBuilder {
 public:
  zt_core::Result<void> add_headers(zt_core::client::rest::headers::RequestBuilder& request,
                                    const std::optional<zt_core::client::rest::headers::ExtraHeaders>&) const override {
    request.header("x-attempt", std::to_string(++attempts_))
        .header("x-signed", std::string{request.method() == HTTPMethod::POST ? "POST " : "? "} +
                                std::string{request.uri().path()} + " " + std::string{request.body()});
    return {};
  }
  std::string_view debug_name() const noexcept override { return "CountingSigner"; }

 private:
  mutable std::atomic<int> attempts_{0};
};

TokenClient client(std::shared_ptr<const CountingSigner> signer = std::make_shared<const CountingSigner>(),
                   zt_exchanges::common::TokenClientConfig config = {}) {
  return TokenClient{signer,
                     ExchangeErrorHandler{"kucoin-spot-websocket-private",
                                          zt_core::domain::exchanges::entities::Exchange::KucoinSpot, false,
                                          zt_exchanges::kucoin::make_error_hook()},
                     config};
}

TEST(TokenClient, SignsTheRequestAndLogsNothingOfTheReply) {
  zt_core::log::ScopedCapture capture;
  zt_testing::FakeHttpServer server;
  server.route("POST", "/api/v1/bullet-private", [](const zt_testing::RecordedRequest&) {
    return FakeReply::json(R"({"code":"200000","data":{"token":"secret-token-Zq8"}})");
  });
  auto body = block_on(client().send(HTTPMethod::POST, server.base_url() + "/api/v1/bullet-private"));
  ASSERT_TRUE(body.has_value()) << body.error().debug();
  EXPECT_EQ(*body, R"({"code":"200000","data":{"token":"secret-token-Zq8"}})");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.header("x-signed"), "POST /api/v1/bullet-private");  // over the empty body
  EXPECT_FALSE(capture.sink().contains("secret-token-Zq8"));
}

TEST(TokenClient, JudgesTheReplyLikeTheRestFramework) {
  zt_testing::FakeHttpServer server;
  server.route("POST", "/refused", [](const zt_testing::RecordedRequest&) {
    return FakeReply::json(R"({"code":"400003","msg":"KC-API-KEY not exists"})", 401);
  });
  server.route("POST", "/down", [](const zt_testing::RecordedRequest&) { return FakeReply::json("busy", 503); });
  auto refused = block_on(client().send(HTTPMethod::POST, server.base_url() + "/refused"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ExchangeErrorKind::Authentication);
  auto down = block_on(client().send(HTTPMethod::POST, server.base_url() + "/down"));
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().kind(), ExchangeErrorKind::ServiceUnavailable);
  EXPECT_EQ(server.request_count(), 2u);  // an answer is never asked again
}

// A credential request is a request to the venue like any other: a ban its venue put on the address holds it (not
// sent), and its own "too many" puts one on its key that holds the run's next requests.
TEST(TokenClient, ABanOnTheAddressHoldsItAndItsOwnTooManyPutsOne) {
  zt_testing::FakeHttpServer server;
  server.route("POST", "/api/v1/bullet-private", [](const zt_testing::RecordedRequest&) {
    FakeReply reply = FakeReply::json(R"({"code":"429000","msg":"Too Many Requests"})", 429);
    reply.headers.add("gw-ratelimit-reset", "20000");
    return reply;
  });
  const std::string url = server.base_url() + "/api/v1/bullet-private";
  auto limited = block_on(client().send(HTTPMethod::POST, url));
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().kind(), ExchangeErrorKind::RateLimit);
  EXPECT_EQ(limited.error().error_type.retry_after, 20s);
  auto held = block_on(client().send(HTTPMethod::POST, url));
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().kind(), ExchangeErrorKind::RateLimit);
  EXPECT_TRUE(held.error().message.starts_with("request not sent: ")) << held.error().message;
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(TokenClient, SendsAgainOnlyWhatCannotHaveArrived) {
  // Nobody listens: every attempt fails before a byte leaves, and each one is signed afresh. The port stays bound
  // for the whole process, so no server of a test running beside this one can take it meanwhile.
  const std::string url =
      "http://127.0.0.1:" + std::to_string(zt_testing::refused_port()) + "/api/v1/bullet-private";
  auto signer = std::make_shared<const CountingSigner>();
  auto unreachable = block_on(client(signer).send(HTTPMethod::POST, url));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().kind(), ExchangeErrorKind::Send);
  const auto probe_uri = zt_core::client::Uri::parse(url);
  ASSERT_TRUE(probe_uri.has_value());
  zt_core::client::rest::headers::RequestBuilder probe{HTTPMethod::POST, *probe_uri, ""};
  ASSERT_TRUE(signer->add_headers(probe, std::nullopt));
  EXPECT_EQ(probe.headers().get("x-attempt"), "6");  // five attempts, then this probe

  // A request cut off after it left may have been acted on: not sent again.
  zt_testing::FakeHttpServer server;
  server.route("POST", "/cut", [](const zt_testing::RecordedRequest&) {
    return FakeReply::of(zt_testing::Fault::CloseBeforeReply);
  });
  auto cut = block_on(client().send(HTTPMethod::POST, server.base_url() + "/cut"));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(server.request_count(), 1u);

  // A server that never answers: the one deadline of all attempts ends the request.
  server.route("POST", "/stall", [](const zt_testing::RecordedRequest&) {
    return FakeReply::of(zt_testing::Fault::Stall);
  });
  auto stalled = block_on(client(std::make_shared<const CountingSigner>(), {.timeout = 100ms})
                              .send(HTTPMethod::POST, server.base_url() + "/stall"));
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().kind(), ExchangeErrorKind::Timeout);
  EXPECT_EQ(stalled.error().message, "request timed out in 100ms");
}

}  // namespace
