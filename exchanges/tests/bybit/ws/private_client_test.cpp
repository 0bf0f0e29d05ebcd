// The Bybit private stream clients of the four markets against the fake private stream: construction and
// authentication, heartbeats, subscription with its confirmation or refusal, the frame readers, the unified
// conversion, reconnection (after a loss and after the server's close frame) with the subscriptions sent again,
// listeners sharing a topic, the listener factories' rows, and no key, secret or signature in any log line.
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <map>

#include "bybit/ws/fake_private_stream.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"

namespace bybit_private_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::block_on;
using zt_core::client::ws::Frame;
template <Market M>
using Client = private_::Client<M>;

template <Market M>
std::unique_ptr<Client<M>> connect(private_::WsClientConfig config) {
  auto client = block_on(Client<M>::create(std::move(config)));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().to_string());
  return std::move(*client);
}

// The next item of `rx`, or nullopt when none comes within the limit.
template <class T>
std::optional<T> next(zt_core::sync::mpsc::Receiver<T>& rx, std::chrono::milliseconds limit = 5s) {
  auto item = block_on(zt_core::with_timeout(limit, rx.recv()));
  if (!item || !*item) return std::nullopt;
  return std::move(**item);
}

std::string position(std::string_view symbol, std::optional<std::string_view> category, std::string_view size = "0.5") {
  std::string record = R"({"positionIdx":0,"tradeMode":0,"riskId":1,"riskLimitValue":"2000000","symbol":")" +
                       std::string{symbol} + R"(","side":"Buy","size":")" + std::string{size} +
                       R"(","entryPrice":"1600","leverage":"10","positionValue":"800","positionBalance":"0",)"
                       R"("markPrice":"1601","positionIM":"80","positionMM":"8","takeProfit":"0","stopLoss":"0",)"
                       R"("trailingStop":"0","unrealisedPnl":"0.5","cumRealisedPnl":"-1",)"
                       R"("createdTime":"1694402496913",)"
                       R"("updatedTime":"1697682317038","tpslMode":"Full","liqPrice":"0","bustPrice":"",)";
  if (category) record += R"("category":")" + std::string{*category} + R"(",)";
  return record + R"("positionStatus":"Normal"})";
}

std::string push(std::string_view topic, const std::vector<std::string>& records) {
  std::string data;
  for (const std::string& r : records) data += (data.empty() ? "" : ",") + r;
  return R"({"id":"1003076014fb7eedb-c7e6","topic":")" + std::string{topic} +
         R"(","creationTime":1697682317044,"data":[)" + data + "]}";
}

constexpr std::string_view kSubscribePosition = R"({"args":["position"],"op":"subscribe"})";
constexpr std::string_view kSubscribeWallet = R"({"args":["wallet"],"op":"subscribe"})";
constexpr std::string_view kUnsubscribePosition = R"({"args":["position"],"op":"unsubscribe"})";

template <class F>
void for_each_market(F&& f) {
  f.template operator()<Market::Linear>();
  f.template operator()<Market::Spot>();
  f.template operator()<Market::Inverse>();
  f.template operator()<Market::Option>();
}

TEST(BybitPrivateClient, ConnectsAuthenticatedWithItsMarketsInstruments) {
  zt_core::log::ScopedCapture capture;
  std::vector<std::string> signatures;
  for_each_market([&]<Market M>() {
    const MarketCase& c = case_of(M);
    SCOPED_TRACE(std::string{c.category});
    FakePrivateStream f{M};
    auto cache = zt_core::cache::make_shared_cache(100);
    auto client = connect<M>(f.config(cache));
    ASSERT_TRUE(f.wait_for_authentications(1));
    EXPECT_TRUE(f.auth_failures().empty());
    EXPECT_EQ(f.ws().connections().at(0).target, "/v5/private");
    EXPECT_EQ(client->client_id(), "bybit-" + std::string{c.category} + "_v5-websocket-private");
    EXPECT_EQ(client->exchange(), private_::row(M).exchange);
    EXPECT_EQ(*block_on(client->base_url()), f.ws().url() + "/v5/private");
    EXPECT_EQ(client->debug(), "Client { endpoint: \"" + f.ws().url() + "/v5/private\" }");
    EXPECT_TRUE(client->state().unified_symbol_info.contains(std::string{c.symbol}));
    ASSERT_EQ(f.rest().count(), 1u);
    EXPECT_NE(f.rest().last().query.find("category=" + std::string{c.category}), std::string::npos);

    // A second client on the same cache opens its own connection but loads no instruments again.
    auto named = f.config(cache);
    named.client_id = "desk-7";
    auto second = connect<M>(std::move(named));
    ASSERT_TRUE(f.wait_for_authentications(2));
    EXPECT_EQ(second->client_id(), "desk-7");
    EXPECT_EQ(second->state().unified_symbol_info, client->state().unified_symbol_info);
    EXPECT_EQ(f.rest().count(), 1u);
    for (const std::string& s : f.signatures()) signatures.push_back(s);
  });
  for (const std::string& line : capture.sink().texts()) {
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    for (const std::string& signature : signatures) EXPECT_EQ(line.find(signature), std::string::npos) << line;
  }
}

