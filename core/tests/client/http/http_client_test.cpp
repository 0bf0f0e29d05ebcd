// The HTTP transport against the fake server: pooling, request shape, the body cap, headers, and the
// classification of every failure by what may have reached the server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "zt_core/call_limit.hpp"
#include "zt_core/client/endpoint.hpp"
#include "zt_core/client/http/http_client.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/support.hpp"
#include "zt_testing/test_certificates.hpp"

using namespace std::chrono_literals;
using zt_core::client::http::Departure;
using zt_core::client::http::HttpClient;
using zt_core::client::http::HttpClientConfig;
using zt_core::client::http::Request;
using zt_core::client::http::Response;
using zt_core::client::http::TransportError;
using zt_core::client::http::TransportErrorKind;
using zt_testing::Fault;
using zt_testing::FakeHttpServer;
using zt_testing::FakeReply;

namespace {

zt_core::Result<Response, TransportError> send(const HttpClient& client, Request request) {
  return zt_core::block_on(client.send(std::move(request)));
}

Request get(std::string url) { return Request{.method = "GET", .url = std::move(url)}; }

// The bytes `fd` sends within `limit` until it closes, up to the end of one request head (a GET's whole request).
std::string read_head(int fd, std::chrono::milliseconds limit) {
  std::string bytes;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (bytes.find("\r\n\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[4096];
    const auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A server on 127.0.0.1 that answers the first request of its first connection as keep-alive and then leaves that
// connection alone: it never reads it again and never closes it, so a pooled client socket that can no longer
// write (shut down on the client's side) still passes the client's liveness probe. It records what the second
// connection sends, and answers it if it sends a request.
class QuietAfterFirstReply {
 public:
  QuietAfterFirstReply() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread{[this] { serve(); }};
  }
  ~QuietAfterFirstReply() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    for (int fd : {listener_, first_, second_})
      if (fd >= 0) ::close(fd);
  }

  std::uint16_t port() const noexcept { return port_; }
  // The client's local port of the first connection, once it was answered.
  std::uint16_t first_peer_port() const noexcept { return first_peer_port_.load(); }
  // The second connection was accepted and read until it closed or sent a request.
  bool second_read() const noexcept { return second_read_.load(); }
  std::string second_bytes() const {
    std::lock_guard lock{mutex_};
    return second_bytes_;
  }

 private:
  int accept_one(std::uint16_t* peer_port) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, 10'000) <= 0 || (ready.revents & POLLIN) == 0) return -1;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int fd = ::accept(listener_, reinterpret_cast<sockaddr*>(&peer), &size);
    if (fd >= 0 && peer_port) *peer_port = ntohs(peer.sin_port);
    return fd;
  }
  void serve() {
    std::uint16_t peer = 0;
    first_ = accept_one(&peer);
    if (first_ < 0) return;
    (void)read_head(first_, std::chrono::seconds{5});
    first_peer_port_ = peer;  // before the reply: the client reads the port as soon as it has its answer
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    if (::send(first_, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) return;
    second_ = accept_one(nullptr);
    if (second_ < 0) return;
    std::string bytes = read_head(second_, std::chrono::seconds{5});
    {
      std::lock_guard lock{mutex_};
      second_bytes_ = bytes;
    }
    second_read_ = true;
    if (bytes.empty()) return;
    const std::string closing = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}";
    (void)::send(second_, closing.data(), closing.size(), MSG_NOSIGNAL);
  }

  int listener_ = -1;
  int first_ = -1;
  int second_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::uint16_t> first_peer_port_{0};
  std::atomic<bool> second_read_{false};
  mutable std::mutex mutex_;
  std::string second_bytes_;
  std::thread thread_;
};

// The descriptor of this process's socket from local port `local` to 127.0.0.1:`remote`; -1 when there is none.
int socket_between(std::uint16_t local, std::uint16_t remote) {
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in mine{}, theirs{};
    socklen_t mine_size = sizeof mine, theirs_size = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_size) != 0 || mine.sin_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_size) != 0) continue;
    if (ntohs(mine.sin_port) == local && ntohs(theirs.sin_port) == remote) return fd;
  }
  return -1;
}

// The descriptor of this process's one socket connected to 127.0.0.1:`remote`; -1 when there is none.
int socket_to(std::uint16_t remote) {
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in theirs{};
    socklen_t size = sizeof theirs;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &size) != 0 || theirs.sin_family != AF_INET) continue;
    if (ntohs(theirs.sin_port) == remote) return fd;
  }
  return -1;
}

// Withdraws `limit` as the client gives up on a pooled connection and begins a new one.
class WithdrawOnReconnect final : public zt_core::log::Sink {
 public:
  explicit WithdrawOnReconnect(zt_core::CallLimit limit) : limit_{std::move(limit)} {}
  void write(const zt_core::log::Record& record) override {
    if (record.text().find("retrying on a new one") != std::string::npos) (void)limit_.withdraw("its caller gave up");
  }

