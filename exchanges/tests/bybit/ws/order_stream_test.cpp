#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "bybit/ws/client/private.hpp"
#include "records.hpp"
#include "zt_core/client/endpoint.hpp"
#include "zt_core/client/ws/transport.hpp"
#include "zt_core/json/node.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/fake_ws_server.hpp"
#include "zt_testing/reference_signers.hpp"
#include "zt_testing/support.hpp"
#include "zt_testing/test_certificates.hpp"

namespace {

using namespace std::chrono_literals;
using bybit::ws::client::Client;
using bybit::ws::client::Error;
using bybit::ws::client::Message;
using bybit::ws::client::private_::PrivateConnectOptions;
using bybit::ws::client::private_::PrivateStream;
using bybit::ws::client::private_::PrivateStreamSettings;
using bybit::ws::client::private_::Topic;
using zt_core::log::Level;
using zt_testing::FakeWsServer;
using zt_testing::WsFrame;
using zt_testing::WsStep;
namespace p = bybit::ws::models::private_;

constexpr std::string_view kKey = "stream-key-7Q";
constexpr std::string_view kSecret = "stream-secret-9Z";

std::uint64_t unix_millis() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// What the exchange checks of an authentication frame: the key, an expiry still ahead, and the signature of
// "GET/realtime" + expires under the account's secret, recomputed with the reference signer.
std::optional<std::string> verified_signature(const std::string& payload) {
  auto doc = zt_core::json::Document::parse(payload);
  if (!doc || !doc->root().is_object()) return std::nullopt;
  zt_core::json::Node args = doc->root().find("args");
  if (!args.valid() || !args.is_array() || args.size() != 3) return std::nullopt;
  zt_core::json::Node key = args.at(0), expires = args.at(1), signature = args.at(2);
  if (!key.is_string() || key.as_str() != kKey || expires.kind() != zt_core::json::Kind::Uint || !signature.is_string())
    return std::nullopt;
  if (expires.as_uint() <= unix_millis() || expires.as_uint() > unix_millis() + 10000) return std::nullopt;
  const std::string expected = zt_testing::hmac_sha256_hex(kSecret, "GET/realtime" + std::to_string(expires.as_uint()));
  if (std::string{signature.as_str()} != expected) return std::nullopt;
  return expected;
}

std::string reply(std::string_view op, bool success, std::string_view ret_msg, std::size_t connection) {
  return R"({"success":)" + std::string{success ? "true" : "false"} + R"(,"ret_msg":")" + std::string{ret_msg} +
         R"(","op":")" + std::string{op} + R"(","conn_id":"c-)" + std::to_string(connection) + R"("})";
}

// A fake of the private endpoint: answers authentication after checking it, subscriptions and pings.
struct FakePrivateStream {
  FakeWsServer server;
  std::mutex mutex;  // the fields below are read on the server's thread
  bool refuse_subscriptions = false;
  std::size_t unanswered_logins = 0;         // the next logins get no answer at all
  std::size_t dropped_logins = 0;            // the next logins end their connection unanswered
  // false: {"op":"ping"} is met with a websocket ping instead of its pong, as an application that no longer
  // answers behind a socket layer that still does.
  bool answer_pings = true;
  // Taken right after every subscription's answer. Nothing of the client's may cross a close frame of the fake's:
  // the fake would then leave the connection half closed.
  std::optional<WsStep> after_subscription;

