// Historical retrieval against the fake HTTP server: the request as bytes (path, query, headers), the reply in
// every form the service sends, the base URL from the environment, and transport failures.
#include <gtest/gtest.h>

#include "kestrelia/datasource/data_source_client.hpp"
#include "kestrelia/datasource/datasource_error.hpp"
#include "zt_core/client/http/http_client.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/support.hpp"
#include "zt_testing/test_certificates.hpp"

using namespace std::chrono_literals;
using kestrelia::datasource::DataSourceClient;
using kestrelia::datasource::DatasourceError;
using kestrelia::datasource::FailedReply;
using kestrelia::datasource::Row;
using kestrelia::datasource::RowsByTopic;
using zt_core::utils::time::DateTime;
using zt_testing::FakeHttpServer;
using zt_testing::FakeReply;
using zt_testing::ScopedEnv;

namespace {

constexpr std::string_view kCandleTopic = "candles-1m-BTC/USDT-bybit|Normalized";
constexpr std::string_view kKey = "key-7f3a";
constexpr std::string_view kSecret = "s3cr3t-9c1d0e";
// ["candles-1m-BTC/USDT-bybit|Normalized","a|b|c|Normalized"], form encoded.
constexpr std::string_view kTwoTopicsEncoded =
    "%5B%22candles-1m-BTC%2FUSDT-bybit%7CNormalized%22%2C%22a%7Cb%7Cc%7CNormalized%22%5D";

std::string fixture(std::string_view name) { return zt_testing::load_fixture("library", "datasource", name); }

zt_core::Result<RowsByTopic> candles(const std::vector<std::string>& topics, std::uint64_t count,
                                     std::optional<DateTime> start, std::string_view secret = kSecret) {
  return zt_core::block_on(DataSourceClient{}.retrieve_historical_candles(topics, count, start, kKey, secret));
}

zt_core::Result<RowsByTopic> data(const std::vector<std::string>& topics) {
  return zt_core::block_on(DataSourceClient{}.retrieve_historical_data(topics, kKey, kSecret));
}

// The message of the JSON layer's own reader of `T`, which follows serde: the expected text of a failed read.
template <class T>
std::string json_error_of(const std::string& text) {
  auto read = zt_core::json::from_str<T>(text);
  return read ? std::string{} : read.error().to_string();
}

DateTime at_ns(std::int64_t ns) { return DateTime{std::chrono::nanoseconds{ns}}; }

// A server answering both paths with their fixture, and DATASOURCE_RESTFUL_HOST pointing at it.
struct Service {
  explicit Service(zt_testing::FakeHttpServerOptions options = {}) : server{std::move(options)} {
    server.route("GET", "/historical_candles_normalized",
                 [](const auto&) { return FakeReply::json(fixture("http_get_historical_candles_normalized.json")); });
    server.route("GET", "/historical_data_normalized",
                 [](const auto&) { return FakeReply::json(fixture("http_get_historical_data_normalized.json")); });
  }
  FakeHttpServer server;
  ScopedEnv host{"DATASOURCE_RESTFUL_HOST", server.base_url()};
};

}  // namespace

TEST(HistoricalRetrieval, CandleRequestCarriesTheQueryInOrderAndTheTwoHeaders) {
  struct Case {
    std::optional<DateTime> start;
    std::uint64_t count;
    std::string query_tail;
  };
  const Case cases[] = {
      {at_ns(999'000'000), 500, "&count=500&start=999"},
      {at_ns(999'999'999), 500, "&count=500&start=999"},  // rounded down to the millisecond
      {at_ns(-1'000'000), 1, "&count=1&start=-1"},
      {at_ns(-1), 1, "&count=1&start=-1"},  // before the epoch, down is further back
      {std::nullopt, 0, "&count=0"},
  };
  Service service;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query_tail);
    const auto before = service.server.request_count();
    auto rows = candles({std::string{kCandleTopic}, "a|b|c|Normalized"}, c.count, c.start);
    ASSERT_TRUE(rows.has_value()) << rows.error().message();
    const auto request = service.server.requests().at(before);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/historical_candles_normalized");
    EXPECT_EQ(request.query, "topics=" + std::string{kTwoTopicsEncoded} + c.query_tail);
    std::vector<std::string> names;
    for (const auto& field : request.headers) names.push_back(field.name);
    EXPECT_EQ(names, (std::vector<std::string>{"host", "x-kestrelia-api-key", "x-kestrelia-api-secret"}));
    EXPECT_EQ(request.header("x-kestrelia-api-key"), kKey);
    EXPECT_EQ(request.header("x-kestrelia-api-secret"), kSecret);
  }
}

