// The OKX private stream clients of the three markets against the fake private stream: construction (instruments
// first, then the connection and its login), the position subscription with its confirmation or refusal, the
// snapshot pushed right behind the confirmation, the unified conversion (a position that does not convert left
// out), reconnection with a fresh login and the subscription again, listeners sharing a subscription, the end of
// the stream, the listener factories' rows, and no credential in any log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <future>

#include "okx/ws/fake_private_stream.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_testing/support.hpp"

namespace okx_private_test {
namespace {

using namespace zt_core::domain::exchanges::entities;
using zt_core::block_on;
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

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : " | ") + item;
  return out;
}

// The market fixture's push with its first position's "instId" and "pos" replaced.
std::string push(Market market, std::string_view inst_id, std::string_view size) {
  std::string text = fixture(market == Market::Option ? "ws_positions_option.json" : "ws_positions_swap.json");
  const auto replace = [&](std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
  };
  const std::string fixture_id = market == Market::Option ? "BTC-USD-240329-50000-C" : "BTC-USDT-SWAP";
  replace(R"("instId": ")" + fixture_id + "\"", R"("instId": ")" + std::string{inst_id} + "\"");
  const std::string fixture_size = market == Market::Option ? R"("pos": "-4")" : R"("pos": "-3")";
  replace(fixture_size, R"("pos": ")" + std::string{size} + "\"");
  return text;
}

// Several pushes' positions in one.
std::string merged(const std::vector<std::string>& pushes) {
  std::string out = pushes.front().substr(0, pushes.front().rfind(']'));
  for (std::size_t i = 1; i < pushes.size(); ++i) {
    const std::string& p = pushes[i];
    const std::size_t open = p.find('[', p.find("\"data\""));
    out += "," + p.substr(open + 1, p.rfind(']') - open - 1);
  }
  return out + "]}";
}

struct MarketCase {
  Market market;
  std::string name;       // the default client id
  std::string inst_type;  // of the subscription
  std::string inst_id;    // a known instrument
  CurrencyPair symbol;    // its unified symbol
  double quantity;        // of the fixture's position
};

std::vector<MarketCase> market_cases() {
  return {
      {Market::Linear, "okx-linear_contract-websocket-private", "SWAP", "BTC-USDT-SWAP", {"BTC", "USDT"}, -0.03},
      // 3 contracts of 100 USD: the inverse client's orders take USD.
      {Market::Inverse, "okx-inverse_contract-websocket-private", "SWAP", "BTC-USD-SWAP", {"BTC", "USD"}, -300.0},
      {Market::Option, "okx-option-websocket-private", "OPTION", "BTC-USD-240329-50000-C",
       {"BTC", "USD-240329-50000-C"}, 0.4},
  };
}

template <class F>
void for_each_market(F&& f) {
  const auto cases = market_cases();
  f.template operator()<Market::Linear>(cases[0]);
  f.template operator()<Market::Inverse>(cases[1]);
  f.template operator()<Market::Option>(cases[2]);
}

std::string subscribe_frame(std::string_view op, const MarketCase& c) {
  return R"({"args":[{"channel":"positions","instType":")" + c.inst_type + R"("}],"op":")" + std::string{op} +
         R"("})";
}

TEST(OkxPrivateClient, LogsInSubscribesAndDeliversTheSnapshotBehindTheConfirmation) {
  zt_core::log::ScopedCapture capture;
  for_each_market([&]<Market M>(const MarketCase& c) {
    SCOPED_TRACE(c.name);
    FakePrivateStream f{M};
    {
      std::lock_guard lock{f.ledger().mutex};
      f.ledger().after_reply = {push(M, c.inst_id, M == Market::Option ? "-4" : "-3")};
    }
    auto client = connect<M>(f.config());
    ASSERT_TRUE(f.ws().wait_for_connections(1));
    EXPECT_EQ(f.ws().upgrades().at(0).target, "/ws/v5/private");
    EXPECT_EQ(client->client_id(), c.name);
    EXPECT_EQ(client->exchange(), private_::row(M).exchange);
    EXPECT_EQ(*block_on(client->base_url()), f.ws().url() + "/ws/v5/private");
    EXPECT_EQ(client->debug(), "Client { endpoint: \"" + f.ws().url() + "/ws/v5/private\" }");
    EXPECT_FALSE(client->state().unified_symbol_info.empty());

    auto positions = block_on(client->listen_unified_positions());
    ASSERT_TRUE(positions.has_value()) << positions.error().message();
    EXPECT_TRUE(f.failures().empty()) << joined(f.failures());
    EXPECT_TRUE(f.logged_in(1));
    EXPECT_TRUE(f.ws().connections().at(0).first_message()->starts_with(R"({"args":[{"apiKey":"okx-test-key",)"));
    EXPECT_EQ(f.sent(1, "subscribe"), std::vector<std::string>{subscribe_frame("subscribe", c)});

    auto list = next(*positions);
    ASSERT_TRUE(list.has_value()) << "the snapshot behind the confirmation was lost";
    ASSERT_EQ(list->size(), 1u);
    const UnifiedPosition& p = list->front();
    EXPECT_EQ(p.symbol, c.symbol);
    EXPECT_DOUBLE_EQ(p.quantity, c.quantity);
    EXPECT_EQ(p.exchange, private_::row(M).exchange);
    EXPECT_EQ(p.position_side, PositionSide::OneWayShort);

    { auto dropped = std::move(*positions); }
    ASSERT_TRUE(f.ws().wait_for([&](const zt_testing::FakeWsServer&) { return !f.sent(1, "unsubscribe").empty(); }));
    EXPECT_EQ(f.sent(1, "unsubscribe").at(0), subscribe_frame("unsubscribe", c));
  });
  for (const std::string& line : capture.sink().texts()) {
    EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    EXPECT_EQ(line.find(kPassphrase), std::string::npos) << line;
  }
}

