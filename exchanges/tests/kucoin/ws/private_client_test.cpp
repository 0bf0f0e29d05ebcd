// The KuCoin private stream clients against the fake private stream: a signed token request before every
// connection (checked by the fake service) and the URL built from it, the ping as first frame, subscriptions
// confirmed by their ack or refused by their error, positions and balances raw and unified, reconnection with a
// new token and the subscriptions sent again, listeners sharing a subscription, failed token requests, the
// listener factories' rows, and no key, passphrase or token in any log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "support/fake_kucoin_stream.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/kucoin/ws/private_client.hpp"
#include "zt_testing/support.hpp"

namespace kucoin_ws_test {
namespace {

using namespace std::chrono_literals;
using namespace zt_core::domain::exchanges::entities;
using zt_core::block_on;
namespace private_ = zt_exchanges::kucoin::ws::private_;
using private_::Market;
using zt_testing::WsFrame;

template <Market M>
std::unique_ptr<private_::Client<M>> connect(zt_exchanges::client::listener::StreamConfig config) {
  auto client = block_on(private_::Client<M>::create(std::move(config)));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().to_string());
  return std::move(*client);
}

template <class T>
std::optional<T> next(zt_core::sync::mpsc::Receiver<T>& rx, std::chrono::milliseconds limit = 5s) {
  auto item = block_on(zt_core::with_timeout(limit, rx.recv()));
  if (!item || !*item) return std::nullopt;
  return std::move(**item);
}

// The fixture's position change of another contract.
std::string position_frame(std::string_view symbol) {
  std::string text = fixture("ws_contract_position_change.json");
  text.replace(text.find("XBTUSDTM"), 8, symbol);
  return text;
}

// Every connection was made with a token of its own, in the order granted, and a fresh connect id.
void expect_one_token_per_connection(const FakeKucoinStream& f) {
  const auto tokens = f.tokens();
  const auto upgrades = const_cast<FakeKucoinStream&>(f).ws().upgrades();
  ASSERT_GE(tokens.size(), upgrades.size());
  std::set<std::string> connect_ids;
  for (std::size_t i = 0; i < upgrades.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(upgrades[i].target, match,
                                 std::regex{R"(/endpoint\?token=([^&]+)&connectId=([0-9a-f]{32}))"}))
        << upgrades[i].target;
    EXPECT_EQ(match[1].str(), tokens[tokens.size() - upgrades.size() + i]);
    connect_ids.insert(match[2].str());
  }
  EXPECT_EQ(connect_ids.size(), upgrades.size());
}

