// One websocket connection against the fake websocket server: the subscription on the wire, every kind of frame
// and what it yields, the endings, refused and failed connects, TLS, and the idle limit.
#include <gtest/gtest.h>

#include "kestrelia/datasource/data_source_client.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/fake_ws_server.hpp"
#include "zt_testing/support.hpp"
#include "zt_testing/test_certificates.hpp"

using namespace std::chrono_literals;
using kestrelia::datasource::DataSourceClient;
using kestrelia::datasource::DataSourceConfig;
using kestrelia::datasource::ReceiveStream;
using kestrelia::datasource::StreamItem;
using kestrelia::datasource::WsConnection;
using kestrelia::datasource::WsMessage;
using zt_testing::FakeWsServer;
using zt_testing::WsStep;
namespace client = kestrelia::datasource::client;
using Level = zt_core::log::Level;

namespace {

constexpr std::string_view kStreamSecret = "s3cr3t-ws-4b1e";

WsMessage subscription() {
  const std::vector<std::string> topics{"candles-1m-BTC/USDT-bybit|Normalized", "a|b|c|Normalized"};
  return kestrelia::datasource::create_subscription_message(topics, "key-1", kStreamSecret);
}

zt_core::Result<WsConnection, client::Error> open(const std::string& url, DataSourceConfig config = {}) {
  return zt_core::block_on(DataSourceClient{config}.websocket_conn(url, subscription()));
}

// The next item under a deadline, so that a stuck stream fails the test instead of hanging it. A stream opened
// with a strand of its consumer's (`on`) is read there, as that consumer must.
std::optional<StreamItem> next(ReceiveStream& stream, std::optional<zt_core::Executor> on = std::nullopt) {
  auto item = on ? zt_core::block_on(
                       boost::asio::co_spawn(*on, zt_core::with_timeout(5s, stream.next()), asio::use_awaitable))
                 : zt_core::block_on(zt_core::with_timeout(5s, stream.next()));
  if (!item) throw std::runtime_error("the stream yielded nothing within 5 s");
  return std::move(*item);
}

// A consumer's strand, named in the config so that the stream reads in the consumer's own calls.
DataSourceConfig reading_on(const zt_core::Executor& strand) {
  DataSourceConfig config;
  config.stream_executor = strand;
  return config;
}

// Renders an item for comparison: "topic {row}", "absent" or "end".
std::string show(const std::optional<StreamItem>& item) {
  if (!item) return "end";
  if (!*item) return "absent";
  return (*item)->topic + " " + zt_core::text::debug((*item)->row);
}

bool logged(const zt_core::log::CaptureSink& sink, Level level, std::string_view text) {
  for (const auto& record : sink.records())
    if (record.level == level && record.text() == text) return true;
  return false;
}

}  // namespace

TEST(LiveStream, SendsTheSubscriptionFirstThenWhatTheCallerQueues) {
  zt_core::log::ScopedCapture capture{"kestrelia", Level::Info};
  FakeWsServer server;
  auto connection = open(server.url() + "/stream?v=1");
  ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
  EXPECT_TRUE(logged(capture.sink(), Level::Info, "Connected to DataSource server successfully"));

  ASSERT_TRUE(zt_core::block_on(connection->sender.send(WsMessage::text("hello"))).has_value());
  ASSERT_TRUE(server.wait_for([](const FakeWsServer& s) {
    return !s.connections().empty() && !s.connections()[0].later_messages().empty();
  }));
  const auto record = server.connections().at(0);
  EXPECT_EQ(record.target, "/stream?v=1");
  EXPECT_EQ(record.first_message(), subscription().payload);
  EXPECT_EQ(record.later_messages(), std::vector<std::string>{"hello"});
}