  explicit FakePrivateStream(zt_testing::FakeWsServerOptions options = {}) : server{std::move(options)} {
    server.respond([this](const WsFrame& frame, std::size_t connection) -> std::vector<WsStep> {
      if (frame.kind != WsFrame::Kind::Text) return {};
      std::lock_guard lock{mutex};
      if (frame.payload.find(R"("op":"auth")") != std::string::npos) {
        if (unanswered_logins > 0) {
          --unanswered_logins;
          return {};
        }
        if (dropped_logins > 0) {
          --dropped_logins;
          return {WsStep::drop()};
        }
        const bool valid = verified_signature(frame.payload).has_value();
        return {WsStep::text(reply("auth", valid, valid ? "" : "Invalid sign", connection))};
      }
      if (frame.payload.find(R"("op":"subscribe")") != std::string::npos) {
        std::vector<WsStep> steps{WsStep::text(
            reply("subscribe", !refuse_subscriptions, refuse_subscriptions ? "Invalid topic" : "", connection))};
        if (after_subscription) steps.push_back(*after_subscription);
        return steps;
      }
      if (frame.payload == R"({"op":"ping"})" && !answer_pings) return {WsStep::ping()};
      if (frame.payload == R"({"op":"ping"})")
        return {WsStep::text(R"({"op":"pong","args":["1700000000000"],"conn_id":"c-)" + std::to_string(connection) +
                             R"("})")};
      return {};
    });
    ::setenv(std::string{zt_core::client::kEndpointsVariable}.c_str(),
             ("stream.bybit.com=" + server.url()).c_str(), 1);
    zt_core::client::reload_endpoints();
  }
  ~FakePrivateStream() {
    // The responder reads the fields below on the server's thread: it stops before they go.
    server.stop();
    ::unsetenv(std::string{zt_core::client::kEndpointsVariable}.c_str());
    zt_core::client::reload_endpoints();
  }
};

PrivateConnectOptions options(std::string secret = std::string{kSecret}) {
  return {std::string{kKey}, std::move(secret), std::nullopt};
}

PrivateStreamSettings fast_settings() {
  PrivateStreamSettings settings;
  settings.reconnect_delay_unit = 1ms;
  settings.connection.connect_timeout = 5s;
  return settings;
}

// Runs one step of the stream under a deadline, so a stream that stalls fails the test instead of hanging it.
template <class T>
std::optional<T> within(asio::awaitable<T> work, std::chrono::milliseconds limit = 5s) {
  using namespace asio::experimental::awaitable_operators;
  return zt_core::block_on([](asio::awaitable<T> work, std::chrono::milliseconds limit) -> asio::awaitable<std::optional<T>> {
    zt_core::SteadyTimer timer{co_await asio::this_coro::executor, limit};
    auto deadline = timer.async_wait();
    auto outcome = co_await (std::move(work) || std::move(deadline));
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    co_return std::nullopt;
  }(std::move(work), limit));
}

PrivateStream connect(std::vector<Topic> topics, PrivateConnectOptions opts, PrivateStreamSettings settings = fast_settings()) {
  auto stream = within(Client{}.private_persist(std::move(topics), false, std::move(opts), settings));
  if (!stream || !*stream) throw std::runtime_error(stream ? (*stream).error().to_string() : "timed out");
  return std::move(**stream);
}

// The next item that carries a Message.
std::optional<Message> next_message(PrivateStream& stream) {
  for (int i = 0; i < 20; ++i) {
    auto item = within(stream.next());
    if (!item) return std::nullopt;
    if (*item) return *item;
  }
  return std::nullopt;
}

const p::Operation& operation(const std::optional<Message>& message) { return std::get<p::Operation>(message.value()); }

std::size_t count_containing(const zt_core::log::CaptureSink& sink, std::string_view fragment) {
  std::size_t n = 0;
  for (const auto& text : sink.texts()) n += text.find(fragment) != std::string::npos ? 1 : 0;
  return n;
}

TEST(PrivateStream, AuthenticatesSubscribesAndNeverLogsTheCredentials) {
  FakePrivateStream fake;
  zt_core::log::ScopedCapture capture{"bybit", Level::Trace};
  zt_core::log::set_default_level(Level::Trace);
  const std::uint64_t before = unix_millis();
  auto stream = connect({Topic::OrderLinear}, options());

  const auto auth = next_message(stream);
  EXPECT_TRUE(std::get<p::Authentication>(operation(auth)).success);
  const auto sub = next_message(stream);
  EXPECT_TRUE(std::get<p::Subscription>(operation(sub)).success);

  const auto connection = fake.server.connections().at(0);
  EXPECT_EQ(connection.target, "/v5/private");
  const auto messages = connection.messages();
  ASSERT_EQ(messages.size(), 2u);
  const auto signature = verified_signature(messages[0]);
  ASSERT_TRUE(signature) << messages[0];
  auto expires = zt_core::json::Document::parse(messages[0])->root().find("args").at(1).as_uint();
  EXPECT_GE(expires, before + 10000);
  EXPECT_LE(expires, unix_millis() + 10000);
  EXPECT_EQ(messages[0], R"({"args":[")" + std::string{kKey} + R"(",)" + std::to_string(expires) + R"(,")" + *signature +
                             R"("],"op":"auth"})");
  EXPECT_EQ(messages[1], R"({"args":["order.linear"],"op":"subscribe"})");

  EXPECT_TRUE(capture.sink().contains("Connected to ws://127.0.0.1:"));
  EXPECT_TRUE(capture.sink().contains(R"(Sending websocket message: Text("{\"args\":[\"order.linear\"])"));
  for (const auto& record : capture.sink().records()) {
    const std::string text = record.text();
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
    EXPECT_EQ(text.find(*signature), std::string::npos) << text;
  }
}