TEST(KucoinPrivateClient, ConnectsWithAFreshTokenAndPingsFirst) {
  zt_core::log::ScopedCapture capture;
  FakeKucoinStream f;
  auto client = connect<Market::Linear>(f.config(Exchange::KucoinLinear));
  ASSERT_TRUE(f.ws().wait_for([](const zt_testing::FakeWsServer& s) {
    return !s.connections().empty() && s.connections().front().first_message().has_value();
  }));
  EXPECT_TRUE(std::regex_match(*f.ws().connections().at(0).first_message(),
                               std::regex{R"(\{"id":"[0-9]+","type":"ping"\})"}));
  // The token request: a signed POST without body (the fake service recomputes the signature and refuses a
  // wrong one), and nothing else: the client costs no second token.
  EXPECT_EQ(f.rest_calls(kBulletPrivate), 1u);
  for (const auto& r : f.rest().requests()) {
    if (r.path == kBulletPrivate) {
      EXPECT_EQ(r.body, "");
    }
  }
  expect_one_token_per_connection(f);
  EXPECT_EQ(client->client_id(), "kucoin-linear_contract-websocket-private");
  EXPECT_EQ(client->exchange(), Exchange::KucoinLinear);
  EXPECT_EQ(*block_on(client->base_url()), f.server());
  EXPECT_EQ(client->debug(), "Client { endpoint: \"" + f.server() + "\" }");
  EXPECT_EQ(f.rest_calls(kContracts), 1u);
  EXPECT_TRUE(client->state().unified_symbol_info.contains("XBTUSDTM"));

  auto wallet = connect<Market::Spot>(f.config(Exchange::KucoinSpot));
  EXPECT_EQ(wallet->client_id(), "kucoin-spot-websocket-private");
  EXPECT_EQ(f.rest_calls(kContracts), 1u);  // balances need no instruments
  for (const std::string& line : capture.sink().texts()) {
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    EXPECT_EQ(line.find(kPassphrase), std::string::npos) << line;
    for (const std::string& token : f.tokens()) EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
}

TEST(KucoinPrivateClient, DeliversPositionsRawAndUnified) {
  zt_core::log::ScopedCapture capture;
  FakeKucoinStream f;
  {
    std::lock_guard lock{f.ledger().mutex};
    // Welcome and pongs come too; only positions pass, and a position of an unknown contract is left out.
    std::string unreadable = fixture("ws_contract_position_change.json");
    unreadable.replace(unreadable.find(R"("currentQty": -20)"), 17, R"("currentQty": "-20")");
    // KuCoin documents "userId" as deprecated ("will delete later"): a push without it is read all the same.
    std::string without_user = fixture("ws_contract_position_change.json");
    without_user.erase(without_user.find(R"("userId")"), without_user.find("\n", without_user.find(R"("userId")")) -
                                                                without_user.find(R"("userId")") + 1);
    f.ledger().after_ack = {fixture("ws_contract_position_mark_price.json"), position_frame("NOTLISTEDM"),
                            position_frame("NOTLISTEDM"), unreadable, without_user, "not json"};
  }
  auto client = connect<Market::Linear>(f.config(Exchange::KucoinLinear));
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  const auto requests = f.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].type, "subscribe");
  EXPECT_EQ(requests[0].topic, "/contract/positionAll");
  EXPECT_TRUE(requests[0].private_channel);
  EXPECT_TRUE(requests[0].response);

  auto list = next(*positions);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().symbol, (CurrencyPair{"BTC", "USDT"}));
  EXPECT_EQ(list->front().quantity, -0.02);  // 20 contracts of XBTUSDTM's 0.001 BTC
  EXPECT_EQ(list->front().exchange, Exchange::KucoinLinear);
  // Warned of once, however many pushes name it; nothing else is said of it.
  const auto texts = capture.sink().texts();
  EXPECT_EQ(std::ranges::count_if(texts,
                                  [](const std::string& t) {
                                    return t.ends_with("]: position of \"NOTLISTEDM\" left out: Symbol NOTLISTEDM "
                                                       "not found");
                                  }),
            1)
      << ::testing::PrintToString(texts);
  EXPECT_FALSE(capture.sink().contains("did not convert"));
  // A position change that does not read is not dropped in silence; the mark-price push passes quietly.
  EXPECT_TRUE(capture.sink().contains("Failed to deserialize position change: "));
  EXPECT_TRUE(capture.sink().contains("[kucoin-linear_contract-websocket-private]: Received position response: "));

  auto raw = block_on(client->listen_positions());
  ASSERT_TRUE(raw.has_value()) << raw.error().message();
  ASSERT_TRUE(f.ws().send(1, zt_testing::WsStep::text(fixture("ws_contract_position_change.json"))));
  auto message = next(*raw);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->user_id, "5cd3f1a7b7ebc19ae9558591");
  EXPECT_EQ(message->subject, "position.change");
  EXPECT_EQ(message->data.symbol, "XBTUSDTM");
  EXPECT_EQ(f.requests().size(), 1u);  // the second listener shares the subscription

  // The inverse twin converts through its own contracts.
  FakeKucoinStream g;
  {
    std::lock_guard lock{g.ledger().mutex};
    g.ledger().after_ack = {position_frame("XBTUSDM")};
  }
  auto inverse = connect<Market::Inverse>(g.config(Exchange::KucoinInverse));
  auto inverse_positions = block_on(inverse->listen_unified_positions());
  ASSERT_TRUE(inverse_positions.has_value()) << inverse_positions.error().message();
  auto inverse_list = next(*inverse_positions);
  ASSERT_TRUE(inverse_list.has_value());
  EXPECT_EQ(inverse_list->at(0).exchange, Exchange::KucoinInverse);
  EXPECT_EQ(inverse_list->at(0).symbol, (CurrencyPair{"BTC", "USD"}));  // bitcoin is BTC on both markets
  EXPECT_EQ(inverse_list->at(0).quantity, -20.0);  // an inverse contract is 1 USD
}

