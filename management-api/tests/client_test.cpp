// The management client against the fake management service: the fetch with its authorization metadata over
// plain text and TLS, the trust decided by the probe, refusals before any call, server and decode statuses, and
// every wait bounded by its configured deadline.
#include "management/client.hpp"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "management/protos.hpp"
#include "management/stored_secret.hpp"
#include "support/cert_chain.hpp"
#include "support/fake_management_server.hpp"
#include "support/wire.hpp"
#include "zt_core/call_scope.hpp"
#include "zt_core/descriptors.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/support.hpp"

namespace management {
namespace {

namespace models = zt::management::models;
namespace services = zt::management::services;
using testing::CertChain;
using testing::FakeManagementServer;
using testing::make_cert_chain;
using testing::ServerTls;

using Millis = std::chrono::milliseconds;

ManagementConfig short_config(Millis limit = Millis{3000}) {
  ManagementConfig config;
  config.endpoint.probe_timeout = limit;
  config.connect_timeout = limit;
  config.call_timeout = limit;
  return config;
}

zt_core::Result<Management> connect(const std::string& address, const std::string& token = "tok",
                                     ManagementConfig config = short_config()) {
  return zt_core::block_on(
      Management::with_interceptor(address, TokenAuthInterceptor{token}.as_request_interceptor(), config));
}

zt_core::Result<services::GetSecretsByUserResponse> fetch(const Management& management) {
  return zt_core::block_on(management.secret_service().get_secrets_by_user({}));
}

const Status* status_of(const zt_core::Error& error) { return error.payload<Status>(); }

services::GetSecretsByUserResponse two_secrets() {
  services::GetSecretsByUserResponse response;
  for (const std::string id : {"s-1", "s-2"}) {
    auto* record = response.add_secrets();
    record->mutable_secret()->set_id(id);
    record->mutable_secret()->set_name("name of " + id);
    (*record->mutable_values())["type"].set_string_value("exchange");
    google::protobuf::Value data;
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(
                    R"({"exchange":"bybit_linear","api_key":"key of )" + id +
                        R"(","api_secret":"s","environment":"mainnet"})",
                    &data)
                    .ok());
    (*record->mutable_values())["data"] = data;
  }
  return response;
}

TEST(ManagementClient, FetchesSecretsWithTheTokenOverPlainText) {
  FakeManagementServer server;
  server.respond_with(two_secrets());
  auto management = connect(server.address(), "user-token");
  ASSERT_TRUE(management.has_value()) << management.error().message();
  auto response = fetch(*management);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*response, two_secrets()));
  EXPECT_EQ(server.authorizations(), std::vector<std::string>{"Token user-token"});
  EXPECT_EQ(server.malformed_requests(), 0);

  // The fetched records read as credentials once the wanted secret is picked out by its id.
  std::vector<models::SecretWithValue> wanted;
  for (const auto& record : response->secrets())
    if (record.secret().id() == "s-2") wanted.push_back(record);
  const auto credentials = deserialize_stored_secret(wanted);
  ASSERT_EQ(credentials.size(), 1u);
  EXPECT_EQ(credentials[0].api_key(), "key of s-2");
  EXPECT_EQ(credentials[0].exchange(), zt_core::domain::exchanges::entities::Exchange::BybitLinear);
}

TEST(ManagementClient, TrustsTheAnchorOfTheVerifiedChain) {
  struct Case {
    const char* name;
    testing::ChainShape shape;
    std::string host;
  };
  for (const Case& c : {Case{"signed by the root", testing::ChainShape::SignedByRoot, "localhost"},
                        Case{"via an intermediate", testing::ChainShape::ViaIntermediate, "localhost"},
                        Case{"via an intermediate, by address", testing::ChainShape::ViaIntermediate, "127.0.0.1"},
                        Case{"self-signed", testing::ChainShape::SelfSigned, "localhost"}}) {
    SCOPED_TRACE(c.name);
    const CertChain chain = make_cert_chain({"localhost", "127.0.0.1"}, c.shape);
    zt_testing::ScopedEnv trust{"SSL_CERT_FILE", chain.root_file};
    FakeManagementServer server{ServerTls{chain.chain_pem, chain.key_pem}};
    server.respond_with(two_secrets());
    auto management = connect(server.address(c.host));
    ASSERT_TRUE(management.has_value()) << management.error().message();
    auto response = fetch(*management);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->secrets_size(), 2);
    EXPECT_EQ(server.authorizations(), std::vector<std::string>{"Token tok"});
  }
}

