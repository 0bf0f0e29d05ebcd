// The websocket transport on its own: which URLs it dials and what the request line carries, how a URL is shown
// in a log line, the message size limit, the idle check that only data frames reset, and the turn each connection
// waits for within its venue's limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <thread>

#include <boost/asio/use_future.hpp>

#include "zt_core/client/ws/redact.hpp"
#include "zt_core/client/ws/transport.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/fake_ws_server.hpp"
#include "zt_testing/support.hpp"
#include "zt_testing/test_certificates.hpp"
#include "zt_testing/watching_queue.hpp"

using namespace std::chrono_literals;
using zt_core::client::ws::Incoming;
using zt_core::client::ws::WsClientError;
using zt_core::client::ws::WsSettings;
using zt_core::client::ws::WsTransport;
using zt_testing::FakeWsServer;
using zt_testing::WsStep;

namespace {

zt_core::Result<std::shared_ptr<WsTransport>, WsClientError> open(const std::string& url, WsSettings settings = {}) {
  return zt_core::block_on(
      zt_core::client::ws::open_websocket(url, settings, {}, asio::make_strand(zt_core::runtime().executor())));
}

// One read on the transport's strand, under a deadline.
Incoming read(const std::shared_ptr<WsTransport>& transport) {
  auto on_strand = boost::asio::co_spawn(transport->executor(), transport->read(), asio::use_future);
  if (on_strand.wait_for(5s) != std::future_status::ready) throw std::runtime_error("no read within 5 s");
  return on_strand.get();
}

// A transport with an idle limit of `idle`, past the frame the server greets it with.
std::shared_ptr<WsTransport> open_after_greeting(FakeWsServer& server,
                                                 std::chrono::milliseconds idle = std::chrono::milliseconds{300}) {
  server.script_next({WsStep::text("first")});
  WsSettings settings;
  settings.idle_timeout = idle;
  auto transport = open(server.url(), settings);
  if (!transport) throw std::runtime_error("no connection: " + transport.error().message);
  if (read(*transport).payload != "first") throw std::runtime_error("no greeting");
  return std::move(*transport);
}

// The next read ends for the silence, no sooner than its limit allows.
void expect_idle_timeout(const std::shared_ptr<WsTransport>& transport) {
  const auto started = std::chrono::steady_clock::now();
  const Incoming idle = read(transport);
  EXPECT_EQ(idle.kind, Incoming::Kind::Failed);
  EXPECT_EQ(idle.error.kind, WsClientError::Kind::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
}

}  // namespace

TEST(WsTransport, DialsOnlySoundUrlsAndSendsTheQueryAsWritten) {
  FakeWsServer server;
  const std::string base = server.url();
  struct Case {
    std::string url;
    std::optional<std::string> target;  // nullopt: refused before dialling
  };
  const Case cases[] = {
      {base + "/?token=abc&[connectId=42]", "/?token=abc&[connectId=42]"},  // KuCoin's documented form
      {base + "/v5/private?max_alive_time=10m", "/v5/private?max_alive_time=10m"},
      {base, "/"},
      {base + "/?token=a b", std::nullopt},
      {base + "/?token=a\r\nX: y", std::nullopt},
      {base + "/?t=\xc3\xa9", std::nullopt},
      {base + "/#fragment", std::nullopt},
      {"ws://example.com/stream", std::nullopt},  // plain ws leaves loopback never
      {"https://127.0.0.1:1/", std::nullopt},
      // The server's own port past 65535, which would wrap to it, and ports that are none.
      {"ws://127.0.0.1:" + std::to_string(server.port() + 65536u) + "/", std::nullopt},
      {"ws://127.0.0.1:99999/", std::nullopt},
      {"ws://127.0.0.1:0/", std::nullopt},
  };
  std::size_t dialled = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto transport = open(c.url);
    ASSERT_EQ(transport.has_value(), c.target.has_value());
    if (!transport) {
      EXPECT_EQ(transport.error().kind, WsClientError::Kind::Url);
      EXPECT_EQ(server.connections().size(), dialled);
      continue;
    }
    ++dialled;
    ASSERT_TRUE(server.wait_for_connections(dialled));
    EXPECT_EQ(server.connections().back().target, *c.target);
    zt_core::client::ws::release(std::move(*transport));
  }
}

