// The Binance USD-M and COIN-M private streams against the fake Binance service and a fake websocket server:
// a listen key (API-key header only) before every connection attempt and on every renewal, which lasts as long
// as the connection is wanted; a refused key is a failed attempt, never a URL; the account-update reader; the
// raw and unified listeners with their signed position requests; reconnection; the factory's registrations;
// and no key, secret or listen key in any captured log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

#include "binance/fake_binance.hpp"
#include "zt_core/client/rest/pacer.hpp"
#include "zt_core/log.hpp"
#include "zt_exchanges/binance/error_handler.hpp"
#include "zt_exchanges/binance/inverse/ws/private/client.hpp"
#include "zt_exchanges/binance/linear/ws/private/client.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/common/token_request.hpp"
#include "zt_testing/fake_ws_server.hpp"
#include "zt_testing/support.hpp"

namespace binance_futures_stream_test {
namespace {

using namespace std::chrono_literals;
using namespace zt_core::domain::exchanges::entities;
namespace futures_stream = zt_exchanges::binance::futures_stream;
using binance_test::binance_error;
using binance_test::FakeBinance;
using binance_test::kKey;
using binance_test::kSecret;
using zt_core::block_on;
using zt_testing::FakeReply;
using zt_testing::FakeWsServer;
using zt_testing::RecordedRequest;
using zt_testing::WsStep;

std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "binance", name); }

// Binance's listen keys are 60 characters: this prefix and a counter, a new one for each request.
constexpr std::string_view kListenKey = "pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a6";

struct Linear {
  using Client = zt_exchanges::binance::linear::ws::private_::Client;
  static constexpr Exchange kExchange = Exchange::BinanceLinear;
  static constexpr std::string_view kName = "binance-linear_contract-websocket-private";
  static constexpr std::string_view kListenKeyPath = "/fapi/v1/listenKey";
  static constexpr std::string_view kPositionRisk = "/fapi/v2/positionRisk";
  static constexpr std::string_view kExchangeInfoPath = "/fapi/v1/exchangeInfo";
  static constexpr std::string_view kExchangeInfo = "http_get_fapi_v1_exchangeInfo_linear.json";
  static constexpr std::string_view kPositions = "http_get_fapi_v2_positionRisk.json";
  static constexpr std::string_view kKnownSymbol = "BTCUSDT";
  static constexpr std::string_view kTestnetStreamHost = "stream.binancefuture.com";
  // The open positions of kPositions, in order: the zero-amount ETHUSDT leg is left out.
  static std::vector<std::pair<std::string, PositionSide>> open_positions() {
    return {{"BTC/USDT", PositionSide::OneWayShort}, {"ETH/USDT", PositionSide::HedgeShort}};
  }
};

struct Inverse {
  using Client = zt_exchanges::binance::inverse::ws::private_::Client;
  static constexpr Exchange kExchange = Exchange::BinanceInverse;
  static constexpr std::string_view kName = "binance-inverse_contract-websocket-private";
  static constexpr std::string_view kListenKeyPath = "/dapi/v1/listenKey";
  static constexpr std::string_view kPositionRisk = "/dapi/v1/positionRisk";
  static constexpr std::string_view kExchangeInfoPath = "/dapi/v1/exchangeInfo";
  static constexpr std::string_view kExchangeInfo = "http_get_dapi_v1_exchangeInfo_inverse.json";
  static constexpr std::string_view kPositions = "http_get_dapi_v1_positionRisk_inverse.json";
  static constexpr std::string_view kKnownSymbol = "BTCUSD_PERP";
  static constexpr std::string_view kTestnetStreamHost = "dstream.binancefuture.com";
  static std::vector<std::pair<std::string, PositionSide>> open_positions() {
    return {{"BTC/USD", PositionSide::OneWayShort}};
  }
};

// A position-risk record of `symbol` with the amount `amount`, as Binance sends it.
std::string position_risk(std::string_view symbol, std::string_view amount) {
  return R"({"symbol":")" + std::string{symbol} + R"(","positionAmt":")" + std::string{amount} +
         R"(","entryPrice":"100","breakEvenPrice":"100","markPrice":"100","unRealizedProfit":"0",)"
         R"("liquidationPrice":"0","leverage":"10","maxNotionalValue":"1000","marginType":"cross",)"
         R"("isolatedMargin":"0","isAutoAddMargin":"false","positionSide":"BOTH","notional":"0",)"
         R"("isolatedWallet":"0","updateTime":1700000000000})";
}

template <class Market>
struct StreamFixture {
  FakeBinance fake;
  FakeWsServer ws{{.script_start = zt_testing::ScriptStart::Accept}};
  // Both markets' hosts lead to the fakes; this mapping replaces the one FakeBinance set.
  zt_testing::ScopedEndpoints endpoints{"fapi.binance.com=" + fake.base_url() + ",dapi.binance.com=" +
                                        fake.base_url() + ",fstream.binance.com=" + ws.url() +
                                        ",dstream.binance.com=" + ws.url()};
  std::shared_ptr<std::atomic<int>> granted = std::make_shared<std::atomic<int>>(0);  // the active key's number
  std::shared_ptr<std::atomic<bool>> lapsed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> failed_attempts = std::make_shared<std::atomic<int>>(0);

  StreamFixture() { fake.serve("GET", std::string{Market::kExchangeInfoPath}, fixture(Market::kExchangeInfo)); }

