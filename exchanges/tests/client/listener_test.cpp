// The listener factories' answer for every market, and the listener tasks over the fake websocket server: a
// stream that outlives its listener and ends with its connection, a stream that ends with its last holder, and
// subscriptions shared between listeners of one client.
#include "zt_exchanges/client/listener.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_testing/fake_ws_server.hpp"
#include "zt_testing/support.hpp"

namespace listener_test {

namespace {

using namespace std::chrono_literals;
using namespace zt_core::domain::exchanges::entities;
using zt_core::client::ws::ExchangeClientError;
using zt_core::client::ws::Frame;
using zt_core::client::ws::exchange_client::ExchangeClient;
using zt_core::client::ws::messages::Confirmation;
using zt_core::client::ws::messages::SubscriptionMessage;
using zt_core::client::ws::models::HeartbeatSettings;
using zt_core::client::ws::models::ReconnectOptions;
using zt_core::client::ws::models::Retries;
using zt_core::client::ws::models::SubscriptionSettings;
using zt_core::domain::exchanges::common::WebsocketError;
using zt_exchanges::client::Client;
using zt_exchanges::client::listener::SharedStream;
using zt_exchanges::client::listener::StreamConfig;
using zt_testing::FakeWsServer;
using zt_testing::WsFrame;
using zt_testing::WsStep;
using Positions = zt_core::sync::mpsc::Receiver<std::vector<UnifiedPosition>>;
using Listening = zt_core::Result<Positions, WebsocketError>;

ExchangeCredentials credentials(Exchange exchange) {
  return ExchangeCredentials::from_exchange_public(exchange, Environment::Mainnet, "key", "secret", "passphrase");
}

SubscriptionSettings quick_subscriptions() { return {Retries::of(1), 20ms, 1s}; }
HeartbeatSettings no_heartbeat() { return {Retries::of(0)}; }

// --- Dispatch ---------------------------------------------------------------------------------------------------

enum class Answer { Spot, NotYet, Listed };  // Listed: served once its private stream client is registered

TEST(ListenerFactories, AnswerEveryMarket) {
  using enum Exchange;
  const std::map<Exchange, Answer> positions = {
      {BinanceSpot, Answer::Spot},        {BinanceLinear, Answer::Listed},     {BinanceInverse, Answer::Listed},
      {BinanceOption, Answer::Listed},    {BybitSpot, Answer::Spot},           {BybitLinear, Answer::Listed},
      {BybitOption, Answer::Listed},      {BybitCopyTrade, Answer::NotYet},    {BybitInverse, Answer::Listed},
      {ZoomexLinear, Answer::NotYet},     {ZoomexInverse, Answer::NotYet},     {OkxSpot, Answer::Spot},
      {OkxLinear, Answer::Listed},        {OkxInverse, Answer::Listed},        {OkxOption, Answer::Listed},
      {KucoinSpot, Answer::Spot},         {KucoinLinear, Answer::Listed},      {KucoinInverse, Answer::Listed},
      {GateIoSpot, Answer::Spot},         {GateIoLinear, Answer::Listed},      {GateIoInverse, Answer::Listed},
      {GateIoOption, Answer::Listed},     {ParadigmFutureSpreadDashboard, Answer::Listed},
      {BinanceSpotMargin, Answer::Spot},  {BybitSpotMargin, Answer::Spot},     {OkxSpotMargin, Answer::Spot},
      {GateIoSpotMargin, Answer::Spot},   {KucoinSpotMargin, Answer::Spot},    {BitmartSpot, Answer::Spot},
      {BitmartSpotMargin, Answer::Spot},  {BitmartLinear, Answer::NotYet},     {BitmartInverse, Answer::NotYet},
      {MexcSpot, Answer::Spot},           {MexcLinear, Answer::NotYet},        {MexcInverse, Answer::NotYet},
      {GmexSpot, Answer::Spot},
  };
  const std::set<Exchange> wallets = {BybitSpot, BybitLinear, BybitOption, BybitInverse, GateIoLinear, KucoinSpot};
  ASSERT_EQ(positions.size(), kExchangeCount);
  auto cache = zt_core::cache::make_shared_cache(10);

  // A refusal is the Unknown kind carrying exactly the text.
  auto expect_refusal = [](const WebsocketError& error, std::string_view text) {
    ASSERT_TRUE(std::holds_alternative<WebsocketError::Unknown>(error.variant())) << error.debug();
    EXPECT_EQ(error.to_string(), "Unknown: " + std::string{text});
  };
  for (const Exchange exchange : all_exchanges()) {
    SCOPED_TRACE(to_string(exchange));
    const Answer answer = positions.at(exchange);
    if (answer == Answer::Listed && Client::serves_positions(exchange)) continue;  // its own client's tests
    EXPECT_FALSE(Client::serves_positions(exchange));
    auto position = zt_core::block_on(Client::unified_position_listener(
        credentials(exchange), std::nullopt, quick_subscriptions(), ReconnectOptions{}, no_heartbeat(), cache));
    ASSERT_FALSE(position.has_value());
    expect_refusal(position.error(), answer == Answer::Spot ? zt_exchanges::client::kSpotHasNoPositions
                                                            : zt_exchanges::client::kNoSupportYet);
  }
  for (const Exchange exchange : all_exchanges()) {
    SCOPED_TRACE(to_string(exchange));
    if (wallets.contains(exchange) && Client::serves_wallet(exchange)) continue;
    EXPECT_FALSE(Client::serves_wallet(exchange));
    auto wallet = zt_core::block_on(Client::unified_wallet_listener(
        credentials(exchange), "named", quick_subscriptions(), ReconnectOptions{}, no_heartbeat(), cache));
    ASSERT_FALSE(wallet.has_value());
    expect_refusal(wallet.error(), zt_exchanges::client::kNoSupportYet);
  }
}

// --- A private stream client over the fake server -----------------------------------------------------------------

std::string reply(std::string_view op, std::string_view topic, bool success) {
  return R"({"op":")" + std::string{op} + R"(","topic":")" + std::string{topic} + R"(","success":)" +
         (success ? "true}" : "false}");
}

// How often a connection was asked for; its use count tells how many copies of the builder are alive. Made afresh
// for each test.
std::shared_ptr<std::atomic<int>> g_endpoint_calls = std::make_shared<std::atomic<int>>(0);

// Requests name their topic; replies name it back. Position frames read {"topic":"position","size":<number>}.
struct TestBuilder {
  std::string url;
  std::shared_ptr<std::atomic<int>> endpoint_calls = g_endpoint_calls;

