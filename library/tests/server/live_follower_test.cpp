// Live followers end to end: the user's stored secret fetched from the management service with the user's own
// token, a live trader on a fake Bybit account, and the account's wallet balance driving the published balances
// and the stop-loss.
#include <algorithm>
#include <future>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "bybit/ws/records.hpp"
#include "kestrelia/runtime/channels.hpp"
#include "management/client.hpp"
#include "management/protos.hpp"
#include "server/support.hpp"
#include "support/fake_bybit_account.hpp"
#include "support/fake_management_server.hpp"
#include "zt_core/client/rest/connection_lanes.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/bybit/routes.hpp"

namespace kestrelia::testing {
namespace {

// The user's stored secrets: the Bybit account's key under "alice-secret", another exchange's under "other".
zt::management::services::GetSecretsByUserResponse stored_secrets() {
  zt::management::services::GetSecretsByUserResponse response;
  const auto add = [&](std::string id, std::string exchange) {
    auto* record = response.add_secrets();
    record->mutable_secret()->set_id(id);
    (*record->mutable_values())["type"].set_string_value("exchange");
    google::protobuf::Value data;
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(
                    R"({"exchange":")" + exchange + R"(","api_key":")" + std::string{bybit_test::kKey} +
                        R"(","api_secret":")" + std::string{bybit_test::kSecret} + R"(","environment":"mainnet"})",
                    &data)
                    .ok());
    (*record->mutable_values())["data"] = data;
  };
  add("alice-secret", "bybit_linear");
  add("other", "okx_linear");
  return response;
}

// Bybit's wallet balance of a unified account whose USDT margin balance (the equity) is `equity`.
std::string wallet_balance(double equity) {
  return bybit_test::envelope(fmt::format(
      R"({{"list":[{{"totalEquity":"{0}","accountIMRate":"0","totalMarginBalance":"{0}","totalInitialMargin":"0",)"
      R"("accountType":"UNIFIED","totalAvailableBalance":"{0}","accountMMRate":"0","totalPerpUPL":"0",)"
      R"("totalWalletBalance":"{0}","accountLTV":"0","totalMaintenanceMargin":"0","coin":[{{"availableToBorrow":"",)"
      R"("bonus":"0","accruedInterest":"0","availableToWithdraw":"{1}","totalOrderIM":"0","equity":"{0}",)"
      R"("totalPositionMM":"0","usdValue":"{0}","unrealisedPnl":"0","collateralSwitch":true,"borrowAmount":"0",)"
      R"("totalPositionIM":"0","walletBalance":"{0}","cumRealisedPnl":"0","locked":"0","marginCollateral":true,)"
      R"("coin":"USDT"}}]}}]}})",
      equity, equity / 2));
}

// A Bybit linear leader's copy-trading server on an ephemeral loopback port, reading each follower's wallet every
// `sample_period` where one is given.
struct LeaderServer {
  explicit LeaderServer(std::optional<std::chrono::milliseconds> sample_period = std::nullopt)
      : LeaderServer{options(sample_period)} {}
  explicit LeaderServer(server::ServerOptions options)
      : server{server::Server::create(requests.second.resubscribe(), no_responses(), params(), std::move(options))} {}

  // Serves until the test ends; the port it listens on, or nothing when it never came to listen.
  std::optional<std::uint16_t> start() {
    serving =
        zt_core::spawn("server", [copy = server]() -> asio::awaitable<void> { (void)co_await copy.start_server(); });
    if (!zt_testing::wait_until([&] { return server.local_port().has_value(); })) return std::nullopt;
    return server.local_port();
  }

  static strategy::LiveStrategyParams params() {
    strategy::LiveStrategyParams params;
    params.exchange = Exchange::BybitLinear;
    params.candle_topics = {"candles-1m-BTC/USDT-bybit|Normalized"};
    return params;
  }
  static server::ServerOptions options(std::optional<std::chrono::milliseconds> sample_period = std::nullopt) {
    server::ServerOptions options;
    options.bind_address = asio::ip::address_v4::loopback();
    options.port = 0;
    if (sample_period) options.equity_sample_period = *sample_period;
    return options;
  }

  decltype(zt_core::sync::broadcast<strategy::StrategyRequest>(4)) requests =
      zt_core::sync::broadcast<strategy::StrategyRequest>(4);
  server::Server server;
  zt_core::Task serving;
};