// With no descriptor to spare the dial names the shortage, and a dial once descriptors are back connects. Before,
// the socket that could not be opened was told as "Operation canceled".
TEST(WsTransport, ADialWithNoSocketToBeHadNamesTheShortage) {
  ZT_SKIP_DESCRIPTOR_SHORTAGE_UNDER_UBSAN();
  FakeWsServer server;
  auto warm = open(server.url());
  ASSERT_TRUE(warm.has_value()) << warm.error().message;
  {
    // The transport is let go on its strand: what is posted behind it runs once it is gone, so nothing of it is
    // freed on another thread under the shortage, where a sanitizer could not open what it needs to report it.
    auto strand = (*warm)->executor();
    zt_core::client::ws::release(std::move(*warm));
    std::promise<void> gone;
    asio::post(strand, [&gone] { gone.set_value(); });
    gone.get_future().wait();
  }
  ASSERT_TRUE(server.wait_for([](const FakeWsServer& s) { return !s.connections().front().open; }));
  zt_core::Result<std::shared_ptr<WsTransport>, WsClientError> short_of_descriptors;
  {
    const zt_testing::NoDescriptorToSpare shortage;
    short_of_descriptors = open(server.url());
  }
  ASSERT_FALSE(short_of_descriptors.has_value());
  EXPECT_EQ(short_of_descriptors.error().kind, WsClientError::Kind::Io);
  EXPECT_EQ(short_of_descriptors.error().message,
            "failed to connect to 127.0.0.1:" + std::to_string(server.port()) +
                ": the process has no file descriptors left (Too many open files)");
  auto back = open(server.url());
  ASSERT_TRUE(back.has_value()) << back.error().message;
  zt_core::client::ws::release(std::move(*back));
}

TEST(WsTransport, RedactsKeysAndTokensForLogLines) {
  struct Case {
    std::string_view url, shown;
  };
  const Case cases[] = {
      {"wss://stream.binance.com:9443/ws/pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a65a1",
       "wss://stream.binance.com:9443/ws/***"},
      {"wss://ws-api-spot.kucoin.com/?token=2neAiuYvAU61ZDXANAGAsiL4&[connectId=abc]",
       "wss://ws-api-spot.kucoin.com/?token=***&[connectId=***"},
      {"wss://stream.bybit.com/v5/private?max_alive_time=10m", "wss://stream.bybit.com/v5/private?max_alive_time=***"},
      {"wss://user:pw@ws.okx.com:8443/ws/v5/private", "wss://***@ws.okx.com:8443/ws/v5/private"},
      {"wss://ws.paradigm.trade/v2/drfq/?api-key=abc#frag", "wss://ws.paradigm.trade/v2/drfq/?api-key=***#***"},
      {"not a url with a secret", "***"},
  };
  for (const auto& c : cases) EXPECT_EQ(zt_core::client::ws::redact_url(c.url), c.shown);
}

TEST(WsTransport, RedactsCredentialMembersOfFramesForLogLines) {
  struct Case {
    std::string_view frame, shown;
  };
  const Case cases[] = {
      {R"({"e":"listenKeyExpired","E":1576653824250,"listenKey":"OfYGbUzi3PraNagEkdKuFwUHn48brFsItTdsuiIXrucEvD0rhRXZ7I6URWfE8YE8"})",
       R"({"e":"listenKeyExpired","E":1576653824250,"listenKey":"***"})"},
      // Gate.io signs every private subscription inside the frame.
      {R"({"channel":"futures.orders","auth":{"method":"api_key","KEY":"k-123","SIGN":"9f8e"},"payload":["BTC_USDT"]})",
       R"({"channel":"futures.orders","auth":{"method":"api_key","KEY":"***","SIGN":"***"},"payload":["BTC_USDT"]})"},
      {R"({ "token" : "a\"b", "topic" : "token"})", R"({ "token" : "***", "topic" : "token"})"},
      {R"({"op":"subscribe","args":["order.linear"]})", R"({"op":"subscribe","args":["order.linear"]})"},
      {R"({"api_key":12,"secret":null})", R"({"api_key":12,"secret":null})"},
      {R"({"signature":"unterminated)", R"({"signature":"***)"},
      {"ping", "ping"},
  };
  for (const auto& c : cases) EXPECT_EQ(zt_core::client::ws::redact_frame(c.frame), c.shown) << c.frame;
}