  asio::awaitable<zt_core::Result<std::string>> build_endpoint() const {
    ++*endpoint_calls;
    co_return url + "/private";
  }
  Frame build_auth() const { return Frame::text(R"({"op":"auth"})"); }
  Frame build_subscription(const SubscriptionMessage& m) const {
    return Frame::text(R"({"op":"subscribe","args":[")" + m.topic + R"("]})");
  }
  Frame build_unsubscription(const SubscriptionMessage& m) const {
    return Frame::text(R"({"op":"unsubscribe","args":[")" + m.topic + R"("]})");
  }
  Frame build_heartbeat() const { return Frame::text(R"({"op":"ping"})"); }
  static Confirmation verdict(std::string_view op, const SubscriptionMessage& m, const Frame& f) {
    if (f.payload == reply(op, m.topic, true)) return Confirmation::Confirmed;
    if (f.payload == reply(op, m.topic, false)) return Confirmation::Refused;
    return Confirmation::NotMine;
  }
  Confirmation verify_subscription(const SubscriptionMessage& m, const Frame& f) const {
    return verdict("subscribe", m, f);
  }
  Confirmation verify_unsubscription(const SubscriptionMessage& m, const Frame& f) const {
    return verdict("unsubscribe", m, f);
  }
};

std::string g_server_url;  // where TestPrivateClient::create connects

SubscriptionMessage topic(std::string name) { return {std::move(name), {"BTC", "USDT"}, {}}; }

std::optional<std::string> read_position(const Frame& frame) {
  if (!frame.payload.starts_with(R"({"topic":"position",)")) return std::nullopt;
  return frame.payload;
}

using zt_exchanges::client::listener::Listing;
using zt_exchanges::client::listener::listing_of;
using zt_exchanges::client::listener::Part;

zt_core::Result<Listing<UnifiedPosition>> into_unified(const std::string& message) {
  const auto at = message.find(R"("size":)");
  if (at == std::string::npos) return zt_core::fail("no size in " + message);
  UnifiedPosition position;
  position.symbol = {"BTC", "USDT"};
  position.quantity = std::stod(message.substr(at + 7));
  position.exchange = Exchange::BybitLinear;
  return listing_of(Part::Change, std::vector<UnifiedPosition>{position});
}

// Built the way a connector is: one shared websocket client, every listen a task over it.
class TestPrivateClient final : public zt_exchanges::client::listener::UnifiedPositionListener {
 public:
  explicit TestPrivateClient(std::shared_ptr<SharedStream> stream) : stream_{std::move(stream)} {}

