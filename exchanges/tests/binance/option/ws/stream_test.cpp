// The Binance options private stream against the fake Binance service and a fake websocket server: a listen
// key before every connection and on every renewal (which ends with the client), no connection attempt with
// anything but a stream URL, the account update and its two listeners, and no key in any captured log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "binance/option/fake_binance_option.hpp"
#include "zt_core/log.hpp"
#include "zt_exchanges/binance/option/ws/private/client.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_testing/fake_ws_server.hpp"

namespace binance_option_test {
namespace {

using namespace std::chrono_literals;
using namespace zt_core::domain::exchanges::entities;
namespace stream = zt_exchanges::binance::option::ws::private_;
using zt_core::block_on;
using zt_testing::FakeWsServer;
using zt_testing::WsStep;

// Binance's listen keys are 60 characters: this prefix and a counter, a new one for each request.
constexpr std::string_view kListenKey = "pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a6";

// Each listen-key request is granted the account's active key, as Binance answers while the key has not lapsed.
struct ListenKeys {
  std::shared_ptr<std::atomic<int>> granted = std::make_shared<std::atomic<int>>(0);

  void serve(FakeBinance& fake) const {
    fake.on("POST", "/eapi/v1/listenKey", [granted = granted](const RecordedRequest& r) {
      EXPECT_EQ(r.query, "");  // the key header only: no timestamp, no signature
      if (*granted == 0) ++*granted;
      return FakeReply::json(R"({"listenKey":")" + std::string{kListenKey} + std::to_string(granted->load()) +
                             R"("})");
    });
  }
};

struct StreamFixture {
  FakeBinance fake;
  FakeWsServer ws{{.script_start = zt_testing::ScriptStart::Accept}};
  // Both hosts lead to the fakes; this mapping replaces the one FakeBinance set.
  zt_testing::ScopedEndpoints endpoints{"eapi.binance.com=" + fake.base_url() + ",nbstream.binance.com=" + ws.url()};
  ListenKeys keys;

  stream::client::Config config(std::chrono::steady_clock::duration renewal = 1800s) {
    stream::client::Config c;
    c.cache = zt_core::cache::make_shared_cache(100);
    c.api_key = std::string{kKey};
    c.api_secret = std::string{kSecret};
    c.reconnect_options.retry_delays = [] { return std::vector<zt_core::client::ws::models::Duration>(2, 10ms); };
    c.listen_key_renewal = renewal;
    return c;
  }
  std::unique_ptr<stream::client::Client> connect(std::chrono::steady_clock::duration renewal = 1800s) {
    fake.serve("GET", "/eapi/v1/exchangeInfo", fixture(kExchangeInfo));
    keys.serve(fake);
    auto client = block_on(stream::client::Client::create(config(renewal)));
    if (!client) throw std::runtime_error(client.error().message());
    return std::move(*client);
  }
  std::size_t listen_key_requests() const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path == "/eapi/v1/listenKey";
    return n;
  }
};

TEST(BinanceOptionStream, OpensTheStreamWithAFreshListenKeyAndRenewsItWhileTheClientLives) {
  zt_core::log::ScopedCapture capture;
  StreamFixture f;
  auto client = f.connect(20ms);
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  EXPECT_EQ(f.ws.connections().at(0).target, "/eoptions/ws/" + std::string{kListenKey} + "1");
  EXPECT_EQ(client->client_id(), "binance-option-websocket-private");
  EXPECT_EQ(client->rest_client()->client_id(), "binance-option-websocket-private");
  EXPECT_EQ(client->exchange(), Exchange::BinanceOption);
  EXPECT_EQ(*block_on(client->base_url()), "ws://127.0.0.1:" + std::to_string(f.ws.port()) + "/eoptions/ws");
  EXPECT_EQ(client->debug().find(kListenKey), std::string::npos);

  // Renewal: further listen-key requests while the client lives, none once it is gone.
  ASSERT_TRUE(f.fake.server().wait_for_requests(f.fake.count() + 3));
  client.reset();
  const std::size_t after = f.listen_key_requests();
  EXPECT_FALSE(f.fake.server().wait_for_requests(f.fake.count() + 1, 300ms)) << "renewed after the client was gone";
  EXPECT_EQ(f.listen_key_requests(), after);

  for (const std::string& line : capture.sink().texts()) {
    EXPECT_EQ(line.find(kListenKey), std::string::npos) << line;
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
  }
}