TEST(PrivateStream, ConnectsOverTls) {
  zt_testing::TrustTestCa trust;
  FakePrivateStream fake{{.tls = true}};
  auto stream = connect({Topic::OrderLinear}, options());
  EXPECT_TRUE(std::get<p::Authentication>(operation(next_message(stream))).success);
  EXPECT_TRUE(fake.server.url().starts_with("wss://"));
}

TEST(PrivateStream, ARefusedSubscriptionIsAnErrorLine) {
  FakePrivateStream fake;
  fake.refuse_subscriptions = true;
  zt_core::log::ScopedCapture capture{"bybit", Level::Error};
  auto stream = connect({Topic::OrderSpot, Topic::ExecutionSpot}, options());

  const auto auth = next_message(stream);
  EXPECT_TRUE(std::get<p::Authentication>(operation(auth)).success);
  const auto sub = next_message(stream);
  EXPECT_FALSE(std::get<p::Subscription>(operation(sub)).success);

  EXPECT_EQ(fake.server.connections().at(0).messages().at(1),
            R"({"args":["order.spot","execution.spot"],"op":"subscribe"})");
  std::vector<std::string> errors;
  for (const auto& record : capture.sink().records())
    if (record.level == Level::Error && record.target == "bybit::ws::client::private") errors.push_back(record.text());
  EXPECT_EQ(errors, (std::vector<std::string>{"Subscription refused: Invalid topic (connection c-1)"}));
}