TEST(LiveFollower, IsBuiltFromTheUsersStoredSecretAndStoppedThroughItsWallet) {
  zt_core::log::ScopedCapture capture{"kestrelia::trader::management", zt_core::log::Level::Info};
  FakeAccount account;
  std::atomic<double> equity{1000.0};
  account.rest.on("GET", "/v5/account/wallet-balance",
                  [&](const zt_testing::RecordedRequest&) { return wallet_balance(equity.load()); });
  management::testing::FakeManagementServer management;
  management.respond_with(stored_secrets());
  zt_testing::ScopedEnv management_url{"MANAGEMENT_API_URL", management.address()};
  const SigningKey key;
  ScopedIdentityProvider provider{key};

  LeaderServer leader{std::chrono::milliseconds{5}};
  auto updates = zt_core::block_on(leader.server.subscribe_copy_trade_update());
  const auto started = leader.start();
  ASSERT_TRUE(started);
  const std::uint16_t port = *started;

  // A secret the user never stored, or stored for another exchange: the client's mistake, and nothing is left of
  // the attempt.
  const std::string token = rs256_token(key, claims("alice"));
  for (std::string_view secret_id : {"missing", "other"}) {
    SCOPED_TRACE(secret_id);
    auto refused = http_request(
        port, "POST", "/followers",
        fmt::format(R"({{"copy_trade_id":"c-1","secret_id":"{}","stop_loss":0.25}})", secret_id), {bearer(token)});
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.body,
              R"({"error":"Failed to create the follower: Secret for BybitLinear(Mainnet) was not registered"})");
  }
  EXPECT_TRUE(leader.server.followers().empty());

  auto created = http_request(port, "POST", "/followers",
                              R"({"copy_trade_id":"c-1","secret_id":"alice-secret","stop_loss":0.25})", {bearer(token)});
  ASSERT_EQ(created.status, 201) << created.body;
  // The management service saw the follower's own token, every time.
  EXPECT_EQ(management.authorizations(), std::vector<std::string>(3, "Token " + token));
  // The line that found the secret names the key by its last four characters only.
  EXPECT_TRUE(capture.sink().contains("Found an exchange secret with id alice-secret for bybit_linear(mainnet) with "
                                      "API key: ***-key"));
  for (const std::string& text : capture.sink().texts()) EXPECT_EQ(text.find(bybit_test::kKey), std::string::npos);
  // The trader was built on the account: its instruments and position mode were read with the stored key.
  EXPECT_FALSE(account.requests_to("/v5/market/instruments-info").empty());

  // The wallet was read with the follower's key, for the coin the leader's pair settles in.
  const auto queries = account.requests_to("/v5/account/wallet-balance");
  ASSERT_FALSE(queries.empty());
  EXPECT_NE(queries.front().query.find("coin=USDT"), std::string::npos) << queries.front().query;
  auto first = zt_core::block_on(zt_core::with_timeout(std::chrono::seconds{5}, updates.recv()));
  ASSERT_TRUE(first && *first);
  const auto* market = std::get_if<server::copy_trade_update::MarketUpdate>(&**first);
  ASSERT_NE(market, nullptr);
  EXPECT_EQ(market->user_id, "alice");
  EXPECT_EQ(market->data.first.value, 1000.0);
  EXPECT_EQ(market->data.second.value, 500.0);

  // 30 % below the peak is past the 25 % stop-loss.
  equity.store(700.0);
  EXPECT_TRUE(zt_testing::wait_until([&] { return leader.server.followers().empty(); }));
}

