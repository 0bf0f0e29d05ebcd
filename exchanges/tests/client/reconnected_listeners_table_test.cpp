// After a reconnection a position or wallet listener tells closed (or zero), once, what it last told open and the
// venue's whole state no longer lists, and invents nothing for what is still held: Bybit's positions read back by
// settle coin and its wallet read back without the coins at zero, OKX's snapshot behind the subscription sent
// again, Gate.io's USDT-settled positions with the flat row listed or left out, a hedge side closed by a push and
// the other while away. Each venue's stand-in drops the connection, changes the account while it turns the
// listener away, then lets it back in. A push naming a contract the listener does not know, or holding a record
// that does not read, delivers the rest; a read-back listing such a contract warns of it once per listener.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bybit/ws/fake_private_stream.hpp"
#include "gateio/ws/fake_private_stream.hpp"
#include "okx/ws/fake_private_stream.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/client/client.hpp"
#include "zt_testing/support.hpp"

namespace reconnected_listeners_table_test {
namespace {

using namespace std::chrono_literals;
using namespace zt_core::domain::exchanges::entities;
namespace ws = zt_core::client::ws::models;
using zt_core::domain::exchanges::position_aggregator::UnifiedPositionListener;
using zt_core::domain::exchanges::wallet_aggregator::UnifiedWalletListener;
using zt_exchanges::client::Client;
using zt_testing::FakeWsServer;
using zt_testing::WsStep;
using Lines = std::vector<std::string>;

// What a listener tells, a line a record: "BTC/USDT 1", "BTC/USDT short 2", "BTC/USDT closed 0", "USDC 50".
std::string line(const UnifiedPosition& position) {
  const auto side = [&]() -> std::string_view {
    switch (position.position_side) {
      case PositionSide::Closed: return " closed";
      case PositionSide::HedgeLong: return " long";
      case PositionSide::HedgeShort: return " short";
      default: return "";
    }
  };
  return fmt::format("{}{} {}", position.symbol.to_string(), side(), position.quantity);
}
std::string line(const UnifiedBalance& balance) { return fmt::format("{} {}", balance.coin, balance.wallet_balance); }

// The next list a listener tells, as lines; nothing when none comes in time.
using Told = std::function<std::optional<Lines>()>;

template <class U>
Told told_by(zt_core::sync::mpsc::Receiver<std::vector<U>> receiver) {
  auto rx = std::make_shared<zt_core::sync::mpsc::Receiver<std::vector<U>>>(std::move(receiver));
  return [rx]() -> std::optional<Lines> {
    auto list = zt_core::block_on(zt_core::with_timeout(5s, rx->recv()));
    if (!list || !*list) return std::nullopt;
    Lines lines;
    for (const U& record : **list) lines.push_back(line(record));
    return lines;
  };
}

ws::ReconnectOptions reconnecting() {
  ws::ReconnectOptions options;
  options.retry_delays = [] { return std::vector<ws::Duration>(3, 10ms); };
  options.keep_reconnecting = zt_core::utils::BackoffPolicy{10ms, 40ms, 1h};
  return options;
}

// Through the listener factory, as a user listens: `make` is the factory, `listen` the listener's call.
template <class Make, class Listen>
Told listen_through(Make make, Listen listen, const ExchangeCredentials& credentials) {
  auto listener = zt_core::block_on(make(credentials, std::nullopt,
                                         ws::SubscriptionSettings{ws::Retries::of(1), 20ms, 2s}, reconnecting(),
                                         ws::HeartbeatSettings{ws::Retries::of(0)},
                                         zt_core::cache::make_shared_cache(100)));
  EXPECT_TRUE(listener.has_value()) << listener.error().to_string();
  if (!listener) return [] { return std::nullopt; };
  auto receiver = zt_core::block_on(((**listener).*listen)());
  EXPECT_TRUE(receiver.has_value()) << receiver.error().message();
  if (!receiver) return [] { return std::nullopt; };
  return told_by(std::move(*receiver));
}

Told listen_positions(const ExchangeCredentials& credentials) {
  return listen_through(&Client::unified_position_listener, &UnifiedPositionListener::listen_unified_positions,
                        credentials);
}

Told listen_wallet(const ExchangeCredentials& credentials) {
  return listen_through(&Client::unified_wallet_listener, &UnifiedWalletListener::listen_unified_wallet,
                        credentials);
}

// A position or coin as the venue names and sizes it: "BTCUSDT" 1, "BTC-USDT-SWAP" 2 contracts, "USDC" 50; a
// hedge side as "BTCUSDT long" or "BTC-USDT-SWAP short".
struct Holding {
  std::string name;
  std::string size;  // "0": closed, or no balance
};

std::vector<std::pair<std::string, std::string>> pairs(const std::vector<Holding>& holdings) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Holding& holding : holdings) out.emplace_back(holding.name, holding.size);
  return out;
}

