// The exchange websocket client against the fake websocket server: first connection and its retries, a failing
// endpoint, reconnection with re-authentication and re-subscription, heartbeats, confirmation of subscriptions,
// lossless fan-out, the end of every task with the client, and no secret in any log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "zt_core/client/ws/exchange_client.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/fake_ws_server.hpp"
#include "zt_testing/reference_signers.hpp"
#include "zt_testing/support.hpp"

namespace ws_exchange_client_test {

using namespace std::chrono_literals;
using zt_core::client::ws::ExchangeClientError;
using zt_core::client::ws::Frame;
using zt_core::client::ws::Received;
using zt_core::client::ws::Reconnected;
using zt_core::client::ws::exchange_client::ExchangeClient;
using zt_core::client::ws::messages::Confirmation;
using zt_core::client::ws::messages::SubscriptionMessage;
using zt_core::client::ws::models::HeartbeatSettings;
using zt_core::client::ws::models::ReconnectOptions;
using zt_core::client::ws::models::Retries;
using zt_core::client::ws::models::SubscriptionSettings;
using zt_testing::FakeWsServer;
using zt_testing::WsFrame;
using zt_testing::WsStep;
using Level = zt_core::log::Level;

namespace {

constexpr std::string_view kApiKey = "api-key-5d1f0c2b";
constexpr std::string_view kSecret = "secret-9a7e44c1";
constexpr std::string_view kName = "test-private";

using Incoming = zt_core::sync::fanout::Receiver<Received>;

// The payload of a frame received, or what a reconnection is told as: "reconnected 2".
std::string text_of(const Received& received) {
  if (const auto* reconnected = std::get_if<Reconnected>(&received))
    return "reconnected " + std::to_string(reconnected->connection);
  return std::get<Frame>(received).payload;
}

// The next data frame, the reconnections before it passed over; nothing when none comes within `limit`.
std::optional<Frame> next_frame(Incoming& incoming, std::chrono::milliseconds limit = 5s) {
  for (;;) {
    auto received = zt_core::block_on(zt_core::with_timeout(limit, incoming.recv()));
    if (!received || !*received) return std::nullopt;
    if (const auto* frame = std::get_if<Frame>(&**received)) return *frame;
  }
}

// What the builder shares with the test: where to connect, how often it was asked, and whether to fail.
struct Endpoint {
  std::mutex mutex;
  std::string base;          // ws://127.0.0.1:<port>
  int calls = 0;
  int failures_left = 0;     // build_endpoint fails this many times first
  std::string last_listen_key;
  std::string last_token;
};

std::string auth_text(std::string_view expires) {
  return "GET/realtime" + std::string{expires};
}

// A builder in the shape of a real private stream: a fresh listen key in the path and a token in the query on
// every attempt, a signed login frame, JSON requests and replies that name their topic.
struct TestBuilder {
  std::shared_ptr<Endpoint> endpoint = std::make_shared<Endpoint>();
  std::shared_ptr<int> alive = std::make_shared<int>(0);  // use_count tells how many copies still exist

  asio::awaitable<zt_core::Result<std::string>> build_endpoint() const {
    std::lock_guard lock{endpoint->mutex};
    ++endpoint->calls;
    if (endpoint->failures_left > 0) {
      --endpoint->failures_left;
      co_return zt_core::fail("listen key request refused");
    }
    endpoint->last_listen_key = "listenkey" + std::to_string(endpoint->calls) + "x7Fq29LmZpW3c8Rt";
    endpoint->last_token = "tok" + std::to_string(endpoint->calls) + "Qz81";
    co_return endpoint->base + "/ws/" + endpoint->last_listen_key + "?token=" + endpoint->last_token +
        "&[connectId=c1]";
  }
  Frame build_auth() const {
    const std::string expires = "1700000000000";
    return Frame::text(R"({"op":"auth","args":[")" + std::string{kApiKey} + R"(",")" + expires + R"(",")" +
                       zt_testing::hmac_sha256_hex(kSecret, auth_text(expires)) + R"("]})");
  }
  Frame build_subscription(const SubscriptionMessage& m) const {
    return Frame::text(R"({"op":"subscribe","args":[")" + m.topic + R"("]})");
  }
  Frame build_unsubscription(const SubscriptionMessage& m) const {
    return Frame::text(R"({"op":"unsubscribe","args":[")" + m.topic + R"("]})");
  }
  Frame build_heartbeat() const { return Frame::text(R"({"op":"ping"})"); }
  static Confirmation verdict(std::string_view op, const SubscriptionMessage& m, const Frame& f) {
    const std::string mine = R"({"op":")" + std::string{op} + R"(","topic":")" + m.topic + R"(","success":)";
    if (f.payload == mine + "true}") return Confirmation::Confirmed;
    if (f.payload == mine + "false}") return Confirmation::Refused;
    return Confirmation::NotMine;
  }
  Confirmation verify_subscription(const SubscriptionMessage& m, const Frame& f) const {
    return verdict("subscribe", m, f);
  }
  Confirmation verify_unsubscription(const SubscriptionMessage& m, const Frame& f) const {
    return verdict("unsubscribe", m, f);
  }
};
static_assert(zt_core::client::ws::messages::MessageBuilder<TestBuilder>);

using Client = ExchangeClient<TestBuilder>;

SubscriptionMessage topic(std::string name) { return SubscriptionMessage{std::move(name), {"BTC", "USDT"}, {}}; }