// A message above the limit ends the connection with a Capacity error once the closing handshake that follows is
// over: at once with a peer that answers the close frame, within the close limit with one that keeps writing and
// never reads it (the idle check, turned off here, would otherwise be all that ends it).
TEST(WsTransport, AMessageAboveTheLimitFailsTheConnectionWithACapacityError) {
  zt_testing::TrustTestCa trust;
  for (const bool tls : {false, true}) {
    for (const bool answers : {true, false}) {
      SCOPED_TRACE(std::string{tls ? "wss" : "ws"} + (answers ? ", peer answers the close" : ", peer keeps writing"));
      FakeWsServer server{{.tls = tls, .script_start = zt_testing::ScriptStart::Accept}};
      std::vector<WsStep> script{WsStep::text(std::string(1000, 'a')), WsStep::text(std::string(1001, 'b'))};
      if (!answers) {
        script.push_back(WsStep::silence());
        script.push_back(WsStep::repeat(std::string(100, 'c'), 5ms));
      }
      server.script_next(script);
      WsSettings settings;
      settings.max_message_size = 1000;
      settings.close_timeout = 200ms;
      auto transport = open(server.url(), settings);
      ASSERT_TRUE(transport.has_value()) << transport.error().message;
      EXPECT_EQ(read(*transport).payload.size(), 1000u);
      const Incoming too_big = read(*transport);
      EXPECT_EQ(too_big.kind, Incoming::Kind::Failed);
      EXPECT_EQ(too_big.error.kind, WsClientError::Kind::Capacity);
      EXPECT_EQ(too_big.error.message, "the peer sent a message larger than the limit of 1000 bytes");
      EXPECT_TRUE(server.wait_for([](const FakeWsServer& s) { return !s.connections()[0].open; }));
      zt_core::client::ws::release(std::move(*transport));
    }
  }
}

// Our own close is bounded the same way: a peer that keeps writing and never answers has the connection closed
// under it once the close limit has passed.
TEST(WsTransport, OurCloseEndsWithinItsLimitWhenThePeerNeverAnswers) {
  zt_testing::TrustTestCa trust;
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    FakeWsServer server{{.tls = tls, .script_start = zt_testing::ScriptStart::Accept}};
    server.script_next({WsStep::text("first"), WsStep::silence(), WsStep::repeat("more", 5ms)});
    WsSettings settings;
    settings.close_timeout = 200ms;
    auto transport = open(server.url(), settings);
    ASSERT_TRUE(transport.has_value()) << transport.error().message;
    EXPECT_EQ(read(*transport).payload, "first");
    auto closed = boost::asio::co_spawn((*transport)->executor(), (*transport)->close(), asio::use_future);
    ASSERT_EQ(closed.wait_for(5s), std::future_status::ready) << "the close waited on the peer";
    EXPECT_FALSE(closed.get().has_value());  // told failed: the peer never answered
    EXPECT_TRUE(server.wait_for([](const FakeWsServer& s) { return !s.connections()[0].open; }));
    zt_core::client::ws::release(std::move(*transport));
  }
}

// The idle timer stays armed across reads: a read that starts late in its period gets its whole limit anyway.
TEST(WsTransport, EachReadGetsItsWholeIdleLimit) {
  FakeWsServer server{{.script_start = zt_testing::ScriptStart::Accept}};
  // A limit of a second, and 400 ms either side of it: a loaded two-core machine can hold a thread back for 100.
  auto transport = open_after_greeting(server, 1s);
  std::this_thread::sleep_for(600ms);  // between reads: no limit runs
  auto sender = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(600ms);  // past the first read's limit, within the second's
    return server.send(1, WsStep::text("second"));
  });
  const Incoming second = read(transport);
  EXPECT_TRUE(sender.get());
  EXPECT_EQ(second.kind, Incoming::Kind::Text) << second.error.message;
  EXPECT_EQ(second.payload, "second");
  expect_idle_timeout(transport);
  zt_core::client::ws::release(std::move(transport));
}

