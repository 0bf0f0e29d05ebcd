// The copy-trade server over HTTP on loopback: its public routes, its refusals of bad input and of tokens it
// cannot trust, follower creation and deletion against fake traders, the replay of the leader's requests on
// every follower, the updates it publishes and the stop-loss.
#include <poll.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <thread>

#include "kestrelia/runtime/channels.hpp"
#include "server/owed_clock.hpp"
#include "server/support.hpp"
#include "zt_core/json/node.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"

namespace kestrelia::testing {
namespace {

using server::CopyTradeUpdate;
using server::FollowerInfo;
using strategy::StrategyRequest;
using zt_core::domain::exchanges::entities::OrderStatus;

const SigningKey& provider_key() {
  static const SigningKey key;
  return key;
}

strategy::LiveStrategyParams leader_params() {
  strategy::LiveStrategyParams params;
  params.exchange = Exchange::BybitLinear;
  params.candle_topics = {"candles|BTCUSDT|1m"};
  return params;
}

std::string follow_body(std::string_view secret_id, double stop_loss = 0.2) {
  return fmt::format(R"({{"copy_trade_id":"copy-{}","secret_id":"{}","stop_loss":{}}})", secret_id, secret_id,
                     stop_loss);
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  // A server still stopping would log its followers' ends into the next test's capture.
  void TearDown() override { stop_serving(); }

  void start(server::ServerOptions options) {
    stop_serving();
    options.bind_address = asio::ip::address_v4::loopback();
    options.port = 0;
    options.follower_traders = traders;
    options.equity_sample_period = 1ms;
    server_.emplace(server::Server::create(channels.strategy_req_rx.resubscribe(), channels.strategy_resp_rx.resubscribe(),
                                                 leader_params(), options));
    http_ = zt_core::spawn("server", [server = *server_]() -> asio::awaitable<void> {
      (void)co_await server.start_server();
    });
    ASSERT_TRUE(zt_testing::wait_until([&] { return server_->local_port().has_value(); }));
    port = *server_->local_port();
  }

  server::Server& server() { return *server_; }
  // Cancels the serving task and waits until it has ended.
  void stop_serving() {
    http_.cancel();
    zt_core::block_on(http_.join());
  }

  HttpReply follow(std::string_view user, std::string_view secret_id, double stop_loss = 0.2) {
    return http_request(port, "POST", "/followers", follow_body(secret_id, stop_loss),
                        {bearer(rs256_token(provider_key(), claims(user))), {"Content-Type", "application/json"}});
  }
  HttpReply unfollow(std::string_view user) {
    return http_request(port, "DELETE", "/followers", {}, {bearer(rs256_token(provider_key(), claims(user)))});
  }

  // Alice and Bob follow, and `following` replays the leader on them.
  void follow_alice_and_bob(zt_core::Task& following) { follow_users(following, {"alice", "bob"}); }

  // Each user follows with the secret "<user>-secret", and `following` replays the leader on them. The following
  // task subscribes when it first runs: the leader speaks until every follower hears.
  void follow_users(zt_core::Task& following, const std::vector<std::string>& users) {
    for (const std::string& user : users) ASSERT_EQ(follow(user, user + "-secret").status, 201);
    following = zt_core::spawn("following", [server = server()]() -> asio::awaitable<void> {
      (void)co_await server.start_following();
    });
    ASSERT_TRUE(zt_testing::wait_until([&] {
      (void)channels.strategy_req_tx.send(update_request("0"));
      return std::all_of(users.begin(), users.end(), [&](const std::string& user) {
        return saw(traders->trader(user + "-secret"), "update BTCUSDT close=0");
      });
    }));
  }

  // The leader's side of a test: its requests, and its handler's answers to its placements.
  void send(StrategyRequest request) { (void)channels.strategy_req_tx.send(std::move(request)); }
  // `client_id`: the one the leader's own order is sent with, where the leader names it.
  strategy::RequestId send_placement(std::optional<std::string> client_id = std::nullopt) {
    strategy::request::Order order{strategy::new_request_id(),
                                   strategy::OrderParams{.quantity = 1.0, .limit = 100.0, .symbol = btc(),
                                                         .client_order_id = std::move(client_id)}};
    const auto id = order.id;
    send(std::move(order));
    return id;
  }
  // The leader's order `leader_id` (its exchange id `leader_id` + "-x"), or a refusal when nullopt.
  void answer_placement(const strategy::RequestId& id, std::optional<std::string> leader_id) {
    strategy::Reply<trader::OrderResponse> reply = std::unexpected(std::string{"Insufficient funds"});
    if (leader_id) {
      trader::OrderResponse leader;
      leader.client_order_id.value = *leader_id;
      leader.exchange_order_id.value = *leader_id + "-x";
      reply = leader;
    }
    (void)channels.strategy_resp_tx.send(strategy::StrategyResponse{strategy::response::Order{id, std::move(reply)}});
  }
  // Each placement of the leader's is answered by the leader's handler before the leader can cancel it.
  void place(std::string leader_id) { answer_placement(send_placement(), std::move(leader_id)); }
  void send_cancel(std::string leader_id) {
    send(strategy::request::Cancel{strategy::new_request_id(), std::move(leader_id), btc()});
  }
  // The leader's stream tells of its order `leader_id`'s end.
  void send_leader_end(std::string leader_id, OrderStatus status, double filled = 0.0) {
    UnifiedOrderUpdate ended;
    ended.symbol = btc();
    ended.client_order_id = leader_id;
    ended.exchange_order_id = leader_id + "-x";
    ended.status = status;
    ended.size = 1.0;
    ended.filled_size = filled;
    send(strategy::request::HandleOrderUpdate{strategy::new_request_id(), ended});
  }
  // Every request sent before has been replayed on these followers: an update row sent after it has.
  void settled(std::string_view close, const std::vector<RecordingTrader*>& followers) {
    send(update_request(close));
    for (RecordingTrader* trader : followers)
      ASSERT_TRUE(zt_testing::wait_until([&] { return saw(trader, fmt::format("update BTCUSDT close={}", close)); }));
  }
  // The server knows every answer the leader sent so far, which a line naming the leader's order depends on: it
  // takes the answers sent before a request it hands on, and `witness`, held up by nothing, has replayed the next.
  void answers_known(RecordingTrader* witness) {
    ASSERT_NO_FATAL_FAILURE(settled(fmt::format("answers-known-{}", ++answers_known_), {witness}));
  }
  static CurrencyPair btc() { return CurrencyPair::make("BTC", "USDT"); }

  static bool saw(const RecordingTrader* trader, std::string_view call) {
    const auto calls = trader->calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  static StrategyRequest update_request(std::string_view close) {
    return strategy::request::Update{strategy::new_request_id(), datasource::Row::make({{"close", close}}),
                                     CurrencyPair::make("BTC", "USDT")};
  }

  std::vector<std::string> users() const {
    std::vector<std::string> out;
    for (const auto& follower : server_->followers()) out.push_back(follower.user_id);
    return out;
  }

  ScopedIdentityProvider provider{provider_key()};
  std::shared_ptr<FakeFollowerTraders> traders = std::make_shared<FakeFollowerTraders>();
  runtime::RuntimeChannels channels = runtime::RuntimeChannels::create();
  std::uint16_t port = 0;

 private:
  std::optional<server::Server> server_;
  zt_core::Task http_;
  int answers_known_ = 0;
};

std::vector<std::string> errors(zt_core::log::ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& record : capture.sink().records())
    if (record.level == zt_core::log::Level::Error) out.push_back(record.text());
  return out;
}

// Whether a line reads `before`, a whole number, then `after`.
bool said_with_wait(zt_core::log::ScopedCapture& capture, std::string_view before, std::string_view after) {
  for (const std::string& text : capture.sink().texts()) {
    if (!text.starts_with(before) || !text.ends_with(after) || text.size() <= before.size() + after.size()) continue;
    const std::string_view number{text.data() + before.size(), text.size() - before.size() - after.size()};
    if (std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  }
  return false;
}

std::ptrdiff_t cancels_of(const RecordingTrader* trader, const std::string& id) {
  const auto calls = trader->calls();
  return std::count(calls.begin(), calls.end(), "cancel " + id);
}

std::string json_member(const std::string& body, std::string_view key) {
  auto doc = zt_core::json::Document::parse(body);
  if (!doc) return "<not JSON>";
  auto node = doc->root().find(key);
  if (!node.valid()) return "<absent>";
  return node.is_string() ? std::string{node.as_str()} : "<not a string>";
}

TEST_F(ServerTest, ServesItsPublicRoutes) {
  auto ping = http_request(port, "GET", "/ping");
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.body, "pong");

  auto license = http_request(port, "GET", "/license");
  EXPECT_EQ(license.status, 200);
  EXPECT_NE(license.body.find("proprietary"), std::string::npos);

  auto specs = http_request(port, "GET", "/specs?format=json");
  ASSERT_EQ(specs.status, 200);
  EXPECT_EQ(specs.headers["content-type"], "application/json");
  auto doc = zt_core::json::Document::parse(specs.body);
  ASSERT_TRUE(doc) << specs.body;
  EXPECT_EQ(doc->root().find("info").find("title").as_str(), "Kestrelia Runtime Server");
  for (std::string_view path : {"/ping", "/license", "/specs", "/docs", "/followers"})
    EXPECT_TRUE(doc->root().find("paths").find(path).valid()) << path;

  auto docs = http_request(port, "GET", "/docs");
  EXPECT_EQ(docs.status, 200);
  EXPECT_EQ(docs.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(docs.headers["content-security-policy"].find("default-src 'none'"), std::string::npos);
  // Self-contained: nothing is fetched from another origin.
  for (std::string_view external : {"src=\"http", "href=\"http", "src=\"//", "@import"})
    EXPECT_EQ(docs.body.find(external), std::string::npos) << external;
}

// The exchange's wait puts the next try off, past a shorter back-off; a try held back unsent waits out its hold and
// leaves the waits as they were, so the next refusal waits the first back-off again.
TEST(OwedClock, TheExchangesHoldPutsTheNextTryOffAndAHeldTryGrowsNoWait) {
  {
    server::OwedClock owed{1ms, 8ms};
    EXPECT_EQ(owed.refused(1h), 1h);
    EXPECT_GE(owed.refused(2h), 2h - 1min) << "a longer hold named in the same round puts the try off further";
  }
  server::OwedClock owed{1ms, 1h};
  for (int held = 0; held < 3; ++held) {
    EXPECT_EQ(owed.held(1ms), 1ms);
    ASSERT_TRUE(zt_testing::wait_until([&] { return owed.take_due(); }));
  }
  EXPECT_EQ(owed.refused(), 1ms);
}

TEST(ServerBind, TheBindVariableReplacesTheOptionsAndIsChecked) {
  auto requests = zt_core::sync::broadcast<StrategyRequest>(4);
  // The defaults (all interfaces, port 8000) give way to the variable, whose host may be an address or a name.
  auto server = server::Server::create(requests.second.resubscribe(), no_responses(), leader_params(), {});
  for (const char* bind : {"127.0.0.1:0", "localhost:0"}) {
    SCOPED_TRACE(bind);
    zt_testing::ScopedEnv variable{"KESTRELIA_SERVER_BIND", bind};
    auto serving = zt_core::spawn("server", [server]() -> asio::awaitable<void> { (void)co_await server.start_server(); });
    ASSERT_TRUE(zt_testing::wait_until([&] { return server.local_port().has_value(); }));
    EXPECT_NE(*server.local_port(), 8000);
    EXPECT_EQ(http_request(*server.local_port(), "GET", "/ping").status, 200);
    serving.cancel();
    ASSERT_TRUE(zt_testing::wait_until([&] { return serving.done() && !server.local_port(); }));
  }
  for (const char* wrong : {"127.0.0.1", "127.0.0.1:http", "127.0.0.1:70000", "[::1]:", "[localhost]:8000", ":8000"}) {
    SCOPED_TRACE(wrong);
    zt_testing::ScopedEnv bind{"KESTRELIA_SERVER_BIND", wrong};
    auto outcome = zt_core::block_on(server.start_server());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(),
              fmt::format("KESTRELIA_SERVER_BIND must be host:port, the host an IP address (an IPv6 one in brackets) "
                          "or a host name, the port a number up to 65535 (127.0.0.1:8000, [::1]:8080, "
                          "localhost:8000), not {}",
                          wrong));
  }
  // A reserved name that never resolves.
  zt_testing::ScopedEnv bind{"KESTRELIA_SERVER_BIND", "no-such-host.invalid:8000"};
  auto outcome = zt_core::block_on(server.start_server());
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().message().starts_with(
      "KESTRELIA_SERVER_BIND names the host no-such-host.invalid, which does not resolve: "))
      << outcome.error().message();
}

TEST_F(ServerTest, RefusesUnknownRoutesMethodsAndMalformedRequests) {
  struct Case {
    std::string method, target;
    int status;
    std::string allow;
  };
  for (const Case& c : std::vector<Case>{{"GET", "/nowhere", 404, ""},
                                         {"GET", "/followers", 405, "POST, DELETE"},
                                         {"PUT", "/followers", 405, "POST, DELETE"},
                                         {"POST", "/ping", 405, "GET"},
                                         {"DELETE", "/docs", 405, "GET"},
                                         {"BREW", "/ping", 405, "GET"}}) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto reply = http_request(port, c.method, c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.headers["allow"], c.allow);
    EXPECT_NE(json_member(reply.body, "error"), "<not JSON>");
  }

  EXPECT_EQ(raw_request(port, "NOT AN HTTP REQUEST\r\n\r\n"), 400);
  EXPECT_EQ(raw_request(port, "POST /followers HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n{"), 413);
  EXPECT_EQ(raw_request(port, "GET /ping HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n"),
            431);
  EXPECT_TRUE(users().empty());
  EXPECT_TRUE(traders->calls().empty());
  // The server still answers after all that.
  EXPECT_EQ(http_request(port, "GET", "/ping").status, 200);
}