TEST(OkxPrivateClient, RefusesTestnetAndOpensNothingWhenTheInstrumentsFail) {
  FakePrivateStream f{Market::Linear};
  auto testnet = f.config();
  testnet.environment = Environment::Testnet;
  auto refused = block_on(Client<Market::Linear>::create(std::move(testnet)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "Failed to construct base url: not implemented: Testnet is not supported on OKX");

  f.rest().on("GET", "/api/v5/public/instruments", [](const zt_testing::RecordedRequest&) {
    return okx_test::okx_error("50001", "Service temporarily unavailable", 503);
  });
  auto failed = block_on(Client<Market::Linear>::create(f.config()));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(std::holds_alternative<WebsocketError::Unknown>(failed.error().variant())) << failed.error().debug();
  EXPECT_FALSE(f.ws().wait_for_connections(1, 200ms)) << "a connection was opened for a client that failed";

  // Demo: the demo host with the broker; a given name is kept.
  FakePrivateStream d{Market::Option, "1"};
  auto demo = d.config();
  demo.environment = Environment::Demo;
  demo.client_id = "desk-7";
  auto client = connect<Market::Option>(std::move(demo));
  EXPECT_EQ(client->client_id(), "desk-7");
  ASSERT_TRUE(d.ws().wait_for_connections(1));
  EXPECT_EQ(d.ws().upgrades().at(0).target, "/ws/v5/private?brokerId=9999");
}

// A refusal is re-sent and, when OKX keeps refusing, fails the listener with OKX's words; a subscription that
// reached OKX before the login was through is sent again and confirmed.
TEST(OkxPrivateClient, AnErrorEventRefusesAndTheRequestIsSentAgain) {
  for_each_market([&]<Market M>(const MarketCase& c) {
    SCOPED_TRACE(c.name);
    FakePrivateStream f{M};
    {
      std::lock_guard lock{f.ledger().mutex};
      f.ledger().refused_types = {c.inst_type};
    }
    auto client = connect<M>(f.config());
    auto refused = block_on(client->listen_positions());
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().starts_with("Websocket client: Subscription to 'positions' was refused: "))
        << refused.error().message();
    EXPECT_NE(refused.error().message().find("60018"), std::string::npos) << refused.error().message();
    EXPECT_EQ(f.sent(1, "subscribe").size(), 4u);  // once and three re-sends
    auto unified = block_on(client->listen_unified_positions());
    ASSERT_FALSE(unified.has_value());
    EXPECT_EQ(unified.error().message(), refused.error().message());
  });

  // A login OKX refuses (a wrong secret signs wrongly) makes no connection: the client is not built, in OKX's
  // words.
  FakePrivateStream wrong{Market::Linear};
  auto cache = zt_core::cache::make_shared_cache(100);
  connect<Market::Linear>(wrong.config(cache));  // fills the instrument cache: the REST side checks the secret too
  auto unsigned_config = wrong.config(cache);
  unsigned_config.api_secret = "not-the-secret";
  unsigned_config.reconnect.exit_if_first_connect_fails = true;
  auto refused_login = block_on(Client<Market::Linear>::create(std::move(unsigned_config)));
  ASSERT_FALSE(refused_login.has_value());
  EXPECT_EQ(refused_login.error().to_string(),
            "Websocket client: Websocket error: Authentication failed: " + error_event("60009", "Login failed."));
  EXPECT_EQ(wrong.failures(), std::vector<std::string>{"bad signature"});
  EXPECT_EQ(wrong.early(), 0u);

  // A login answered late: the connection waits for it, and nothing is subscribed ahead of it.
  FakePrivateStream late{Market::Linear};
  {
    std::lock_guard lock{late.ledger().mutex};
    late.ledger().answer_login = false;
  }
  auto waiting = std::async(std::launch::async, [&] { return connect<Market::Linear>(late.config()); });
  ASSERT_TRUE(late.ws().wait_for([](const zt_testing::FakeWsServer& s) {
    return !s.connections().empty() && !s.connections().front().messages().empty();
  }));
  ASSERT_TRUE(zt_testing::wait_until([&] { return late.log_in(1); }));
  auto patient = waiting.get();
  auto positions = block_on(patient->listen_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  EXPECT_EQ(late.early(), 0u);
  EXPECT_EQ(late.sent(1, "subscribe").size(), 1u);
}

TEST(OkxPrivateClient, ConvertsEachPositionAndLeavesOutOnlyTheOneThatFails) {
  zt_core::log::ScopedCapture capture;
  FakePrivateStream f{Market::Linear};
  auto client = connect<Market::Linear>(f.config());
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();

  // Nothing for a push without positions, a reply or a text that is no JSON.
  ASSERT_TRUE(f.ws().send(1, WsStep::text(R"({"arg":{"channel":"positions","uid":"7"},"data":[]})")));
  ASSERT_TRUE(f.ws().send(1, WsStep::text(R"({"event":"login","code":"0","msg":""})")));
  ASSERT_TRUE(f.ws().send(1, WsStep::text("pong")));
  // Three positions, the second of an unknown instrument: the other two, in order.
  ASSERT_TRUE(f.ws().send(1, WsStep::text(merged({push(Market::Linear, "BTC-USDT-SWAP", "1"),
                                                  push(Market::Linear, "DOGE-USDT-SWAP", "2"),
                                                  push(Market::Linear, "ETH-USDT-SWAP", "3")}))));
  auto list = next(*positions);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list->at(0).symbol, (CurrencyPair{"BTC", "USDT"}));
  EXPECT_DOUBLE_EQ(list->at(0).quantity, 0.01);
  EXPECT_EQ(list->at(1).symbol, (CurrencyPair{"ETH", "USDT"}));
  EXPECT_DOUBLE_EQ(list->at(1).quantity, 0.3);
  EXPECT_TRUE(capture.sink().contains("[okx-linear_contract-websocket-private]: position of \"DOGE-USDT-SWAP\" left "
                                      "out: Cannot find symbol info for DOGE-USDT-SWAP in exchange okx_linear"));
  // A push none of whose positions converts gives nothing; the next one comes through, also as a binary frame.
  ASSERT_TRUE(f.ws().send(1, WsStep::text(push(Market::Linear, "DOGE-USDT-SWAP", "2"))));
  ASSERT_TRUE(f.ws().send(1, WsStep::binary(push(Market::Linear, "ETH-USDT-SWAP", "5"))));
  list = next(*positions);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_DOUBLE_EQ(list->at(0).quantity, 0.5);
  EXPECT_FALSE(positions->try_recv().has_value());
}