TEST(ManagementClient, SecureAddressWithoutTrustIsNeverConnected) {
  const CertChain served = make_cert_chain({"localhost", "127.0.0.1"}, testing::ChainShape::ViaIntermediate);
  const CertChain other = make_cert_chain({"localhost"}, testing::ChainShape::SignedByRoot);
  const CertChain wrong_name = make_cert_chain({"elsewhere.example"}, testing::ChainShape::ViaIntermediate);
  struct Case {
    const char* name;
    const CertChain& chain;
    const CertChain& trusted;
  };
  for (const Case& c : {Case{"untrusted root", served, other}, Case{"another host's certificate", wrong_name, wrong_name}}) {
    SCOPED_TRACE(c.name);
    zt_testing::ScopedEnv trust{"SSL_CERT_FILE", c.trusted.root_file};
    FakeManagementServer server{ServerTls{c.chain.chain_pem, c.chain.key_pem}};
    auto management = connect(server.address("localhost"));
    ASSERT_FALSE(management.has_value());
    EXPECT_TRUE(management.error().message().starts_with("transport error: no trusted certificate for localhost:"))
        << management.error().message();
    EXPECT_TRUE(server.authorizations().empty());
  }
}

TEST(ManagementClient, RefusesAnUnsendableTokenBeforeAnyCall) {
  FakeManagementServer server;
  auto management = connect(server.address(), "two\nlines");
  ASSERT_TRUE(management.has_value()) << management.error().message();
  auto response = fetch(*management);
  ASSERT_FALSE(response.has_value());
  ASSERT_NE(status_of(response.error()), nullptr);
  EXPECT_EQ(status_of(response.error())->code, StatusCode::Internal);
  EXPECT_EQ(response.error().message(), "status: Internal, message: \"Failed to parse metadata\"");
  EXPECT_TRUE(server.authorizations().empty());
}

TEST(ManagementClient, ServerStatusesAndUnreadableResponsesAreTheCallStatus) {
  FakeManagementServer server;
  auto management = connect(server.address());
  ASSERT_TRUE(management.has_value()) << management.error().message();

  server.respond_with_status(StatusCode::Unauthenticated, "token expired");
  auto refused = fetch(*management);
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(status_of(refused.error()), nullptr);
  EXPECT_EQ(status_of(refused.error())->code, StatusCode::Unauthenticated);
  EXPECT_EQ(status_of(refused.error())->message, "token expired");

  server.respond_with_bytes(testing::key(1, 0) + testing::varint(1));
  auto unreadable = fetch(*management);
  ASSERT_FALSE(unreadable.has_value());
  ASSERT_NE(status_of(unreadable.error()), nullptr);
  EXPECT_EQ(status_of(unreadable.error())->code, StatusCode::Internal);
  EXPECT_EQ(status_of(unreadable.error())->message,
            "failed to decode Protobuf message: GetSecretsByUserResponse.secrets: invalid wire type: Varint "
            "(expected LengthDelimited)");
}

TEST(ManagementClient, ReportsAServiceThatIsNoLongerReady) {
  auto server = std::make_unique<FakeManagementServer>();
  auto management = connect(server->address(), "tok", short_config(Millis{300}));
  ASSERT_TRUE(management.has_value()) << management.error().message();
  server.reset();
  auto response = fetch(*management);
  ASSERT_FALSE(response.has_value());
  ASSERT_NE(status_of(response.error()), nullptr);
  EXPECT_EQ(status_of(response.error())->code, StatusCode::Unavailable);
  // The channel may still count itself ready when the call starts (it learns of the loss a moment later); then
  // the call itself fails to connect. Either way the caller sees an unavailable service, never a hang.
  const auto& message = status_of(response.error())->message;
  EXPECT_TRUE(message.starts_with("Service was not ready: ") || message.starts_with("failed to connect"))
      << response.error().message();
}