TEST(LiveStream, TurnsEachFrameIntoAnItemAndAnswersPings) {
  // With a reader task, and read in the consumer's calls on its strand.
  for (const bool on_strand : {false, true}) {
    SCOPED_TRACE(on_strand ? "read on the consumer's strand" : "read by a task");
    const zt_core::Executor strand = asio::make_strand(zt_core::runtime().executor());
    const std::optional<zt_core::Executor> on = on_strand ? std::optional{strand} : std::nullopt;
    zt_core::log::ScopedCapture capture{"kestrelia", Level::Debug};
    FakeWsServer server;
    server.script_next({
        WsStep::text(R"(["candles-1m-BTC/USDT-bybit|Normalized",{"close":"1.5","confirm":"true"}])"),
        WsStep::binary(R"(["t",{"a":"1"}])"),
        WsStep::text(R"({"_error":"quota exceeded"})"),
        WsStep::text(R"(["t",{"a":"1"},"extra"])"),
        WsStep::binary(R"({"_error":"x"})"),
        WsStep::text(R"(["t",{"a":1}])"),
        WsStep::text("not json"),
        WsStep::ping("hello"),
        WsStep::text(R"(["t",{"b":"2"}])"),
    });
    auto connection = open(server.url(), on ? reading_on(*on) : DataSourceConfig{});
    ASSERT_TRUE(connection.has_value()) << connection.error().to_string();

    std::vector<std::string> items;
    for (int i = 0; i < 8; ++i) items.push_back(show(next(connection->stream, on)));
    // Beast echoes the ping's payload on its own; the client's empty pong follows through the queue.
    EXPECT_TRUE(server.wait_for([](const FakeWsServer& s) {
      const auto pongs = s.connections().at(0).pongs();
      return std::count(pongs.begin(), pongs.end(), "") == 1 && std::count(pongs.begin(), pongs.end(), "hello") == 1;
    }));
    ASSERT_TRUE(server.send(1, WsStep::close(1000, "bye")));
    for (int i = 0; i < 2; ++i) items.push_back(show(next(connection->stream, on)));
    EXPECT_EQ(items, (std::vector<std::string>{
                         R"(candles-1m-BTC/USDT-bybit|Normalized {"close": "1.5", "confirm": "true"})",
                         R"(t {"a": "1"})",
                         R"(invalid_topic {"_error": "quota exceeded"})",  // the service's error object
                         "absent",            // three elements
                         "absent",            // binary frames are never read as error objects
                         "absent",            // a number in the row
                         "absent",            // not JSON
                         R"(t {"b": "2"})",   // the ping was answered while this frame was awaited
                         "end",
                         "end",  // and so on: the connection is over
                     }));

    EXPECT_TRUE(zt_testing::wait_until(
        [&] { return logged(capture.sink(), Level::Debug, "Websocket msg forwarder has exited"); }));
    EXPECT_TRUE(logged(capture.sink(), Level::Debug, R"(Received binary: ["t",{"a":"1"}])"));
    // What cannot be read is skipped with a warning naming what could be read of it.
    EXPECT_TRUE(logged(capture.sink(), Level::Warn,
                       "Skipped a message of the data service that is no [topic, row] pair: trailing characters at "
                       "line 1 column 16"));
    EXPECT_TRUE(logged(capture.sink(), Level::Warn,
                       "Skipped a message of the data service that is not JSON: expected ident at line 1 column 2"));
    EXPECT_TRUE(capture.sink().contains("Skipped a row of \"t\": its field \"a\" is not a text: "));
    const auto records = capture.sink().records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const auto& record) {
                              return record.level == Level::Warn && record.text().starts_with("Skipped a ");
                            }),
              4);
    EXPECT_TRUE(logged(capture.sink(), Level::Debug, "Received ping"));
    EXPECT_TRUE(logged(capture.sink(), Level::Debug, "Responded with empty Pong"));
    EXPECT_TRUE(capture.sink().contains("Received close frame: code "));
    for (const auto& text : capture.sink().texts()) EXPECT_EQ(text.find(kStreamSecret), std::string::npos) << text;
  }
}