// A "uTime" of "0" is no time: a change pushed so after one stamped now is judged by its content and told.
TEST(OkxPrivateClient, AChangeStampedZeroAfterOneStampedNowIsTold) {
  FakePrivateStream f{Market::Linear};
  auto client = connect<Market::Linear>(f.config());
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  const auto stamped = [](std::string_view size, std::string_view time) {
    std::string text = push(Market::Linear, "BTC-USDT-SWAP", size);
    const std::string fixed = R"("uTime": "1711699205000")";
    text.replace(text.find(fixed), fixed.size(), R"("uTime": ")" + std::string{time} + "\"");
    return text;
  };
  const std::string now = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
  ASSERT_TRUE(f.ws().send(1, WsStep::text(stamped("2", now))));
  auto first = next(*positions);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 1u);
  EXPECT_DOUBLE_EQ(first->front().quantity, 0.02);
  ASSERT_TRUE(f.ws().send(1, WsStep::text(stamped("3", "0"))));
  auto second = next(*positions);
  ASSERT_TRUE(second.has_value()) << "the change stamped 0 was not told";
  ASSERT_EQ(second->size(), 1u);
  EXPECT_DOUBLE_EQ(second->front().quantity, 0.03);
}

TEST(OkxPrivateClient, DeliversADocumentedCrossMarginPushAndLogsAPushItCannotRead) {
  zt_core::log::ScopedCapture capture;
  FakePrivateStream f{Market::Linear};
  auto client = connect<Market::Linear>(f.config());
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();

  // A push that does not read leaves a line naming why, and so does a position of a push that does not;
  // replies and pongs still pass quietly.
  ASSERT_TRUE(f.ws().send(1, WsStep::text(R"({"arg":{"channel":"positions","uid":"7"},"data":{"pos":"1"}})")));
  ASSERT_TRUE(f.ws().send(1, WsStep::text(R"({"arg":{"channel":"positions","uid":"7"},"data":[{"pos":"1"}]})")));
  ASSERT_TRUE(f.ws().send(1, WsStep::text(fixture("ws_positions_swap_cross.json"))));
  auto list = next(*positions);
  ASSERT_TRUE(list.has_value()) << "the cross-margin push was lost";
  ASSERT_EQ(list->size(), 1u);
  const UnifiedPosition& p = list->front();
  EXPECT_EQ(p.symbol, (CurrencyPair{"BTC", "USDT"}));
  EXPECT_DOUBLE_EQ(p.quantity, 0.01);  // 1 contract of 0.01 BTC
  EXPECT_EQ(p.margin, PositionMargin::Cross);
  EXPECT_EQ(p.liquidation_price, 0.0);
  EXPECT_EQ(p.leverage, 3.0);
  EXPECT_EQ(p.entry_price, 50912.4);
  EXPECT_EQ(p.initial_margin, 165.15734103333082);
  EXPECT_TRUE(capture.sink().contains("Failed to read a position push: invalid type: map, expected a sequence"));
  EXPECT_TRUE(capture.sink().contains(
      R"(position record of "" left out: record 0 (field `posSide`): missing field `posSide`)"));

  // The documented isolated push: its initial margin is "margin" ("imr" is blank for isolated positions); a
  // one-way position whose "pos" is "0" is closed.
  ASSERT_TRUE(f.ws().send(1, WsStep::text(fixture("ws_positions_swap.json"))));
  auto isolated = next(*positions);
  ASSERT_TRUE(isolated.has_value());
  EXPECT_EQ(isolated->front().margin, PositionMargin::Isolated);
  EXPECT_EQ(isolated->front().initial_margin, 18.6);
  EXPECT_EQ(isolated->front().position_side, PositionSide::OneWayShort);
  std::string closed = fixture("ws_positions_swap.json");
  closed.replace(closed.find(R"("pos": "-3")"), 11, R"("pos": "0")");
  ASSERT_TRUE(f.ws().send(1, WsStep::text(closed)));
  auto none = next(*positions);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->front().position_side, PositionSide::Closed);
  const auto texts = capture.sink().texts();
  EXPECT_EQ(std::ranges::count_if(texts, [](const std::string& t) {
              return t.find("Failed to read a position push") != std::string::npos;
            }),
            1);
}