// A stream whose login the exchange refused or never answered would stay open and carry nothing for ever. Only
// a refusal speaks of the key: silence, a dropped connection or a connect that never completes (a frozen
// exchange, whose system still takes the connection) each say what happened and how long it was waited for.
TEST(PrivateStream, EachConnectionWaitsForItsLoginsAnswer) {
  // Listens, so the system completes each connect, but never accepts: nothing answers the upgrade.
  asio::io_context frozen_io;
  asio::ip::tcp::acceptor frozen{frozen_io, {asio::ip::make_address("127.0.0.1"), 0}};
  const std::string frozen_authority = "127.0.0.1:" + std::to_string(frozen.local_endpoint().port());
  struct Case {
    std::string_view name;
    std::string secret;
    std::size_t unanswered, dropped;
    bool frozen;
    std::string error, debug;
  };
  const Case cases[] = {
      {"refused", "not-the-secret", 0, 0, false, "Authentication failed: Invalid sign",
       R"(Authentication { reason: "Invalid sign" })"},
      {"never answered", std::string{kSecret}, 1, 0, false, "Timed out: no answer to the login within 200ms",
       R"(TimedOut { reason: "no answer to the login within 200ms" })"},
      {"dropped", std::string{kSecret}, 0, 1, false,
       "Connection closed: the connection ended before the login was answered",
       R"(ConnectionClosed { reason: "the connection ended before the login was answered" })"},
      {"frozen", std::string{kSecret}, 0, 0, true,
       "Failed to connect: connecting to " + frozen_authority + " timed out after 300ms",
       R"(ConnectFailed(TimedOut("connecting to )" + frozen_authority + R"( timed out after 300ms")))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePrivateStream fake;
    fake.unanswered_logins = c.unanswered;
    fake.dropped_logins = c.dropped;
    if (c.frozen) {
      ::setenv(std::string{zt_core::client::kEndpointsVariable}.c_str(),
               ("stream.bybit.com=ws://" + frozen_authority).c_str(), 1);
      zt_core::client::reload_endpoints();
    }
    auto settings = fast_settings();
    settings.login_timeout = 200ms;
    settings.connection.connect_timeout = 300ms;
    auto stream = within(Client{}.private_persist({Topic::Order}, false, options(c.secret), settings));
    ASSERT_TRUE(stream);
    ASSERT_FALSE(*stream);
    EXPECT_EQ((*stream).error().to_string(), c.error);
    EXPECT_EQ((*stream).error().debug(), c.debug);
    if (c.frozen) continue;
    EXPECT_TRUE(fake.server.wait_for([](const FakeWsServer& s) { return !s.connections().at(0).open; }));
    EXPECT_EQ(fake.server.upgrades().size(), 1u);
  }

  // A reconnection whose login goes unanswered is a failed attempt, waited out and tried again.
  FakePrivateStream fake;
  zt_core::log::ScopedCapture capture{"bybit", Level::Warn};
  auto settings = fast_settings();
  settings.login_timeout = 200ms;
  settings.stable_connection = std::chrono::steady_clock::duration::zero();
  auto stream = connect({Topic::OrderLinear}, options(), settings);
  (void)next_message(stream);
  (void)next_message(stream);
  EXPECT_EQ(stream.logins(), 1u);
  {
    std::lock_guard lock{fake.mutex};
    fake.unanswered_logins = 1;
  }
  fake.server.send(1, WsStep::drop());
  auto reconnected = within(stream.next());
  ASSERT_TRUE(reconnected);
  EXPECT_FALSE(*reconnected);
  EXPECT_EQ(fake.server.connections().size(), 3u);
  EXPECT_EQ(stream.logins(), 2u);  // the attempt whose login went unanswered is not one
  EXPECT_TRUE(capture.sink().contains("Failed to reconnect: Timed out: no answer to the login within 200ms"));
  // What came up to the login's answer is handed out, the answer first.
  EXPECT_TRUE(std::get<p::Authentication>(operation(next_message(stream))).success);
}

// A login signed before the connect would reach an exchange slow to let the client in with part of its ten
// seconds gone, and none left after a long enough wait: the exchange would refuse it as unauthorised.
TEST(PrivateStream, SignsTheLoginOnceTheConnectionIsOpen) {
  FakePrivateStream fake;
  fake.server.delay_next(1, 400ms);
  const std::uint64_t before = unix_millis();
  auto stream = connect({Topic::OrderLinear}, options());
  EXPECT_TRUE(std::get<p::Authentication>(operation(next_message(stream))).success);
  const auto login = fake.server.connections().at(0).messages().at(0);
  const auto expires = zt_core::json::Document::parse(login)->root().find("args").at(1).as_uint();
  EXPECT_GE(expires, before + 400 + 10000);
}

TEST(PrivateStream, BeatsWithPingAfterTheSubscription) {
  FakePrivateStream fake;
  auto settings = fast_settings();
  settings.connection.heartbeat_interval = 50ms;
  auto stream = connect({Topic::Order}, options(), settings);

  (void)next_message(stream);
  (void)next_message(stream);
  const auto pong = next_message(stream);
  const auto& heartbeat = std::get<p::Heartbeat>(operation(pong));
  EXPECT_EQ(heartbeat.args, std::vector<std::string>{"1700000000000"});
  const auto messages = fake.server.connections().at(0).messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[2], R"({"op":"ping"})");
}

TEST(PrivateStream, AnswersAPingWithAnEmptyPong) {
  FakePrivateStream fake;
  zt_core::log::ScopedCapture capture{"bybit", Level::Debug};
  auto stream = connect({Topic::Order}, options());
  (void)next_message(stream);
  (void)next_message(stream);

  fake.server.send(1, WsStep::ping("hello"));
  fake.server.send(1, WsStep::text(bybit_test::data_frame("order", {})));
  const auto frame = next_message(stream);
  EXPECT_TRUE(std::holds_alternative<p::Response>(frame.value()));
  ASSERT_TRUE(fake.server.wait_for([](const FakeWsServer& s) {
    const auto pongs = s.connections().at(0).pongs();
    return std::find(pongs.begin(), pongs.end(), "") != pongs.end();
  }));
  EXPECT_TRUE(capture.sink().contains("Received PING frame: hello"));
  EXPECT_TRUE(capture.sink().contains("Responded with an empty PONG frame"));
}