  static asio::awaitable<zt_core::Result<std::unique_ptr<TestPrivateClient>, WebsocketError>> create(
      StreamConfig config) {
    // Arguments built as statements: GCC 12 destroys temporaries of a co_await expression twice.
    std::string name = config.client_name.value_or("test-private");
    TestBuilder builder{g_server_url};
    auto connecting = ExchangeClient<TestBuilder>::create(std::move(name), std::move(builder),
                                                          std::move(config.reconnect_options),
                                                          config.subscription_settings, config.heartbeat_settings);
    auto client = co_await std::move(connecting);
    if (!client) co_return std::unexpected(WebsocketError{std::move(client.error())});
    co_return std::make_unique<TestPrivateClient>(SharedStream::of(std::move(*client)));
  }

  asio::awaitable<zt_core::Result<Positions, WebsocketError>> listen(std::vector<std::string> topics) const {
    std::vector<SubscriptionMessage> subscriptions;
    for (auto& name : topics) subscriptions.push_back(topic(std::move(name)));
    zt_exchanges::client::listener::FrameReader<std::string> read = read_position;
    zt_exchanges::client::listener::Convert<std::string, UnifiedPosition> convert = into_unified;
    auto listening = zt_exchanges::client::listener::listen_unified<std::string, UnifiedPosition>(
        stream_, std::move(subscriptions), std::move(read), std::move(convert), {}, "positions",
        "test::unified_position_listener");
    co_return co_await std::move(listening);
  }

  // The same with `read_back` after each reconnection, as a venue that sends no state on subscription needs.
  asio::awaitable<zt_core::Result<Positions, WebsocketError>> listen_reading_back(
      zt_exchanges::client::listener::ReadBack<UnifiedPosition> read_back,
      zt_core::utils::BackoffPolicy retry) const {
    std::vector<SubscriptionMessage> subscriptions{topic("position")};
    zt_exchanges::client::listener::FrameReader<std::string> read = read_position;
    zt_exchanges::client::listener::Convert<std::string, UnifiedPosition> convert = into_unified;
    auto listening = zt_exchanges::client::listener::listen_unified<std::string, UnifiedPosition>(
        stream_, std::move(subscriptions), std::move(read), std::move(convert), std::move(read_back), "positions",
        "test::unified_position_listener", retry);
    co_return co_await std::move(listening);
  }

  asio::awaitable<zt_core::Result<Positions>> listen_unified_positions() const override {
    std::vector<std::string> topics{"position"};
    auto positions = co_await listen(std::move(topics));
    if (!positions) co_return std::unexpected(positions.error().into_error());
    co_return std::move(*positions);
  }
  std::string debug() const override { return "TestPrivateClient"; }
  asio::awaitable<zt_core::Result<std::string>> base_url() const override { co_return g_server_url; }
  std::string client_id() const override { return stream_->name(); }
  Exchange exchange() const override { return Exchange::BybitLinear; }

  const SharedStream& stream() const { return *stream_; }

 private:
  std::shared_ptr<SharedStream> stream_;
};

// Acknowledges every request, except the subscriptions of the topics in `refused`.
class ListenerStream : public ::testing::Test {
 protected:
  void SetUp() override {
    g_server_url = server_.url();
    g_endpoint_calls = std::make_shared<std::atomic<int>>(0);
    server_.respond([refused = refused_](const WsFrame& frame, std::size_t) -> std::vector<WsStep> {
      for (std::string_view op : {"subscribe", "unsubscribe"}) {
        const std::string prefix = R"({"op":")" + std::string{op} + R"(","args":[")";
        if (!frame.payload.starts_with(prefix)) continue;
        const std::string name = frame.payload.substr(prefix.size(), frame.payload.size() - prefix.size() - 3);
        std::lock_guard lock{refused->mutex};
        return {WsStep::text(reply(op, name, !(op == "subscribe" && refused->topics.contains(name))))};
      }
      return {};
    });
  }