TEST(HistoricalRetrieval, ReturnsTheRowsOfEveryTopicInServiceOrder) {
  Service service;
  auto rows = candles({std::string{kCandleTopic}}, 2, std::nullopt);
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  // Whatever topics the reply holds come back, not only those asked for.
  ASSERT_EQ(rows->size(), 2u);
  const auto& btc = rows->at(std::string{kCandleTopic});
  ASSERT_EQ(btc.size(), 2u);
  EXPECT_EQ(btc[0]->get("start"), "1700000040000");
  EXPECT_EQ(btc[1]->get("close"), "37028.90");
  EXPECT_EQ(btc[1]->size(), 10u);
  EXPECT_EQ(rows->at("candles-5m-ETH/USDT-binance|Normalized").at(0)->get("open"), "2051.10");

  auto series = data({"funding|BTCUSDT|bybit|Normalized"});
  ASSERT_TRUE(series.has_value()) << series.error().message();
  const auto request = service.server.requests().back();
  EXPECT_EQ(request.path, "/historical_data_normalized");
  EXPECT_EQ(request.query, "topics=%5B%22funding%7CBTCUSDT%7Cbybit%7CNormalized%22%5D");
  EXPECT_EQ(series->at("funding|BTCUSDT|bybit|Normalized").at(1)->get("rate"), "-0.000025");

  ASSERT_TRUE(data({}).has_value());
  EXPECT_EQ(service.server.requests().back().query, "topics=%5B%5D");
}

TEST(HistoricalRetrieval, ReadsTheBodyOfAnyStatusAsRowsOrAsTheServiceError) {
  using RowsOracle = std::map<std::string, std::vector<std::map<std::string, std::string>>>;
  // A body that is no JSON at all is shown; one that is JSON of another shape is named by the reader's error.
  const auto not_rows = [](const std::string& reader, const std::string& body = "") {
    return "The data service's answer for \"" + std::string{kCandleTopic} + "\" does not read as rows by topic: " +
           reader + (body.empty() ? "" : "; it reads: " + body);
  };
  struct Case {
    std::string_view name;
    unsigned status;
    std::string body;
    std::optional<std::string> error;  // nullopt: success
  };
  const std::string numeric = R"({"t":[{"a":"1"},{"a":1}]})";
  const Case cases[] = {
      {"empty object", 200, "{}", std::nullopt},
      {"rows with status 500", 500, R"({"t":[{"a":"1"}]})", std::nullopt},
      {"error object", 200, R"({"_error":"invalid api key"})", "The data service refused the request: invalid api key"},
      {"error beside rows", 400, R"({"t":[{"a":"1"}],"_error":"x"})", "The data service refused the request: x"},
      {"one-string array", 401, R"(["refused"])", "The data service refused the request: refused"},
      // A success whose body does not read names the service, the topic asked for and what came.
      {"numeric value", 200, numeric, not_rows(json_error_of<RowsOracle>(numeric))},
      {"html page at 200", 200, "<html><body>Welcome</body></html>\n",
       not_rows("expected value at line 1 column 1", R"("<html><body>Welcome</body></html>")")},
      {"bytes at 200", 200, std::string{"\x1f\x8b\x08\x00", 4},
       not_rows("expected value at line 1 column 1", "\"\\u{1f}\xEF\xBF\xBD\\u{8}\\0\"")},
      // A failed status whose body reads as nothing says its status and its text, not where the reader stopped.
      {"html page", 502, "<html><body>Bad Gateway</body></html>\n",
       "The data service answered HTTP 502: <html><body>Bad Gateway</body></html>"},
      {"plain text", 500, "upstream timed out", "The data service answered HTTP 500: upstream timed out"},
      {"empty body", 503, "", "The data service answered HTTP 503: (an empty body)"},
      {"long text", 500, std::string(400, 'x'),
       "The data service answered HTTP 500: " + std::string(300, 'x') + "... (400 bytes in all)"},
      {"array of rows", 200, R"([{"a":"1"}])",
       not_rows(json_error_of<RowsOracle>(R"([{"a":"1"}])"))},
  };
  Service service;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.server.enqueue(FakeReply::json(c.body, c.status));
    auto rows = candles({std::string{kCandleTopic}}, 1, std::nullopt);
    ASSERT_EQ(rows.has_value(), !c.error.has_value()) << (rows ? "" : rows.error().message());
    if (c.error) {
      EXPECT_EQ(rows.error().message(), *c.error);
      // The reader's own error stays the cause, with its payload.
      if (!rows.error().find_payload<DatasourceError>()) {
        EXPECT_NE(rows.error().find_payload<zt_core::json::Error>(), nullptr);
      }
    }
  }
}