TEST(OkxPrivateClient, ReconnectsLogsInAgainAndSubscribesAgain) {
  for_each_market([&]<Market M>(const MarketCase& c) {
    SCOPED_TRACE(c.name);
    FakePrivateStream f{M};
    auto client = connect<M>(f.config());
    auto positions = block_on(client->listen_positions());
    ASSERT_TRUE(positions.has_value()) << positions.error().message();
    ASSERT_TRUE(f.ws().send(1, WsStep::drop()));
    ASSERT_TRUE(f.ws().wait_for_connections(2));
    ASSERT_TRUE(f.wait_for_accepted(2));
    EXPECT_TRUE(f.logged_in(2));
    EXPECT_TRUE(f.failures().empty()) << joined(f.failures());
    EXPECT_EQ(f.accepted().at(1).connection, 2u);
    EXPECT_EQ(f.accepted().at(1).arg, R"({"channel":"positions","instType":")" + c.inst_type + R"("})");

    ASSERT_TRUE(f.ws().send(2, WsStep::text(push(M, c.inst_id, "2"))));
    auto frame = next(*positions);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->arg.market, std::optional<std::string>{c.inst_type});
    EXPECT_EQ(frame->data.read.at(0).inst_id, c.inst_id);
  });
}

// OKX's snapshot of the open positions, one page (or page `page`, the last or not), as it pushes it behind each
// subscription: the records of `pushes`, or none.
std::string snapshot(const std::vector<std::string>& pushes, int page = 1, bool last = true) {
  std::string text = pushes.empty() ? R"({"arg": {"channel": "positions", "uid": "77982378738415879", )"
                                      R"("instType": "SWAP"}, "data": []})"
                                    : merged(pushes);
  return R"({"eventType": "snapshot", "curPage": )" + std::to_string(page) + R"(, "lastPage": )" +
         (last ? "true" : "false") + ", " + text.substr(text.find('{') + 1);
}

void set_snapshot(FakePrivateStream& f, std::vector<std::string> pushes) {
  std::lock_guard lock{f.ledger().mutex};
  f.ledger().after_reply = {snapshot(pushes)};
}