// Requests whose head or framing cannot be trusted, each on a connection of its own: answered with the status
// and closed, leaving nothing behind (no second request read out of a body, no process ended by one request).
TEST_F(ServerTest, RefusesRequestsWhoseHeadOrFramingCannotBeTrusted) {
  const std::string chunked = "POST /ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A body that reads as a request of its own when its framing is misread.
  const std::string smuggled = "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n";
  const auto coded = [&](std::string_view codings) {
    return fmt::format("POST /ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: {}\r\n\r\n{}", codings, smuggled);
  };
  const auto repeated = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string kilobyte_extension = "1;ext=" + std::string(1000, 'e') + "\r\na\r\n";
  struct Case {
    std::string name, bytes;
    int status;
    bool closes = true;
  };
  const std::vector<Case> cases{
      {"a trailer field of 70,000 bytes", chunked + "1\r\na\r\n0\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n",
       431},
      {"trailers that never end", chunked + "0\r\n" + repeated("X-More: b\r\n", 20000), 431},
      {"a header and trailers over the head's limit together",
       "POST /ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nX-Half: " + std::string(9000, 'h') +
           "\r\n\r\n0\r\nX-Other-Half: " + std::string(9000, 't') + "\r\n\r\n",
       431},
      {"a chunk extension of 100 KB", chunked + "1;ext=" + std::string(100000, 'e') + "\r\na\r\n0\r\n\r\n", 431},
      {"chunk extensions over the head's limit together", chunked + repeated(kilobyte_extension, 20) + "0\r\n\r\n",
       431},
      {"chunked, identity", coded("chunked, identity"), 400},
      {"gzip", coded("gzip"), 400},
      {"xchunked", coded("xchunked"), 400},
      {"chunked twice", coded("chunked, chunked"), 400},
      {"gzip with Content-Length",
       "POST /ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: " +
           std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
       400},
      {"chunked with Content-Length",
       "POST /ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400},
      {"a coding before chunked", "POST /ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       501},
      // The controls: a small extension and trailer are read like any other, and the connection goes on.
      {"a small extension and trailer", chunked + "1;ext=1\r\na\r\n0\r\nX-Trailer: t\r\n\r\n", 405, false},
      {"chunked in capitals", "POST /ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: CHUNKED\r\n\r\n0\r\n\r\n", 405, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection{port};
    connection.send(c.bytes);
    EXPECT_EQ(connection.next_status(), c.status);
    if (c.closes) {
      EXPECT_TRUE(connection.closed());
    } else {
      connection.send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(connection.next_status(), 200);
    }
  }
  EXPECT_EQ(http_request(port, "GET", "/ping").status, 200);
}

constexpr std::string_view kPing = "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";

// A /ping answered on a fresh connection; polled, since answered connections turn idle just after they answer.
bool answers_ping(std::uint16_t port) {
  return zt_testing::wait_until([&] {
    RawConnection connection{port};
    connection.send(kPing);
    return connection.next_status() == 200;
  });
}

TEST_F(ServerTest, ClosesTheConnectionIdleLongestBeyondTheCapAndRefusesWhenAllAreBusy) {
  server::ServerOptions options;
  options.max_connections = 2;
  start(options);
  // Idle since their accept, in this order.
  RawConnection first{port}, second{port};
  RawConnection third{port};
  third.send(kPing);
  EXPECT_EQ(third.next_status(), 200);
  EXPECT_TRUE(first.closed());
  second.send(kPing);
  EXPECT_EQ(second.next_status(), 200);

  // Both connections busy creating followers: a new one is refused, and the busy ones are left alone.
  start(options);
  auto gate = std::make_shared<zt_core::sync::Event>();
  traders->hold(gate);
  std::array<HttpReply, 2> created;
  std::thread alice{[&] { created[0] = follow("alice", "alice-secret"); }};
  std::thread bob{[&] { created[1] = follow("bob", "bob-secret"); }};
  ASSERT_TRUE(zt_testing::wait_until([&] { return traders->calls().size() == 2; }));
  RawConnection refused{port};
  refused.send(kPing);
  const int status = refused.next_status();
  EXPECT_TRUE(status == 503 || status == 0) << status;
  gate->set();
  alice.join();
  bob.join();
  EXPECT_EQ(created[0].status, 201);
  EXPECT_EQ(created[1].status, 201);
  EXPECT_TRUE(answers_ping(port));
}

// A client that pipelines requests and never reads their answers. Its receive buffer is small, so the server's
// write of an answer stalls once that buffer and the server's own send buffer are full.
class NeverReads {
 public:
  explicit NeverReads(std::uint16_t port) : socket_{io_} {
    socket_.open(asio::ip::tcp::v4());
    socket_.set_option(asio::socket_base::receive_buffer_size{4096});
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    socket_.non_blocking(true);
  }

  // `request` over and over until the server stops reading them, which it does once its write of an answer no
  // longer goes through; true then.
  bool pipeline(std::string_view request) {
    std::string burst;
    for (int i = 0; i < 256; ++i) burst += request;
    std::size_t offset = 0;
    for (std::size_t total = 0; total < (std::size_t{256} << 20);) {
      boost::system::error_code ec;
      const std::size_t sent = socket_.write_some(asio::buffer(burst.data() + offset, burst.size() - offset), ec);
      offset = (offset + sent) % burst.size();
      total += sent;
      if (ec && ec != asio::error::would_block) return false;
      if (ec && !writable_within(300ms)) return true;
    }
    return false;
  }

 private:
  bool writable_within(std::chrono::milliseconds limit) {
    pollfd ready{socket_.native_handle(), POLLOUT, 0};
    return ::poll(&ready, 1, static_cast<int>(limit.count())) > 0;
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

TEST_F(ServerTest, ClientsThatNeverReadCannotHoldTheCapAgainstANewcomer) {
  server::ServerOptions options;
  options.max_connections = 3;
  options.write_stall_limit = 200ms;
  // Beyond the test's waits: only the stall can free a place.
  options.io_timeout = 60s;
  start(options);
  std::vector<std::unique_ptr<NeverReads>> readers;
  for (int i = 0; i < 3; ++i) {
    readers.push_back(std::make_unique<NeverReads>(port));
    ASSERT_TRUE(readers.back()->pipeline("GET /specs HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // Every place is held by a write that makes no progress; a newcomer still gets one, while the clients keep their
  // connections open.
  EXPECT_TRUE(answers_ping(port));
}

TEST_F(ServerTest, TheConnectionCapVariableReplacesTheOptionAndIsChecked) {
  {
    zt_testing::ScopedEnv cap{"KESTRELIA_SERVER_MAX_CONNECTIONS", "1"};
    start({});
    RawConnection first{port};
    RawConnection second{port};
    second.send(kPing);
    EXPECT_EQ(second.next_status(), 200);
    EXPECT_TRUE(first.closed());
  }
  auto requests = zt_core::sync::broadcast<StrategyRequest>(4);
  auto lone = server::Server::create(requests.second.resubscribe(), no_responses(), leader_params(), {});
  for (const char* wrong : {"0", "-1", "many", "12 ", "99999999999999999999999"}) {
    SCOPED_TRACE(wrong);
    zt_testing::ScopedEnv cap{"KESTRELIA_SERVER_MAX_CONNECTIONS", wrong};
    zt_testing::ScopedEnv bind{"KESTRELIA_SERVER_BIND", "127.0.0.1:0"};
    auto outcome = zt_core::block_on(zt_core::with_timeout(5s, lone.start_server()));
    ASSERT_TRUE(outcome.has_value()) << "served with a cap it could not read";
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().message(),
              fmt::format("KESTRELIA_SERVER_MAX_CONNECTIONS must be a whole number above 0, not {}", wrong));
  }
}

TEST_F(ServerTest, RefusesTokensItCannotTrust) {
  const SigningKey& key = provider_key();
  static const SigningKey other_key;
  const std::string payload = claims("mallory");
  const std::string rs256_header = R"({"alg":"RS256","typ":"JWT"})";
  const auto unsigned_part = [&](std::string_view header, std::string_view body) {
    return base64url(header) + "." + base64url(body);
  };
  const std::string valid = rs256_token(key, payload);
  std::string tampered = valid;
  {
    // The signature of one payload on another.
    const auto first = tampered.find('.'), second = tampered.find('.', first + 1);
    tampered.replace(first + 1, second - first - 1, base64url(claims("admin")));
  }
  const std::string hs_part = unsigned_part(R"({"alg":"HS256","typ":"JWT"})", payload);

  const auto for_audience = [&](std::string_view aud) {
    return "Bearer " + rs256_token(key, fmt::format(R"({{"iss":"{}","sub":"mallory","aud":{},"exp":{}}})", kIssuer,
                                                    aud, unix_now() + 60));
  };
  struct Case {
    std::string name;
    std::optional<std::string> authorization;
    // AUTH0_AUDIENCE for the case; unset otherwise.
    std::optional<std::string> audience = std::nullopt;
  };
  const std::vector<Case> cases{
      {"no header", std::nullopt},
      {"another scheme", "Basic " + base64url("user:password")},
      {"bearer without token", "Bearer "},
      {"expired", "Bearer " + rs256_token(key, claims("mallory", -5))},
      {"no expiry", "Bearer " + rs256_token(key, fmt::format(R"({{"iss":"{}","sub":"mallory"}})", kIssuer))},
      {"not yet valid",
       "Bearer " + rs256_token(key, fmt::format(R"({{"iss":"{}","sub":"mallory","exp":{},"nbf":{}}})", kIssuer,
                                                unix_now() + 3600, unix_now() + 600))},
      {"wrong issuer", "Bearer " + rs256_token(key, claims("mallory", 3600, "https://evil.example/"))},
      {"no subject", "Bearer " + rs256_token(key, fmt::format(R"({{"iss":"{}","exp":{}}})", kIssuer, unix_now() + 60))},
      {"alg none, unsigned", "Bearer " + unsigned_part(R"({"alg":"none"})", payload) + "."},
      {"alg none, with signature", "Bearer " + unsigned_part(R"({"alg":"none"})", payload) + "." +
                                       base64url(key.sign_rs256(unsigned_part(R"({"alg":"none"})", payload)))},
      {"HS256 keyed with the public key", "Bearer " + hs_part + "." + base64url(hs256(key.public_pem(), hs_part))},
      {"RS512 header on an RS256 signature", "Bearer " + rs256_token(key, payload, R"({"alg":"RS512"})")},
      {"signed by another key", "Bearer " + rs256_token(other_key, payload)},
      {"payload swapped after signing", "Bearer " + tampered},
      {"signature cut short", "Bearer " + valid.substr(0, valid.size() - 4)},
      {"two segments", "Bearer " + unsigned_part(rs256_header, payload)},
      {"four segments", "Bearer " + valid + ".e30"},
      {"not Base64url", "Bearer " + valid.substr(0, valid.find('.')) + "+/." + valid.substr(valid.find('.') + 1)},
      {"critical extension", "Bearer " + rs256_token(key, payload, R"({"alg":"RS256","crit":["exp"]})")},
      {"critical extensions null", "Bearer " + rs256_token(key, payload, R"({"alg":"RS256","crit":null})")},
      {"critical extensions empty", "Bearer " + rs256_token(key, payload, R"({"alg":"RS256","crit":[]})")},
      {"meant for another API", for_audience(R"("https://other.example/api")"), "https://kestrelia.example/api"},
      {"meant for other APIs", for_audience(R"(["https://other.example/api","kestrelia"])"),
       "https://kestrelia.example/api"},
      {"audience not a text", for_audience("7"), "7"},
      {"no audience", "Bearer " + rs256_token(key, fmt::format(R"({{"iss":"{}","sub":"mallory","exp":{}}})", kIssuer,
                                                               unix_now() + 60)),
       "https://kestrelia.example/api"},
      {"header not JSON", "Bearer " + rs256_token(key, payload, "not json")},
      {"duplicate alg", "Bearer " + rs256_token(key, payload, R"({"alg":"none","alg":"RS256"})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt_testing::ScopedEnv audience{"AUTH0_AUDIENCE", c.audience};
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.authorization) headers.emplace_back("Authorization", *c.authorization);
    auto created = http_request(port, "POST", "/followers", follow_body("secret"), headers);
    EXPECT_EQ(created.status, 401) << created.body;
    EXPECT_EQ(created.headers["www-authenticate"], R"(Bearer error="invalid_token")");
    // No refusal quotes the token.
    if (c.authorization && c.authorization->size() > 20) {
      EXPECT_EQ(created.body.find(c.authorization->substr(7, 12)), std::string::npos);
    }
    EXPECT_EQ(http_request(port, "DELETE", "/followers", {}, headers).status, 401);
  }
  EXPECT_TRUE(traders->calls().empty());
  EXPECT_TRUE(users().empty());
  // The same request with the valid token goes through, so the refusals were the tokens'.
  EXPECT_EQ(http_request(port, "POST", "/followers", follow_body("secret"), {{"Authorization", "Bearer " + valid}}).status,
            201);
}

TEST_F(ServerTest, AcceptsTokensMeantForTheConfiguredAudience) {
  struct Case {
    std::string user;
    std::optional<std::string> audience;
    std::string aud;  // the claim as JSON
  };
  for (const Case& c : std::vector<Case>{{"alice", std::nullopt, R"("https://other.example/api")"},
                                         {"bob", "https://kestrelia.example/api", R"("https://kestrelia.example/api")"},
                                         {"carol", "https://kestrelia.example/api",
                                          R"(["https://other.example/api","https://kestrelia.example/api"])"}}) {
    SCOPED_TRACE(c.aud);
    zt_testing::ScopedEnv audience{"AUTH0_AUDIENCE", c.audience};
    const std::string token = rs256_token(
        provider_key(), fmt::format(R"({{"iss":"{}","sub":"{}","aud":{},"exp":{}}})", kIssuer, c.user, c.aud,
                                    unix_now() + 60));
    EXPECT_EQ(http_request(port, "POST", "/followers", follow_body(c.user), {bearer(token)}).status, 201);
  }
  EXPECT_EQ(users(), (std::vector<std::string>{"alice", "bob", "carol"}));
}

TEST_F(ServerTest, RefusesEveryoneWhenSignInIsNotConfigured) {
  const std::string token = rs256_token(provider_key(), claims("alice"));
  for (const char* unset : {"AUTH0_PUBLIC_KEY", "AUTH0_DOMAIN"}) {
    SCOPED_TRACE(unset);
    zt_testing::ScopedEnv missing{unset, std::nullopt};
    auto created = http_request(port, "POST", "/followers", follow_body("secret"), {bearer(token)});
    EXPECT_EQ(created.status, 503);
    EXPECT_NE(json_member(created.body, "error").find("AUTH0_DOMAIN and AUTH0_PUBLIC_KEY"), std::string::npos);
  }
  EXPECT_TRUE(traders->calls().empty());
}

TEST_F(ServerTest, TheLogNeverShowsTheToken) {
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Trace};
  const std::string token = rs256_token(provider_key(), claims("alice"));
  const std::string forged = rs256_token(provider_key(), claims("alice", -5));
  (void)http_request(port, "POST", "/followers", follow_body("secret"), {bearer(forged)});
  traders->refuse("exchange down");
  (void)http_request(port, "POST", "/followers", follow_body("secret"), {bearer(token)});
  for (const auto& record : capture.sink().records()) {
    EXPECT_EQ(record.message.find(token.substr(token.rfind('.') + 1, 16)), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find(forged.substr(0, 16)), std::string::npos) << record.message;
  }
}

// What a client sent reaches the log escaped: a user name from a token (the identity provider's, but chosen by
// whoever signed up) cannot start a line of its own.
TEST_F(ServerTest, TheLogShowsClientTextsEscapedOnTheirLine) {
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Trace};
  const std::string user = R"(eve\n2026-01-01 00:00:00,000 ERROR kestrelia.server: FORGED\\)";
  const std::string token = rs256_token(provider_key(), claims(user));
  ASSERT_EQ(http_request(port, "POST", "/followers", follow_body(R"(s\\1)"), {bearer(token)}).status, 201);
  ASSERT_EQ(http_request(port, "DELETE", "/followers", {}, {bearer(token)}).status, 200);
  traders->refuse("exchange down");
  ASSERT_EQ(http_request(port, "POST", "/followers", follow_body("s"), {bearer(token)}).status, 502);
  const auto texts = capture.sink().texts();
  ASSERT_GE(texts.size(), 3u);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  }
  EXPECT_TRUE(capture.sink().contains(
      R"([COPY_TRADE] User eve\n2026-01-01 00:00:00,000 ERROR kestrelia.server: FORGED\\ follows the strategy as )"
      R"(copy trade copy-s\\1 (stop-loss 0.2))"));
}

TEST_F(ServerTest, CreatesAndDeletesFollowers) {
  auto created = follow("alice", "alice-secret", 0.25);
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.body, R"({"user_id":"alice","copy_trade_id":"copy-alice-secret","stop_loss":0.25})");
  ASSERT_EQ(traders->calls().size(), 1u);
  const auto call = traders->calls().front();
  EXPECT_EQ(call.request, (server::FollowerRequest{"copy-alice-secret", "alice-secret", 0.25}));
  EXPECT_EQ(call.params, leader_params());
  // The follower's own token reaches the management service, exactly as sent.
  EXPECT_EQ(call.access_token.substr(0, call.access_token.find('.')),
            base64url(R"({"alg":"RS256","typ":"JWT"})"));
  EXPECT_EQ(server().followers(), (std::vector<FollowerInfo>{{"alice", "copy-alice-secret", 0.25}}));

  auto again = follow("alice", "another-secret");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(traders->calls().size(), 1u);
  EXPECT_EQ(follow("bob", "bob-secret").status, 201);
  EXPECT_EQ(users(), (std::vector<std::string>{"alice", "bob"}));

  auto deleted = unfollow("alice");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(json_member(deleted.body, "user_id"), "alice");
  EXPECT_EQ(users(), (std::vector<std::string>{"bob"}));
  EXPECT_TRUE(zt_testing::wait_until([&] { return traders->alive->load() == 1; }));
  EXPECT_EQ(unfollow("alice").status, 404);
  // A user may follow again after leaving.
  EXPECT_EQ(follow("alice", "alice-secret").status, 201);
}

// Past its limit the server refuses a follower with 503, says why and when to ask again, and the limit counts
// followers still being created; a place freed by a deletion is taken again. The variable replaces the option and
// is checked.
TEST_F(ServerTest, RefusesFollowersBeyondItsLimit) {
  server::ServerOptions options;
  options.max_followers = 2;
  start(options);
  auto gate = std::make_shared<zt_core::sync::Event>();
  traders->hold(gate);
  HttpReply first;
  std::thread creating{[&] { first = follow("alice", "alice-secret"); }};
  ASSERT_TRUE(zt_testing::wait_until([&] { return traders->calls().size() == 1; }));
  traders->hold(nullptr);
  EXPECT_EQ(follow("bob", "bob-secret").status, 201);
  auto refused = follow("carol", "carol-secret");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, R"({"error":"This server already serves its limit of 2 followers"})");
  EXPECT_EQ(refused.headers.at("retry-after"), "60");
  gate->set();
  creating.join();
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(follow("carol", "carol-secret").status, 503);
  EXPECT_EQ(traders->calls().size(), 2u);
  ASSERT_EQ(unfollow("alice").status, 200);
  EXPECT_EQ(follow("carol", "carol-secret").status, 201);
  EXPECT_EQ(users(), (std::vector<std::string>{"bob", "carol"}));

  {
    zt_testing::ScopedEnv cap{"KESTRELIA_SERVER_MAX_FOLLOWERS", "1"};
    start(options);
    EXPECT_EQ(follow("dave", "dave-secret").status, 201);
    EXPECT_EQ(follow("erin", "erin-secret").status, 503);
  }
  auto requests = zt_core::sync::broadcast<StrategyRequest>(4);
  auto lone = server::Server::create(requests.second.resubscribe(), no_responses(), leader_params(), {});
  for (const char* wrong : {"0", "many", "-3"}) {
    SCOPED_TRACE(wrong);
    zt_testing::ScopedEnv cap{"KESTRELIA_SERVER_MAX_FOLLOWERS", wrong};
    zt_testing::ScopedEnv bind{"KESTRELIA_SERVER_BIND", "127.0.0.1:0"};
    auto outcome = zt_core::block_on(zt_core::with_timeout(5s, lone.start_server()));
    ASSERT_TRUE(outcome.has_value()) << "served with a limit it could not read";
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().message(),
              fmt::format("KESTRELIA_SERVER_MAX_FOLLOWERS must be a whole number above 0, not {}", wrong));
  }
}

// A stopping server takes its followers down and returns only once none of their calls runs: the registered
// follower is stopped and dropped, and a build still in flight is given up with its trader.
TEST_F(ServerTest, StoppingEndsEveryFollowerAndTheBuildInFlightBeforeItReturns) {
  ASSERT_EQ(follow("alice", "alice-secret").status, 201);
  auto gate = std::make_shared<zt_core::sync::Event>();
  traders->hold(gate);
  std::optional<HttpReply> pending;
  std::thread creating{[&] {
    try {
      pending = follow("bob", "bob-secret");
    } catch (const std::exception&) {
      // The stopping server closed the connection before it answered: the expected end of this request.
    }
  }};
  const bool building = zt_testing::wait_until([&] { return traders->calls().size() == 2; });
  stop_serving();
  creating.join();
  ASSERT_TRUE(building);
  EXPECT_TRUE(server().followers().empty());
  EXPECT_EQ(traders->alive->load(), 0);
  EXPECT_TRUE(!pending || pending->status != 201);
}

TEST_F(ServerTest, RefusesBadBodiesWithoutChangingAnything) {
  const std::string token = rs256_token(provider_key(), claims("alice"));
  for (std::string body : {std::string{""}, std::string{"{"}, std::string{"[]"}, std::string{"null"},
                           std::string{R"({"copy_trade_id":"c","secret_id":"s"})"},
                           std::string{R"({"copy_trade_id":"c","secret_id":"s","stop_loss":"0.2"})"},
                           std::string{R"({"copy_trade_id":"c","secret_id":"s","stop_loss":0})"},
                           std::string{R"({"copy_trade_id":"c","secret_id":"s","stop_loss":-0.1})"},
                           std::string{R"({"copy_trade_id":"c","secret_id":"s","stop_loss":1.5})"},
                           std::string{R"({"copy_trade_id":"c","secret_id":"s","stop_loss":1e999})"},
                           std::string{R"({"copy_trade_id":"","secret_id":"s","stop_loss":0.2})"},
                           std::string{R"({"copy_trade_id":"c","secret_id":"","stop_loss":0.2})"},
                           std::string{R"({"copy_trade_id":"c","secret_id":"s","stop_loss":0.2,"stoploss":1})"},
                           std::string{R"({"copy_trade_id":"c","secret_id":"s","stop_loss":0.2} trailing)"},
                           // Control characters, which would break or forge the lines the ids are logged in.
                           std::string{R"({"copy_trade_id":"x\n2026-01-01 ERROR FORGED","secret_id":"s","stop_loss":0.2})"},
                           std::string{R"({"copy_trade_id":"c","secret_id":"s\r","stop_loss":0.2})"},
                           std::string{R"({"copy_trade_id":"c\u001b[2K","secret_id":"s","stop_loss":0.2})"},
                           std::string{R"({"copy_trade_id":"c","secret_id":"s\u0085","stop_loss":0.2})"}}) {
    SCOPED_TRACE(body);
    auto reply = http_request(port, "POST", "/followers", body, {bearer(token)});
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(json_member(reply.body, "error"), "<absent>");
  }
  EXPECT_TRUE(traders->calls().empty());
  EXPECT_TRUE(users().empty());
}

TEST_F(ServerTest, AFollowerThatFailsToBuildLeavesNothingBehind) {
  traders->refuse("Failed connecting to management api: connection refused");
  auto refused = follow("alice", "alice-secret");
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(json_member(refused.body, "error"),
            "Failed to create the follower: Failed connecting to management api: connection refused");
  EXPECT_TRUE(users().empty());
  EXPECT_TRUE(zt_testing::wait_until([&] { return traders->alive->load() == 0; }));
  EXPECT_EQ(unfollow("alice").status, 404);

  // The slot is free again.
  traders->refuse(std::nullopt);
  EXPECT_EQ(follow("alice", "alice-secret").status, 201);
}

TEST_F(ServerTest, OneUserIsBuiltOnceAtATimeAndASlowBuildIsAbandonedWhole) {
  server::ServerOptions options;
  options.build_timeout = 300ms;
  start(options);
  auto gate = std::make_shared<zt_core::sync::Event>();
  traders->hold(gate);
  HttpReply first;
  std::thread creating{[&] { first = follow("alice", "alice-secret"); }};
  ASSERT_TRUE(zt_testing::wait_until([&] { return traders->calls().size() == 1; }));
  auto second = follow("alice", "other-secret");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(json_member(second.body, "error"), "This user's follower is still being created");
  creating.join();
  // The gate never opened: the build ran out of time and its trader went with it.
  EXPECT_EQ(first.status, 502);
  EXPECT_EQ(json_member(first.body, "error"), "Failed to create the follower: it took too long");
  EXPECT_TRUE(users().empty());
  EXPECT_TRUE(zt_testing::wait_until([&] { return traders->alive->load() == 0; }));
  gate->set();
  EXPECT_EQ(follow("alice", "alice-secret").status, 201);
}

// A user whose creation is slow (its stream waiting for its turn, an exchange slow to answer) can end it: the
// deletion is answered once nothing of the build is left, the creation is told it was deleted, and the user is
// free at once, never told "still being created" after its own deletion. A secret the user does not hold is told
// as such (422) whatever else stands in the way: a creation under way, or a follower already there.
TEST_F(ServerTest, ADeletionEndsACreationUnderWayAndAnUnknownSecretIsAlwaysTheCallersMistake) {
  auto gate = std::make_shared<zt_core::sync::Event>();
  traders->hold(gate);
  traders->unknown("missing");
  HttpReply first;
  std::thread creating{[&] { first = follow("alice", "alice-secret"); }};
  ASSERT_TRUE(zt_testing::wait_until([&] { return traders->calls().size() == 1; }));
  const auto unknown_secret = [&] {
    auto refused = follow("alice", "missing");
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(json_member(refused.body, "error"),
              "Failed to create the follower: Secret for BybitLinear(Mainnet) was not registered");
  };
  unknown_secret();
  EXPECT_EQ(follow("alice", "alice-secret").status, 409);

  auto deleted = unfollow("alice");
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(json_member(deleted.body, "copy_trade_id"), "copy-alice-secret");
  // Answered once the build ended: its trader is gone, nothing is registered.
  EXPECT_EQ(traders->alive->load(), 0);
  creating.join();
  EXPECT_EQ(first.status, 409);
  EXPECT_EQ(json_member(first.body, "error"), "The follower was deleted while it was being created");
  EXPECT_TRUE(users().empty());
  EXPECT_EQ(unfollow("alice").status, 404);

  gate->set();
  EXPECT_EQ(follow("alice", "alice-secret").status, 201);
  unknown_secret();
  EXPECT_EQ(users(), std::vector<std::string>{"alice"});
  EXPECT_EQ(unfollow("alice").status, 200);
}

TEST_F(ServerTest, ReplaysEveryLeaderRequestOnEveryFollowerInOrder) {
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_alice_and_bob(following));
  RecordingTrader* alice = traders->trader("alice-secret");
  RecordingTrader* bob = traders->trader("bob-secret");

  (void)channels.strategy_req_tx.send(update_request("101.5"));
  (void)channels.strategy_req_tx.send(update_request("102"));
  const std::vector<std::string> expected{"update BTCUSDT close=101.5", "update BTCUSDT close=102"};
  for (RecordingTrader* trader : {alice, bob}) {
    ASSERT_TRUE(zt_testing::wait_until([&] { return saw(trader, expected.back()); }));
    auto calls = trader->calls();
    std::erase(calls, "update BTCUSDT close=0");
    EXPECT_EQ(calls, expected);
  }

  // A follower that left hears nothing more; the other goes on.
  ASSERT_EQ(unfollow("alice").status, 200);
  (void)channels.strategy_req_tx.send(update_request("103"));
  EXPECT_TRUE(zt_testing::wait_until([&] { return saw(bob, "update BTCUSDT close=103"); }));
}

// The leader's cancels name the leader's orders: each follower cancels its own order answering the leader's,
// whichever of the leader's ids the cancel names, and sends nothing for an order it holds none of. The leader's
// order updates are the leader's; the follower's trader hears its own. A copy goes under the follower's own
// client id, also of a placement whose request names the leader's.
TEST_F(ServerTest, AFollowerCancelsItsOwnOrderAnsweringTheLeaders) {
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_alice_and_bob(following));
  RecordingTrader* alice = traders->trader("alice-secret");
  RecordingTrader* bob = traders->trader("bob-secret");

  answer_placement(send_placement("leader-1"), "leader-1");
  place("leader-2");
  place("leader-3");
  settled("1", {alice, bob});
  EXPECT_EQ(alice->open_orders(), (std::set<std::string>{"alice-secret-1", "alice-secret-2", "alice-secret-3"}));
  EXPECT_EQ(bob->open_orders(), (std::set<std::string>{"bob-secret-1", "bob-secret-2", "bob-secret-3"}));

  // By its client id, by its exchange id, and one the followers never answered.
  send_cancel("leader-1");
  send_cancel("leader-2-x");
  send_cancel("leader-9");
  // The leader's third order ends on the exchange's side: the followers' answers to it go too.
  send_leader_end("leader-3", OrderStatus::Cancelled);
  settled("2", {alice, bob});
  for (RecordingTrader* trader : {alice, bob}) {
    EXPECT_TRUE(trader->open_orders().empty());
    for (const std::string& call : trader->calls()) {
      SCOPED_TRACE(call);
      EXPECT_EQ(call.find("leader-"), std::string::npos);
    }
  }
  EXPECT_TRUE(saw(alice, "cancel alice-secret-1"));
  EXPECT_TRUE(saw(bob, "cancel bob-secret-2"));
  EXPECT_TRUE(capture.sink().contains(
      "[FOLLOWING_THREAD] Follower alice holds no order answering the leader's order leader-9: its cancel is not "
      "replayed"));
  EXPECT_TRUE(capture.sink().contains(
      "[FOLLOWING_THREAD] The leader's order leader-3 ended unfilled: follower bob cancels its order bob-secret-3"));
  // A cancel of an order that already ended is not replayed again.
  send_cancel("leader-1");
  settled("3", {alice, bob});
  const auto calls = alice->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "cancel alice-secret-1"), 1);

  // The follower's own order's update reaches its own trader.
  UnifiedOrderUpdate own;
  own.symbol = btc();
  own.client_order_id = "alice-secret-1";
  own.status = OrderStatus::Cancelled;
  ASSERT_TRUE(alice->order_update_tx.send(own));
  EXPECT_TRUE(zt_testing::wait_until([&] { return saw(alice, "order_update alice-secret-1"); }));
}

// The leader's order stream is often faster than its REST answer: the end of the leader's order reaches the server
// before the leader's answer to the placement. Once the answer pairs the follower's order, the end still takes it
// along (unless the leader's filled), and the line says what became of the leader's order.
TEST_F(ServerTest, ALeadersOrderThatEndsBeforeItsAnswerStillTakesTheFollowersAlong) {
  struct Case {
    OrderStatus status;
    double filled;
    std::optional<std::string_view> outcome;  // nullopt: the follower's order stays
  };
  const Case cases[] = {
      {OrderStatus::Cancelled, 0.0, "ended unfilled"},
      // An IOC order's remainder, and Bybit's derivatives' form of a partly filled order cancelled.
      {OrderStatus::PartiallyFilledCancelled, 0.4, "ended partly filled (0.4 filled)"},
      {OrderStatus::Cancelled, 0.4, "ended partly filled (0.4 filled)"},
      {OrderStatus::Rejected, 0.0, "was rejected"},
      {OrderStatus::Filled, 1.0, std::nullopt},
  };
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");
  int n = 0;
  for (const Case& c : cases) {
    const std::string leader = fmt::format("leader-{}", ++n);
    const std::string own = fmt::format("alice-secret-{}", n);
    SCOPED_TRACE(leader);
    const auto id = send_placement();
    ASSERT_TRUE(zt_testing::wait_until([&] { return saw(alice, "place " + own); }));
    send_leader_end(leader, c.status, c.filled);
    ASSERT_NO_FATAL_FAILURE(settled(leader + "-ended", {alice}));
    answer_placement(id, leader);
    ASSERT_NO_FATAL_FAILURE(settled(leader + "-answered", {alice}));
    EXPECT_EQ(alice->open_orders().contains(own), !c.outcome);
    if (c.outcome)
      EXPECT_TRUE(capture.sink().contains(fmt::format(
          "[FOLLOWING_THREAD] The leader's order {} {}: follower alice cancels its order {}", leader, *c.outcome, own)));
  }
  // The pairs are gone with the orders: a later cancel of the leader's finds none.
  send_cancel("leader-1");
  ASSERT_NO_FATAL_FAILURE(settled("last", {alice}));
  const auto calls = alice->calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("cancel "); }),
            4);
}

// A follower's order that fills before the leader's answer pairs it answers nothing any more: the leader's cancel
// and the end of the leader's order find nothing of it, so it is never cancelled (before, it got two cancels, each
// an error of the exchange's), whichever of its own stream and its own answer came first.
TEST_F(ServerTest, AFollowersOrderThatFillsBeforeItIsPairedIsNeverCancelled) {
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");
  alice->fills_at_once = true;
  for (int n = 1; n <= 3; ++n) {
    const std::string leader = fmt::format("leader-{}", n);
    const auto id = send_placement();
    ASSERT_TRUE(zt_testing::wait_until([&] { return saw(alice, fmt::format("order_update alice-secret-{}", n)); }));
    answer_placement(id, leader);
    send_cancel(leader);
    send_leader_end(leader, OrderStatus::Cancelled);
  }
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice}));
  for (const std::string& call : alice->calls()) EXPECT_FALSE(call.starts_with("cancel ")) << call;
  EXPECT_TRUE(capture.sink().contains(
      "[FOLLOWING_THREAD] Follower alice holds no order answering the leader's order leader-3: its cancel is not "
      "replayed"));
}