// One venue's stand-in: its account, its pushes, and how often it has given its whole state.
class StandIn {
 public:
  virtual ~StandIn() = default;
  virtual FakeWsServer& ws() = 0;
  virtual Told listen() = 0;
  virtual void hold(const Holding& holding) = 0;
  // The venue's push of `holdings`, as one change of the account.
  [[nodiscard]] virtual std::string push(const std::vector<Holding>& holdings) = 0;
  // Read-backs served, or snapshots sent.
  [[nodiscard]] virtual std::size_t wholes() = 0;
  // A change pushed after the last reconnection, told as marker_line(): what comes before it was told after that
  // reconnection. Only pushed, never held, so that no read-back lists it.
  virtual Holding marker() = 0;
  virtual std::string marker_line() = 0;
};

class BybitPositions : public StandIn {
 public:
  BybitPositions() { fake_.serve_account(); }
  FakeWsServer& ws() override { return fake_.ws(); }
  Told listen() override { return listen_positions(credentials()); }
  void hold(const Holding& holding) override { fake_.hold_position(holding.name, holding.size); }
  std::string push(const std::vector<Holding>& holdings) override { return fake_.position_push(pairs(holdings)); }
  std::size_t wholes() override { return fake_.reads("/v5/position/list"); }
  Holding marker() override { return {"BTCUSDT", "3"}; }
  std::string marker_line() override { return "BTC/USDT 3"; }

 protected:
  static ExchangeCredentials credentials() {
    return ExchangeCredentials::from_exchange_public(Exchange::BybitLinear, Environment::Mainnet,
                                                     std::string{bybit_test::kKey}, std::string{bybit_test::kSecret});
  }
  bybit_private_test::FakePrivateStream fake_{bybit_private_test::Market::Linear};
};

class BybitWallet : public BybitPositions {
 public:
  Told listen() override { return listen_wallet(credentials()); }
  void hold(const Holding& holding) override { fake_.hold_coin(holding.name, holding.size); }
  std::string push(const std::vector<Holding>& holdings) override {
    return fake_.wallet_push(holdings.front().name, holdings.front().size);
  }
  std::size_t wholes() override { return fake_.reads("/v5/account/wallet-balance"); }
  Holding marker() override { return {"BTC", "0.5"}; }
  std::string marker_line() override { return "BTC 0.5"; }
};

class Okx : public StandIn {
 public:
  Okx() { fake_.snapshot_the_account(); }
  FakeWsServer& ws() override { return fake_.ws(); }
  Told listen() override {
    return listen_positions(ExchangeCredentials::from_exchange_public(
                                Exchange::OkxLinear, Environment::Mainnet, std::string{okx_test::kKey},
                                std::string{okx_test::kSecret}, std::string{okx_test::kPassphrase}));
  }
  void hold(const Holding& holding) override { fake_.hold(holding.name, holding.size); }
  std::string push(const std::vector<Holding>& holdings) override { return fake_.position_push(pairs(holdings)); }
  // The snapshot goes right behind the reply that accepts the subscription.
  std::size_t wholes() override { return fake_.accepted().size(); }
  Holding marker() override { return {"BTC-USDT-SWAP", "5"}; }
  std::string marker_line() override { return "BTC/USDT 0.05"; }