TEST(PrivateStream, ReadsUpdatesSkipsUnreadableFramesAndCountsThemPerConnection) {
  FakePrivateStream fake;
  zt_core::log::ScopedCapture capture{"bybit", Level::Warn};
  auto stream = connect({Topic::OrderLinear}, options());
  (void)next_message(stream);
  (void)next_message(stream);

  using namespace bybit_test;
  const std::string bad_record = R"({"id":"f","topic":"order","creationTime":1,"data":{}})";
  for (const std::string& frame : {std::string{"not json"}, std::string{R"({"op":"ping"})"}, bad_record})
    fake.server.send(1, WsStep::text(frame));
  fake.server.send(1, WsStep::binary(data_frame("order.linear", {object(order_members())})));
  fake.server.send(1, WsStep::text(data_frame("execution.linear", {object(execution_members())})));
  fake.server.send(1, WsStep::close(1000, "bye"));

  for (int i = 0; i < 3; ++i) {
    auto item = within(stream.next());
    ASSERT_TRUE(item);
    EXPECT_FALSE(*item) << "unreadable frame " << i;
  }
  const auto orders = next_message(stream);
  EXPECT_EQ(std::get<p::OrderResponse>(std::get<p::Response>(orders.value())).data.read.at(0).order_id, "o-1");
  const auto fills = next_message(stream);
  EXPECT_EQ(std::get<p::ExecutionResponse>(std::get<p::Response>(fills.value())).data.read.at(0).exec_id, "e-1");

  EXPECT_TRUE(capture.sink().contains("Failed to deserialize message (skipped 3): data did not match any variant"));
  // The close ends the connection; the stream reconnects and yields one absent item for it.
  auto reconnected = within(stream.next());
  ASSERT_TRUE(reconnected);
  EXPECT_FALSE(*reconnected);
  EXPECT_TRUE(capture.sink().contains("Connection closed (received CLOSE frame): bye (1000)"));
  // The old connection's sender task ends on its own strand, told by the stop signal.
  EXPECT_TRUE(zt_testing::wait_until([&] { return capture.sink().contains("Websocket sender task has been exited"); }));
  EXPECT_EQ(fake.server.connections().size(), 2u);

  (void)next_message(stream);
  (void)next_message(stream);
  fake.server.send(2, WsStep::text("{}"));
  auto skipped = within(stream.next());
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(capture.sink().contains("Failed to deserialize message (skipped 1): "));
}

TEST(PrivateStream, CloseWithoutBodyEndsTheConnection) {
  FakePrivateStream fake;
  zt_core::log::ScopedCapture capture{"bybit", Level::Warn};
  auto stream = connect({Topic::OrderLinear}, options());
  (void)next_message(stream);
  (void)next_message(stream);
  fake.server.send(1, WsStep{WsStep::Kind::Close, "", 0});
  auto item = within(stream.next());
  ASSERT_TRUE(item);
  EXPECT_TRUE(capture.sink().contains("Connection closed (received CLOSE frame): No reason"));
}

TEST(PrivateStream, AFirstConnectionThatFailsIsReturnedAtOnce) {
  FakePrivateStream fake;
  fake.server.refuse_next(1, 503);
  auto stream = within(Client{}.private_persist({Topic::Order}, false, options(), fast_settings()));
  ASSERT_TRUE(stream);
  ASSERT_FALSE(*stream);
  EXPECT_EQ((*stream).error().to_string(), "Connection rejected: Unknown reason");
  EXPECT_EQ((*stream).error().debug(), R"(ConnectRejected { status: 503, reason: "Unknown reason" })");
  EXPECT_EQ(fake.server.upgrades().size(), 1u);
}