TEST(BinanceOptionStream, ReconnectsWithANewListenKeyAfterALossOrACloseFrame) {
  StreamFixture f;
  auto client = f.connect();
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  ASSERT_TRUE(f.ws.send(1, WsStep::drop()));
  ASSERT_TRUE(f.ws.wait_for_connections(2));
  EXPECT_EQ(f.ws.connections().at(1).target, "/eoptions/ws/" + std::string{kListenKey} + "1");
  // Binance ends every connection after 24 hours with a close frame.
  ASSERT_TRUE(f.ws.send(2, WsStep::close(1000, "24 hours")));
  ASSERT_TRUE(f.ws.wait_for_connections(3));
  EXPECT_EQ(f.ws.connections().at(2).target, "/eoptions/ws/" + std::string{kListenKey} + "1");
}

// The listener's tasks hold the connection: the caller may let the client go once it has its receiver.
TEST(BinanceOptionStream, FeedsAListenerAfterTheClientIsGone) {
  StreamFixture f;
  f.fake.serve_signed("GET", "/eapi/v1/position", fixture("http_get_eapi_v1_position_option.json"));
  auto client = f.connect(20ms);
  auto raw = block_on(client->listen_positions());
  auto unified = block_on(client->listen_unified_positions());
  ASSERT_TRUE(raw.has_value() && unified.has_value());
  client.reset();

  ASSERT_TRUE(f.ws.wait_for_connections(1));
  ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update_option.json"))));
  auto positions = block_on(zt_core::with_timeout(5s, raw->recv()));
  ASSERT_TRUE(positions.has_value() && positions->has_value());
  auto list = block_on(zt_core::with_timeout(5s, unified->recv()));
  ASSERT_TRUE(list.has_value() && list->has_value());
  EXPECT_EQ((*list)->size(), 1u);
  // The listen key is still renewed for the listeners' connection.
  const std::size_t renewed = f.listen_key_requests();
  ASSERT_TRUE(f.fake.server().wait_for_requests(f.fake.count() + 2));
  EXPECT_GT(f.listen_key_requests(), renewed);

  // Once both receivers are gone, so are the connection and its renewal.
  { auto gone = std::move(*raw); }
  { auto gone = std::move(*unified); }
  ASSERT_TRUE(f.ws.wait_for([](const FakeWsServer& ws) { return !ws.connections().at(0).open; }));
  EXPECT_EQ(f.ws.connections().size(), 1u);
}

TEST(BinanceOptionStream, NeverConnectsWithoutAListenKey) {
  // A refused listen key is a failed attempt, not a URL made of the error text.
  StreamFixture f;
  f.fake.serve("GET", "/eapi/v1/exchangeInfo", fixture(kExchangeInfo));
  f.fake.on("POST", "/eapi/v1/listenKey",
            [](const RecordedRequest&) { return binance_error(-2015, "Invalid API-key, IP, or permissions.", 401); });
  auto client = block_on(stream::client::Client::create(f.config()));
  ASSERT_FALSE(client.has_value());
  EXPECT_TRUE(client.error().message().starts_with("Websocket client: ")) << client.error().message();
  EXPECT_GE(f.listen_key_requests(), 1u);
  EXPECT_TRUE(f.ws.upgrades().empty());
}

TEST(BinanceOptionStream, RefusesTestnetAndDemo) {
  StreamFixture f;
  auto c = f.config();
  c.environment = Environment::Testnet;
  EXPECT_EQ(message_of(block_on(stream::client::Client::create(c))),
            zt_exchanges::binance::option::rest::client::kTestnetRefused);
  c.environment = Environment::Demo;
  EXPECT_EQ(message_of(block_on(stream::client::Client::create(c))),
            zt_exchanges::binance::kDemoRefused);
  EXPECT_EQ(f.fake.count(), 0u);
  EXPECT_TRUE(f.ws.upgrades().empty());
}