  // After `refuse` refusals, each listen-key request is answered as Binance does: with the account's active key
  // (its validity extended), or a new key once the active one has lapsed (expire_key).
  // `nth`, when given, answers the nth request (from 1) in place of that when it returns a reply.
  void serve_listen_keys(std::function<FakeReply()> refuse = {}, int refusals = 0,
                         std::function<std::optional<FakeReply>(int)> nth = {}) {
    fake.on("POST", std::string{Market::kListenKeyPath},
            [granted = granted, lapsed = lapsed, refuse = std::move(refuse), nth = std::move(nth),
             seen = std::make_shared<std::atomic<int>>(0),
             left = std::make_shared<std::atomic<int>>(refusals)](const RecordedRequest& r) {
              EXPECT_EQ(r.query, "");  // the key header only: no timestamp, no signature
              EXPECT_EQ(r.body, "");
              const int number = ++*seen;
              if (nth)
                if (auto answer = nth(number)) return std::move(*answer);
              if (left->fetch_sub(1) > 0) return refuse();
              if (*granted == 0 || lapsed->exchange(false)) ++*granted;
              return FakeReply::json(R"({"listenKey":")" + std::string{kListenKey} + std::to_string(granted->load()) +
                                     R"("})");
            });
  }
  // The active key lapses: the next request is granted a new one. With `event`, connection `connection` is told
  // so with Binance's documented "listenKeyExpired" event ("User Data Streams", Event: User Data Stream Expired,
  // developers.binance.com/docs/derivatives/usds-margined-futures/user-data-streams/Event-User-Data-Stream-Expired).
  void expire_key(std::optional<std::size_t> connection = std::nullopt) {
    *lapsed = true;
    if (connection) ASSERT_TRUE(ws.send(*connection, WsStep::text(fixture("ws_listen_key_expired.json"))));
  }

  futures_stream::Config config(std::chrono::steady_clock::duration renewal = 1800s,
                                std::chrono::steady_clock::duration retry = 60s) {
    futures_stream::Config c;
    c.cache = zt_core::cache::make_shared_cache(100);
    c.api_key = std::string{kKey};
    c.api_secret = std::string{kSecret};
    c.reconnect_options.retry_delays = [] { return std::vector<zt_core::client::ws::models::Duration>(2, 10ms); };
    c.reconnect_options.on_connect_fail_callback = [n = failed_attempts] { ++*n; };
    c.listen_key_renewal = renewal;
    c.listen_key_retry = retry;
    c.position_request_spacing = 0ms;  // every update its own request, unless a test says otherwise
    return c;
  }
  std::unique_ptr<typename Market::Client> connect(std::chrono::steady_clock::duration renewal = 1800s) {
    serve_listen_keys();
    auto client = block_on(Market::Client::create(config(renewal)));
    if (!client) throw std::runtime_error(client.error().to_string());
    return std::move(*client);
  }
  std::size_t count(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path == path;
    return n;
  }
  std::size_t listen_key_requests() const { return count(Market::kListenKeyPath); }
  std::string key_path(int n) const { return "/ws/" + std::string{kListenKey} + std::to_string(n); }
};

void expect_no_secret_logged(zt_core::log::ScopedCapture& capture) {
  for (const std::string& line : capture.sink().texts()) {
    EXPECT_EQ(line.find(kListenKey), std::string::npos) << line;
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
  }
}

std::size_t lines_with(zt_core::log::ScopedCapture& capture, std::string_view fragment) {
  std::size_t n = 0;
  for (const std::string& line : capture.sink().texts()) n += line.find(fragment) != std::string::npos;
  return n;
}

// The account's REST requests as the pace counts them: by its API key.
class SignedFor final : public zt_core::client::rest::headers::HeadersBuilder {
 public:
  zt_core::Result<void> add_headers(zt_core::client::rest::headers::RequestBuilder& request,
                                    const std::optional<zt_core::client::rest::headers::ExtraHeaders>&) const override {
    request.header("X-MBX-APIKEY", kKey);
    return {};
  }
  std::string_view debug_name() const noexcept override { return "SignedFor"; }
  std::string_view account() const noexcept override { return kKey; }
};

template <class T>
T received(zt_core::sync::mpsc::Receiver<T>& rx) {
  auto item = block_on(zt_core::with_timeout(5s, rx.recv()));
  if (!item || !item->has_value()) throw std::runtime_error("nothing received");
  return std::move(**item);
}

template <class Market>
class BinanceFuturesStream : public ::testing::Test {};
using Markets = ::testing::Types<Linear, Inverse>;
TYPED_TEST_SUITE(BinanceFuturesStream, Markets);

TYPED_TEST(BinanceFuturesStream, ConnectsWithAFreshListenKeyAndRenewsItWhileTheConnectionIsWanted) {
  using Market = TypeParam;
  zt_core::log::ScopedCapture capture;
  StreamFixture<Market> f;
  auto client = f.connect(20ms);
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  EXPECT_EQ(f.ws.connections().at(0).target, f.key_path(1));
  EXPECT_EQ(client->client_id(), Market::kName);
  EXPECT_EQ(client->rest_client()->client_id(), Market::kName);
  EXPECT_EQ(client->exchange(), Market::kExchange);
  const std::string base = "ws://127.0.0.1:" + std::to_string(f.ws.port()) + "/ws";
  EXPECT_EQ(*block_on(client->base_url()), base);
  EXPECT_EQ(client->debug(), "Client { endpoint: \"" + base + "\" }");
  EXPECT_TRUE(client->unified_symbol_info().contains(std::string{Market::kKnownSymbol}));

  // Renewed while the client lives, and while a listener still holds the connection after the client is gone.
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value());
  ASSERT_TRUE(f.fake.server().wait_for_requests(f.fake.count() + 3));
  client.reset();
  ASSERT_TRUE(f.fake.server().wait_for_requests(f.fake.count() + 3)) << "no renewal for a listener's connection";
  EXPECT_EQ(f.ws.connections().size(), 1u);  // renewing never reconnects

  // Once nobody wants the connection, neither it nor its renewal goes on.
  { auto dropped = std::move(*positions); }
  ASSERT_TRUE(f.ws.wait_for([](const FakeWsServer& ws) { return !ws.connections().at(0).open; }));
  const std::size_t after = f.listen_key_requests();
  EXPECT_FALSE(f.fake.server().wait_for_requests(f.fake.count() + 1, 300ms)) << "renewed a released connection";
  EXPECT_EQ(f.listen_key_requests(), after);
  expect_no_secret_logged(capture);
}