 private:
  okx_private_test::FakePrivateStream fake_{okx_private_test::Market::Linear};
};

class GateIo : public StandIn {
 public:
  explicit GateIo(bool list_flat) { fake_.serve_account(list_flat); }
  FakeWsServer& ws() override { return fake_.ws(); }
  Told listen() override {
    return listen_positions(ExchangeCredentials::from_exchange_public(Exchange::GateIoLinear, Environment::Mainnet,
                                                                      std::string{gateio_test::kKey},
                                                                      std::string{gateio_test::kSecret}));
  }
  void hold(const Holding& holding) override { fake_.hold(holding.name, std::stoll(holding.size)); }
  // A size that is no number is pushed as the text it is.
  std::string push(const std::vector<Holding>& holdings) override {
    const auto number = [](const std::string& size) {
      return !size.empty() && size.find_first_not_of("-0123456789") == std::string::npos;
    };
    std::vector<std::pair<std::string, long long>> positions;
    for (const Holding& holding : holdings)
      positions.emplace_back(holding.name, number(holding.size) ? std::stoll(holding.size) : 0);
    auto push = zt_core::json::from_str<zt_core::json::Value>(fake_.position_push(positions));
    auto& records = push->as_object().at("result").as_array();
    for (std::size_t i = 0; i < holdings.size(); ++i)
      if (!number(holdings[i].size)) records[i].as_object()["size"] = holdings[i].size;
    return zt_core::json::to_string(*push);
  }
  std::size_t wholes() override { return fake_.rest_calls("/api/v4/futures/usdt/positions"); }
  Holding marker() override { return {"BTC_USDT", "30000"}; }
  std::string marker_line() override { return "BTC/USDT 3"; }

 private:
  gateio_private_test::FakePrivateStream fake_{gateio_private_test::Market::Linear};
};

struct Row {
  std::string name;
  std::function<std::unique_ptr<StandIn>()> stand_in;
  std::vector<Holding> before;  // held, pushed and told before the connection drops
  std::vector<Holding> away;    // what changes while the venue turns the listener away
  Lines told;                   // after the reconnection
  Lines again;                  // after a second one, with nothing changed meanwhile
};