// A follower whose exchange answers slowly replays every request of the leader's, in order, however far the leader
// runs ahead of it (within its backlog): here 300 requests while its placements wait, more than the leader's
// request channel keeps. Before, all followers went at the slowest one's pace and the channel dropped what they
// had not read, leaving the slow follower with orders the leader had cancelled. A fast follower is never held up.
// The slow one asks before it copies a placement: of the leader's orders it already knows ended unfilled it places
// no copy (before, it placed 150 copies and cancelled 149 of them at once, each a live order that could fill).
TEST_F(ServerTest, ASlowFollowerReplaysEveryRequestAndHoldsNobodyUp) {
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_alice_and_bob(following));
  RecordingTrader* alice = traders->trader("alice-secret");
  RecordingTrader* bob = traders->trader("bob-secret");
  auto gate = std::make_shared<zt_core::sync::Event>();
  alice->placement_gate = gate;

  constexpr int kOrders = 150;
  // In chunks the fast follower hears: the server reads the leader's requests as they come.
  for (int first = 1; first <= kOrders; first += 50) {
    for (int n = first; n < first + 50; ++n) place(fmt::format("leader-{}", n));
    ASSERT_NO_FATAL_FAILURE(settled(fmt::format("placed-{}", first), {bob}));
  }
  // Its first placement is on its way before the leader's first order ends: the leader goes on only then.
  ASSERT_TRUE(zt_testing::wait_until([&] { return saw(alice, "placement waits"); }));
  for (int first = 1; first < kOrders; first += 50) {
    for (int n = first; n < std::min(first + 50, kOrders); ++n) {
      send_cancel(fmt::format("leader-{}", n));
      send_leader_end(fmt::format("leader-{}", n), OrderStatus::Cancelled);
    }
    ASSERT_NO_FATAL_FAILURE(settled(fmt::format("cancelled-{}", first), {bob}));
  }
  EXPECT_EQ(bob->open_orders(), (std::set<std::string>{fmt::format("bob-secret-{}", kOrders)}));

  gate->set();
  ASSERT_NO_FATAL_FAILURE(settled("done", {alice, bob}));
  // Its first placement was on its way before the leader's first order ended; it is cancelled as soon as it is
  // answered. Of the others only the last, which the leader holds open, is copied.
  auto calls = alice->calls();
  std::erase_if(calls, [](const std::string& c) { return !c.starts_with("place ") && !c.starts_with("cancel "); });
  EXPECT_EQ(calls, (std::vector<std::string>{"place alice-secret-1", "cancel alice-secret-1", "place alice-secret-2"}));
  EXPECT_EQ(alice->open_orders(), (std::set<std::string>{"alice-secret-2"}));
  EXPECT_TRUE(capture.sink().contains(
      "[FOLLOWING_THREAD] The leader's order leader-2 ended unfilled before follower alice copied it: no copy is "
      "placed"));
  // Nothing went wrong. The leader's cancels that follow find nothing to do, and say nothing of it.
  for (const auto& record : capture.sink().records()) {
    EXPECT_GT(record.level, zt_core::log::Level::Warn) << record.text();  // below a warning
    EXPECT_EQ(record.text().find("holds no order"), std::string::npos) << record.text();
  }
}