TEST(BinanceOptionStream, ReadsTheAccountUpdateUnderEitherSpelling) {
  namespace models = stream::models;
  auto short_keys = zt_core::json::from_str<models::AccountUpdate>(fixture("ws_account_update_option.json"));
  ASSERT_TRUE(short_keys.has_value()) << short_keys.error().to_string();
  EXPECT_EQ(short_keys->id, 1000006559949u);
  EXPECT_EQ(short_keys->account_info.at(0).unrealized_pnl_long, std::nullopt);  // "UNKNOWN"
  EXPECT_EQ(short_keys->option_data.at(0).delta, -0.25);
  EXPECT_EQ(short_keys->positions_info.at(0).position_size, -3);
  auto long_keys = zt_core::json::from_str<models::AccountUpdate>(
      R"({"event_type":"ACCOUNT_UPDATE","event_time":1711670400123,"account_info":[],"option_data":[],)"
      R"("positions_info":[{"symbol":"BTC-240329-60000-C","position_size":"-3","remain_position_size":"-3",)"
      R"("position_value":"-6.3","avg_price":"2"}],"id":1000006559949})");
  ASSERT_TRUE(long_keys.has_value()) << long_keys.error().to_string();
  EXPECT_EQ(long_keys->positions_info, short_keys->positions_info);
  for (const char* bad : {R"({"e":"x","E":1,"B":[],"P":[],"uid":1})",               // no "G"
                          R"({"e":"x","E":1,"B":[],"G":[],"P":null,"uid":1})",      // "P" null
                          R"({"e":"x","E":1,"B":[],"G":[],"P":[],"uid":1,"id":1})",  // duplicate id
                          // a balance as a bare number
                          R"({"e":"x","E":1,"B":[{"b":1.5,"m":"0","u":"0","M":"0","i":"0","a":"USDT"}],)"
                          R"("G":[],"P":[],"uid":1})"})
    EXPECT_FALSE(zt_core::json::from_str<models::AccountUpdate>(bad).has_value()) << bad;
}

TEST(BinanceOptionStream, FetchesThePositionsOnEachUpdateAndSkipsWhatItCannotConvert) {
  zt_core::log::ScopedCapture capture;
  StreamFixture f;
  auto client = f.connect();
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  // The REST list: a short call, a closed put (cost 0), an option the client does not know and a record whose
  // quantity does not read, which is left out alone rather than fail the list on every update.
  std::string positions = fixture("http_get_eapi_v1_position_option.json");
  for (const auto& [symbol, quantity] : {std::pair{"SOL-240329-200-C", "1"}, std::pair{"ETH-240329-3000-C", "NaN"}})
    positions.insert(positions.rfind(']'),
                     std::string{R"(,{"entryPrice":"1","symbol":")"} + symbol + R"(","side":"LONG","quantity":")" +
                         quantity +
                         R"(","reducibleQty":"1","markValue":"1","ror":"0","unrealizedPNL":"0","markPrice":"1",)"
                         R"("strikePrice":"200","positionCost":"1","expiryDate":1711699200000,"priceScale":0,)"
                         R"("quantityScale":0,"optionSide":"CALL","quoteAsset":"USDT","time":1711670400123})");
  f.fake.serve_signed("GET", "/eapi/v1/position", positions);

  auto raw = block_on(client->listen_positions());
  auto unified = block_on(client->listen_unified_positions());
  ASSERT_TRUE(raw.has_value() && unified.has_value());
  const std::size_t before = f.fake.count();
  // An update without positions and a frame that is no update are passed over.
  ASSERT_TRUE(f.ws.send(1, WsStep::text(R"({"e":"ACCOUNT_UPDATE","E":1,"B":[],"G":[],"P":[],"uid":1})")));
  ASSERT_TRUE(f.ws.send(1, WsStep::text("not json")));
  ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update_option.json"))));

  auto first = block_on(zt_core::with_timeout(5s, raw->recv()));
  ASSERT_TRUE(first.has_value() && first->has_value());
  ASSERT_EQ((*first)->size(), 1u);
  EXPECT_EQ((*first)->at(0).symbol, "BTC-240329-60000-C");

  auto list = block_on(zt_core::with_timeout(5s, unified->recv()));
  ASSERT_TRUE(list.has_value() && list->has_value());
  ASSERT_EQ((*list)->size(), 1u);  // the closed put left out, the unknown option skipped
  EXPECT_EQ((*list)->at(0).position_side, PositionSide::HedgeShort);
  EXPECT_EQ((*list)->at(0).quantity, 3);
  EXPECT_EQ(f.fake.count(), before + 1);  // one GET for the one update with positions
  EXPECT_EQ(f.fake.last().path, "/eapi/v1/position");
  EXPECT_EQ(unsigned_part(f.fake.last().query), "");

  // A second update, a second fetch and list, the unknown option left out again and warned of once.
  ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update_option.json"))));
  auto second = block_on(zt_core::with_timeout(5s, unified->recv()));
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ((*second)->size(), 1u);
  EXPECT_EQ(f.fake.count(), before + 2);
  const auto texts = capture.sink().texts();
  const auto warned = [](const std::string& t) {
    return t.ends_with("]: position of \"SOL-240329-200-C\" left out: Symbol SOL-240329-200-C not found");
  };
  EXPECT_EQ(std::ranges::count_if(texts, warned), 1) << ::testing::PrintToString(texts);
  EXPECT_EQ(std::ranges::count_if(texts,
                                  [](const std::string& t) {
                                    return t.find(R"(]: position record of "ETH-240329-3000-C" left out: record )") !=
                                           std::string::npos;
                                  }),
            1)
      << ::testing::PrintToString(texts);
  EXPECT_FALSE(capture.sink().contains("Failed to convert to unified position"));
  EXPECT_FALSE(capture.sink().contains("Failed to fetch position information"));
}