template <class S, class... Args>
std::function<std::unique_ptr<StandIn>()> venue(Args... args) {
  return [=] { return std::make_unique<S>(args...); };
}

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      // Bybit by settle coin lists only the positions of a size above 0.
      {"Bybit: a position closed while away", venue<BybitPositions>(), {{"BTCUSDT", "1"}}, {{"BTCUSDT", "0"}},
       {"BTC/USDT closed 0"}, {}},
      {"Bybit: a position moved while away", venue<BybitPositions>(), {{"BTCUSDT", "1"}}, {{"BTCUSDT", "2"}},
       {"BTC/USDT 2"}, {"BTC/USDT 2"}},
      // Bybit's wallet leaves the coins at zero out.
      {"Bybit wallet: a coin drained while away, another held", venue<BybitWallet>(),
       {{"USDC", "50"}, {"USDT", "100"}}, {{"USDC", "0"}}, {"USDC 0", "USDT 100"}, {"USDT 100"}},
      // OKX's snapshot lists the open positions only.
      {"OKX: one of two closed while away", venue<Okx>(), {{"BTC-USDT-SWAP", "3"}, {"ETH-USDT-SWAP", "2"}},
       {{"BTC-USDT-SWAP", "0"}}, {"BTC/USDT closed 0", "ETH/USDT 0.2"}, {"ETH/USDT 0.2"}},
      {"OKX: both closed while away, an empty snapshot", venue<Okx>(),
       {{"BTC-USDT-SWAP", "3"}, {"ETH-USDT-SWAP", "2"}}, {{"BTC-USDT-SWAP", "0"}, {"ETH-USDT-SWAP", "0"}},
       {"BTC/USDT closed 0", "ETH/USDT closed 0"}, {}},
      // Gate.io lists a flat position by default: it is the venue's own record, told each time it is listed.
      {"Gate.io: closed while away, the flat row listed", venue<GateIo>(true),
       {{"BTC_USDT", "10000"}, {"ETH_USDT", "20"}}, {{"BTC_USDT", "0"}}, {"BTC/USDT closed 0", "ETH/USDT 0.2"},
       {"BTC/USDT closed 0", "ETH/USDT 0.2"}},
      {"Gate.io: closed while away, the flat row left out", venue<GateIo>(false),
       {{"BTC_USDT", "10000"}, {"ETH_USDT", "20"}}, {{"BTC_USDT", "0"}}, {"BTC/USDT closed 0", "ETH/USDT 0.2"},
       {"ETH/USDT 0.2"}},
      // In hedge mode the venue names the side of a flat row ("positionIdx", "posSide"): the long's close pushed
      // leaves the short told open, and the short closed while away is told closed.
      {"Bybit hedge: the long closed by a push, the short while away", venue<BybitPositions>(),
       {{"BTCUSDT long", "1"}, {"BTCUSDT short", "2"}, {"BTCUSDT long", "0"}}, {{"BTCUSDT short", "0"}},
       {"BTC/USDT closed 0"}, {}},
      {"Bybit hedge: the long closed while away, the short still listed", venue<BybitPositions>(),
       {{"BTCUSDT long", "1"}, {"BTCUSDT short", "2"}}, {{"BTCUSDT long", "0"}},
       {"BTC/USDT closed 0", "BTC/USDT short 2"}, {"BTC/USDT short 2"}},
      {"OKX hedge: the long closed by a push, the short while away, another instrument listed", venue<Okx>(),
       {{"BTC-USDT-SWAP long", "3"}, {"BTC-USDT-SWAP short", "2"}, {"BTC-USDT-SWAP long", "0"},
        {"ETH-USDT-SWAP long", "3"}},
       {{"BTC-USDT-SWAP short", "0"}}, {"BTC/USDT closed 0", "ETH/USDT long 0.3"}, {"ETH/USDT long 0.3"}},
      {"OKX hedge: the long closed while away, the short still listed", venue<Okx>(),
       {{"BTC-USDT-SWAP long", "3"}, {"BTC-USDT-SWAP short", "2"}}, {{"BTC-USDT-SWAP long", "0"}},
       {"BTC/USDT closed 0", "BTC/USDT short 0.02"}, {"BTC/USDT short 0.02"}},
      // A snapshot that lists a position it cannot be read of is not the whole state: that position is not told
      // closed, the others are told as they are.
      {"OKX: a position of the snapshot does not read", venue<Okx>(), {{"BTC-USDT-SWAP", "3"}, {"ETH-USDT-SWAP", "2"}},
       {{"BTC-USDT-SWAP", "abc"}}, {"ETH/USDT 0.2"}, {"ETH/USDT 0.2"}},
  };
  return kRows;
}

std::size_t refused_upgrades(const FakeWsServer& server) {
  std::size_t n = 0;
  for (const auto& upgrade : server.upgrades()) n += upgrade.status != 101;
  return n;
}

// Connection `connection` drops; the account takes `changes` while the venue turns the listener away at least once;
// then it lets the listener back in, and has given its whole state once more.
void reconnect(StandIn& venue, std::size_t connection, const std::vector<Holding>& changes) {
  const std::size_t wholes = venue.wholes();
  const std::size_t refused = refused_upgrades(venue.ws());
  venue.ws().refuse_upgrades();
  ASSERT_TRUE(venue.ws().send(connection, WsStep::drop()));
  ASSERT_TRUE(venue.ws().wait_for([&](const FakeWsServer& s) { return refused_upgrades(s) > refused; }))
      << "the listener did not try to come back";
  for (const Holding& change : changes) venue.hold(change);
  venue.ws().accept_upgrades();
  ASSERT_TRUE(venue.ws().wait_for_connections(connection + 1));
  ASSERT_TRUE(zt_testing::wait_until([&] { return venue.wholes() > wholes; })) << "no whole state after coming back";
}