 private:
  zt_core::CallLimit limit_;
};

}  // namespace

TEST(HttpClient, SendsTheRequestAsWrittenAndReusesOneConnection) {
  FakeHttpServer server;
  server.route("POST", "/v5/order/create", [](const auto& request) { return FakeReply::json(request.body); });
  HttpClient client;

  Request request{.method = "POST", .url = server.base_url() + "/v5/order/create?a=1&sig=ab%2Fc=="};
  request.headers.add("X-BAPI-API-KEY", "key");
  request.headers.add("Content-Type", "application/json");
  request.body = R"({"symbol":"BTCUSDT"})";
  auto first = send(client, request);
  auto second = send(client, request);

  ASSERT_TRUE(first.has_value()) << first.error().debug();
  ASSERT_TRUE(second.has_value()) << second.error().debug();
  EXPECT_EQ(first->status, 200u);
  EXPECT_EQ(first->body, R"({"symbol":"BTCUSDT"})");
  EXPECT_EQ(server.connections_accepted(), 1u);
  EXPECT_EQ(client.idle_connections(), 1u);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].connection, seen[1].connection);
  EXPECT_EQ(seen[0].target, "/v5/order/create?a=1&sig=ab%2Fc==");
  EXPECT_EQ(seen[0].header("x-bapi-api-key"), "key");
  EXPECT_EQ(seen[0].header("host"), fmt::format("127.0.0.1:{}", server.port()));
  EXPECT_EQ(seen[0].header("content-length"), "20");
  EXPECT_EQ(seen[0].body, request.body);
}

namespace {

// Answers every request 100 ms late, so that requests sent together overlap.
void answer_late(FakeHttpServer& server) {
  server.fallback([](const auto&) {
    FakeReply reply = FakeReply::json("{}");
    reply.delay = 100ms;
    return reply;
  });
}

// Six requests at once, each answered: the pool opens six connections for them.
void send_six_at_once(HttpClient& client, const FakeHttpServer& server) {
  zt_core::block_on([&]() -> asio::awaitable<void> {
    std::vector<zt_core::Task> burst;
    for (int i = 0; i < 6; ++i)
      burst.push_back(zt_core::spawn("burst", [&]() -> asio::awaitable<void> {
        auto reply = co_await client.send(get(server.base_url() + "/burst"));
        EXPECT_TRUE(reply.has_value()) << reply.error().debug();
      }));
    for (auto& request : burst) co_await request.join();
  }());
}

}  // namespace

// The pool keeps what its requests use at once, not the most they ever overlapped: after a burst of six at once and
// then a request alone, one connection stays, and that one is closed once idle past its limit, with nothing sent.
// Before, the pool kept all six (up to 32 an origin) for as long as nothing took them, past idle_timeout too.
TEST(HttpClient, ThePoolKeepsWhatItsRequestsUseAtOnceAndClosesWhatIdledPastItsLimit) {
  FakeHttpServer server;
  answer_late(server);
  HttpClient client{HttpClientConfig{.idle_timeout = 1s}};
  send_six_at_once(client, server);
  EXPECT_EQ(server.connections_accepted(), 6u);
  EXPECT_EQ(client.idle_connections(), 6u) << "a burst's connections stay until it is over";

  ASSERT_TRUE(send(client, get(server.base_url() + "/alone")).has_value());
  EXPECT_EQ(client.idle_connections(), 1u);
  ASSERT_TRUE(zt_testing::wait_until([&] { return server.connections_open() == 1; }))
      << server.connections_open() << " open after a request alone";
  EXPECT_EQ(server.connections_accepted(), 6u);

  ASSERT_TRUE(zt_testing::wait_until([&] { return server.connections_open() == 0; }, 5s))
      << "the connection idle past its limit stayed open";
  EXPECT_EQ(client.idle_connections(), 0u);
  EXPECT_EQ(server.request_count(), 7u);
}

// What a burst opened at once is closed once it has idled for the spare timeout, with no request coming to trim the
// pool: a catch-up's connections go within seconds of their last use, and the one last used stays. Before, all six
// stayed until a lone request came or idle_timeout passed.
TEST(HttpClient, ThePoolClosesWhatABurstOpenedOnceItIdlesWithNothingAsked) {
  FakeHttpServer server;
  answer_late(server);
  HttpClient client{HttpClientConfig{.idle_timeout = 60s, .spare_idle_timeout = 300ms}};
  send_six_at_once(client, server);
  EXPECT_EQ(server.connections_accepted(), 6u);
  ASSERT_TRUE(zt_testing::wait_until([&] { return server.connections_open() == 1; }))
      << server.connections_open() << " open after the burst";
  EXPECT_EQ(client.idle_connections(), 1u);
  ASSERT_TRUE(send(client, get(server.base_url() + "/after")).has_value());
  EXPECT_EQ(server.connections_accepted(), 6u) << "the one last used was closed too";
}

