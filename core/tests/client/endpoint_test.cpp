// KESTRELIA_ENDPOINTS: mapping of base URLs, entries that do not read refused by name before anything is sent,
// read once.
#include <gtest/gtest.h>

#include "zt_core/client/endpoint.hpp"
#include "zt_core/client/http/http_client.hpp"
#include "zt_core/client/uri_builder.hpp"
#include "zt_core/client/ws/transport.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/fake_ws_server.hpp"

using zt_core::client::endpoint;

TEST(Endpoint, MapsListedHosts) {
  zt_testing::ScopedEndpoints endpoints{
      " api.bybit.com=http://127.0.0.1:41234 ,stream.bybit.com=https://localhost:9443,,"
      "z.com=http://[::1]:8080,API.OKX.COM=http://127.0.0.1:5,"};
  ASSERT_TRUE(zt_core::client::check_endpoints());

  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"https://api.bybit.com", "http://127.0.0.1:41234"},
      {"https://api.bybit.com/v5/order/create?a=1", "http://127.0.0.1:41234/v5/order/create?a=1"},
      {"https://API.bybit.com:443/x", "http://127.0.0.1:41234/x"},
      {"wss://api.bybit.com/v5/private", "ws://127.0.0.1:41234/v5/private"},
      {"ws://stream.bybit.com/v5/public/linear", "wss://localhost:9443/v5/public/linear"},
      {"http://stream.bybit.com", "https://localhost:9443"},
      {"api.bybit.com", "http://127.0.0.1:41234"},
      {"https://api.okx.com/api/v5", "http://127.0.0.1:5/api/v5"},
      {"https://z.com", "http://[::1]:8080"},
      {"https://api.binance.com/api/v3", "https://api.binance.com/api/v3"},
      {"api.binance.com", "api.binance.com"},
      {"not a url://", "not a url://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(endpoint(c.input), c.expected);
  }
}

// An override is a safety setting: an entry meant to send a production host elsewhere, skipped, would leave the
// run asking that host. Each entry that does not read is named, with why; the rest of the list reads as before.
TEST(Endpoint, AnEntryThatDoesNotReadIsRefusedByName) {
  constexpr std::string_view kForm =
      " (each entry is host=scheme://address:port, such as api.bybit.com=http://127.0.0.1:41234)";
  struct Case {
    std::string entry;
    std::string refusal;  // the entry as quoted and why it does not read
  };
  const Case cases[] = {
      {"api.bybit.com:http://127.0.0.1:41234",
       R"("api.bybit.com:http://127.0.0.1:41234", which has no "=" between its host and its target)"},
      {"api.bybit.com=127.0.0.1:41234",
       R"("api.bybit.com=127.0.0.1:41234", whose target "127.0.0.1:41234" has no scheme (write it as )"
       "http://127.0.0.1:41234)"},
      {"x.com=ftp://1.2.3.4:5", R"("x.com=ftp://1.2.3.4:5", whose target's scheme must be http, https, ws or wss)"},
      {"y.com=http://127.0.0.1:1/path", R"("y.com=http://127.0.0.1:1/path", whose target may not have a path or query)"},
      {"=http://1.1.1.1:1", R"("=http://1.1.1.1:1", which names no bare host before its "=" (a host name or address, )"
                            "without scheme or port)"},
      {"https://q.com=http://127.0.0.1:2", R"("https://q.com=http://127.0.0.1:2", which names no bare host before its )"
                                           R"("=" (a host name or address, without scheme or port))"},
      {"q.com=http://user:s3cret@127.0.0.1:2", R"("q.com=http://***@127.0.0.1:2", whose target may not carry )"
                                               "credentials"},
      // Past 65535 a port would wrap to one nobody wrote (65537 to 1); 0 and an empty port are no ports either.
      {"p.com=http://127.0.0.1:65537", R"("p.com=http://127.0.0.1:65537", whose target's port "65537" is no port )"
                                       "(a port is a whole number from 1 to 65535)"},
      {"p.com=ws://127.0.0.1:99999", R"("p.com=ws://127.0.0.1:99999", whose target's port "99999" is no port )"
                                     "(a port is a whole number from 1 to 65535)"},
      {"p.com=http://127.0.0.1:0", R"("p.com=http://127.0.0.1:0", whose target's port "0" is no port )"
                                   "(a port is a whole number from 1 to 65535)"},
      {"p.com=http://127.0.0.1:8080abc", R"("p.com=http://127.0.0.1:8080abc", whose target's port "8080abc" is )"
                                         "no port (a port is a whole number from 1 to 65535)"},
      {"p.com=http://127.0.0.1:", R"("p.com=http://127.0.0.1:", whose target's port "" is no port )"
                                  "(a port is a whole number from 1 to 65535)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    zt_testing::ScopedEndpoints endpoints{"api.okx.com=http://127.0.0.1:5," + c.entry};
    auto checked = zt_core::client::check_endpoints();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(),
              "KESTRELIA_ENDPOINTS holds an entry that does not read, so nothing is sent: " + c.refusal +
                  std::string{kForm});
    EXPECT_EQ(endpoint("https://api.okx.com"), "http://127.0.0.1:5");
  }
  zt_testing::ScopedEndpoints both{"no-equals-sign,api.bybit.com=127.0.0.1:1"};
  auto checked = zt_core::client::check_endpoints();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(),
            R"(KESTRELIA_ENDPOINTS holds entries that do not read, so nothing is sent: "no-equals-sign", which has no "=" )"
            R"(between its host and its target; "api.bybit.com=127.0.0.1:1", whose target "127.0.0.1:1" has no )"
            "scheme (write it as http://127.0.0.1:1)" + std::string{kForm});
}

// Whatever builds the request, the HTTP client and the websocket transport open no connection while an entry
// does not read, even to an address the variable maps well.
TEST(Endpoint, NothingIsSentWhileAnEntryDoesNotRead) {
  zt_testing::FakeHttpServer http;
  http.route("GET", "/v5/market/time", [](const auto&) { return zt_testing::FakeReply::json(R"({"retCode":0})"); });
  zt_testing::FakeWsServer ws;
  zt_testing::ScopedEndpoints endpoints{"api.bybit.com=" + http.base_url() + ",stream.bybit.com:" + ws.url()};

  zt_core::client::http::HttpClient client;
  auto response = zt_core::block_on(client.send(
      {.method = "GET", .url = endpoint("https://api.bybit.com") + "/v5/market/time"}));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, zt_core::client::http::TransportErrorKind::Invalid);
  EXPECT_TRUE(response.error().message.starts_with("KESTRELIA_ENDPOINTS holds an entry that does not read"))
      << response.error().message;

  auto stream = zt_core::block_on(zt_core::client::ws::open_websocket(
      ws.url(), {}, {}, asio::make_strand(zt_core::runtime().executor())));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, zt_core::client::ws::WsClientError::Kind::Url);
  EXPECT_NE(stream.error().message.find("\"stream.bybit.com:ws://"), std::string::npos) << stream.error().message;

  EXPECT_EQ(http.connections_accepted(), 0u);
  EXPECT_TRUE(ws.connections().empty());
}