// One row, to its end or its first fatal failure.
void expect_told(const Row& row) {
  auto venue = row.stand_in();
  Told told = venue->listen();
  for (const Holding& holding : row.before) {
    venue->hold(holding);
    ASSERT_TRUE(venue->ws().send(1, WsStep::text(venue->push({holding}))));
    auto pushed = told();
    ASSERT_TRUE(pushed.has_value()) << "the push of " << holding.name << " was not told";
    ASSERT_EQ(pushed->size(), 1u);
    EXPECT_EQ(pushed->front().find(" closed") != std::string::npos, holding.size == "0") << pushed->front();
  }

  ASSERT_NO_FATAL_FAILURE(reconnect(*venue, 1, row.away));
  // Nothing is pushed meanwhile: the first list after the reconnection is the venue's whole state.
  auto back = told();
  ASSERT_TRUE(back.has_value()) << "nothing told after the reconnection";
  EXPECT_EQ(*back, row.told);

  // Told once: a second reconnection tells what the venue lists, up to the change it pushes after it (which a
  // push during a read-back waits behind).
  ASSERT_NO_FATAL_FAILURE(reconnect(*venue, 2, {}));
  ASSERT_TRUE(venue->ws().send(3, WsStep::text(venue->push({venue->marker()}))));
  Lines again;
  for (auto list = told(); list != Lines{venue->marker_line()}; list = told()) {
    ASSERT_TRUE(list.has_value()) << "the change pushed after the second reconnection was not told";
    again.insert(again.end(), list->begin(), list->end());
  }
  EXPECT_EQ(again, row.again);
}

TEST(ReconnectedListeners, TellClosedOnceWhatTheVenueNoLongerListsAndInventNothing) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    expect_told(row);
  }
}

struct Unconvertible {
  std::string name;
  std::function<std::unique_ptr<StandIn>()> stand_in;
  std::vector<Holding> push;  // a record that does not read or convert among good ones
  Lines told;                 // what each such push tells
  std::string warning;        // logged once, however many pushes name the contract
};

// A contract listed since the listener loaded its instruments, or a record of a field that does not read, is left
// out of every push naming it, the rest delivered, with one warning for it.
TEST(ReconnectedListeners, APushLeavesOutARecordItCannotTakeAndTellsTheRest) {
  const std::vector<Unconvertible> rows{
      {"Bybit", venue<BybitPositions>(), {{"SOLUSDT", "5"}, {"BTCUSDT", "2"}}, {"BTC/USDT 2"},
       "position of \"SOLUSDT\" left out: Cannot find symbol info for SOLUSDT in exchange bybit_linear"},
      {"OKX", venue<Okx>(), {{"SOL-USDT-SWAP", "5"}, {"BTC-USDT-SWAP", "2"}}, {"BTC/USDT 0.02"},
       "position of \"SOL-USDT-SWAP\" left out: Cannot find symbol info for SOL-USDT-SWAP in exchange okx_linear"},
      {"Gate.io", venue<GateIo>(false), {{"NEWCOIN_USDT", "5"}, {"BTC_USDT", "20000"}}, {"BTC/USDT 2"},
       "position of \"NEWCOIN_USDT\" left out: Cannot find symbol info for NEWCOIN_USDT in exchange gate_io_linear"},
      // A size that is no number.
      {"Bybit: a size that does not read", venue<BybitPositions>(), {{"ETHUSDT", "abc"}, {"BTCUSDT", "2"}},
       {"BTC/USDT 2"}, "position record of \"ETHUSDT\" left out: record 0 (field `size`): "},
      {"OKX: a size that does not read", venue<Okx>(), {{"ETH-USDT-SWAP", "abc"}, {"BTC-USDT-SWAP", "2"}},
       {"BTC/USDT 0.02"}, "position record of \"ETH-USDT-SWAP\" left out: record 0 (field `pos`): "},
      {"Gate.io: a size that does not read", venue<GateIo>(false), {{"ETH_USDT", "abc"}, {"BTC_USDT", "20000"}},
       {"BTC/USDT 2"},
       "position record of \"ETH_USDT\" left out: record 0 (field `size`): Position field `size` holds string "
       "\"abc\", not a number"},
  };
  for (const Unconvertible& row : rows) {
    SCOPED_TRACE(row.name);
    zt_core::log::ScopedCapture capture;
    auto venue = row.stand_in();
    Told told = venue->listen();
    for (int push = 0; push < 2; ++push) {
      ASSERT_TRUE(venue->ws().send(1, WsStep::text(venue->push(row.push))));
      EXPECT_EQ(told(), std::optional<Lines>{row.told});
    }
    const auto texts = capture.sink().texts();
    EXPECT_EQ(std::ranges::count_if(texts, [&](const std::string& t) { return t.find(row.warning) != t.npos; }), 1)
        << ::testing::PrintToString(texts);
    EXPECT_FALSE(capture.sink().contains("did not convert"));
    EXPECT_FALSE(capture.sink().contains("Failed to read"));
  }
}