// A follower streams its own account's orders, and a deleted one leaves nothing running: by the time the deletion
// is answered its stream is closed and its wallet is read no more.
TEST(LiveFollower, ADeletedFollowerEndsItsStreamAndItsCalls) {
  FakeAccount account;
  account.rest.on("GET", "/v5/account/wallet-balance",
                  [&](const zt_testing::RecordedRequest&) { return wallet_balance(1000.0); });
  management::testing::FakeManagementServer management;
  management.respond_with(stored_secrets());
  zt_testing::ScopedEnv management_url{"MANAGEMENT_API_URL", management.address()};
  const SigningKey key;
  ScopedIdentityProvider provider{key};
  LeaderServer leader{std::chrono::milliseconds{5}};
  const auto started = leader.start();
  ASSERT_TRUE(started);
  const std::uint16_t port = *started;
  const std::string token = rs256_token(key, claims("alice"));
  const auto open_streams = [&] {
    const auto connections = account.stream.connections();
    return std::count_if(connections.begin(), connections.end(), [](const auto& c) { return c.open; });
  };

  auto created = http_request(port, "POST", "/followers",
                              R"({"copy_trade_id":"c-1","secret_id":"alice-secret","stop_loss":0.25})", {bearer(token)});
  ASSERT_EQ(created.status, 201) << created.body;
  ASSERT_TRUE(zt_testing::wait_until([&] { return open_streams() == 1; }));
  ASSERT_TRUE(zt_testing::wait_until([&] { return account.requests_to("/v5/account/wallet-balance").size() >= 3; }));

  ASSERT_EQ(http_request(port, "DELETE", "/followers", {}, {bearer(token)}).status, 200);
  EXPECT_TRUE(zt_testing::wait_until([&] { return open_streams() == 0; }));
  // A sample on the wire when the watcher ended has been read once the follower's REST connections are closed;
  // none follows, though the watcher sampled every 5 ms.
  EXPECT_TRUE(zt_testing::wait_until([&] { return account.rest.server().connections_open() == 0; }));
  const auto sampled = account.requests_to("/v5/account/wallet-balance").size();
  EXPECT_FALSE(zt_testing::wait_until(
      [&] { return account.requests_to("/v5/account/wallet-balance").size() > sampled; }, 100ms));
}

