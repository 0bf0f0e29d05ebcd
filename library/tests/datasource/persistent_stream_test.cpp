// The persistent subscription against a fake that drops, closes, refuses and falls silent: what the consumer sees
// across reconnections, the same subscription on every connection, and the capped waits between failed attempts.
#include <gtest/gtest.h>

#include "kestrelia/datasource/data_source_client.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/fake_ws_server.hpp"
#include "zt_testing/support.hpp"

using namespace std::chrono_literals;
using kestrelia::datasource::DataSourceClient;
using kestrelia::datasource::DataSourceConfig;
using kestrelia::datasource::PersistentStream;
using kestrelia::datasource::StreamItem;
using zt_testing::FakeWsServer;
using zt_testing::ScopedEnv;
using zt_testing::WsStep;
namespace client = kestrelia::datasource::client;
using Level = zt_core::log::Level;
using Clock = std::chrono::steady_clock;

namespace {

// The list is shared by subscribe() and by the payload check in the first test, so the message
// compared there is built from the same topics in the same order.
const std::vector<std::string> kTopics{"candles-1m-BTC/USDT-bybit|Normalized", "a|b|c|Normalized"};
// The three rows share a topic and differ in "start", so the text next() returns tells which
// scripted row arrived.
constexpr std::string_view kRow1 = R"(["a|b|c|Normalized",{"start":"1","v":"x"}])";
constexpr std::string_view kRow2 = R"(["a|b|c|Normalized",{"start":"2","v":"y"}])";
constexpr std::string_view kRow3 = R"(["a|b|c|Normalized",{"start":"3","v":"z"}])";

// Opens the subscription and blocks until the first connection is settled; its failure comes back
// as the error. The address is taken from DATASOURCE_WS_URL, so a test sets or unsets that
// variable before calling this.
zt_core::Result<PersistentStream, client::Error> subscribe(DataSourceConfig config = {}) {
  return zt_core::block_on(DataSourceClient{config}.subscribe_persist("key-1", "secret-1", kTopics));
}

// "start of the row" for a data item, "absent" for an absent one; fails the test when nothing comes in 10 s.
std::string next(PersistentStream& stream) {
  // Two layers of emptiness are told apart here: an empty outer value means the 10 s ran out,
  // while an empty inner one is an item the stream did yield, its mark for a reconnection. Testing
  // them in the other order would dereference an empty result.
  auto item = zt_core::block_on(zt_core::with_timeout(10s, stream.next()));
  if (!item) throw std::runtime_error("the persistent stream yielded nothing within 10 s");
  if (!*item) return "absent";
  // A row without "start" prints "?", which is how the service's error object shows up as
  // "invalid_topic ?" in the first test.
  return (*item)->topic + " " + std::string{(*item)->row->get("start").value_or("?")};
}

DataSourceConfig fast(Clock::duration first, Clock::duration cap) {
  DataSourceConfig config;
  config.first_reconnect_delay = first;
  config.max_reconnect_delay = cap;
  return config;
}

// Times between consecutive upgrade requests, beginning with the one from index `from` to the
// next. Ten upgrades and `from` = 1 give eight gaps, 1→2 up to 8→9; with `from` at the last index
// the result is empty.
std::vector<Clock::duration> gaps(const std::vector<zt_testing::WsUpgrade>& upgrades, std::size_t from) {
  std::vector<Clock::duration> out;
  for (std::size_t i = from + 1; i < upgrades.size(); ++i) out.push_back(upgrades[i].at - upgrades[i - 1].at);
  return out;
}

}  // namespace

