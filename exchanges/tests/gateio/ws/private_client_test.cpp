// The Gate.io private stream clients of the three markets against the fake private stream: construction (REST
// first, then the connection, the heartbeat as its first frame), signed subscriptions with their confirmation or
// refusal, a push right behind the confirmation, the unified conversion, reconnection with the subscriptions
// sent again, listeners sharing a subscription, the polled wallet ending with its receiver, the listener
// factories' rows, and no key, secret or signature in any log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "gateio/ws/fake_private_stream.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace gateio_private_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::block_on;
using zt_core::client::ws::Frame;
using zt_core::domain::exchanges::common::WebsocketError;
template <Market M>
using Client = private_::Client<M>;

template <Market M>
std::unique_ptr<Client<M>> connect(private_::WsClientConfig config) {
  auto client = block_on(Client<M>::create(std::move(config)));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().to_string());
  return std::move(*client);
}

template <class T>
std::optional<T> next(zt_core::sync::mpsc::Receiver<T>& rx, std::chrono::milliseconds limit = 5s) {
  auto item = block_on(zt_core::with_timeout(limit, rx.recv()));
  if (!item || !*item) return std::nullopt;
  return std::move(**item);
}

// The USDT-settled fixture's push, of another contract and mode.
std::string futures_push(std::string_view contract, std::string_view mode = "single", std::string_view size = "-30") {
  std::string text = fixture("ws_futures_usdt_positions.json");
  const auto replace = [&](std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
  };
  replace(R"("contract": "BTC_USDT")", R"("contract": ")" + std::string{contract} + "\"");
  replace(R"("mode": "single")", R"("mode": ")" + std::string{mode} + "\"");
  replace(R"("size": -30)", R"("size": )" + std::string{size});
  return text;
}

struct MarketCase {
  Market market;
  std::string path;              // of the stream
  std::string name;              // the default client id
  std::string channel, payload;  // of the position subscription
  std::string push;              // a position push of one of the market's contracts
};

std::vector<MarketCase> market_cases() {
  return {
      {Market::Linear, "/v4/ws/usdt", "gateio-linear_contract-websocket-private", "futures.positions", "!all",
       fixture("ws_futures_usdt_positions.json")},
      {Market::Inverse, "/v4/ws/btc", "gateio-inverse_contract-websocket-private", "futures.positions",
       "1667201533 !all", futures_push("BTC_USD", "dual_long", "7")},
      // Gate.io documents options.positions with the user id first, as the BTC-settled positions.
      {Market::Option, "/v4/ws", "gateio-option-websocket-private", "options.positions", "1667201533 !all",
       fixture("ws_options_positions.json")},
  };
}

template <class F>
void for_each_market(F&& f) {
  const auto cases = market_cases();
  f.template operator()<Market::Linear>(cases[0]);
  f.template operator()<Market::Inverse>(cases[1]);
  f.template operator()<Market::Option>(cases[2]);
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
  return out;
}

bool is_heartbeat(const std::string& text, Market market = Market::Linear) {
  return text.starts_with(R"({"channel":")" + std::string{private_::row(market).ping} + R"(","time":)");
}