// A port on 127.0.0.1 free now and below the range the system hands out for outgoing connections: a service that
// goes down and comes back on its port must find it still free, and one in that range may meanwhile be taken as
// the local port of any connection another test of the run opens.
std::uint16_t port_outside_the_ephemeral_range() {
  constexpr unsigned kFirst = 20000;
  constexpr unsigned kCount = 12000;  // up to 32000, below Linux's default ephemeral range (32768–60999)
  const unsigned start = static_cast<unsigned>(::getpid()) % kCount;
  for (unsigned i = 0; i < kCount; ++i) {
    const auto port = static_cast<std::uint16_t>(kFirst + (start + i) % kCount);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;  // the system's choice, as before
}

// A creation waiting for the management service, which went down under the channel the server keeps for every
// creation, ends at its deletion: the deletion is answered at once, once nothing of the build is left, and the
// service, back on its port, never hears of it. Before, the creation's call waited on for the channel and was sent
// as the service came back, with the user's token, long after the deletion was answered.
TEST(LiveFollower, ACreationDeletedWhileTheManagementServiceIsDownSendsItNothingWhenItIsBack) {
  zt_core::log::ScopedCapture capture{"kestrelia::trader::management", zt_core::log::Level::Info};
  FakeAccount account;
  account.rest.on("GET", "/v5/account/wallet-balance",
                  [](const zt_testing::RecordedRequest&) { return wallet_balance(1000.0); });
  std::optional<management::testing::FakeManagementServer> management{std::in_place, std::nullopt,
                                                                     port_outside_the_ephemeral_range()};
  management->respond_with(stored_secrets());
  const std::uint16_t management_port = management->port();
  zt_testing::ScopedEnv management_url{"MANAGEMENT_API_URL", management->address()};
  const SigningKey key;
  ScopedIdentityProvider provider{key};
  LeaderServer leader;
  const auto started = leader.start();
  ASSERT_TRUE(started);
  const std::uint16_t port = *started;
  const std::string body = R"({"copy_trade_id":"c-1","secret_id":"alice-secret","stop_loss":0.25})";
  const auto connected = [&] {
    const auto texts = capture.sink().texts();
    return std::count(texts.begin(), texts.end(), std::string{"Connected to management api"});
  };

  // Alice's creation connects the channel, which is kept from then on.
  const std::string alice = rs256_token(key, claims("alice"));
  ASSERT_EQ(http_request(port, "POST", "/followers", body, {bearer(alice)}).status, 201);
  ASSERT_EQ(http_request(port, "DELETE", "/followers", {}, {bearer(alice)}).status, 200);
  ASSERT_EQ(connected(), 1);

  management.reset();
  // The channel has seen the service go: Bob's call waits for it, and is not sent over what it took for ready.
  ASSERT_TRUE(zt_testing::wait_until([&] { return !management::testing::connected_to(management_port); }));
  const std::string bob = rs256_token(key, claims("bob"));
  auto creating =
      std::async(std::launch::async, [&] { return http_request(port, "POST", "/followers", body, {bearer(bob)}); });
  // Bob's creation has its client over the kept channel: its call waits for the service.
  ASSERT_TRUE(zt_testing::wait_until([&] { return connected() == 2; }));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(http_request(port, "DELETE", "/followers", {}, {bearer(bob)}).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  const HttpReply created = creating.get();
  EXPECT_EQ(created.status, 409);
  EXPECT_EQ(created.body, R"({"error":"The follower was deleted while it was being created"})");

  // Back: Carol's creation goes over the same channel once it has connected again, which would have woken Bob's
  // call as well.
  management.emplace(std::nullopt, management_port);
  management->respond_with(stored_secrets());
  const std::string carol = rs256_token(key, claims("carol"));
  EXPECT_EQ(http_request(port, "POST", "/followers", body, {bearer(carol)}).status, 201);
  EXPECT_EQ(http_request(port, "DELETE", "/followers", {}, {bearer(carol)}).status, 200);
  EXPECT_FALSE(zt_testing::wait_until([&] { return management->authorizations().size() > 1; }, 500ms));
  EXPECT_EQ(management->authorizations(), std::vector<std::string>{"Token " + carol});
}

// The followers' limit reached and the management service stopped under the channel the server keeps: each of 21
// other users is refused within the refusal's own short check of its secret, 503 with Retry-After as the limit
// decided, whatever the others wait for. Before, each refusal first waited for the service up to its call's 30 s,
// in line behind the others for the management calls' threads, and they were answered in waves 30 s apart.
TEST(LiveFollower, ARefusalIsAnsweredInItsOwnTimeWhileTheManagementServiceIsAway) {
  FakeAccount account;
  account.rest.on("GET", "/v5/account/wallet-balance",
                  [](const zt_testing::RecordedRequest&) { return wallet_balance(1000.0); });
  std::optional<management::testing::FakeManagementServer> management{std::in_place};
  management->respond_with(stored_secrets());
  const std::uint16_t management_port = management->port();
  zt_testing::ScopedEnv management_url{"MANAGEMENT_API_URL", management->address()};
  const SigningKey key;
  ScopedIdentityProvider provider{key};
  server::ServerOptions options = LeaderServer::options();
  options.max_followers = 2;
  options.secret_check_timeout = 1s;
  LeaderServer leader{options};
  const auto started = leader.start();
  ASSERT_TRUE(started);
  const std::uint16_t port = *started;
  const std::string body = R"({"copy_trade_id":"c-1","secret_id":"alice-secret","stop_loss":0.25})";
  for (const char* user : {"alice", "bob"})
    ASSERT_EQ(http_request(port, "POST", "/followers", body, {bearer(rs256_token(key, claims(user)))}).status, 201);

  management.reset();
  ASSERT_TRUE(zt_testing::wait_until([&] { return !management::testing::connected_to(management_port); }));
  struct Refused {
    HttpReply reply;
    std::chrono::steady_clock::duration took;
  };
  std::vector<std::future<Refused>> refusals;
  for (int i = 0; i < 21; ++i)
    refusals.push_back(std::async(std::launch::async, [&, token = rs256_token(key, claims("user-" + std::to_string(i)))] {
      const auto asked = std::chrono::steady_clock::now();
      HttpReply reply = http_request(port, "POST", "/followers", body, {bearer(token)});
      return Refused{std::move(reply), std::chrono::steady_clock::now() - asked};
    }));
  for (auto& refusal : refusals) {
    Refused refused = refusal.get();
    EXPECT_EQ(refused.reply.status, 503) << refused.reply.body;
    EXPECT_EQ(refused.reply.headers["retry-after"], "60");
    EXPECT_LT(refused.took, 4s);
  }
  EXPECT_EQ(leader.server.followers().size(), 2u);
}

// A creation whose call to the management service waits for one of the client's threads, all taken by calls the
// service holds, ends at its deletion at once, round after round, and the service never hears of it. Before, the
// deletion was answered only once the creation's call had had a thread, up to the held calls' 30 s later.
TEST(LiveFollower, ACreationWaitingForAThreadOfTheManagementCallsEndsAtItsDeletionAtOnce) {
  zt_core::log::ScopedCapture capture{"kestrelia::trader::management", zt_core::log::Level::Info};
  FakeAccount account;
  account.rest.on("GET", "/v5/account/wallet-balance",
                  [](const zt_testing::RecordedRequest&) { return wallet_balance(1000.0); });
  management::testing::FakeManagementServer management;
  management.respond_with(stored_secrets());
  zt_testing::ScopedEnv management_url{"MANAGEMENT_API_URL", management.address()};
  const SigningKey key;
  ScopedIdentityProvider provider{key};
  LeaderServer leader;
  const auto started = leader.start();
  ASSERT_TRUE(started);
  const std::uint16_t port = *started;
  const std::string body = R"({"copy_trade_id":"c-1","secret_id":"alice-secret","stop_loss":0.25})";
  const auto connected = [&] {
    const auto texts = capture.sink().texts();
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), std::string{"Connected to management api"}));
  };
  // Alice's creation connects the channel, which is kept from then on.
  const std::string alice = rs256_token(key, claims("alice"));
  ASSERT_EQ(http_request(port, "POST", "/followers", body, {bearer(alice)}).status, 201);
  ASSERT_EQ(http_request(port, "DELETE", "/followers", {}, {bearer(alice)}).status, 200);
  management.hold_calls();

  constexpr std::size_t kCreations = ::management::kBlockingThreads + 4;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::size_t heard_before = management.authorizations().size();
    const std::size_t connected_before = connected();
    std::vector<std::string> tokens;
    std::vector<std::future<HttpReply>> creating;
    for (std::size_t i = 0; i < kCreations; ++i) {
      tokens.push_back(rs256_token(key, claims(fmt::format("user-{}-{}", round, i))));
      creating.push_back(std::async(std::launch::async, [&, token = tokens.back()] {
        return http_request(port, "POST", "/followers", body, {bearer(token)});
      }));
    }
    // Every creation has its client over the kept channel, and the service holds as many calls as there are
    // threads: the others wait for one.
    ASSERT_TRUE(zt_testing::wait_until([&] { return connected() == connected_before + kCreations; }));
    ASSERT_TRUE(zt_testing::wait_until([&] {
      return management.authorizations().size() == heard_before + ::management::kBlockingThreads;
    }));
    const auto heard = management.authorizations();
    const auto held = [&](const std::string& token) {
      return std::find(heard.begin() + heard_before, heard.end(), "Token " + token) != heard.end();
    };
    // The waiting ones first, while every thread is taken; then the held ones.
    std::vector<std::string> order;
    for (const auto& token : tokens)
      if (!held(token)) order.push_back(token);
    ASSERT_EQ(order.size(), kCreations - ::management::kBlockingThreads);
    for (const auto& token : tokens)
      if (held(token)) order.push_back(token);
    for (const auto& token : order) {
      const auto asked = std::chrono::steady_clock::now();
      EXPECT_EQ(http_request(port, "DELETE", "/followers", {}, {bearer(token)}).status, 200);
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    }
    for (auto& creation : creating) {
      const HttpReply created = creation.get();
      EXPECT_EQ(created.status, 409);
      EXPECT_EQ(created.body, R"({"error":"The follower was deleted while it was being created"})");
    }
    EXPECT_FALSE(zt_testing::wait_until(
        [&] { return management.authorizations().size() > heard_before + ::management::kBlockingThreads; }, 200ms));
  }
}