TEST(PersistentStream, ReconnectsAfterEveryEndWithTheSameSubscription) {
  // The capture starts before subscribe(), otherwise the first "Connected" line expected below
  // would be missed.
  zt_core::log::ScopedCapture capture{"kestrelia", Level::Debug};
  FakeWsServer server;
  ScopedEnv url{"DATASOURCE_WS_URL", server.url()};
  // Each script serves one connection, in the order queued: the first ends without a close frame,
  // the second with one, and the third delivers an error object and stays up.
  server.script_next({WsStep::text(std::string{kRow1}), WsStep::drop()});
  server.script_next({WsStep::text(std::string{kRow2}), WsStep::close(1001, "going away")});
  server.script_next({WsStep::text(R"({"_error":"throttled"})")});  // stays open afterwards

  auto stream = subscribe();
  ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
  EXPECT_EQ(next(*stream), "a|b|c|Normalized 1");
  EXPECT_EQ(next(*stream), "absent");  // reconnected after the drop
  EXPECT_EQ(next(*stream), "a|b|c|Normalized 2");
  EXPECT_EQ(next(*stream), "absent");  // reconnected after the close frame
  EXPECT_EQ(next(*stream), "invalid_topic ?");  // an error object does not reconnect
  // Connections are numbered from 1, so this writes to the third. That the row arrives shows the
  // error object left that connection in use.
  ASSERT_TRUE(server.send(3, WsStep::text(std::string{kRow3})));
  EXPECT_EQ(next(*stream), "a|b|c|Normalized 3");

  const auto connections = server.connections();
  ASSERT_EQ(connections.size(), 3u);
  // The key and secret must match those in subscribe(), since whole payloads are compared.
  const auto expected = kestrelia::datasource::create_subscription_message(kTopics, "key-1", "secret-1").payload;
  for (const auto& connection : connections) EXPECT_EQ(connection.first_message(), expected);

  // Only the lines about connecting and ending are kept, so other debug records cannot disturb the
  // exact comparison. Three of the patterns are prefixes because their lines may go on, as with
  // "(reconnection 1)".
  std::vector<std::string> lifecycle;
  for (const auto& record : capture.sink().records()) {
    const auto text = record.text();
    if (text.starts_with("[DataSourceClient]") || text.starts_with("Connected to DataSource server successfully") ||
        text.starts_with("Received close frame") || text == "Connection unexpectedly closed")
      lifecycle.push_back(text);
  }
  // The order matters: what ended the connection, the notice of disconnection, the numbered new
  // connection, then the success line. The error object adds nothing to the list.
  EXPECT_EQ(lifecycle, (std::vector<std::string>{
                           "Connected to DataSource server successfully",
                           "Connection unexpectedly closed",
                           "[DataSourceClient] Disconnected, attempting reconnection.",
                           "Connected to DataSource server successfully (reconnection 1)",
                           "[DataSourceClient] Successfully reconnected.",
                           R"(Received close frame: code 1001, reason "going away")",
                           "[DataSourceClient] Disconnected, attempting reconnection.",
                           "Connected to DataSource server successfully (reconnection 2)",
                           "[DataSourceClient] Successfully reconnected.",
                       }));
}

TEST(PersistentStream, AFailedFirstConnectionIsReturnedAndNotRetried) {
  FakeWsServer server;
  ScopedEnv url{"DATASOURCE_WS_URL", server.url()};
  // Just one refusal is queued, so a hidden retry would be accepted and show up as a working
  // stream and a second upgrade. The 1 ms delays would let such a retry happen at once.
  server.refuse_next(1, 503, "maintenance");
  auto stream = subscribe(fast(1ms, 1ms));
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().to_string(), "Connection rejected: [Code: 503 Service Unavailable] maintenance");
  EXPECT_EQ(server.upgrades().size(), 1u);

  // This overrides the fake's address for the rest of the test. Nothing answers at the refused
  // port, so there is no HTTP status and the kind is ConnectFailed instead of a rejection.
  ScopedEnv nowhere{"DATASOURCE_WS_URL", fmt::format("ws://127.0.0.1:{}", zt_testing::refused_port())};
  auto refused = subscribe(fast(1ms, 1ms));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), client::Error::Kind::ConnectFailed);
}

