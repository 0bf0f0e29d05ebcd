// KESTRELIA_ENDPOINTS: mapping of base URLs, invalid entries skipped with a warning, read once.
#include <gtest/gtest.h>

#include "zt_core/client/endpoint.hpp"
#include "zt_core/client/uri_builder.hpp"
#include "zt_core/log.hpp"
#include "zt_testing/env.hpp"

using zt_core::client::endpoint;

TEST(Endpoint, MapsListedHostsAndWarnsAboutInvalidEntries) {
  zt_core::log::ScopedCapture capture{"zt_core::client::endpoint", zt_core::log::Level::Warn};
  zt_testing::ScopedEndpoints endpoints{
      " api.bybit.com=http://127.0.0.1:41234 ,stream.bybit.com=https://localhost:9443,,"
      "no-equals-sign,x.com=ftp://1.2.3.4:5,y.com=http://127.0.0.1:1/path,=http://1.1.1.1:1,"
      "https://q.com=http://127.0.0.1:2,z.com=http://[::1]:8080,API.OKX.COM=http://127.0.0.1:5"};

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
      {"https://x.com", "https://x.com"},
      {"https://y.com", "https://y.com"},
      {"not a url://", "not a url://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(endpoint(c.input), c.expected);
  }
  const auto warnings = capture.sink().texts();
  ASSERT_EQ(warnings.size(), 5u) << fmt::format("{}", fmt::join(warnings, "\n"));
  EXPECT_NE(warnings[0].find("\"no-equals-sign\""), std::string::npos);
  EXPECT_NE(warnings[1].find("scheme must be http, https, ws or wss"), std::string::npos);
  EXPECT_NE(warnings[2].find("may not have a path"), std::string::npos);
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