TYPED_TEST(BinanceFuturesStream, ReconnectsAskingForTheListenKeyAgainAndKeepsItsListeners) {
  using Market = TypeParam;
  StreamFixture<Market> f;
  f.fake.serve_signed("GET", std::string{Market::kPositionRisk}, fixture(Market::kPositions));
  auto client = f.connect();
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  auto raw = block_on(client->listen_positions());
  ASSERT_TRUE(raw.has_value());
  // Drop only once the first connection's frame has arrived, so the two can be compared.
  ASSERT_TRUE(f.ws.wait_for([](const FakeWsServer& ws) { return !ws.connections().at(0).received.empty(); }));

  ASSERT_TRUE(f.ws.send(1, WsStep::drop()));
  ASSERT_TRUE(f.ws.wait_for_connections(2));
  EXPECT_EQ(f.ws.connections().at(1).target, f.key_path(1));  // the key is still active: Binance grants it again
  EXPECT_EQ(f.listen_key_requests(), 2u);
  // The stream takes no subscription: what it gets again on each connection is the builder's empty frame.
  ASSERT_TRUE(f.ws.wait_for([](const FakeWsServer& ws) { return ws.connections().at(1).received.size() >= 1; }));
  EXPECT_EQ(f.ws.connections().at(1).received.at(0), f.ws.connections().at(0).received.at(0));
  EXPECT_EQ(f.ws.connections().at(1).received.at(0).kind, zt_testing::WsFrame::Kind::Ping);

  ASSERT_TRUE(f.ws.send(2, WsStep::text(fixture("ws_account_update.json"))));
  EXPECT_EQ(received(*raw).size(), 2u);

  // Binance ends every connection after 24 hours with a close frame: the stream goes on on a new one.
  ASSERT_TRUE(f.ws.send(2, WsStep::close(1000, "24 hours")));
  ASSERT_TRUE(f.ws.wait_for_connections(3));
  EXPECT_EQ(f.listen_key_requests(), 3u);
  ASSERT_TRUE(f.ws.send(3, WsStep::text(fixture("ws_account_update.json"))));
  EXPECT_EQ(received(*raw).size(), 2u);
}

// Binance sends no further event on a lapsed key, while the connection stays open: on "listenKeyExpired", or a
// renewal granted another key, the stream reconnects with a new key, and says so.
TYPED_TEST(BinanceFuturesStream, ReconnectsWithANewKeyOnceTheKeyHasLapsed) {
  using Market = TypeParam;
  zt_core::log::ScopedCapture capture;
  StreamFixture<Market> f;
  auto client = f.connect();
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  auto raw = block_on(client->listen_positions());
  ASSERT_TRUE(raw.has_value());

  f.expire_key(1);
  ASSERT_TRUE(f.ws.wait_for_connections(2));
  EXPECT_EQ(f.ws.connections().at(1).target, f.key_path(2));
  EXPECT_TRUE(f.ws.wait_for([](const FakeWsServer& ws) { return !ws.connections().at(0).open; }));
  EXPECT_EQ(lines_with(capture, "Binance let the listen key lapse (listenKeyExpired)"), 1u);
  ASSERT_TRUE(f.ws.send(2, WsStep::text(fixture("ws_account_update.json"))));
  EXPECT_EQ(received(*raw).size(), 2u);

  // A renewal granted another key than the connection's: that one has lapsed, unannounced.
  StreamFixture<Market> g;
  auto renewing = g.connect(20ms);
  ASSERT_TRUE(g.ws.wait_for_connections(1));
  ASSERT_TRUE(g.fake.server().wait_for_requests(g.fake.count() + 2));
  EXPECT_EQ(g.ws.connections().size(), 1u);  // a renewal granted the same key changes nothing
  g.expire_key();
  ASSERT_TRUE(g.ws.wait_for_connections(2));
  EXPECT_EQ(g.ws.connections().at(1).target, g.key_path(2));
  EXPECT_TRUE(capture.sink().contains("The renewal was granted another listen key"));
  EXPECT_FALSE(g.ws.wait_for_connections(3, 200ms));
  expect_no_secret_logged(capture);
}

// A renewal answered "-1125 This listenKey does not exist." finds the connection's key disowned: a new key is asked
// for and the stream reconnected at once, the next push delivered. A renewal that fails in passing is tried again
// soon, not a whole period later, when the key would have lapsed.
TYPED_TEST(BinanceFuturesStream, ReplacesADisownedKeyAtOnceAndRetriesAFailedRenewalSoon) {
  using Market = TypeParam;
  {
    zt_core::log::ScopedCapture capture;
    StreamFixture<Market> f;
    f.serve_listen_keys({}, 0, [lapsed = f.lapsed](int n) -> std::optional<FakeReply> {
      if (n != 2) return std::nullopt;  // the first renewal
      *lapsed = true;
      return binance_error(-1125, "This listenKey does not exist.");
    });
    auto client = block_on(Market::Client::create(f.config(300ms)));
    ASSERT_TRUE(client.has_value()) << client.error().to_string();
    auto raw = block_on((*client)->listen_positions());
    ASSERT_TRUE(raw.has_value());
    ASSERT_TRUE(zt_testing::wait_until([&] { return f.listen_key_requests() >= 2; }));
    const auto disowned_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(f.ws.wait_for_connections(2));
    // At once, not at the next renewal a period later.
    EXPECT_LT(std::chrono::steady_clock::now() - disowned_at, 200ms);
    EXPECT_EQ(f.ws.connections().at(1).target, f.key_path(2));
    EXPECT_EQ(lines_with(capture, "Binance no longer knows the listen key (-1125)"), 1u);
    // Named for what it is: the stream's key, not an order.
    EXPECT_EQ(lines_with(capture, "error_type: Authentication, message: \"This listenKey does not exist.\", code: "
                                  "Some(-1125)"),
              1u);
    EXPECT_EQ(lines_with(capture, "InvalidOrder"), 0u);
    ASSERT_TRUE(f.ws.send(2, WsStep::text(fixture("ws_account_update.json"))));
    EXPECT_EQ(received(*raw).size(), 2u);
    expect_no_secret_logged(capture);
  }
  {
    StreamFixture<Market> f;
    f.serve_listen_keys({}, 0, [](int n) -> std::optional<FakeReply> {
      if (n != 2) return std::nullopt;
      return FakeReply::json("<html>busy</html>", 503);
    });
    // The retry comes well within the period: a renewal after a whole period would come too late.
    auto client = block_on(Market::Client::create(f.config(300ms, 20ms)));
    ASSERT_TRUE(client.has_value()) << client.error().to_string();
    ASSERT_TRUE(zt_testing::wait_until([&] { return f.listen_key_requests() >= 2; }));
    const auto failed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(zt_testing::wait_until([&] { return f.listen_key_requests() >= 3; }));
    EXPECT_LT(std::chrono::steady_clock::now() - failed_at, 250ms) << "the failed renewal waited a whole period";
    EXPECT_EQ(f.ws.connections().size(), 1u);  // the key was granted again: nothing to reconnect
  }
}