  // Through the registration a table row uses.
  std::unique_ptr<TestPrivateClient> connect(ReconnectOptions reconnect = {},
                                             SubscriptionSettings subscriptions = quick_subscriptions()) {
    StreamConfig config{credentials(Exchange::BybitLinear), std::nullopt, subscriptions,
                        std::move(reconnect), no_heartbeat(), zt_core::cache::make_shared_cache(10)};
    auto listener = zt_core::block_on(
        zt_exchanges::client::listener::position_listener<TestPrivateClient>(std::move(config)));
    EXPECT_TRUE(listener.has_value());
    if (!listener) return nullptr;
    EXPECT_EQ((*listener)->client_id(), "test-private");
    return std::unique_ptr<TestPrivateClient>{static_cast<TestPrivateClient*>(listener->release())};
  }

  // The next item, or nullopt for the end of the stream; fails the test when nothing comes in time.
  static std::optional<std::vector<UnifiedPosition>> next(Positions& positions) {
    auto item = zt_core::block_on(zt_core::with_timeout(5s, positions.recv()));
    EXPECT_TRUE(item.has_value()) << "nothing arrived in time";
    return item ? std::move(*item) : std::nullopt;
  }

  std::size_t sent(std::string_view message) const {
    const auto all = server_.connections().at(0).messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
  }
  bool position(double size) {
    return server_.send(1, WsStep::text(R"({"topic":"position","size":)" + std::to_string(size) + "}"));
  }

  struct Refused {
    std::mutex mutex;
    std::set<std::string> topics;
  };
  std::shared_ptr<Refused> refused_ = std::make_shared<Refused>();
  FakeWsServer server_;
};

constexpr std::string_view kSubscribePosition = R"({"op":"subscribe","args":["position"]})";
constexpr std::string_view kUnsubscribePosition = R"({"op":"unsubscribe","args":["position"]})";

TEST_F(ListenerStream, OutlivesItsListenerAndEndsWithTheConnection) {
  ReconnectOptions no_retry;
  no_retry.retry_delays = [] { return std::vector<std::chrono::steady_clock::duration>{}; };
  auto listener = connect(std::move(no_retry));
  ASSERT_NE(listener, nullptr);
  auto positions = zt_core::block_on(listener->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  listener.reset();  // what the caller does as soon as it has the receiver

  ASSERT_TRUE(position(1.5));
  ASSERT_TRUE(server_.send(1, WsStep::text(R"({"topic":"position","broken":true})")));  // skipped, not the end
  ASSERT_TRUE(server_.send(1, WsStep::text(R"({"topic":"wallet","size":9})")));         // not this stream's
  ASSERT_TRUE(position(-2));
  auto first = next(*positions);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().quantity, 1.5);
  auto second = next(*positions);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->front().quantity, -2);

  // The connection ends for good: the task ends and the receiver reports the end instead of waiting forever.
  ASSERT_TRUE(server_.send(1, WsStep::close()));
  EXPECT_FALSE(next(*positions).has_value());
  EXPECT_EQ(sent(kUnsubscribePosition), 0u);  // nothing to ask a connection that is gone
}

// The venue's state as a REST read gives it: refused `failures` times, then one position of size 9.
asio::awaitable<zt_core::Result<Listing<UnifiedPosition>>> read_nine(std::shared_ptr<std::atomic<int>> reads,
                                                                     int failures) {
  if ((*reads)++ < failures) co_return zt_core::fail("the venue is busy");
  UnifiedPosition position;
  position.symbol = {"BTC", "USDT"};
  position.quantity = 9;
  position.exchange = Exchange::BybitLinear;
  co_return listing_of(Part::Whole, std::vector<UnifiedPosition>{position});
}