// The clients of one owner share one pool: a request on one reuses the connection a request on another gave back, and
// an idle owner holds one connection to the origin, not one a client. Another owner, or other settings, have their
// own. Before, each client held a pool of its own, and an account of three connectors kept three connections.
TEST(HttpClient, TheClientsOfOneOwnerShareOnePool) {
  FakeHttpServer server;
  server.fallback([](const auto&) { return FakeReply::json("{}"); });
  const HttpClient account = HttpClient::shared("account-1");
  const HttpClient lookup = HttpClient::shared("account-1");
  ASSERT_TRUE(send(account, get(server.base_url() + "/v5/account/info")).has_value());
  ASSERT_TRUE(send(lookup, get(server.base_url() + "/v5/order/realtime")).has_value());
  EXPECT_EQ(server.connections_accepted(), 1u);
  EXPECT_EQ(lookup.idle_connections(), 1u);

  const HttpClient stranger = HttpClient::shared("account-2");
  const HttpClient capped = HttpClient::shared("account-1", HttpClientConfig{.max_connections = 2});
  ASSERT_TRUE(send(stranger, get(server.base_url() + "/a")).has_value());
  ASSERT_TRUE(send(capped, get(server.base_url() + "/b")).has_value());
  EXPECT_EQ(server.connections_accepted(), 3u);
  EXPECT_EQ(account.idle_connections(), 1u);
}

// A capped client holds no more connections than its cap, dials included: six requests at once on a cap of two are
// all answered over two connections, each waiting its turn for one given back. One whose call's limit runs out while
// it waits is not sent (nothing of it left), and those behind it are served as before.
TEST(HttpClient, ACappedClientHoldsNoMoreConnectionsThanItsCap) {
  FakeHttpServer server;
  answer_late(server);
  // A connection idle past the spare timeout is closed and its seat dials anew: a stall of the machine must not
  // read as a third connection.
  HttpClient client{HttpClientConfig{.spare_idle_timeout = 60s, .max_connections = 2}};
  send_six_at_once(client, server);
  EXPECT_EQ(server.connections_accepted(), 2u);
  EXPECT_EQ(server.request_count(), 6u);

  // Answered late enough that both seats stay taken while the next request waits.
  server.route("GET", "/slow", [](const auto&) {
    FakeReply reply = FakeReply::json("{}");
    reply.delay = 1s;
    return reply;
  });
  std::vector<zt_core::Task> holding;
  for (int i = 0; i < 2; ++i)
    holding.push_back(zt_core::spawn("holding", [&]() -> asio::awaitable<void> {
      auto reply = co_await client.send(get(server.base_url() + "/slow"));
      EXPECT_TRUE(reply.has_value()) << reply.error().debug();
    }));
  // Both seats are taken by the time the next asks: the server has both requests.
  ASSERT_TRUE(zt_testing::wait_until([&] { return server.request_count() == 8; }));
  const zt_core::CallLimit limit = zt_core::CallLimit::within(20ms);
  limit.take_up();
  Request waiting = get(server.base_url() + "/given-up");
  waiting.call = limit;
  auto given_up = send(client, waiting);
  ASSERT_FALSE(given_up.has_value());
  EXPECT_EQ(given_up.error().kind, TransportErrorKind::NotSent);
  EXPECT_EQ(given_up.error().departure, Departure::NeverLeft);
  auto after = send(client, get(server.base_url() + "/after"));
  EXPECT_TRUE(after.has_value()) << after.error().debug();
  zt_core::block_on([&]() -> asio::awaitable<void> {
    for (auto& request : holding) co_await request.join();
  }());
  EXPECT_EQ(server.connections_accepted(), 2u);
  EXPECT_EQ(server.request_count(), 9u);
}