// A management service that fails is an upstream failure (502, logged as an error); one that refuses the caller's
// own token, which passed this server's checks (a user the service does not know, say), is the caller's matter:
// 401 or 403 and one line below error, so that no signed-in user can fill the operator's error log.
TEST(LiveFollower, AManagementServiceThatFailsIsAnUpstreamFailureAndARefusedTokenTheCallers) {
  struct Case {
    ::management::StatusCode code;
    int status;
    zt_core::log::Level level;
  };
  const Case cases[] = {
      {::management::StatusCode::Unavailable, 502, zt_core::log::Level::Error},
      {::management::StatusCode::Internal, 502, zt_core::log::Level::Error},
      {::management::StatusCode::Unauthenticated, 401, zt_core::log::Level::Info},
      {::management::StatusCode::PermissionDenied, 403, zt_core::log::Level::Info},
  };
  const SigningKey key;
  ScopedIdentityProvider provider{key};
  LeaderServer leader;
  const auto started = leader.start();
  ASSERT_TRUE(started);

  for (const Case& c : cases) {
    SCOPED_TRACE(::management::status_code_name(c.code));
    zt_core::log::ScopedCapture capture{"", zt_core::log::Level::Info};
    management::testing::FakeManagementServer management;
    management.respond_with_status(c.code, "no such user");
    zt_testing::ScopedEnv management_url{"MANAGEMENT_API_URL", management.address()};
    auto refused = http_request(*started, "POST", "/followers",
                                R"({"copy_trade_id":"c-1","secret_id":"alice-secret","stop_loss":0.25})",
                                {bearer(rs256_token(key, claims("alice")))});
    EXPECT_EQ(refused.status, c.status);
    const std::string error = R"({"error":"Failed to create the follower: Failed to fetch secrets from management api: )";
    EXPECT_EQ(refused.body.rfind(error, 0), 0u) << refused.body;
    EXPECT_TRUE(leader.server.followers().empty());
    std::vector<zt_core::log::Record> lines;
    for (const auto& record : capture.sink().records())
      if (record.text().find("no such user") != std::string::npos) lines.push_back(record);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.level) << lines[0].text();
  }
}