TEST(LiveStream, AReadCancelledOnTheConsumersStrandEndsTheConnection) {
  // The read is the consumer's own there, so a consumer that stops waiting takes the connection down with it,
  // promptly, whatever Beast was doing (here: answering the peer's pings).
  const zt_core::Executor strand = asio::make_strand(zt_core::runtime().executor());
  FakeWsServer server;
  server.script_next({WsStep::ping("a"), WsStep::ping("b")});
  auto connection = open(server.url(), reading_on(strand));
  ASSERT_TRUE(connection.has_value()) << connection.error().to_string();

  const auto started = std::chrono::steady_clock::now();
  auto item = zt_core::block_on(
      boost::asio::co_spawn(strand, zt_core::with_timeout(300ms, connection->stream.next()), asio::use_awaitable));
  EXPECT_FALSE(item.has_value());  // the time limit passed
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(server.wait_for([](const FakeWsServer& s) { return !s.connections().at(0).open; }));
  EXPECT_EQ(show(next(connection->stream, strand)), "end");
}

TEST(LiveStream, EndsWhenThePeerGoesAway) {
  struct Case {
    std::vector<WsStep> ending;
    Level level;
    std::string_view text;
  };
  // A close frame is named with its code, also when the peer drops TCP before the client's answer.
  const Case cases[] = {
      {{WsStep::close()}, Level::Warn, "Received close frame: code 1000"},
      {{WsStep::close(4000, "maintenance")}, Level::Warn, R"(Received close frame: code 4000, reason "maintenance")"},
      {{WsStep::close_then_drop(1001, "going away")}, Level::Warn,
       R"(Received close frame: code 1001, reason "going away")"},
      {{WsStep::drop()}, Level::Error, "Connection unexpectedly closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    zt_core::log::ScopedCapture capture{"kestrelia", Level::Debug};
    FakeWsServer server;
    std::vector<WsStep> script{WsStep::text(R"(["t",{"a":"1"}])")};
    script.insert(script.end(), c.ending.begin(), c.ending.end());
    server.script_next(script);
    auto connection = open(server.url());
    ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
    EXPECT_EQ(show(next(connection->stream)), R"(t {"a": "1"})");
    EXPECT_EQ(show(next(connection->stream)), "end");
    EXPECT_TRUE(logged(capture.sink(), c.level, c.text));
    EXPECT_TRUE(zt_testing::wait_until(
        [&] { return logged(capture.sink(), Level::Debug, "Websocket msg forwarder has exited"); }));
    // The end is told once: the sender's end after it is an inner step.
    const auto records = capture.sink().records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const auto& record) {
                              return record.level == Level::Warn || record.level == Level::Error;
                            }),
              1);
  }
}

TEST(LiveStream, RefusedUpgradeIsConnectRejectedWithTheBodyAsReason) {
  zt_core::log::ScopedCapture capture{"kestrelia", Level::Debug};
  FakeWsServer server;
  server.refuse_next(1, 404);
  server.refuse_next(1, 403, "invalid api key");
  auto not_found = open(server.url());
  auto forbidden = open(server.url());
  ASSERT_FALSE(not_found.has_value());
  ASSERT_FALSE(forbidden.has_value());
  EXPECT_EQ(not_found.error().to_string(), "Connection rejected: [Code: 404 Not Found] Unknown reason");
  EXPECT_EQ(forbidden.error().to_string(), "Connection rejected: [Code: 403 Forbidden] invalid api key");
  EXPECT_EQ(forbidden.error().kind(), client::Error::Kind::ConnectRejected);
  EXPECT_TRUE(capture.sink().records().empty());
}

TEST(LiveStream, ConnectFailuresAreConnectFailed) {
  // Accepts TCP and the upgrade request, then never answers.
  zt_testing::FakeHttpServer stalling;
  stalling.fail_next(1, zt_testing::FakeReply::of(zt_testing::Fault::Stall));
  struct Case {
    std::string url;
    zt_core::client::ws::WsClientError::Kind kind;
  };
  const Case cases[] = {
      {fmt::format("ws://127.0.0.1:{}", zt_testing::refused_port()), zt_core::client::ws::WsClientError::Kind::Io},
      {"ws://example.com/stream", zt_core::client::ws::WsClientError::Kind::Url},  // the secret would travel in clear
      {"http://127.0.0.1:1", zt_core::client::ws::WsClientError::Kind::Url},
      {"ws://user:pw@127.0.0.1:1", zt_core::client::ws::WsClientError::Kind::Url},
      {"not a url", zt_core::client::ws::WsClientError::Kind::Url},
      {fmt::format("ws://127.0.0.1:{}", stalling.port()), zt_core::client::ws::WsClientError::Kind::TimedOut},
  };
  DataSourceConfig config;
  config.connect_timeout = 300ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto connection = open(c.url, config);
    ASSERT_FALSE(connection.has_value());
    const auto* failed = connection.error().get<client::Error::ConnectFailed>();
    ASSERT_NE(failed, nullptr) << connection.error().debug();
    EXPECT_EQ(failed->error.kind, c.kind) << failed->error.message;
    EXPECT_TRUE(connection.error().to_string().starts_with("Failed to connect: "));
    EXPECT_EQ(connection.error().to_string().find("pw"), std::string::npos);
  }
}