std::string reply(std::string_view op, std::string_view topic, bool success) {
  return R"({"op":")" + std::string{op} + R"(","topic":")" + std::string{topic} + R"(","success":)" +
         (success ? "true}" : "false}");
}

// How the fake exchange answers each request, per topic: "ack", "refuse", "silent", "refuse-once" (refuses the
// first request, confirms the next), "other-then-ack" (someone else's reply and a data frame first).
class FakeExchange {
 public:
  // The responder holds the behaviour by shared pointer: the server may still answer while this object goes.
  explicit FakeExchange(FakeWsServer& server) {
    server.respond([state = state_](const WsFrame& frame, std::size_t) { return state->answer(frame.payload); });
  }
  void behave(std::string topic, std::string how) {
    std::lock_guard lock{state_->mutex};
    state_->behaviour[std::move(topic)] = std::move(how);
  }

 private:
  struct State {
    std::vector<WsStep> answer(const std::string& payload) {
      std::lock_guard lock{mutex};
      for (std::string_view op : {"subscribe", "unsubscribe"}) {
        const std::string prefix = R"({"op":")" + std::string{op} + R"(","args":[")";
        if (!payload.starts_with(prefix)) continue;
        const std::string name = payload.substr(prefix.size(), payload.size() - prefix.size() - 3);
        const std::string how = behaviour.contains(name) ? behaviour[name] : "ack";
        const int seen = ++requests[std::string{op} + name];
        if (how == "silent") return {};
        if (how == "refuse" || (how == "refuse-once" && seen == 1)) return {WsStep::text(reply(op, name, false))};
        if (how == "other-then-ack")
          return {WsStep::text(reply(op, "someone-else", true)), WsStep::text(R"({"data":1})"),
                  WsStep::text(reply(op, name, true))};
        return {WsStep::text(reply(op, name, true))};
      }
      return {};
    }

    std::mutex mutex;
    std::map<std::string, std::string> behaviour;
    std::map<std::string, int> requests;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Fast settings, so that a test never waits for the defaults.
SubscriptionSettings quick_subscriptions() { return {Retries::of(2), 20ms, 500ms}; }
ReconnectOptions quick_reconnects(int attempts = 5) {
  ReconnectOptions options;
  options.retry_delays = [attempts] { return std::vector<std::chrono::steady_clock::duration>(attempts, 20ms); };
  options.connect_timeout = 2s;
  return options;
}

zt_core::Result<Client, ExchangeClientError> connect(const TestBuilder& builder, ReconnectOptions options = quick_reconnects(),
                                                     std::optional<HeartbeatSettings> heartbeat = std::nullopt,
                                                     SubscriptionSettings subscriptions = quick_subscriptions()) {
  return zt_core::block_on(Client::create(std::string{kName}, builder, std::move(options), subscriptions, heartbeat));
}

zt_core::Result<void, ExchangeClientError> subscribe(const Client& client, std::vector<SubscriptionMessage> list) {
  return zt_core::block_on(client.subscribe(list));
}

std::size_t count_lines(const zt_core::log::CaptureSink& sink, std::string_view text) {
  const auto texts = sink.texts();
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

// The request of the "pending" subscription has reached the server.
bool sent_pending(const FakeWsServer& server) {
  const auto messages = server.connections().at(0).messages();
  return std::count(messages.begin(), messages.end(), R"({"op":"subscribe","args":["pending"]})") == 1;
}

TestBuilder builder_for(const FakeWsServer& server) {
  TestBuilder builder;
  builder.endpoint->base = server.url();
  return builder;
}

}  // namespace

TEST(WsExchangeClient, FirstConnectionIsRetriedAlongTheScheduleThenFails) {
  struct Case {
    std::string_view name;
    std::size_t refusals;
    bool exit_if_first_fails;
    bool connects;
    std::size_t upgrades;
  };
  const Case cases[] = {
      {"third attempt succeeds", 2, false, true, 3},
      {"all six refused", 6, false, false, 6},
      {"no retry when told", 1, true, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zt_core::log::ScopedCapture capture{"zt_core::client::ws", Level::Debug};
    FakeWsServer server;
    server.refuse_next(c.refusals, 503);
    auto builder = builder_for(server);
    int failures = 0;
    auto options = quick_reconnects();
    options.exit_if_first_connect_fails = c.exit_if_first_fails;
    options.on_connect_fail_callback = [&failures] { ++failures; };
    auto client = connect(builder, options);
    ASSERT_EQ(client.has_value(), c.connects);
    EXPECT_EQ(server.upgrades().size(), c.upgrades);
    EXPECT_EQ(builder.endpoint->calls, static_cast<int>(c.upgrades));  // a fresh endpoint for every attempt
    EXPECT_EQ(failures, static_cast<int>(c.refusals < c.upgrades ? c.refusals : c.upgrades));
    const std::string failed = "[test-private] (establish) Failed to connect to the websocket server at " +
                               server.url() + "/ws/***?token=***&[connectId=***";
    EXPECT_EQ(count_lines(capture.sink(), failed), std::min(c.refusals, c.upgrades));
    if (!c.connects) {
      EXPECT_TRUE(client.error().to_string().starts_with("Websocket error: the websocket upgrade with 127.0.0.1:"))
          << client.error().to_string();
      continue;
    }
    // The upgrade carried the endpoint of the last attempt byte for byte, literal brackets included.
    EXPECT_EQ(server.upgrades().back().target,
              "/ws/" + builder.endpoint->last_listen_key + "?token=" + builder.endpoint->last_token + "&[connectId=c1]");
  }
}

TEST(WsExchangeClient, AFailedEndpointIsAFailedAttemptAndNeverAUrl) {
  FakeWsServer server;
  auto builder = builder_for(server);
  builder.endpoint->failures_left = 2;
  int failures = 0;
  auto options = quick_reconnects();
  options.on_connect_fail_callback = [&failures] { ++failures; };
  auto client = connect(builder, options);
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(server.upgrades().size(), 1u);  // nothing was dialled for the two failures

  builder.endpoint->failures_left = 100;
  auto never = connect(builder, options);
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(never.error().to_string(),
            "Websocket error: the endpoint could not be built: listen key request refused");
}

TEST(WsExchangeClient, AuthenticatesFirstAndAfterAReconnectionResendsOnlyConfirmedSubscriptions) {
  zt_core::log::ScopedCapture capture{"zt_core::client::ws", Level::Debug};
  FakeWsServer server;
  FakeExchange exchange{server};
  exchange.behave("timed-out", "silent");
  auto builder = builder_for(server);
  int disconnects = 0;
  auto options = quick_reconnects();
  options.on_disconnect_callback = [&disconnects] { ++disconnects; };
  auto client = connect(builder, options);
  ASSERT_TRUE(client.has_value()) << client.error().to_string();

  ASSERT_TRUE(subscribe(*client, {topic("order"), topic("position")}).has_value());
  ASSERT_FALSE(subscribe(*client, {topic("timed-out")}).has_value());
  ASSERT_TRUE(server.send(1, WsStep::drop()));
  ASSERT_TRUE(server.wait_for([](const FakeWsServer& s) {
    return s.connections().size() == 2 && s.connections()[1].messages().size() == 3;
  }));
  const auto first = server.connections()[0].messages();
  const auto second = server.connections()[1].messages();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], builder.build_auth().payload);
  // The fake checks the login as the exchange would, with its own signer.
  EXPECT_NE(first[0].find(zt_testing::hmac_sha256_hex(kSecret, auth_text("1700000000000"))), std::string::npos);
  EXPECT_EQ(second[0], builder.build_auth().payload);
  EXPECT_EQ(std::set<std::string>(second.begin() + 1, second.end()),
            (std::set<std::string>{R"({"op":"subscribe","args":["order"]})",
                                   R"({"op":"subscribe","args":["position"]})"}));
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(builder.endpoint->calls, 2);  // the reconnection asked for a fresh listen key
  EXPECT_NE(server.connections()[1].target.find(builder.endpoint->last_listen_key), std::string::npos);
  EXPECT_TRUE(capture.sink().contains("[test-private] (establish) Sent a subscription message: SubscriptionMessage { "
                                      "topic: \"order\", currency_pair: CurrencyPair { base: \"BTC\", quote: \"USDT\" }, "
                                      "params: {} }"));
  EXPECT_EQ(count_lines(capture.sink(), "[test-private] Sent authentication"), 2u);
}