TEST(BybitPrivateClient, RefusesDemoAndReportsAStreamItCannotReach) {
  FakePrivateStream f{Market::Linear};
  auto demo = f.config();
  demo.environment = Environment::Demo;
  auto refused = block_on(Client<Market::Linear>::create(std::move(demo)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "Failed to construct base url: not implemented: Demo environment is not supported on Bybit");

  f.ws().stop();
  auto once = f.config();
  once.reconnect.exit_if_first_connect_fails = true;
  auto unreachable = block_on(Client<Market::Spot>::create(std::move(once)));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().to_string().starts_with("Websocket client: Websocket error: "))
      << unreachable.error().to_string();
  EXPECT_EQ(f.rest().count(), 0u);
}

TEST(BybitPrivateClient, BeatsWithPingsEveryPeriodOnlyWhenAsked) {
  FakePrivateStream f{Market::Inverse};
  auto config = f.config();
  config.heartbeat = zt_core::client::ws::models::HeartbeatSettings{};
  config.heartbeat->period = 30ms;
  config.heartbeat->interval = 1ms;
  // The peer's answers are not what this test is about: a loaded machine may be slower than three short periods.
  config.heartbeat->idle_periods = 100;
  auto client = connect<Market::Inverse>(std::move(config));
  const auto beats = [](const zt_testing::WsConnectionRecord& c) {
    std::size_t n = 0;
    for (const std::string& text : c.messages()) n += text == R"({"op":"ping"})";
    return n;
  };
  ASSERT_TRUE(f.ws().wait_for([&](const zt_testing::FakeWsServer& s) {
    const auto c = s.connections();
    return !c.empty() && beats(c.front()) >= 3 && c.front().count(WsFrame::Kind::Ping) >= 3;
  }));
  // The authentication goes first.
  EXPECT_NE(f.ws().connections().front().first_message()->find(R"("op":"auth")"), std::string::npos);

  FakePrivateStream quiet{Market::Inverse};
  auto silent = connect<Market::Inverse>(quiet.config());
  auto wallet = block_on(silent->listen_wallet());  // a round trip after the connection
  ASSERT_TRUE(wallet.has_value()) << wallet.error().message();
  EXPECT_FALSE(quiet.ws().wait_for(
      [&](const zt_testing::FakeWsServer& s) {
        return beats(s.connections().front()) > 0 || s.connections().front().count(WsFrame::Kind::Ping) > 0;
      },
      200ms));
}

// Replies to other requests and data pushes that come first leave the subscription waiting for its own reply.
TEST(BybitPrivateClient, SubscriptionIsConfirmedOnlyByItsOwnReply) {
  FakePrivateStream f{Market::Linear};
  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().before_reply = {reply("ping", true, "pong"), reply("auth", true), push("order", {}), "not json",
                               push("wallet", {})};
  }
  auto client = connect<Market::Linear>(f.config());
  auto wallet = block_on(client->listen_wallet());
  ASSERT_TRUE(wallet.has_value()) << wallet.error().message();
  EXPECT_EQ(f.requests(1), std::vector<std::string>{std::string{kSubscribeWallet}});

  // Without its reply the request times out, whatever else arrives meanwhile.
  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().answer_subscriptions = false;
  }
  auto impatient = f.config();
  impatient.subscription.timeout = 150ms;
  auto other = connect<Market::Linear>(std::move(impatient));
  auto positions = block_on(other->listen_positions());
  ASSERT_FALSE(positions.has_value());
  EXPECT_EQ(positions.error().message(), "Websocket client: Timeout after 150ms when subscribing to 'position'");
}

TEST(BybitPrivateClient, ARefusedSubscriptionOrAuthenticationFailsTheListener) {
  FakePrivateStream f{Market::Option};
  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().refused_topics = {"wallet"};
  }
  auto cache = zt_core::cache::make_shared_cache(100);
  auto client = connect<Market::Option>(f.config(cache));
  auto wallet = block_on(client->listen_unified_wallet());
  ASSERT_FALSE(wallet.has_value());
  EXPECT_EQ(wallet.error().message(), "Websocket client: Subscription to 'wallet' was refused: " +
                                          reply("subscribe", false, "error:handler not found"));
  auto positions = block_on(client->listen_positions());  // another topic is still served
  EXPECT_TRUE(positions.has_value());

  // A login Bybit refuses makes no connection: the client is not built, and says why.
  auto wrong = f.config(cache);  // instruments from the cache: the REST service would refuse the signature too
  wrong.api_secret = "not-the-secret";
  auto unauthenticated = block_on(Client<Market::Option>::create(std::move(wrong)));
  ASSERT_FALSE(unauthenticated.has_value());
  EXPECT_EQ(unauthenticated.error().to_string(),
            "Websocket client: Websocket error: Authentication failed: " + reply("auth", false, "Params Error"));
  EXPECT_EQ(f.auth_failures(), std::vector<std::string>(4, "bad signature"));  // the first attempt and 3 retries
  for (std::size_t connection = 2; connection <= 5; ++connection) EXPECT_TRUE(f.requests(connection).empty());
}