// A TCP listener that never accepts: connects succeed in the kernel's backlog and then nothing is ever said.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(ManagementClient, EveryWaitEndsAtItsDeadline) {
  const Millis limit{300};
  SilentListener silent;
  const std::string port = std::to_string(silent.port());
  auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::steady_clock::now() - started; };

  auto probe = connect("https://127.0.0.1:" + port, "tok", short_config(limit));
  ASSERT_FALSE(probe.has_value());
  EXPECT_NE(probe.error().message().find("TLS handshake timed out"), std::string::npos) << probe.error().message();
  EXPECT_LT(elapsed(), std::chrono::seconds{5});

  started = std::chrono::steady_clock::now();
  auto plain = connect("http://127.0.0.1:" + port, "tok", short_config(limit));
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(plain.error().message().starts_with("transport error: cannot connect to 127.0.0.1:" + port))
      << plain.error().message();
  EXPECT_LT(elapsed(), std::chrono::seconds{5});

  FakeManagementServer server;
  server.hold_calls();
  auto management = connect(server.address(), "tok", short_config(limit));
  ASSERT_TRUE(management.has_value()) << management.error().message();
  started = std::chrono::steady_clock::now();
  auto held = fetch(*management);
  ASSERT_FALSE(held.has_value());
  ASSERT_NE(status_of(held.error()), nullptr);
  EXPECT_EQ(status_of(held.error())->code, StatusCode::DeadlineExceeded);
  EXPECT_LT(elapsed(), std::chrono::seconds{5});
}

