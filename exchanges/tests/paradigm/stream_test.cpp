// The Paradigm private stream: its JSON-RPC frames, its URL (the key encoded into the query and kept out of
// base_url, the debug text and every log line), the connection against the fake websocket server with the
// heartbeat as its first frame and its beats, the position stream that has ended from the start, and the
// listener factory's row.
#include <gtest/gtest.h>

#include "paradigm/fake_paradigm.hpp"
#include "zt_core/log.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/paradigm/future_spread_dashboard/ws/message_builder.hpp"
#include "zt_exchanges/paradigm/future_spread_dashboard/ws/private/client.hpp"
#include "zt_testing/fake_ws_server.hpp"

namespace paradigm_test {
namespace {

using namespace std::chrono_literals;
using namespace zt_core::domain::exchanges::entities;
namespace ws = zt_exchanges::paradigm::future_spread_dashboard::ws;
using ws::message_builder::MessageBuilderFutureSpreadDashboard;
using ws::private_::client::Client;
using ws::private_::client::WsClientConfig;
using zt_core::block_on;
using zt_core::client::ws::Frame;
using zt_core::client::ws::messages::Confirmation;
using zt_core::client::ws::messages::SubscriptionMessage;
using zt_core::client::ws::models::HeartbeatSettings;
using zt_core::client::ws::models::Retries;
using zt_core::domain::exchanges::common::WebsocketError;
using zt_testing::FakeWsServer;
using zt_testing::WsFrame;

constexpr std::string_view kHeartbeat = R"({"id":1,"jsonrpc":"2.0","method":"heartbeat"})";
// A key that would split the query, were it not encoded.
constexpr std::string_view kAwkwardKey = "k&ey= 1";
constexpr std::string_view kEncodedKey = "k%26ey%3D%201";

TEST(ParadigmStreamFrames, AreCompactJsonRpcWithoutCredentials) {
  const MessageBuilderFutureSpreadDashboard builder{"wss://h/v1/fs?api-key=secret-key"};
  EXPECT_EQ(builder.build_heartbeat(), Frame::text(std::string{kHeartbeat}));
  EXPECT_EQ(kHeartbeat.size(), 45u);
  EXPECT_EQ(builder.build_auth(), builder.build_heartbeat());
  const SubscriptionMessage quoted{R"(a"b\c)", entities::CurrencyPair::make("BTC", "USD"), {{"x", "1"}}};
  EXPECT_EQ(builder.build_subscription(quoted).payload,
            R"({"jsonrpc":"2.0","method":"subscribe","params":{"channel":"a\"b\\c"}})");
  EXPECT_EQ(builder.build_subscription(SubscriptionMessage{R"(a"b\c)", {}, {}}), builder.build_subscription(quoted));
  EXPECT_EQ(builder.build_unsubscription(quoted).payload,
            R"({"jsonrpc":"2.0","method":"unsubscribe","params":{"channel":"a\"b\\c"}})");
  EXPECT_EQ(block_on(builder.build_endpoint()).value(), "wss://h/v1/fs?api-key=secret-key");

  const SubscriptionMessage orders{"orders", {}, {}};
  EXPECT_EQ(builder.verify_subscription(orders, Frame::text(R"({"jsonrpc":"2.0","result":{"channel":"orders"}})")),
            Confirmation::Confirmed);
  EXPECT_EQ(builder.verify_subscription(
                orders, Frame::text(R"({"jsonrpc":"2.0","params":{"channel":"orders"},"error":{"code":-1}})")),
            Confirmation::Refused);
  EXPECT_EQ(builder.verify_subscription(orders, Frame::text(R"({"jsonrpc":"2.0","result":{"channel":"rfq"}})")),
            Confirmation::NotMine);
  EXPECT_EQ(builder.verify_subscription(orders, Frame::text(std::string{kHeartbeat})), Confirmation::NotMine);
}

TEST(ParadigmStreamFrames, TheUrlCarriesTheKeyEncodedAndDemoHasNone) {
  EXPECT_EQ(ws::private_::client::endpoint_of(entities::Environment::Mainnet, kAwkwardKey).value(),
            "wss://ws.api.fs.prod.paradigm.trade/v1/fs?api-key=" + std::string{kEncodedKey} +
                "&cancel_on_disconnect=false");
  EXPECT_TRUE(ws::private_::client::endpoint_of(entities::Environment::Testnet, "k")->starts_with(
      "wss://ws.api.fs.testnet.paradigm.trade/v1/fs?"));
  EXPECT_FALSE(ws::private_::client::endpoint_of(entities::Environment::Demo, "k").has_value());
}

class ParadigmStream : public ::testing::Test {
 protected:
  WsClientConfig config(std::optional<HeartbeatSettings> heartbeat = std::nullopt) const {
    WsClientConfig c;
    c.subscription = {Retries::of(1), 20ms, 1s};
    c.heartbeat = heartbeat;
    c.api_key = std::string{kAwkwardKey};
    c.api_secret = kSecret;
    return c;
  }