TYPED_TEST(BinanceFuturesStream, NeverConnectsWithAnythingButAListenKey) {
  // Each refused or unreadable grant fails that connection attempt; the next attempt asks again.
  using Market = TypeParam;
  const std::vector<std::pair<std::string, std::function<FakeReply()>>> refusals{
      {"refused key", [] { return binance_error(-2015, "Invalid API-key, IP, or permissions.", 401); }},
      {"server error", [] { return FakeReply::json("<html>busy</html>", 503); }},
      {"no listenKey", [] { return FakeReply::json(R"({"code":0})"); }},
      {"empty body", [] { return FakeReply::json(""); }},
      {"empty key", [] { return FakeReply::json(R"({"listenKey":""})"); }},
      {"not a string", [] { return FakeReply::json(R"({"listenKey":12})"); }},
  };
  for (const auto& [name, refuse] : refusals) {
    SCOPED_TRACE(name);
    zt_core::log::ScopedCapture capture;
    StreamFixture<Market> f;
    f.serve_listen_keys(refuse, 1);
    auto client = block_on(Market::Client::create(f.config()));
    ASSERT_TRUE(client.has_value()) << client.error().to_string();
    ASSERT_TRUE(f.ws.wait_for_connections(1));
    // The refused attempt never dialled: only the granted key's URL was ever opened.
    EXPECT_EQ(f.ws.upgrades().size(), 1u);
    EXPECT_EQ(lines_with(capture, "Establishing websocket connection"), 1u);
    EXPECT_EQ(lines_with(capture, "Failed to build the websocket endpoint: Error while getting listen key: "), 1u);
    EXPECT_EQ(f.ws.connections().at(0).target, f.key_path(1));
    EXPECT_EQ(*f.failed_attempts, 1);
    EXPECT_EQ(f.listen_key_requests(), 2u);
    EXPECT_TRUE(capture.sink().contains("Error while getting listen key: "));
    expect_no_secret_logged(capture);
  }

  // Refused on every attempt: construction fails as a websocket client error, before any REST request.
  StreamFixture<Market> f;
  f.serve_listen_keys([] { return binance_error(-2015, "Invalid API-key, IP, or permissions.", 401); }, 100);
  auto client = block_on(Market::Client::create(f.config()));
  ASSERT_FALSE(client.has_value());
  EXPECT_TRUE(std::holds_alternative<futures_stream::WebsocketError::WebsocketClient>(client.error().variant()))
      << client.error().to_string();
  EXPECT_EQ(f.listen_key_requests(), 3u);  // the first attempt and its two retries
  EXPECT_EQ(*f.failed_attempts, 3);
  EXPECT_EQ(f.count(Market::kExchangeInfoPath), 0u);
  EXPECT_TRUE(f.ws.upgrades().empty());
}

// The listen-key request is a request to Binance like any other: a ban on the address holds it unsent, and its own
// refusals put the bans any request's do, told in Binance's words and for the wait Binance told (Retry-After: 429
// "to prevent a ban", 418 "until the ban is over", "General Info", Limits), so that the account's next request to
// the host (here an order) is held, not sent into a ban that Binance lengthens for clients that do not back off.
TEST(BinanceListenKey, PassesTheHoldsAndItsRefusalsHoldTheAddress) {
  struct Case {
    std::string name;
    std::function<FakeReply()> answer;     // every listen-key request's; none: Binance is never asked
    std::chrono::seconds held_before;      // a ban on the address before the stream is created
    std::size_t listen_key_requests;       // that reach Binance
    std::string told;                      // in the listen key's error line
    std::chrono::seconds hold;             // what the refusal holds the address for, about
  };
  const auto too_many = [](unsigned status, std::string_view retry_after) {
    return [status, retry_after = std::string{retry_after}] {
      FakeReply reply = binance_error(
          -1003, "Too many requests; current limit of IP(127.0.0.1) is 2400 requests per minute.", status);
      reply.headers.add("Retry-After", retry_after);
      return reply;
    };
  };
  const std::vector<Case> cases{
      {"held", {}, 4s, 0, "request not sent: 127.0.0.1", 4s},
      {"429", too_many(429, "5"), 0s, 1,
       R"(RateLimit(Some(5s)), message: "{\"code\":-1003,\"msg\":\"Too many requests; current limit)", 5s},
      {"418", too_many(418, "120"), 0s, 1, R"(RateLimit(Some(120s)), message: "IP banned by Binance: )", 120s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zt_core::log::ScopedCapture capture;
    StreamFixture<Linear> f;
    const std::string host = f.fake.base_url().substr(std::string_view{"http://"}.size());
    if (c.answer) f.serve_listen_keys(c.answer, 100);
    if (c.held_before > 0s)
      zt_core::client::rest::Pacer::shared().ban(zt_core::client::rest::pace_key::address(host),
                                                 std::chrono::steady_clock::now() + c.held_before,
                                                 host + " banned this address");
    auto client = block_on(Linear::Client::create(f.config()));
    EXPECT_FALSE(client.has_value());
    EXPECT_EQ(f.listen_key_requests(), c.listen_key_requests);
    EXPECT_GE(lines_with(capture, c.told), 1u) << c.told;
    EXPECT_EQ(lines_with(capture, "TOO_MANY_REQUETS"), 0u);

    // The account's order half a second later is held for what is left of the wait, and not sent.
    const auto order_at = std::chrono::steady_clock::now();
    zt_exchanges::common::TokenClient orders{
        std::make_shared<const SignedFor>(),
        zt_core::domain::exchanges::common::ExchangeErrorHandler{
            "binance-linear", Exchange::BinanceLinear, false,
            std::make_shared<const zt_exchanges::binance::error::ErrorHandlerBinance>(Exchange::BinanceLinear)}};
    auto order = block_on(orders.send(zt_core::client::rest::common::HTTPMethod::POST,
                                      f.fake.base_url() + "/fapi/v1/order"));
    ASSERT_FALSE(order.has_value());
    EXPECT_TRUE(order.error().message.starts_with("request not sent: ")) << order.error().message;
    const auto left = order.error().error_type.retry_after.value_or(0s);
    EXPECT_GT(left, c.hold - 1s);
    EXPECT_LE(left, c.hold - (std::chrono::steady_clock::now() - order_at) + 100ms);
    EXPECT_EQ(f.count("/fapi/v1/order"), 0u);
    expect_no_secret_logged(capture);
    zt_core::client::rest::Pacer::shared().forget_host(host);
  }
}

TYPED_TEST(BinanceFuturesStream, RefusesDemoBeforeAnyRequest) {
  using Market = TypeParam;
  StreamFixture<Market> f;
  auto c = f.config();
  c.environment = Environment::Demo;
  auto client = block_on(Market::Client::create(c));
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().to_string(),
            "Failed to construct base url: " + std::string{zt_exchanges::binance::kDemoRefused});
  EXPECT_EQ(f.fake.count(), 0u);
  EXPECT_TRUE(f.ws.upgrades().empty());
}