TEST(BybitPrivateClient, ReadsItsMarketsPositionFramesAndWalletFrames) {
  const std::string linear = position("BTCUSDT", "linear");
  const std::string inverse = position("BTCUSD", "inverse");
  const std::string option = position("ETH-3JAN23-1250-P", "option");
  const std::string bare = position("BTCUSDT", std::nullopt);
  const std::string mixed = push("position", {linear, inverse, option, bare});
  std::string null_symbol = position("ETHUSDT", "linear");
  null_symbol.replace(null_symbol.find(R"("ETHUSDT")"), 9, "null");
  struct Case {
    std::string name;
    Frame frame;
    std::vector<std::size_t> linear, spot, inverse, option;  // indexes of the records kept, per market
    std::size_t unread = 0;                                   // records kept aside for every market
  };
  const Case cases[] = {
      {"mixed categories", Frame::text(mixed), {0, 3}, {}, {1}, {2}},
      {"in a binary frame", Frame::binary(mixed), {0, 3}, {}, {1}, {2}},
      {"a topic under position", Frame::text(push("position.inverse", {inverse})), {}, {}, {0}, {}},
      {"another case", Frame::text(push("position", {position("BTCUSD", "Inverse")})), {}, {}, {}, {}},
      {"no record", Frame::text(push("position", {})), {}, {}, {}, {}},
      {"another topic", Frame::text(push("order", {linear})), {}, {}, {}, {}},
      {"a reply", Frame::text(reply("subscribe", true)), {}, {}, {}, {}},
      {"unreadable", Frame::text(mixed.substr(0, mixed.size() - 2)), {}, {}, {}, {}},
      // Kept aside for the listener to warn of and count, whatever its market.
      {"a broken record", Frame::text(push("position", {R"({"symbol":"BTCUSDT"})"})), {}, {}, {}, {}, 1},
      // A record that does not read is left out and the rest kept: a size that is no number text, a null symbol.
      {"broken records among good ones",
       Frame::text(push("position", {linear, position("ETHUSDT", "linear", "lots"), inverse,
                                     null_symbol, bare})),
       {0, 4}, {}, {2}, {}, 2},
      {"a ping frame", Frame::ping(mixed), {}, {}, {}, {}},
  };
  const std::vector<std::string> sources{linear, inverse, option, bare};
  auto source_of = [&](const Case& c, std::size_t kept) -> const std::string& {
    if (c.name == "a topic under position") return inverse;
    if (c.name == "broken records among good ones") return kept == 0 ? linear : kept == 2 ? inverse : bare;
    return sources[kept];
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::pair<Market, const std::vector<std::size_t>*> markets[] = {
        {Market::Linear, &c.linear},
        {Market::Spot, &c.spot},
        {Market::Inverse, &c.inverse},
        {Market::Option, &c.option}};
    for (const auto& [market, kept] : markets) {
      SCOPED_TRACE(std::string{case_of(market).category});
      auto frame = private_::read_position_frame(c.frame, market);
      ASSERT_EQ(frame.has_value(), !kept->empty() || c.unread > 0);
      if (!frame) continue;
      EXPECT_EQ(frame->data.unread.size(), c.unread);
      EXPECT_EQ(frame->id, "1003076014fb7eedb-c7e6");
      EXPECT_EQ(frame->creation_time, 1697682317044u);
      ASSERT_EQ(frame->data.read.size(), kept->size());
      for (std::size_t i = 0; i < kept->size(); ++i) {
        auto expected = zt_core::json::from_str<zt_exchanges::bybit::models::Position>(source_of(c, (*kept)[i]));
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(frame->data.read[i], *expected);
      }
    }
  }

  const std::string wallet = bybit_test::fixture("ws_wallet.json");
  auto wallet_frame = [&](const std::string& text) { return private_::read_wallet_frame(Frame::text(text)); };
  auto read = wallet_frame(wallet);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->topic, "wallet");
  EXPECT_EQ(read->data.read.size(), 1u);
  EXPECT_FALSE(wallet_frame(push("wallet", {})).has_value());
  EXPECT_FALSE(wallet_frame(mixed).has_value());
  EXPECT_FALSE(wallet_frame(wallet.substr(1)).has_value());
  // An account record that does not read beside one that does: the good one is delivered.
  std::string mixed_wallet = wallet;
  const std::size_t data = mixed_wallet.find('[', mixed_wallet.find("\"data\""));
  ASSERT_NE(data, std::string::npos);
  mixed_wallet.insert(data + 1, R"({"coin":7},)");
  auto partly = wallet_frame(mixed_wallet);
  ASSERT_TRUE(partly.has_value());
  ASSERT_EQ(partly->data.read.size(), 1u);
  EXPECT_EQ(partly->data.read.front(), read->data.read.front());
  ASSERT_EQ(partly->data.unread.size(), 1u);
  EXPECT_EQ(partly->data.unread.front().index, 0u);
  // A coin that does not read beside one that does: the account is delivered with the good coin.
  std::string bad_coin = wallet;
  const std::size_t coin_list = bad_coin.find('[', bad_coin.find("\"coin\""));
  ASSERT_NE(coin_list, std::string::npos);
  const std::size_t first = bad_coin.find('{', coin_list);
  std::string usdt = bad_coin.substr(first, bad_coin.find('}', first) + 1 - first);
  usdt.replace(usdt.find("\"BTC\""), 5, "\"USDT\"");
  usdt.replace(usdt.find("\"walletBalance\": \"0.00102964\""), 29, "\"walletBalance\": [1]");
  bad_coin.insert(coin_list + 1, usdt + ",");
  auto kept = wallet_frame(bad_coin);
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->data.read.size(), 1u);
  ASSERT_EQ(kept->data.read.front().coin.read.size(), 1u);
  EXPECT_EQ(kept->data.read.front().coin.read.front(), read->data.read.front().coin.read.front());
  EXPECT_EQ(kept->data.read.front().total_equity, read->data.read.front().total_equity);
  ASSERT_EQ(kept->data.read.front().coin.unread.size(), 1u);
  EXPECT_EQ(kept->data.read.front().coin.unread.front().name, "USDT");
  EXPECT_TRUE(zt_core::json::describe(kept->data.read.front().coin.unread.front())
                  .starts_with("record 0 (field `walletBalance`): "));

  // What a record kept aside says of itself, for the listener's warning: its name, place and field.
  auto broken = private_::read_position_frame(cases[9].frame, Market::Linear);
  ASSERT_TRUE(broken.has_value());
  ASSERT_EQ(broken->data.unread.size(), 2u);
  EXPECT_EQ(broken->data.unread[0].name, "ETHUSDT");
  EXPECT_TRUE(zt_core::json::describe(broken->data.unread[0]).starts_with("record 1 (field `size`): "));
  EXPECT_EQ(broken->data.unread[1].name, "");
  EXPECT_TRUE(zt_core::json::describe(broken->data.unread[1]).starts_with("record 3 (field `symbol`): "));

  // Of the frames that give nothing, only a push of the reader's own channel whose "data" is no list is an update
  // lost: that one is logged. A record kept aside is not warned of by the reader: its listener does.
  zt_core::log::ScopedCapture capture;
  for (const Case& c : cases) (void)private_::read_position_frame(c.frame, Market::Spot);
  (void)private_::read_position_frame(Frame::text(R"({"topic":"position","id":"1","creationTime":1,"data":{}})"),
                                      Market::Spot);
  (void)private_::read_wallet_frame(Frame::text(R"({"topic":"wallet","id":"1","creationTime":1,"data":7})"));
  (void)private_::read_wallet_frame(Frame::text(bad_coin));
  const auto texts = capture.sink().texts();
  auto count = [&](std::string_view part) {
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& t) { return t.find(part) != std::string::npos; });
  };
  EXPECT_EQ(count("its update is lost"), 2);
  EXPECT_TRUE(capture.sink().contains("Failed to read a 'position' push, its update is lost: "));
  EXPECT_TRUE(capture.sink().contains("Failed to read a 'wallet' push, its update is lost: "));
  EXPECT_EQ(count("left out: "), 0) << testing::PrintToString(texts);
}