// A request of a capped client whose wait for a seat ends as its task is cancelled is told so, "request cancelled",
// never as a time limit, whether its call had a limit or none; one withdrawn is told withdrawn. Nothing of either is
// sent, and the next in line is served. Before, a cancelled wait was told "the call's time limit of 9223372036855ms
// ran out before it was written", and the REST client above took it for a request it may send again.
TEST(HttpClient, ACancelledWaitForASeatIsToldAsCancelled) {
  struct Case {
    std::string_view name;
    zt_core::CallLimit limit;
    bool withdrawn;  // else cancelled
    TransportErrorKind kind;
    std::string_view message;
  };
  const Case cases[] = {
      {"a call without a limit, cancelled", zt_core::CallLimit{}, false, TransportErrorKind::Cancelled,
       "request cancelled"},
      {"a follower's call, cancelled", zt_core::CallLimit::until_withdrawn(), false, TransportErrorKind::Cancelled,
       "request cancelled"},
      {"a follower's call, withdrawn", zt_core::CallLimit::until_withdrawn(), true, TransportErrorKind::NotSent,
       "the call was withdrawn before it was written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.fallback([](const auto&) { return FakeReply::json("{}"); });
    server.hold_replies("/held");
    HttpClient client{HttpClientConfig{.max_connections = 1}};
    std::optional<zt_core::Result<Response, TransportError>> holding;
    auto holder = zt_core::spawn("holding the seat", [&]() -> asio::awaitable<void> {
      holding = co_await client.send(get(server.base_url() + "/held"));
    });
    ASSERT_TRUE(server.wait_for_requests(1));

    zt_core::log::ScopedCapture capture{"zt_core::client::http", zt_core::log::Level::Debug};
    c.limit.take_up();
    std::optional<zt_core::Result<Response, TransportError>> waiting;
    auto waiter = zt_core::spawn("waiting for a seat", [&]() -> asio::awaitable<void> {
      Request request = get(server.base_url() + "/waiting");
      request.call = c.limit;
      waiting = co_await client.send(std::move(request));
    });
    ASSERT_TRUE(zt_testing::wait_until([&] { return capture.sink().contains("waits for one"); }));
    if (c.withdrawn) {
      EXPECT_FALSE(c.limit.withdraw("the run stopped"));
    } else {
      waiter.cancel();
    }
    zt_core::block_on(waiter.join());
    server.release_replies("/held");
    zt_core::block_on(holder.join());

    ASSERT_TRUE(waiting.has_value()) << "the cancelled wait ended without an outcome";
    ASSERT_FALSE(waiting->has_value());
    EXPECT_EQ(waiting->error().kind, c.kind) << waiting->error().debug();
    EXPECT_EQ(waiting->error().message, c.message);
    EXPECT_EQ(waiting->error().departure, Departure::NeverLeft);
    ASSERT_TRUE(holding.has_value() && holding->has_value());
    EXPECT_TRUE(send(client, get(server.base_url() + "/after")).has_value()) << "the line was left waiting";
    EXPECT_EQ(server.request_count(), 2u);
  }
}

TEST(HttpClient, EmptyPathIsSentAsRootAndGetCarriesNoBody) {
  FakeHttpServer server;
  server.route("GET", "/", [](const auto&) { return FakeReply::json("{}"); });
  HttpClient client;
  auto reply = send(client, get(server.base_url() + "?x=1"));
  ASSERT_TRUE(reply.has_value()) << reply.error().debug();
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/?x=1");
  EXPECT_FALSE(seen[0].header("content-length").has_value());
  EXPECT_TRUE(seen[0].body.empty());
}

TEST(HttpClient, FramesTheBodyItselfWhateverTheCallerSays) {
  struct Case {
    std::string_view method;
    std::string body;
    bool caller_framing;  // the caller sets its own Content-Length and Transfer-Encoding
    std::optional<std::string> length;
  };
  const Case cases[] = {
      {"POST", "", false, "0"},
      {"PUT", R"({"a":1})", true, "7"},
      {"PATCH", "x", false, "1"},
      {"DELETE", "", true, std::nullopt},
  };
  FakeHttpServer server;
  for (const auto& c : cases) server.route(std::string{c.method}, "/framed", [](const auto&) { return FakeReply::json("{}"); });
  HttpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Request request{.method = std::string{c.method}, .url = server.base_url() + "/framed", .body = c.body};
    if (c.caller_framing) {
      request.headers.add("Content-Length", "99");
      request.headers.add("Transfer-Encoding", "chunked");
    }
    auto reply = send(client, request);
    ASSERT_TRUE(reply.has_value()) << reply.error().debug();
    const auto seen = server.requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.header("content-length"), c.length);
    EXPECT_FALSE(seen.header("transfer-encoding").has_value());
    EXPECT_EQ(seen.body, c.body);
  }
  EXPECT_EQ(server.connections_accepted(), 1u);  // each request ended where the server expected it to
}

TEST(HttpClient, KeepsEveryValueOfARepeatedResponseHeader) {
  FakeHttpServer server;
  FakeReply reply = FakeReply::json("{}");
  reply.headers.add("Set-Cookie", "a=1");
  reply.headers.add("X-Bapi-Limit", "50");
  reply.headers.add("set-cookie", "b=2");
  server.enqueue(reply);
  HttpClient client;

  auto response = send(client, get(server.base_url() + "/"));
  ASSERT_TRUE(response.has_value()) << response.error().debug();
  EXPECT_EQ(response->headers.get_all("SET-COOKIE"), (std::vector<std::string_view>{"a=1", "b=2"}));
  EXPECT_EQ(response->headers.get("x-bapi-limit"), "50");
}