TYPED_TEST(BinanceFuturesStream, ServesTestnetOnTheSharedFuturesTestHost) {
  // Only the test hosts lead to the fakes: a request for a main-network host would not be answered.
  using Market = TypeParam;
  StreamFixture<Market> f;
  zt_testing::ScopedEndpoints testnet{"testnet.binancefuture.com=" + f.fake.base_url() + "," +
                                      std::string{Market::kTestnetStreamHost} + "=" + f.ws.url()};
  f.serve_listen_keys();
  auto c = f.config();
  c.environment = Environment::Testnet;
  auto client = block_on(Market::Client::create(c));
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  EXPECT_EQ(f.ws.connections().at(0).target, f.key_path(1));
  EXPECT_EQ(f.listen_key_requests(), 1u);
}

TYPED_TEST(BinanceFuturesStream, FetchesTheWholePositionListOnEachUpdateWithPositions) {
  using Market = TypeParam;
  zt_core::log::ScopedCapture capture;
  StreamFixture<Market> f;
  // The REST replies in turn: the fixture, a refusal for the request weight (which holds the address for the second
  // its Retry-After says), a list with an unknown symbol, only closed positions.
  FakeReply too_many = binance_error(-1003, "Too many requests.", 429);
  too_many.headers.add("Retry-After", "1");
  auto replies = std::make_shared<std::vector<FakeReply>>(std::vector<FakeReply>{
      FakeReply::json(fixture(Market::kPositions)),
      too_many,
      FakeReply::json("[" + position_risk(Market::kKnownSymbol, "1") + "," + position_risk("NOPE", "1") + "]"),
      FakeReply::json("[" + position_risk(Market::kKnownSymbol, "1") + "," + position_risk("NOPE", "1") + "]"),
      FakeReply::json("[" + position_risk(Market::kKnownSymbol, "0") + "]"),
  });
  auto served = std::make_shared<std::atomic<std::size_t>>(0);
  f.fake.on_signed("GET", std::string{Market::kPositionRisk}, [replies, served](const RecordedRequest&) {
    return replies->at(std::min((*served)++, replies->size() - 1));
  });
  auto client = f.connect();
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  auto raw = block_on(client->listen_positions());
  auto unified = block_on(client->listen_unified_positions());
  ASSERT_TRUE(raw.has_value() && unified.has_value());

  // A balance-only update, another event and a frame that is no JSON start nothing.
  ASSERT_TRUE(f.ws.send(1, WsStep::text(R"({"e":"ACCOUNT_UPDATE","E":1,"T":1,"a":{"m":"DEPOSIT","B":[],"P":[]}})")));
  ASSERT_TRUE(f.ws.send(
      1, WsStep::text(R"({"e":"ACCOUNT_CONFIG_UPDATE","E":1611646737479,"T":1,"ac":{"s":"BTCUSDT","l":25}})")));
  ASSERT_TRUE(f.ws.send(1, WsStep::text("not json")));
  // An account update that does not read is dropped with a warning, never quietly; so is a position of it that
  // does not read.
  ASSERT_TRUE(
      f.ws.send(1, WsStep::text(R"({"e":"ACCOUNT_UPDATE","E":1,"T":1,"a":{"m":"ORDER","B":[],"P":{"s":"X"}}})")));
  ASSERT_TRUE(
      f.ws.send(1, WsStep::text(R"({"e":"ACCOUNT_UPDATE","E":1,"T":1,"a":{"m":"ORDER","B":[],"P":[{"s":"X"}]}})")));
  ASSERT_TRUE(f.ws.send(1, WsStep::binary(fixture("ws_account_update.json"))));
  const auto first_raw = received(*raw);
  ASSERT_EQ(first_raw.size(), 2u);
  EXPECT_EQ(first_raw.at(1).position_amount, 20);

  const auto first = received(*unified);
  ASSERT_EQ(first.size(), Market::open_positions().size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].symbol.to_string(), Market::open_positions()[i].first);
    EXPECT_EQ(first[i].position_side, Market::open_positions()[i].second);
    EXPECT_EQ(first[i].exchange, Market::kExchange);
  }
  EXPECT_EQ(f.count(Market::kPositionRisk), 1u);  // one signed GET (checked by the fake) for the one update
  EXPECT_EQ(binance_test::query_value(f.fake.last().query, "symbol"), std::nullopt);
  EXPECT_EQ(binance_test::query_value(f.fake.last().query, "pair"), std::nullopt);

  // Three updates: a refused fetch is asked again, and answers the update that came meanwhile too; a position of
  // a symbol the client does not know is left out, named, and the others are delivered; an account with only
  // closed positions gets an empty list.
  // One at a time: updates that come while a request is out are answered by one request after it.
  ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update.json"))));
  ASSERT_TRUE(zt_testing::wait_until([&] { return f.count(Market::kPositionRisk) == 2; }));
  ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update.json"))));
  const auto known = received(*unified);
  ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update.json"))));
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known.at(0).symbol.to_string(), Market::open_positions().at(0).first);
  // Listed again on the next read: left out again, and warned of no more.
  EXPECT_EQ(received(*unified).size(), 1u);
  ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update.json"))));
  EXPECT_TRUE(received(*unified).empty());
  EXPECT_TRUE(capture.sink().contains("]: Failed to fetch position information: "));
  const auto texts = capture.sink().texts();
  const auto warned = [](const std::string& t) {
    return t.ends_with("]: position of \"NOPE\" left out: Symbol NOPE not found");
  };
  EXPECT_EQ(std::ranges::count_if(texts, warned), 1)
      << ::testing::PrintToString(texts);
  EXPECT_FALSE(capture.sink().contains("Failed to convert to unified position"));
  EXPECT_EQ(f.count(Market::kPositionRisk), 5u);
  EXPECT_TRUE(capture.sink().contains("[" + std::string{Market::kName} + "]: Received position response: "));
  EXPECT_TRUE(capture.sink().contains("[" + std::string{Market::kName} +
                                      "]: Dropping an account update that could not be read: "));
  EXPECT_TRUE(capture.sink().contains("[" + std::string{Market::kName} +
                                      "]: position record of \"X\" left out: record 0 (field `positionAmount`): "));
  expect_no_secret_logged(capture);
}