// A follower further behind than its backlog skips what it has yet to replay, cancels its orders that answer no
// open order of the leader's any more, says so in one error line, and goes on with the leader's next request.
TEST_F(ServerTest, AFollowerBeyondItsBacklogComesBackInLineAndSaysSoOnce) {
  server::ServerOptions options;
  options.follower_backlog = 8;
  ASSERT_NO_FATAL_FAILURE(start(options));
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Debug};
  const auto errors = [&] {
    std::vector<std::string> out;
    for (const auto& record : capture.sink().records())
      if (record.level == zt_core::log::Level::Error) out.push_back(record.text());
    return out;
  };
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");

  place("leader-1");
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice}));
  auto gate = std::make_shared<zt_core::sync::Event>();
  alice->placement_gate = gate;
  place("leader-2");
  ASSERT_TRUE(zt_testing::wait_until([&] { return saw(alice, "placement waits"); }));
  // The leader runs on while the follower's placement waits: 20 more placements, and all but two orders cancelled.
  for (int n = 3; n <= 22; ++n) place(fmt::format("leader-{}", n));
  for (int n = 1; n <= 22; ++n) {
    if (n == 2 || n == 4) continue;
    send_cancel(fmt::format("leader-{}", n));
    send_leader_end(fmt::format("leader-{}", n), OrderStatus::Cancelled);
  }
  // The server has read all of it before the follower's placement is answered.
  StrategyRequest last = update_request("burst");
  const std::string took = "[FOLLOWING_THREAD] Took the leader's Update " + zt_core::utils::uuid_text(last.id());
  send(std::move(last));
  ASSERT_TRUE(zt_testing::wait_until([&] { return capture.sink().contains(took); }));
  gate->set();
  // What the server hands on while the follower is behind is skipped too: the row that shows it settled goes after.
  ASSERT_TRUE(zt_testing::wait_until([&] { return !errors().empty(); }));
  ASSERT_NO_FATAL_FAILURE(settled("2", {alice}));

  // It holds its answer to the leader's second order (placed before it fell behind) and nothing the leader does
  // not hold: its answer to the leader's first order went with the resync, and the rest it skipped.
  EXPECT_EQ(alice->open_orders(), (std::set<std::string>{"alice-secret-2"}));
  EXPECT_TRUE(saw(alice, "cancel alice-secret-1"));
  EXPECT_EQ(errors(), std::vector<std::string>{
                          "[FOLLOWING_THREAD] Follower alice fell behind the leader by more than 8 requests and skipped "
                          "41 of them (20 placements, 20 cancels, 1 other request); it cancels its orders that answer "
                          "no open order of the leader's (alice-secret-1) and goes on from the leader's next request"});
  // And it goes on with the leader's next placement.
  place("leader-23");
  ASSERT_NO_FATAL_FAILURE(settled("3", {alice}));
  EXPECT_EQ(alice->open_orders(), (std::set<std::string>{"alice-secret-2", "alice-secret-3"}));
}

// A follower's cancel its exchange refuses (a rate limit, a time-out, an exchange that is down) is tried again after
// a growing wait, capped, until its order is known to have ended; its fourth refusal is one error line that says it
// goes on. Before, three retries were all, and the order stayed open unless its account told of it again.
TEST_F(ServerTest, AFollowersRefusedCancelIsTriedAgainUntilItsOrderIsKnownToHaveEnded) {
  server::ServerOptions options;
  options.cancel_retry_delay = 1ms;
  options.owed_retry_limit = 8ms;
  ASSERT_NO_FATAL_FAILURE(start(options));
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");

  // Refused twice, then taken.
  place("leader-1");
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice}));
  alice->refuse_cancels = 2;
  send_cancel("leader-1");
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders().empty(); }));
  EXPECT_EQ(cancels_of(alice, "alice-secret-1"), 3);
  EXPECT_TRUE(errors(capture).empty());

  // Refused a dozen times: one error line, and it goes on until taken.
  place("leader-2");
  ASSERT_NO_FATAL_FAILURE(settled("2", {alice}));
  alice->refuse_cancels = 12;
  send_cancel("leader-2");
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders().empty(); }));
  EXPECT_EQ(cancels_of(alice, "alice-secret-2"), 13);
  EXPECT_EQ(errors(capture), std::vector<std::string>{
                                 "[FOLLOWING_THREAD] Follower alice could not cancel its order alice-secret-2 answering "
                                 "the leader's order leader-2 (was cancelled by the leader) in 4 tries: 10006: Too many "
                                 "visits!; it goes on trying, at least every 8 ms and at once when the follower's order "
                                 "stream is back, until that order has ended"});
}

// A cancel the exchange's hold on such calls kept back unsent was never tried: held a dozen times, the cancel waits
// each hold out and is taken, and no line says it was refused. Before, each held cancel counted as a refused try,
// and the fourth said so in an error line.
TEST_F(ServerTest, AFollowersCancelHeldBackUnsentWaitsOutTheHoldAndIsNoRefusedTry) {
  server::ServerOptions options;
  options.cancel_retry_delay = 1ms;
  options.owed_retry_limit = 8ms;
  ASSERT_NO_FATAL_FAILURE(start(options));
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");

  place("leader-1");
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice}));
  alice->hold_cancels = 12;
  send_cancel("leader-1");
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders().empty(); }));
  EXPECT_EQ(cancels_of(alice, "alice-secret-1"), 13);
  EXPECT_TRUE(errors(capture).empty());
  EXPECT_FALSE(capture.sink().contains("could not cancel its order"));
}