TEST(BybitPrivateClient, ConvertsPushesToUnifiedPositionsAndBalances) {
  zt_core::log::ScopedCapture capture;
  FakePrivateStream f{Market::Linear};
  auto client = connect<Market::Linear>(f.config());
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  auto balances = block_on(client->listen_unified_wallet());
  ASSERT_TRUE(balances.has_value()) << balances.error().message();

  // A record of an unknown symbol, or one that does not read, is left out of its push, the rest delivered; each
  // is warned of once, however often it is pushed.
  const std::string unread = position("ETHUSDT", "linear", "lots");
  const std::string mixed =
      push("position", {position("BTCUSDT", "linear"), position("NOPEUSDT", "linear"), unread});
  ASSERT_TRUE(f.ws().send(1, WsStep::text(mixed)));
  ASSERT_TRUE(f.ws().send(1, WsStep::text(push("position", {unread, position("BTCUSDT", "linear", "0.25")}))));
  ASSERT_TRUE(f.ws().send(1, WsStep::text(bybit_test::fixture("ws_wallet.json"))));
  auto first = next(*positions);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().symbol, (CurrencyPair{"BTC", "USDT"}));
  auto list = next(*positions);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().exchange, Exchange::BybitLinear);
  EXPECT_EQ(list->front().quantity, 0.25);
  EXPECT_TRUE(capture.sink().contains("[bybit-linear_v5-websocket-private]: position of \"NOPEUSDT\" left out: "
                                      "Cannot find symbol info for NOPEUSDT"))
      << ::testing::PrintToString(capture.sink().texts());
  const auto texts = capture.sink().texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) {
                            return t.find("[bybit-linear_v5-websocket-private]: position record of \"ETHUSDT\" "
                                          "left out: record 2 (field `size`): ") != std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(texts);
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find("\"ETHUSDT\" left out") != std::string::npos; }),
            1);
  auto coins = next(*balances);
  ASSERT_TRUE(coins.has_value());
  ASSERT_EQ(coins->size(), 1u);
  EXPECT_EQ(coins->front().exchange, Exchange::BybitLinear);
  EXPECT_EQ(coins->front().coin, "BTC");
  EXPECT_EQ(coins->front().wallet_balance, 0.00102964);

  // The spot wallet's balances are the spot market's.
  FakePrivateStream sp{Market::Spot};
  auto spot = connect<Market::Spot>(sp.config());
  auto spot_balances = block_on(spot->listen_unified_wallet());
  ASSERT_TRUE(spot_balances.has_value()) << spot_balances.error().message();
  ASSERT_TRUE(sp.ws().send(1, WsStep::text(bybit_test::fixture("ws_wallet.json"))));
  auto spot_coins = next(*spot_balances);
  ASSERT_TRUE(spot_coins.has_value());
  ASSERT_EQ(spot_coins->size(), 1u);
  EXPECT_EQ(spot_coins->front().exchange, Exchange::BybitSpot);

  // The option market names the option.
  FakePrivateStream o{Market::Option};
  auto option = connect<Market::Option>(o.config());
  auto option_positions = block_on(option->listen_unified_positions());
  ASSERT_TRUE(option_positions.has_value()) << option_positions.error().message();
  ASSERT_TRUE(o.ws().send(1, WsStep::text(push("position", {position("ETH-3JAN23-1250-P", "option")}))));
  auto options = next(*option_positions);
  ASSERT_TRUE(options.has_value());
  ASSERT_EQ(options->size(), 1u);
  EXPECT_EQ(options->front().exchange, Exchange::BybitOption);
  EXPECT_EQ(options->front().symbol.base, "ETH");
  EXPECT_EQ(options->front().symbol.quote, "3JAN23-1250-P");
}