// A position request that fails is asked again, along a growing wait, until Binance answers: the consumer gets the
// state the update asked for, and the updates that came meanwhile are answered by the same request.
TYPED_TEST(BinanceFuturesStream, AFailedPositionRequestIsAskedAgainUntilBinanceAnswers) {
  using Market = TypeParam;
  zt_core::log::ScopedCapture capture;
  StreamFixture<Market> f;
  auto failures = std::make_shared<std::atomic<int>>(2);
  f.fake.on_signed("GET", std::string{Market::kPositionRisk}, [failures](const RecordedRequest&) {
    if (failures->fetch_sub(1) > 0) return FakeReply::json("<html>busy</html>", 503);
    return FakeReply::json("[" + position_risk(Market::kKnownSymbol, "5") + "]");
  });
  auto client = f.connect();
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  auto unified = block_on(client->listen_unified_positions());
  ASSERT_TRUE(unified.has_value());

  ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update.json"))));
  ASSERT_TRUE(zt_testing::wait_until([&] { return f.count(Market::kPositionRisk) == 1; }));
  ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update.json"))));
  const auto list = received(*unified);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.at(0).quantity, 5);
  EXPECT_EQ(f.count(Market::kPositionRisk), 3u);
  EXPECT_EQ(lines_with(capture, "]: Failed to fetch position information: "), 2u);
  EXPECT_FALSE(block_on(zt_core::with_timeout(300ms, unified->recv())).has_value()) << "the merged update asked again";
}

// Binance sends no state when a user-data stream connects: a listener whose stream comes back reads the positions
// again, so a change made while it was away reaches the consumer without waiting for the next push.
TYPED_TEST(BinanceFuturesStream, AReconnectedListenerReadsThePositionsBack) {
  using Market = TypeParam;
  StreamFixture<Market> f;
  auto size = std::make_shared<std::atomic<int>>(1);
  f.fake.on_signed("GET", std::string{Market::kPositionRisk}, [size](const RecordedRequest&) {
    return FakeReply::json("[" + position_risk(Market::kKnownSymbol, std::to_string(size->load())) + "]");
  });
  auto client = f.connect();
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  auto unified = block_on(client->listen_unified_positions());
  ASSERT_TRUE(unified.has_value());
  ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update.json"))));
  EXPECT_EQ(received(*unified).at(0).quantity, 1);

  *size = 9;  // moved while the stream is away
  ASSERT_TRUE(f.ws.send(1, WsStep::close(1001, "going away")));
  ASSERT_TRUE(f.ws.wait_for_connections(2));
  const auto back = received(*unified);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back.at(0).quantity, 9);
  EXPECT_EQ(f.count(Market::kPositionRisk), 2u);
}

// Binance stamps each position with its "updateTime": an answer that lists a side older than the one last told (a
// REST view lagging the last) does not tell over it, and the side stands as told; a newer one tells it, a hedge
// side listed flat beside the open one closing that side alone.
TYPED_TEST(BinanceFuturesStream, AnAnswerOlderThanTheLastToldDoesNotTellOverIt) {
  using Market = TypeParam;
  StreamFixture<Market> f;
  const auto side = [](std::string_view position_side, std::string_view amount, std::string_view time) {
    std::string risk = position_risk(Market::kKnownSymbol, amount);
    risk.replace(risk.find(R"("positionSide":"BOTH")"), 21, R"("positionSide":")" + std::string{position_side} + "\"");
    risk.replace(risk.find("1700000000000"), 13, time);
    return risk;
  };
  auto replies = std::make_shared<std::vector<FakeReply>>(std::vector<FakeReply>{
      FakeReply::json("[" + side("LONG", "2", "1700000002000") + "," + side("SHORT", "-3", "1700000002000") + "]"),
      FakeReply::json("[" + side("LONG", "1", "1700000001000") + "," + side("SHORT", "0", "1700000001000") + "]"),
      FakeReply::json("[" + side("LONG", "2", "1700000002000") + "," + side("SHORT", "0", "1700000003000") + "]"),
  });
  auto served = std::make_shared<std::atomic<std::size_t>>(0);
  f.fake.on_signed("GET", std::string{Market::kPositionRisk}, [replies, served](const RecordedRequest&) {
    return replies->at(std::min((*served)++, replies->size() - 1));
  });
  auto client = f.connect();
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  auto unified = block_on(client->listen_unified_positions());
  ASSERT_TRUE(unified.has_value());
  const auto told = [&] {
    std::vector<std::string> out;
    for (const auto& p : received(*unified))
      out.push_back(std::string{to_string(p.position_side)} + " " + std::to_string(p.quantity).substr(0, 3));
    return out;
  };
  using Lines = std::vector<std::string>;
  for (const Lines& expected : {Lines{"HedgeLong 2.0", "HedgeShort 3.0"}, Lines{"HedgeLong 2.0", "HedgeShort 3.0"},
                                Lines{"HedgeLong 2.0"}}) {
    ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update.json"))));
    EXPECT_EQ(told(), expected);
  }
}

