// After a reconnection a position or wallet listener tells closed (or zero), once, what it last told open and the
// venue's whole state no longer lists, and invents nothing for what is still held: Bybit's positions read back by
// settle coin and its wallet read back without the coins at zero, OKX's snapshot behind the subscription sent
// again, Gate.io's USDT-settled positions with the flat row listed or left out, a hedge side closed by a push and
// the other while away. Each venue's stand-in drops the connection, changes the account while it turns the
// listener away, then lets it back in. A push naming a contract the listener does not know, or holding a record
// that does not read, delivers the rest; a read-back listing such a contract warns of it once per listener. A flat
// hedge side is told closed ahead of the open one and closes its side alone, and one pushed alone is followed by
// the side still open; a whole state that leaves a record out spares that record's key alone and closes the rest,
// and a read-back with a record that does not read tells the others; a record older by the venue's clock than what
// was told is not told over it, and one equal in time and content is not told again. What a stream tells follows
// the order its connection received it: a reconnection while a read-back is out (Bybit, Gate.io, KuCoin's wallet)
// is read back once that one is answered, and a push right behind each acceptance is told after the read-back.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bybit/ws/fake_private_stream.hpp"
#include "gateio/ws/fake_private_stream.hpp"
#include "okx/ws/fake_private_stream.hpp"
#include "support/fake_kucoin_stream.hpp"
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
// hedge side as "BTCUSDT long" or "BTC-USDT-SWAP short"; "BTC_USDT long" a side of a Gate.io contract in dual mode
// (its short's size negative, as Gate.io gives it).
struct Holding {
  std::string name;
  std::string size;            // "0": closed, or no balance; "": no longer listed (Gate.io)
  std::optional<int> at = {};  // the venue's time of the record, in seconds after kEpoch; none: the fixture's
  std::vector<std::pair<std::string, std::string>> fields = {};  // the record's fields set as given (JSON text)
};

constexpr long long kEpoch = 1'800'000'000;  // later than any fixture's time

std::string millis(int at) { return std::to_string((kEpoch + at) * 1000); }

// The record's fields as the holding sets them, after `times` (each a key and a JSON text).
template <class Patch>
Patch patch_of(const Holding& holding, const std::vector<std::pair<std::string, std::string>>& times) {
  Patch patch;
  for (const auto& [key, text] : times) patch.emplace_back(key, *zt_core::json::from_str<zt_core::json::Value>(text));
  for (const auto& [key, text] : holding.fields)
    patch.emplace_back(key, *zt_core::json::from_str<zt_core::json::Value>(text));
  return patch;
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
  // `holdings` pushed on `connection` as the venue gives its whole state next: as the read-back is asked for,
  // before it is answered (so that the push waits behind it), or right behind the snapshot.
  virtual void push_during_whole(std::size_t connection, const std::vector<Holding>& holdings) = 0;
  // A read-back is handed on even when it tells nothing; a pushed whole state (OKX's snapshot) is not.
  [[nodiscard]] virtual bool reads_back() const { return true; }
  // A change pushed after a reconnection, told as marker_line(): what comes before it was told after that
  // reconnection. At a time of its own each `round`.
  virtual Holding marker(int round) = 0;
  virtual std::string marker_line() = 0;
};

// A venue that reads its whole state back over REST after a reconnection.
class ReadingBack : public StandIn {
 public:
  // The REST service and the route the whole state is read from.
  virtual zt_testing::FakeHttpServer& rest() = 0;
  virtual std::string whole_route() = 0;
  // From now on, `texts` pushed right behind each reply that accepts a subscription.
  virtual void push_behind_acks(std::vector<std::string> texts) = 0;
};