// A listener of a venue that sends no state on subscription reads it back once a reconnected stream has its
// subscription accepted, and not for the first connection. A read that fails is tried again along a growing wait,
// while the pushes go on, until the venue answers.
TEST_F(ListenerStream, AReconnectedListenerReadsTheStateBackUntilTheVenueAnswers) {
  zt_core::log::ScopedCapture capture;
  ReconnectOptions reconnect;
  reconnect.reconnect_on_close_frame = true;
  reconnect.retry_delays = [] { return std::vector<std::chrono::steady_clock::duration>(3, 10ms); };
  auto listener = connect(std::move(reconnect));
  ASSERT_NE(listener, nullptr);
  auto reads = std::make_shared<std::atomic<int>>(0);
  zt_exchanges::client::listener::ReadBack<UnifiedPosition> read_back = [reads] { return read_nine(reads, 2); };
  auto positions = zt_core::block_on(listener->listen_reading_back(std::move(read_back), {200ms, 400ms}));
  ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
  EXPECT_FALSE(zt_testing::wait_until([&] { return reads->load() > 0; }, 200ms)) << "read back without a reconnection";

  ASSERT_TRUE(server_.send(1, WsStep::close(1001, "going away")));
  ASSERT_TRUE(server_.wait_for_connections(2));
  ASSERT_TRUE(zt_testing::wait_until([&] { return reads->load() == 1; }));
  ASSERT_TRUE(server_.send(2, WsStep::text(R"({"topic":"position","size":3})")));
  auto pushed = next(*positions);  // delivered while the read waits to be tried again
  ASSERT_TRUE(pushed.has_value());
  EXPECT_EQ(pushed->front().quantity, 3);
  auto back = next(*positions);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->front().quantity, 9);
  EXPECT_EQ(reads->load(), 3);
  EXPECT_TRUE(capture.sink().contains(
      "[test-private]: Failed to read the positions back after a reconnection: the venue is busy; trying again in "
      "200 ms"));
  EXPECT_TRUE(capture.sink().contains("trying again in 400 ms"));
}

// A venue whose read-back lists only what is open (Bybit by settle coin): the position told open and closed while
// the stream was away comes back closed, ahead of what the venue lists, and only after the first reconnection.
TEST_F(ListenerStream, APositionClosedWhileAwayIsToldClosedOnce) {
  ReconnectOptions reconnect;
  reconnect.reconnect_on_close_frame = true;
  reconnect.retry_delays = [] { return std::vector<std::chrono::steady_clock::duration>(3, 10ms); };
  auto listener = connect(std::move(reconnect));
  ASSERT_NE(listener, nullptr);
  zt_exchanges::client::listener::ReadBack<UnifiedPosition> read_back =
      []() -> asio::awaitable<zt_core::Result<Listing<UnifiedPosition>>> {
    co_return Listing<UnifiedPosition>{.part = Part::Whole};
  };
  auto positions = zt_core::block_on(listener->listen_reading_back(std::move(read_back), {10ms, 20ms}));
  ASSERT_TRUE(positions.has_value()) << positions.error().to_string();
  ASSERT_TRUE(position(1.5));
  auto pushed = next(*positions);
  ASSERT_TRUE(pushed.has_value());

  for (std::size_t connection = 1; connection <= 2; ++connection) {
    SCOPED_TRACE(connection);
    ASSERT_TRUE(server_.send(connection, WsStep::close(1001, "going away")));
    ASSERT_TRUE(server_.wait_for_connections(connection + 1));
    auto back = next(*positions);
    ASSERT_TRUE(back.has_value());
    if (connection == 2) {
      EXPECT_TRUE(back->empty()) << "told closed a second time";
      continue;
    }
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(back->front().symbol.to_string(), "BTC/USDT");
    EXPECT_EQ(back->front().position_side, PositionSide::Closed);
    EXPECT_EQ(back->front().quantity, 0);
    EXPECT_EQ(back->front().exchange, Exchange::BybitLinear);
  }
}

TEST_F(ListenerStream, TheLastHolderLeavingClosesTheConnectionWithoutARequest) {
  auto listener = connect();
  ASSERT_NE(listener, nullptr);
  auto positions = zt_core::block_on(listener->listen_unified_positions());
  ASSERT_TRUE(positions.has_value());
  listener.reset();
  EXPECT_EQ(sent(kSubscribePosition), 1u);
  ASSERT_TRUE(position(1));
  EXPECT_TRUE(next(*positions).has_value());

  // No frame arrives after the drop: the tasks notice the drop itself, not a failed send. The receiver was the
  // last holder, so the connection closes, and its subscriptions end with it.
  { auto dropped = std::move(*positions); }
  EXPECT_TRUE(server_.wait_for([](const FakeWsServer& s) { return !s.connections().at(0).open; }))
      << "the task held the last reference: the connection must close";
  EXPECT_EQ(sent(kUnsubscribePosition), 0u);
}