TEST(PrivateStream, AFailedOnConnectActionDropsTheConnection) {
  FakePrivateStream fake;
  bybit::ws::client::OnConnect refuse = [](bybit::ws::client::QueueSender) -> asio::awaitable<zt_core::Result<void, Error>> {
    co_return std::unexpected(Error{Error::SendWSMessage{"channel closed"}});
  };
  auto connection = within(Client{}.websocket_conn(fake.server.url(), refuse));
  ASSERT_TRUE(connection);
  ASSERT_FALSE(*connection);
  EXPECT_EQ((*connection).error().to_string(), "Failed sending websocket message: channel closed");
  EXPECT_TRUE(fake.server.wait_for([](const FakeWsServer& s) { return s.connections().size() == 1 && !s.connections()[0].open; }));
}

// The waits logged before reconnection attempts, in units: after a failed attempt ("Try again in 4 second") and
// after a connection that ended before it was stable ("Connection lasted only 3 ms: try again in 4 second").
std::vector<std::uint64_t> waits(const zt_core::log::CaptureSink& sink) {
  std::vector<std::uint64_t> out;
  for (const auto& text : sink.texts()) {
    const auto at = text.find("ry again in ");
    if (at != std::string::npos) out.push_back(std::stoull(text.substr(at + 12)));
  }
  return out;
}

// Loses connection `index` while `refusals` upgrades are refused, then reads until the stream is back.
void lose_connection(FakePrivateStream& fake, PrivateStream& stream, std::size_t index, std::size_t refusals) {
  (void)next_message(stream);
  (void)next_message(stream);
  fake.server.refuse_next(refusals, 503, "busy");
  fake.server.send(index, WsStep::drop());
  auto item = within(stream.next());
  ASSERT_TRUE(item);
  EXPECT_FALSE(*item);
  ASSERT_EQ(fake.server.connections().size(), index + 1);
}

TEST(PrivateStream, ReconnectionWaitsDoubleUpToTheCap) {
  EXPECT_EQ(PrivateStreamSettings{}.max_reconnect_delay, 60u);
  EXPECT_EQ(PrivateStreamSettings{}.reconnect_delay_unit, std::chrono::seconds{1});

  FakePrivateStream fake;
  zt_core::log::ScopedCapture capture{"bybit", Level::Warn};
  auto settings = fast_settings();
  settings.max_reconnect_delay = 4;
  settings.stable_connection = std::chrono::hours{1};
  auto stream = connect({Topic::OrderLinear}, options(), settings);

  // The first connection did not stay up: its end is waited out like a failed attempt, then each refusal.
  lose_connection(fake, stream, 1, 3);
  EXPECT_EQ(waits(capture.sink()), (std::vector<std::uint64_t>{1, 2, 4, 4}));
  EXPECT_TRUE(capture.sink().contains("Try again in 2 second"));
  EXPECT_EQ(count_containing(capture.sink(), "Failed to reconnect: Connection rejected: busy"), 3u);
  EXPECT_EQ(count_containing(capture.sink(), "Reconnected to ws://127.0.0.1:"), 1u);

  // A connection that did not stay up keeps the grown delay, and the cap holds it.
  capture.sink().clear();
  lose_connection(fake, stream, 2, 2);
  EXPECT_EQ(waits(capture.sink()), (std::vector<std::uint64_t>{4, 4, 4}));

  // Every reconnection authenticates and subscribes again, with a fresh signature.
  ASSERT_TRUE(fake.server.wait_for([](const FakeWsServer& s) { return s.connections().at(2).messages().size() >= 2; }));
  const auto third = fake.server.connections().at(2).messages();
  EXPECT_TRUE(verified_signature(third[0]));
  EXPECT_EQ(third[1], R"({"args":["order.linear"],"op":"subscribe"})");
}

TEST(PrivateStream, AConnectionThatStayedUpResetsTheDelay) {
  FakePrivateStream fake;
  zt_core::log::ScopedCapture capture{"bybit", Level::Warn};
  auto settings = fast_settings();
  settings.stable_connection = std::chrono::steady_clock::duration::zero();
  auto stream = connect({Topic::OrderLinear}, options(), settings);

  lose_connection(fake, stream, 1, 2);
  EXPECT_EQ(waits(capture.sink()), (std::vector<std::uint64_t>{1, 2}));
  capture.sink().clear();
  lose_connection(fake, stream, 2, 1);
  EXPECT_EQ(waits(capture.sink()), (std::vector<std::uint64_t>{1}));
}