TEST(GateIoPrivateClient, LoadsItsContractsThenConnectsWithTheHeartbeat) {
  for_each_market([&]<Market M>(const MarketCase& c) {
    SCOPED_TRACE(c.name);
    FakePrivateStream f{M};
    auto client = connect<M>(f.config());
    ASSERT_TRUE(f.ws().wait_for([](const zt_testing::FakeWsServer& s) {
      return !s.connections().empty() && s.connections().front().first_message().has_value();
    }));
    EXPECT_EQ(f.ws().connections().at(0).target, c.path);
    EXPECT_TRUE(is_heartbeat(*f.ws().connections().at(0).first_message(), M));
    EXPECT_EQ(client->client_id(), c.name);
    EXPECT_EQ(client->exchange(), private_::row(M).exchange);
    EXPECT_EQ(*block_on(client->base_url()), f.ws().url() + c.path);
    EXPECT_EQ(client->debug(), "Client { endpoint: \"" + f.ws().url() + c.path + "\" }");
    const private_::ClientState& state = client->state();
    EXPECT_FALSE(state.unified_symbol_info.empty());
    if constexpr (M == Market::Linear) {
      EXPECT_EQ(f.rest_calls("/api/v4/futures/usdt/contracts"), 2u);  // the REST client's and the fresh list
      EXPECT_EQ(state.linear_contracts.at("ETH_USDT").quanto_multiplier, 0.01);
    } else if constexpr (M == Market::Inverse) {
      EXPECT_EQ(f.rest_calls("/api/v4/futures/btc/contracts/"), 1u);
      EXPECT_EQ(f.rest_calls("/api/v4/account/detail"), 1u);
      EXPECT_EQ(state.user_id, "1667201533");
    } else {
      EXPECT_EQ(f.rest_calls("/api/v4/options/contracts"), 3u);
      EXPECT_EQ(state.option_contracts.size(), 3u);
      EXPECT_EQ(f.rest_calls("/api/v4/account/detail"), 1u);
      EXPECT_EQ(state.user_id, "1667201533");
    }
  });

  // A given name is kept, even an empty one; the options stream keeps its slash on the test network.
  FakePrivateStream o{Market::Option};
  auto named = o.config();
  named.client_id = "";
  named.environment = Environment::Testnet;
  auto testnet = connect<Market::Option>(std::move(named));
  EXPECT_EQ(testnet->client_id(), "");
  ASSERT_TRUE(o.ws().wait_for_connections(1));
  EXPECT_EQ(o.ws().connections().at(0).target, "/v4/ws/");
}

// The REST side comes first: when it fails, no connection is ever opened.
TEST(GateIoPrivateClient, RefusesDemoAndOpensNothingWhenTheRestSideFails) {
  FakePrivateStream f{Market::Linear};
  auto demo = f.config();
  demo.environment = Environment::Demo;
  auto refused = block_on(Client<Market::Linear>::create(std::move(demo)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "Failed to construct base url: not implemented: Demo environment is not supported on GateIO");

  f.rest().serve("GET", "/api/v4/futures/usdt/contracts", "{}");
  auto unreadable = block_on(Client<Market::Linear>::create(f.config()));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(std::holds_alternative<WebsocketError::Unknown>(unreadable.error().variant()));
  EXPECT_NE(unreadable.error().to_string().find("Unable to parse order: "), std::string::npos)
      << unreadable.error().to_string();

  // BTC-settled positions are subscribed by the account's id: without it there is no client.
  FakePrivateStream b{Market::Inverse};
  b.rest().on("GET", "/api/v4/account/detail",
              [](const zt_testing::RecordedRequest&) { return gateio_test::gateio_error("FORBIDDEN", "no access", 403); });
  auto anonymous = block_on(Client<Market::Inverse>::create(b.config()));
  ASSERT_FALSE(anonymous.has_value());
  EXPECT_TRUE(anonymous.error().to_string().starts_with(
      "Unknown: Gate.io BTC-settled positions are subscribed by the account's user id, which could not be read: "))
      << anonymous.error().to_string();
  FakePrivateStream p{Market::Option};
  p.rest().on("GET", "/api/v4/account/detail",
              [](const zt_testing::RecordedRequest&) { return gateio_test::gateio_error("FORBIDDEN", "no access", 403); });
  auto nameless = block_on(Client<Market::Option>::create(p.config()));
  ASSERT_FALSE(nameless.has_value());
  EXPECT_TRUE(nameless.error().to_string().starts_with(
      "Unknown: Gate.io options positions are subscribed by the account's user id, which could not be read: "))
      << nameless.error().to_string();
  EXPECT_EQ(f.ws().connections().size() + b.ws().connections().size() + p.ws().connections().size(), 0u);
  // The id reads as a JSON number or as numeric text.
  FakePrivateStream t{Market::Inverse};
  t.rest().serve("GET", "/api/v4/account/detail", R"({"user_id":"1667201533","tier":"2"})");
  auto texted = block_on(Client<Market::Inverse>::create(t.config()));
  ASSERT_TRUE(texted.has_value()) << texted.error().to_string();
  EXPECT_EQ((*texted)->state().user_id, "1667201533");

  // A stream it cannot reach fails as the websocket client's error.
  FakePrivateStream o{Market::Option};
  o.ws().stop();
  auto once = o.config();
  once.reconnect.exit_if_first_connect_fails = true;
  auto unreachable = block_on(Client<Market::Option>::create(std::move(once)));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().to_string().starts_with("Websocket client: Websocket error: "))
      << unreachable.error().to_string();
}