// KuCoin stamps each position change ("currentTimestamp"): one older than the last told is not told over it, one
// equal in time and content is not told again, and the next newer one is told.
TEST(KucoinPrivateClient, APositionChangeOlderThanTheLastToldIsNotToldOverIt) {
  FakeKucoinStream f;
  auto client = connect<Market::Linear>(f.config(Exchange::KucoinLinear));
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  const auto change = [](std::string_view qty, std::string_view timestamp) {
    std::string text = fixture("ws_contract_position_change.json");
    text.replace(text.find(R"("currentQty": -20)"), 17, R"("currentQty": )" + std::string{qty});
    text.replace(text.find("1558506060394"), 13, timestamp);
    return zt_testing::WsStep::text(std::move(text));
  };
  ASSERT_TRUE(f.ws().wait_for_connections(1));
  for (const auto& step : {change("-20", "1558506060394"), change("-30", "1558506050394"),
                           change("-20", "1558506060394"), change("-40", "1558506070394")})
    ASSERT_TRUE(f.ws().send(1, step));
  auto told = next(*positions);
  ASSERT_TRUE(told.has_value());
  ASSERT_EQ(told->size(), 1u);
  EXPECT_EQ(told->front().quantity, -0.02);
  auto next_told = next(*positions);
  ASSERT_TRUE(next_told.has_value());
  ASSERT_EQ(next_told->size(), 1u);
  EXPECT_EQ(next_told->front().quantity, -0.04) << "an older or a repeated change was told";
}

TEST(KucoinPrivateClient, DeliversBalancesRawAndUnified) {
  zt_core::log::ScopedCapture capture;
  FakeKucoinStream f;
  {
    std::lock_guard lock{f.ledger().mutex};
    std::string unreadable = fixture("ws_account_balance.json");
    unreadable.replace(unreadable.find(R"("1545743136994")"), 15, R"("soon")");
    f.ledger().after_ack = {"not json", unreadable, fixture("ws_account_balance.json")};
  }
  auto client = connect<Market::Spot>(f.config(Exchange::KucoinSpot));
  auto balances = block_on(client->listen_unified_wallet());
  ASSERT_TRUE(balances.has_value()) << balances.error().message();
  EXPECT_EQ(f.requests().at(0).topic, "/account/balance");
  auto list = next(*balances);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<UnifiedBalance>{{Exchange::KucoinSpot, "USDT", 100.0, 88.5, 11.5, {}, {}}}));
  // A balance push that does not read is a warning; other frames ("not json", acks) pass quietly.
  const auto records = capture.sink().records();
  EXPECT_EQ(std::ranges::count_if(records, [](const zt_core::log::Record& r) {
              return r.level == zt_core::log::Level::Warn &&
                     r.message.starts_with("Failed to deserialize wallet balance changes response: ") &&
                     r.message.find(R"(invalid time "soon")") != std::string::npos;
            }),
            1);
  EXPECT_EQ(std::ranges::count_if(records, [](const zt_core::log::Record& r) {
              return r.message.find("Failed to deserialize wallet balance changes response") != std::string::npos;
            }),
            1);

  auto raw = block_on(client->listen_wallet());
  ASSERT_TRUE(raw.has_value());
  ASSERT_TRUE(f.ws().send(1, zt_testing::WsStep::text(fixture("ws_account_balance.json"))));
  auto frame = next(*raw);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->data.currency, "USDT");
  EXPECT_TRUE(capture.sink().contains("[kucoin-spot-websocket-private]: Received wallet balance changes response: "));
}

// KuCoin sends no balances when the topic is subscribed: once a reconnected stream has its subscription accepted,
// the unified wallet listener reads the spot balances back over REST, so a change made while the stream was away
// reaches the consumer without waiting for the next push. An account whose balance does not read is left out of
// the read-back alone, and the read-back is not asked again.
TEST(KucoinPrivateClient, AReconnectedWalletListenerReadsTheBalancesBack) {
  FakeKucoinStream f;
  f.rest().serve("GET", "/api/v2/symbols", fixture("http_get_api_v2_symbols.json"));
  std::string accounts = fixture("http_get_api_v1_accounts.json");
  accounts.insert(accounts.rfind(']'), R"(,{"id":"5bd6e9216d99522a52e458d6","currency":"BTC","type":"trade",)"
                                       R"("balance":"NaN","available":"1","holds":"0"})");
  f.rest().serve("GET", "/api/v1/accounts", accounts);
  auto client = connect<Market::Spot>(f.config(Exchange::KucoinSpot));
  auto balances = block_on(client->listen_unified_wallet());
  ASSERT_TRUE(balances.has_value()) << balances.error().message();
  ASSERT_TRUE(f.wait_for_requests("subscribe", 1));

  ASSERT_TRUE(f.restart(1));
  ASSERT_TRUE(f.ws().wait_for_connections(2));
  auto back = next(*balances);
  ASSERT_TRUE(back.has_value()) << "no balances read back after the reconnection";
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->at(0).exchange, Exchange::KucoinSpot);
  EXPECT_EQ(back->at(0).coin, "USDT");
  EXPECT_EQ(back->at(0).wallet_balance, 10.5);
  EXPECT_EQ(f.rest_calls("/api/v1/accounts"), 1u);
}