TEST(WsExchangeClient, ConfirmationIsJudgedByTheBuilder) {
  struct Case {
    std::string_view how;
    std::optional<std::string_view> error;  // nullopt: confirmed
    std::size_t requests;                   // how many times the request went out
  };
  const Case cases[] = {
      {"ack", std::nullopt, 1},
      {"other-then-ack", std::nullopt, 1},  // someone else's reply and a data frame are not mine
      {"refuse-once", std::nullopt, 2},     // re-sent after the refusal, then confirmed
      {"refuse", "Subscription to 'x' was refused: {\"op\":\"subscribe\",\"topic\":\"x\",\"success\":false}", 3},
      {"silent", "Timeout after 500ms when subscribing to 'x'", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    FakeWsServer server;
    FakeExchange exchange{server};
    exchange.behave("x", std::string{c.how});
    auto client = connect(builder_for(server));
    ASSERT_TRUE(client.has_value()) << client.error().to_string();
    auto outcome = subscribe(*client, {topic("x")});
    EXPECT_EQ(outcome.has_value(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(outcome.error().to_string(), *c.error);
    }
    EXPECT_EQ(client->subscriptions().size(), c.error ? 0u : 1u);
    ASSERT_TRUE(server.wait_for(
        [&](const FakeWsServer& s) { return s.connections()[0].messages().size() >= c.requests + 1; }));
    EXPECT_EQ(server.connections()[0].messages().size(), c.requests + 1);  // the login, then the requests
  }
}

TEST(WsExchangeClient, TheRecordedSetDecidesWhatMaySubscribeAndUnsubscribe) {
  FakeWsServer server;
  FakeExchange exchange{server};
  auto client = connect(builder_for(server));
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  const auto sent = [&] { return server.connections()[0].messages().size(); };

  EXPECT_EQ(zt_core::block_on(client->unsubscribe(std::vector{topic("a")})).error().to_string(),
            "Topic 'a' has not been subscribed before");
  ASSERT_TRUE(subscribe(*client, {topic("a")}).has_value());
  const std::size_t before = sent();
  // The same message twice in one list: the first is confirmed, the second refused by the set, unsent.
  EXPECT_EQ(subscribe(*client, {topic("b"), topic("b")}).error().to_string(), "Topic 'b' is already subscribed");
  EXPECT_EQ(sent(), before + 1);
  // Listeners sharing a subscription treat a recorded one as done.
  EXPECT_TRUE(zt_core::block_on(client->subscribe_shared(std::vector{topic("a"), topic("b")})).has_value());
  EXPECT_EQ(sent(), before + 1);
  ASSERT_TRUE(zt_core::block_on(client->unsubscribe(std::vector{topic("a")})).has_value());
  EXPECT_EQ(client->subscriptions(), std::vector{topic("b")});
}

TEST(WsExchangeClient, BeatsAndAnswersServerPingsUntilTheServerCloses) {
  zt_core::log::ScopedCapture capture{"zt_core::client::ws", Level::Debug};
  FakeWsServer server;
  auto builder = builder_for(server);
  auto client = connect(builder, quick_reconnects(), HeartbeatSettings{Retries::of(5), 10ms, 10s, 40ms});
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  ASSERT_TRUE(server.wait_for([](const FakeWsServer& s) {
    const auto record = s.connections()[0];
    const auto messages = record.messages();
    return record.count(WsFrame::Kind::Ping) >= 3 && std::count(messages.begin(), messages.end(), R"({"op":"ping"})") >= 3;
  }));
  ASSERT_TRUE(server.send(1, WsStep::ping("abc")));
  // Beast echoes the payload on its own; the client's own answer is an empty pong.
  EXPECT_TRUE(server.wait_for([](const FakeWsServer& s) {
    const auto pongs = s.connections()[0].pongs();
    return std::count(pongs.begin(), pongs.end(), "") >= 1 && std::count(pongs.begin(), pongs.end(), "abc") >= 1;
  }));
  EXPECT_TRUE(zt_testing::wait_until([&] { return capture.sink().contains("[test-private] Sent heartbeat: Pong frame"); }));
  EXPECT_TRUE(capture.sink().contains("[test-private] Received Ping frame"));

  ASSERT_TRUE(server.send(1, WsStep::close()));
  ASSERT_TRUE(zt_testing::wait_until(
      [&] { return capture.sink().contains("[test-private]: Websocket stream closed successfully"); }));
  EXPECT_EQ(subscribe(*client, {topic("late")}).error().to_string(), "Send error: sending on a closed channel");
  // The heartbeat ends with the writer instead of failing once per interval from then on.
  const std::string stopped = "[test-private]: Heartbeat stopped: sending on a closed channel";
  ASSERT_TRUE(zt_testing::wait_until([&] { return count_lines(capture.sink(), stopped) == 1; }));
  EXPECT_FALSE(zt_testing::wait_until([&] { return count_lines(capture.sink(), stopped) > 1; }, 300ms));
}

// A subscription sent again after a reconnection is read back like the first one: a refusal (or silence) is said
// quoting the exchange and tried again on a new connection along the reconnect schedule, and the stream counts
// as back only once the exchange has accepted it; the next push then arrives.
TEST(WsExchangeClient, ASubscriptionRefusedAfterAReconnectionIsSaidAndTriedAgain) {
  struct Case {
    std::string_view how;
    std::string line;
  };
  const Case cases[] = {
      {"refuse",
       "[test-private] After a reconnection the exchange refused the subscription to topic 'position': "
       R"({"op":"subscribe","topic":"position","success":false}; reconnecting to subscribe again)"},
      {"silent",
       "[test-private] After a reconnection the exchange did not answer the subscription to topic 'position' within "
       "500ms; reconnecting to subscribe again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    zt_core::log::ScopedCapture capture{"zt_core::client::ws", Level::Info};
    FakeWsServer server;
    FakeExchange exchange{server};
    auto options = quick_reconnects();
    options.reconnect_on_close_frame = true;
    options.keep_reconnecting = zt_core::utils::BackoffPolicy{10ms, 40ms, 1h};
    auto connects = std::make_shared<std::atomic<int>>(0);
    options.on_connect_callback = [connects] { ++*connects; };
    auto client = connect(builder_for(server), options);
    ASSERT_TRUE(client.has_value()) << client.error().to_string();
    ASSERT_TRUE(subscribe(*client, {topic("order"), topic("position")}).has_value());
    EXPECT_EQ(connects->load(), 1);
    auto frames = client->receiver();

    exchange.behave("position", std::string{c.how});
    ASSERT_TRUE(server.send(1, WsStep::close(1001, "going away")));
    // The refused connection is replaced, and the next one asks again.
    ASSERT_TRUE(server.wait_for([](const FakeWsServer& s) {
      return s.connections().size() >= 3 && s.connections()[2].messages().size() == 3;
    }));
    EXPECT_TRUE(zt_testing::wait_until([&] { return capture.sink().contains(c.line); }));
    EXPECT_EQ(connects->load(), 1);  // never said to be back while the exchange refuses

    exchange.behave("position", "ack");
    ASSERT_TRUE(zt_testing::wait_until([&] { return connects->load() == 2; }));
    const std::size_t last = server.connections().size();
    EXPECT_TRUE(server.connections().back().open);
    ASSERT_TRUE(server.send(last, WsStep::text(R"({"data":"after"})")));
    bool delivered = false;
    for (int i = 0; i < 100 && !delivered; ++i) {
      auto frame = next_frame(frames);
      ASSERT_TRUE(frame.has_value());
      delivered = frame->payload == R"({"data":"after"})";
    }
    EXPECT_TRUE(delivered);
    EXPECT_EQ(server.connections().size(), last);  // accepted: no further reconnection
  }
}

// A connection lost while its re-sent subscription waits for an answer takes that wait with it: the peer closes
// four connections as the subscription arrives and accepts it on the fifth, with waits between them longer than the
// subscription time-out. No time-out is said of a connection that is gone, and the reconnection is told once, when
// the subscription has been accepted.
TEST(WsExchangeClient, ALostConnectionsSubscriptionWaitEndsWithIt) {
  zt_core::log::ScopedCapture capture{"zt_core::client::ws", Level::Info};
  FakeWsServer server;
  server.respond([](const WsFrame& frame, std::size_t connection) -> std::vector<WsStep> {
    if (frame.payload != R"({"op":"subscribe","args":["position"]})") return {};
    if (connection >= 2 && connection <= 5) return {WsStep::close(1001, "going away")};
    return {WsStep::text(reply("subscribe", "position", true))};
  });
  auto options = quick_reconnects();
  options.reconnect_on_close_frame = true;
  options.keep_reconnecting = zt_core::utils::BackoffPolicy{250ms, 250ms, 1h};
  auto connects = std::make_shared<std::atomic<int>>(0);
  options.on_connect_callback = [connects] { ++*connects; };
  auto client = connect(builder_for(server), options, std::nullopt, SubscriptionSettings{Retries::of(2), 20ms, 100ms});
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  ASSERT_TRUE(subscribe(*client, {topic("position")}).has_value());
  auto incoming = client->receiver();

  ASSERT_TRUE(server.send(1, WsStep::close(1001, "going away")));
  ASSERT_TRUE(zt_testing::wait_until([&] { return connects->load() == 2; }, 10s));
  EXPECT_EQ(server.connections().size(), 6u);
  EXPECT_FALSE(capture.sink().contains("did not answer the subscription")) << "a lost connection's timer fired";
  EXPECT_FALSE(capture.sink().contains("After a reconnection"));
  // Told right behind the answer that made it; the refused connections never were.
  std::vector<std::string> told;
  while (told.empty() || !told.back().starts_with("reconnected")) {
    auto received = zt_core::block_on(zt_core::with_timeout(5s, incoming.recv()));
    ASSERT_TRUE(received && *received) << ::testing::PrintToString(told);
    told.push_back(text_of(**received));
  }
  EXPECT_EQ(told, (std::vector<std::string>{reply("subscribe", "position", true), "reconnected 6"}));
  EXPECT_FALSE(zt_core::block_on(zt_core::with_timeout(200ms, incoming.recv())).has_value());
}

// For a peer that closes long-lived connections as a matter of course: its close frame is a loss like any other.
TEST(WsExchangeClient, ACloseFrameReconnectsWhenTheOptionsSaySo) {
  FakeWsServer server;
  FakeExchange exchange{server};
  auto builder = builder_for(server);
  auto options = quick_reconnects();
  options.reconnect_on_close_frame = true;
  auto client = connect(builder, options);
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  ASSERT_TRUE(subscribe(*client, {topic("position")}).has_value());
  auto frames = client->receiver();
  for (std::size_t closed = 1; closed <= 2; ++closed) {
    ASSERT_TRUE(server.send(closed, WsStep::close(1000, "max alive time")));
    ASSERT_TRUE(server.wait_for([closed](const FakeWsServer& s) {
      return s.connections().size() == closed + 1 && s.connections()[closed].messages().size() == 2;
    }));
    EXPECT_EQ(server.connections()[closed].messages().at(1), R"({"op":"subscribe","args":["position"]})");
  }
  ASSERT_TRUE(server.send(3, WsStep::text(R"({"data":3})")));
  // The replies to the subscriptions sent again come first, each reconnection right behind the reply that made it.
  std::vector<std::string> told;
  for (int item = 0; item < 5; ++item) {
    auto received = zt_core::block_on(zt_core::with_timeout(5s, frames.recv()));
    ASSERT_TRUE(received && *received);
    told.push_back(text_of(**received));
  }
  const std::string accepted = reply("subscribe", "position", true);
  EXPECT_EQ(told, (std::vector<std::string>{accepted, "reconnected 2", accepted, "reconnected 3", R"({"data":3})"}));
  EXPECT_TRUE(subscribe(*client, {topic("late")}).has_value());
}

// A builder whose exchange can make a connection useless without closing it ("expired" stands for a lapsed key).
struct ExpiringBuilder : TestBuilder {
  std::optional<std::string> reconnect_reason(const Frame& f) const {
    if (f.payload == R"({"event":"expired"})") return std::string{"the key lapsed"};
    return std::nullopt;
  }
};
static_assert(zt_core::client::ws::messages::ReconnectsOn<ExpiringBuilder>);

// The connection replaced on request comes back as after a loss (a fresh endpoint, the subscriptions sent
// again), whether a frame named by the builder or the caller asked; the frame still reaches the receivers.
TEST(WsExchangeClient, ReplacesAConnectionTheExchangeHasMadeUseless) {
  zt_core::log::ScopedCapture capture{"zt_core::client::ws", Level::Debug};
  FakeWsServer server;
  FakeExchange exchange{server};
  ExpiringBuilder builder;
  builder.endpoint->base = server.url();
  auto client = zt_core::block_on(ExchangeClient<ExpiringBuilder>::create(std::string{kName}, builder,
                                                                        quick_reconnects(), quick_subscriptions(),
                                                                        std::nullopt));
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  ASSERT_TRUE(zt_core::block_on(client->subscribe(std::vector{topic("position")})).has_value());
  auto frames = client->receiver();

  ASSERT_TRUE(server.send(1, WsStep::text(R"({"event":"expired"})")));
  ASSERT_TRUE(server.wait_for([](const FakeWsServer& s) {
    return s.connections().size() == 2 && !s.connections()[0].open && s.connections()[1].messages().size() == 2;
  }));
  EXPECT_EQ(server.connections()[1].messages().at(1), R"({"op":"subscribe","args":["position"]})");
  EXPECT_EQ(builder.endpoint->calls, 2);
  auto frame = next_frame(frames);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->payload, R"({"event":"expired"})");
  EXPECT_TRUE(capture.sink().contains("[test-private] the key lapsed: replacing the connection"));
  EXPECT_TRUE(capture.sink().contains(
      "[test-private]: The websocket connection ended: the connection was dropped to be replaced: reconnecting"));
  EXPECT_FALSE(capture.sink().contains("Failed to receive message from the websocket stream"));

  // Another frame changes nothing; the caller's request replaces the connection from any thread.
  ASSERT_TRUE(server.send(2, WsStep::text(R"({"event":"other"})")));
  auto reconnect = client->reconnector();
  std::thread{reconnect}.join();
  ASSERT_TRUE(server.wait_for_connections(3));
  EXPECT_FALSE(server.wait_for_connections(4, 200ms));
  // Once the client is gone, asking does nothing.
  { auto gone = std::move(*client); }
  reconnect();
  EXPECT_FALSE(server.wait_for_connections(4, 200ms));
}

// A live account stream must outlast an outage of any length, and must not dial a peer that drops every
// connection at once in a tight loop.
TEST(WsExchangeClient, AfterALossKeepsReconnectingAlongAGrowingWait) {
  FakeWsServer server;
  FakeExchange exchange{server};
  auto options = quick_reconnects();
  options.keep_reconnecting = zt_core::utils::BackoffPolicy{10ms, 80ms, 1h};
  int disconnects = 0, failures = 0;
  options.on_disconnect_callback = [&disconnects] { ++disconnects; };
  options.on_connect_fail_callback = [&failures] { ++failures; };
  auto client = connect(builder_for(server), options);
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  // Many recorded subscriptions, so that the connection dropped after its login still has some of its greeting
  // queued when the loss is found: none of it may reach the next connection ahead of that one's login.
  std::vector<SubscriptionMessage> topics;
  std::vector<std::string> greeting{builder_for(server).build_auth().payload};
  for (int i = 0; i < 40; ++i) {
    topics.push_back(topic("position" + std::to_string(i)));
    greeting.push_back(R"({"op":"subscribe","args":["position)" + std::to_string(i) + R"("]})");
  }
  ASSERT_TRUE(subscribe(*client, topics).has_value());

  // More refusals than any finite schedule of five, then a peer that drops the connection right after the login.
  server.refuse_next(6, 503);
  server.script_next({WsStep::drop()});
  ASSERT_TRUE(server.send(1, WsStep::drop()));
  ASSERT_TRUE(server.wait_for([&](const FakeWsServer& s) {
    return s.connections().size() == 3 && s.connections()[2].messages().size() >= greeting.size();
  }));
  auto sent = server.connections()[2].messages();
  std::sort(sent.begin() + 1, sent.end());  // the recorded set has no order of its own
  std::sort(greeting.begin() + 1, greeting.end());
  EXPECT_EQ(sent, greeting);
  EXPECT_EQ(failures, 6);
  EXPECT_EQ(disconnects, 2);

  // The waits double up to the cap and stay there: the short-lived second connection did not start them afresh.
  const auto upgrades = server.upgrades();
  ASSERT_EQ(upgrades.size(), 9u);
  const std::vector<std::chrono::milliseconds> least{20ms, 40ms, 80ms, 80ms, 80ms, 80ms, 80ms};
  for (std::size_t i = 0; i < least.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(upgrades[i + 2].at - upgrades[i + 1].at, least[i]);
  }
}

TEST(WsExchangeClient, ReplacesAConnectionThatStaysSilentForThreeHeartbeats) {
  zt_core::log::ScopedCapture capture{"zt_core::client::ws", Level::Error};
  FakeWsServer server;
  auto client = connect(builder_for(server), quick_reconnects(), HeartbeatSettings{Retries::of(5), 10ms, 10s, 40ms});
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  // A peer that sends no data but answers every ping is alive, however long that lasts.
  ASSERT_TRUE(server.wait_for([](const FakeWsServer& s) { return s.connections()[0].count(WsFrame::Kind::Ping) >= 9; }));
  EXPECT_EQ(server.connections().size(), 1u);

  // The next connection reads the login and then nothing more: a peer gone without closing anything.
  server.script_next({WsStep::silence()});
  ASSERT_TRUE(server.send(1, WsStep::drop()));
  ASSERT_TRUE(server.wait_for_connections(3));
  EXPECT_TRUE(zt_testing::wait_until([&] {
    return capture.sink().contains("[test-private]: Failed to receive message from the websocket stream: no frame of "
                                   "any kind for 120ms: the peer is taken for gone");
  }));
}

// A builder whose exchange answers its heartbeat in messages, at the cadence the exchange names.
struct MessagePingBuilder : TestBuilder {
  bool pings_in_messages() const { return true; }
  std::optional<zt_core::client::ws::messages::HeartbeatCadence> heartbeat_cadence() const {
    return zt_core::client::ws::messages::HeartbeatCadence{100ms, 900ms};
  }
};
static_assert(zt_core::client::ws::messages::PingsInMessages<MessagePingBuilder> &&
              zt_core::client::ws::messages::NamesHeartbeat<MessagePingBuilder>);

// An exchange whose application stops answering its pings while its socket layer still answers websocket pings
// is left: a missing application pong counts as silence, at the cadence the exchange named (100 ms + 900 ms here,
// against a configured period of a minute; a shorter limit is within what a loaded two-core machine can hold a
// thread back for).
TEST(WsExchangeClient, AMissingApplicationPongCountsAsSilence) {
  zt_core::log::ScopedCapture capture{"zt_core::client::ws", Level::Error};
  FakeWsServer server;
  auto answering = std::make_shared<std::atomic<bool>>(true);
  server.respond([answering](const WsFrame& frame, std::size_t) -> std::vector<WsStep> {
    if (frame.payload == R"({"op":"ping"})" && *answering) return {WsStep::text(R"({"op":"pong"})")};
    return {};
  });
  MessagePingBuilder builder;
  builder.endpoint->base = server.url();
  auto client = zt_core::block_on(ExchangeClient<MessagePingBuilder>::create(
      std::string{kName}, builder, quick_reconnects(), quick_subscriptions(),
      HeartbeatSettings{Retries::of(5), 10ms, 10s, 60s}));
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  auto frames = client->receiver();  // a listener, as every stream has: the reader never waits for one
  auto app_pings = [](const zt_testing::WsConnectionRecord& c) {
    const auto messages = c.messages();
    return std::count(messages.begin(), messages.end(), R"({"op":"ping"})");
  };
  // Answered: kept over two limits' worth of pings, pinged at the exchange's pace.
  ASSERT_TRUE(server.wait_for([&](const FakeWsServer& s) { return app_pings(s.connections()[0]) > 20; }, 30s));
  EXPECT_EQ(server.connections().size(), 1u);

  *answering = false;  // the socket layer still answers every websocket ping
  ASSERT_TRUE(server.wait_for_connections(2));
  EXPECT_GE(server.connections()[0].count(WsFrame::Kind::Ping), 1u);
  EXPECT_TRUE(zt_testing::wait_until([&] {
    return capture.sink().contains("[test-private]: Failed to receive message from the websocket stream: no message, "
                                   "not even the answer to a ping, for 1s: the peer is taken for gone");
  }));
}

TEST(WsExchangeClient, AGreetingBeforeAnyReceiverWaitsForTheFirstOne) {
  // A server that speaks first (KuCoin's welcome): nothing listens yet when it arrives.
  FakeWsServer server{{.script_start = zt_testing::ScriptStart::Accept}};
  server.script_next({WsStep::text(R"({"type":"welcome"})"), WsStep::text(R"({"type":"next"})")});
  auto client = connect(builder_for(server));
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  ASSERT_TRUE(server.wait_for_connections(1));
  auto frames = client->receiver();
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) {
    auto frame = next_frame(frames);
    ASSERT_TRUE(frame.has_value());
    got.push_back(frame->payload);
  }
  EXPECT_EQ(got, (std::vector<std::string>{R"({"type":"welcome"})", R"({"type":"next"})"}));
}

TEST(WsExchangeClient, ASlowReceiverHoldsTheReaderBackAndLosesNoFrame) {
  constexpr int kFrames = static_cast<int>(zt_core::client::ws::exchange_client::kIncomingCapacity) + 1000;
  FakeWsServer server;
  auto client = connect(builder_for(server));
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  auto fast = client->receiver();
  auto slow = client->receiver();
  std::vector<WsStep> burst;
  for (int i = 0; i < kFrames; ++i) burst.push_back(WsStep::text(std::to_string(i)));
  for (auto& step : burst) ASSERT_TRUE(server.send(1, std::move(step)));

  auto read = [](Incoming& rx, int count) {
    return zt_core::block_on([](Incoming& receiver, int n) -> asio::awaitable<int> {
      int in_order = 0;
      for (int i = 0; i < n; ++i) {
        auto received = co_await receiver.recv();
        if (!received || text_of(*received) != std::to_string(in_order)) co_return in_order;
        ++in_order;
      }
      co_return in_order;
    }(rx, count));
  };
  // The fast receiver gets what the channel holds for the slow one, and then waits with the reader.
  ASSERT_EQ(read(fast, static_cast<int>(zt_core::client::ws::exchange_client::kIncomingCapacity)),
            static_cast<int>(zt_core::client::ws::exchange_client::kIncomingCapacity));
  EXPECT_FALSE(zt_core::block_on(zt_core::with_timeout(200ms, fast.recv())).has_value());
  EXPECT_EQ(read(slow, kFrames), kFrames);
}

TEST(WsExchangeClient, DroppingTheClientStopsEveryTaskAndEndsOperationsInFlight) {
  FakeWsServer server;
  FakeExchange exchange{server};
  exchange.behave("pending", "silent");
  auto builder = builder_for(server);
  const long copies_before = builder.alive.use_count();
  auto subscriptions = quick_subscriptions();
  subscriptions.timeout = 30s;
  auto connected = connect(builder, quick_reconnects(), HeartbeatSettings{Retries::of(5), 10ms, 10s, 20ms}, subscriptions);
  ASSERT_TRUE(connected.has_value()) << connected.error().to_string();
  std::optional<Client> client{std::move(*connected)};
  ASSERT_TRUE(server.wait_for([](const FakeWsServer& s) { return s.connections()[0].count(WsFrame::Kind::Ping) >= 2; }));
  auto pending = std::async(std::launch::async, [&client] { return subscribe(*client, {topic("pending")}); });
  ASSERT_TRUE(server.wait_for(sent_pending));  // the call holds what it needs from here on

  client.reset();
  EXPECT_TRUE(server.wait_for([](const FakeWsServer& s) { return !s.connections()[0].open; }));
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);  // not the 30 s time-out
  EXPECT_FALSE(pending.get().has_value());
  // Every copy of the builder (tasks, connection attempt, on-connect action) is gone with its task.
  EXPECT_TRUE(zt_testing::wait_until([&] { return builder.alive.use_count() == copies_before; }));
  const auto pings = server.connections()[0].count(WsFrame::Kind::Ping);
  EXPECT_EQ(server.connections().size(), 1u);  // and nothing reconnects
  EXPECT_EQ(server.connections()[0].count(WsFrame::Kind::Ping), pings);
}