// Binance reads positionRisk on every account update: a record that does not read ("positionAmt" "NaN") is left out
// with one warning, the others are told, and every later update is answered; the position that record may be stands
// as last told rather than be taken for closed.
TYPED_TEST(BinanceFuturesStream, ARecordThatDoesNotReadIsLeftOutAloneOnEveryUpdate) {
  using Market = TypeParam;
  zt_core::log::ScopedCapture capture;
  StreamFixture<Market> f;
  const std::string known{Market::kKnownSymbol};
  auto replies = std::make_shared<std::vector<FakeReply>>(std::vector<FakeReply>{
      FakeReply::json("[" + position_risk(known, "1") + "]"),
      FakeReply::json("[" + position_risk(known, "2") + "," + position_risk("ETHUSDT", "NaN") + "]"),
      FakeReply::json("[" + position_risk(known, "3") + "," + position_risk("ETHUSDT", "NaN") + "]"),
      FakeReply::json("[" + position_risk(known, "NaN") + "]"),
  });
  auto served = std::make_shared<std::atomic<std::size_t>>(0);
  f.fake.on_signed("GET", std::string{Market::kPositionRisk}, [replies, served](const RecordedRequest&) {
    return replies->at(std::min((*served)++, replies->size() - 1));
  });
  auto client = f.connect();
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  auto unified = block_on(client->listen_unified_positions());
  ASSERT_TRUE(unified.has_value());
  for (const double expected : {1.0, 2.0, 3.0, 3.0}) {
    SCOPED_TRACE(expected);
    ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update.json"))));
    const auto told = received(*unified);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].quantity, expected);
  }
  EXPECT_EQ(f.count(Market::kPositionRisk), 4u) << "a request was asked again";
  EXPECT_FALSE(capture.sink().contains("Failed to fetch position information"));
  EXPECT_EQ(lines_with(capture, R"(]: position record of "ETHUSDT" left out: record 1 (field `positionAmt`): )"), 1u)
      << ::testing::PrintToString(capture.sink().texts());
}

// A request Binance holds past the REST time limit fails as a time-out, and is asked again.
TEST(BinanceFuturesStreamSlow, APositionRequestHeldPastItsTimeLimitIsAskedAgain) {
  StreamFixture<Linear> f;
  auto served = std::make_shared<std::atomic<int>>(0);
  f.fake.on_signed("GET", std::string{Linear::kPositionRisk}, [served](const RecordedRequest&) {
    FakeReply reply = FakeReply::json("[" + position_risk(Linear::kKnownSymbol, "5") + "]");
    if ((*served)++ == 0) reply.delay = 12s;
    return reply;
  });
  auto client = f.connect();
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  auto unified = block_on(client->listen_unified_positions());
  ASSERT_TRUE(unified.has_value());
  ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update.json"))));
  auto list = block_on(zt_core::with_timeout(20s, unified->recv()));
  ASSERT_TRUE(list.has_value() && list->has_value()) << "no list after a request that timed out";
  EXPECT_EQ((*list)->at(0).quantity, 5);
  EXPECT_EQ(f.count(Linear::kPositionRisk), 2u);
}

// Binance weighs GET positionRisk 5 against 2,400 a minute per IP: 10,000 account updates pushed as fast as the
// socket takes them make a handful of requests, at most one per spacing, and none is lost: the last list is the
// state after the last push, and an update after a quiet spell is answered at once.
TEST(BinanceFuturesStreamBudget, TenThousandUpdatesMakeAFewRequestsWithinTheVenuesWeight) {
  constexpr int kUpdates = 10000;
  StreamFixture<Linear> f;
  auto state = std::make_shared<std::atomic<int>>(0);  // the account's position size, moved by every update
  f.fake.on_signed("GET", std::string{Linear::kPositionRisk}, [state](const RecordedRequest&) {
    std::this_thread::sleep_for(20ms);  // as late as the venue may answer
    return FakeReply::json("[" + position_risk(Linear::kKnownSymbol, std::to_string(state->load())) + "]");
  });
  f.serve_listen_keys();
  auto config = f.config();
  config.position_request_spacing = zt_exchanges::binance::user_stream::kPositionRequestSpacing;
  auto client = block_on(Linear::Client::create(config));
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  auto unified = block_on((*client)->listen_unified_positions());
  auto raw = block_on((*client)->listen_positions());
  ASSERT_TRUE(unified.has_value() && raw.has_value());

  const std::string update = fixture("ws_account_update.json");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= kUpdates; ++i) {
    *state = i;
    ASSERT_TRUE(f.ws.send(1, WsStep::text(update)));
  }
  for (int i = 0; i < kUpdates; ++i) ASSERT_EQ(received(*raw).size(), 2u);  // the client has read every update
  // Until the task has nothing left to answer: no list for several spacings.
  constexpr auto kSpacing = zt_exchanges::binance::user_stream::kPositionRequestSpacing;
  double last = 0;
  auto done = std::chrono::steady_clock::now();
  while (auto list = block_on(zt_core::with_timeout(4 * kSpacing, unified->recv()))) {
    ASSERT_TRUE(list->has_value());
    ASSERT_EQ((*list)->size(), 1u);
    last = (*list)->at(0).quantity;
    done = std::chrono::steady_clock::now();
  }
  EXPECT_EQ(last, kUpdates);  // the state after the last update: none was lost
  const auto elapsed = done - start;
  const std::size_t requests = f.count(Linear::kPositionRisk);
  std::cout << "[ budget   ] " << kUpdates << " account updates: " << requests << " position requests in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";
  RecordProperty("position_requests", static_cast<int>(requests));
  EXPECT_LE(requests, static_cast<std::size_t>(elapsed / kSpacing) + 1);
  EXPECT_LT(requests, 100u);

  *state = kUpdates + 1;
  ASSERT_TRUE(f.ws.send(1, WsStep::text(update)));
  EXPECT_EQ(received(*unified).at(0).quantity, kUpdates + 1);
}