// Once the connector and every receiver are gone, the stream is gone at once: it waits for no answer to an
// unsubscription and asks for no further connection, whatever state its server is in.
TEST_F(ListenerStream, ADroppedStreamStopsConnectingWhileItsServerIsGone) {
  ReconnectOptions keep_trying;
  keep_trying.retry_delays = [] { return std::vector<std::chrono::steady_clock::duration>(1000, 10ms); };
  SubscriptionSettings patient = quick_subscriptions();
  patient.timeout = 30s;
  auto listener = connect(std::move(keep_trying), patient);
  ASSERT_NE(listener, nullptr);
  auto positions = zt_core::block_on(listener->listen_unified_positions());
  ASSERT_TRUE(positions.has_value());
  const int connected = *g_endpoint_calls;
  server_.stop();
  ASSERT_TRUE(zt_testing::wait_until([&] { return *g_endpoint_calls >= connected + 2; })) << "no reconnection";

  { auto dropped = std::move(*positions); }
  listener.reset();
  // Every copy of the builder goes with the tasks, long before the unsubscription's time-out.
  EXPECT_TRUE(zt_testing::wait_until([] { return g_endpoint_calls.use_count() == 1; }, 2s));
  const int settled = *g_endpoint_calls;
  EXPECT_FALSE(zt_testing::wait_until([&] { return *g_endpoint_calls > settled; }, 300ms));
}

TEST_F(ListenerStream, SharedSubscriptionIsCountedPerListener) {
  auto listener = connect();
  ASSERT_NE(listener, nullptr);
  // Two listeners asking at once: the second waits for the first's request instead of sending its own.
  auto both = [](const TestPrivateClient& client) -> asio::awaitable<std::pair<Listening, Listening>> {
    using namespace asio::experimental::awaitable_operators;
    auto one = client.listen({"position"});
    auto other = client.listen({"position"});
    auto [a, b] = co_await (std::move(one) && std::move(other));
    co_return std::pair{std::move(a), std::move(b)};
  };
  auto [first, second] = zt_core::block_on(both(*listener));
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(sent(kSubscribePosition), 1u);
  EXPECT_EQ(listener->stream().holders(topic("position")), 2u);

  ASSERT_TRUE(position(1));
  EXPECT_TRUE(next(*first).has_value());
  EXPECT_TRUE(next(*second).has_value());

  // One listener leaves: the topic stays subscribed for the other, which keeps receiving.
  { auto dropped = std::move(*first); }
  ASSERT_TRUE(zt_testing::wait_until([&] { return listener->stream().holders(topic("position")) == 1; }));
  ASSERT_TRUE(position(2));
  auto still = next(*second);
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(still->front().quantity, 2);
  EXPECT_EQ(sent(kUnsubscribePosition), 0u);

  // The last one leaves: unsubscribed once; a new listener subscribes afresh on the same connection.
  { auto dropped = std::move(*second); }
  ASSERT_TRUE(server_.wait_for([&](const FakeWsServer&) { return sent(kUnsubscribePosition) == 1; }));
  EXPECT_EQ(listener->stream().holders(topic("position")), 0u);
  auto third = zt_core::block_on(listener->listen({"position"}));
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(sent(kSubscribePosition), 2u);
  EXPECT_EQ(server_.connections().size(), 1u);
}

TEST_F(ListenerStream, ConnectionFailureComesBackAsTheClientsError) {
  server_.stop();
  ReconnectOptions once;
  once.exit_if_first_connect_fails = true;
  StreamConfig config{credentials(Exchange::BybitLinear), "named", quick_subscriptions(), std::move(once),
                      no_heartbeat(), zt_core::cache::make_shared_cache(10)};
  auto listener =
      zt_core::block_on(zt_exchanges::client::listener::position_listener<TestPrivateClient>(std::move(config)));
  ASSERT_FALSE(listener.has_value());
  const auto* client = std::get_if<WebsocketError::WebsocketClient>(&listener.error().variant());
  ASSERT_NE(client, nullptr) << listener.error().debug();
  EXPECT_TRUE(std::holds_alternative<ExchangeClientError::Websocket>(client->error.variant()))
      << client->error.debug();
}