TEST(HistoricalRetrieval, FailuresCarryTheirCauseAsPayload) {
  Service service;
  service.server.enqueue(FakeReply::json(R"({"_error":"quota"})", 429));
  auto refused = candles({std::string{kCandleTopic}}, 1, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(refused.error().find_payload<DatasourceError>(), nullptr);
  EXPECT_EQ(refused.error().find_payload<DatasourceError>()->error, "quota");
  // The status is carried as a kind, so that a caller tells a failure that may pass from a refusal that stays.
  ASSERT_NE(refused.error().payload<FailedReply>(), nullptr);
  EXPECT_EQ(refused.error().payload<FailedReply>()->status, 429u);
  EXPECT_TRUE(refused.error().payload<FailedReply>()->passing());
  for (const auto& [status, passing] : {std::pair{401u, false}, {400u, false}, {404u, false}, {408u, true},
                                        {500u, true}, {503u, true}}) {
    SCOPED_TRACE(status);
    service.server.enqueue(FakeReply::text("<html>gateway</html>", status));
    auto failed = candles({std::string{kCandleTopic}}, 1, std::nullopt);
    ASSERT_FALSE(failed.has_value());
    ASSERT_NE(failed.error().payload<FailedReply>(), nullptr);
    EXPECT_EQ(failed.error().payload<FailedReply>()->passing(), passing);
  }

  service.server.enqueue(FakeReply::json(R"({"t":[1]})"));
  auto unreadable = candles({std::string{kCandleTopic}}, 1, std::nullopt);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_NE(unreadable.error().payload<zt_core::json::Error>(), nullptr);

  ScopedEnv nowhere{"DATASOURCE_RESTFUL_HOST", fmt::format("http://127.0.0.1:{}", zt_testing::refused_port())};
  auto unreachable = candles({std::string{kCandleTopic}}, 1, std::nullopt);
  ASSERT_FALSE(unreachable.has_value());
  const auto* transport = unreachable.error().payload<zt_core::client::http::TransportError>();
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->kind, zt_core::client::http::TransportErrorKind::NotSent);
}

// A 200 answer holding a 20 MB string where the rows of a topic stand fails naming that string by its first
// characters and its length: the text a run raises and logs stays a few hundred characters long.
TEST(HistoricalRetrieval, AnUnexpectedValueIsNamedByAnExcerpt) {
  Service service;
  const std::string huge(20 * 1024 * 1024, 'x');
  service.server.enqueue(FakeReply::json(fmt::format(R"({{"{}":"{}"}})", kCandleTopic, huge)));
  auto reply = candles({std::string{kCandleTopic}}, 1, std::nullopt);
  ASSERT_FALSE(reply.has_value());
  const std::string& message = reply.error().message();
  EXPECT_LT(message.size(), 600u);
  EXPECT_NE(message.find("invalid type: string \"" + std::string(256, 'x') + "\"... (20971520 bytes in all)"),
            std::string::npos)
      << message.substr(0, 600);
}

// A service that cannot be reached while DATASOURCE_RESTFUL_HOST is unset names the variable: the engine looked for
// the built-in address, most often not the user's own service. Set, the variable is the user's choice already.
TEST(HistoricalRetrieval, AnUnreachableBuiltInServiceNamesTheVariable) {
  const std::string nowhere = fmt::format("http://127.0.0.1:{}", zt_testing::refused_port());
  {
    ScopedEnv host{"DATASOURCE_RESTFUL_HOST", std::nullopt};
    zt_testing::ScopedEndpoints endpoints{"api.data.kestrelia.io=" + nowhere};
    auto unreachable = candles({std::string{kCandleTopic}}, 1, std::nullopt);
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_TRUE(unreachable.error().message().ends_with(
        " (DATASOURCE_RESTFUL_HOST is not set, so the market-data service was looked for at "
        "https://api.data.kestrelia.io: set it to your service's address)"))
        << unreachable.error().message();
  }
  ScopedEnv host{"DATASOURCE_RESTFUL_HOST", nowhere};
  auto unreachable = candles({std::string{kCandleTopic}}, 1, std::nullopt);
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().message().find("DATASOURCE_RESTFUL_HOST"), std::string::npos)
      << unreachable.error().message();
}

