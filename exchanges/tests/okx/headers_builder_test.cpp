// HeadersBuilderOkx against known-answer vectors computed outside this code (Python's hmac module) with the
// secret "okx-test-secret" at 2024-01-05T08:00:00.000Z.
#include "zt_exchanges/okx/headers_builder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "okx/fake_okx.hpp"

namespace okx_test {
namespace {

using namespace std::chrono_literals;
using zt_core::client::Uri;
using zt_core::client::rest::common::HTTPMethod;
using zt_core::client::rest::headers::RequestBuilder;
using zt_exchanges::okx::API;
using zt_exchanges::okx::Environment;
using zt_exchanges::okx::HeadersBuilderOkx;

const std::chrono::system_clock::time_point kAt{std::chrono::sys_days{std::chrono::January / 5 / 2024} + 8h};

TEST(HeadersBuilderOkx, SignsKnownAnswerVectors) {
  auto signer = HeadersBuilderOkx::create(API::LinearContract, std::string{kKey}, kSecret, std::string{kPassphrase},
                                          Environment::Demo);
  ASSERT_TRUE(signer) << signer.error().message();
  struct Case {
    HTTPMethod method;
    std::string_view uri;
    std::string_view body;
    std::string_view signature;
  };
  const Case cases[] = {
      {HTTPMethod::GET, "https://www.okx.com/api/v5/account/balance?ccy=BTC", "",
       "eYGEHa6DU83xMyWS4uRl6O7wUoHmw7zCYxg1lAzNNQg="},
      {HTTPMethod::GET, "https://www.okx.com/api/v5/account/balance", "", "rEI13sd8ryao2kEAV1wdu+fKKlulQ9m3EpXRgBdlRws="},
      {HTTPMethod::POST, "https://www.okx.com/api/v5/trade/order", R"({"instId":"BTC-USDT-SWAP"})",
       "YreGSuyuztGFiYAHU47YNBlIEuOnQeEJ5UkygnH6XtQ="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const Uri target = *Uri::parse(c.uri);
    RequestBuilder request{c.method, target, c.body};
    ASSERT_TRUE((*signer)->add_headers_at(request, kAt));
    const auto& h = request.headers();
    EXPECT_EQ(h.get("OK-ACCESS-SIGN"), c.signature);
    EXPECT_EQ(h.get("OK-ACCESS-TIMESTAMP"), "2024-01-05T08:00:00.000Z");
    EXPECT_EQ(h.get("OK-ACCESS-KEY"), kKey);
    EXPECT_EQ(h.get("OK-ACCESS-PASSPHRASE"), kPassphrase);
    EXPECT_EQ(h.get("x-simulated-trading"), "1");
    EXPECT_EQ(h.get("content-type"), "application/json");
  }
}

TEST(HeadersBuilderOkx, BindsTheEnvironmentAndRefusesTestnet) {
  auto mainnet = HeadersBuilderOkx::create(API::Spot, "k", "s", "p", Environment::Mainnet);
  ASSERT_TRUE(mainnet);
  const Uri target = *Uri::parse("https://aws.okx.com/api/v5/account/balance");
  RequestBuilder request{HTTPMethod::GET, target, ""};
  ASSERT_TRUE((*mainnet)->add_headers_at(request, kAt));
  EXPECT_EQ(request.headers().get("x-simulated-trading"), "0");

  auto testnet = HeadersBuilderOkx::create(API::LinearContract, "k", "s", "p", Environment::Testnet);
  ASSERT_FALSE(testnet);
  EXPECT_EQ(testnet.error().message(), "not implemented: Testnet is not supported on OKX");
  EXPECT_FALSE(HeadersBuilderOkx::create(API::LinearContract, "k\r\nX-Evil: 1", "s", "p", Environment::Demo));
}

}  // namespace
}  // namespace okx_test