struct HeldUnknown {
  std::string name;
  std::function<std::unique_ptr<StandIn>()> stand_in;
  std::vector<Holding> held;  // a contract the listener does not know (or a coin that does not read) among others
  Lines told;                 // what each read-back tells
  std::string warning;        // logged once, however many read-backs list the contract
};

// A contract the listener does not know, or a coin whose balance does not read, held while the stream comes back
// twice: each read-back leaves it out and tells the rest, with one warning for the listener, as its pushes have.
TEST(ReconnectedListeners, AReadBackLeavesOutAContractItDoesNotKnowWithOneWarning) {
  const std::vector<HeldUnknown> rows{
      {"Bybit", venue<BybitPositions>(), {{"SOLUSDT", "5"}, {"BTCUSDT", "2"}}, {"BTC/USDT 2"},
       "position of \"SOLUSDT\" left out: unknown symbol"},
      {"Gate.io", venue<GateIo>(false), {{"NEWCOIN_USDT", "5"}, {"BTC_USDT", "20000"}}, {"BTC/USDT 2"},
       "position of \"NEWCOIN_USDT\" left out: unknown symbol"},
      {"Bybit wallet: a coin that does not read", venue<BybitWallet>(), {{"USDT", "abc"}, {"USDC", "50"}},
       {"USDC 50"}, "coin of \"USDT\" left out: record 1 (field `equity`): "},
  };
  for (const HeldUnknown& row : rows) {
    SCOPED_TRACE(row.name);
    zt_core::log::ScopedCapture capture;
    auto venue = row.stand_in();
    Told told = venue->listen();
    for (const Holding& holding : row.held) venue->hold(holding);
    for (std::size_t connection = 1; connection <= 2; ++connection) {
      ASSERT_NO_FATAL_FAILURE(reconnect(*venue, connection, {}));
      EXPECT_EQ(told(), std::optional<Lines>{row.told});
    }
    const std::string& unknown = row.held.front().name;
    const auto texts = capture.sink().texts();
    EXPECT_EQ(std::ranges::count_if(texts,
                                    [&](const std::string& t) {
                                      return t.find("\"" + unknown + "\"") != t.npos && t.find("left out") != t.npos;
                                    }),
              1)
        << ::testing::PrintToString(texts);
    EXPECT_TRUE(std::ranges::any_of(texts, [&](const std::string& t) { return t.find(row.warning) != t.npos; }))
        << ::testing::PrintToString(texts);
  }
}

}  // namespace
}  // namespace reconnected_listeners_table_test