TEST(HistoricalRetrieval, AReplyOverTheCapFailsClearlyBeforeItIsReadWhole) {
  Service service;
  service.server.enqueue(FakeReply::of(zt_testing::Fault::EndlessBody));
  kestrelia::datasource::DataSourceConfig config;
  config.max_reply_bytes = 1024 * 1024;
  const std::vector<std::string> topics{std::string{kCandleTopic}};
  auto reply = zt_core::block_on(DataSourceClient{config}.retrieve_historical_candles(topics, 1, std::nullopt, kKey, kSecret));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message(),
            fmt::format("response body from 127.0.0.1:{} is larger than the limit of 1048576 bytes; reading stopped there",
                        service.server.port()));
  const auto* transport = reply.error().payload<zt_core::client::http::TransportError>();
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->kind, zt_core::client::http::TransportErrorKind::BodyFailed);
}

TEST(HistoricalRetrieval, BaseUrlComesFromTheEnvironmentOnEveryCall) {
  Service service;
  service.server.fallback([](const auto&) { return FakeReply::json("{}"); });
  // The path is joined with one "/", however many the base ends with; a base may have a path of its own.
  const std::pair<std::string, std::string_view> bases[] = {
      {service.server.base_url() + "/", "/historical_candles_normalized"},
      {service.server.base_url() + "//", "/historical_candles_normalized"},
      {service.server.base_url() + "/data/", "/data/historical_candles_normalized"},
  };
  for (const auto& [base, path] : bases) {
    SCOPED_TRACE(base);
    ScopedEnv host{"DATASOURCE_RESTFUL_HOST", base};
    ASSERT_TRUE(candles({}, 1, std::nullopt).has_value());
    EXPECT_EQ(service.server.requests().back().path, path);
  }
  for (std::optional<std::string> unset : {std::optional<std::string>{}, std::optional<std::string>{"\xff\xfe"}}) {
    // Unset (or not UTF-8): the built-in endpoint, which KESTRELIA_ENDPOINTS can send elsewhere like any other.
    ScopedEnv host{"DATASOURCE_RESTFUL_HOST", unset};
    EXPECT_EQ(kestrelia::datasource::restful_host().value_or("?"), "https://api.data.kestrelia.io");
    zt_testing::ScopedEndpoints endpoints{"api.data.kestrelia.io=" + service.server.base_url()};
    const auto before = service.server.request_count();
    ASSERT_TRUE(candles({std::string{kCandleTopic}}, 1, std::nullopt).has_value());
    EXPECT_EQ(service.server.request_count(), before + 1);
  }
}