TEST(WsTransport, OnlyDataFramesKeepTheIdleCheckQuiet) {
  // The peer reads and answers every keep-alive ping with a pong, but sends no data after its first frame.
  FakeWsServer server{{.script_start = zt_testing::ScriptStart::Accept}};
  auto transport = open_after_greeting(server);
  expect_idle_timeout(transport);
  EXPECT_GE(server.connections()[0].count(zt_testing::WsFrame::Kind::Ping), 1u);  // the pings were answered
  zt_core::client::ws::release(std::move(transport));
}

// A connection whose strand runs over a queue that watches descriptors (a host loop) reads, writes and closes
// there, over TLS as over plain TCP, without an I/O thread in between.
TEST(WsTransport, WorksOnTheThreadOfAQueueThatWatchesItsSocket) {
  zt_testing::TrustTestCa trust;
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    FakeWsServer server{{.tls = tls}};
    server.respond([](const zt_testing::WsFrame& frame, std::size_t) {
      return std::vector<WsStep>{WsStep::text("re: " + frame.payload)};
    });
    auto queue = std::make_shared<zt_testing::WatchingQueue>();
    auto transport = zt_core::block_on(zt_core::client::ws::open_websocket(
        server.url(), {}, {}, zt_core::make_strand(zt_core::Executor{zt_core::SerialExecutor{queue}})));
    ASSERT_TRUE(transport.has_value()) << transport.error().message;
    struct Seen {
      std::string answer;
      bool on_queue_thread = false;
      bool closed = false;
    };
    // What the coroutine uses is passed in: the lambda object, and anything it captures, is gone after the
    // first suspension.
    auto done = boost::asio::co_spawn(
        (*transport)->executor(),
        [](std::shared_ptr<zt_core::client::ws::WsTransport> transport,
           std::shared_ptr<zt_testing::WatchingQueue> queue) -> asio::awaitable<Seen> {
          Seen seen;
          EXPECT_TRUE(co_await transport->write(zt_core::client::ws::Frame::text("hi")));
          const Incoming in = co_await transport->read();
          seen.on_queue_thread = queue->on_thread();
          seen.answer = in.payload;
          seen.closed = (co_await transport->close()).has_value();
          co_return seen;
        }(*transport, queue),
        asio::use_future);
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    const Seen seen = done.get();
    EXPECT_EQ(seen.answer, "re: hi");
    EXPECT_TRUE(seen.on_queue_thread);
    EXPECT_TRUE(seen.closed);
    EXPECT_TRUE(server.wait_for([](const FakeWsServer& s) { return !s.connections()[0].open; }));
    zt_core::client::ws::release(std::move(*transport));
    queue->stop();
  }
}

// Streams that all dial one host at once (followers back from an outage) open no more connections in any window than
// the venue allows from one address: the rest wait for their turn, each saying so once, and then connect.
TEST(WsTransport, ConnectionsToOneHostWaitTheirTurnWithinTheVenuesLimit) {
  constexpr std::size_t kStreams = 9;
  constexpr zt_core::client::rest::RateLimit kLimit{3, 1s};
  FakeWsServer server;
  zt_core::log::ScopedCapture capture{std::string{zt_core::client::ws::kTransportTarget}, zt_core::log::Level::Warn};
  WsSettings settings;
  settings.connections = kLimit;
  std::vector<std::optional<bool>> opened(kStreams);
  std::vector<zt_core::Task> dials;
  for (auto& outcome : opened)
    dials.push_back(zt_core::spawn(
        [](std::string url, WsSettings settings, std::optional<bool>& outcome) -> asio::awaitable<void> {
          auto transport = co_await zt_core::client::ws::open_websocket(
              url, settings, {}, asio::make_strand(zt_core::runtime().executor()));
          outcome = transport.has_value();
          if (transport) zt_core::client::ws::release(std::move(*transport));
        }(server.url(), settings, outcome),
        "dial"));
  zt_core::block_on([&]() -> asio::awaitable<void> {
    for (auto& dial : dials) co_await dial.join();
  }());
  for (const auto& outcome : opened) EXPECT_EQ(outcome, true);
  EXPECT_EQ(server.upgrades().size(), kStreams);
  EXPECT_LE(server.most_upgrades_from_one_address(kLimit.window), kLimit.requests);
  const auto lines = capture.sink().texts();
  EXPECT_GE(lines.size(), 1u);
  EXPECT_LE(lines.size(), kStreams - kLimit.requests) << "a stream said more than once that it waits: " << fmt::format("{}", fmt::join(lines, "\n"));
  for (const auto& line : lines)
    EXPECT_TRUE(line.starts_with("The connection to 127.0.0.1:" + std::to_string(server.port()) + " waits ") &&
                line.ends_with("s for its turn: at most 3 connections in any 1s from this address"))
        << line;
}