// Each market's signed request, confirmed by its reply; the push right behind the confirmation is the first
// update of the stream.
TEST(GateIoPrivateClient, SubscribesSignedAndDeliversThePushBehindTheConfirmation) {
  zt_core::log::ScopedCapture capture;
  std::vector<std::string> signatures;
  for_each_market([&]<Market M>(const MarketCase& c) {
    SCOPED_TRACE(c.name);
    FakePrivateStream f{M};
    {
      std::lock_guard lock{f.ledger().mutex};
      f.ledger().after_reply = {c.push};
    }
    auto client = connect<M>(f.config());
    auto positions = block_on(client->listen_unified_positions());
    ASSERT_TRUE(positions.has_value()) << positions.error().message();
    EXPECT_TRUE(f.failures().empty()) << joined(f.failures());
    const auto accepted = f.accepted();
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].channel, c.channel);
    EXPECT_EQ(joined(accepted[0].payload), c.payload);
    signatures.push_back(accepted[0].sign);

    auto list = next(*positions);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    const UnifiedPosition& p = list->front();
    EXPECT_EQ(p.exchange, private_::row(M).exchange);
    if constexpr (M == Market::Linear) {
      EXPECT_EQ(p.symbol, (CurrencyPair{"BTC", "USDT"}));
      EXPECT_DOUBLE_EQ(p.quantity, 0.003);  // 30 contracts of 0.0001
      EXPECT_DOUBLE_EQ(p.value, 0.003 * 40000.5);
      EXPECT_EQ(p.position_side, PositionSide::OneWayShort);
    } else if constexpr (M == Market::Inverse) {
      EXPECT_EQ(p.symbol, (CurrencyPair{"BTC", "USD"}));
      EXPECT_EQ(p.quantity, 7.0);
      EXPECT_EQ(p.position_side, PositionSide::HedgeLong);
    } else {
      EXPECT_EQ(p.symbol, (CurrencyPair{"BTC", "USDT-20240628-60000-C"}));
      EXPECT_DOUBLE_EQ(p.quantity, 0.03);  // 3 contracts of 0.01
      EXPECT_EQ(p.position_side, PositionSide::OneWayLong);
      EXPECT_EQ(p.leverage, 1.0);
    }
  });
  for (const std::string& line : capture.sink().texts()) {
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    for (const std::string& signature : signatures) EXPECT_EQ(line.find(signature), std::string::npos) << line;
  }
}

// Pushes, heartbeat replies and unanswered requests never confirm; a refusal fails the listener.
TEST(GateIoPrivateClient, OnlyItsOwnReplyConfirmsTheSubscription) {
  FakePrivateStream f{Market::Linear};
  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().refused_channels = {"futures.positions"};
  }
  auto client = connect<Market::Linear>(f.config());
  auto refused = block_on(client->listen_unified_positions());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("Websocket client: Subscription to 'positions' was refused: "))
      << refused.error().message();

  FakePrivateStream s{Market::Linear};
  {
    std::lock_guard lock{s.ledger().mutex};
    s.ledger().answer = false;
  }
  auto config = s.config();
  config.subscription.timeout = 300ms;
  config.heartbeat = zt_core::client::ws::models::HeartbeatSettings{};
  config.heartbeat->period = 20ms;
  config.heartbeat->interval = 1ms;
  auto silent = connect<Market::Linear>(std::move(config));
  ASSERT_TRUE(s.ws().send(1, WsStep::text(fixture("ws_futures_usdt_positions.json"))));
  auto timed_out = block_on(silent->listen_positions());
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().message(), "Websocket client: Timeout after 300ms when subscribing to 'positions'");
  EXPECT_GE(s.ws().connections().at(0).count(WsFrame::Kind::Ping), 1u);
}