TEST(WsExchangeClient, AnExhaustedStreamEndsTheReaderAndEveryWait) {
  zt_core::log::ScopedCapture capture{"zt_core::client::ws", Level::Debug};
  auto server = std::make_unique<FakeWsServer>();
  FakeExchange exchange{*server};
  exchange.behave("pending", "silent");
  auto subscriptions = quick_subscriptions();
  subscriptions.timeout = 30s;
  auto client = connect(builder_for(*server), quick_reconnects(2), std::nullopt, subscriptions);
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  auto pending = std::async(std::launch::async, [&client] { return subscribe(*client, {topic("pending")}); });
  ASSERT_TRUE(server->wait_for(sent_pending));
  server.reset();  // gone for good: both reconnection attempts fail

  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get().error().to_string(), "Websocket stream had ended");
  const std::string ended = "[test-private]: Websocket stream had ended: no connection and no further attempt";
  EXPECT_TRUE(zt_testing::wait_until([&] { return count_lines(capture.sink(), ended) == 1; }));
  // The reader's end closes the writer, and with it the outgoing queue.
  ASSERT_TRUE(zt_testing::wait_until(
      [&] { return capture.sink().contains("[test-private]: Websocket stream closed successfully"); }));
  EXPECT_EQ(subscribe(*client, {topic("late")}).error().to_string(), "Send error: sending on a closed channel");
}