TEST(HttpClient, HandsBodyBytesOverUnchecked) {
  // Whether a body is UTF-8 is the REST framework's question; the transport keeps every byte.
  FakeHttpServer server;
  server.enqueue(FakeReply::invalid_utf8());
  HttpClient client;
  auto response = send(client, get(server.base_url() + "/"));
  ASSERT_TRUE(response.has_value()) << response.error().debug();
  EXPECT_EQ(response->body, FakeReply::invalid_utf8().body);
}

TEST(HttpClient, LargeBodiesUnderTheCapArriveWhole) {
  FakeHttpServer server;
  const std::string big(12 * 1024 * 1024, 'x');
  server.route("PUT", "/blob", [&](const auto& request) { return FakeReply::text(request.body + big); });
  HttpClient client{HttpClientConfig{.request_timeout = 60s}};  // a sanitizer build moves 15 MiB slowly

  Request request{.method = "PUT", .url = server.base_url() + "/blob", .body = std::string(3 * 1024 * 1024, 'y')};
  auto response = send(client, request);
  ASSERT_TRUE(response.has_value()) << response.error().debug();
  EXPECT_EQ(response->body.size(), request.body.size() + big.size());
  EXPECT_EQ(response->body.substr(0, request.body.size()), request.body);
}

TEST(HttpClient, ABodyOverTheCapFailsWithoutBeingReadWhole) {
  struct Case {
    std::string_view name;
    FakeReply reply;
    std::string_view message;  // after "response body from 127.0.0.1:<port> "
  };
  constexpr std::uint64_t kCap = 1024 * 1024;
  FakeReply announced = FakeReply::json("{}");
  announced.announced_length = std::uint64_t{1} << 40;
  FakeReply close_delimited = FakeReply::json(std::string(2 * kCap, ' ') + "{}");
  close_delimited.close_delimited = true;
  const Case cases[] = {
      {"Content-Length over the cap", announced,
       "announces 1099511627776 bytes, more than the limit of 1048576 bytes; not read"},
      {"endless chunked body", FakeReply::of(Fault::EndlessBody),
       "is larger than the limit of 1048576 bytes; reading stopped there"},
      {"body ended by the close", close_delimited, "is larger than the limit of 1048576 bytes; reading stopped there"},
  };
  const std::size_t peak_before = zt_testing::peak_resident_bytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.enqueue(c.reply);
    // A deadline far off: only the cap can end these exchanges quickly.
    HttpClient client{HttpClientConfig{.request_timeout = 60s, .max_body_bytes = kCap}};
    const auto started = std::chrono::steady_clock::now();
    auto result = send(client, get(server.base_url() + "/v5/market/kline"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, TransportErrorKind::BodyFailed);
    EXPECT_FALSE(result.error().may_resend());
    EXPECT_EQ(result.error().message, fmt::format("response body from 127.0.0.1:{} {}", server.port(), c.message));
    EXPECT_EQ(client.idle_connections(), 0u);
  }
  // Read to its deadline, the endless body would have taken gigabytes; the margin is for a sanitizer's shadow.
  EXPECT_LT(zt_testing::peak_resident_bytes() - peak_before, 256u * 1024 * 1024);
}