TEST(PersistentStream, WaitsTwiceAsLongAfterEachFailedAttemptButNeverBeyondTheCap) {
  FakeWsServer server;
  ScopedEnv url{"DATASOURCE_WS_URL", server.url()};
  auto stream = subscribe(fast(10ms, 40ms));
  ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
  // The refusals are queued after the first connection is up, so they do not hit it, and before
  // the drop, so the first reconnection attempt already meets them.
  server.refuse_next(8, 503);
  ASSERT_TRUE(server.send(1, WsStep::drop()));
  EXPECT_EQ(next(*stream), "absent");  // after the ninth attempt

  const auto upgrades = server.upgrades();
  ASSERT_EQ(upgrades.size(), 10u);  // the first connection, eight refusals, the reconnection
  EXPECT_EQ(upgrades.back().status, 101u);
  // Without a cap the waits would go on 80, 160, 320, 640 and 1280 ms.
  const std::vector<Clock::duration> waits{10ms, 20ms, 40ms, 40ms, 40ms, 40ms, 40ms, 40ms};
  // Starting at index 1 leaves out the gap between the first connection and the immediate attempt
  // after the drop, which is no scheduled wait. The eight gaps left match the eight waits.
  const auto measured = gaps(upgrades, 1);
  ASSERT_EQ(measured.size(), waits.size());
  // Only lower bounds are checked for single waits, because a busy machine can lengthen a wait but
  // not shorten it.
  for (std::size_t i = 0; i < waits.size(); ++i) EXPECT_GE(measured[i], waits[i]) << "wait " << i;
  // With the cap the last three waits add up to 120 ms; without it they would be 320 + 640 + 1280
  // = 2240 ms. The limit of 1000 ms lies between, with room for slow scheduling.
  EXPECT_LT(measured[5] + measured[6] + measured[7], 1000ms);
}

TEST(PersistentStream, ASuccessfulReconnectionStartsTheScheduleOver) {
  FakeWsServer server;
  ScopedEnv url{"DATASOURCE_WS_URL", server.url()};
  // A cap of 10 s is far above the waits used here, so a short wait after the second drop can come
  // only from the schedule starting over.
  auto stream = subscribe(fast(20ms, 10s));
  ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
  server.refuse_next(4, 503);  // waits of 20, 40, 80 and 160 ms
  ASSERT_TRUE(server.send(1, WsStep::drop()));
  EXPECT_EQ(next(*stream), "absent");
  // Index of the upgrade that succeeded: one first connection, four refusals and the reconnection
  // make six upgrades, so this is 5.
  const std::size_t reconnected = server.upgrades().size() - 1;

  server.refuse_next(1, 503);
  // As numbering starts at 1, the number of connections is also the number of the newest one, the
  // one to drop.
  ASSERT_TRUE(server.send(server.connections().size(), WsStep::drop()));
  EXPECT_EQ(next(*stream), "absent");
  const auto upgrades = server.upgrades();
  // Two more upgrades follow index 5: the refused attempt at 6 and the accepted one at 7, eight in
  // all.
  ASSERT_EQ(upgrades.size(), reconnected + 3);
  // After the drop: an immediate attempt (refused), then a wait of 20 ms again, not the 320 ms that was next.
  const auto wait = upgrades[reconnected + 2].at - upgrades[reconnected + 1].at;
  EXPECT_GE(wait, 20ms);
  // The bound separates a fresh 20 ms wait from the 320 ms that would follow had the schedule
  // carried on.
  EXPECT_LT(wait, 250ms);
}

TEST(PersistentStream, ReplacesAConnectionThatFallsSilent) {
  FakeWsServer server;
  ScopedEnv url{"DATASOURCE_WS_URL", server.url()};
  server.script_next({WsStep::silence()});
  // The default script serves connections for which none was queued, here the replacement. The
  // silent first one has no row to give, so "absent" must come before the row.
  server.script_default({WsStep::text(std::string{kRow1})});
  DataSourceConfig config;
  config.idle_timeout = 400ms;
  auto stream = subscribe(config);
  ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
  EXPECT_EQ(next(*stream), "absent");
  EXPECT_EQ(next(*stream), "a|b|c|Normalized 1");
  EXPECT_EQ(server.connections().size(), 2u);
}