// An "updatedTime" of "0" is no time, as Bybit sends it for a record it stamps none: a change pushed so after one
// stamped now is judged by its content and told, not taken for a record of 1970 and dropped.
TEST(BybitPrivateClient, AChangeStampedZeroAfterOneStampedNowIsTold) {
  FakePrivateStream f{Market::Linear};
  auto client = connect<Market::Linear>(f.config());
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  const auto stamped = [](std::string_view size, std::string_view time) {
    std::string record = position("BTCUSDT", "linear", size);
    const std::string fixed = R"("updatedTime":"1697682317038")";
    record.replace(record.find(fixed), fixed.size(), R"("updatedTime":")" + std::string{time} + "\"");
    return push("position", {record});
  };
  const std::string now = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
  ASSERT_TRUE(f.ws().send(1, WsStep::text(stamped("2", now))));
  auto first = next(*positions);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().quantity, 2);
  ASSERT_TRUE(f.ws().send(1, WsStep::text(stamped("3", "0"))));
  auto second = next(*positions);
  ASSERT_TRUE(second.has_value()) << "the change stamped 0 was not told";
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(second->front().quantity, 3);
}

// After a lost connection and after the server's close frame alike: a new connection, a fresh authentication,
// every subscription again, and the listeners read on.
TEST(BybitPrivateClient, ReconnectsAndSubscribesAgainAfterALossAndAfterACloseFrame) {
  zt_core::log::ScopedCapture capture;
  FakePrivateStream f{Market::Linear};
  auto client = connect<Market::Linear>(f.config());
  auto positions = block_on(client->listen_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  auto wallet = block_on(client->listen_wallet());
  ASSERT_TRUE(wallet.has_value()) << wallet.error().message();

  for (const WsStep& ending : {WsStep::drop(), WsStep::close(1000, "max_alive_time reached")}) {
    const std::size_t index = f.ws().connections().size();
    ASSERT_TRUE(f.ws().send(index, ending));
    ASSERT_TRUE(f.ws().wait_for_connections(index + 1));
    ASSERT_TRUE(f.wait_for_authentications(index + 1));
    ASSERT_TRUE(f.wait_for_request(index + 1, kSubscribePosition));
    ASSERT_TRUE(f.wait_for_request(index + 1, kSubscribeWallet));
    EXPECT_NE(f.ws().connections().back().first_message()->find(R"("op":"auth")"), std::string::npos);
    ASSERT_TRUE(f.ws().send(index + 1, WsStep::text(push("position", {position("BTCUSDT", "linear")}))));
    auto frame = next(*positions);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->data.read.at(0).symbol, "BTCUSDT");
  }
  EXPECT_TRUE(f.auth_failures().empty());
  const auto signatures = f.signatures();
  EXPECT_EQ(signatures.size(), 3u);
  for (const std::string& line : capture.sink().texts()) {
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    for (const std::string& signature : signatures) EXPECT_EQ(line.find(signature), std::string::npos) << line;
  }
}