TEST(LiveStream, SpeaksTlsToATrustedPeerOnly) {
  zt_testing::FakeWsServer server{{.tls = true}};
  {
    auto untrusted = open(server.url());
    ASSERT_FALSE(untrusted.has_value());
    ASSERT_NE(untrusted.error().get<client::Error::ConnectFailed>(), nullptr);
    EXPECT_EQ(untrusted.error().get<client::Error::ConnectFailed>()->error.kind, zt_core::client::ws::WsClientError::Kind::Tls);
  }
  zt_testing::TrustTestCa trust;
  server.script_next({WsStep::text(R"(["t",{"a":"1"}])")});
  auto connection = open(server.url());
  ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
  EXPECT_EQ(show(next(connection->stream)), R"(t {"a": "1"})");
  EXPECT_EQ(server.connections().at(0).first_message(), subscription().payload);  // the untrusted one never got here
}

TEST(LiveStream, ASilentPeerEndsTheStreamAfterTheIdleLimit) {
  zt_core::log::ScopedCapture capture{"kestrelia", Level::Debug};
  FakeWsServer server;
  server.script_next({WsStep::silence()});
  DataSourceConfig config;
  config.idle_timeout = 400ms;  // a keep-alive ping after 200 ms goes unanswered
  auto connection = open(server.url(), config);
  ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
  EXPECT_EQ(show(next(connection->stream)), "end");
  EXPECT_TRUE(logged(capture.sink(), Level::Warn, "Connection closed: the connection was silent for too long"));
}

TEST(LiveStream, EndsAPeerThatAnswersPingsButSendsNoDataOrTooMuch) {
  struct Case {
    std::string_view name;
    std::vector<WsStep> script;
    std::string_view warning;
  };
  const Case cases[] = {
      // The keep-alive pings are answered, but only a data frame proves the feed alive.
      {"alive but silent", {WsStep::text(R"(["t",{"a":"1"}])")},
       "Connection closed: the connection was silent for too long"},
      {"a message above the limit", {WsStep::text(R"(["t",{"a":"1"}])"), WsStep::text(std::string(4097, 'x'))},
       "Connection closed: the peer sent a message larger than the limit of 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zt_core::log::ScopedCapture capture{"kestrelia", Level::Debug};
    FakeWsServer server;
    server.script_next(c.script);
    DataSourceConfig config;
    config.idle_timeout = 400ms;
    config.max_message_size = 4096;
    auto connection = open(server.url(), config);
    ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
    EXPECT_EQ(show(next(connection->stream)), R"(t {"a": "1"})");
    EXPECT_EQ(show(next(connection->stream)), "end");
    EXPECT_TRUE(logged(capture.sink(), Level::Warn, c.warning));
  }
}

TEST(LiveStream, DroppingTheStreamClosesTheConnectionAndStopsTheSender) {
  zt_core::log::ScopedCapture capture{"kestrelia", Level::Debug};
  FakeWsServer server;
  {
    auto connection = open(server.url());
    ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
    ASSERT_TRUE(server.wait_for_connections(1));
  }
  EXPECT_TRUE(server.wait_for([](const FakeWsServer& s) { return !s.connections().at(0).open; }));
  EXPECT_TRUE(zt_testing::wait_until(
      [&] { return logged(capture.sink(), Level::Debug, "Websocket msg forwarder has exited"); }));
}