// Whatever a follower owes (a copy's placement, a look-up before a cancel, a look-up of a copy that got no answer
// or was refused), a call the exchange's hold kept back unsent was never tried: it waits each hold out, is carried
// out in the end, and no line says it failed. Before, each held call counted as a refused try, was told as a
// failure, and a refused copy was placed again without the look-up it waited for.
TEST_F(ServerTest, AnyCallOfWhatAFollowerOwesHeldBackUnsentWaitsOutTheHoldAndIsNoRefusedTry) {
  struct Case {
    std::string name;
    std::string user;
    // Sets the follower's exchange up before the leader places its order.
    std::function<void(RecordingTrader&)> arrange;
    // After the leader's order: whether the leader then cancels it.
    bool leader_cancels;
    // The follower's calls that reached its exchange, in order.
    std::vector<std::string> calls;
    // What no line may say: that the held call failed.
    std::string unsaid;
  };
  const std::vector<Case> cases = {
      {"a copy's placement, held a dozen times", "alice",
       [](RecordingTrader& account) { account.hold_placements = 12; }, false, {"place alice-secret-1"},
       "could not place its copy"},
      {"the look-up before a cancel sent again, held a dozen times", "bob",
       [](RecordingTrader& account) {
         account.refuse_cancels = 1;
         account.ledger->hold_lookups = 12;
         // Its open orders cannot tell whether it stands: only a look-up of the order can.
         std::lock_guard lock{account.ledger->mutex};
         account.ledger->unreadable.insert("bob-secret-1");
       },
       true, {"place bob-secret-1", "cancel bob-secret-1", "look up bob-secret-1", "cancel bob-secret-1"},
       "could not look up"},
      {"the look-up of a copy that got no answer, held a dozen times", "carol",
       [](RecordingTrader& account) {
         account.drop_placements = 1;
         account.ledger->hold_lookups = 12;
       },
       false, {"look up carol-secret-1", "place carol-secret-1"}, "could not look up"},
      {"the look-up of a refused copy before it is placed again, held a dozen times", "dave",
       [](RecordingTrader& account) {
         account.refuse_placements = 1;
         account.ledger->hold_lookups = 12;
       },
       false, {"look up dave-secret-1", "place dave-secret-1"}, "could not look up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server::ServerOptions options;
    options.cancel_retry_delay = 1ms;
    options.owed_retry_limit = 8ms;
    ASSERT_NO_FATAL_FAILURE(start(options));
    zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Debug};
    zt_core::Task following;
    ASSERT_NO_FATAL_FAILURE(follow_users(following, {c.user}));
    RecordingTrader* account = traders->trader(c.user + "-secret");
    const std::string own = c.user + "-secret-1";
    if (c.leader_cancels) {
      place("leader-1-" + c.user);
      ASSERT_NO_FATAL_FAILURE(settled("1", {account}));
    }
    c.arrange(*account);
    if (c.leader_cancels)
      send_cancel("leader-1-" + c.user);
    else
      place("leader-1-" + c.user);
    const std::set<std::string> left = c.leader_cancels ? std::set<std::string>{} : std::set<std::string>{own};
    ASSERT_TRUE(zt_testing::wait_until([&] {
      return account->open_orders() == left && account->hold_placements.load() == 0 &&
             account->ledger->hold_lookups.load() == 0;
    }));
    ASSERT_NO_FATAL_FAILURE(settled("2", {account}));
    auto calls = account->calls();
    std::erase_if(calls, [](const std::string& call) {
      return !call.starts_with("place ") && !call.starts_with("cancel ") && !call.starts_with("look up ");
    });
    EXPECT_EQ(calls, c.calls);
    EXPECT_TRUE(errors(capture).empty());
    EXPECT_FALSE(capture.sink().contains(c.unsaid));
    following.cancel();
    zt_core::block_on(following.join());
  }
}

// The follower's exchange is down for a while: the cancel it owes, and its copy of the leader's order placed
// meanwhile, which stays open, are carried out once the exchange answers again, tried on the capped backoff all
// along; the leader's order that ended meanwhile is not copied. Before, the cancel waited for an update of the
// order that never came, and the copy was never placed.
TEST_F(ServerTest, AFollowerCatchesUpWithWhatItOwesOnceItsExchangeIsBack) {
  server::ServerOptions options;
  options.cancel_retry_delay = 1ms;
  options.owed_retry_limit = 10ms;
  ASSERT_NO_FATAL_FAILURE(start(options));
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_alice_and_bob(following));
  RecordingTrader* alice = traders->trader("alice-secret");
  RecordingTrader* bob = traders->trader("bob-secret");
  place("leader-1");
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice, bob}));

  alice->down = true;
  // Her copies wait until the leader's answers are known: the lines that tell of them name the leader's orders.
  auto gate = std::make_shared<zt_core::sync::Event>();
  alice->placement_gate = gate;
  send_cancel("leader-1");
  place("leader-2");
  place("leader-3");
  send_leader_end("leader-3", OrderStatus::Cancelled);
  ASSERT_NO_FATAL_FAILURE(answers_known(bob));
  gate->set();
  ASSERT_NO_FATAL_FAILURE(settled("2", {alice, bob}));
  EXPECT_EQ(bob->open_orders(), (std::set<std::string>{"bob-secret-2"}));
  // Tried again and again while the exchange is down, not three times and done.
  ASSERT_TRUE(zt_testing::wait_until([&] { return cancels_of(alice, "alice-secret-1") >= 8; }));
  EXPECT_EQ(alice->open_orders(), (std::set<std::string>{"alice-secret-1"}));

  alice->down = false;
  ASSERT_TRUE(zt_testing::wait_until(
      [&] { return alice->open_orders() == std::set<std::string>{"alice-secret-2"}; }));
  ASSERT_NO_FATAL_FAILURE(settled("3", {alice}));
  auto calls = alice->calls();
  std::erase_if(calls, [](const std::string& c) { return !c.starts_with("place "); });
  EXPECT_EQ(calls, (std::vector<std::string>{"place alice-secret-1", "place alice-secret-2"}));
  // The wait it names is what is left of the round its owed cancel's refusal set: however the tries fell.
  EXPECT_TRUE(said_with_wait(capture,
                             "[FOLLOWING_THREAD] Follower alice could not place its copy of the leader's order leader-2: "
                             "503 Service Unavailable; it tries again in ",
                             " ms, and at once when the follower's order stream is back, unless the leader's order "
                             "ends unfilled"));
  EXPECT_TRUE(capture.sink().contains(
      "[FOLLOWING_THREAD] The leader's order leader-3 ended unfilled before follower alice copied it: no copy is "
      "placed"));
  EXPECT_TRUE(capture.sink().contains("[FOLLOWING_THREAD] Follower alice placed its copy alice-secret-2 of the "
                                      "leader's order leader-2 after"));
}

// Its exchange heard from again (its order stream back, or a request of its answered), a follower tries what it owes
// at once, whatever wait it was at. Before, only the stream's return did so: a follower whose stream came back late
// waited out a back-off grown during the outage (46 s after a 10 s outage).
TEST_F(ServerTest, AFollowerWhoseExchangeAnswersAgainTriesWhatItOwesAtOnce) {
  for (const bool by_stream : {true, false}) {
    SCOPED_TRACE(by_stream ? "its stream is back" : "its copy of the leader's next order is placed");
    const std::string user = by_stream ? "alice" : "bob";
    const std::string own = user + "-secret-1";
    server::ServerOptions options;
    options.cancel_retry_delay = std::chrono::hours{1};
    ASSERT_NO_FATAL_FAILURE(start(options));
    zt_core::Task following;
    ASSERT_NO_FATAL_FAILURE(follow_users(following, {user}));
    RecordingTrader* account = traders->trader(user + "-secret");
    place("leader-1-" + user);
    ASSERT_NO_FATAL_FAILURE(settled("1", {account}));
    account->down = true;
    send_cancel("leader-1-" + user);
    if (by_stream) place("leader-2-" + user);
    ASSERT_NO_FATAL_FAILURE(settled("2", {account}));
    EXPECT_EQ(cancels_of(account, own), 1);

    account->down = false;
    if (by_stream)
      ASSERT_TRUE(account->stream_back_tx.send(trader::StreamBack{2}));
    else
      place("leader-2-" + user);
    ASSERT_TRUE(zt_testing::wait_until(
        [&] { return account->open_orders() == std::set<std::string>{user + "-secret-2"}; }));
    EXPECT_EQ(cancels_of(account, own), 2);
    following.cancel();
    zt_core::block_on(following.join());
  }
}

// A try of what a follower owes that comes to the cancel of a copy before the step that settles it says why that
// copy is cancelled, as the step would have: the copy of an order of the leader's that ended while the follower
// waited on its exchange, with that try queued before the end's step. Before, the try cancelled it without a line
// (the step then found nothing to do), and the log never said why the copy went.
TEST_F(ServerTest, ACancelATryOfWhatAFollowerOwesComesToFirstSaysWhy) {
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Debug};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_alice_and_bob(following));
  RecordingTrader* alice = traders->trader("alice-secret");
  RecordingTrader* bob = traders->trader("bob-secret");
  place("leader-1");
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice, bob}));

  // Her copy of the leader's next order waits on her exchange, and a try of what she owes is queued behind it.
  auto gate = std::make_shared<zt_core::sync::Event>();
  alice->placement_gate = gate;
  place("leader-2");
  ASSERT_NO_FATAL_FAILURE(answers_known(bob));
  ASSERT_TRUE(alice->stream_back_tx.send(trader::StreamBack{2}));
  ASSERT_TRUE(zt_testing::wait_until(
      [&] { return capture.sink().contains("[FOLLOWING_THREAD] Follower alice is due a try of what it owes"); }));
  send_leader_end("leader-1", OrderStatus::Cancelled);
  ASSERT_NO_FATAL_FAILURE(settled("2", {bob}));
  gate->set();
  ASSERT_TRUE(zt_testing::wait_until(
      [&] { return alice->open_orders() == std::set<std::string>{"alice-secret-2"}; }));
  ASSERT_NO_FATAL_FAILURE(settled("3", {alice}));
  EXPECT_EQ(cancels_of(alice, "alice-secret-1"), 1);
  for (const std::string user : {"alice", "bob"}) {
    SCOPED_TRACE(user);
    const std::string said = fmt::format(
        "[FOLLOWING_THREAD] The leader's order leader-1 ended unfilled: follower {} cancels its order {}-secret-1",
        user, user);
    const auto texts = capture.sink().texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), said), 1);
  }
  following.cancel();
  zt_core::block_on(following.join());
}

// A follower back from an outage during which the leader's orders came and went owes a cancel of each copy it may
// have placed meanwhile (each placement refused, and its look-up too): one read of its open orders settles them all,
// and its copy of the leader's order still open is placed right after. Before, each was looked up on its own, a
// request or two apiece, with that copy waiting behind them (47 s for 200 on an account answering in 100 ms).
TEST_F(ServerTest, AFollowerBackFromAnOutageSettlesTheCancelsItOwesWithOneReadOfItsOpenOrders) {
  constexpr int kEnded = 20;
  server::ServerOptions options;
  options.cancel_retry_delay = std::chrono::hours{1};
  ASSERT_NO_FATAL_FAILURE(start(options));
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");
  const auto ledger = traders->ledger("alice-secret");
  const auto refused = [&] {
    const auto calls = alice->calls();
    return std::count(calls.begin(), calls.end(), "placement refused");
  };
  alice->down = true;
  ledger->lookups_down = true;
  for (int i = 1; i <= kEnded; ++i) place(fmt::format("leader-{}", i));
  place("leader-open");
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice}));
  ASSERT_EQ(refused(), kEnded + 1);
  for (int i = 1; i <= kEnded; ++i) send_leader_end(fmt::format("leader-{}", i), OrderStatus::Cancelled);
  ASSERT_NO_FATAL_FAILURE(settled("2", {alice}));
  // Tried again while still down: the ended orders' copies cannot be told placed or not, and are owed a cancel.
  ASSERT_TRUE(alice->stream_back_tx.send(trader::StreamBack{2}));
  ASSERT_TRUE(zt_testing::wait_until([&] { return refused() == kEnded + 2; }));
  for (int i = 1; i <= kEnded; ++i) EXPECT_EQ(cancels_of(alice, fmt::format("alice-secret-{}", i)), 1);

  const int lookups = ledger->lookups.load();
  const int reads = ledger->open_reads.load();
  alice->down = false;
  ledger->lookups_down = false;
  ASSERT_TRUE(alice->stream_back_tx.send(trader::StreamBack{3}));
  const std::string copy = fmt::format("alice-secret-{}", kEnded + 1);
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders() == std::set<std::string>{copy}; }));
  ASSERT_NO_FATAL_FAILURE(settled("3", {alice}));
  EXPECT_EQ(ledger->open_reads.load() - reads, 1);
  // The copy's own look-up before it is placed again under its client id, and none for the cancels.
  EXPECT_EQ(ledger->lookups.load() - lookups, 1);
  for (int i = 1; i <= kEnded; ++i) EXPECT_EQ(cancels_of(alice, fmt::format("alice-secret-{}", i)), 1);
  following.cancel();
  zt_core::block_on(following.join());
}