// Bybit sends no state when a topic is subscribed: once a reconnected stream has its subscriptions accepted, each
// unified listener reads its market's state back over REST, so a change made while the stream was away reaches the
// consumer without waiting for the next push.
TEST(BybitPrivateClient, AReconnectedListenerReadsThePositionsAndTheWalletBack) {
  FakePrivateStream f{Market::Linear};
  auto size = std::make_shared<std::atomic<int>>(1);
  f.rest().on("GET", "/v5/position/list", [size](const zt_testing::RecordedRequest& r) {
    if (r.query.find("settleCoin=USDT") == std::string::npos)
      return bybit_test::envelope(R"({"list":[],"nextPageCursor":"","category":"linear"})");
    std::string list = zt_testing::replaced(bybit_test::fixture("http_get_position_list_linear.json"), "\"0.015\"",
                                            "\"" + std::to_string(size->load()) + "\"");
    list = zt_testing::replaced(std::move(list), "BTCUSDT%2C1697673600012%2C0", "");
    // Changed after the push, as its "updatedTime" says: an older record would not be told over the push.
    return zt_testing::replaced(std::move(list), "\"1697673600012\"", "\"1697682400000\"");
  });
  f.rest().serve("GET", "/v5/account/wallet-balance",
                 bybit_test::fixture("http_get_account_wallet_balance_unified.json"));
  auto client = connect<Market::Linear>(f.config());
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  auto wallet = block_on(client->listen_unified_wallet());
  ASSERT_TRUE(wallet.has_value()) << wallet.error().message();
  ASSERT_TRUE(f.ws().send(1, WsStep::text(push("position", {position("BTCUSDT", "linear", "1")}))));
  auto pushed = next(*positions);
  ASSERT_TRUE(pushed.has_value());
  EXPECT_EQ(pushed->at(0).quantity, 1);

  *size = 9;  // moved while the stream is away
  ASSERT_TRUE(f.ws().send(1, WsStep::close(1001, "going away")));
  ASSERT_TRUE(f.ws().wait_for_connections(2));
  auto back = next(*positions);
  ASSERT_TRUE(back.has_value()) << "no positions read back after the reconnection";
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->at(0).symbol.to_string(), "BTC/USDT");
  EXPECT_EQ(back->at(0).quantity, 9);
  auto coins = next(*wallet);
  ASSERT_TRUE(coins.has_value()) << "no wallet read back after the reconnection";
  EXPECT_FALSE(coins->empty());
  EXPECT_EQ(coins->front().exchange, Exchange::BybitLinear);
  // Read only once the subscriptions were accepted on the new connection.
  EXPECT_TRUE(f.wait_for_request(2, kSubscribePosition));
}

// The linear instruments of the fixture's BTCUSDT record under each of `symbols` ("<base>USDT") as well.
std::string linear_instruments(const std::vector<std::string>& symbols) {
  zt_core::json::Value reply = fixture_value("http_get_market_instruments_info_linear.json");
  auto& list = reply.as_object().at("result").as_object().at("list").as_array();
  const zt_core::json::Value model = list.front();
  for (const std::string& symbol : symbols) {
    zt_core::json::Value record = model;
    record.as_object()["symbol"] = symbol;
    record.as_object()["baseCoin"] = symbol.substr(0, symbol.size() - 4);
    list.push_back(std::move(record));
  }
  return zt_core::json::to_string(reply);
}

// A read-back of 206 positions in Bybit's pages of 200, one record on the second page with a size that does not
// read: that record is left out with one warning, the moves made while away on both pages are told, and the
// read-back is not asked again.
TEST(BybitPrivateClient, AReadBackInPagesLeavesOutARecordThatDoesNotReadAlone) {
  zt_core::log::ScopedCapture capture;
  FakePrivateStream f{Market::Linear};
  std::vector<std::string> symbols;
  for (int i = 0; i < 205; ++i) symbols.push_back(fmt::format("A{:03}USDT", i));
  f.rest().serve("GET", "/v5/market/instruments-info", linear_instruments(symbols));
  f.serve_account();
  for (const std::string& symbol : symbols) f.hold_position(symbol, "1");
  f.hold_position("BTCUSDT", "1");
  auto client = connect<Market::Linear>(f.config());
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  ASSERT_TRUE(f.ws().send(1, WsStep::text(FakePrivateStream::position_push({{"A000USDT", "1"}, {"BTCUSDT", "1"}}))));
  ASSERT_TRUE(next(*positions).has_value());

  // Moved while away: the first position of the first page, the last of the second; "A203USDT" no longer reads.
  f.hold_position("A000USDT", "2");
  f.hold_position("BTCUSDT", "3");
  f.hold_position("A203USDT", "NaN");
  ASSERT_TRUE(f.ws().send(1, WsStep::close(1001, "going away")));
  ASSERT_TRUE(f.ws().wait_for_connections(2));
  auto back = next(*positions);
  ASSERT_TRUE(back.has_value()) << "no positions read back after the reconnection";
  std::map<std::string, double> told;
  for (const UnifiedPosition& position : *back) told[position.symbol.base] = position.quantity;
  EXPECT_EQ(told.size(), 205u);
  EXPECT_EQ(told["A000"], 2);
  EXPECT_EQ(told["BTC"], 3);
  EXPECT_FALSE(told.contains("A203")) << "a record that does not read was told";
  // Bybit lists positions by settle coin: USDC's one page (empty), USDT's two, once each.
  std::size_t usdt_pages = 0;
  for (const auto& r : f.rest().requests())
    usdt_pages += r.path == "/v5/position/list" && r.query.find("settleCoin=USDT") != std::string::npos;
  EXPECT_EQ(usdt_pages, 2u) << "the read-back was asked again";
  EXPECT_EQ(f.reads("/v5/position/list"), 3u);
  EXPECT_TRUE(capture.sink().contains(R"(position record of "A203USDT" left out: record 203 (field `size`): )"))
      << ::testing::PrintToString(capture.sink().texts());
  EXPECT_FALSE(capture.sink().contains("Failed to read the positions back"));
}