TEST(GateIoPrivateClient, ReconnectsAndSubscribesAgainWithAFreshSignature) {
  FakePrivateStream f{Market::Inverse};
  auto client = connect<Market::Inverse>(f.config());
  auto positions = block_on(client->listen_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  ASSERT_TRUE(f.ws().send(1, WsStep::drop()));
  ASSERT_TRUE(f.ws().wait_for_connections(2));
  ASSERT_TRUE(f.wait_for_requests(2, "subscribe", 1));
  EXPECT_TRUE(is_heartbeat(*f.ws().connections().at(1).first_message(), Market::Inverse));
  ASSERT_TRUE(zt_testing::wait_until([&] { return f.accepted().size() == 2; }));
  EXPECT_TRUE(f.failures().empty()) << joined(f.failures());
  EXPECT_EQ(joined(f.accepted()[1].payload), "1667201533 !all");

  ASSERT_TRUE(f.ws().send(2, WsStep::text(futures_push("BTC_USD", "single", "-4"))));
  auto frame = next(*positions);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->data->read.at(0).size, -4.0);
}

// A server restarting closes its connections with 1001 "going away": the stream goes on on a new connection,
// subscribed again, along the trader's keep-reconnecting schedule, as after a drop.
TEST(GateIoPrivateClient, AServerCloseReconnectsAsADropDoes) {
  for_each_market([&]<Market M>(const MarketCase& c) {
    SCOPED_TRACE(c.name);
    zt_core::log::ScopedCapture capture;
    FakePrivateStream f{M};
    auto config = f.config();
    config.reconnect.retry_delays = [] { return std::vector<zt_core::client::ws::models::Duration>{}; };
    config.reconnect.keep_reconnecting = zt_core::utils::BackoffPolicy{10ms, 40ms, 1h};
    auto client = connect<M>(std::move(config));
    auto positions = block_on(client->listen_unified_positions());
    ASSERT_TRUE(positions.has_value()) << positions.error().message();
    for (std::size_t closed = 1; closed <= 2; ++closed) {
      ASSERT_TRUE(f.restart(closed));
      ASSERT_TRUE(f.ws().wait_for_connections(closed + 1));
      ASSERT_TRUE(f.wait_for_requests(closed + 1, "subscribe", 1));
    }
    ASSERT_TRUE(zt_testing::wait_until([&] { return f.accepted().size() == 3; }));
    ASSERT_TRUE(f.ws().send(3, WsStep::text(c.push)));
    // The two-position lists read back after the reconnections may come first (not on BTC-settled futures, whose
    // positions are read over no REST route).
    auto list = next(*positions);
    while (list && list->size() == 2) list = next(*positions);
    ASSERT_TRUE(list.has_value()) << "the stream ended on the server's close";
    EXPECT_EQ(list->size(), 1u);
    EXPECT_FALSE(capture.sink().contains("Websocket stream closed successfully"));
    EXPECT_TRUE(capture.sink().contains("the peer closed the connection with code 1001: reconnecting"));
  });
}