// A peer that ends every connection right after the login and subscription, with a close frame or without: each
// end is waited out along the growing delay, so the account's key is not signed into a login thousands of times a
// second.
TEST(PrivateStream, AConnectionThatEndsRightAfterTheLoginIsNotRedialledInALoop) {
  for (const WsStep& end : {WsStep::close(1000, "bye"), WsStep::drop()}) {
    SCOPED_TRACE(end.kind == WsStep::Kind::Drop ? "drop" : "close frame");
    FakePrivateStream fake;
    fake.after_subscription = end;
    zt_core::log::ScopedCapture capture{"bybit", Level::Warn};
    auto settings = fast_settings();
    settings.reconnect_delay_unit = 5ms;
    settings.max_reconnect_delay = 1000;
    settings.stable_connection = std::chrono::hours{1};
    auto stream = connect({Topic::OrderLinear}, options(), settings);
    for (int read = 0; read < 40 && fake.server.upgrades().size() < 6; ++read) ASSERT_TRUE(within(stream.next()));
    const auto upgrades = fake.server.upgrades();
    ASSERT_EQ(upgrades.size(), 6u);
    EXPECT_EQ(waits(capture.sink()), (std::vector<std::uint64_t>{1, 2, 4, 8, 16}));
    EXPECT_GE(upgrades[5].at - upgrades[0].at, 31 * 5ms);
  }
}

TEST(PrivateStream, LeavesAPeerThatStaysSilentOrStopsAnsweringForThreeHeartbeats) {
  FakePrivateStream fake;
  zt_core::log::ScopedCapture capture{"bybit", Level::Warn};
  auto settings = fast_settings();
  settings.connection.heartbeat_interval = 50ms;
  // The first connection answers the login, then reads nothing more: a peer gone without closing anything.
  fake.server.script_next({WsStep::silence()});
  auto stream = connect({Topic::OrderLinear}, options(), settings);
  EXPECT_TRUE(std::get<p::Authentication>(operation(next_message(stream))).success);
  auto reconnected = within(stream.next());
  ASSERT_TRUE(reconnected);
  EXPECT_FALSE(*reconnected);
  EXPECT_EQ(fake.server.connections().size(), 2u);
  EXPECT_TRUE(capture.sink().contains(
      "Connection closed: no message, not even the answer to a ping, for 150ms: the peer is taken for gone"));

  // A peer that answers every heartbeat stays, however long nothing else comes.
  const auto pings = [](const FakeWsServer& s) {
    const auto messages = s.connections().at(1).messages();
    return std::count(messages.begin(), messages.end(), R"({"op":"ping"})");
  };
  while (pings(fake.server) < 8) ASSERT_TRUE(next_message(stream));
  EXPECT_EQ(fake.server.connections().size(), 2u);

  // One whose application stops answering the heartbeat is left, though its socket layer still pings.
  {
    std::lock_guard lock{fake.mutex};
    fake.answer_pings = false;
  }
  for (int i = 0; i < 200 && fake.server.connections().size() == 2u; ++i) ASSERT_TRUE(within(stream.next()));
  EXPECT_GE(fake.server.connections().size(), 3u);
  EXPECT_GE(fake.server.connections().at(1).pongs().size(), 1u);  // the client answered the socket's pings
  EXPECT_GE(count_containing(capture.sink(),
                             "Connection closed: no message, not even the answer to a ping, for 150ms: the peer is "
                             "taken for gone"),
            2u);
}