// Followers' streams redialling at once (their accounts back from an outage) fill the venue's limit on connections
// only up to their share of it: the strategy's own stream, reset meanwhile, connects at once instead of waiting
// behind them, and the address as a whole stays within the limit (as Bybit's 500 in any 5 minutes, scaled down).
TEST(WsTransport, TheStrategysOwnStreamConnectsAheadOfItsFollowersWithinTheVenuesLimit) {
  using zt_core::client::rest::PaceLane;
  constexpr std::size_t kFollowers = 8;
  constexpr zt_core::client::rest::RateLimit kLimit{4, 2s};  // the followers' share: 3 of them
  constexpr std::size_t kFollowersShare = 3;
  FakeWsServer server;
  zt_core::log::ScopedCapture capture{std::string{zt_core::client::ws::kTransportTarget}, zt_core::log::Level::Warn};
  const auto dial = [&](std::string path, PaceLane lane) {
    WsSettings settings;
    settings.connections = kLimit;
    settings.lane = lane;
    return zt_core::spawn(
        [](std::string url, WsSettings settings) -> asio::awaitable<void> {
          auto transport = co_await zt_core::client::ws::open_websocket(
              url, settings, {}, asio::make_strand(zt_core::runtime().executor()));
          if (transport) zt_core::client::ws::release(std::move(*transport));
        }(server.url() + path, settings),
        "dial");
  };
  std::vector<zt_core::Task> dials;
  for (std::size_t i = 0; i < kFollowers; ++i) dials.push_back(dial("/follower", PaceLane::Follower));
  ASSERT_TRUE(server.wait_for([&](const FakeWsServer& s) { return s.upgrades().size() >= kFollowersShare; }));
  const auto reset_at = std::chrono::steady_clock::now();
  dials.push_back(dial("/own", PaceLane::Own));
  zt_core::block_on([&]() -> asio::awaitable<void> {
    for (auto& task : dials) co_await task.join();
  }());

  auto upgrades = server.upgrades();
  ASSERT_EQ(upgrades.size(), kFollowers + 1);
  std::ranges::sort(upgrades, {}, &zt_testing::WsUpgrade::at);
  // The fourth connection made is the strategy's, well within the window the followers' next turn waits for.
  EXPECT_EQ(upgrades.at(kFollowersShare).target, "/own");
  EXPECT_LT(upgrades.at(kFollowersShare).at - reset_at, kLimit.window / 2);
  EXPECT_LE(server.most_upgrades_from_one_address(kLimit.window), kLimit.requests);
  std::vector<std::chrono::steady_clock::time_point> followers;
  for (const auto& upgrade : upgrades)
    if (upgrade.target == "/follower") followers.push_back(upgrade.at);
  for (std::size_t i = kFollowersShare; i < followers.size(); ++i)
    EXPECT_GE(followers[i] - followers[i - kFollowersShare], kLimit.window) << "follower " << i;
  // Only followers waited, each telling the share it waits in.
  const auto lines = capture.sink().texts();
  EXPECT_GE(lines.size(), 1u);
  for (const auto& line : lines)
    EXPECT_TRUE(line.ends_with("s for its turn: at most 4 connections in any 2s from this address, of which "
                               "followers' streams take 3"))
        << line;
}