// Gate.io sends no positions when the channel is subscribed: once a reconnected stream has its subscription
// accepted, the unified listener reads the positions back over REST, so a change made while the stream was away
// reaches the consumer without waiting for the next push.
TEST(GateIoPrivateClient, AReconnectedListenerReadsThePositionsBack) {
  FakePrivateStream f{Market::Linear};
  auto size = std::make_shared<std::atomic<int>>(20);
  f.rest().on("GET", "/api/v4/futures/usdt/positions", [size](const zt_testing::RecordedRequest& r) {
    if (gateio_test::FakeGateIo::query_value(r.query, "offset") != "0") return zt_testing::FakeReply::json("[]");
    return zt_testing::FakeReply::json(zt_testing::replaced(fixture("http_get_api_v4_futures_usdt_positions.json"),
                                                            R"("size": -20)",
                                                            R"("size": -)" + std::to_string(size->load())));
  });
  auto client = connect<Market::Linear>(f.config());
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  ASSERT_TRUE(zt_testing::wait_until([&] { return f.accepted().size() == 1; }));

  std::vector<double> read_back;
  for (std::size_t closed = 1; closed <= 2; ++closed) {
    if (closed == 2) *size = 90;  // moved while the stream is away
    ASSERT_TRUE(f.restart(closed));
    ASSERT_TRUE(f.ws().wait_for_connections(closed + 1));
    auto back = next(*positions);
    ASSERT_TRUE(back.has_value()) << "no positions read back after reconnection " << closed;
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ(back->at(0).symbol.to_string(), "BTC/USDT");
    read_back.push_back(back->at(0).quantity);
    EXPECT_EQ(f.accepted().size(), closed + 1);  // read once the subscription sent again was accepted
  }
  EXPECT_DOUBLE_EQ(read_back.at(1), read_back.at(0) * 4.5);
}

// Gate.io refusing the subscription sent again after a restart (a reply with an "error" object): said quoting
// Gate.io, tried again on a new connection, and only then is the stream back; the next push arrives. A Gate.io
// whose application stops answering "futures.ping" while its socket still answers websocket pings is left.
TEST(GateIoPrivateClient, ARefusedResubscriptionIsTriedAgainAndAMissingPongIsSilence) {
  zt_core::log::ScopedCapture capture{"zt_core::client::ws", zt_core::log::Level::Info};
  FakePrivateStream f{Market::Linear};
  auto config = f.config();
  config.reconnect.retry_delays = [] { return std::vector<zt_core::client::ws::models::Duration>{}; };
  config.reconnect.keep_reconnecting = zt_core::utils::BackoffPolicy{10ms, 40ms, 1h};
  auto back = std::make_shared<std::atomic<int>>(0);
  config.reconnect.on_connect_callback = [back] { ++*back; };
  config.heartbeat = zt_core::client::ws::models::HeartbeatSettings{
      zt_core::client::ws::models::Retries::of(1), 10ms, 1s, 30ms, 3};
  auto client = connect<Market::Linear>(std::move(config));
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  ASSERT_EQ(back->load(), 1);

  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().refuse_again = true;
  }
  ASSERT_TRUE(f.restart(1));
  ASSERT_TRUE(f.ws().wait_for_connections(3));
  EXPECT_TRUE(zt_testing::wait_until([&] {
    return capture.sink().contains("After a reconnection the exchange refused the subscription to topic 'positions': ") &&
           capture.sink().contains("\"error\":{\"code\":2,\"message\":\"server busy, try again\"}");
  }));
  EXPECT_EQ(back->load(), 1);
  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().refuse_again = false;
  }
  ASSERT_TRUE(zt_testing::wait_until([&] { return back->load() == 2; }));
  auto read_back = next(*positions);  // the account's two positions, read once the stream is back
  ASSERT_TRUE(read_back.has_value());
  EXPECT_EQ(read_back->size(), 2u);
  const std::size_t last = f.ws().connections().size();
  ASSERT_TRUE(f.ws().send(last, WsStep::text(market_cases().at(0).push)));
  auto list = next(*positions);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 1u);

  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().answer_pings = false;
  }
  ASSERT_TRUE(f.ws().wait_for_connections(last + 1));
  EXPECT_TRUE(zt_testing::wait_until([&] {
    return capture.sink().contains("no message, not even the answer to a ping, for 90ms: the peer is taken for gone");
  }));
}