// Welcome, pongs and pushes are no answer: only the ack of the request's id confirms, its error refuses, and
// silence times out.
TEST(KucoinPrivateClient, OnlyTheAckOfItsIdConfirmsTheSubscription) {
  FakeKucoinStream f;
  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().refused_topics = {"/contract/positionAll"};
  }
  auto client = connect<Market::Linear>(f.config(Exchange::KucoinLinear));
  auto refused = block_on(client->listen_positions());
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("/contract/positionAll"), std::string::npos) << refused.error().message();
  EXPECT_NE(refused.error().message().find("refused"), std::string::npos) << refused.error().message();

  FakeKucoinStream s;
  {
    std::lock_guard lock{s.ledger().mutex};
    s.ledger().answer = false;
  }
  auto config = s.config(Exchange::KucoinSpot);
  config.subscription_settings.timeout = 300ms;
  auto silent = connect<Market::Spot>(std::move(config));
  ASSERT_TRUE(s.ws().send(1, zt_testing::WsStep::text(fixture("ws_account_balance.json"))));
  auto timed_out = block_on(silent->listen_unified_wallet());
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().message(),
            "Websocket client: Timeout after 300ms when subscribing to '/account/balance'");
}

TEST(KucoinPrivateClient, ReconnectsWithANewTokenAndSubscribesAgain) {
  FakeKucoinStream f;
  auto client = connect<Market::Spot>(f.config(Exchange::KucoinSpot));
  auto balances = block_on(client->listen_wallet());
  ASSERT_TRUE(balances.has_value()) << balances.error().message();
  ASSERT_TRUE(f.ws().send(1, zt_testing::WsStep::drop()));
  ASSERT_TRUE(f.ws().wait_for_connections(2));
  ASSERT_TRUE(f.wait_for_requests("subscribe", 2));
  EXPECT_EQ(f.rest_calls(kBulletPrivate), 2u);
  expect_one_token_per_connection(f);
  const auto requests = f.requests();
  EXPECT_EQ(requests.at(1).connection, 2u);
  EXPECT_EQ(requests.at(1).topic, "/account/balance");
  EXPECT_NE(requests.at(1).id, requests.at(0).id);

  ASSERT_TRUE(f.ws().send(2, zt_testing::WsStep::text(fixture("ws_account_balance.json"))));
  auto frame = next(*balances);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->data.total, 100.0);
}

// A server restarting closes its connections with 1001 "going away": the stream goes on on a new connection with
// a new token, subscribed again, along the trader's keep-reconnecting schedule, as after a drop.
TEST(KucoinPrivateClient, AServerCloseReconnectsAsADropDoes) {
  zt_core::log::ScopedCapture capture;
  FakeKucoinStream f;
  auto config = f.config(Exchange::KucoinInverse);
  config.reconnect_options.retry_delays = [] { return std::vector<zt_core::client::ws::models::Duration>{}; };
  config.reconnect_options.keep_reconnecting = zt_core::utils::BackoffPolicy{10ms, 40ms, 1h};
  auto client = connect<Market::Inverse>(std::move(config));
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  for (std::size_t closed = 1; closed <= 2; ++closed) {
    ASSERT_TRUE(f.restart(closed));
    ASSERT_TRUE(f.ws().wait_for_connections(closed + 1));
    ASSERT_TRUE(f.wait_for_requests("subscribe", closed + 1));
  }
  expect_one_token_per_connection(f);
  ASSERT_TRUE(f.ws().send(3, zt_testing::WsStep::text(position_frame("XBTUSDM"))));
  auto list = next(*positions);
  ASSERT_TRUE(list.has_value()) << "the stream ended on the server's close";
  EXPECT_EQ(list->size(), 1u);
  EXPECT_FALSE(capture.sink().contains("Websocket stream closed successfully"));
}