// The snapshot behind a subscription sent again is the whole state: a position told open that it no longer lists
// was closed while the stream was away and comes closed, and one it lists as it was told, at the same time, is not
// told again; an empty one tells the last one closed; a regular empty snapshot that owes nothing tells nothing.
TEST(OkxPrivateClient, TheSnapshotAfterAReconnectionTellsClosedWhatItNoLongerLists) {
  FakePrivateStream f{Market::Linear};
  const std::string btc = push(Market::Linear, "BTC-USDT-SWAP", "-3");
  const std::string eth = push(Market::Linear, "ETH-USDT-SWAP", "2");
  set_snapshot(f, {btc, eth});
  auto client = connect<Market::Linear>(f.config());
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  auto first = next(*positions);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 2u);

  // Connection `n` lost; the snapshot behind the subscription sent again lists `listed`.
  const auto reconnected = [&](std::size_t n, std::vector<std::string> listed) {
    set_snapshot(f, std::move(listed));
    EXPECT_TRUE(f.ws().send(n, WsStep::drop()));
    EXPECT_TRUE(f.ws().wait_for_connections(n + 1));
    return next(*positions);
  };
  auto back = reconnected(1, {eth});  // BTC closed while away
  ASSERT_TRUE(back.has_value()) << "nothing after the reconnection";
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->at(0).symbol.to_string(), "BTC/USDT");
  EXPECT_EQ(back->at(0).position_side, PositionSide::Closed);
  EXPECT_EQ(back->at(0).quantity, 0);

  auto empty = reconnected(2, {});  // ETH closed too
  ASSERT_TRUE(empty.has_value()) << "the empty snapshot was dropped";
  ASSERT_EQ(empty->size(), 1u);
  EXPECT_EQ(empty->at(0).symbol.to_string(), "ETH/USDT");
  EXPECT_EQ(empty->at(0).position_side, PositionSide::Closed);

  // Nothing open, nothing owed: the regular empty snapshot passes quietly, and the next change follows.
  ASSERT_TRUE(f.wait_for_accepted(3));
  ASSERT_TRUE(f.ws().send(3, WsStep::text(snapshot({}))));
  ASSERT_TRUE(f.ws().send(3, WsStep::text(btc)));
  auto change = next(*positions);
  ASSERT_TRUE(change.has_value());
  ASSERT_EQ(change->size(), 1u);
  EXPECT_EQ(change->at(0).symbol.to_string(), "BTC/USDT");
}

// A snapshot that leaves a position out (one whose "pos" does not read) is not the whole state: whether on one page
// or on the first of two, the position left out is not told closed and the others are told as they are; the next
// snapshot that reads whole is the whole state again.
TEST(OkxPrivateClient, ASnapshotThatLeavesAPositionOutTellsItNotClosed) {
  FakePrivateStream f{Market::Linear};
  const std::string btc = push(Market::Linear, "BTC-USDT-SWAP", "-3");
  const std::string eth = push(Market::Linear, "ETH-USDT-SWAP", "2");
  const std::string unreadable_eth = push(Market::Linear, "ETH-USDT-SWAP", "abc");
  // BTC moves from one snapshot to the next: a record as it was told is not told again.
  const std::string btc4 = push(Market::Linear, "BTC-USDT-SWAP", "-4");
  const std::string btc5 = push(Market::Linear, "BTC-USDT-SWAP", "-5");
  const std::string btc6 = push(Market::Linear, "BTC-USDT-SWAP", "-6");
  set_snapshot(f, {btc, eth});
  auto client = connect<Market::Linear>(f.config());
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  auto first = next(*positions);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 2u);
  ASSERT_TRUE(f.wait_for_accepted(1));

  const auto symbols = [](const std::vector<UnifiedPosition>& list) {
    std::vector<std::string> out;
    for (const UnifiedPosition& p : list)
      out.push_back(p.symbol.to_string() + (p.position_side == PositionSide::Closed ? " closed" : ""));
    return out;
  };
  using Lines = std::vector<std::string>;
  ASSERT_TRUE(f.ws().send(1, WsStep::text(snapshot({unreadable_eth, btc4}))));
  auto whole = next(*positions);
  ASSERT_TRUE(whole.has_value()) << "the snapshot was lost";
  EXPECT_EQ(symbols(*whole), (Lines{"BTC/USDT"}));

  ASSERT_TRUE(f.ws().send(1, WsStep::text(snapshot({unreadable_eth}, 1, false))));
  ASSERT_TRUE(f.ws().send(1, WsStep::text(snapshot({btc5}, 2, true))));
  auto paged = next(*positions);
  ASSERT_TRUE(paged.has_value()) << "the snapshot's last page was lost";
  EXPECT_EQ(symbols(*paged), (Lines{"BTC/USDT"}));

  ASSERT_TRUE(f.ws().send(1, WsStep::text(snapshot({btc6}))));
  auto again = next(*positions);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(symbols(*again), (Lines{"ETH/USDT closed", "BTC/USDT"}));
}

// Page `page` of OKX's positions snapshot listing `records` ("curPage" a number, "lastPage" a boolean).
std::string snapshot_page(zt_core::json::Value::Array records, std::uint64_t page, bool last) {
  auto push = zt_core::json::from_str<zt_core::json::Value>(positions_push("snapshot", std::move(records)));
  push->as_object()["curPage"] = page;
  push->as_object()["lastPage"] = last;
  return zt_core::json::to_string(*push);
}

// `page` with its `key` set to `value`, or left out without one.
std::string renumbered(const std::string& page, const std::string& key, std::optional<zt_core::json::Value> value) {
  auto push = zt_core::json::from_str<zt_core::json::Value>(page);
  auto& fields = push->as_object();
  if (value)
    fields[key] = std::move(*value);
  else
    fields.erase(key);
  return zt_core::json::to_string(*push);
}