// The account's one short call, `size` contracts, as GET /eapi/v1/position lists it.
std::string short_call(int size) {
  return R"([{"entryPrice":"2","symbol":"BTC-240329-60000-C","side":"SHORT","quantity":"-)" + std::to_string(size) +
         R"(","reducibleQty":"0","markValue":"-6.3","ror":"0","unrealizedPNL":"0","markPrice":"2.1",)"
         R"("strikePrice":"60000","positionCost":"-150.5","expiryDate":1711699200000,)"
         R"("priceScale":0,"quantityScale":2,"optionSide":"CALL","quoteAsset":"USDT","time":1711670400123}])";
}

// A position request that fails, whether Binance refuses it or holds it past the time limit, is asked again until
// Binance answers; and a listener whose stream comes back reads the positions again, since Binance sends no state
// when a user-data stream connects.
TEST(BinanceOptionStream, AsksAgainUntilAnsweredAndReadsThePositionsBackAfterAReconnection) {
  zt_core::log::ScopedCapture capture;
  StreamFixture f;
  auto served = std::make_shared<std::atomic<int>>(0);
  auto size = std::make_shared<std::atomic<int>>(3);
  f.fake.on_signed("GET", "/eapi/v1/position", [served, size](const RecordedRequest&) {
    if ((*served)++ < 2) return FakeReply::json(R"({"code":-1001,"msg":"Internal error; unable to process your request."})", 503);
    return FakeReply::json(short_call(size->load()));
  });
  auto client = f.connect();
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  auto unified = block_on(client->listen_unified_positions());
  ASSERT_TRUE(unified.has_value());

  ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update_option.json"))));
  auto list = block_on(zt_core::with_timeout(5s, unified->recv()));
  ASSERT_TRUE(list.has_value() && list->has_value()) << "no list after a failed request";
  EXPECT_EQ((*list)->at(0).quantity, 3);
  EXPECT_EQ(served->load(), 3);
  EXPECT_TRUE(capture.sink().contains("Failed to fetch position information: "));

  *size = 9;  // moved while the stream is away
  ASSERT_TRUE(f.ws.send(1, WsStep::close(1001, "going away")));
  ASSERT_TRUE(f.ws.wait_for_connections(2));
  auto back = block_on(zt_core::with_timeout(5s, unified->recv()));
  ASSERT_TRUE(back.has_value() && back->has_value()) << "nothing read back after the reconnection";
  EXPECT_EQ((*back)->at(0).quantity, 9);
  EXPECT_EQ(served->load(), 4);
}

TEST(BinanceOptionStreamSlow, APositionRequestHeldPastItsTimeLimitIsAskedAgain) {
  StreamFixture f;
  auto served = std::make_shared<std::atomic<int>>(0);
  f.fake.on_signed("GET", "/eapi/v1/position", [served](const RecordedRequest&) {
    FakeReply reply = FakeReply::json(short_call(5));
    if ((*served)++ == 0) reply.delay = 12s;
    return reply;
  });
  auto client = f.connect();
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  auto unified = block_on(client->listen_unified_positions());
  ASSERT_TRUE(unified.has_value());
  ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update_option.json"))));
  auto list = block_on(zt_core::with_timeout(20s, unified->recv()));
  ASSERT_TRUE(list.has_value() && list->has_value()) << "no list after a request that timed out";
  EXPECT_EQ((*list)->at(0).quantity, 5);
  EXPECT_EQ(served->load(), 2);
}