TEST(HttpClient, ClassifiesFailuresByWhatMayHaveBeenSent) {
  struct Case {
    std::string_view name;
    std::optional<Fault> fault;  // nullopt: nothing listens
    TransportErrorKind kind;
    Departure departure;
    std::size_t requests_seen;
    bool stop_server = false;
    bool held = false;  // the server's port listens and opens no connection
  };
  using enum Departure;
  const Case cases[] = {
      {"refused", std::nullopt, TransportErrorKind::NotSent, NeverLeft, 0},
      {"server stopped", std::nullopt, TransportErrorKind::NotSent, NeverLeft, 0, true},
      {"the connection never opens", std::nullopt, TransportErrorKind::TimedOut, NeverLeft, 0, false, true},
      {"closed after reading the request", Fault::CloseBeforeReply, TransportErrorKind::MaybeSent, Left, 1},
      {"closed mid-body", Fault::CloseMidBody, TransportErrorKind::BodyFailed, Left, 1},
      {"never answers", Fault::Stall, TransportErrorKind::TimedOut, Left, 1},
      {"stalls mid-body", Fault::StallMidBody, TransportErrorKind::TimedOut, Left, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server{{.held = c.held}};
    std::string url = fmt::format("http://127.0.0.1:{}/v5/order/create", zt_testing::refused_port());
    if (c.held) url = server.base_url() + "/v5/order/create";
    if (c.fault) {
      FakeReply reply = FakeReply::json(std::string(64 * 1024, ' ') + "{}");
      reply.fault = *c.fault;
      server.enqueue(reply);
      url = server.base_url() + "/v5/order/create";
    }
    if (c.stop_server) {
      server.stop();
      url = server.base_url() + "/v5/order/create";
    }
    HttpClient client{HttpClientConfig{.request_timeout = 300ms}};
    const auto started = std::chrono::steady_clock::now();
    auto result = send(client, Request{.method = "POST", .url = url, .body = "{}"});
    const auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().debug();
    EXPECT_EQ(result.error().departure, c.departure);
    EXPECT_EQ(result.error().may_resend(), c.kind == TransportErrorKind::NotSent);
    EXPECT_EQ(server.request_count(), c.requests_seen);  // the client itself never re-sent it
    EXPECT_LT(elapsed, 3s);
    if (c.kind == TransportErrorKind::TimedOut) {
      EXPECT_GE(elapsed, 300ms);
      EXPECT_EQ(result.error().message, fmt::format("no complete response from 127.0.0.1:{} within 300ms", server.port()));
    }
  }
}

TEST(HttpClient, RefusesRequestsItCannotSendSafely) {
  struct Case {
    std::string_view name;
    Request request;
    std::string_view message_part;
  };
  Request crlf = get("http://127.0.0.1:1/");
  crlf.headers.add("x-sign", "secret\r\nx-injected: 1");
  Request bad_method = get("http://127.0.0.1:1/");
  bad_method.method = "GET /";
  Request trace_with_body = get("http://127.0.0.1:1/");
  trace_with_body.method = "TRACE";
  trace_with_body.body = "x";
  const Case cases[] = {
      {"plain http to a remote host", get("http://api.bybit.com/v5/market/time"), "plain http is only allowed"},
      {"unsupported scheme", get("ftp://127.0.0.1/x"), "unsupported URL scheme"},
      {"not a URL", get("127.0.0.1/x y"), "not a valid absolute URL"},
      {"header value with CRLF", crlf, "header \"x-sign\""},
      {"method that is not a token", bad_method, "method"},
      {"TRACE with a body", trace_with_body, "TRACE request cannot carry a body"},
  };
  HttpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = send(client, c.request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, TransportErrorKind::Invalid);
    EXPECT_NE(result.error().message.find(c.message_part), std::string::npos) << result.error().message;
    EXPECT_EQ(result.error().message.find("secret"), std::string::npos);  // header values never echoed
  }
}