// KuCoin names the heartbeat with each token (pingInterval, pingTimeout): the client pings at that pace, and a
// KuCoin whose application stops answering while its socket still answers websocket pings is left within
// interval + timeout, on a new connection with a new token. A subscription KuCoin refuses on that connection is
// said quoting its error and tried on the next one; the next push then arrives.
TEST(KucoinPrivateClient, PingsAtTheNamedPaceLeavesAPeerWithoutPongsAndRetriesARefusedResubscription) {
  zt_core::log::ScopedCapture capture{"zt_core::client::ws", zt_core::log::Level::Info};
  FakeKucoinStream f;
  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().ping_interval_ms = 30;
    f.ledger().ping_timeout_ms = 40;
  }
  auto config = f.config(Exchange::KucoinLinear);
  config.heartbeat_settings = zt_core::client::ws::models::HeartbeatSettings{
      zt_core::client::ws::models::Retries::of(1), 10ms, 1s, 60s, 3};
  config.reconnect_options.keep_reconnecting = zt_core::utils::BackoffPolicy{10ms, 40ms, 1h};
  auto client = connect<Market::Linear>(std::move(config));
  auto positions = block_on(client->listen_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  const auto pings = [](const zt_testing::WsConnectionRecord& c) {
    const auto messages = c.messages();
    return std::count_if(messages.begin(), messages.end(),
                         [](const std::string& m) { return m.find(R"("type":"ping")") != std::string::npos; });
  };
  // Answered: kept, and pinged every 30 ms rather than every minute.
  ASSERT_TRUE(f.ws().wait_for([&](const zt_testing::FakeWsServer& ws) { return pings(ws.connections()[0]) >= 6; }));
  EXPECT_EQ(f.ws().connections().size(), 1u);

  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().answer_pings = false;
    f.ledger().refuse_again = true;
  }
  ASSERT_TRUE(f.ws().wait_for_connections(2));
  EXPECT_TRUE(zt_testing::wait_until([&] {
    return capture.sink().contains("no message, not even the answer to a ping, for 70ms: the peer is taken for gone");
  }));
  EXPECT_TRUE(zt_testing::wait_until([&] {
    return capture.sink().contains("After a reconnection the exchange refused the subscription to topic "
                                   "'/contract/positionAll': {\"id\":\"");
  }));
  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().answer_pings = true;
    f.ledger().refuse_again = false;
  }
  ASSERT_TRUE(zt_testing::wait_until([&] { return capture.sink().contains("Subscribed again to topic '/contract/positionAll'"); }));
  const std::size_t last = f.ws().connections().size();
  ASSERT_TRUE(f.ws().send(last, zt_testing::WsStep::text(position_frame("XBTUSDTM"))));
  EXPECT_TRUE(next(*positions).has_value());
  expect_one_token_per_connection(f);
}

// The first listener leaving keeps the subscription for the others; the last one unsubscribes it.
TEST(KucoinPrivateClient, ListenersShareTheSubscriptionUntilTheLastLeaves) {
  FakeKucoinStream f;
  auto client = connect<Market::Spot>(f.config(Exchange::KucoinSpot));
  auto first = block_on(client->listen_unified_wallet());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = block_on(client->listen_wallet());
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(f.requests().size(), 1u);

  { auto dropped = std::move(*first); }
  EXPECT_FALSE(f.ws().wait_for(
      [&](const zt_testing::FakeWsServer&) {
        return std::ranges::any_of(f.requests(), [](const Request& r) { return r.type == "unsubscribe"; });
      },
      300ms));
  ASSERT_TRUE(f.ws().send(1, zt_testing::WsStep::text(fixture("ws_account_balance.json"))));
  ASSERT_TRUE(next(*second).has_value());

  { auto dropped = std::move(*second); }
  ASSERT_TRUE(f.wait_for_requests("unsubscribe", 1));
  EXPECT_EQ(f.requests().back().topic, "/account/balance");
}