// A push naming a contract the client did not load loses that position only, with a warning naming it.
TEST(GateIoPrivateClient, APositionOfAnUnknownContractIsDroppedAlone) {
  zt_core::log::ScopedCapture capture;
  FakePrivateStream f{Market::Linear};
  auto client = connect<Market::Linear>(f.config());
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  ASSERT_TRUE(f.push_with_unknown_contract(1, "NEWCOIN_USDT"));
  auto list = next(*positions);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().symbol, (CurrencyPair{"BTC", "USDT"}));
  EXPECT_TRUE(capture.sink().contains(
      "[gateio-linear_contract-websocket-private]: position of \"NEWCOIN_USDT\" left out: Cannot find symbol info "
      "for NEWCOIN_USDT in exchange gate_io_linear"));
  EXPECT_FALSE(capture.sink().contains("dropping a stream message that did not convert"));

  // A positions push that does not read is a warning in every market, never a debug line; other frames pass.
  for (const Market market : {Market::Linear, Market::Inverse, Market::Option}) {
    const std::string channel = std::string{private_::row(market).prefix} + "positions";
    const std::string unreadable =
        R"({"time":1,"time_ms":1,"channel":")" + channel + R"(","event":"update","result":{"contract":1}})";
    if (market == Market::Option)
      EXPECT_FALSE(private_::read_option_frame(Frame::text(unreadable)).has_value());
    else
      EXPECT_FALSE(private_::read_futures_frame(Frame::text(unreadable), market).has_value());
    const auto records = capture.sink().records();
    EXPECT_TRUE(std::ranges::any_of(records, [&](const zt_core::log::Record& r) {
      return r.level == zt_core::log::Level::Warn &&
             r.target == std::string{private_::row(market).module} + "::private::position_listener" &&
             r.message.starts_with("Failed to read a position push: ");
    }));
  }
  const std::size_t warned = capture.sink().texts().size();
  EXPECT_FALSE(
      private_::read_futures_frame(Frame::text(reply("futures.positions", "subscribe")), Market::Linear));
  EXPECT_FALSE(
      private_::read_futures_frame(Frame::text(R"({"channel":"futures.pong","event":""})"), Market::Linear));
  EXPECT_EQ(capture.sink().texts().size(), warned);
}

// The first listener leaving keeps the subscription for the others; the last one unsubscribes it.
TEST(GateIoPrivateClient, ListenersShareTheSubscriptionUntilTheLastLeaves) {
  FakePrivateStream f{Market::Option};
  auto client = connect<Market::Option>(f.config());
  auto first = block_on(client->listen_unified_positions());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = block_on(client->listen_positions());
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(f.requests(1, "subscribe").size(), 1u);

  { auto dropped = std::move(*first); }
  EXPECT_FALSE(f.wait_for_requests(1, "unsubscribe", 1, 300ms));
  ASSERT_TRUE(f.ws().send(1, WsStep::text(fixture("ws_options_positions.json"))));
  auto frame = next(*second);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->channel, "options.positions");

  { auto dropped = std::move(*second); }
  ASSERT_TRUE(f.wait_for_requests(1, "unsubscribe", 1));
  EXPECT_TRUE(f.requests(1, "unsubscribe").at(0).starts_with(R"({"channel":"options.positions","event":"unsubscribe")"));
}