// A reconnection is made only once Bybit accepts its login: a refused one is reported and retried on the
// stream's back-off, subscribes nothing, and the owner hears of the stream's return only after the acceptance.
TEST(BybitPrivateClient, ARefusedLoginAfterALossIsRetriedAndNotTakenForTheReturn) {
  zt_core::log::ScopedCapture capture;
  FakePrivateStream f{Market::Linear};
  auto config = f.config();
  auto connects = std::make_shared<std::atomic<int>>(0);
  config.reconnect.keep_reconnecting = zt_core::utils::BackoffPolicy{1ms, 8ms, 1h};
  config.reconnect.on_connect_callback = [connects] { ++*connects; };
  auto client = connect<Market::Linear>(std::move(config));
  auto positions = block_on(client->listen_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  ASSERT_EQ(connects->load(), 1);

  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().refuse_logins = true;
  }
  ASSERT_TRUE(f.ws().send(1, WsStep::drop()));
  ASSERT_TRUE(zt_testing::wait_until([&] { return f.auth_failures().size() >= 3; }));
  EXPECT_EQ(connects->load(), 1);
  const auto refusals = f.ws().connections().size();
  for (std::size_t connection = 2; connection <= refusals; ++connection)
    EXPECT_TRUE(f.requests(connection).empty()) << connection;
  const std::string refused = "[bybit-linear_v5-websocket-private] Failed to reconnect: Authentication failed: " +
                              reply("auth", false, "Request not authorized");
  const auto records = capture.sink().records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const zt_core::log::Record& r) {
    return r.level == zt_core::log::Level::Error && r.text() == refused;
  }));

  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().refuse_logins = false;
  }
  ASSERT_TRUE(zt_testing::wait_until([&] { return connects->load() == 2; }));
  const std::size_t back = f.ws().connections().size();
  ASSERT_TRUE(f.wait_for_request(back, kSubscribePosition));
  ASSERT_TRUE(f.ws().send(back, WsStep::text(push("position", {position("BTCUSDT", "linear")}))));
  auto frame = next(*positions);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->data.read.at(0).symbol, "BTCUSDT");
}

// Bybit answers {"op":"ping"} in a message: an application that stops answering, while its socket layer still
// answers the client's websocket pings, is left as a silent connection would be, and the stream comes back with
// its subscription once the answers return.
TEST(BybitPrivateClient, AMissingApplicationPongIsSilenceThoughTheSocketAnswersPings) {
  zt_core::log::ScopedCapture capture{"zt_core::client::ws", zt_core::log::Level::Info};
  FakePrivateStream f{Market::Linear};
  auto config = f.config();
  config.reconnect.keep_reconnecting = zt_core::utils::BackoffPolicy{10ms, 40ms, 1h};
  // An idle limit of a second: a loaded two-core machine can hold a thread back for half of one.
  constexpr std::uint32_t kIdlePeriods = 10;
  config.heartbeat = zt_core::client::ws::models::HeartbeatSettings{
      zt_core::client::ws::models::Retries::of(1), 10ms, 1s, 100ms, kIdlePeriods};
  const auto pings = [](const zt_testing::WsConnectionRecord& connection) {
    const auto messages = connection.messages();
    return static_cast<std::uint32_t>(std::count(messages.begin(), messages.end(), R"({"op":"ping"})"));
  };
  auto client = connect<Market::Linear>(config);
  auto positions = block_on(client->listen_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  // Answered, the connection outlives two idle limits' worth of pings, however slowly they come.
  ASSERT_TRUE(zt_testing::wait_until([&] { return pings(f.ws().connections().at(0)) > 2 * kIdlePeriods; }, 30s));
  EXPECT_EQ(f.ws().connections().size(), 1u);

  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().answer_pings = false;
  }
  ASSERT_TRUE(f.ws().wait_for_connections(2));
  EXPECT_TRUE(zt_testing::wait_until([&] {
    return capture.sink().contains("no message, not even the answer to a ping, for 1s: the peer is taken for gone");
  }));
  const auto first = f.ws().connections().at(0);
  EXPECT_GE(first.count(WsFrame::Kind::Ping), 2u);  // the socket layer was pinged, and answered, all along

  std::map<std::size_t, std::uint32_t> unanswered;
  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().answer_pings = true;
    for (const auto& connection : f.ws().connections()) unanswered[connection.index] = pings(connection);
  }
  // The connection that stays is the one answered for longer than an idle limit since the answers came back: one
  // made while they were missing may be left yet.
  std::size_t last = 0;
  ASSERT_TRUE(zt_testing::wait_until(
      [&] {
        const auto connections = f.ws().connections();
        const auto& newest = connections.back();
        if (!newest.open || pings(newest) <= unanswered[newest.index] + kIdlePeriods) return false;
        last = newest.index;
        return true;
      },
      30s));
  ASSERT_TRUE(f.wait_for_request(last, kSubscribePosition));
  ASSERT_TRUE(f.ws().send(last, WsStep::text(push("position", {position("BTCUSDT", "linear")}))));
  auto frame = next(*positions);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->data.read.at(0).symbol, "BTCUSDT");
}