// OKX's paged snapshot is the whole state only when every page from the first to the last came and read, in order:
// with one page that does not read (its page number or its last-page mark written as text, or the frame cut short)
// or that cannot be placed among them (its "curPage" or "lastPage" null or left out, or both left out) no position
// is told closed, since that page may have held it; a page that does not read, or lacks one of the two, is logged
// once. The next snapshot that reads whole tells closed what it no longer lists, as one without page numbers does
// on its own.
TEST(OkxPrivateClient, APagedSnapshotWithAPageThatDoesNotReadClosesNothing) {
  zt_core::log::ScopedCapture capture;
  FakePrivateStream f{Market::Linear};
  const std::vector<std::string> pages = {
      snapshot_page({position_record("BTC-USDT-SWAP short", "3")}, 1, false),
      snapshot_page({position_record("ETH-USDT-SWAP short", "2")}, 2, false),
      snapshot_page({position_record("BTC-USDT-SWAP long", "5")}, 3, true)};
  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().after_reply = pages;
  }
  auto client = connect<Market::Linear>(f.config());
  auto positions = block_on(client->listen_unified_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  // Every list told until one holds `symbol` at `quantity`, each position named with its side.
  const auto told_until = [&](std::string_view symbol, double quantity) {
    std::vector<std::string> told;
    for (bool seen = false; !seen;) {
      auto list = next(*positions);
      if (!list) {
        ADD_FAILURE() << "nothing more was told after " << joined(told);
        break;
      }
      for (const UnifiedPosition& p : *list) {
        told.push_back(p.symbol.to_string() + " " + std::string{to_string(p.position_side)});
        seen = seen || (p.symbol.to_string() == symbol && std::abs(p.quantity - quantity) < 1e-9);
      }
    }
    return told;
  };
  const auto closed = [](const std::vector<std::string>& told) {
    return std::ranges::count_if(told, [](const std::string& t) { return t.ends_with(" Closed"); });
  };
  EXPECT_EQ(closed(told_until("BTC/USDT", 0.05)), 0);
  ASSERT_TRUE(f.wait_for_accepted(1));

  const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const auto cut = [](const std::string& text) { return text.substr(0, text.size() / 2); };
  const std::string unread = "Failed to read a position push";
  const std::string unplaced = "a positions snapshot page without";
  struct Case {
    std::string name;
    std::size_t page;
    std::string frame;
    std::string logged;  // what the page is logged with, once ("": nothing)
  };
  const std::vector<Case> cases = {
      {"page 1 numbered as text", 0, replaced(pages[0], R"("curPage":1)", R"("curPage":"1")"), unread},
      {"page 1 marked not last as text", 0, replaced(pages[0], R"("lastPage":false)", R"("lastPage":"false")"),
       unread},
      {"page 1 cut short", 0, cut(pages[0]), unread},
      {"page 2 numbered as text", 1, replaced(pages[1], R"("curPage":2)", R"("curPage":"2")"), unread},
      {"page 2 cut short", 1, cut(pages[1]), unread},
      {"page 3 cut short", 2, cut(pages[2]), unread},
      {"page 2 marked last by null", 1, renumbered(pages[1], "lastPage", nullptr), unplaced + R"( "lastPage")"},
      {"page 3 numbered null", 2, renumbered(pages[2], "curPage", nullptr), unplaced + R"( "curPage")"},
      {"page 2 without lastPage", 1, renumbered(pages[1], "lastPage", std::nullopt), unplaced + R"( "lastPage")"},
      {"page 3 without curPage", 2, renumbered(pages[2], "curPage", std::nullopt), unplaced + R"( "curPage")"},
      {"page 1 without lastPage", 0, renumbered(pages[0], "lastPage", std::nullopt), unplaced + R"( "lastPage")"},
      // A snapshot without page numbers is whole on its own, but among the pages of one it may be one of them.
      {"page 2 without either", 1, renumbered(renumbered(pages[1], "lastPage", std::nullopt), "curPage", std::nullopt),
       ""},
  };
  const auto count = [&](const std::string& text) {
    const auto texts = capture.sink().texts();
    return std::ranges::count_if(texts, [&](const std::string& t) { return t.find(text) != std::string::npos; });
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    const auto logged_before = count(c.logged);
    for (std::size_t page = 0; page < pages.size(); ++page)
      ASSERT_TRUE(f.ws().send(1, WsStep::text(page == c.page ? c.frame : pages[page])));
    // A change behind the snapshot: whatever the snapshot told came before it.
    const std::string pos = std::to_string(10 + n);
    ASSERT_TRUE(f.ws().send(1, WsStep::text(positions_push("event_update",
                                                           {position_record("ETH-USDT-SWAP long", pos)}))));
    const auto told = told_until("ETH/USDT", (10 + n) * 0.1);
    EXPECT_EQ(closed(told), 0) << joined(told);
    if (!c.logged.empty()) {
      EXPECT_EQ(count(c.logged), logged_before + 1);
    }
  }

  // Whole again: BTC long is no longer listed, nor ETH long, each told closed; the change behind opens ETH long.
  ASSERT_TRUE(f.ws().send(1, WsStep::text(pages[0])));
  ASSERT_TRUE(f.ws().send(1, WsStep::text(snapshot_page({position_record("ETH-USDT-SWAP short", "2")}, 2, true))));
  ASSERT_TRUE(f.ws().send(1, WsStep::text(positions_push("event_update",
                                                         {position_record("ETH-USDT-SWAP long", "20")}))));
  const auto told = told_until("ETH/USDT", 2.0);
  EXPECT_EQ(closed(told), 2) << joined(told);

  // A snapshot without page numbers, with no pages under way, is the whole state on its own: it lists BTC short
  // alone, and ETH (short and long) is told closed.
  const std::string unnumbered = renumbered(renumbered(pages[0], "lastPage", std::nullopt), "curPage", std::nullopt);
  ASSERT_TRUE(f.ws().send(1, WsStep::text(unnumbered)));
  ASSERT_TRUE(f.ws().send(1, WsStep::text(positions_push("event_update",
                                                         {position_record("BTC-USDT-SWAP long", "7")}))));
  const auto lone = told_until("BTC/USDT", 0.07);
  EXPECT_EQ(lone, (std::vector<std::string>{"ETH/USDT Closed", "BTC/USDT HedgeLong"}));
}