  FakeWsServer server_;
  zt_testing::ScopedEndpoints endpoints_{"ws.api.fs.prod.paradigm.trade=" + server_.url()};
};

TEST_F(ParadigmStream, ConnectsWithTheHeartbeatFirstAndBeats) {
  zt_core::log::ScopedCapture capture;
  HeartbeatSettings beat;
  beat.period = 50ms;
  beat.idle_periods = 0;
  auto client = block_on(Client::create(config(beat)));
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  ASSERT_TRUE(server_.wait_for([](const FakeWsServer& s) {
    return !s.connections().empty() && s.connections()[0].messages().size() >= 3 &&
           s.connections()[0].count(WsFrame::Kind::Ping) >= 2;
  }));
  const auto connection = server_.connections().at(0);
  EXPECT_EQ(connection.target, "/v1/fs?api-key=" + std::string{kEncodedKey} + "&cancel_on_disconnect=false");
  for (const std::string& message : connection.messages()) EXPECT_EQ(message, kHeartbeat);

  EXPECT_EQ((*client)->client_id(), "paradigm-future_spread_dashboard-websocket-private");
  EXPECT_EQ((*client)->exchange(), Exchange::ParadigmFutureSpreadDashboard);
  const std::string base = block_on((*client)->base_url()).value();
  EXPECT_EQ(base, server_.url() + "/v1/fs");
  EXPECT_EQ((*client)->debug().find(kEncodedKey), std::string::npos);
  EXPECT_NE((*client)->debug().find("/v1/fs?api-key=***"), std::string::npos) << (*client)->debug();
  for (const std::string& line : capture.sink().texts()) {
    EXPECT_EQ(line.find(kEncodedKey), std::string::npos) << line;
    EXPECT_EQ(line.find(kAwkwardKey), std::string::npos) << line;
  }
}

TEST_F(ParadigmStream, HandsOutPositionStreamsThatHaveEndedAndKeepsTheConnection) {
  auto named = config();
  named.client_id = "";
  auto client = block_on(Client::create(std::move(named)));
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  EXPECT_EQ((*client)->client_id(), "");
  ASSERT_TRUE(server_.wait_for([](const FakeWsServer& s) {
    return !s.connections().empty() && s.connections()[0].first_message().has_value();
  }));
  for (int i = 0; i < 2; ++i) {
    auto positions = block_on((*client)->listen_unified_positions());
    ASSERT_TRUE(positions.has_value());
    auto first = block_on(zt_core::with_timeout(5s, positions->recv()));
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->has_value());
  }
  EXPECT_EQ(server_.connections().size(), 1u);
  EXPECT_TRUE(server_.connections()[0].open);
  EXPECT_EQ(server_.connections()[0].messages(), std::vector<std::string>{std::string{kHeartbeat}});
}

TEST_F(ParadigmStream, RefusesDemoAndReportsAStreamItCannotReach) {
  auto demo = config();
  demo.environment = entities::Environment::Demo;
  auto refused = block_on(Client::create(std::move(demo)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<WebsocketError::InitialBaseUrl>(refused.error().variant()));
  EXPECT_TRUE(server_.upgrades().empty());

  zt_testing::ScopedEndpoints nowhere{"ws.api.fs.prod.paradigm.trade=ws://127.0.0.1:" +
                                      std::to_string(zt_testing::refused_port())};
  auto once = config();
  once.reconnect.exit_if_first_connect_fails = true;
  auto unreachable = block_on(Client::create(std::move(once)));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(std::holds_alternative<WebsocketError::WebsocketClient>(unreachable.error().variant()));
  EXPECT_TRUE(unreachable.error().to_string().starts_with("Websocket client: "));
}

TEST_F(ParadigmStream, TheUnifiedPositionListenerBuildsIt) {
  EXPECT_TRUE(zt_exchanges::client::Client::serves_positions(Exchange::ParadigmFutureSpreadDashboard));
  auto credentials = ExchangeCredentials::create(
      Exchange::ParadigmFutureSpreadDashboard, ApiCredentials{std::string{kAwkwardKey}, kSecret, Environment::Mainnet});
  ASSERT_TRUE(credentials.has_value());
  auto listener = block_on(zt_exchanges::client::Client::unified_position_listener(
      *credentials, "desk-7", {Retries::of(1), 20ms, 1s}, {}, HeartbeatSettings{Retries::of(0)},
      zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(listener.has_value()) << listener.error().to_string();
  EXPECT_EQ((*listener)->client_id(), "desk-7");
  auto positions = block_on((*listener)->listen_unified_positions());
  ASSERT_TRUE(positions.has_value());
  EXPECT_FALSE(block_on(zt_core::with_timeout(5s, positions->recv())).value().has_value());
  ASSERT_TRUE(server_.wait_for_connections(1));
}

}  // namespace
}  // namespace paradigm_test