// A try of what a follower owes stops at the first answer that finds its exchange away: while it is down, each
// try costs one read of the open orders, not a look-up and a cancel of every order owed. Before, each try sent
// them all (41 requests for 20 owed cancels), and every try of every follower did, as fast as the back-off let it.
TEST_F(ServerTest, ATryOfWhatAFollowerOwesStopsAtTheFirstAnswerThatFindsItsExchangeAway) {
  constexpr int kOwed = 20;
  server::ServerOptions options;
  options.cancel_retry_delay = std::chrono::hours{1};
  ASSERT_NO_FATAL_FAILURE(start(options));
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");
  const auto ledger = traders->ledger("alice-secret");
  for (int i = 1; i <= kOwed; ++i) place(fmt::format("leader-{}", i));
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice}));
  ASSERT_EQ(alice->open_orders().size(), static_cast<std::size_t>(kOwed));

  alice->down = true;
  ledger->lookups_down = true;
  for (int i = 1; i <= kOwed; ++i) send_cancel(fmt::format("leader-{}", i));
  ASSERT_NO_FATAL_FAILURE(settled("2", {alice}));
  const auto cancels = [&] {
    const auto calls = alice->calls();
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("cancel "); });
  };
  ASSERT_EQ(cancels(), kOwed);
  const int lookups = ledger->lookups.load();
  for (int round = 1; round <= 3; ++round) {
    const int reads = ledger->open_reads.load();
    ASSERT_TRUE(alice->stream_back_tx.send(trader::StreamBack{static_cast<std::uint64_t>(round)}));
    ASSERT_TRUE(zt_testing::wait_until([&] { return ledger->open_reads.load() == reads + 1; }));
    // Replayed after that try: it has ended by then.
    ASSERT_NO_FATAL_FAILURE(settled(fmt::format("down-{}", round), {alice}));
    EXPECT_EQ(ledger->open_reads.load(), reads + 1);
  }
  EXPECT_EQ(ledger->lookups.load(), lookups);
  EXPECT_EQ(cancels(), kOwed);

  // Back: the one read settles what is still open, and every order is cancelled once more.
  alice->down = false;
  ledger->lookups_down = false;
  ASSERT_TRUE(alice->stream_back_tx.send(trader::StreamBack{9}));
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders().empty(); }));
  for (int i = 1; i <= kOwed; ++i) EXPECT_EQ(cancels_of(alice, fmt::format("alice-secret-{}", i)), 2);
  following.cancel();
  zt_core::block_on(following.join());
}

// A follower deleted, or stopped with the server, while it owes a cancel gives that cancel one last try; where the
// exchange still refuses it, one error line names the order left open and says nothing more is done. Before, the
// order stayed open with one cancel sent, and the log promised another. A last try whose outcome the trader cannot
// tell (it got no answer, and its look-up could not ask) may have cancelled the order: its line says the order may
// or may not stand (before, that it stayed open, of an order the exchange had cancelled).
TEST_F(ServerTest, AFollowerThatStopsWhileItOwesACancelGivesItALastTry) {
  struct Case {
    bool deleted;  // else the server stops
    bool exchange_back;
    bool outcome_unknown = false;  // the last try takes effect, and the trader cannot tell
  };
  const Case cases[] = {{true, true}, {true, false}, {false, true}, {false, false}, {true, true, true},
                        {false, true, true}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string user = fmt::format("user{}", ++n);
    const std::string own = user + "-secret-1";
    SCOPED_TRACE(fmt::format("{} deleted={} exchange_back={} outcome_unknown={}", user, c.deleted, c.exchange_back,
                             c.outcome_unknown));
    server::ServerOptions options;
    options.cancel_retry_delay = std::chrono::hours{1};
    ASSERT_NO_FATAL_FAILURE(start(options));
    zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
    zt_core::Task following;
    ASSERT_NO_FATAL_FAILURE(follow_users(following, {user}));
    RecordingTrader* trader = traders->trader(user + "-secret");
    const auto ledger = traders->ledger(user + "-secret");
    place("leader-" + user);
    ASSERT_NO_FATAL_FAILURE(settled("1", {trader}));
    trader->down = true;
    send_cancel("leader-" + user);
    ASSERT_NO_FATAL_FAILURE(settled("2", {trader}));
    trader->down = !c.exchange_back;
    if (c.outcome_unknown) trader->unknown_cancels = 1;

    if (c.deleted)
      ASSERT_EQ(unfollow(user).status, 200);
    else
      stop_serving();
    following.cancel();
    zt_core::block_on(following.join());
    std::lock_guard lock{ledger->mutex};
    EXPECT_EQ(std::count(ledger->calls.begin(), ledger->calls.end(), "cancel " + own), 2);
    EXPECT_EQ(ledger->open.empty(), c.exchange_back);
    const std::string left_open = fmt::format(
        "[FOLLOWING_THREAD] Follower {} stopped while it owed a cancel of its order {} answering the leader's order "
        "leader-{} (was cancelled by the leader), and its last try failed: 503 Service Unavailable; that order stays "
        "open on the follower's account, and nothing more is done about it",
        user, own, user);
    const std::string fate_unknown = fmt::format(
        "[FOLLOWING_THREAD] Follower {} stopped while it owed a cancel of its order {} answering the leader's order "
        "leader-{} (was cancelled by the leader), and its last try got no whole answer (request timed out in 10s; "
        "whether the order was cancelled is unknown: the exchange could not be asked); that order may or may not "
        "still stand on the follower's account, and nothing more is done about it",
        user, own, user);
    if (c.outcome_unknown)
      EXPECT_EQ(errors(capture), std::vector<std::string>{fate_unknown});
    else
      EXPECT_EQ(errors(capture), c.exchange_back ? std::vector<std::string>{} : std::vector<std::string>{left_open});
  }
}

// The pairing keeps the ends of as many of the leader's orders as it promises (`kept`, here 256), whichever number of
// ids each end is known by. Before, each end took two places, so 200 orders the exchange cancelled while a follower
// was behind left it 72 copies paired with orders whose end it had forgotten, never cancelled.
TEST_F(ServerTest, KeepsTheEndsOfAsManyLeaderOrdersAsItPromises) {
  server::ServerOptions options;
  options.follower_backlog = 256;
  ASSERT_NO_FATAL_FAILURE(start(options));
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_alice_and_bob(following));
  RecordingTrader* alice = traders->trader("alice-secret");
  RecordingTrader* bob = traders->trader("bob-secret");
  auto gate = std::make_shared<zt_core::sync::Event>();
  alice->placement_gate = gate;

  constexpr int kOrders = 200;
  for (int first = 1; first <= kOrders; first += 50) {
    for (int n = first; n < first + 50; ++n) place(fmt::format("leader-{}", n));
    ASSERT_NO_FATAL_FAILURE(settled(fmt::format("placed-{}", first), {bob}));
  }
  // The exchange cancels every one of them.
  for (int first = 1; first <= kOrders; first += 50) {
    for (int n = first; n < first + 50; ++n) send_leader_end(fmt::format("leader-{}", n), OrderStatus::Cancelled);
    ASSERT_NO_FATAL_FAILURE(settled(fmt::format("ended-{}", first), {bob}));
  }
  EXPECT_TRUE(bob->open_orders().empty());
  gate->set();
  ASSERT_NO_FATAL_FAILURE(settled("done", {alice, bob}));
  EXPECT_TRUE(alice->open_orders().empty());
}

// A follower behind the leader places no copy of an order the leader has already asked to cancel, even before the
// exchange tells of its end: the replayed cancel would cancel the copy at once, and meanwhile it could fill.
TEST_F(ServerTest, AFollowerPlacesNoCopyOfAnOrderTheLeaderIsCancelling) {
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Debug};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_alice_and_bob(following));
  RecordingTrader* alice = traders->trader("alice-secret");
  RecordingTrader* bob = traders->trader("bob-secret");
  auto gate = std::make_shared<zt_core::sync::Event>();
  alice->placement_gate = gate;
  place("leader-1");
  place("leader-2");
  send_cancel("leader-2");
  ASSERT_NO_FATAL_FAILURE(settled("1", {bob}));
  gate->set();
  ASSERT_NO_FATAL_FAILURE(settled("2", {alice}));
  EXPECT_EQ(alice->open_orders(), (std::set<std::string>{"alice-secret-1"}));
  auto calls = alice->calls();
  std::erase_if(calls, [](const std::string& c) { return !c.starts_with("place ") && !c.starts_with("cancel "); });
  EXPECT_EQ(calls, std::vector<std::string>{"place alice-secret-1"});
  EXPECT_TRUE(capture.sink().contains(
      "[FOLLOWING_THREAD] The leader's order leader-2 was cancelled by the leader before follower alice copied it: no "
      "copy is placed"));
  EXPECT_FALSE(capture.sink().contains("holds no order answering the leader's order leader-2"));
}

// A follower's refused placement names the follower and the leader's order it was to copy.
TEST_F(ServerTest, AFollowersRefusedPlacementNamesTheFollowerAndTheLeadersOrder) {
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_alice_and_bob(following));
  RecordingTrader* alice = traders->trader("alice-secret");
  RecordingTrader* bob = traders->trader("bob-secret");
  auto gate = std::make_shared<zt_core::sync::Event>();
  alice->placement_gate = gate;
  alice->refuse_placements = 1;
  place("leader-1");
  // The leader's answer is known by the time the other follower has replayed what follows it.
  ASSERT_NO_FATAL_FAILURE(settled("1", {bob}));
  gate->set();
  ASSERT_NO_FATAL_FAILURE(settled("2", {alice}));
  EXPECT_TRUE(capture.sink().contains(
      "[FOLLOWING_THREAD] Follower alice could not place its copy of the leader's order leader-1: 110007: ab not "
      "enough for new order; it tries again in"));
}

// A copy whose placement got no answer may stand on the follower's account: it is named, looked up, and never placed
// again while it may stand, however often the follower tries what it owes. Before, it was owed as a refused copy is,
// and placed a second time.
TEST_F(ServerTest, ACopyThatMayHaveBeenPlacedIsNamedAndNeverPlacedAgain) {
  server::ServerOptions options;
  options.cancel_retry_delay = 1ms;
  options.owed_retry_limit = 10ms;
  ASSERT_NO_FATAL_FAILURE(start(options));
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");
  alice->lose_answers = 1;
  place("leader-1");
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice}));
  ASSERT_TRUE(alice->stream_back_tx.send(trader::StreamBack{2}));
  // The look-up that pairs the copy comes before the leader's next order, so that order shows it is not copied twice.
  ASSERT_TRUE(zt_testing::wait_until([&] { return saw(alice, "look up alice-secret-1"); }));
  place("leader-2");
  ASSERT_NO_FATAL_FAILURE(settled("2", {alice}));
  auto calls = alice->calls();
  std::erase_if(calls, [](const std::string& c) { return !c.starts_with("place "); });
  EXPECT_EQ(calls, (std::vector<std::string>{"place alice-secret-1", "place alice-secret-2"}));
  // The leader's order is named once the leader's answer has come (it may come after the copy's).
  EXPECT_TRUE(capture.sink().contains("[FOLLOWING_THREAD] Follower alice got no answer to its copy alice-secret-1 of "));
  EXPECT_TRUE(capture.sink().contains(
      "Unable to send POST request: MaybeSent: connection reset by peer; whether the order was placed is unknown: the "
      "account's orders cannot be looked up; it looks that copy up, and follows it should it stand"));
  EXPECT_TRUE(errors(capture).empty());
  EXPECT_FALSE(capture.sink().contains("could not place its copy"));
}

// A follower deleted while its placement is on the wire waits for the answer (the exchange may have taken the
// order), then cancels the order it placed and says so. Before, the deletion cut the call off and the exchange's
// order stayed open, unknown to anyone.
TEST_F(ServerTest, AFollowerDeletedWhileItPlacesCancelsWhatItPlaced) {
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_alice_and_bob(following));
  RecordingTrader* alice = traders->trader("alice-secret");
  const auto ledger = traders->ledger("alice-secret");
  auto gate = std::make_shared<zt_core::sync::Event>();
  alice->answer_gate = gate;
  place("leader-1");
  ASSERT_NO_FATAL_FAILURE(answers_known(traders->trader("bob-secret")));
  ASSERT_TRUE(zt_testing::wait_until([&] { return saw(alice, "place alice-secret-1"); }));

  std::optional<HttpReply> deleted;
  std::thread deleting{[&] { deleted = unfollow("alice"); }};
  ASSERT_TRUE(zt_testing::wait_until(
      [&] { return capture.sink().contains("[COPY_TRADE] User alice stopped following the strategy"); }));
  gate->set();
  deleting.join();
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 200);
  std::lock_guard lock{ledger->mutex};
  EXPECT_TRUE(ledger->open.empty());
  EXPECT_NE(std::find(ledger->calls.begin(), ledger->calls.end(), "cancel alice-secret-1"), ledger->calls.end());
  EXPECT_TRUE(capture.sink().contains(
      "[FOLLOWING_THREAD] Follower alice stopped while it placed its copy of the leader's order leader-1: it cancels "
      "that order alice-secret-1"));
}

// The leader's trader gives up following an order the exchange lists neither as open nor in its history: the
// followers' copies of it are cancelled, with a warning saying why, and a copy of it is no longer placed. Before,
// they stayed open for good.
TEST_F(ServerTest, AnOrderTheLeaderNoLongerFollowsTakesTheFollowersCopiesAlong) {
  server::ServerOptions options;
  auto lost = zt_core::sync::broadcast<trader::LostOrder>(8).first;
  options.leader_lost_orders = lost;
  ASSERT_NO_FATAL_FAILURE(start(options));
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");
  place("leader-1");
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice}));
  ASSERT_EQ(alice->open_orders(), (std::set<std::string>{"alice-secret-1"}));

  ASSERT_TRUE(lost.send(trader::LostOrder{"leader-1", "leader-1-x"}));
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders().empty(); }));
  EXPECT_TRUE(capture.sink().contains(
      "[FOLLOWING_THREAD] The leader's order leader-1 is no longer followed by the leader (the exchange lists it "
      "neither as open nor in its history): follower alice cancels its order alice-secret-1"));
  // The leader's cancel of it that may follow finds nothing more to do.
  send_cancel("leader-1");
  ASSERT_NO_FATAL_FAILURE(settled("2", {alice}));
  const auto calls = alice->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "cancel alice-secret-1"), 1);
}

TEST_F(ServerTest, FollowingEndsWhenTheLeadersRequestChannelCloses) {
  auto requests = zt_core::sync::broadcast<StrategyRequest>(4);
  auto lone = server::Server::create(requests.second.resubscribe(), no_responses(), leader_params(), {});
  auto outcome = std::make_shared<std::optional<Result<>>>();
  auto following = zt_core::spawn("following", [lone, outcome]() -> asio::awaitable<void> {
    *outcome = co_await lone.start_following();
  });
  { auto closing = std::move(requests.first); }
  ASSERT_TRUE(zt_testing::wait_until([&] { return following.done(); }));
  ASSERT_TRUE(outcome->has_value());
  ASSERT_FALSE(**outcome);
  EXPECT_EQ((*outcome)->error().message(), "[FOLLOWING_THREAD] The channel for strategy request has been closed");
}