TEST(WsExchangeClient, NoLogLineHoldsAKeyTokenOrSignature) {
  zt_core::log::ScopedCapture capture{"", Level::Trace};
  FakeWsServer server;
  FakeExchange exchange{server};
  auto builder = builder_for(server);
  server.refuse_next(1, 401, "invalid token");
  auto client = connect(builder);
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  ASSERT_TRUE(subscribe(*client, {topic("order")}).has_value());
  ASSERT_TRUE(server.send(1, WsStep::drop()));
  ASSERT_TRUE(server.wait_for([](const FakeWsServer& s) { return s.connections().size() == 2; }));
  ASSERT_TRUE(server.wait_for([](const FakeWsServer& s) { return s.connections()[1].messages().size() == 2; }));

  const std::string signature = zt_testing::hmac_sha256_hex(kSecret, auth_text("1700000000000"));
  std::vector<std::string> secrets{std::string{kApiKey}, std::string{kSecret}, signature};
  for (int call = 1; call <= builder.endpoint->calls; ++call) {
    secrets.push_back("listenkey" + std::to_string(call) + "x7Fq29LmZpW3c8Rt");
    secrets.push_back("tok" + std::to_string(call) + "Qz81");
  }
  ASSERT_GE(builder.endpoint->calls, 3);
  EXPECT_TRUE(capture.sink().contains("(establish) Failed to connect to the websocket server at"));
  for (const auto& text : capture.sink().texts())
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

}  // namespace ws_exchange_client_test

