// TLS of the HTTP transport: the test CA is trusted through SSL_CERT_FILE, and an unknown issuer or a
// certificate for another name fails the handshake before anything is sent.
#include <gtest/gtest.h>

#include "zt_core/client/http/http_client.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/test_certificates.hpp"

using zt_core::client::http::HttpClient;
using zt_core::client::http::Request;
using zt_core::client::http::TransportErrorKind;
using zt_testing::FakeHttpServer;
using zt_testing::FakeReply;

TEST(HttpClientTls, TrustsTheTestCaByNameAndAddress) {
  // Declared first, so it is destroyed last: the server and the client both live and die within
  // its scope.
  zt_testing::TrustTestCa trust;
  FakeHttpServer server{{.tls = true}};
  // The reply body echoes the request's Host header, so the body check below shows which name the
  // client asked for. A request without the header would get an empty body and fail that check.
  server.fallback([](const auto& request) { return FakeReply::json(std::string{request.header("host").value_or("")}); });
  HttpClient client;

  // One server and one client take both rounds, so the same certificate has to hold for the IP
  // address and for the DNS name.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto response = zt_core::block_on(client.send(Request{.url = fmt::format("https://{}:{}/x", host, server.port())}));
    ASSERT_TRUE(response.has_value()) << response.error().debug();
    EXPECT_EQ(response->body, fmt::format("{}:{}", host, server.port()));
  }
}

TEST(HttpClientTls, RefusesAnUnknownIssuerOrAnotherName) {
  struct Case {
    std::string_view name;
    bool trust_ca;
    std::vector<std::string> certificate_names;
    std::string_view reason;
  };
  // Each case breaks one condition only. The first certificate carries the right names, leaving
  // the issuer as the cause; the second comes with a trusted CA, leaving the name.
  const Case cases[] = {
      {"issuer not trusted", false, {"localhost", "127.0.0.1"}, "unable to get local issuer certificate"},
      {"certificate for another name", true, {"wrong.example"}, "mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both guards are declared outside the branch so that the one filled in lasts until the end of
    // the round, past the request.
    std::optional<zt_testing::TrustTestCa> trust;
    std::optional<zt_testing::ScopedEnv> untrusted;
    if (c.trust_ca)
      trust.emplace();
    else
      untrusted.emplace("SSL_CERT_FILE", std::nullopt);
    FakeHttpServer server{{.tls = true, .certificate_names = c.certificate_names}};
    HttpClient client;

    auto result = zt_core::block_on(client.send(Request{.url = server.base_url() + "/x"}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, TransportErrorKind::NotSent);
    EXPECT_NE(result.error().message.find(c.reason), std::string::npos) << result.error().message;
    // The server's own count backs up the NotSent reported by the client: no request reached it.
    EXPECT_EQ(server.request_count(), 0u);
  }
}

TEST(HttpClientTls, ABodyEndedByTheCloseIsWholeOnlyAfterACleanClose) {
  // Without TLS a close is the only end there is. Over TLS only close_notify tells the server's end from a
  // stream cut short on the way, so a body ended by a bare TCP close is an error there.
  struct Case {
    std::string_view name;
    bool tls;
    bool close_notify;
    bool whole;
  };
  const Case cases[] = {
      {"http, TCP close", false, false, true},
      {"https, close_notify", true, true, true},
      {"https, TCP close without close_notify", true, false, false},
  };
  zt_testing::TrustTestCa trust;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server{{.tls = c.tls}};
    FakeReply reply = FakeReply::json(R"({"retCode":0,"list":[]})");
    // The body's end is marked by the close and not by a length. Each round sends the same JSON,
    // so only the manner of closing can change the result.
    reply.close_delimited = true;
    reply.close_notify = c.close_notify;
    server.enqueue(reply);
    HttpClient client;

    auto response = zt_core::block_on(client.send(Request{.url = server.base_url() + "/"}));
    // Checked before the branch, since it holds for whole and cut bodies alike: a connection ended
    // by its close must not be kept for reuse.
    EXPECT_EQ(client.idle_connections(), 0u);
    if (!c.whole) {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().kind, TransportErrorKind::BodyFailed);
      EXPECT_EQ(response.error().message,
                fmt::format("response body from 127.0.0.1:{} was cut short: the connection closed without TLS "
                            "close_notify",
                            server.port()));
      continue;
    }
    ASSERT_TRUE(response.has_value()) << response.error().debug();
    EXPECT_EQ(response->body, R"({"retCode":0,"list":[]})");
    // Proves the round tested what it meant to: with a length header, the body's end would not
    // have depended on the close.
    EXPECT_FALSE(response->headers.contains("content-length"));
  }
}
