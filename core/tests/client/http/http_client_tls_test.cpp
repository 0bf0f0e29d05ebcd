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
  zt_testing::TrustTestCa trust;
  FakeHttpServer server{{.tls = true}};
  server.fallback([](const auto& request) { return FakeReply::json(std::string{request.header("host").value_or("")}); });
  HttpClient client;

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
  const Case cases[] = {
      {"issuer not trusted", false, {"localhost", "127.0.0.1"}, "unable to get local issuer certificate"},
      {"certificate for another name", true, {"wrong.example"}, "mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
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
    EXPECT_EQ(server.request_count(), 0u);
  }
}

TEST(HttpClientTls, BodyEndingAtAnAbruptCloseIsComplete) {
  // Many servers end a close-delimited body by closing TCP without close_notify; plain or TLS, the body is
  // whole and the connection is not pooled.
  zt_testing::TrustTestCa trust;
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    FakeHttpServer server{{.tls = tls}};
    FakeReply reply = FakeReply::json(R"({"retCode":0,"list":[]})");
    reply.close_delimited = true;
    server.enqueue(reply);
    HttpClient client;

    auto response = zt_core::block_on(client.send(Request{.url = server.base_url() + "/"}));
    ASSERT_TRUE(response.has_value()) << response.error().debug();
    EXPECT_EQ(response->body, R"({"retCode":0,"list":[]})");
    EXPECT_FALSE(response->headers.contains("content-length"));
    EXPECT_EQ(client.idle_connections(), 0u);
  }
}