// A caller that stops waiting (Ctrl-C during a run's start) resumes at once, long before the deadline of gRPC's
// waits, which nothing can interrupt: the connection's wait ends on the blocking pool by itself, and the call the
// service holds is cancelled.
TEST(ManagementClient, ACancelledWaitEndsAtOnce) {
  using namespace std::chrono_literals;
  const Millis limit{10'000};
  SilentListener silent;
  FakeManagementServer server;
  server.hold_calls();
  auto management = connect(server.address(), "tok", short_config(limit));
  ASSERT_TRUE(management.has_value()) << management.error().message();
  const auto connecting = [&]() -> asio::awaitable<zt_core::Result<Management>> {
    co_return co_await Management::with_interceptor("http://127.0.0.1:" + std::to_string(silent.port()),
                                                    TokenAuthInterceptor{"tok"}.as_request_interceptor(),
                                                    short_config(limit));
  };
  const auto fetching = [&]() -> asio::awaitable<zt_core::Result<services::GetSecretsByUserResponse>> {
    co_return co_await management->secret_service().get_secrets_by_user({});
  };
  for (const bool connect_step : {true, false}) {
    SCOPED_TRACE(connect_step ? "connecting to a silent service" : "a call the service holds");
    const auto started = std::chrono::steady_clock::now();
    const bool ended_in_time = connect_step
                                   ? zt_core::block_on(zt_core::with_timeout(200ms, connecting())).has_value()
                                   : zt_core::block_on(zt_core::with_timeout(200ms, fetching())).has_value();
    EXPECT_FALSE(ended_in_time);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  }
}

// A call made for a call of the engine's (a follower's creation) waits for the channel no longer than that call is
// wanted: withdrawn, or past its deadline, while the service is down, it ends at once and sends nothing, and the
// service, back on its port, hears only the next call over the same channel. Before, the call waited for the
// channel up to its own 30 s and was sent as the service came back.
TEST(ManagementClient, ACallWithdrawnOrPastItsDeadlineWhileTheServiceIsDownSendsNothing) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool withdrawn;  // 300 ms into the wait; else a limit of 300 ms
    StatusCode code;
    std::string message;
  };
  const Case cases[] = {
      {"withdrawn", true, StatusCode::Cancelled, "request not sent: its follower was deleted before it left"},
      {"past its deadline", false, StatusCode::DeadlineExceeded,
       "request not sent: its call's time limit of 300ms ran out before it left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_unique<FakeManagementServer>();
    server->respond_with(two_secrets());
    const std::uint16_t port = server->port();
    const ManagementConfig config = short_config(Millis{30'000});
    auto management = connect(server->address(), "tok", config);
    ASSERT_TRUE(management.has_value()) << management.error().message();
    ASSERT_TRUE(fetch(*management).has_value());
    server.reset();
    // The channel has seen the service go: the call waits for it, and is not sent over what it took for ready.
    ASSERT_TRUE(zt_testing::wait_until([&] { return !testing::connected_to(port); }));

    const auto started = std::chrono::steady_clock::now();
    const zt_core::CallLimit limit =
        c.withdrawn ? zt_core::CallLimit::until_withdrawn() : zt_core::CallLimit::within(300ms);
    auto withdrawing = std::async(std::launch::async, [&] {
      if (!c.withdrawn) return;
      std::this_thread::sleep_for(300ms);  // while the call waits for the channel
      (void)limit.withdraw("its follower was deleted");
    });
    auto cut = zt_core::block_on(
        zt_core::under(limit, [&] { return management->secret_service().get_secrets_by_user({}); }));
    withdrawing.get();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_FALSE(cut.has_value());
    ASSERT_NE(status_of(cut.error()), nullptr) << cut.error().message();
    EXPECT_EQ(status_of(cut.error())->code, c.code);
    EXPECT_EQ(status_of(cut.error())->message, c.message);
    EXPECT_FALSE(limit.sent());

    server = std::make_unique<FakeManagementServer>(std::nullopt, port);
    server->respond_with(two_secrets());
    ASSERT_TRUE(fetch(*management).has_value());
    EXPECT_FALSE(zt_testing::wait_until([&] { return server->authorizations().size() > 1; }, 500ms));
    EXPECT_EQ(server->authorizations(), std::vector<std::string>{"Token tok"});
  }
}

// Calls the service holds take every one of the client's threads: a call behind them waits for one only within its
// time limit, its own or that of the call it is made for, and a withdrawn one not at all; each ends unsent, saying
// that it waited for a thread, and the service never hears of it. Before, the wait for a thread counted against no
// limit: such a call waited until a held one let its thread go, and was sent then.
TEST(ManagementClient, ACallWaitsForAThreadOnlyWithinItsLimitAndSaysSo) {
  using namespace std::chrono_literals;
  FakeManagementServer server;
  server.hold_calls();
  auto holding = connect(server.address(), "held", short_config(Millis{20'000}));
  auto waiting = connect(server.address(), "waiting", short_config(Millis{300}));
  ASSERT_TRUE(holding.has_value()) << holding.error().message();
  ASSERT_TRUE(waiting.has_value()) << waiting.error().message();
  const auto fetch_under = [](const Management& management, const zt_core::CallLimit& limit) {
    return zt_core::block_on(
        zt_core::under(limit, [&] { return management.secret_service().get_secrets_by_user({}); }));
  };
  const zt_core::CallLimit held = zt_core::CallLimit::until_withdrawn();
  std::vector<std::future<zt_core::Result<services::GetSecretsByUserResponse>>> holders;
  for (std::size_t i = 0; i < kBlockingThreads; ++i)
    holders.push_back(std::async(std::launch::async, [&] { return fetch_under(*holding, held); }));
  ASSERT_TRUE(zt_testing::wait_until([&] { return server.authorizations().size() == kBlockingThreads; }));

  const std::string waited =
      " while it waited for one of the management client's " + std::to_string(kBlockingThreads) + " threads";
  struct Case {
    const char* name;
    const Management* management;
    zt_core::CallLimit limit;
    bool withdrawn;
    StatusCode code;
    std::string message;
  };
  const Case cases[] = {
      {"its own limit", &*waiting, zt_core::CallLimit::until_withdrawn(), false, StatusCode::DeadlineExceeded,
       "request not sent: its call's time limit of 300ms ran out" + waited},
      {"its call's limit", &*holding, zt_core::CallLimit::within(300ms), false, StatusCode::DeadlineExceeded,
       "request not sent: its call's time limit of 300ms ran out" + waited},
      {"withdrawn", &*holding, zt_core::CallLimit::until_withdrawn(), true, StatusCode::Cancelled,
       "request not sent: its follower was deleted" + waited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    auto withdrawing = std::async(std::launch::async, [&] {
      if (c.withdrawn) (void)c.limit.withdraw("its follower was deleted");
    });
    auto cut = fetch_under(*c.management, c.limit);
    withdrawing.get();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_FALSE(cut.has_value());
    ASSERT_NE(status_of(cut.error()), nullptr) << cut.error().message();
    EXPECT_EQ(status_of(cut.error())->code, c.code);
    EXPECT_EQ(status_of(cut.error())->message, c.message);
    EXPECT_FALSE(c.limit.sent());
  }
  // A caller that stops waiting goes at once as well.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(zt_core::block_on(zt_core::with_timeout(100ms, holding->secret_service().get_secrets_by_user({}))));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  (void)held.withdraw("its follower was deleted");
  for (auto& holder : holders) EXPECT_FALSE(holder.get().has_value());
  EXPECT_EQ(server.authorizations(), std::vector<std::string>(kBlockingThreads, "Token held"));
}

zt_core::Result<Management> over(const ManagementChannel& channel, const std::string& address,
                                  const std::string& token) {
  return zt_core::block_on(channel.with_interceptor(address, TokenAuthInterceptor{token}.as_request_interceptor()));
}

// Every caller of a kept channel is asked with its own token, and all of them over the one connection the first
// made: the service sees one client, not one a call.
TEST(ManagementClient, AKeptChannelCarriesEachCallersTokenOverOneConnection) {
  FakeManagementServer server;
  server.respond_with(two_secrets());
  const ManagementChannel channel{short_config()};
  std::vector<std::string> expected;
  for (const std::string token : {"user-a", "user-b", "user-a"}) {
    SCOPED_TRACE(token);
    auto management = over(channel, server.address(), token);
    ASSERT_TRUE(management.has_value()) << management.error().message();
    auto response = fetch(*management);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    expected.push_back("Token " + token);
  }
  EXPECT_EQ(server.authorizations(), expected);
  const auto peers = server.peers();
  EXPECT_EQ(std::set<std::string>(peers.begin(), peers.end()).size(), 1u) << ::testing::PrintToString(peers);

  // A service that cannot be reached is that use's error; nothing of it is kept, and the next use connects.
  SilentListener silent;
  const std::string silent_address = "http://127.0.0.1:" + std::to_string(silent.port());
  const ManagementChannel fresh{short_config(Millis{300})};
  auto unreachable = over(fresh, silent_address, "user-a");
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().message().starts_with("transport error: cannot connect to 127.0.0.1:"))
      << unreachable.error().message();
  auto reached = over(fresh, server.address(), "user-a");
  ASSERT_TRUE(reached.has_value()) << reached.error().message();
  EXPECT_TRUE(fetch(*reached).has_value());
}

// The process's soft limit on descriptors, lowered for one test and put back after it.
class LoweredDescriptorLimit {
 public:
  explicit LoweredDescriptorLimit(rlim_t soft) {
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~LoweredDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  LoweredDescriptorLimit(const LoweredDescriptorLimit&) = delete;
  LoweredDescriptorLimit& operator=(const LoweredDescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// gRPC aborts the process when it starts without a descriptor for its poller, as it does for the first channel of
// a process (or the first after the last was gone). With none to spare, the channel fails as that one use, and a
// use once descriptors are back connects.
TEST(ManagementClient, NoDescriptorToSpareFailsTheChannelAndNotTheProcess) {
  ZT_SKIP_DESCRIPTOR_SHORTAGE_UNDER_UBSAN();
  SilentListener silent;
  const std::string address = "http://127.0.0.1:" + std::to_string(silent.port());
  // Made first: making the runtime raises the soft limit again.
  (void)zt_core::runtime();
  const auto open = zt_core::open_descriptors();
  ASSERT_TRUE(open.has_value());
  {
    // Fewer than a channel needs, with a few to spare for what a sanitizer of the run may open itself.
    const LoweredDescriptorLimit lowered{static_cast<rlim_t>(*open + 4)};
    auto refused = over(ManagementChannel{short_config()}, address, "user-a");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "transport error: cannot connect to " + address + ": the process has no file descriptors left (Too many "
              "open files)");
  }
  FakeManagementServer server;
  server.respond_with(two_secrets());
  auto connected = over(ManagementChannel{short_config()}, server.address(), "user-a");
  ASSERT_TRUE(connected.has_value()) << connected.error().message();
  EXPECT_TRUE(fetch(*connected).has_value());
}

}  // namespace
}  // namespace management