// The address's stream connections spent to the followers' share of Bybit's limit (450 of its 500 in any 5
// minutes kept, three quarters of them the followers'), as hundreds of followers' redials spend them: a new
// follower is refused at once, 503 with the seconds until its stream's turn, where it would have waited minutes
// and been answered 502 "it took too long"; nothing of it is left, its stream never dialled, and it follows once
// connections are free again.
TEST(LiveFollower, IsRefusedAtOnceSayingWhenToComeBackWhileTheAddressesConnectionsAreSpent) {
  namespace rest = zt_core::client::rest;
  zt_core::log::ScopedCapture capture{"", zt_core::log::Level::Info};
  FakeAccount account;
  account.rest.on("GET", "/v5/account/wallet-balance",
                  [](const zt_testing::RecordedRequest&) { return wallet_balance(1000.0); });
  management::testing::FakeManagementServer management;
  management.respond_with(stored_secrets());
  zt_testing::ScopedEnv management_url{"MANAGEMENT_API_URL", management.address()};
  const SigningKey key;
  ScopedIdentityProvider provider{key};
  LeaderServer leader;
  const auto started = leader.start();
  ASSERT_TRUE(started);

  const std::string authority = "127.0.0.1:" + std::to_string(account.stream.port());
  const rest::RateLimit kept = zt_exchanges::bybit::routes::stream_connections();
  const std::vector<rest::PaceSlot> slots = rest::connection_slots(kept, authority, rest::PaceLane::Follower);
  const std::size_t share = slots.front().limit.requests;
  ASSERT_LT(share, kept.requests);
  std::vector<rest::Pacer::Ticket> spent;
  for (std::size_t i = 0; i < share; ++i) {
    auto admitted = zt_core::block_on(rest::Pacer::shared().admit(slots, zt_core::CallLimit{}));
    ASSERT_TRUE(admitted);
    spent.push_back(std::move(*admitted));
  }
  // Answered: they count for the window's 5 minutes from now.
  spent.clear();

  const std::string token = rs256_token(key, claims("alice"));
  const std::string body = R"({"copy_trade_id":"c-1","secret_id":"alice-secret","stop_loss":0.25})";
  const auto asked = std::chrono::steady_clock::now();
  auto refused = http_request(*started, "POST", "/followers", body, {bearer(token)});
  EXPECT_LT(std::chrono::steady_clock::now() - asked, server::ServerOptions{}.stream_turn_wait + std::chrono::seconds{5});
  ASSERT_EQ(refused.status, 503) << refused.body;
  ASSERT_TRUE(refused.headers.contains("retry-after"));
  const int retry_after = std::stoi(refused.headers.at("retry-after"));
  EXPECT_GE(retry_after, 290);
  EXPECT_LE(retry_after, 300);
  EXPECT_TRUE(refused.body.starts_with(R"({"error":"Failed to create the follower: Failed to connect: the connection to )" +
                                       authority + " would wait "))
      << refused.body;
  EXPECT_TRUE(refused.body.ends_with(
      R"(s for its turn: at most 450 connections in any 300s from this address, of which followers' streams take 337"})"))
      << refused.body;
  EXPECT_TRUE(account.stream.upgrades().empty());
  EXPECT_TRUE(leader.server.followers().empty());
  std::size_t lines = 0;
  for (const auto& record : capture.sink().records())
    if (record.text().find("would wait") != std::string::npos) {
      ++lines;
      EXPECT_EQ(record.level, zt_core::log::Level::Warn) << record.text();
    }
  EXPECT_EQ(lines, 1u);

  rest::Pacer::shared().forget_host(authority);
  auto created = http_request(*started, "POST", "/followers", body, {bearer(token)});
  EXPECT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(http_request(*started, "DELETE", "/followers", {}, {bearer(token)}).status, 200);
}