// A host that cannot be found names the variable that sends a host elsewhere (".invalid" never resolves).
TEST(HttpClient, AHostThatCannotBeFoundNamesTheVariableThatPointsElsewhere) {
  HttpClient client;
  auto result = send(client, get("https://nowhere.invalid/v5/market/time"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, TransportErrorKind::NotSent);
  EXPECT_TRUE(result.error().message.starts_with("failed to resolve nowhere.invalid: ")) << result.error().message;
  EXPECT_TRUE(result.error().message.ends_with(
      " (KESTRELIA_ENDPOINTS sends a host elsewhere: KESTRELIA_ENDPOINTS=nowhere.invalid=http://127.0.0.1:PORT)"))
      << result.error().message;
}

TEST(HttpClient, RefusesCredentialsInTheUrlOfAnOriginAlreadyUsed) {
  // A checked origin is kept per thread by its text: the same host with credentials must not pass as it.
  Request used = get("http://127.0.0.1:1/");
  used.method = "GET /";  // refused once its origin is checked, before any connect
  HttpClient client;
  for (int round = 0; round < 16; ++round) {
    ASSERT_EQ(send(client, used).error().kind, TransportErrorKind::Invalid);
    auto result = send(client, get("http://user:secret@127.0.0.1:1/"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, TransportErrorKind::Invalid);
    EXPECT_EQ(result.error().message, "credentials in the URL are not supported");
  }
}

TEST(HttpClient, ReplacesAPooledConnectionTheServerClosed) {
  FakeHttpServer server;
  server.enqueue(FakeReply::of(Fault::CloseAfterReply));
  server.route("GET", "/again", [](const auto&) { return FakeReply::json(R"({"ok":true})"); });
  HttpClient client;

  ASSERT_TRUE(send(client, get(server.base_url() + "/first")).has_value());
  ASSERT_TRUE(zt_testing::wait_until([&] { return server.connections_open() == 0; }));
  EXPECT_EQ(client.idle_connections(), 1u);  // the client has not noticed yet

  auto second = send(client, get(server.base_url() + "/again"));
  ASSERT_TRUE(second.has_value()) << second.error().debug();
  EXPECT_EQ(second->body, R"({"ok":true})");
  EXPECT_EQ(server.connections_accepted(), 2u);
  EXPECT_EQ(server.request_count(), 2u);
}

// A connection that waited between being taken (HttpClient::open) and being written, the one dialled for the request as
// well as a pooled one, is checked just before the first byte: closed by the venue meanwhile (as a venue closes idle
// ones), or failing at its first byte, it is Closed, nothing of the request left, and a new connection carries the
// request at once. A new TLS connection holding what the server sent after the handshake (TLS 1.3 session tickets) is
// not taken for one the server wrote into. Before, only a pooled connection was checked: a new one the venue had
// closed was written into, and its request told "closed after the request, before any response" (MaybeSent).
TEST(HttpClient, AConnectionThatWaitedIsCheckedJustBeforeItsFirstByte) {
  enum class Meanwhile : unsigned char { VenueClosedIt, CannotWrite, SessionTickets };
  struct Case {
    std::string_view name;
    bool pooled;
    Meanwhile meanwhile;
    std::optional<TransportErrorKind> kind;  // nullopt: answered
  };
  const Case cases[] = {
      {"a new connection the venue closed", false, Meanwhile::VenueClosedIt, TransportErrorKind::Closed},
      {"a pooled connection the venue closed", true, Meanwhile::VenueClosedIt, TransportErrorKind::Closed},
      {"a new connection that cannot write", false, Meanwhile::CannotWrite, TransportErrorKind::Closed},
      {"a new TLS connection holding the server's session tickets", false, Meanwhile::SessionTickets, std::nullopt},
  };
  zt_testing::TrustTestCa trust;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool closes = c.meanwhile == Meanwhile::VenueClosedIt;
    FakeHttpServer server{{.tls = c.meanwhile == Meanwhile::SessionTickets,
                           .idle_close = closes ? std::chrono::milliseconds{300} : std::chrono::milliseconds{0}}};
    server.fallback([](const zt_testing::RecordedRequest&) { return FakeReply::json(R"({"ok":true})"); });
    HttpClient client;
    const std::string url = server.base_url() + "/v5/order/create";
    if (c.pooled) ASSERT_TRUE(send(client, get(url)).has_value());
    const std::size_t before = server.request_count();
    auto connection = zt_core::block_on(client.open(url, zt_core::CallLimit{}));
    ASSERT_TRUE(connection.has_value()) << connection.error().debug();
    ASSERT_TRUE(zt_testing::wait_until([&] { return server.connections_accepted() == 1; }));
    if (closes) ASSERT_TRUE(zt_testing::wait_until([&] { return server.connections_open() == 0; }));
    const int fd = socket_to(server.port());
    ASSERT_GE(fd, 0);
    if (c.meanwhile == Meanwhile::CannotWrite) ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    if (c.meanwhile == Meanwhile::SessionTickets) {
      pollfd pending{fd, POLLIN, 0};
      ASSERT_EQ(::poll(&pending, 1, 5000), 1) << "the server sent nothing after the handshake";
    }

    auto sent = zt_core::block_on(
        client.send(std::move(*connection), Request{.method = "POST", .url = url, .body = "{}"}));
    if (!c.kind) {
      ASSERT_TRUE(sent.has_value()) << sent.error().debug();
      EXPECT_EQ(server.request_count(), before + 1);
      continue;
    }
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().kind, *c.kind) << sent.error().debug();
    EXPECT_EQ(sent.error().departure, Departure::NeverLeft);
    EXPECT_TRUE(sent.error().may_resend());
    EXPECT_EQ(server.request_count(), before);
    auto fresh = zt_core::block_on(client.open(url, zt_core::CallLimit{}, std::nullopt, zt_core::client::http::Reuse::Fresh));
    ASSERT_TRUE(fresh.has_value()) << fresh.error().debug();
    auto again = zt_core::block_on(client.send(std::move(*fresh), Request{.method = "POST", .url = url, .body = "{}"}));
    ASSERT_TRUE(again.has_value()) << again.error().debug();
    EXPECT_EQ(server.request_count(), before + 1);
  }
}

// A pooled connection that fails the first write (nothing of it left) is replaced and the request written once
// more; a call withdrawn as the new connection is to be made dials none and is not written, and nothing of it
// counts as sent.
TEST(HttpClient, AWithdrawalDuringTheReconnectionStopsTheSecondWrite) {
  for (const bool withdrawn : {false, true}) {
    SCOPED_TRACE(withdrawn ? "withdrawn as the new connection is made" : "not withdrawn");
    QuietAfterFirstReply server;
    HttpClient client;
    const std::string url = fmt::format("http://127.0.0.1:{}/v5/order/realtime", server.port());
    ASSERT_TRUE(send(client, get(url)).has_value());
    ASSERT_EQ(client.idle_connections(), 1u);
    // The pooled socket can no longer write, and the server does not close it: the probe passes, the write fails.
    const int pooled = socket_between(server.first_peer_port(), server.port());
    ASSERT_GE(pooled, 0);
    ASSERT_EQ(::shutdown(pooled, SHUT_WR), 0);

    zt_core::log::ScopedCapture capture{"zt_core::client::http", zt_core::log::Level::Debug};
    const zt_core::CallLimit limit = zt_core::CallLimit::within(5s);
    limit.take_up();
    auto withdraw = std::make_shared<WithdrawOnReconnect>(limit);
    if (withdrawn) zt_core::log::add_sink(withdraw);
    Request request = get(url);
    request.call = limit;
    auto result = send(client, request);
    zt_core::log::remove_sink(withdraw);

    EXPECT_TRUE(capture.sink().contains("failed before the write"));
    if (!withdrawn) {
      ASSERT_TRUE(zt_testing::wait_until([&] { return server.second_read(); }));
      ASSERT_TRUE(result.has_value()) << result.error().debug();
      EXPECT_NE(server.second_bytes().find("GET /v5/order/realtime HTTP/1.1"), std::string::npos);
      EXPECT_TRUE(limit.sent());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, TransportErrorKind::NotSent) << result.error().debug();
    EXPECT_EQ(result.error().message, "the call was withdrawn before it was written");
    EXPECT_EQ(result.error().departure, Departure::NeverLeft);
    EXPECT_EQ(server.second_bytes(), "");
    EXPECT_FALSE(limit.sent());
  }
}