// Binance weighs GET /eapi/v1/position 5, as it does the futures' positionRisk: 10,000 account updates pushed as
// fast as the socket takes them make a handful of requests, at most one per spacing, and none is lost: the last
// list is the state after the last push, and an update after a quiet spell is answered at once.
TEST(BinanceOptionStreamBudget, TenThousandUpdatesMakeAFewRequestsWithinTheVenuesWeight) {
  constexpr int kUpdates = 10000;
  constexpr auto kSpacing = zt_exchanges::binance::user_stream::kPositionRequestSpacing;
  StreamFixture f;
  auto state = std::make_shared<std::atomic<int>>(0);  // the short call's size, moved by every update
  f.fake.on_signed("GET", "/eapi/v1/position", [state](const RecordedRequest&) {
    std::this_thread::sleep_for(20ms);  // as late as the venue may answer
    return FakeReply::json(R"([{"entryPrice":"2","symbol":"BTC-240329-60000-C","side":"SHORT","quantity":"-)" +
                           std::to_string(state->load()) +
                           R"(","reducibleQty":"0","markValue":"-6.3","ror":"0","unrealizedPNL":"0","markPrice":"2.1",)"
                           R"("strikePrice":"60000","positionCost":"-150.5","expiryDate":1711699200000,)"
                           R"("priceScale":0,"quantityScale":2,"optionSide":"CALL","quoteAsset":"USDT",)"
                           R"("time":1711670400123}])");
  });
  auto client = f.connect();
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  auto unified = block_on(client->listen_unified_positions());
  auto raw = block_on(client->listen_positions());
  ASSERT_TRUE(unified.has_value() && raw.has_value());

  const std::string update = fixture("ws_account_update_option.json");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= kUpdates; ++i) {
    *state = i;
    ASSERT_TRUE(f.ws.send(1, WsStep::text(update)));
  }
  for (int i = 0; i < kUpdates; ++i) {  // the client has read every update
    auto positions = block_on(zt_core::with_timeout(5s, raw->recv()));
    ASSERT_TRUE(positions.has_value() && positions->has_value());
  }
  // Until the task has nothing left to answer: no list for several spacings.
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
  std::size_t requests = 0;
  for (const auto& r : f.fake.requests()) requests += r.path == "/eapi/v1/position";
  std::cout << "[ budget   ] " << kUpdates << " account updates: " << requests << " position requests in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";
  RecordProperty("position_requests", static_cast<int>(requests));
  EXPECT_LE(requests, static_cast<std::size_t>(elapsed / kSpacing) + 1);
  EXPECT_LT(requests, 100u);

  *state = kUpdates + 1;
  ASSERT_TRUE(f.ws.send(1, WsStep::text(update)));
  auto after = block_on(zt_core::with_timeout(5s, unified->recv()));
  ASSERT_TRUE(after.has_value() && after->has_value());
  EXPECT_EQ((*after)->at(0).quantity, kUpdates + 1);
}

TEST(BinanceOptionStream, IsThePositionListenerOfTheFactory) {
  StreamFixture f;
  f.fake.serve("GET", "/eapi/v1/exchangeInfo", fixture(kExchangeInfo));
  f.fake.serve_signed("GET", "/eapi/v1/position", fixture("http_get_eapi_v1_position_option.json"));
  f.keys.serve(f.fake);
  EXPECT_TRUE(zt_exchanges::client::Client::serves_positions(Exchange::BinanceOption));
  auto listener = block_on(zt_exchanges::client::Client::unified_position_listener(
      ExchangeCredentials::from_exchange_public(Exchange::BinanceOption, Environment::Mainnet, std::string{kKey},
                                                std::string{kSecret}, ""),
      std::nullopt, {}, f.config().reconnect_options, {}, zt_core::cache::make_shared_cache(10)));
  ASSERT_TRUE(listener.has_value());
  EXPECT_EQ((*listener)->exchange(), Exchange::BinanceOption);
  auto positions = block_on((*listener)->listen_unified_positions());
  ASSERT_TRUE(positions.has_value());
  ASSERT_TRUE(f.ws.wait_for_connections(1));
  ASSERT_TRUE(f.ws.send(1, WsStep::text(fixture("ws_account_update_option.json"))));
  auto list = block_on(zt_core::with_timeout(5s, positions->recv()));
  ASSERT_TRUE(list.has_value() && list->has_value());
  EXPECT_EQ((*list)->size(), 1u);
}

}  // namespace
}  // namespace binance_option_test
