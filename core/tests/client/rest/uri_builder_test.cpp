// URIs from path, pairs and base: the pairs' order, the query handed back for signing, the base URL's scheme
// and port (endpoint overrides included), and every refusal before a byte is signed.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "zt_core/client/uri_builder.hpp"
#include "zt_testing/env.hpp"

using zt_core::client::Uri;
using zt_core::client::uri_builder::UriBuilder;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Pairs go in through add_kv in the order of the list, and an empty list leaves a builder with
// only its path. Returned by value, so a test can call a building method straight on the result.
UriBuilder filled(std::string_view path, const Pairs& pairs) {
  UriBuilder builder = UriBuilder::from_path(path);
  for (const auto& [k, v] : pairs) builder.add_kv(k, v);
  return builder;
}

}  // namespace

// Each case asks for the query twice, from query() and from build_uri_and_query(), and expects the
// same text both times: what gets signed must not depend on how the URI is then built.
TEST(UriBuilder, BuildsUrisAndQueries) {
  struct Case {
    std::string_view name;
    std::string_view path;
    Pairs pairs;
    // Either a bare authority, which gets https, or a base URL with its own scheme. A path in the
    // base goes in front without doubling the slash: "/proxy/" and "/v5/x" give "/proxy/v5/x".
    std::string_view base;
    // False removes the question mark and the query from the URI only; the query is still returned
    // beside it.
    bool include_query;
    std::string_view uri;
    std::string_view query;
  };
  const Case cases[] = {
      {"pairs in call order", "/v5/order/realtime", {{"category", "linear"}, {"symbol", "BTCUSDT"}}, "api.bybit.com",
       true, "https://api.bybit.com/v5/order/realtime?category=linear&symbol=BTCUSDT", "category=linear&symbol=BTCUSDT"},
      {"no pairs, no question mark", "/v5/market/time", {}, "api.bybit.com", true,
       "https://api.bybit.com/v5/market/time", ""},
      {"query left out but handed back", "/api/v3/order", {{"symbol", "BTCUSDT"}, {"timestamp", "1"}},
       "api.binance.com", false, "https://api.binance.com/api/v3/order", "symbol=BTCUSDT&timestamp=1"},
      {"encoded cursor and '=' kept as they are", "/v5/position/list", {{"cursor", "page%3D2%26x=="}},
       "api.bybit.com", true, "https://api.bybit.com/v5/position/list?cursor=page%3D2%26x==", "cursor=page%3D2%26x=="},
      {"authority with a port", "/x", {{"a", "1"}}, "api.example.com:8443", true, "https://api.example.com:8443/x?a=1",
       "a=1"},
      {"base URL keeps scheme, port and prefix", "/v5/x", {{"a", "1"}}, "http://127.0.0.1:41234/proxy/", true,
       "http://127.0.0.1:41234/proxy/v5/x?a=1", "a=1"},
      {"empty path", "", {{"a", "1"}}, "api.example.com", true, "https://api.example.com/?a=1", "a=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UriBuilder builder = filled(c.path, c.pairs);
    // Read before the build, because the build below is called on the moved builder, which must
    // not be used afterwards.
    auto query = builder.query();
    // ASSERT leaves the whole test, not just this case, so the dereference below is never reached
    // without a value.
    ASSERT_TRUE(query.has_value()) << query.error().message();
    EXPECT_EQ(*query, c.query);
    auto built = std::move(builder).build_uri_and_query(c.base, c.include_query);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    EXPECT_EQ(built->uri.text(), c.uri);
    EXPECT_EQ(built->query, c.query);
    // Put together from its parts, the URI splits as its text parses.
    auto parsed = Uri::parse(built->uri.text());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(built->uri.scheme(), parsed->scheme());
    EXPECT_EQ(built->uri.authority(), parsed->authority());
    EXPECT_EQ(built->uri.path(), parsed->path());
    EXPECT_EQ(built->uri.query(), parsed->query());
    // Compared apart from the query text, since an empty text cannot tell a URI without a question
    // mark from one that ends in it.
    EXPECT_EQ(built->uri.has_query(), parsed->has_query());
  }

  // The loop compares the builder's parts only with the parser's, so a mistake common to both
  // would pass there; here the parts are held against literals.
  auto uri = filled("/v5/order/realtime", {{"category", "linear"}}).build_uri("api.bybit.com", true);
  ASSERT_TRUE(uri.has_value());
  EXPECT_EQ(uri->scheme(), "https");
  EXPECT_EQ(uri->authority(), "api.bybit.com");
  EXPECT_EQ(uri->path(), "/v5/order/realtime");
  EXPECT_EQ(uri->query(), "category=linear");
}

// add_kv has no error to return in a chain, so a refused pair shows up later, as the failure of
// query() and of build_uri().
TEST(UriBuilder, RefusesPairsThatWouldChangeTheRequest) {
  struct Case {
    std::string_view name;
    std::string key;
    std::string value;
    // Only a part of the message, searched for as a substring, so the wording around it may
    // change.
    std::string_view message_part;
  };
  // Offsets count bytes from zero within the value: in "50%" the percent sign is at 2, with no two
  // hex digits behind it. Of the two bytes that encode the accented letter, the first, 0xc3, is
  // the one named. An equals sign is refused in a name only; the cursor "page%3D2%26x==" above
  // passes as a value.
  const Case cases[] = {
      {"ampersand adds a parameter", "symbol", "BTCUSDT&side=Sell", R"(query parameter "symbol" holds "&")"},
      {"hash cuts the query", "orderLinkId", "abc#1", R"("#")"},
      {"space", "orderLinkId", "a b", "a space"},
      {"line break", "orderLinkId", "a\nb", "the control character 0x0a"},
      {"non-ASCII", "orderLinkId", "caf\xc3\xa9", "the non-ASCII byte 0xc3"},
      {"character that needs encoding", "symbols", R"(["BTCUSDT"])", R"(holds "[" in its value at offset 0; percent-encode it)"},
      {"stray percent", "cursor", "50%", R"(holds a "%" at offset 2 that does not start a %XX escape)"},
      {"equals sign in a name", "a=b", "1", R"(query parameter "a=b" holds "=" in its name)"},
      {"empty name", "", "1", "a query parameter needs a name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UriBuilder builder = UriBuilder::from_path("/v5/order/create");
    // The bad pair stands between two good ones: the good pair added after it must neither clear
    // the error nor replace its message.
    builder.add_kv("category", "linear").add_kv(c.key, c.value).add_kv("after", "refusal");
    auto query = builder.query();
    ASSERT_FALSE(query.has_value());  // nothing can be signed
    EXPECT_NE(query.error().message().find(c.message_part), std::string::npos) << query.error().message();
    auto uri = std::move(builder).build_uri("api.bybit.com", true);
    ASSERT_FALSE(uri.has_value());  // nor sent
    // Path and base are valid here, so the refusal can come only from the pair, and both calls
    // must give the same reason for it.
    EXPECT_EQ(uri.error().message(), query.error().message());
  }
}

// Values the plain form refuses go in percent-encoded, and the query that is signed is the one that is sent.
TEST(UriBuilder, WritesEncodedValuesAsSent) {
  UriBuilder builder = UriBuilder::from_path("/fapi/v1/batchOrders");
  // add_encoded escapes the raw JSON itself: "[" becomes %5B and the space %20, not a plus sign.
  // The plain pair after it keeps its place, so both kinds can be mixed in one query.
  builder.add_encoded("batchOrders", R"([{"symbol":"BTC USDT"}])").add_kv("timestamp", "1700000000000");
  ASSERT_TRUE(builder.query().has_value());
  // Copied into a string of its own, so the comparison after the build does not lean on a builder
  // that has been moved from.
  const std::string query{*builder.query()};
  EXPECT_EQ(query, "batchOrders=%5B%7B%22symbol%22%3A%22BTC%20USDT%22%7D%5D&timestamp=1700000000000");
  auto uri = std::move(builder).build_uri("fapi.binance.com", true);
  ASSERT_TRUE(uri.has_value()) << uri.error().message();
  EXPECT_EQ(uri->query(), query);
  // The key is still checked as it is.
  EXPECT_FALSE(UriBuilder::from_path("/x").add_encoded("a&b", "1").query().has_value());
}

// from_path takes a bad path without complaint; the error comes out of build_uri, as it does for a
// bad base.
TEST(UriBuilder, ReportsPathsAndBasesItCannotBuild) {
  struct Case {
    std::string_view name;
    std::string_view path;
    std::string_view base;
    // Compared in full. The four path cases share one text, so it tells which part failed (path,
    // authority or scheme) but not which character did.
    std::string_view message;
  };
  const Case cases[] = {
      {"space in the path", "/v5/order list", "api.bybit.com", "Unable create PathAndQuery from UriQueryBuilder"},
      {"fragment in the path", "/v5/order#x", "api.bybit.com", "Unable create PathAndQuery from UriQueryBuilder"},
      {"question mark in the path", "/v5/order?x=1", "api.bybit.com", "Unable create PathAndQuery from UriQueryBuilder"},
      {"relative path", "v5/order", "api.bybit.com", "Unable create PathAndQuery from UriQueryBuilder"},
      {"empty host", "/v5/order", "", "Unable build authority for url"},
      {"user info", "/v5/order", "user@api.bybit.com", "Unable build authority for url"},
      {"another scheme", "/v5/order", "ftp://api.bybit.com", "Unable build scheme for url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pair is a valid one, so it cannot be the cause of the refusal. A path with its own
    // question mark is refused even though the pair would need one anyway.
    auto uri = UriBuilder::from_path(c.path).add_kv("a", "1").build_uri(c.base, true);
    ASSERT_FALSE(uri.has_value());
    EXPECT_EQ(uri.error().message(), c.message);
  }
}

TEST(UriBuilder, FollowsTheEndpointOverride) {
  // Declared at test scope, so it is still alive for the last build below, whose host it does not
  // list.
  zt_testing::ScopedEndpoints endpoints{"api.bybit.com=http://127.0.0.1:41234"};
  // The override is found by host, whether or not the base spells out https, and its http scheme
  // and port replace those of the base.
  for (std::string_view base : {"api.bybit.com", "https://api.bybit.com"}) {
    SCOPED_TRACE(base);
    auto uri = UriBuilder::from_path("/v5/market/time").add_kv("category", "linear").build_uri(base, true);
    ASSERT_TRUE(uri.has_value()) << uri.error().message();
    EXPECT_EQ(uri->text(), "http://127.0.0.1:41234/v5/market/time?category=linear");
  }
  // A host without an entry keeps its name and https while the override for the other host is in
  // force.
  auto other = UriBuilder::from_path("/api/v3/time").build_uri("api.binance.com", true);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->text(), "https://api.binance.com/api/v3/time");
}

// The scheme is lowercased on parsing, but a missing path stays missing: no slash is put before
// the question mark in the text, unlike the builder, which writes one for an empty path.
TEST(Uri, ParsesOnlyAbsoluteHttpUris) {
  auto uri = Uri::parse("HTTPS://api.bybit.com?x=1");
  ASSERT_TRUE(uri.has_value()) << uri.error().message();
  EXPECT_EQ(uri->text(), "https://api.bybit.com?x=1");
  EXPECT_EQ(uri->path(), "");
  // For callers that need a path in any case: the empty path reads as "/" here, while path() and
  // text() stay as parsed.
  EXPECT_EQ(uri->path_or_root(), "/");
  EXPECT_EQ(uri->query(), "x=1");
  // One reason for refusal each: a fragment, a websocket scheme, no scheme or host, user info, and
  // a raw space in the path.
  for (std::string_view bad : {"https://api.bybit.com/x#frag", "wss://stream.bybit.com/v5", "/v5/market/time",
                               "https://user:pw@api.bybit.com/", "https://api.bybit.com/a b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Uri::parse(bad).has_value());
  }
}