// OKX accepts the subscription, closes with 1001 and refuses it on the next connection with an error event that
// names no request: the refusal is said quoting OKX, tried again on a new connection, and the stream is said to be
// back only once OKX accepts; then the next push arrives. An OKX whose application stops answering "ping" while its
// socket still answers websocket pings is left as a silent one.
TEST(OkxPrivateClient, ARefusedResubscriptionIsTriedAgainAndAMissingPongIsSilence) {
  zt_core::log::ScopedCapture capture{"zt_core::client::ws", zt_core::log::Level::Info};
  FakePrivateStream f{Market::Linear};
  auto config = f.config();
  config.reconnect.reconnect_on_close_frame = true;
  config.reconnect.keep_reconnecting = zt_core::utils::BackoffPolicy{10ms, 40ms, 1h};
  auto back = std::make_shared<std::atomic<int>>(0);
  config.reconnect.on_connect_callback = [back] { ++*back; };
  config.heartbeat = zt_core::client::ws::models::HeartbeatSettings{
      zt_core::client::ws::models::Retries::of(1), 10ms, 1s, 30ms, 3};
  auto client = connect<Market::Linear>(config);
  auto positions = block_on(client->listen_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  ASSERT_EQ(back->load(), 1);

  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().refuse_again = true;
  }
  ASSERT_TRUE(f.ws().send(1, WsStep::close(1001, "going away")));
  ASSERT_TRUE(f.ws().wait_for_connections(3));
  EXPECT_TRUE(zt_testing::wait_until([&] {
    return capture.sink().contains(
        "[okx-linear_contract-websocket-private] After a reconnection the exchange refused the subscription to topic "
        "'positions': {\"event\":\"error\",\"code\":\"60012\",\"msg\":\"Invalid request\",\"connId\":\"a4d3ae55\"}; "
        "reconnecting to subscribe again");
  }));
  EXPECT_EQ(back->load(), 1);
  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().refuse_again = false;
  }
  ASSERT_TRUE(zt_testing::wait_until([&] { return back->load() == 2; }));
  const std::size_t last = f.ws().connections().size();
  ASSERT_TRUE(f.ws().send(last, WsStep::text(push(Market::Linear, "BTC-USDT-SWAP", "2"))));
  auto frame = next(*positions);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->data.read.at(0).inst_id, "BTC-USDT-SWAP");

  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().answer_pings = false;
  }
  ASSERT_TRUE(f.ws().wait_for_connections(last + 1));
  EXPECT_TRUE(zt_testing::wait_until([&] {
    return capture.sink().contains("no message, not even the answer to a ping, for 90ms: the peer is taken for gone");
  }));
}

// OKX closing four new connections with 1001 as their re-sent subscription arrives, with waits between them longer
// than the subscription time-out: no time-out is said of a connection that is gone, and the stream is back once
// the fifth accepts.
TEST(OkxPrivateClient, AConnectionClosedDuringItsResubscriptionTakesItsTimerWithIt) {
  zt_core::log::ScopedCapture capture{"zt_core::client::ws", zt_core::log::Level::Info};
  FakePrivateStream f{Market::Linear};
  auto config = f.config();
  config.subscription.timeout = 100ms;
  config.reconnect.reconnect_on_close_frame = true;
  config.reconnect.keep_reconnecting = zt_core::utils::BackoffPolicy{250ms, 250ms, 1h};
  auto back = std::make_shared<std::atomic<int>>(0);
  config.reconnect.on_connect_callback = [back] { ++*back; };
  auto client = connect<Market::Linear>(config);
  auto positions = block_on(client->listen_positions());
  ASSERT_TRUE(positions.has_value()) << positions.error().message();
  {
    std::lock_guard lock{f.ledger().mutex};
    f.ledger().close_resubscriptions = 4;
  }
  ASSERT_TRUE(f.ws().send(1, WsStep::close(1001, "going away")));
  ASSERT_TRUE(zt_testing::wait_until([&] { return back->load() == 2; }, 10s));
  EXPECT_EQ(f.ws().connections().size(), 6u);
  EXPECT_FALSE(capture.sink().contains("did not answer the subscription")) << "a lost connection's timer fired";
  ASSERT_TRUE(f.ws().send(6, WsStep::text(push(Market::Linear, "BTC-USDT-SWAP", "2"))));
  auto frame = next(*positions);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->data.read.at(0).inst_id, "BTC-USDT-SWAP");
}