// A follower created while its account's order stream refuses logins, its REST answering, is answered 201 and
// kept: its stream goes on dialling on the reconnections every private stream rides out an outage with, and is in
// once a login is taken; deleted before that, it is answered at once and its stream dials no more. Only a key that
// the exchange refuses over REST too, asked again after the refused login, is refused for good: 502 with the
// exchange's words, nothing of the follower left, its stream dialled no more. Before, all three were answered 201
// and kept without their stream for good.
TEST(LiveFollower, IsKeptThroughRefusedLoginsUnlessTheExchangeRefusesItsKey) {
  enum class Then { LoginsTaken, Deleted, KeyRevoked };
  struct Case {
    const char* name;
    Then then;
  };
  for (const Case c : {Case{"logins taken after a while", Then::LoginsTaken},
                       Case{"deleted while its logins are refused", Then::Deleted},
                       Case{"the key revoked", Then::KeyRevoked}}) {
    SCOPED_TRACE(c.name);
    FakeAccount account;
    std::atomic<int> wallet_reads{0};
    // The build reads the wallet once; a key revoked since is refused from then on.
    account.rest.on("GET", "/v5/account/wallet-balance", [&](const zt_testing::RecordedRequest&) {
      if (wallet_reads++ > 0 && c.then == Then::KeyRevoked)
        return std::string{R"({"retCode":10003,"retMsg":"API key is invalid.","result":{},"retExtInfo":{},)"
                           R"("time":1700000000000})"};
      return wallet_balance(1000.0);
    });
    account.refuse_logins = true;
    management::testing::FakeManagementServer management;
    management.respond_with(stored_secrets());
    zt_testing::ScopedEnv management_url{"MANAGEMENT_API_URL", management.address()};
    const SigningKey key;
    ScopedIdentityProvider provider{key};
    LeaderServer leader;
    const auto started = leader.start();
    ASSERT_TRUE(started);
    const std::string token = rs256_token(key, claims("alice"));
    // Nothing of a follower that is gone dials its stream again, past the stream's first wait between attempts (a
    // second).
    const auto no_stream_left = [&] {
      EXPECT_TRUE(zt_testing::wait_until([&] {
        const auto connections = account.stream.connections();
        return std::none_of(connections.begin(), connections.end(), [](const auto& c) { return c.open; });
      }));
      const std::size_t dialled = account.stream.connections().size();
      EXPECT_FALSE(account.stream.wait_for(
          [dialled](const FakeWsServer& s) { return s.connections().size() > dialled; }, std::chrono::milliseconds{1500}));
    };

    auto answered = http_request(*started, "POST", "/followers",
                                 R"({"copy_trade_id":"c-1","secret_id":"alice-secret","stop_loss":0.25})",
                                 {bearer(token)});
    if (c.then == Then::KeyRevoked) {
      EXPECT_EQ(answered.status, 502) << answered.body;
      EXPECT_TRUE(answered.body.starts_with(R"({"error":"Failed to create the follower: Authentication failed: ; )"
                                            R"(the exchange refuses the key: )"))
          << answered.body;
      EXPECT_NE(answered.body.find("API key is invalid."), std::string::npos) << answered.body;
      EXPECT_TRUE(leader.server.followers().empty());
      no_stream_left();
      continue;
    }
    ASSERT_EQ(answered.status, 201) << answered.body;
    EXPECT_EQ(leader.server.followers().size(), 1u);
    if (c.then == Then::Deleted) {
      // Its stream refused again on its reconnections meanwhile.
      ASSERT_TRUE(account.stream.wait_for([](const FakeWsServer& s) { return s.connections().size() >= 2; }));
      const auto asked = std::chrono::steady_clock::now();
      EXPECT_EQ(http_request(*started, "DELETE", "/followers", {}, {bearer(token)}).status, 200);
      EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds{2});
      EXPECT_TRUE(leader.server.followers().empty());
      no_stream_left();
      continue;
    }
    account.refuse_logins = false;
    // Logged in and subscribed on a connection still open.
    const auto in = [&] {
      std::set<std::size_t> logged_in;
      {
        std::lock_guard lock{account.mutex};
        logged_in = account.logged_in;
      }
      const auto connections = account.stream.connections();
      for (std::size_t connection : logged_in) {
        const auto messages = connections.at(connection - 1).messages();
        if (connections.at(connection - 1).open &&
            std::any_of(messages.begin(), messages.end(),
                        [](const std::string& m) { return m.find(R"("op":"subscribe")") != std::string::npos; }))
          return true;
      }
      return false;
    };
    EXPECT_TRUE(zt_testing::wait_until(in));
    EXPECT_EQ(http_request(*started, "DELETE", "/followers", {}, {bearer(token)}).status, 200);
  }
}