namespace ws_exchange_client_test {
namespace {

// A builder whose exchange allows `limit` connections to its host from one address.
struct PacedBuilder : TestBuilder {
  zt_core::client::rest::RateLimit limit;
  std::optional<zt_core::client::rest::RateLimit> connection_limit() const { return limit; }
};
static_assert(zt_core::client::ws::messages::PacesConnections<PacedBuilder>);

}  // namespace

// Account streams whose exchange limits connections come back from a loss in their turn: the builder's figure holds
// the first connections and every redial of all of them together, where each would otherwise dial on its own wait.
TEST(WsExchangeClient, StreamsRedialInTheirTurnWithinTheLimitTheirBuilderNames) {
  constexpr std::size_t kClients = 6;
  constexpr zt_core::client::rest::RateLimit kLimit{3, 500ms};
  FakeWsServer server;
  FakeExchange exchange{server};
  PacedBuilder builder;
  builder.endpoint->base = server.url();
  builder.limit = kLimit;
  auto options = quick_reconnects();
  options.keep_reconnecting = zt_core::utils::BackoffPolicy{1ms, 4ms, 1h};
  std::vector<ExchangeClient<PacedBuilder>> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    auto client = zt_core::block_on(
        ExchangeClient<PacedBuilder>::create(std::string{kName}, builder, options, quick_subscriptions(), std::nullopt));
    ASSERT_TRUE(client.has_value()) << client.error().to_string();
    clients.push_back(std::move(*client));
  }
  for (std::size_t connection = 1; connection <= kClients; ++connection) ASSERT_TRUE(server.send(connection, WsStep::drop()));
  ASSERT_TRUE(server.wait_for([](const FakeWsServer& s) { return s.connections().size() == 2 * kClients; }, 10s));
  EXPECT_LE(server.most_upgrades_from_one_address(kLimit.window), kLimit.requests);
}

}  // namespace ws_exchange_client_test
