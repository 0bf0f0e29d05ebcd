// HeadersBuilderBybit against known-answer vectors computed outside this code (Python's hmac module):
// secret kVectorSecret, API key kVectorKey, timestamp kTimestamp.
#include "zt_exchanges/bybit/headers_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zt_core/utils/time.hpp"

namespace bybit_test {
namespace {

using zt_core::client::Uri;
using zt_core::client::http::Headers;
using zt_core::client::rest::common::HTTPMethod;
using zt_core::client::rest::headers::ExtraHeaders;
using zt_core::client::rest::headers::RequestBuilder;
using zt_exchanges::bybit::API;
using zt_exchanges::bybit::HeadersBuilderBybit;

constexpr std::string_view kVectorSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
constexpr std::string_view kVectorKey = "XXXXXXXXXXXXXXXXXX";
constexpr std::uint64_t kTimestamp = 1658384314791;

Uri uri(std::string_view text) { return *Uri::parse(text); }

struct Signed {
  Headers headers;
  std::string error;
};

Signed headers_of(const HeadersBuilderBybit& signer, HTTPMethod method, std::string_view uri_text,
                  std::string_view body, const std::optional<ExtraHeaders>& extra = std::nullopt) {
  const Uri target = uri(uri_text);
  RequestBuilder request{method, target, body};
  auto done = signer.add_headers_at(request, extra, kTimestamp);
  return Signed{request.headers(), done ? "" : done.error().message()};
}

TEST(HeadersBuilderBybit, SignsKnownAnswerVectors) {
  const HeadersBuilderBybit v5000{API::LinearV5, std::string{kVectorKey}, kVectorSecret, 5000};
  const HeadersBuilderBybit v15000{API::OptionV5, std::string{kVectorKey}, kVectorSecret, 15000};
  struct Case {
    const HeadersBuilderBybit* signer;
    HTTPMethod method;
    std::string_view uri;
    std::string_view body;
    std::string_view signature;
  };
  const Case cases[] = {
      // POST signs the body as sent.
      {&v5000, HTTPMethod::POST, "https://api.bybit.com/v5/order/create", R"({"category":"linear","qty":"1"})",
       "d833d38105fe7960ccaee5b9f724ad1a8239e9bb54db9f2e94ae4daf61cb729c"},
      {&v5000, HTTPMethod::POST, "https://api.bybit.com/v5/order/create", "{}",
       "51178e9e1297f9d6a43e8d8f4ab19584ada77803ca81712f20fa04782f194028"},
      {&v5000, HTTPMethod::PUT, "https://api.bybit.com/v5/x", "null",
       "1785a3254695476ed65fa5f52d2b3ad6461ced42371e5815272b697a7941948a"},
      {&v15000, HTTPMethod::PATCH, "https://api.bybit.com/v5/x", R"([["category","linear"]])",
       "670156fab2949866696b2aad6e4b7d6a91542e922c3c8ddb723779d94440be8e"},
      // No body: the signed text ends with the receive window.
      {&v15000, HTTPMethod::POST, "https://api.bybit.com/v5/order/cancel-all?ignored=1", "",
       "995695fcf4771447ab700863c75c4f08dce1f3141f30686c3c1d35fa7761706d"},
      // GET and DELETE sign the query, never a body.
      {&v5000, HTTPMethod::GET, "https://api.bybit.com/v5/order/realtime?category=linear&symbol=BTCUSDT", "",
       "ae0ba483c2d144ac3a56819ee981335532c6b5c8fc6a2df17188124899838544"},
      {&v5000, HTTPMethod::DELETE, "https://api.bybit.com/v5/x?category=linear&orderId=abc", R"({"a":1})",
       "e1b98ed1e9cdadbc80d25bb873f4d2e2fe2e6563e21ecd92af39b4afe86b24a6"},
      {&v5000, HTTPMethod::GET, "https://api.bybit.com/v5/market/time", "",
       "820a08f1d94da9d8079ae2030527c3c446b7b18754f5c7b74a2e849d5862f574"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{c.uri} + " " + std::string{c.body});
    Signed s = headers_of(*c.signer, c.method, c.uri, c.body);
    ASSERT_EQ(s.error, "");
    const std::string window = c.signer == &v5000 ? "5000" : "15000";
    EXPECT_EQ(s.headers, (Headers{{"X-BAPI-SIGN", c.signature},
                                  {"X-BAPI-API-KEY", kVectorKey},
                                  {"X-BAPI-TIMESTAMP", "1658384314791"},
                                  {"X-BAPI-RECV-WINDOW", window},
                                  {"Content-Type", "application/json"},
                                  {"Referer", ""}}));
  }

  EXPECT_EQ(HeadersBuilderBybit(API::V5, "k", "key", 1).sign("The quick brown fox jumps over the lazy dog"),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  EXPECT_EQ(HeadersBuilderBybit(API::V5, "k", "", 1).sign(""),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(HeadersBuilderBybit, SendsTheRefererFromTheExtraParameters) {
  const HeadersBuilderBybit signer{API::SpotV5, std::string{kVectorKey}, kVectorSecret, 5000};
  const auto referer = [&](std::optional<ExtraHeaders> extra) {
    Signed s = headers_of(signer, HTTPMethod::POST, "https://api.bybit.com/v5/order/create", "{}", extra);
    return s.error.empty() ? std::string{s.headers.get("Referer").value_or("<none>")} : "!" + s.error;
  };
  EXPECT_EQ(referer(ExtraHeaders{{"Referer", "broker-7"}, {"other", 1}}), "broker-7");
  EXPECT_EQ(referer(std::nullopt), "");
  EXPECT_EQ(referer(ExtraHeaders{{"referer", "lower-case is another key"}}), "");
  EXPECT_EQ(referer(ExtraHeaders{{"Referer", 7}}),
            "!the \"Referer\" extra parameter must be a JSON string; the request was not sent");
}

TEST(HeadersBuilderBybit, OlderApiKindsAreNotSigned) {
  const auto names = [](API api, HTTPMethod method) {
    const HeadersBuilderBybit signer{api, std::string{kVectorKey}, kVectorSecret, 5000};
    Signed s = headers_of(signer, method, "https://api.bybit.com/x?a=1", "{}", ExtraHeaders{{"Referer", "b"}});
    std::vector<std::string> out;
    for (const auto& field : s.headers) out.push_back(field.name + "=" + field.value);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(API::Spot, HTTPMethod::POST), (V{"referer=b"}));
  EXPECT_EQ(names(API::LinearContract, HTTPMethod::GET), (V{"referer=b"}));
  EXPECT_EQ(names(API::LinearContract, HTTPMethod::POST),
            (V{"content-type=application/x-www-form-urlencoded", "referer=b"}));
  EXPECT_EQ(names(API::AccountAsset, HTTPMethod::DELETE),
            (V{"content-type=application/x-www-form-urlencoded", "referer=b"}));
  EXPECT_EQ(names(API::V3, HTTPMethod::GET).size(), 6u);
}

TEST(HeadersBuilderBybit, EachAttemptIsFreshlySignedFromTheClock) {
  const HeadersBuilderBybit signer{API::LinearV5, std::string{kVectorKey}, kVectorSecret, 5000};
  const Uri target = uri("https://api.bybit.com/v5/order/realtime?category=linear");
  RequestBuilder request{HTTPMethod::GET, target, ""};
  const auto before = zt_core::utils::time::get_current_milliseconds();
  ASSERT_TRUE(signer.add_headers(request, std::nullopt).has_value());
  const auto after = zt_core::utils::time::get_current_milliseconds();
  const auto stamp = std::stoull(std::string{*request.headers().get("X-BAPI-TIMESTAMP")});
  EXPECT_GE(stamp, *before);
  EXPECT_LE(stamp, *after);
  const std::string signature{*request.headers().get("X-BAPI-SIGN")};
  EXPECT_EQ(signature, *signer.sign(std::to_string(stamp) + std::string{kVectorKey} + "5000" + "category=linear"));
  EXPECT_EQ(signature.size(), 64u);
  EXPECT_EQ(signature.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace bybit_test
