// HeadersBuilderBinance: the content type and the API key on every request, whatever it carries, and nothing
// else; a key that is no header value stops the request. Header names are compared as the client keeps them,
// in lower case.
#include "zt_exchanges/binance/headers_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace binance_test {
namespace {

using zt_core::client::Uri;
using zt_core::client::rest::common::HTTPMethod;
using zt_core::client::rest::headers::ExtraHeaders;
using zt_core::client::rest::headers::RequestBuilder;
using zt_exchanges::binance::API;
using zt_exchanges::binance::HeadersBuilderBinance;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Sends one request through the builder and returns its headers as name and value pairs in the
// order the request holds them. Comparing the result with a full list therefore checks names,
// values, order and count at once.
Pairs headers_of(const HeadersBuilderBinance& builder, HTTPMethod method, std::string_view uri_text,
                 std::string_view body, const std::optional<ExtraHeaders>& extra = std::nullopt) {
  // The result is dereferenced unchecked, so uri_text must be a URI that parses.
  const Uri uri = *Uri::parse(uri_text);
  RequestBuilder request{method, uri, body};
  auto done = builder.add_headers(request, extra);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // success. EXPECT lets the helper go on and return whatever headers are there.
  EXPECT_TRUE(done.has_value()) << done.error().message();
  Pairs out;
  for (const auto& field : request.headers()) out.emplace_back(field.name, field.value);
  return out;
}

TEST(HeadersBuilderBinance, SameTwoHeadersOnEveryRequest) {
  const HeadersBuilderBinance builder{API::LinearContract, "my-key", "my-secret", 5000};
  const Pairs expected{{"content-type", "application/json"}, {"x-mbx-apikey", "my-key"}};
  ExtraHeaders extra;
  // Only the POST below passes this header; since the expected list is the same there, the builder
  // must leave it out.
  extra.emplace("X-Extra", zt_core::json::Value{std::string{"dropped"}});
  EXPECT_EQ(headers_of(builder, HTTPMethod::GET, "https://fapi.binance.com/fapi/v2/positionRisk?timestamp=1", ""),
            expected);
  EXPECT_EQ(headers_of(builder, HTTPMethod::POST, "https://fapi.binance.com/fapi/v1/listenKey", R"({"a":1})", extra),
            expected);
  EXPECT_EQ(headers_of(builder, HTTPMethod::DELETE, "https://fapi.binance.com/fapi/v1/allOpenOrders?symbol=X", ""),
            expected);

  // An empty key is still sent, as an empty value; bytes above 127 go unchanged.
  const HeadersBuilderBinance empty{API::Spot, "", "", 3000};
  EXPECT_EQ(headers_of(empty, HTTPMethod::GET, "https://api.binance.com/api/v3/depth", ""),
            (Pairs{{"content-type", "application/json"}, {"x-mbx-apikey", ""}}));
  // The key mixes a two-byte UTF-8 character with a tab, which is the one control character here
  // that must be accepted.
  const HeadersBuilderBinance high{API::Spot, "k\xc3\xa9y\tx", "", 3000};
  // Index 1 is the key, because the content type comes first; at() throws if the header is
  // missing.
  EXPECT_EQ(headers_of(high, HTTPMethod::GET, "https://api.binance.com/api/v3/depth", "").at(1).second,
            "k\xc3\xa9y\tx");
}

TEST(HeadersBuilderBinance, KeyThatIsNoHeaderValueFailsWithoutLeakingIt) {
  // Line feed, carriage return and DEL (0x7f) each have to be refused.
  for (std::string key : {std::string{"abc\ndef"}, std::string{"abc\rdef"}, std::string{"a\x7f"}}) {
    const HeadersBuilderBinance builder{API::InverseContract, key, "secret", 5000};
    const Uri uri = *Uri::parse("https://dapi.binance.com/dapi/v1/listenKey");
    RequestBuilder request{HTTPMethod::POST, uri, ""};
    auto done = builder.add_headers(request, std::nullopt);
    // ASSERT ends the test here on an unexpected success, because error() below needs a failed
    // result.
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message().find("abc"), std::string::npos);
    // A refused key leaves nothing behind, not even the content type that precedes it on success.
    EXPECT_TRUE(request.headers().empty());
  }
}

TEST(HeadersBuilderBinance, KeepsTheSecretOnlyAsItsHmacKey) {
  const HeadersBuilderBinance builder{API::Option, "key", "secret", 7000};
  EXPECT_EQ(builder.debug_name(), "HeadersBuilderBinance");
  EXPECT_EQ(builder.api(), API::Option);
  EXPECT_EQ(builder.recv_window_ms(), 7000u);
  // HMAC-SHA256("secret", "timestamp=1"), computed with Python's hmac.
  EXPECT_EQ(builder.rkey().hex("timestamp=1").value(),
            "c402d7b980cc9eabd875601df69f390fe7790d9ca1e140a3f62ec5f5d161e797");
}

}  // namespace
}  // namespace binance_test