TEST_F(ListenerStream, RefusedSubscriptionLeavesNothingBehind) {
  auto listener = connect();
  ASSERT_NE(listener, nullptr);
  {
    std::lock_guard lock{refused_->mutex};
    refused_->topics.insert("wallet");
  }
  // The first topic is granted, the second refused: the first is taken back and nothing stays counted.
  auto both = zt_core::block_on(listener->listen({"position", "wallet"}));
  ASSERT_FALSE(both.has_value());
  const auto* client = std::get_if<WebsocketError::WebsocketClient>(&both.error().variant());
  ASSERT_NE(client, nullptr) << both.error().debug();
  EXPECT_TRUE(std::holds_alternative<ExchangeClientError::SubscriptionRefused>(client->error.variant()));
  EXPECT_EQ(sent(kUnsubscribePosition), 1u);
  EXPECT_EQ(listener->stream().holders(topic("position")), 0u);

  // A listener already holding the topic keeps it through another's failure.
  auto holder = zt_core::block_on(listener->listen({"position"}));
  ASSERT_TRUE(holder.has_value());
  ASSERT_FALSE(zt_core::block_on(listener->listen({"position", "wallet"})).has_value());
  EXPECT_EQ(sent(kUnsubscribePosition), 1u);
  EXPECT_EQ(listener->stream().holders(topic("position")), 1u);
  ASSERT_TRUE(position(3));
  EXPECT_TRUE(next(*holder).has_value());
}

// --- A polled stream ------------------------------------------------------------------------------------------------

using Polled = zt_core::sync::mpsc::Receiver<std::vector<int>>;
using Fetch = std::function<asio::awaitable<zt_core::Result<int>>()>;
using Keep = std::function<zt_core::Result<std::vector<int>>(int)>;

std::optional<std::vector<int>> next_polled(Polled& rx, std::chrono::milliseconds limit = 5s) {
  auto item = zt_core::block_on(zt_core::with_timeout(limit, rx.recv()));
  if (!item || !*item) return std::nullopt;
  return std::move(**item);
}

Keep keep_even() {
  return [](int n) -> zt_core::Result<std::vector<int>> {
    if (n % 2 != 0) return zt_core::fail("odd");
    return std::vector<int>{n};
  };
}

// The first turn comes at once, failed turns send nothing and the next turn still comes, and dropping the
// receiver ends the task: what it held is released.
TEST(PolledStream, FirstTurnAtOnceFailuresSkippedAndEndsWithItsReceiver) {
  auto held = std::make_shared<std::atomic<int>>(0);
  std::weak_ptr<std::atomic<int>> watch = held;
  Fetch count = [held]() -> asio::awaitable<zt_core::Result<int>> { co_return ++*held; };
  auto hourly = zt_exchanges::client::listener::poll_unified<int, int>("hourly", std::chrono::hours{1}, std::move(count),
                                                                      keep_even());
  held.reset();
  // Turn 1 fails (odd); turn 2 would come in an hour: nothing yet.
  EXPECT_FALSE(next_polled(hourly, 100ms).has_value());
  EXPECT_TRUE(zt_testing::wait_until([&] { return watch.lock() && *watch.lock() == 1; }));
  { auto dropped = std::move(hourly); }
  EXPECT_TRUE(zt_testing::wait_until([&] { return watch.expired(); }));

  auto turns = std::make_shared<std::atomic<int>>(0);
  Fetch counting = [turns]() -> asio::awaitable<zt_core::Result<int>> { co_return ++*turns; };
  auto quick = zt_exchanges::client::listener::poll_unified<int, int>("quick", 5ms, counting, keep_even());
  EXPECT_EQ(next_polled(quick), std::vector<int>{2});
  EXPECT_EQ(next_polled(quick), std::vector<int>{4});
}

// A fetch that never answers does not keep the task alive past its receiver.
TEST(PolledStream, EndsInTheMiddleOfAFetch) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  Fetch stuck = [held]() -> asio::awaitable<zt_core::Result<int>> {
    asio::steady_timer timer{co_await asio::this_coro::executor, std::chrono::hours{1}};
    co_await timer.async_wait(zt_core::use_tuple);
    co_return *held;
  };
  auto rx = zt_exchanges::client::listener::poll_unified<int, int>("stuck", 1ms, std::move(stuck), keep_even());
  held.reset();
  EXPECT_FALSE(next_polled(rx, 50ms).has_value());
  { auto dropped = std::move(rx); }
  EXPECT_TRUE(zt_testing::wait_until([&] { return watch.expired(); }));
}

}  // namespace

}  // namespace listener_test