// The URI builder keeps the last base it mapped: a reload must still reach the URIs it builds next.
TEST(Endpoint, IsReadOnceUntilReloaded) {
  const auto built = [] {
    auto uri = zt_core::client::uri_builder::UriBuilder{64, "/v5/order/create"}.build_uri("https://api.bybit.com", true);
    return uri ? uri->text() : uri.error().message();
  };
  zt_testing::ScopedEndpoints endpoints{"api.bybit.com=http://127.0.0.1:1"};
  EXPECT_EQ(endpoint("https://api.bybit.com"), "http://127.0.0.1:1");
  EXPECT_EQ(built(), "http://127.0.0.1:1/v5/order/create");
  {
    zt_testing::ScopedEnv changed{std::string{zt_core::client::kEndpointsVariable}, "api.bybit.com=http://127.0.0.1:2"};
    EXPECT_EQ(endpoint("https://api.bybit.com"), "http://127.0.0.1:1");
    EXPECT_EQ(built(), "http://127.0.0.1:1/v5/order/create");
    zt_core::client::reload_endpoints();
    EXPECT_EQ(endpoint("https://api.bybit.com"), "http://127.0.0.1:2");
    EXPECT_EQ(built(), "http://127.0.0.1:2/v5/order/create");
  }
  zt_core::client::reload_endpoints();
  EXPECT_EQ(endpoint("https://api.bybit.com"), "http://127.0.0.1:1");
  EXPECT_EQ(built(), "http://127.0.0.1:1/v5/order/create");
}

TEST(Endpoint, UnsetVariableChangesNothing) {
  zt_testing::ScopedEnv unset{std::string{zt_core::client::kEndpointsVariable}, std::nullopt};
  zt_core::client::reload_endpoints();
  EXPECT_EQ(endpoint("https://api.bybit.com"), "https://api.bybit.com");
  EXPECT_EQ(endpoint("wss://stream.bybit.com/v5/private"), "wss://stream.bybit.com/v5/private");
}