// An unknown secret is the caller's mistake, answered 422: one line, below error level, so that no signed-in user
// can fill the operator's error log.
TEST(LiveFollower, AnUnknownSecretIsLoggedOnceBelowError) {
  zt_core::log::ScopedCapture capture{"", zt_core::log::Level::Info};
  management::testing::FakeManagementServer management;
  management.respond_with(stored_secrets());
  zt_testing::ScopedEnv management_url{"MANAGEMENT_API_URL", management.address()};
  const SigningKey key;
  ScopedIdentityProvider provider{key};
  LeaderServer leader;
  const auto started = leader.start();
  ASSERT_TRUE(started);

  auto refused = http_request(*started, "POST", "/followers",
                              R"({"copy_trade_id":"c-1","secret_id":"missing","stop_loss":0.25})",
                              {bearer(rs256_token(key, claims("alice")))});
  ASSERT_EQ(refused.status, 422) << refused.body;
  std::vector<zt_core::log::Record> lines;
  for (const auto& record : capture.sink().records())
    if (record.text().find("was not registered") != std::string::npos) lines.push_back(record);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, zt_core::log::Level::Info);
  EXPECT_EQ(lines[0].text(),
            "[COPY_TRADE] Refused a follower for user alice: Secret for BybitLinear(Mainnet) was not registered");
}

// The leader hears of its followers' trades at their own fills' prices: a follower order filled 0.01 at 100, then
// 0.01 more at 200 (Bybit's record then reads an average of 150), gives copy-trade updates of 0.01 at 100 and 0.01
// at 200.
TEST(LiveFollower, ReportsEachFillOfAFollowerAtItsOwnPrice) {
  FakeAccount account;
  account.rest.on("GET", "/v5/account/wallet-balance",
                  [](const zt_testing::RecordedRequest&) { return wallet_balance(1000.0); });
  management::testing::FakeManagementServer management;
  management.respond_with(stored_secrets());
  zt_testing::ScopedEnv management_url{"MANAGEMENT_API_URL", management.address()};
  const SigningKey key;
  ScopedIdentityProvider provider{key};
  LeaderServer leader;
  auto updates = zt_core::block_on(leader.server.subscribe_copy_trade_update());
  const auto started = leader.start();
  ASSERT_TRUE(started);
  auto created = http_request(*started, "POST", "/followers",
                              R"({"copy_trade_id":"c-1","secret_id":"alice-secret","stop_loss":0.25})",
                              {bearer(rs256_token(key, claims("alice")))});
  ASSERT_EQ(created.status, 201) << created.body;
  const auto subscribed = [](const zt_testing::FakeWsServer& s) {
    if (s.connections().empty()) return false;
    for (const std::string& message : s.connections().front().messages())
      if (message.find(R"("op":"subscribe")") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(account.stream.wait_for(subscribed));

  const auto filled = [](std::string_view status, std::string_view quantity, std::string_view value,
                         std::string_view average) {
    const auto quoted = [](std::string_view text) { return "\"" + std::string{text} + "\""; };
    auto members = bybit_test::with(bybit_test::order_members(), "qty", quoted("0.02"));
    members = bybit_test::with(members, "orderStatus", quoted(status));
    members = bybit_test::with(members, "cumExecQty", quoted(quantity));
    members = bybit_test::with(members, "cumExecValue", quoted(value));
    members = bybit_test::with(members, "avgPrice", quoted(average));
    return bybit_test::data_frame("order.linear", {bybit_test::object(members)});
  };
  ASSERT_TRUE(account.stream.send(1, zt_testing::WsStep::text(filled("PartiallyFilled", "0.01", "1", "100"))));
  ASSERT_TRUE(account.stream.send(1, zt_testing::WsStep::text(filled("Filled", "0.02", "3", "150"))));

  std::vector<std::pair<double, double>> trades;
  while (trades.size() < 2) {
    auto update = zt_core::block_on(zt_core::with_timeout(std::chrono::seconds{5}, updates.recv()));
    ASSERT_TRUE(update && *update);
    if (const auto* trade = std::get_if<server::copy_trade_update::Trade>(&**update)) {
      EXPECT_EQ(trade->user_id, "alice");
      trades.emplace_back(trade->data.quantity, trade->data.entry_price);
    }
  }
  EXPECT_EQ(trades, (std::vector<std::pair<double, double>>{{0.01, 100.0}, {0.01, 200.0}}));
}

}  // namespace
}  // namespace kestrelia::testing