// The wallet of USDT-settled futures is the futures account ("Query futures account", GET
// /futures/{settle}/accounts, Gate.io's documented reply), never the spot cross-margin account.
TEST(GateIoPrivateClient, TheWalletIsPolledUntilItsReceiverIsDropped) {
  zt_core::log::ScopedCapture capture;
  constexpr std::string_view kAccount = "/api/v4/futures/usdt/accounts";
  FakePrivateStream f{Market::Linear};
  auto config = f.config();
  config.wallet_poll_period = 40ms;
  auto client = connect<Market::Linear>(std::move(config));
  auto wallet = block_on(client->listen_unified_wallet());
  ASSERT_TRUE(wallet.has_value()) << wallet.error().message();
  auto balances = next(*wallet);
  ASSERT_TRUE(balances.has_value());
  ASSERT_EQ(balances->size(), 1u);
  const UnifiedBalance& usdt = balances->front();
  EXPECT_EQ(usdt.exchange, Exchange::GateIoLinear);
  EXPECT_EQ(usdt.coin, "USDT");
  EXPECT_EQ(usdt.wallet_balance, 9707.803567115145);
  EXPECT_EQ(usdt.available_balance, 9669.091377934145);
  EXPECT_EQ(usdt.initial_margin, 38.712189181);  // position margin and order margin
  EXPECT_EQ(f.rest_calls("/api/v4/margin/cross/accounts"), 0u);
  ASSERT_GE(f.rest_calls(kAccount), 1u);
  for (const auto& request : f.rest().requests())
    if (request.path == kAccount) EXPECT_NE(request.header("SIGN"), std::nullopt);  // a signed request
  ASSERT_TRUE(next(*wallet).has_value());  // and again a period later

  // A failing query sends nothing and says why; the next success comes through.
  f.rest().serve("GET", std::string{kAccount}, R"({"label":"SERVER_ERROR","message":"busy"})", 500);
  ASSERT_TRUE(zt_testing::wait_until([&] {
    return capture.sink().contains("[gateio-linear_contract-websocket-private]: Failed to receive unified wallet "
                                   "response from restful loop due to ");
  }));
  f.rest().serve("GET", std::string{kAccount}, fixture("http_get_api_v4_futures_usdt_accounts_documented.json"));
  while (auto more = wallet->try_recv()) {}
  ASSERT_TRUE(next(*wallet).has_value());

  { auto dropped = std::move(*wallet); }
  const std::size_t polls = f.rest_calls(kAccount);
  // One may be in flight.
  EXPECT_FALSE(zt_testing::wait_until([&] { return f.rest_calls(kAccount) > polls + 1; }, 400ms));
}

TEST(GateIoPrivateClient, TheListenerFactoriesBuildTheGateIoClients) {
  using zt_exchanges::client::Client;
  EXPECT_TRUE(Client::serves_wallet(Exchange::GateIoLinear));
  EXPECT_FALSE(Client::serves_wallet(Exchange::GateIoInverse));
  EXPECT_FALSE(Client::serves_wallet(Exchange::GateIoOption));
  zt_core::client::ws::models::SubscriptionSettings settings;
  settings.timeout = 2s;
  for (const MarketCase& c : market_cases()) {
    const Exchange exchange = private_::row(c.market).exchange;
    SCOPED_TRACE(to_string(exchange));
    EXPECT_TRUE(Client::serves_positions(exchange));
    FakePrivateStream f{c.market};
    auto credentials = ExchangeCredentials::from_exchange_public(exchange, Environment::Mainnet, std::string{kKey},
                                                                 std::string{kSecret});
    auto listener = block_on(Client::unified_position_listener(credentials, "desk-1", settings, {}, {},
                                                               f.config().cache));
    ASSERT_TRUE(listener.has_value()) << listener.error().to_string();
    EXPECT_EQ((*listener)->exchange(), exchange);
    EXPECT_EQ((*listener)->client_id(), "desk-1");
    auto positions = block_on((*listener)->listen_unified_positions());
    ASSERT_TRUE(positions.has_value()) << positions.error().message();
    EXPECT_TRUE(f.failures().empty()) << joined(f.failures());
  }
  FakePrivateStream w{Market::Linear};
  auto wallet = block_on(Client::unified_wallet_listener(
      ExchangeCredentials::from_exchange_public(Exchange::GateIoLinear, Environment::Mainnet, std::string{kKey},
                                                std::string{kSecret}),
      std::nullopt, settings, {}, {}, w.config().cache));
  ASSERT_TRUE(wallet.has_value()) << wallet.error().to_string();
  EXPECT_EQ((*wallet)->client_id(), "gateio-linear_contract-websocket-private");
  auto balances = block_on((*wallet)->listen_unified_wallet());
  ASSERT_TRUE(balances.has_value());
  EXPECT_TRUE(next(*balances).has_value());
}

}  // namespace
}  // namespace gateio_private_test