// One listener leaving keeps the topic for the others: no unsubscription, and it is still sent again after a
// reconnection; the last one leaving unsubscribes it.
TEST(BybitPrivateClient, KeepsATopicWhileAnyListenerReadsIt) {
  FakePrivateStream f{Market::Inverse};
  auto client = connect<Market::Inverse>(f.config());
  auto first = block_on(client->listen_unified_positions());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = block_on(client->listen_positions());
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(f.requests(1), std::vector<std::string>{std::string{kSubscribePosition}});

  { auto dropped = std::move(*first); }
  EXPECT_FALSE(f.wait_for_request(1, kUnsubscribePosition, 300ms));
  ASSERT_TRUE(f.ws().send(1, WsStep::drop()));
  ASSERT_TRUE(f.wait_for_request(2, kSubscribePosition));
  ASSERT_TRUE(f.ws().send(2, WsStep::text(push("position", {position("BTCUSD", "inverse")}))));
  auto frame = next(*second);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->data.read.at(0).symbol, "BTCUSD");

  { auto dropped = std::move(*second); }
  EXPECT_TRUE(f.wait_for_request(2, kUnsubscribePosition));
}

TEST(BybitPrivateClient, TheListenerFactoriesBuildTheBybitClients) {
  using zt_exchanges::client::Client;
  for (const Exchange e : {Exchange::BybitLinear, Exchange::BybitInverse, Exchange::BybitOption}) {
    EXPECT_TRUE(Client::serves_positions(e));
    EXPECT_TRUE(Client::serves_wallet(e));
  }
  EXPECT_FALSE(Client::serves_positions(Exchange::BybitSpot));
  EXPECT_TRUE(Client::serves_wallet(Exchange::BybitSpot));

  zt_core::client::ws::models::SubscriptionSettings settings;
  settings.timeout = 2s;
  for (const Market market : {Market::Linear, Market::Inverse, Market::Option}) {
    FakePrivateStream f{market};
    const Exchange exchange = private_::row(market).exchange;
    SCOPED_TRACE(to_string(exchange));
    auto credentials = ExchangeCredentials::from_exchange_public(exchange, Environment::Mainnet, std::string{kKey},
                                                                 std::string{kSecret});
    auto listener = block_on(Client::unified_position_listener(credentials, "desk-1", settings, {}, {},
                                                               f.config().cache));
    ASSERT_TRUE(listener.has_value()) << listener.error().to_string();
    EXPECT_EQ((*listener)->exchange(), exchange);
    EXPECT_EQ((*listener)->client_id(), "desk-1");
    auto wallet = block_on(Client::unified_wallet_listener(credentials, std::nullopt, settings, {}, {},
                                                           f.config().cache));
    ASSERT_TRUE(wallet.has_value()) << wallet.error().to_string();
    EXPECT_EQ((*wallet)->exchange(), exchange);
    ASSERT_TRUE(f.wait_for_authentications(2));
    EXPECT_TRUE(f.auth_failures().empty());
  }
  FakePrivateStream s{Market::Spot};
  auto spot = block_on(Client::unified_wallet_listener(
      ExchangeCredentials::from_exchange_public(Exchange::BybitSpot, Environment::Mainnet, std::string{kKey},
                                                std::string{kSecret}),
      std::nullopt, settings, {}, {}, s.config().cache));
  ASSERT_TRUE(spot.has_value()) << spot.error().to_string();
  EXPECT_EQ((*spot)->exchange(), Exchange::BybitSpot);
  EXPECT_EQ((*spot)->client_id(), "bybit-spot_v5-websocket-private");
}

}  // namespace
}  // namespace bybit_private_test