// A call past its deadline is not written, on a pooled connection that would take it at once as on a new one; before,
// only a withdrawal stopped the write, and a call whose caller's time had run out was sent all the same.
TEST(HttpClient, ACallPastItsDeadlineIsNotWritten) {
  FakeHttpServer server;
  server.fallback([](const zt_testing::RecordedRequest&) { return FakeReply::json(R"({"ok":true})"); });
  HttpClient client;
  const std::string url = server.base_url() + "/v5/order/create";
  ASSERT_TRUE(send(client, get(url)).has_value());
  ASSERT_EQ(client.idle_connections(), 1u);
  const zt_core::CallLimit limit = zt_core::CallLimit::within(20ms);
  limit.take_up();
  ASSERT_TRUE(zt_testing::wait_until([&] { return limit.expired(std::chrono::steady_clock::now()); }));
  Request request = get(url);
  request.call = limit;
  auto result = send(client, request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, TransportErrorKind::NotSent);
  EXPECT_EQ(result.error().message, "the call's time limit of 20ms ran out before it was written");
  EXPECT_EQ(result.error().departure, Departure::NeverLeft);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_FALSE(limit.sent());
}

TEST(HttpClient, OneDeadlineCanSpanAttempts) {
  FakeHttpServer server;
  server.enqueue(FakeReply::of(Fault::Stall));
  HttpClient client;  // ten seconds by default; the request's own deadline wins
  Request request = get(server.base_url() + "/");
  request.deadline = std::chrono::steady_clock::now() + 100ms;
  auto result = send(client, request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, TransportErrorKind::TimedOut);
}

TEST(HttpClient, AbandonedExchangeClosesItsConnection) {
  FakeHttpServer server;
  server.enqueue(FakeReply::of(Fault::Stall));
  HttpClient client;
  // The server never answers: the send always ends by the time limit, which leaves a loaded machine the time to
  // connect first, so that there is a connection to close.
  auto outcome = zt_core::block_on(zt_core::with_timeout(500ms, client.send(get(server.base_url() + "/"))));
  EXPECT_FALSE(outcome.has_value());
  EXPECT_TRUE(zt_testing::wait_until([&] { return server.connections_accepted() == 1 && server.connections_open() == 0; }));
  EXPECT_EQ(client.idle_connections(), 0u);
}

TEST(HttpClient, OwnerCancellationEndsTheExchangeAsCancelled) {
  zt_core::log::ScopedCapture runtime_errors{"zt_core::runtime", zt_core::log::Level::Error};
  FakeHttpServer server;
  server.enqueue(FakeReply::of(Fault::Stall));
  HttpClient client;
  std::optional<zt_core::Result<Response, TransportError>> result;
  auto task = zt_core::spawn(
      "send", [&]() -> asio::awaitable<void> { result = co_await client.send(get(server.base_url() + "/")); });
  ASSERT_TRUE(server.wait_for_requests(1));
  task.cancel();
  zt_core::block_on(task.join());

  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().kind, TransportErrorKind::Cancelled);
  EXPECT_TRUE(runtime_errors.sink().records().empty());  // nothing escaped as an exception
  EXPECT_TRUE(zt_testing::wait_until([&] { return server.connections_open() == 0; }));
}

TEST(HttpClient, ReachesAMappedEndpoint) {
  FakeHttpServer server;
  server.route("GET", "/v5/market/time", [](const auto&) { return FakeReply::json(R"({"retCode":0})"); });
  zt_testing::ScopedEndpoints endpoints{"api.bybit.com=" + server.base_url()};
  HttpClient client;
  auto response = send(client, get(zt_core::client::endpoint("https://api.bybit.com") + "/v5/market/time"));
  ASSERT_TRUE(response.has_value()) << response.error().debug();
  EXPECT_EQ(response->body, R"({"retCode":0})");
}