TYPED_TEST(BinanceFuturesStream, IsThePositionListenerOfTheFactory) {
  using Market = TypeParam;
  StreamFixture<Market> f;
  f.fake.serve_signed("GET", std::string{Market::kPositionRisk}, fixture(Market::kPositions));
  f.serve_listen_keys();
  EXPECT_TRUE(zt_exchanges::client::Client::serves_positions(Market::kExchange));
  auto listener = block_on(zt_exchanges::client::Client::unified_position_listener(
      ExchangeCredentials::from_exchange_public(Market::kExchange, Environment::Mainnet, std::string{kKey},
                                                std::string{kSecret}, ""),
      std::string{"futures positions"}, {}, f.config().reconnect_options, {}, zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(listener.has_value()) << listener.error().to_string();
  EXPECT_EQ((*listener)->exchange(), Market::kExchange);
  EXPECT_EQ((*listener)->client_id(), "futures positions");
  auto positions = block_on((*listener)->listen_unified_positions());
  ASSERT_TRUE(positions.has_value());
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update.json"))));
  EXPECT_EQ(received(*positions).size(), Market::open_positions().size());
}

TEST(BinanceFuturesStreamFrames, ReadsTheAccountUpdatesThatMovePositions) {
  using zt_core::client::ws::Frame;
  zt_core::log::ScopedCapture capture;
  const zt_exchanges::common::Unconverted positions{"test", "position record"};
  const zt_exchanges::common::Unconverted balances{"test", "balance record"};
  auto read_positions = [&](const Frame& frame) { return futures_stream::read_positions(frame, positions, balances); };
  // A cross position carries no isolated wallet ("iw").
  const auto cross = read_positions(Frame::text(fixture("ws_account_update_cross.json")));
  ASSERT_TRUE(cross.has_value());
  ASSERT_EQ(cross->size(), 1u);
  EXPECT_EQ(cross->at(0).margin_type, "cross");
  EXPECT_EQ(cross->at(0).isolated_wallet, 0.0);
  EXPECT_EQ(futures_stream::unread_account_update(Frame::text(fixture("ws_account_update_cross.json"))), std::nullopt);
  // An account update that does not read says why; any other frame is none of its business.
  const auto why = futures_stream::unread_account_update(
      Frame::text(R"({"e":"ACCOUNT_UPDATE","E":1,"T":1,"a":{"m":"ORDER","B":[],"P":{"s":"BTCUSDT"}}})"));
  ASSERT_TRUE(why.has_value());
  EXPECT_FALSE(why->empty());
  EXPECT_EQ(futures_stream::unread_account_update(Frame::text(fixture("ws_listen_key_expired.json"))), std::nullopt);
  EXPECT_EQ(futures_stream::unread_account_update(Frame::text(R"({"e":"ORDER_TRADE_UPDATE","x":"ACCOUNT_UPDATE"})")),
            std::nullopt);

  const auto update = read_positions(Frame::text(fixture("ws_account_update.json")));
  ASSERT_TRUE(update.has_value());
  ASSERT_EQ(update->size(), 2u);
  EXPECT_EQ(update->at(1).symbol, "BTCUSDT");
  EXPECT_EQ(update->at(1).position_side, zt_exchanges::binance::models::EventPositionSide::Long);
  EXPECT_EQ(read_positions(Frame::binary(fixture("ws_account_update.json"))), update);

  for (const char* other : {
           R"({"e":"ACCOUNT_UPDATE","E":1,"T":1,"a":{"m":"DEPOSIT","B":[],"P":[]}})",  // balances only
           R"({"e":"listenKeyExpired","E":1576653824250})",                             // another event
           R"({"e":"ACCOUNT_UPDATE","E":1,"T":1,"a":{"m":"ORDER","B":[],"P":[{"s":"BTCUSDT"}]}})",  // cut short
           "not json", ""})
    EXPECT_EQ(read_positions(Frame::text(other)), std::nullopt) << other;

  // A position or balance that does not read is left out, warned of once per symbol or asset, and the update's
  // other positions are read: a size that is no number beside the fixture's positions, a balance of no asset.
  std::string broken = fixture("ws_account_update.json");
  const std::size_t list = broken.find('[', broken.find(R"("P")"));
  const std::size_t balances_list = broken.find('[', broken.find(R"("B")"));
  ASSERT_NE(list, std::string::npos);
  ASSERT_NE(balances_list, std::string::npos);
  broken.insert(list + 1, R"({"s":"ETHUSDT","pa":"abc","ep":"1","cr":"0","up":"0","mt":"cross","ps":"BOTH"},)");
  broken.insert(balances_list + 1, R"({"a":null,"wb":"1","cw":"1","bc":"0"},)");
  for (int push = 0; push < 2; ++push) {
    const auto partly = read_positions(Frame::text(broken));
    ASSERT_TRUE(partly.has_value());
    EXPECT_EQ(*partly, *update);
  }
  EXPECT_EQ(futures_stream::unread_account_update(Frame::text(broken)), std::nullopt);
  const auto texts = capture.sink().texts();
  EXPECT_EQ(std::ranges::count_if(texts, [](const std::string& t) { return t.find("left out") != std::string::npos; }),
            3)
      << testing::PrintToString(texts);  // the "cut short" BTCUSDT, ETHUSDT and the balance of no asset
  EXPECT_TRUE(capture.sink().contains(R"(position record of "ETHUSDT" left out: record 0 (field `pa`): )"));
  EXPECT_TRUE(capture.sink().contains(R"(balance record of "" left out: record 0 (field `a`): )"));
}

}  // namespace
}  // namespace binance_futures_stream_test