template <class T>
std::optional<T> next_update(zt_core::sync::BroadcastReceiver<CopyTradeUpdate>& updates) {
  auto update = zt_core::block_on(zt_core::with_timeout(5s, updates.recv()));
  if (!update || !*update) return std::nullopt;
  if (auto* variant = std::get_if<T>(&**update)) return *variant;
  return std::nullopt;
}

trader::MarketUpdate balances(double equity, double available) {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return {{equity, now}, {available, now}};
}

TEST_F(ServerTest, PublishesTheFollowersTradesAndBalances) {
  auto updates = zt_core::block_on(server().subscribe_copy_trade_update());
  ASSERT_EQ(follow("alice", "alice-secret").status, 201);
  RecordingTrader* alice = traders->trader("alice-secret");

  const trader::Trade trade{0.5, OrderSide::Sell, 101.5, {}, trader::TradeType::Open};
  ASSERT_TRUE(alice->trade_tx.send(trade));
  auto traded = next_update<server::copy_trade_update::Trade>(updates);
  ASSERT_TRUE(traded);
  EXPECT_EQ(*traded, (server::copy_trade_update::Trade{"alice", "copy-alice-secret", trade}));

  const auto snapshot = balances(1000.0, 750.0);
  ASSERT_TRUE(alice->wallet_tx.try_send(snapshot));
  auto market = next_update<server::copy_trade_update::MarketUpdate>(updates);
  ASSERT_TRUE(market);
  EXPECT_EQ(*market, (server::copy_trade_update::MarketUpdate{"alice", "copy-alice-secret", snapshot}));
}

TEST_F(ServerTest, StopsAFollowerWhoseDrawdownReachesItsStopLoss) {
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Warn};
  auto updates = zt_core::block_on(server().subscribe_copy_trade_update());
  ASSERT_EQ(follow("alice", "alice-secret", 0.2).status, 201);
  ASSERT_EQ(follow("bob", "bob-secret", 0.5).status, 201);
  RecordingTrader* alice = traders->trader("alice-secret");
  RecordingTrader* bob = traders->trader("bob-secret");

  // The peak is the highest equity sampled; a fall of less than 20 % from it keeps the follower.
  for (double equity : {900.0, 1000.0, 900.0, 850.0}) {
    ASSERT_TRUE(alice->wallet_tx.try_send(balances(equity, equity)));
    ASSERT_TRUE(next_update<server::copy_trade_update::MarketUpdate>(updates));
  }
  EXPECT_EQ(users(), (std::vector<std::string>{"alice", "bob"}));

  ASSERT_TRUE(alice->wallet_tx.try_send(balances(800.0, 700.0)));
  ASSERT_TRUE(zt_testing::wait_until([&] { return users() == std::vector<std::string>{"bob"}; }));
  EXPECT_TRUE(zt_testing::wait_until([&] { return traders->alive->load() == 1; }));
  EXPECT_EQ(unfollow("alice").status, 404);

  // Bob's limit is his own.
  ASSERT_TRUE(bob->wallet_tx.try_send(balances(1000.0, 1000.0)));
  ASSERT_TRUE(bob->wallet_tx.try_send(balances(600.0, 600.0)));
  ASSERT_TRUE(next_update<server::copy_trade_update::MarketUpdate>(updates));
  ASSERT_TRUE(next_update<server::copy_trade_update::MarketUpdate>(updates));
  EXPECT_EQ(users(), (std::vector<std::string>{"bob"}));
}


// The equity the wallet read at creation is the follower's first peak: a fall before the first sample counts, and
// a later, higher sample raises the peak as any does. Before, the peak started at the first sample, so a follower
// already past its stop-loss by then went on copying.
TEST_F(ServerTest, MeasuresTheStopLossFromTheEquityAFollowerStartedWith) {
  struct Case {
    std::string name;
    std::optional<double> starting_equity;
    std::vector<double> kept;  // samples that keep the follower
    double stops;              // the sample that stops it
  };
  const std::vector<Case> cases{
      {"a fall before the first sample", 1000.0, {}, 700.0},
      {"a fall before the first sample, within the stop-loss", 1000.0, {850.0, 900.0}, 790.0},
      {"a peak above the starting equity", 1000.0, {1200.0, 1000.0}, 950.0},
      {"no starting equity told", std::nullopt, {700.0, 600.0}, 550.0},
  };
  auto updates = zt_core::block_on(server().subscribe_copy_trade_update());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    traders->start_at(c.starting_equity);
    ASSERT_EQ(follow("alice", "alice-secret", 0.2).status, 201);
    RecordingTrader* alice = traders->trader("alice-secret");
    for (double equity : c.kept) {
      ASSERT_TRUE(alice->wallet_tx.try_send(balances(equity, equity)));
      ASSERT_TRUE(next_update<server::copy_trade_update::MarketUpdate>(updates));
    }
    EXPECT_EQ(users(), std::vector<std::string>{"alice"});
    ASSERT_TRUE(alice->wallet_tx.try_send(balances(c.stops, c.stops)));
    ASSERT_TRUE(zt_testing::wait_until([&] { return users().empty(); }));
    ASSERT_TRUE(zt_testing::wait_until([&] { return traders->alive->load() == 0; }));
  }
}

// A copy whose placement got no answer may stand on the follower's account: it is paired with the leader's order by
// the client id it was sent with, follows that order once its own stream or a look-up tells that it stands, and is
// placed again under that same id only when a look-up finds it is not there. Before, it was named in an error and
// nobody followed it: the leader's cancel found "no order answering" it, and it stayed open for good.
TEST_F(ServerTest, ACopyWhoseAnswerWasLostIsFollowedOnceItShowsUp) {
  server::ServerOptions options;
  options.cancel_retry_delay = 1ms;
  options.owed_retry_limit = 10ms;
  ASSERT_NO_FATAL_FAILURE(start(options));
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");
  const auto ledger = traders->ledger("alice-secret");

  // Its own stream tells of it while its exchange cannot be asked.
  ledger->lookups_down = true;
  alice->lose_answers = 1;
  place("leader-1");
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice}));
  EXPECT_TRUE(capture.sink().contains("[FOLLOWING_THREAD] Follower alice got no answer to its copy alice-secret-1 of "));
  UnifiedOrderUpdate shown;
  shown.symbol = btc();
  shown.client_order_id = "alice-secret-1";
  shown.exchange_order_id = "alice-secret-x1";
  shown.status = OrderStatus::Created;
  ASSERT_TRUE(alice->order_update_tx.send(shown));
  ASSERT_TRUE(zt_testing::wait_until([&] { return saw(alice, "order_update alice-secret-1"); }));
  send_cancel("leader-1");
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders().empty(); }));

  // A look-up finds it once the exchange answers; the leader's order then ends and takes it along.
  ledger->lookups_down = false;
  alice->lose_answers = 1;
  place("leader-2");
  ASSERT_TRUE(zt_testing::wait_until([&] {
    return capture.sink().contains("[FOLLOWING_THREAD] Follower alice looked up its copy alice-secret-2 of the "
                                   "leader's order leader-2, whose placement got no answer: it stands");
  }));
  send_leader_end("leader-2", OrderStatus::Cancelled);
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders().empty(); }));

  // Not taken at all: placed again under the same client id, once.
  alice->drop_placements = 1;
  place("leader-3");
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders() == std::set<std::string>{"alice-secret-3"}; }));
  ASSERT_NO_FATAL_FAILURE(settled("3", {alice}));
  auto calls = alice->calls();
  std::erase_if(calls, [](const std::string& c) { return !c.starts_with("place"); });
  EXPECT_EQ(calls, (std::vector<std::string>{"place alice-secret-1", "place alice-secret-2", "placement dropped",
                                             "place alice-secret-3"}));
  EXPECT_TRUE(errors(capture).empty());
}

// A copy whose placement got no answer before the leader's own placement was answered waits for that answer, and
// the follower's try meanwhile finds nothing to look up. The leader's answer then pairs the copy, and it is looked
// up at once. Before, nothing set the follower's try going again: the copy stood unfollowed until some later event
// of the follower's happened to wake it.
TEST_F(ServerTest, ACopyOfUnknownOutcomeIsLookedUpOnceTheLeadersLaterAnswerPairsIt) {
  server::ServerOptions options;
  options.cancel_retry_delay = 1ms;
  options.owed_retry_limit = 10ms;
  ASSERT_NO_FATAL_FAILURE(start(options));
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");
  alice->lose_answers = 1;
  const auto placement = send_placement();
  ASSERT_TRUE(zt_testing::wait_until([&] {
    return capture.sink().contains("[FOLLOWING_THREAD] Follower alice got no answer to its copy alice-secret-1 of "
                                   "the leader's placement ");
  }));
  // The try that follows (due within a millisecond) finds nothing owed: the copy still waits for the leader.
  std::this_thread::sleep_for(30ms);
  answer_placement(placement, "leader-1");
  ASSERT_TRUE(zt_testing::wait_until([&] {
    return capture.sink().contains("[FOLLOWING_THREAD] Follower alice looked up its copy alice-secret-1 of the "
                                   "leader's order leader-1, whose placement got no answer: it stands");
  }));
  send_cancel("leader-1");
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders().empty(); }));
  EXPECT_TRUE(errors(capture).empty());
}

// A follower's cancel whose answer was lost (it went through) is not sent again: the order is looked up first, found
// ended, and nothing more is done. Before, it was sent again and again, each refused "order not exists", until an
// error line said the follower could not cancel an order that was cancelled.
TEST_F(ServerTest, AFollowersCancelWhoseAnswerWasLostIsLookedUpBeforeItIsSentAgain) {
  server::ServerOptions options;
  options.cancel_retry_delay = 1ms;
  options.owed_retry_limit = 8ms;
  ASSERT_NO_FATAL_FAILURE(start(options));
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");
  place("leader-1");
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice}));
  alice->lose_cancel_answers = 1;
  send_cancel("leader-1");
  ASSERT_TRUE(zt_testing::wait_until([&] {
    return capture.sink().contains(
        "[FOLLOWING_THREAD] Follower alice does not find its order alice-secret-1 answering the leader's order "
        "leader-1, whose cancel got no answer or was refused, among its open orders: nothing is left to cancel");
  }));
  ASSERT_NO_FATAL_FAILURE(settled("2", {alice}));
  EXPECT_EQ(cancels_of(alice, "alice-secret-1"), 1);
  EXPECT_TRUE(errors(capture).empty());
}

// A follower's copy whose first cancel was refused (no effect), and which its own open-order list leaves out (its
// record writes the price "NaN"), is not taken for gone: the list says it cannot tell, the copy is looked up on its
// own (that look-up reads), found open, and its owed cancel is sent until it is done. Before, the list's silence was
// read as the copy's end ("nothing is left to cancel"), and the copy stayed open on the follower's account.
TEST_F(ServerTest, AFollowersCopyItsOwnListLeftOutIsNotTakenForGone) {
  server::ServerOptions options;
  options.cancel_retry_delay = 1ms;
  options.owed_retry_limit = 8ms;
  ASSERT_NO_FATAL_FAILURE(start(options));
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");
  const auto ledger = traders->ledger("alice-secret");
  place("leader-1");
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice}));
  {
    std::lock_guard lock{ledger->mutex};
    ledger->unreadable.insert("alice-secret-1");
  }
  alice->refuse_cancels = 1;
  send_cancel("leader-1");
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders().empty(); }));
  EXPECT_EQ(cancels_of(alice, "alice-secret-1"), 2);
  EXPECT_GE(ledger->open_reads.load(), 1);
  EXPECT_TRUE(capture.sink().contains(
      "[FOLLOWING_THREAD] Follower alice cannot tell from its open orders whether its order alice-secret-1 answering "
      "the leader's order leader-1 stands: the list left out \"alice-secret-x1\" of "));
  EXPECT_FALSE(capture.sink().contains("among its open orders: nothing is left to cancel"));
  ASSERT_NO_FATAL_FAILURE(settled("2", {alice}));
  EXPECT_TRUE(errors(capture).empty());
}

// A follower deleted, or stopped with the server, while its copy is on its way to an exchange that never answers
// waits ServerOptions::stop_wait for the answer, then cuts the placement off and gives the copy one last try: looked
// up by its client id and cancelled when it stands, or, when the exchange cannot be asked, named in one error as of
// unknown outcome; so also while the leader's own placement is still unanswered. A look-up that fails, or hangs past
// half the last try's bound, leaves the cancel (by the copy's own client id) to tell. Before, the stop waited for the
// placement's whole course (42 s on a frozen exchange); a copy still waiting for the leader's answer got no last try
// at all, and stayed on the follower's account unnamed; and a hanging look-up spent the whole last try.
TEST_F(ServerTest, AStopCutsOffAPlacementLeftUnansweredAndLooksItsCopyUp) {
  enum class Lookups { Answered, Refused, Hang };
  struct Case {
    bool deleted;  // else the server stops
    Lookups lookups;
    bool cancels_refused;
    bool leader_answered = true;  // the leader's placement was answered before the follower copied it
  };
  const Case cases[] = {{true, Lookups::Answered, false},
                        {true, Lookups::Refused, true},
                        {false, Lookups::Answered, false},
                        {true, Lookups::Refused, false, false},
                        {false, Lookups::Answered, false, false},
                        {true, Lookups::Refused, true, false},
                        {true, Lookups::Hang, false}};
  auto never = std::make_shared<zt_core::sync::Event>();
  int n = 0;
  for (const Case& c : cases) {
    const std::string user = fmt::format("user{}", ++n);
    const std::string own = user + "-secret-1";
    SCOPED_TRACE(fmt::format("{} deleted={} lookups={} cancels_refused={} leader_answered={}", user, c.deleted,
                             static_cast<int>(c.lookups), c.cancels_refused, c.leader_answered));
    server::ServerOptions options;
    options.stop_wait = 50ms;
    options.cancel_retry_delay = std::chrono::hours{1};
    options.last_cancel_timeout = 1s;
    ASSERT_NO_FATAL_FAILURE(start(options));
    zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
    zt_core::Task following;
    ASSERT_NO_FATAL_FAILURE(follow_users(following, {user}));
    RecordingTrader* trader = traders->trader(user + "-secret");
    const auto ledger = traders->ledger(user + "-secret");
    trader->answer_gate = never;
    ledger->lookups_down = c.lookups == Lookups::Refused;
    if (c.lookups == Lookups::Hang) ledger->lookup_gate = never;
    std::string leader_order = "the leader's order leader-" + user;
    if (c.leader_answered)
      place("leader-" + user);
    else
      leader_order = "the leader's placement " + zt_core::utils::uuid_text(send_placement());
    ASSERT_TRUE(zt_testing::wait_until([&] { return saw(trader, "place " + own); }));
    trader->down = c.cancels_refused;

    std::atomic<bool> stopped{false};
    std::thread stopping{[&] {
      if (c.deleted)
        EXPECT_EQ(unfollow(user).status, 200);
      else
        stop_serving();
      stopped = true;
    }};
    const bool in_time = zt_testing::wait_until([&] { return stopped.load(); });
    // Lets a stop that waits for the answer end, so that the test ends either way.
    if (!in_time) never->set();
    stopping.join();
    ASSERT_TRUE(in_time);
    following.cancel();
    zt_core::block_on(following.join());
    std::lock_guard lock{ledger->mutex};
    EXPECT_EQ(ledger->open.empty(), !c.cancels_refused);
    if (!c.cancels_refused)
      EXPECT_TRUE(capture.sink().contains(fmt::format(
          "[FOLLOWING_THREAD] Follower {} stopped and looked up its copy {} of {}, whose placement got no answer: it "
          "stood, and is cancelled",
          user, own, leader_order)));
    else
      EXPECT_EQ(errors(capture),
                std::vector<std::string>{fmt::format(
                    "[FOLLOWING_THREAD] Follower {} stopped while its copy {} of {} was of unknown outcome (its "
                    "placement got no answer), and its last try failed: 503 Service Unavailable; that copy may or may "
                    "not stand on the follower's account, and nothing more is done about it",
                    user, own, leader_order)});
  }
}