class BybitPositions : public ReadingBack {
 public:
  BybitPositions() { fake_.serve_account(); }
  FakeWsServer& ws() override { return fake_.ws(); }
  Told listen() override { return listen_positions(credentials()); }
  void hold(const Holding& holding) override { fake_.hold_position(holding.name, holding.size, patch(holding)); }
  std::string push(const std::vector<Holding>& holdings) override {
    std::vector<bybit_private_test::PositionRow> rows;
    for (const Holding& holding : holdings) rows.push_back({holding.name, holding.size, patch(holding)});
    return bybit_private_test::FakePrivateStream::position_push_of(rows);
  }
  std::size_t wholes() override { return fake_.reads("/v5/position/list"); }
  void push_during_whole(std::size_t connection, const std::vector<Holding>& holdings) override {
    fake_.before_next_positions(
        [this, connection, text = push(holdings)] { (void)fake_.ws().send(connection, WsStep::text(text)); });
  }
  Holding marker(int round) override { return {"BTCUSDT", "3", 100'000 + round}; }
  std::string marker_line() override { return "BTC/USDT 3"; }
  zt_testing::FakeHttpServer& rest() override { return fake_.rest().server(); }
  std::string whole_route() override { return "/v5/position/list"; }
  void push_behind_acks(std::vector<std::string> texts) override {
    std::lock_guard lock{fake_.ledger().mutex};
    fake_.ledger().after_reply = std::move(texts);
  }

 protected:
  static ExchangeCredentials credentials() {
    return ExchangeCredentials::from_exchange_public(Exchange::BybitLinear, Environment::Mainnet,
                                                     std::string{bybit_test::kKey}, std::string{bybit_test::kSecret});
  }
  // Bybit's "updatedTime": Unix milliseconds as text, in the push and the list alike.
  static bybit_private_test::Patch patch(const Holding& holding) {
    if (!holding.at) return patch_of<bybit_private_test::Patch>(holding, {});
    return patch_of<bybit_private_test::Patch>(holding, {{"updatedTime", "\"" + millis(*holding.at) + "\""}});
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
  Holding marker(int) override { return {"BTC", "0.5"}; }
  std::string marker_line() override { return "BTC 0.5"; }
  std::string whole_route() override { return "/v5/account/wallet-balance"; }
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
  void hold(const Holding& holding) override { fake_.hold(holding.name, holding.size, patch(holding)); }
  std::string push(const std::vector<Holding>& holdings) override {
    std::vector<okx_private_test::PositionRow> rows;
    for (const Holding& holding : holdings) rows.push_back({holding.name, holding.size, patch(holding)});
    return okx_private_test::FakePrivateStream::position_push_of(rows);
  }
  // The snapshot goes right behind the reply that accepts the subscription.
  std::size_t wholes() override { return fake_.accepted().size(); }
  void push_during_whole(std::size_t, const std::vector<Holding>& holdings) override {
    fake_.after_next_snapshot({push(holdings)});
  }
  bool reads_back() const override { return false; }
  Holding marker(int round) override { return {"BTC-USDT-SWAP", "5", 100'000 + round}; }
  std::string marker_line() override { return "BTC/USDT 0.05"; }

 private:
  // OKX's "uTime": Unix milliseconds as text.
  static okx_private_test::Patch patch(const Holding& holding) {
    if (!holding.at) return patch_of<okx_private_test::Patch>(holding, {});
    return patch_of<okx_private_test::Patch>(holding, {{"uTime", "\"" + millis(*holding.at) + "\""}});
  }
  okx_private_test::FakePrivateStream fake_{okx_private_test::Market::Linear};
};

class GateIo : public ReadingBack {
 public:
  explicit GateIo(bool list_flat) { fake_.serve_account(list_flat); }
  FakeWsServer& ws() override { return fake_.ws(); }
  Told listen() override {
    return listen_positions(ExchangeCredentials::from_exchange_public(Exchange::GateIoLinear, Environment::Mainnet,
                                                                      std::string{gateio_test::kKey},
                                                                      std::string{gateio_test::kSecret}));
  }
  // The list gives a position's time as "update_time", in seconds.
  void hold(const Holding& holding) override {
    if (holding.size.empty()) {
      fake_.forget(holding.name);
      return;
    }
    std::vector<std::pair<std::string, std::string>> time;
    if (holding.at) time.emplace_back("update_time", std::to_string(kEpoch + *holding.at));
    fake_.hold(holding.name, number(holding.size) ? std::stoll(holding.size) : 0,
               patch_of<gateio_private_test::Patch>(holding, time));
  }
  // The push gives it as "time" and "time_ms"; a size that is no number is pushed as the text it is.
  std::string push(const std::vector<Holding>& holdings) override {
    std::vector<gateio_private_test::PositionRow> rows;
    for (const Holding& holding : holdings) {
      std::vector<std::pair<std::string, std::string>> set;
      if (holding.at) set = {{"time", std::to_string(kEpoch + *holding.at)}, {"time_ms", millis(*holding.at)}};
      if (!number(holding.size)) set.emplace_back("size", "\"" + holding.size + "\"");
      rows.push_back({holding.name, number(holding.size) ? std::stoll(holding.size) : 0,
                      patch_of<gateio_private_test::Patch>(holding, set)});
    }
    return gateio_private_test::FakePrivateStream::position_push_of(rows);
  }
  std::size_t wholes() override { return fake_.rest_calls("/api/v4/futures/usdt/positions"); }
  void push_during_whole(std::size_t connection, const std::vector<Holding>& holdings) override {
    fake_.before_next_positions(
        [this, connection, text = push(holdings)] { (void)fake_.ws().send(connection, WsStep::text(text)); });
  }
  Holding marker(int round) override { return {"BTC_USDT", "30000", 100'000 + round}; }
  std::string marker_line() override { return "BTC/USDT 3"; }
  zt_testing::FakeHttpServer& rest() override { return fake_.rest().server(); }
  std::string whole_route() override { return "/api/v4/futures/usdt/positions"; }
  void push_behind_acks(std::vector<std::string> texts) override {
    std::lock_guard lock{fake_.ledger().mutex};
    fake_.ledger().after_reply = std::move(texts);
  }

 private:
  static bool number(const std::string& size) {
    return !size.empty() && size.find_first_not_of("-0123456789") == std::string::npos;
  }
  gateio_private_test::FakePrivateStream fake_{gateio_private_test::Market::Linear};
};

// KuCoin's spot wallet: its accounts read back ("List Accounts", GET /api/v1/accounts) as KuCoin lists them, each
// currency of the account's trade account, at zero too; the balance topic pushes one currency with its time.
class KucoinWallet : public ReadingBack {
 public:
  KucoinWallet() {
    fake_.rest().serve("GET", "/api/v2/symbols", kucoin_ws_test::fixture("http_get_api_v2_symbols.json"));
    fake_.rest().on("GET", "/api/v1/accounts", [account = account_](const zt_testing::RecordedRequest&) {
      std::lock_guard lock{account->mutex};
      return zt_testing::FakeReply::json(accounts_reply(account->coins));
    });
  }
  FakeWsServer& ws() override { return fake_.ws(); }
  Told listen() override {
    return listen_wallet(ExchangeCredentials::from_exchange_public(
        Exchange::KucoinSpot, Environment::Mainnet, std::string{kucoin_ws_test::kKey},
        std::string{kucoin_ws_test::kSecret}, std::string{kucoin_ws_test::kPassphrase}));
  }
  void hold(const Holding& holding) override {
    std::lock_guard lock{account_->mutex};
    account_->coins.insert_or_assign(holding.name, holding.size);
  }
  // ws_account_balance.json's push of the currency: its "total" the holding's size, all of it available, at the
  // holding's time (KuCoin's "time", Unix milliseconds as text).
  std::string push(const std::vector<Holding>& holdings) override {
    const Holding& holding = holdings.front();
    zt_core::json::Value push = *zt_core::json::from_str<zt_core::json::Value>(
        kucoin_ws_test::fixture("ws_account_balance.json"));
    auto& data = push.as_object().at("data").as_object();
    data["currency"] = holding.name;
    data["total"] = holding.size;
    data["available"] = holding.size;
    data["hold"] = "0";
    if (holding.at) data["time"] = millis(*holding.at);
    return zt_core::json::to_string(push);
  }
  std::size_t wholes() override { return fake_.rest_calls("/api/v1/accounts"); }
  void push_during_whole(std::size_t, const std::vector<Holding>&) override {
    ADD_FAILURE() << "not played on KuCoin";
  }
  Holding marker(int round) override { return {"BTC", "0.5", 100'000 + round}; }
  std::string marker_line() override { return "BTC 0.5"; }
  zt_testing::FakeHttpServer& rest() override { return fake_.rest().server(); }
  std::string whole_route() override { return "/api/v1/accounts"; }
  void push_behind_acks(std::vector<std::string> texts) override {
    std::lock_guard lock{fake_.ledger().mutex};
    fake_.ledger().after_ack = std::move(texts);
  }

 private:
  struct Account {
    std::mutex mutex;
    std::map<std::string, std::string> coins;  // currency, balance
  };
  static std::string accounts_reply(const std::map<std::string, std::string>& coins) {
    zt_core::json::Value::Array data;
    for (const auto& [coin, balance] : coins)
      data.push_back(zt_core::json::Value::object({{"available", balance},
                                                   {"balance", balance},
                                                   {"currency", coin},
                                                   {"holds", "0"},
                                                   {"id", "5bd6e9286d99522a52e458de"},
                                                   {"type", "trade"}}));
    return zt_core::json::to_string(
        zt_core::json::Value::object({{"code", "200000"}, {"data", zt_core::json::Value{std::move(data)}}}));
  }
  kucoin_ws_test::FakeKucoinStream fake_;
  std::shared_ptr<Account> account_ = std::make_shared<Account>();
};

template <class S, class... Args>
std::function<std::unique_ptr<StandIn>()> venue(Args... args) {
  return [=] { return std::make_unique<S>(args...); };
}

template <class S, class... Args>
std::function<std::unique_ptr<ReadingBack>()> reading_back(Args... args) {
  return [=] { return std::make_unique<S>(args...); };
}

std::size_t refused_upgrades(const FakeWsServer& server) {
  std::size_t n = 0;
  for (const auto& upgrade : server.upgrades()) n += upgrade.status != 101;
  return n;
}

// Connection `connection` drops; the account takes `changes` while the venue turns the listener away at least once;
// then it lets the listener back in, pushing `during` as it gives its whole state, and the new connection opens.
void reconnect_unread(StandIn& venue, std::size_t connection, const std::vector<Holding>& changes,
                      const std::vector<Holding>& during = {}) {
  const std::size_t refused = refused_upgrades(venue.ws());
  venue.ws().refuse_upgrades();
  ASSERT_TRUE(venue.ws().send(connection, WsStep::drop()));
  ASSERT_TRUE(venue.ws().wait_for([&](const FakeWsServer& s) { return refused_upgrades(s) > refused; }))
      << "the listener did not try to come back";
  for (const Holding& change : changes) venue.hold(change);
  if (!during.empty()) venue.push_during_whole(connection + 1, during);
  venue.ws().accept_upgrades();
  ASSERT_TRUE(venue.ws().wait_for_connections(connection + 1));
}

// The same, until the venue has given its whole state once more.
void reconnect(StandIn& venue, std::size_t connection, const std::vector<Holding>& changes,
               const std::vector<Holding>& during = {}) {
  const std::size_t wholes = venue.wholes();
  ASSERT_NO_FATAL_FAILURE(reconnect_unread(venue, connection, changes, during));
  ASSERT_TRUE(zt_testing::wait_until([&] { return venue.wholes() > wholes; })) << "no whole state after coming back";
}

// What is told up to the marker pushed (and, with `held`, held, so that the venue's next whole state lists it) on
// `connection`, the marker left out.
void told_until_marker(StandIn& venue, const Told& told, std::size_t connection, int round, bool held, Lines& out) {
  const Holding marker = venue.marker(round);
  if (held) venue.hold(marker);
  ASSERT_TRUE(venue.ws().send(connection, WsStep::text(venue.push({marker}))));
  for (auto list = told(); list != Lines{venue.marker_line()}; list = told()) {
    ASSERT_TRUE(list.has_value()) << "the change pushed after the reconnection was not told";
    out.insert(out.end(), list->begin(), list->end());
  }
}

// What the listener tells of the venue's whole state after the reconnection that opened `connection`: the
// read-back, which comes first (a push held behind it comes after); or the lines up to a marker held and pushed,
// as a snapshot that tells nothing is not handed on.
void told_whole(StandIn& venue, const Told& told, std::size_t connection, int round, Lines& out) {
  if (!venue.reads_back()) {
    told_until_marker(venue, told, connection, round, true, out);
    return;
  }
  auto back = told();
  ASSERT_TRUE(back.has_value()) << "nothing told after the reconnection";
  out = *back;
}

// Each holding held and pushed, each push one list of the lines `pushed` gives (when `pushed` is empty, a push is
// told closed first when its size is 0, else as one line).
void push_each(StandIn& venue, const Told& told, const std::vector<std::vector<Holding>>& pushes,
               const std::vector<Lines>& pushed) {
  for (std::size_t i = 0; i < pushes.size(); ++i) {
    for (const Holding& holding : pushes[i]) venue.hold(holding);
    ASSERT_TRUE(venue.ws().send(1, WsStep::text(venue.push(pushes[i]))));
    auto list = told();
    ASSERT_TRUE(list.has_value()) << "the push of " << pushes[i].front().name << " was not told";
    if (!pushed.empty()) {
      EXPECT_EQ(*list, pushed[i]);
      continue;
    }
    ASSERT_FALSE(list->empty());
    const bool closed = pushes[i].front().size == "0";
    EXPECT_EQ(list->front().find(" closed") != std::string::npos, closed) << list->front();
    if (!closed) EXPECT_EQ(list->size(), 1u);
  }
}

struct Row {
  std::string name;
  std::function<std::unique_ptr<StandIn>()> stand_in;
  std::vector<Holding> before;  // held, pushed and told before the connection drops
  std::vector<Holding> away;    // what changes while the venue turns the listener away
  Lines told;                   // after the reconnection
  Lines again;                  // after a second one, with nothing changed meanwhile
};

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      // Bybit by settle coin lists only the positions of a size above 0.
      {"Bybit: a position closed while away", venue<BybitPositions>(), {{"BTCUSDT", "1"}}, {{"BTCUSDT", "0"}},
       {"BTC/USDT closed 0"}, {}},
      // Listed again as it was, at its time: not told again.
      {"Bybit: a position moved while away", venue<BybitPositions>(), {{"BTCUSDT", "1"}}, {{"BTCUSDT", "2"}},
       {"BTC/USDT 2"}, {}},
      // Bybit's wallet leaves the coins at zero out; a coin carries no time, and is told each time it is listed.
      {"Bybit wallet: a coin drained while away, another held", venue<BybitWallet>(),
       {{"USDC", "50"}, {"USDT", "100"}}, {{"USDC", "0"}}, {"USDC 0", "USDT 100"}, {"USDT 100"}},
      // OKX's snapshot lists the open positions only, as they were pushed.
      {"OKX: one of two closed while away", venue<Okx>(), {{"BTC-USDT-SWAP", "3"}, {"ETH-USDT-SWAP", "2"}},
       {{"BTC-USDT-SWAP", "0"}}, {"BTC/USDT closed 0"}, {}},
      {"OKX: both closed while away, an empty snapshot", venue<Okx>(),
       {{"BTC-USDT-SWAP", "3"}, {"ETH-USDT-SWAP", "2"}}, {{"BTC-USDT-SWAP", "0"}, {"ETH-USDT-SWAP", "0"}},
       {"BTC/USDT closed 0", "ETH/USDT closed 0"}, {}},
      // Gate.io lists a flat position by default: its list gives no time here, so it is told each time it is listed.
      {"Gate.io: closed while away, the flat row listed", venue<GateIo>(true),
       {{"BTC_USDT", "10000"}, {"ETH_USDT", "20"}}, {{"BTC_USDT", "0"}}, {"BTC/USDT closed 0", "ETH/USDT 0.2"},
       {"BTC/USDT closed 0", "ETH/USDT 0.2"}},
      {"Gate.io: closed while away, the flat row left out", venue<GateIo>(false),
       {{"BTC_USDT", "10000"}, {"ETH_USDT", "20"}}, {{"BTC_USDT", "0"}}, {"BTC/USDT closed 0", "ETH/USDT 0.2"},
       {"ETH/USDT 0.2"}},
      // In hedge mode the venue names the side of a flat row ("positionIdx", "posSide"): the long's close pushed
      // leaves the short told open, and the short closed while away is told closed. A closed record names no side,
      // so a side still open comes after it.
      {"Bybit hedge: the long closed by a push, the short while away", venue<BybitPositions>(),
       {{"BTCUSDT long", "1"}, {"BTCUSDT short", "2"}, {"BTCUSDT long", "0"}}, {{"BTCUSDT short", "0"}},
       {"BTC/USDT closed 0"}, {}},
      {"Bybit hedge: the long closed while away, the short still listed", venue<BybitPositions>(),
       {{"BTCUSDT long", "1"}, {"BTCUSDT short", "2"}}, {{"BTCUSDT long", "0"}},
       {"BTC/USDT closed 0", "BTC/USDT short 2"}, {}},
      {"OKX hedge: the long closed by a push, the short while away, another instrument listed", venue<Okx>(),
       {{"BTC-USDT-SWAP long", "3"}, {"BTC-USDT-SWAP short", "2"}, {"BTC-USDT-SWAP long", "0"},
        {"ETH-USDT-SWAP long", "3"}},
       {{"BTC-USDT-SWAP short", "0"}}, {"BTC/USDT closed 0"}, {}},
      {"OKX hedge: the long closed while away, the short still listed", venue<Okx>(),
       {{"BTC-USDT-SWAP long", "3"}, {"BTC-USDT-SWAP short", "2"}}, {{"BTC-USDT-SWAP long", "0"}},
       {"BTC/USDT closed 0", "BTC/USDT short 0.02"}, {}},
      // A snapshot that lists a position it cannot be read of is not the whole state: that position is not told
      // closed, the others are told as they are.
      {"OKX: a position of the snapshot does not read", venue<Okx>(), {{"BTC-USDT-SWAP", "3"}, {"ETH-USDT-SWAP", "2"}},
       {{"BTC-USDT-SWAP", "abc"}}, {}, {}},
  };
  return kRows;
}

// One row, to its end or its first fatal failure.
void expect_told(const Row& row) {
  auto venue = row.stand_in();
  Told told = venue->listen();
  std::vector<std::vector<Holding>> pushes;
  for (const Holding& holding : row.before) pushes.push_back({holding});
  ASSERT_NO_FATAL_FAILURE(push_each(*venue, told, pushes, {}));

  ASSERT_NO_FATAL_FAILURE(reconnect(*venue, 1, row.away));
  Lines back;
  ASSERT_NO_FATAL_FAILURE(told_whole(*venue, told, 2, 1, back));
  EXPECT_EQ(back, row.told);

  // Told once: a second reconnection tells what the venue lists anew, up to the change it pushes after it.
  ASSERT_NO_FATAL_FAILURE(reconnect(*venue, 2, {}));
  Lines again;
  ASSERT_NO_FATAL_FAILURE(told_until_marker(*venue, told, 3, 2, false, again));
  EXPECT_EQ(again, row.again);
}

TEST(ReconnectedListeners, TellClosedOnceWhatTheVenueNoLongerListsAndInventNothing) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    expect_told(row);
  }
}

// A whole state after a reconnection: what changes while the venue turns the listener away, what it pushes as it
// gives its whole state, and what the listener tells then.
struct Step {
  std::vector<Holding> away;
  std::vector<Holding> during;
  Lines told;
};

// Pushes, each told as its own lines, then a reconnection for each step; after the last, nothing more is told.
struct Script {
  std::string name;
  std::function<std::unique_ptr<StandIn>()> stand_in;
  std::vector<std::vector<Holding>> pushes;
  std::vector<Lines> pushed;
  std::vector<Step> steps;
};

void expect_script(const Script& script) {
  auto venue = script.stand_in();
  Told told = venue->listen();
  ASSERT_NO_FATAL_FAILURE(push_each(*venue, told, script.pushes, script.pushed));
  std::size_t connection = 1;
  for (const Step& step : script.steps) {
    SCOPED_TRACE("after reconnection " + std::to_string(connection));
    ASSERT_NO_FATAL_FAILURE(reconnect(*venue, connection, step.away, step.during));
    ++connection;
    Lines back;
    ASSERT_NO_FATAL_FAILURE(told_whole(*venue, told, connection, static_cast<int>(connection), back));
    EXPECT_EQ(back, step.told);
  }
  Lines after;
  ASSERT_NO_FATAL_FAILURE(told_until_marker(*venue, told, connection, 1000, false, after));
  EXPECT_EQ(after, Lines{}) << "told after the last whole state";
}

void expect_scripts(const std::vector<Script>& scripts) {
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    expect_script(script);
  }
}

// A venue's flat side of a contract in hedge mode (Bybit's "positionIdx", OKX's "posSide", Gate.io's "mode") beside
// the open one, pushed in one push or listed together, in either order: the flat side is told closed first, and
// closes its side alone, so that the open side is told closed once it goes.
TEST(ReconnectedListeners, AFlatHedgeSideIsToldClosedAheadOfTheOpenSideAndClosesItsSideAlone) {
  const auto pushed_flat = [](std::string venue_name, std::function<std::unique_ptr<StandIn>()> stand_in,
                              std::string contract, std::string long_size, std::string short_size,
                              Lines sizes, bool flat_first) {
    Holding flat{contract + " short", "0", 3};
    Holding open{contract + " long", long_size, 1};
    std::vector<Holding> both = flat_first ? std::vector{flat, open} : std::vector{open, flat};
    return Script{venue_name + (flat_first ? ": the flat short pushed before the open long"
                                           : ": the flat short pushed after the open long"),
                  std::move(stand_in),
                  {{open}, {{contract + " short", short_size, 2}}, both},
                  {{"BTC/USDT long " + sizes[0]}, {"BTC/USDT short " + sizes[1]},
                   {"BTC/USDT closed 0", "BTC/USDT long " + sizes[0]}},
                  {{{{contract + " long", "0", 4}}, {}, {"BTC/USDT closed 0"}}}};
  };
  std::vector<Script> scripts;
  for (const bool flat_first : {false, true}) {
    scripts.push_back(pushed_flat("Bybit", venue<BybitPositions>(), "BTCUSDT", "2", "3", {"2", "3"}, flat_first));
    scripts.push_back(pushed_flat("OKX", venue<Okx>(), "BTC-USDT-SWAP", "2", "3", {"0.02", "0.03"}, flat_first));
    scripts.push_back(
        pushed_flat("Gate.io", venue<GateIo>(false), "BTC_USDT", "20000", "-30000", {"2", "3"}, flat_first));
  }
  // Gate.io lists both sides of a contract in dual mode, the flat one at size 0: in the order they were held.
  const Holding long2{"BTC_USDT long", "20000", 1};
  const Holding short3{"BTC_USDT short", "-30000", 2};
  const std::vector<Step> listed{{{{"BTC_USDT short", "0", 5}}, {}, {"BTC/USDT closed 0", "BTC/USDT long 2"}},
                                 {{{"BTC_USDT long", ""}, {"BTC_USDT short", ""}}, {}, {"BTC/USDT closed 0"}}};
  scripts.push_back({"Gate.io dual: the short closed while away, listed after the long", venue<GateIo>(true),
                     {{long2}, {short3}}, {{"BTC/USDT long 2"}, {"BTC/USDT short 3"}}, listed});
  scripts.push_back({"Gate.io dual: the short closed while away, listed before the long", venue<GateIo>(true),
                     {{short3}, {long2}}, {{"BTC/USDT short 3"}, {"BTC/USDT long 2"}}, listed});
  expect_scripts(scripts);
}

// A whole state a record of which reads but does not convert (a margin mode or position mode the model does not
// know) leaves it out: that position is not told closed, the others are told as they are.
TEST(ReconnectedListeners, AWholeStateLeavingOutARecordThatDoesNotConvertClosesNothingForIt) {
  expect_scripts({
      {"OKX: the snapshot's BTC-USDT-SWAP in a margin mode the model does not know", venue<Okx>(),
       {{{"BTC-USDT-SWAP", "3", 1}}, {{"ETH-USDT-SWAP", "3", 1}}},
       {{"BTC/USDT 0.03"}, {"ETH/USDT 0.3"}},
       {{{{"BTC-USDT-SWAP", "3", 1, {{"mgnMode", R"("portfolio")"}}}}, {}, {}}}},
      {"Bybit: the read-back's long in a trade mode the model does not know", venue<BybitPositions>(),
       {{{"BTCUSDT long", "1", 1}}, {{"BTCUSDT short", "2", 1}}},
       {{"BTC/USDT long 1"}, {"BTC/USDT short 2"}},
       {{{{"BTCUSDT long", "1", 1, {{"tradeMode", "7"}}}, {"BTCUSDT short", "3", 5}}, {}, {"BTC/USDT short 3"}}}},
      {"Gate.io: the read-back's BTC_USDT in a position mode the model does not know", venue<GateIo>(true),
       {{{"BTC_USDT", "10000", 1}}, {{"ETH_USDT", "20", 1}}},
       {{"BTC/USDT 1"}, {"ETH/USDT 0.2"}},
       {{{{"BTC_USDT", "10000", 1, {{"mode", R"("portfolio")"}}}, {"ETH_USDT", "30", 5}}, {}, {"ETH/USDT 0.3"}}}},
  });
}

// A whole state spares what it left out by the key that record names (the venue's symbol, and its side where it
// has one), and tells closed every other position told open that it no longer lists: a contract listed since the
// instruments were loaded spares nothing told, a record that reads but does not convert spares its own symbol.
TEST(ReconnectedListeners, AWholeStateSparesWhatItLeftOutAloneAndClosesTheRest) {
  expect_scripts({
      {"Bybit: BTCUSDT closed while away, the read-back listing a contract the instruments do not hold",
       venue<BybitPositions>(), {{{"BTCUSDT", "1", 1}}}, {{"BTC/USDT 1"}},
       {{{{"SOLUSDT", "5", 2}, {"BTCUSDT", "0", 3}}, {}, {"BTC/USDT closed 0"}}}},
      {"OKX: ETH closed while away, the snapshot's BTC in a margin mode the model does not know", venue<Okx>(),
       {{{"BTC-USDT-SWAP", "3", 1}}, {{"ETH-USDT-SWAP", "3", 1}}}, {{"BTC/USDT 0.03"}, {"ETH/USDT 0.3"}},
       {{{{"BTC-USDT-SWAP", "3", 1, {{"mgnMode", R"("portfolio")"}}}, {"ETH-USDT-SWAP", "0", 2}}, {},
         {"ETH/USDT closed 0"}}}},
      {"Gate.io: ETH closed while away, the read-back's BTC_USDT in a position mode the model does not know",
       venue<GateIo>(false), {{{"BTC_USDT", "10000", 1}}, {{"ETH_USDT", "20", 1}}}, {{"BTC/USDT 1"}, {"ETH/USDT 0.2"}},
       {{{{"BTC_USDT", "10000", 1, {{"mode", R"("portfolio")"}}}, {"ETH_USDT", ""}}, {}, {"ETH/USDT closed 0"}}}},
  });
}

// A read-back (a REST list the stream itself reads) with one record that does not read leaves that record out
// and tells the others, once, rather than fail and be asked again for as long as the venue lists it; the record
// spares the side it names where that reads, and every side of its symbol where it does not. OKX's snapshot alike.
TEST(ReconnectedListeners, AReadBackLeavesOutARecordThatDoesNotReadAndTellsTheRest) {
  expect_scripts({
      {"Gate.io: one of two positions with a size that does not read", venue<GateIo>(true),
       {{{"BTC_USDT", "10000", 1}}, {{"ETH_USDT", "20", 1}}}, {{"BTC/USDT 1"}, {"ETH/USDT 0.2"}},
       {{{{"ETH_USDT", "abc", 2, {{"size", R"("abc")"}}}, {"BTC_USDT", "30000", 3}}, {}, {"BTC/USDT 3"}}}},
      {"Bybit hedge: the long's size does not read, the short moved", venue<BybitPositions>(),
       {{{"BTCUSDT long", "1", 1}}, {{"BTCUSDT short", "2", 1}}}, {{"BTC/USDT long 1"}, {"BTC/USDT short 2"}},
       {{{{"BTCUSDT long", "NaN", 2}, {"BTCUSDT short", "3", 3}}, {}, {"BTC/USDT short 3"}}}},
      // Its "positionIdx" still reads: the long alone is spared, and follows the short's close as last told.
      {"Bybit hedge: the long's size does not read, the short closed while away", venue<BybitPositions>(),
       {{{"BTCUSDT long", "1", 1}}, {{"BTCUSDT short", "2", 1}}}, {{"BTC/USDT long 1"}, {"BTC/USDT short 2"}},
       {{{{"BTCUSDT long", "NaN", 2}, {"BTCUSDT short", "0", 3}}, {}, {"BTC/USDT closed 0", "BTC/USDT long 1"}}}},
      {"OKX long/short: the long's size does not read, the short closed while away", venue<Okx>(),
       {{{"BTC-USDT-SWAP long", "1", 1}}, {{"BTC-USDT-SWAP short", "2", 1}}},
       {{"BTC/USDT long 0.01"}, {"BTC/USDT short 0.02"}},
       {{{{"BTC-USDT-SWAP long", "abc", 2}, {"BTC-USDT-SWAP short", "0", 3}}, {},
         {"BTC/USDT closed 0", "BTC/USDT long 0.01"}}}},
  });
}

// Hedge mode: the venue pushes what changed, a flat side alone. The `Closed` it is told as names no side, so the
// side still open follows it as last told, and a user applying the update in order ends on the venue's state.
TEST(ReconnectedListeners, AFlatHedgeSidePushedAloneIsFollowedByTheSideStillOpen) {
  const auto alone = [](std::string venue_name, std::function<std::unique_ptr<StandIn>()> stand_in,
                        std::string contract, std::string long_size, std::string short_size, Lines sizes) {
    return Script{venue_name, std::move(stand_in),
                  {{{contract + " long", long_size, 1}}, {{contract + " short", short_size, 2}},
                   {{contract + " short", "0", 3}}},
                  {{"BTC/USDT long " + sizes[0]}, {"BTC/USDT short " + sizes[1]},
                   {"BTC/USDT closed 0", "BTC/USDT long " + sizes[0]}},
                  {}};
  };
  expect_scripts({
      alone("Bybit", venue<BybitPositions>(), "BTCUSDT", "1", "2", {"1", "2"}),
      alone("OKX long/short mode", venue<Okx>(), "BTC-USDT-SWAP", "1", "2", {"0.01", "0.02"}),
      alone("Gate.io dual mode", venue<GateIo>(false), "BTC_USDT", "10000", "-20000", {"1", "2"}),
  });
}

// The venue's clock decides: a read-back (or snapshot) lagging a close the stream pushed is not told over it, and a
// push older than the read-back it waited behind is not told over the read-back.
TEST(ReconnectedListeners, ARecordOlderThanWhatWasToldIsNotToldOverIt) {
  const auto lagging = [](std::string name, std::function<std::unique_ptr<StandIn>()> stand_in,
                          std::string contract, std::string one, std::string line_of_one) {
    return Script{name + ": a read-back lagging a pushed close", std::move(stand_in),
                  {{{contract, one, 0}}, {{contract, "0", 10}}},
                  {{"BTC/USDT " + line_of_one}, {"BTC/USDT closed 0"}},
                  {{{{contract, one, 5}}, {}, {}}}};
  };
  const auto held_behind = [](std::string name, std::function<std::unique_ptr<StandIn>()> stand_in,
                              std::string contract, std::vector<std::string> sizes, std::vector<std::string> lines) {
    return Script{name + ": a push older than the whole state it came behind", std::move(stand_in),
                  {{{contract, sizes[0], 0}}},
                  {{"BTC/USDT " + lines[0]}},
                  {{{{contract, sizes[2], 20}}, {{contract, sizes[1], 10}}, {"BTC/USDT " + lines[2]}}}};
  };
  expect_scripts({
      lagging("Bybit", venue<BybitPositions>(), "BTCUSDT", "1", "1"),
      lagging("OKX", venue<Okx>(), "BTC-USDT-SWAP", "1", "0.01"),
      lagging("Gate.io", venue<GateIo>(true), "BTC_USDT", "10000", "1"),
      held_behind("Bybit", venue<BybitPositions>(), "BTCUSDT", {"1", "2", "3"}, {"1", "2", "3"}),
      held_behind("OKX", venue<Okx>(), "BTC-USDT-SWAP", {"1", "2", "3"}, {"0.01", "0.02", "0.03"}),
      held_behind("Gate.io", venue<GateIo>(true), "BTC_USDT", {"10000", "20000", "30000"}, {"1", "2", "3"}),
  });
}

struct Unconvertible {
  std::string name;
  std::function<std::unique_ptr<StandIn>()> stand_in;
  std::vector<Holding> push;  // a record that does not read or convert among good ones
  Lines told;                 // what the push tells
  std::string warning;        // logged once, however many pushes name the contract
};

// A contract listed since the listener loaded its instruments, or a record of a field that does not read, is left
// out of every push naming it, the rest delivered, with one warning for it; the same push again tells nothing.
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
    for (int push = 0; push < 2; ++push)
      ASSERT_TRUE(venue->ws().send(1, WsStep::text(venue->push(row.push))));
    EXPECT_EQ(told(), std::optional<Lines>{row.told});
    Lines again;
    ASSERT_NO_FATAL_FAILURE(told_until_marker(*venue, told, 1, 0, false, again));
    EXPECT_EQ(again, Lines{}) << "the same push told twice";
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
  Lines told;                 // what the first read-back tells
  Lines again;                // the second, the account unchanged
  std::string warning;        // logged once, however many read-backs list the contract
};

// A contract the listener does not know, or a coin whose balance does not read, held while the stream comes back
// twice: each read-back leaves it out and tells the rest, with one warning for the listener, as its pushes have.
TEST(ReconnectedListeners, AReadBackLeavesOutAContractItDoesNotKnowWithOneWarning) {
  const std::vector<HeldUnknown> rows{
      {"Bybit", venue<BybitPositions>(), {{"SOLUSDT", "5"}, {"BTCUSDT", "2"}}, {"BTC/USDT 2"}, {},
       "position of \"SOLUSDT\" left out: unknown symbol"},
      {"Gate.io", venue<GateIo>(false), {{"NEWCOIN_USDT", "5"}, {"BTC_USDT", "20000"}}, {"BTC/USDT 2"},
       {"BTC/USDT 2"}, "position of \"NEWCOIN_USDT\" left out: unknown symbol"},
      {"Bybit wallet: a coin that does not read", venue<BybitWallet>(), {{"USDT", "abc"}, {"USDC", "50"}},
       {"USDC 50"}, {"USDC 50"}, "coin of \"USDT\" left out: record 1 (field `equity`): "},
  };
  for (const HeldUnknown& row : rows) {
    SCOPED_TRACE(row.name);
    zt_core::log::ScopedCapture capture;
    auto venue = row.stand_in();
    Told told = venue->listen();
    for (const Holding& holding : row.held) venue->hold(holding);
    for (std::size_t connection = 1; connection <= 2; ++connection) {
      ASSERT_NO_FATAL_FAILURE(reconnect(*venue, connection, {}));
      EXPECT_EQ(told(), std::optional<Lines>{connection == 1 ? row.told : row.again});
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

// The captured lines that hold `fragment`.
std::size_t lines_with(const zt_core::log::CaptureSink& sink, std::string_view fragment) {
  const auto texts = sink.texts();
  return static_cast<std::size_t>(
      std::ranges::count_if(texts, [&](const std::string& text) { return text.find(fragment) != text.npos; }));
}

// The last line told of each position or coin, by its first word ("BTC/USDT", "USDT").
std::map<std::string, std::string> last_of(const Lines& lines) {
  std::map<std::string, std::string> last;
  for (const std::string& line : lines) last.insert_or_assign(line.substr(0, line.find(' ')), line);
  return last;
}

struct HeldReadBack {
  std::string name;
  std::function<std::unique_ptr<ReadingBack>()> stand_in;
  std::string what;  // as log lines name the state
  Holding before;    // held and pushed before the first drop
  Holding pending;   // held and pushed while the first read-back is out
  Holding away;      // held while the stream is away the second time, with no push
  std::map<std::string, std::string> last;  // what the venue then holds, as the listener tells it
};

// The stream comes back and its read-back is held; a push comes behind it, then the stream drops again, the
// account moves while it is away without a push, and the stream comes back before the read-back is answered: the
// second reconnection is read back once the first read-back is, after the push, and the last told is what the venue
// holds. Before, the read-back watched no reconnection, and the push pending behind it won the race against the
// reconnection's notice, which it took with it.
TEST(ReconnectedListeners, AReconnectionWhileAReadBackIsOutIsReadBackOnceItIsAnswered) {
  const std::vector<HeldReadBack> rows{
      {"Bybit positions", reading_back<BybitPositions>(), "positions", {"BTCUSDT", "1", 1}, {"BTCUSDT", "2", 2},
       {"BTCUSDT", "0", 3}, {{"BTC/USDT", "BTC/USDT closed 0"}}},
      {"Bybit wallet", reading_back<BybitWallet>(), "wallet", {"USDT", "100"}, {"USDT", "60"}, {"USDT", "30"},
       {{"USDT", "USDT 30"}}},
      {"Gate.io USDT futures", reading_back<GateIo>(true), "positions", {"BTC_USDT", "10000", 1},
       {"BTC_USDT", "20000", 2}, {"BTC_USDT", "0", 3}, {{"BTC/USDT", "BTC/USDT closed 0"}}},
      {"KuCoin spot wallet", reading_back<KucoinWallet>(), "wallet", {"USDT", "100", 1}, {"USDT", "60", 2},
       {"USDT", "30"}, {{"USDT", "USDT 30"}}},
  };
  for (const HeldReadBack& row : rows) {
    SCOPED_TRACE(row.name);
    zt_core::log::ScopedCapture capture;
    auto venue = row.stand_in();
    Told told = venue->listen();
    ASSERT_NO_FATAL_FAILURE(push_each(*venue, told, {{row.before}}, {}));

    venue->rest().hold_replies(venue->whole_route());
    ASSERT_NO_FATAL_FAILURE(reconnect(*venue, 1, {}));
    venue->hold(row.pending);
    ASSERT_TRUE(venue->ws().send(2, WsStep::text(venue->push({row.pending}))));
    ASSERT_NO_FATAL_FAILURE(reconnect_unread(*venue, 2, {row.away}));
    // Logged as the acceptance is read: the reconnection is queued right behind it, ahead of the read-back's answer.
    ASSERT_TRUE(zt_testing::wait_until([&] { return lines_with(capture.sink(), "Subscribed again to topic") >= 2; }));
    venue->rest().release_replies(venue->whole_route());

    Lines lines;
    ASSERT_NO_FATAL_FAILURE(told_until_marker(*venue, told, 3, 1, false, lines));
    EXPECT_EQ(last_of(lines), row.last) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines_with(capture.sink(), "Reading the " + row.what + " back after a reconnection"), 2u);
  }
}

// The lists told up to the line `marker`, that one left out; nothing when a list does not come in time.
std::optional<std::vector<Lines>> lists_until(const Told& told, const std::string& marker) {
  std::vector<Lines> lists;
  for (auto list = told(); list != Lines{marker}; list = told()) {
    if (!list) return std::nullopt;
    lists.push_back(std::move(*list));
  }
  return lists;
}

// The venue pushes a change right behind each reply that accepts a subscription sent again, its REST view without
// it (trailing the stream), many times over: each read-back is told before the push, never after it, so that the
// read-back never tells over the newer push. Before, the push could win the race against the reconnection's notice
// after losing it, and be handed on ahead of the read-back.
TEST(ReconnectedListeners, APushRightBehindEachAcceptanceIsToldAfterTheReadBack) {
  constexpr int kRounds = 25;
  const std::vector<std::pair<std::string, std::function<std::unique_ptr<ReadingBack>()>>> venues{
      {"Bybit positions", reading_back<BybitPositions>()},
      {"Bybit wallet", reading_back<BybitWallet>()},
      {"Gate.io USDT futures", reading_back<GateIo>(true)},
      {"KuCoin spot wallet", reading_back<KucoinWallet>()},
  };
  for (const auto& [name, stand_in] : venues) {
    SCOPED_TRACE(name);
    auto venue = stand_in();
    Told told = venue->listen();
    ASSERT_TRUE(venue->ws().wait_for_connections(1));
    for (int round = 1; round <= kRounds; ++round) {
      SCOPED_TRACE("reconnection " + std::to_string(round));
      const auto connection = static_cast<std::size_t>(round);
      venue->push_behind_acks({venue->push({venue->marker(round)})});
      ASSERT_TRUE(venue->ws().send(connection, WsStep::drop()));
      ASSERT_TRUE(venue->ws().wait_for_connections(connection + 1));
      auto lists = lists_until(told, venue->marker_line());
      ASSERT_TRUE(lists.has_value()) << "the push behind the acceptance was not told";
      EXPECT_EQ(lists->size(), 1u) << "not the read-back alone before the push: " << ::testing::PrintToString(*lists);
    }
  }
}

}  // namespace
}  // namespace reconnected_listeners_table_test