TEST(PrivateStreamFrames, UrlAuthenticationAndSubscriptionTexts) {
  ::unsetenv(std::string{zt_core::client::kEndpointsVariable}.c_str());
  zt_core::client::reload_endpoints();
  EXPECT_EQ(Client::make_private_url(std::nullopt, false), "wss://stream.bybit.com/v5/private");
  EXPECT_EQ(Client::make_private_url(std::string{"1m&x=y"}, true),
            "wss://stream-testnet.bybit.com/v5/private?max_alive_time=1m&x=y");

  auto auth = Client::make_authentication_message(options(), 1700000000000);
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->payload, R"({"args":[")" + std::string{kKey} + R"(",1700000010000,")" +
                               zt_testing::hmac_sha256_hex(kSecret, "GET/realtime1700000010000") + R"("],"op":"auth"})");

  EXPECT_EQ(Client::make_subscription_message({}).payload, R"({"args":[],"op":"subscribe"})");
  std::vector<std::string> all;
  for (Topic t : {Topic::Order, Topic::OrderSpot, Topic::OrderLinear, Topic::OrderInverse, Topic::OrderOption,
                  Topic::Execution, Topic::ExecutionSpot, Topic::ExecutionLinear, Topic::ExecutionInverse,
                  Topic::ExecutionOption})
    all.emplace_back(bybit::ws::client::private_::as_str(t));
  EXPECT_EQ(Client::make_subscription_message(all).payload,
            R"({"args":["order","order.spot","order.linear","order.inverse","order.option","execution",)"
            R"("execution.spot","execution.linear","execution.inverse","execution.option"],"op":"subscribe"})");
}

}  // namespace

// The streams of many followers whose exchange went away, twice (its stream host refusing them until it is back),
// open no more connections in any window than Bybit allows from one address, the window shortened through the
// settings: an attempt held back says so once, and each stream connects in its turn once the host is back. Before,
// each stream redialled on its own back-off, all of them together far past the limit.
TEST(PrivateStream, StreamsRedialingTogetherKeepWithinTheConnectionLimit) {
  constexpr std::size_t kStreams = 12;
  constexpr zt_core::client::rest::RateLimit kLimit{5, 500ms};
  FakePrivateStream fake;
  zt_core::log::ScopedCapture capture{std::string{zt_core::client::ws::kTransportTarget}, Level::Warn};
  auto settings = fast_settings();
  settings.stable_connection = std::chrono::hours{1};
  settings.max_reconnect_delay = 8;
  settings.connection.connections = kLimit;
  std::vector<PrivateStream> streams;
  for (std::size_t i = 0; i < kStreams; ++i) streams.push_back(connect({Topic::OrderLinear}, options(), settings));

  for (std::uint64_t outage = 1; outage <= 2; ++outage) {
    SCOPED_TRACE(outage);
    const std::size_t before = fake.server.upgrades().size();
    fake.server.refuse_upgrades(503, "busy");
    for (const auto& connection : fake.server.connections())
      if (connection.open) fake.server.send(connection.index, WsStep::drop());
    auto back = within(
        [](std::vector<PrivateStream>& streams, FakePrivateStream& fake, std::size_t before,
           std::uint64_t logins) -> asio::awaitable<bool> {
          std::vector<zt_core::Task> readers;
          for (auto& stream : streams)
            readers.push_back(zt_core::spawn(
                [](PrivateStream& stream, std::uint64_t logins) -> asio::awaitable<void> {
                  while (stream.logins() < logins) (void)co_await stream.next();
                }(stream, logins),
                "reader"));
          // Away until every stream has tried at least once more.
          zt_core::SteadyTimer poll{co_await asio::this_coro::executor};
          while (fake.server.upgrades().size() < before + streams.size()) {
            poll.expires_after(5ms);
            (void)co_await poll.async_wait();
          }
          fake.server.accept_upgrades();
          for (auto& reader : readers) co_await reader.join();
          co_return true;
        }(streams, fake, before, outage + 1),
        30s);
    ASSERT_TRUE(back.has_value()) << "not every stream came back";
  }
  for (const auto& stream : streams) EXPECT_EQ(stream.logins(), 3u);
  EXPECT_LE(fake.server.most_upgrades_from_one_address(kLimit.window), kLimit.requests);
  const auto held = capture.sink().texts();
  EXPECT_GE(held.size(), 1u);
  EXPECT_LE(held.size(), fake.server.upgrades().size()) << "an attempt said more than once that it waits";
}