// The first listener leaving keeps the subscription for the other; the last one unsubscribes it.
TEST(OkxPrivateClient, ListenersShareTheSubscriptionUntilTheLastLeaves) {
  FakePrivateStream f{Market::Linear};
  auto client = connect<Market::Linear>(f.config());
  auto first = block_on(client->listen_unified_positions());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = block_on(client->listen_positions());
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(f.sent(1, "subscribe").size(), 1u);

  ASSERT_TRUE(f.ws().send(1, WsStep::text(push(Market::Linear, "BTC-USDT-SWAP", "2"))));
  ASSERT_TRUE(next(*first).has_value());
  ASSERT_TRUE(next(*second).has_value());

  { auto dropped = std::move(*first); }
  EXPECT_FALSE(f.ws().wait_for([&](const zt_testing::FakeWsServer&) { return !f.sent(1, "unsubscribe").empty(); },
                               300ms));
  ASSERT_TRUE(f.ws().send(1, WsStep::text(push(Market::Linear, "ETH-USDT-SWAP", "2"))));
  auto frame = next(*second);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->data.read.at(0).inst_id, "ETH-USDT-SWAP");

  { auto dropped = std::move(*second); }
  ASSERT_TRUE(f.ws().wait_for([&](const zt_testing::FakeWsServer&) { return !f.sent(1, "unsubscribe").empty(); }));
}

// OKX's close frame (its 30-second idle close, maintenance) is followed by a new connection, logged in and
// subscribed again; a connection that cannot be had back ends the streams, and the receivers see the end.
TEST(OkxPrivateClient, ACloseFrameReconnectsAndALostServerEndsTheStreams) {
  FakePrivateStream f{Market::Inverse};
  auto client = connect<Market::Inverse>(f.config());
  auto unified = block_on(client->listen_unified_positions());
  ASSERT_TRUE(unified.has_value()) << unified.error().message();
  auto raw = block_on(client->listen_positions());
  ASSERT_TRUE(raw.has_value()) << raw.error().message();
  ASSERT_TRUE(f.ws().send(1, WsStep::close(4004, "No data received in 30s.")));
  ASSERT_TRUE(f.wait_for_accepted(2));
  EXPECT_TRUE(f.logged_in(2));
  ASSERT_TRUE(f.ws().send(2, WsStep::text(push(Market::Inverse, "ETH-USD-SWAP", "-2"))));
  auto list = next(*unified);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->at(0).symbol, (CurrencyPair{"ETH", "USD"}));
  ASSERT_TRUE(next(*raw).has_value());

  f.ws().stop();
  const auto ends = [](auto& rx) {
    auto end = block_on(zt_core::with_timeout(5s, rx.recv()));
    return end.has_value() && !end->has_value();
  };
  EXPECT_TRUE(ends(*unified)) << "the unified stream neither ended nor delivered";
  EXPECT_TRUE(ends(*raw)) << "the position stream neither ended nor delivered";
}

TEST(OkxPrivateClient, TheListenerFactoriesBuildTheOkxClients) {
  using zt_exchanges::client::Client;
  zt_core::client::ws::models::SubscriptionSettings settings;
  settings.timeout = 2s;
  for (const MarketCase& c : market_cases()) {
    const Exchange exchange = private_::row(c.market).exchange;
    SCOPED_TRACE(to_string(exchange));
    EXPECT_TRUE(Client::serves_positions(exchange));
    FakePrivateStream f{c.market};
    auto credentials = ExchangeCredentials::from_exchange_public(exchange, Environment::Mainnet, std::string{kKey},
                                                                 std::string{kSecret}, std::string{kPassphrase});
    auto listener = block_on(Client::unified_position_listener(credentials, std::nullopt, settings, {}, {},
                                                               f.config().cache));
    ASSERT_TRUE(listener.has_value()) << listener.error().to_string();
    EXPECT_EQ((*listener)->exchange(), exchange);
    EXPECT_EQ((*listener)->client_id(), c.name);
    auto positions = block_on((*listener)->listen_unified_positions());
    ASSERT_TRUE(positions.has_value()) << positions.error().message();
    EXPECT_TRUE(f.failures().empty()) << joined(f.failures());
    EXPECT_TRUE(f.logged_in(1));
  }
}

}  // namespace
}  // namespace okx_private_test