// A row above the frame limit (16 MiB) from a service that goes on writing and never answers the close frame ends
// its connection within the close limit, logged as what ended it, and the stream goes on over a new connection;
// the idle limit, far off here, is not what ends it.
TEST(PersistentStream, ARowAboveTheFrameLimitEndsItsConnectionWithinTheCloseLimit) {
  zt_core::log::ScopedCapture capture{"kestrelia", Level::Debug};
  FakeWsServer server;
  ScopedEnv url{"DATASOURCE_WS_URL", server.url()};
  // The filler alone, 17,000,000 bytes, exceeds the limit of 16,777,216.
  const std::string oversized = R"(["a|b|c|Normalized",{"start":"2","v":")" + std::string(17'000'000, 'x') + R"("}])";
  // The first row shows the connection worked before the oversized one. After that the fake leaves
  // the close frame unanswered yet writes a row every 5 ms, so the connection does not look idle.
  server.script_next({WsStep::text(std::string{kRow1}), WsStep::text(oversized), WsStep::silence(),
                      WsStep::repeat(std::string{kRow2}, 5ms)});
  server.script_default({WsStep::text(std::string{kRow3})});
  DataSourceConfig config;
  // 60 s is longer than the 10 s next() waits, so if only the idle limit ended the connection,
  // next() would throw.
  config.idle_timeout = 60s;
  config.close_timeout = 200ms;
  auto stream = subscribe(config);
  ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
  EXPECT_EQ(next(*stream), "a|b|c|Normalized 1");
  EXPECT_EQ(next(*stream), "absent");
  // Row 3 comes straight after "absent": none of the "start" 2 rows written behind the oversized
  // message reaches the consumer.
  EXPECT_EQ(next(*stream), "a|b|c|Normalized 3");
  const auto& records = capture.sink().records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& record) {
    return record.level == Level::Warn &&
           record.text() == "Connection closed: the peer sent a message larger than the limit of 16777216 bytes";
  }));
}

TEST(PersistentStream, UsesTheBuiltInEndpointWhenTheVariableIsUnset) {
  ScopedEnv unset{"DATASOURCE_WS_URL", std::nullopt};
  EXPECT_EQ(kestrelia::datasource::ws_url().value_or("?"), "wss://stream.data.kestrelia.io");
  FakeWsServer server;
  server.script_next({WsStep::text(std::string{kRow1})});
  // Points the built-in host name at the fake, so the default address is exercised without leaving
  // the machine.
  zt_testing::ScopedEndpoints endpoints{"stream.data.kestrelia.io=" + server.url()};
  auto stream = subscribe();
  ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
  EXPECT_EQ(next(*stream), "a|b|c|Normalized 1");
}

// An address that cannot be the stream's names the variable and its value; the built-in one, unreachable while the
// variable is unset, names the variable as well as KESTRELIA_ENDPOINTS.
TEST(PersistentStream, AnAddressThatCannotBeTheStreamsNamesTheVariable) {
  const std::string nowhere = fmt::format("ws://127.0.0.1:{}", zt_testing::refused_port());
  struct Case {
    std::optional<std::string> value;
    std::string message;
  };
  // An empty value is reported as set but naming no address, unlike an unset variable, which
  // selects the built-in address. Port 65545 is 65536 + 9, so a parser that cut it to 16 bits
  // would take it for port 9 and miss the error.
  const Case cases[] = {
      {"", "Failed to connect: DATASOURCE_WS_URL is set to \"\", which names no address: set it to your service's "
           "address, or unset it to use wss://stream.data.kestrelia.io"},
      {"127.0.0.1:9", "Failed to connect: DATASOURCE_WS_URL \"127.0.0.1:9\" has no scheme: write it as "
                      "wss://127.0.0.1:9, or ws://127.0.0.1:9 for a service on this machine"},
      {"https://127.0.0.1:9", "Failed to connect: DATASOURCE_WS_URL \"https://127.0.0.1:9\" has the scheme "
                              "\"https\": it takes wss, or ws for a service on this machine"},
      {"ws://127.0.0.1:65545", "Failed to connect: DATASOURCE_WS_URL \"ws://127.0.0.1:65545\" has the port "
                               "\"65545\", which is no port: a port is a whole number from 1 to 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScopedEnv url{"DATASOURCE_WS_URL", c.value};
    auto stream = subscribe();
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().to_string(), c.message);
  }
  ScopedEnv unset{"DATASOURCE_WS_URL", std::nullopt};
  zt_testing::ScopedEndpoints endpoints{"stream.data.kestrelia.io=" + nowhere};
  auto stream = subscribe();
  ASSERT_FALSE(stream.has_value());
  // Only the ending is compared, because the text before it describes the failed connection, whose
  // port is picked at run time.
  EXPECT_TRUE(stream.error().to_string().ends_with(
      " (DATASOURCE_WS_URL is not set, so the market-data stream was looked for at wss://stream.data.kestrelia.io: "
      "set it to your service's address)"))
      << stream.error().to_string();
}