// A client dropped with its listener while KuCoin's stream is unreachable asks for no further token, although its
// retries and its unsubscription's time-out are far from spent.
TEST(KucoinPrivateClient, ADroppedClientAsksForNoFurtherToken) {
  FakeKucoinStream f;
  auto config = f.config(Exchange::KucoinSpot);
  config.reconnect_options.retry_delays = [] {
    return std::vector<zt_core::client::ws::models::Duration>(1000, 10ms);
  };
  config.subscription_settings.timeout = 30s;
  auto client = connect<Market::Spot>(std::move(config));
  auto balances = block_on(client->listen_wallet());
  ASSERT_TRUE(balances.has_value()) << balances.error().message();
  f.ws().stop();  // every reconnection is granted its token, then refused its connection
  ASSERT_TRUE(zt_testing::wait_until([&] { return f.rest_calls(kBulletPrivate) >= 3; }));

  { auto dropped = std::move(*balances); }
  client.reset();
  const auto quiet_for = [&f](std::chrono::milliseconds stretch) {
    const std::size_t seen = f.rest_calls(kBulletPrivate);
    return !zt_testing::wait_until([&] { return f.rest_calls(kBulletPrivate) > seen; }, stretch);
  };
  EXPECT_TRUE(zt_testing::wait_until([&] { return quiet_for(200ms); }, 3s)) << "tokens are still asked for";
  EXPECT_TRUE(quiet_for(300ms));
}

// A refused, unreadable or empty token reply fails the attempt: no connection is made to a URL of error text.
TEST(KucoinPrivateClient, AFailedTokenRequestFailsTheAttempt) {
  zt_core::log::ScopedCapture capture;
  struct Case {
    std::string name;
    zt_testing::FakeReply reply;
    std::string text;
  };
  const std::vector<Case> cases{
      {"refused", kucoin_spot_test::kucoin_error("400003", "KC-API-KEY not exists", 401),
       "Unable to fetch bullet from Kucoin: "},
      {"unreadable", zt_testing::FakeReply::json(R"({"code":"200000","data":{"token":"t"}})"),
       "Unable to parse bullet response from Kucoin: "},
      {"no server", zt_testing::FakeReply::json(R"({"code":"200000","data":{"token":"t","instanceServers":[]}})"),
       "Unable to parse bullet response from Kucoin: the reply names no instance server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKucoinStream f;
    f.rest().on("POST", std::string{kBulletPrivate},
                [reply = c.reply](const zt_testing::RecordedRequest&) { return reply; });
    auto client = block_on(private_::Client<Market::Spot>::create(f.config(Exchange::KucoinSpot)));
    ASSERT_FALSE(client.has_value());
    EXPECT_TRUE(capture.sink().contains(c.text));
    EXPECT_TRUE(f.ws().upgrades().empty());
    EXPECT_EQ(f.rest_calls(kBulletPrivate), 4u);  // the first attempt and the options' three retries
  }
}

TEST(KucoinPrivateClient, TheListenerFactoriesBuildTheKucoinClients) {
  using zt_exchanges::client::Client;
  EXPECT_TRUE(Client::serves_positions(Exchange::KucoinLinear));
  EXPECT_TRUE(Client::serves_positions(Exchange::KucoinInverse));
  EXPECT_TRUE(Client::serves_wallet(Exchange::KucoinSpot));
  EXPECT_FALSE(Client::serves_positions(Exchange::KucoinSpot));
  for (const Exchange exchange : {Exchange::KucoinLinear, Exchange::KucoinInverse}) {
    SCOPED_TRACE(to_string(exchange));
    FakeKucoinStream f;
    auto c = f.config(exchange);
    auto listener = block_on(Client::unified_position_listener(c.credentials, "desk-1", c.subscription_settings,
                                                               c.reconnect_options, c.heartbeat_settings, c.cache));
    ASSERT_TRUE(listener.has_value()) << listener.error().to_string();
    EXPECT_EQ((*listener)->exchange(), exchange);
    EXPECT_EQ((*listener)->client_id(), "desk-1");
    auto positions = block_on((*listener)->listen_unified_positions());
    ASSERT_TRUE(positions.has_value()) << positions.error().message();
  }
  FakeKucoinStream w;
  auto c = w.config(Exchange::KucoinSpot);
  auto wallet = block_on(Client::unified_wallet_listener(c.credentials, std::nullopt, c.subscription_settings,
                                                         c.reconnect_options, c.heartbeat_settings, c.cache));
  ASSERT_TRUE(wallet.has_value()) << wallet.error().to_string();
  EXPECT_EQ((*wallet)->client_id(), "kucoin-spot-websocket-private");
  auto balances = block_on((*wallet)->listen_unified_wallet());
  ASSERT_TRUE(balances.has_value()) << balances.error().message();
}

}  // namespace
}  // namespace kucoin_ws_test