// A value that cannot be the service's address is refused before anything is sent, naming the variable and the
// value; the one the HTTP client refuses (plain http to a remote host) names them too.
TEST(HistoricalRetrieval, AnAddressThatCannotBeTheServicesNamesTheVariableAndItsValue) {
  Service service;
  const std::string port = std::to_string(service.server.port());
  const std::string loopback = "127.0.0.1:" + port;
  const std::string wrapped = std::to_string(service.server.port() + 65536u);
  struct Case {
    std::string value;
    std::string message;
  };
  std::vector<Case> cases = {
      {"", "DATASOURCE_RESTFUL_HOST is set to \"\", which names no address: set it to your service's address, or "
           "unset it to use https://api.data.kestrelia.io"},
      {" ", "DATASOURCE_RESTFUL_HOST is set to \" \", which names no address: set it to your service's address, or "
            "unset it to use https://api.data.kestrelia.io"},
      {loopback, "DATASOURCE_RESTFUL_HOST \"" + loopback + "\" has no scheme: write it as https://" + loopback +
                     ", or http://" + loopback + " for a service on this machine"},
      {"ws://" + loopback, "DATASOURCE_RESTFUL_HOST \"ws://" + loopback + "\" has the scheme \"ws\": it takes https, "
                           "or http for a service on this machine"},
      {"http://", "DATASOURCE_RESTFUL_HOST \"http://\" names no host"},
      {"http://" + loopback + "/?x=1", "DATASOURCE_RESTFUL_HOST \"http://" + loopback + "/?x=1\" holds a query or a "
                                       "fragment, where the request's own path follows: give the address alone"},
      {"http://user:pw@" + loopback + " x", "DATASOURCE_RESTFUL_HOST \"http://***@" + loopback + " x\" is not a URL such as "
                                            "https://data.example.com"},
      {"http://example.com", "plain http is only allowed to a loopback host, not example.com; use https "
                             "(DATASOURCE_RESTFUL_HOST is \"http://example.com\")"},
      // The service's own port past 65535, which would wrap to it, and ports that are none.
      {"http://127.0.0.1:" + wrapped, "DATASOURCE_RESTFUL_HOST \"http://127.0.0.1:" + wrapped + "\" has the port \"" +
                                          wrapped + "\", which is no port: a port is a whole number from 1 to 65535"},
      {"http://127.0.0.1:0", "DATASOURCE_RESTFUL_HOST \"http://127.0.0.1:0\" has the port \"0\", which is no port: a "
                             "port is a whole number from 1 to 65535"},
      {"http://127.0.0.1:", "DATASOURCE_RESTFUL_HOST \"http://127.0.0.1:\" has the port \"\", which is no port: a "
                            "port is a whole number from 1 to 65535"},
  };
  // The service's own port with text after it, and ports that hold more than digits: each quoted as written.
  for (const std::string& text : {port + "abc", std::string{"abc"}, std::string{"+P"}, std::string{"-1"},
                                  std::string{"0x10"}, port + "abc/path"}) {
    const std::string value = "http://127.0.0.1:" + text;
    const std::string port_text = text.substr(0, text.find('/'));
    cases.push_back({value, "DATASOURCE_RESTFUL_HOST \"" + value + "\" has the port \"" + port_text +
                                "\", which is no port: a port is a whole number from 1 to 65535"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ScopedEnv host{"DATASOURCE_RESTFUL_HOST", c.value};
    const auto before = service.server.request_count();
    auto refused = candles({std::string{kCandleTopic}}, 1, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), c.message);
    EXPECT_EQ(service.server.request_count(), before);
  }
}

TEST(HistoricalRetrieval, DecodesTheBodyByItsCharset) {
  Service service;
  FakeReply latin1 = FakeReply::json("{\"t\":[{\"name\":\"caf\xE9\"}]}");
  latin1.headers.set("content-type", "application/json; charset=ISO-8859-1");
  service.server.enqueue(latin1);
  service.server.enqueue(FakeReply::json("{\"t\":[{\"name\":\"caf\xE9\"}]}"));  // UTF-8 by default
  auto first = candles({}, 1, std::nullopt);
  auto second = candles({}, 1, std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(first->at("t").at(0)->get("name"), "caf\xC3\xA9");
  EXPECT_EQ(second->at("t").at(0)->get("name"), "caf\xEF\xBF\xBD");
}

TEST(HistoricalRetrieval, ReachesAnHttpsServiceThatTheTrustStoreKnows) {
  zt_testing::TrustTestCa trust;
  Service service{{.tls = true}};
  auto rows = candles({std::string{kCandleTopic}}, 2, std::nullopt);
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  EXPECT_EQ(rows->at(std::string{kCandleTopic}).size(), 2u);
  EXPECT_EQ(service.server.requests().at(0).header("x-kestrelia-api-secret"), kSecret);
}

TEST(HistoricalRetrieval, LogsOneDebugLineAndNeverTheSecret) {
  zt_core::log::ScopedCapture capture{"kestrelia", zt_core::log::Level::Trace};
  zt_core::log::set_target_level("zt_core", zt_core::log::Level::Trace);
  Service service;
  ASSERT_TRUE(candles({std::string{kCandleTopic}}, 2, std::nullopt).has_value());
  std::vector<std::string> errors;
  service.server.enqueue(FakeReply::json(R"({"_error":"bad"})"));
  errors.push_back(candles({}, 1, std::nullopt).error().message());
  // A secret that cannot travel in a header: refused before anything is sent, without echoing it.
  errors.push_back(candles({}, 1, std::nullopt, "s3cr3t-9c1d0e\r\nx: y").error().message());
  {
    ScopedEnv nowhere{"DATASOURCE_RESTFUL_HOST", fmt::format("http://127.0.0.1:{}", zt_testing::refused_port())};
    errors.push_back(candles({}, 1, std::nullopt).error().message());
  }

  const auto texts = capture.sink().texts();
  const std::string expected = fmt::format(R"([Runtime] this is ["{}"] & {}/historical_candles_normalized)",
                                           kCandleTopic, service.server.base_url());
  EXPECT_EQ(std::count(texts.begin(), texts.end(), expected), 1);
  for (const auto& text : texts) EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
  for (const auto& text : errors) EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
}