// A stopping follower gives the cancels it owes their last tries all at once, under one bound: here the exchange
// answers only once four cancels are on their way together. Before, they went one after another, each cut off after
// the bound, and four error lines said orders stayed open that the exchange had cancelled. A last try that gets no
// answer says the order may or may not stand.
TEST_F(ServerTest, AStoppingFollowerGivesWhatItOwesItsLastTriesTogether) {
  struct Case {
    int together;  // the exchange answers once so many cancels are on their way; 0: never
  };
  const Case cases[] = {{4}, {0}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string user = fmt::format("user{}", ++n);
    SCOPED_TRACE(user);
    server::ServerOptions options;
    options.cancel_retry_delay = std::chrono::hours{1};
    options.last_cancel_timeout = c.together > 0 ? 5s : 100ms;
    ASSERT_NO_FATAL_FAILURE(start(options));
    zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
    zt_core::Task following;
    ASSERT_NO_FATAL_FAILURE(follow_users(following, {user}));
    RecordingTrader* trader = traders->trader(user + "-secret");
    const auto ledger = traders->ledger(user + "-secret");
    // Set before the leader's requests, which the follower's turn hears after them.
    if (c.together > 0)
      trader->cancels_together = c.together;
    else
      trader->cancel_gate = std::make_shared<zt_core::sync::Event>();
    for (int order = 1; order <= 4; ++order) place(fmt::format("leader-{}-{}", user, order));
    ASSERT_NO_FATAL_FAILURE(settled("1", {trader}));
    trader->down = true;
    for (int order = 1; order <= 4; ++order) send_cancel(fmt::format("leader-{}-{}", user, order));
    ASSERT_NO_FATAL_FAILURE(settled("2", {trader}));
    trader->down = false;

    ASSERT_EQ(unfollow(user).status, 200);
    following.cancel();
    zt_core::block_on(following.join());
    std::lock_guard lock{ledger->mutex};
    EXPECT_EQ(ledger->open.size(), c.together > 0 ? 0u : 4u);
    const auto lines = errors(capture);
    if (c.together > 0) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.front(), fmt::format("[FOLLOWING_THREAD] Follower {} stopped while it owed a cancel of its order "
                                         "{}-secret-1 answering the leader's order leader-{}-1 (was cancelled by the "
                                         "leader), and its last try got no answer within 100 ms; that order may or "
                                         "may not still stand on the follower's account, and nothing more is done "
                                         "about it",
                                         user, user, user));
  }
}

// The stop-loss stops a follower as a deletion does: its replay's step ends first (here a cancel on the wire that the
// exchange then refuses), and what that leaves owed gets its last try. Before, the stop-loss gave the owed cancels
// their last try while the cancel was on its way, and the refused cancel was left owed with nothing to try it.
TEST_F(ServerTest, AFollowerAtItsStopLossGivesACancelRefusedOnTheWireItsLastTry) {
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");
  const auto ledger = traders->ledger("alice-secret");
  place("leader-1");
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice}));
  auto gate = std::make_shared<zt_core::sync::Event>();
  alice->cancel_gate = gate;
  alice->refuse_cancels = 1;
  send_cancel("leader-1");
  ASSERT_TRUE(zt_testing::wait_until([&] { return saw(alice, "cancel alice-secret-1"); }));

  ASSERT_TRUE(alice->wallet_tx.try_send(balances(1000.0, 1000.0)));
  ASSERT_TRUE(alice->wallet_tx.try_send(balances(700.0, 700.0)));
  ASSERT_TRUE(zt_testing::wait_until([&] { return capture.sink().contains("[COPY_TRADE] Follower alice stopped"); }));
  gate->set();
  ASSERT_TRUE(zt_testing::wait_until([&] { return users().empty(); }));
  std::lock_guard lock{ledger->mutex};
  EXPECT_TRUE(ledger->open.empty());
  EXPECT_EQ(std::count(ledger->calls.begin(), ledger->calls.end(), "cancel alice-secret-1"), 2);
  EXPECT_TRUE(capture.sink().contains("[FOLLOWING_THREAD] Follower alice stopped and cancelled its order "
                                      "alice-secret-1 answering the leader's order leader-1, which it owed a cancel"));
}

// The leader's order ends partly filled while the follower's copy of it is owed (its exchange was down): once back,
// the follower copies what filled, and keeps it, as it keeps a copy of a filled order. Before, it placed the whole
// copy and cancelled it at once, and held nothing of what the leader held.
TEST_F(ServerTest, AnOrderThatEndsPartlyFilledWhileItsCopyIsOwedIsCopiedForWhatFilled) {
  server::ServerOptions options;
  options.cancel_retry_delay = 1ms;
  options.owed_retry_limit = 10ms;
  ASSERT_NO_FATAL_FAILURE(start(options));
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");
  const auto ledger = traders->ledger("alice-secret");
  alice->down = true;
  place("leader-1");
  send_leader_end("leader-1", OrderStatus::Cancelled, 0.4);
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice}));
  alice->down = false;
  ASSERT_TRUE(zt_testing::wait_until([&] { return saw(alice, "place alice-secret-1"); }));
  ASSERT_NO_FATAL_FAILURE(settled("2", {alice}));
  EXPECT_EQ(alice->open_orders(), (std::set<std::string>{"alice-secret-1"}));
  EXPECT_EQ(cancels_of(alice, "alice-secret-1"), 0);
  std::lock_guard lock{ledger->mutex};
  EXPECT_EQ(ledger->quantities["alice-secret-1"], 0.4);
}

// The leader's cancel fails while the follower has cancelled its copy on the leader's request (which keeps the
// follower fast): the leader's order may still stand, so the follower places its copy again. Before, the follower
// held nothing while the leader's order stood and filled, and no line named it.
TEST_F(ServerTest, ALeadersCancelThatFailsHasTheFollowerPlaceItsCopyAgain) {
  zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");
  place("leader-1");
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice}));
  strategy::request::Cancel cancel{strategy::new_request_id(), "leader-1", btc()};
  send(cancel);
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders().empty(); }));
  strategy::Reply<trader::OrderResponse> refused = std::unexpected(std::string{"Failed cancel order"});
  (void)channels.strategy_resp_tx.send(strategy::StrategyResponse{strategy::response::Cancel{cancel.id, refused}});
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders() == std::set<std::string>{"alice-secret-2"}; }));
  EXPECT_TRUE(capture.sink().contains(
      "[FOLLOWING_THREAD] The leader's cancel of its order leader-1 failed (Failed cancel order), and its order may "
      "still stand: follower alice, which cancelled its copy of it, places that copy again"));
  // The leader's next cancel of it takes the new copy along.
  send_cancel("leader-1");
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders().empty(); }));
}

// The same, with a follower whose own order stream tells of its cancel before the cancel's answer, as Bybit's often
// does: the follower places its copy again whatever the order of that stream, the cancel's answer and the leader's
// failure. Before, the stream's update unpaired the copy first, the answer and the failure found nothing of it, and
// the follower held nothing while the leader's order stood.
TEST_F(ServerTest, ALeadersCancelThatFailsHasTheFollowerPlaceItsCopyAgainWhateverItsStreamTellsFirst) {
  struct Case {
    std::string name;
    bool answer_lost;  // the follower's cancel takes effect and its answer is lost ("Server Timeout")
    bool outage;       // the follower's exchange is down when the leader cancels, and the leader's failure comes
                       // before the follower's cancel goes through
  };
  const Case cases[] = {{"answered", false, false}, {"answer lost", true, false}, {"after an outage", false, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = fmt::format("user{}", ++n);
    const std::string leader = "leader-" + user;
    server::ServerOptions options;
    options.cancel_retry_delay = 1ms;
    options.owed_retry_limit = 10ms;
    ASSERT_NO_FATAL_FAILURE(start(options));
    zt_core::log::ScopedCapture capture{"kestrelia::server", zt_core::log::Level::Info};
    zt_core::Task following;
    ASSERT_NO_FATAL_FAILURE(follow_users(following, {user, user + "-witness"}));
    RecordingTrader* account = traders->trader(user + "-secret");
    RecordingTrader* witness = traders->trader(user + "-witness-secret");
    account->stream_leads_cancels = 50ms;
    place(leader);
    ASSERT_NO_FATAL_FAILURE(settled("1", {account}));
    if (c.answer_lost) account->lose_cancel_answers = 1;
    account->down = c.outage;
    strategy::request::Cancel cancel{strategy::new_request_id(), leader, btc()};
    send(cancel);
    const auto fail_leaders_cancel = [&] {
      strategy::Reply<trader::OrderResponse> refused = std::unexpected(std::string{"Failed cancel order"});
      (void)channels.strategy_resp_tx.send(strategy::StrategyResponse{strategy::response::Cancel{cancel.id, refused}});
    };
    ASSERT_NO_FATAL_FAILURE(settled("2", {account}));
    EXPECT_EQ(account->open_orders().empty(), !c.outage);
    fail_leaders_cancel();
    if (c.outage) {
      ASSERT_NO_FATAL_FAILURE(answers_known(witness));
      account->down = false;
    }
    ASSERT_TRUE(zt_testing::wait_until(
        [&] { return account->open_orders() == std::set<std::string>{user + "-secret-2"}; }));
    EXPECT_TRUE(capture.sink().contains(fmt::format("and its order may still stand: follower {}, which cancelled", user)));
    following.cancel();
    zt_core::block_on(following.join());
  }
}

// A copy refused after the exchange took it (a gateway's answer) is looked up before it is sent again or given up:
// it is found, and followed, so the follower never holds it twice nor keeps it once the leader's order has ended.
// Before, it was placed a second time, or left open for good when the leader's order ended first.
TEST_F(ServerTest, ACopyRefusedAfterTheExchangeTookItIsFoundNotPlacedAgain) {
  server::ServerOptions options;
  options.cancel_retry_delay = std::chrono::hours{1};
  ASSERT_NO_FATAL_FAILURE(start(options));
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");
  alice->refuse_after_taking = 2;
  place("leader-1");
  place("leader-2");
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice}));
  // Both copies stand, refused; the leader's second order ends before the follower tries them again.
  ASSERT_EQ(alice->open_orders(), (std::set<std::string>{"alice-secret-1", "alice-secret-2"}));
  send_leader_end("leader-2", OrderStatus::Cancelled);
  ASSERT_NO_FATAL_FAILURE(settled("2", {alice}));
  ASSERT_TRUE(alice->stream_back_tx.send(trader::StreamBack{2}));
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders() == std::set<std::string>{"alice-secret-1"}; }));
  ASSERT_NO_FATAL_FAILURE(settled("3", {alice}));
  send_cancel("leader-1");
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders().empty(); }));
  auto calls = alice->calls();
  std::erase_if(calls, [](const std::string& c) { return !c.starts_with("place"); });
  EXPECT_EQ(calls, (std::vector<std::string>{"place alice-secret-1", "place alice-secret-2"}));
}

// The same copy, when its account cannot be asked for it as its leader's order ends, is kept as of unknown outcome
// and cancelled with that order. Before, it was given up, and stood on the follower's account for good.
TEST_F(ServerTest, ACopyRefusedAfterTheExchangeTookItIsCancelledWithItsLeadersOrderUnlookedUp) {
  server::ServerOptions options;
  options.cancel_retry_delay = std::chrono::hours{1};
  ASSERT_NO_FATAL_FAILURE(start(options));
  zt_core::Task following;
  ASSERT_NO_FATAL_FAILURE(follow_users(following, {"alice"}));
  RecordingTrader* alice = traders->trader("alice-secret");
  const auto ledger = traders->ledger("alice-secret");
  alice->refuse_after_taking = 1;
  place("leader-1");
  ASSERT_NO_FATAL_FAILURE(settled("1", {alice}));
  ASSERT_EQ(alice->open_orders(), (std::set<std::string>{"alice-secret-1"}));
  send_leader_end("leader-1", OrderStatus::Cancelled);
  ASSERT_NO_FATAL_FAILURE(settled("2", {alice}));
  ledger->lookups_down = true;
  ASSERT_TRUE(alice->stream_back_tx.send(trader::StreamBack{2}));
  ASSERT_TRUE(zt_testing::wait_until([&] { return alice->open_orders().empty(); }));
}

}  // namespace
}  // namespace kestrelia::testing
