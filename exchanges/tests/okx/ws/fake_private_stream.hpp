// A fake OKX v5 private stream on the fake websocket server, with the fake REST service serving the market's
// instruments. It checks what OKX checks: a login of the right key and passphrase, a timestamp within 30 seconds
// of its clock and the signature over timestamp + "GET/users/self/verify" (recomputed with the test support's
// reference signer); a subscribe or unsubscribe before the login is through is answered "Please log in". It
// answers in OKX's reply shapes ({"event":"login"|"subscribe"|"unsubscribe"|"error",…}) and "ping" with "pong".
// It can refuse a subscription sent again on a later connection, and stop answering "ping". Given an account, it
// pushes its open positions as OKX's snapshot behind each subscribe reply, and their changes as updates.
#pragma once

#include <algorithm>
#include <chrono>
#include <utility>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "okx/fake_okx.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/okx/ws/private_client.hpp"
#include "zt_testing/fake_ws_server.hpp"
#include "zt_testing/support.hpp"

namespace okx_private_test {

using namespace std::chrono_literals;
namespace private_ = zt_exchanges::okx::ws::private_;
using okx_test::fixture;
using okx_test::kKey;
using okx_test::kPassphrase;
using okx_test::kSecret;
using private_::Market;
using zt_testing::WsFrame;
using zt_testing::WsStep;

inline std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline std::string error_event(std::string_view code, std::string_view message) {
  return R"({"event":"error","code":")" + std::string{code} + R"(","msg":")" + std::string{message} +
         R"(","connId":"a4d3ae55"})";
}

// One request as the fake took it in.
struct Request {
  std::size_t connection = 0;
  std::string op;   // "subscribe" or "unsubscribe"
  std::string arg;  // the argument object's text
};

// Fields of a record set as given, after the rest of it is built ("uTime", "mgnMode"…).
using Patch = std::vector<std::pair<std::string, zt_core::json::Value>>;

struct Ledger {
  std::mutex mutex;
  std::set<std::size_t> logged_in;        // connections whose login went through
  std::set<std::size_t> held_logins;      // good logins not answered yet (answer_login false)
  std::vector<std::string> failures;      // why a login was refused
  std::vector<Request> accepted;          // requests answered with their own event
  std::size_t early = 0;                  // requests answered "Please log in"
  std::set<std::string> refused_types;    // instType values answered with an error
  bool answer_login = true;               // false: good logins wait for log_in() (the connection stays logged out)
  std::vector<std::string> after_reply;   // pushed right behind each subscribe reply
  // Refuses, with OKX's 60012 error event, a subscription of an argument accepted on an earlier connection.
  bool refuse_again = false;
  bool answer_pings = true;               // false: "ping" goes unanswered (websocket pings are still answered)
  // Closes, with 1001 "going away", this many connections as a subscription re-sent on them arrives.
  std::size_t close_resubscriptions = 0;
  // With `snapshots`, every subscription accepted is followed by the snapshot of the account's open positions.
  bool snapshots = false;
  std::map<std::string, std::string> positions;  // "instId" → "pos", "0" when closed
  std::map<std::string, Patch> patches;          // "instId" → the fields set on its record
  std::vector<std::string> after_snapshot;       // pushed once, right behind the next snapshot
};

// The swap fixture's position (ws_positions_swap.json) as `name` holding `pos` contracts: "BTC-USDT-SWAP" in
// net mode, or a hedge side, "BTC-USDT-SWAP long" or "BTC-USDT-SWAP short" ("posSide" "long" or "short").
inline zt_core::json::Value position_record(const std::string& name, const std::string& pos,
                                            const Patch& patch = {}) {
  auto push = zt_core::json::from_str<zt_core::json::Value>(fixture("ws_positions_swap.json"));
  zt_core::json::Value record = push->find("data")->as_array().front();
  const std::size_t space = name.find(' ');
  record.as_object()["instId"] = name.substr(0, space);
  if (space != std::string::npos) record.as_object()["posSide"] = name.substr(space + 1);
  record.as_object()["pos"] = pos;
  record.as_object()["availPos"] = pos;
  for (const auto& [key, value] : patch) record.as_object()[key] = value;
  return record;
}

// One position of a push: its name, contracts and the fields set on its record.
struct PositionRow {
  std::string name;
  std::string pos;
  Patch patch = {};
};

// A positions push of the swap channel ("Positions channel": "eventType" snapshot or event_update, the snapshot
// on one page here) listing `records`.
inline std::string positions_push(std::string_view event_type, zt_core::json::Value::Array records) {
  auto push = zt_core::json::from_str<zt_core::json::Value>(fixture("ws_positions_swap.json"));
  auto& fields = push->as_object();
  fields["data"] = std::move(records);
  fields["eventType"] = std::string{event_type};
  if (event_type == "snapshot") {
    fields["curPage"] = 1;
    fields["lastPage"] = true;
  }
  return zt_core::json::to_string(*push);
}

class FakePrivateStream {
 public:
  // `simulated`: the "x-simulated-trading" value the REST service expects ("1" for Demo).
  explicit FakePrivateStream(Market market, std::string simulated = "0")
      : rest_{std::move(simulated)},
        endpoints_{"aws.okx.com=" + rest_.base_url() + ",www.okx.com=" + rest_.base_url() +
                   ",wsaws.okx.com=" + ws_.url() + ",wspap.okx.com=" + ws_.url()} {
    switch (market) {
      case Market::Linear:
        rest_.serve("GET", "/api/v5/public/instruments", fixture("http_get_public_instruments_swap.json"));
        break;
      case Market::Inverse:
        rest_.serve("GET", "/api/v5/public/instruments", fixture("http_get_public_instruments_swap_inverse.json"));
        break;
      case Market::Option:
        rest_.on("GET", "/api/v5/public/instruments", [](const zt_testing::RecordedRequest& r) {
          if (r.query == "instFamily=BTC-USD&instType=OPTION")
            return zt_testing::FakeReply::json(fixture("http_get_public_instruments_option_btc.json"));
          if (r.query == "instFamily=ETH-USD&instType=OPTION")
            return zt_testing::FakeReply::json(fixture("http_get_public_instruments_option_eth.json"));
          return okx_test::okx_error("51000", "Parameter instFamily error");
        });
        break;
    }
    ws_.respond([ledger = ledger_](const WsFrame& frame, std::size_t connection) {
      return answer(*ledger, frame, connection);
    });
  }

  private_::WsClientConfig config(zt_core::cache::SharedCache cache = zt_core::cache::make_shared_cache(100)) const {
    private_::WsClientConfig c;
    c.subscription.retries = zt_core::client::ws::models::Retries::of(3);
    c.subscription.interval = 20ms;
    c.subscription.timeout = 2s;
    c.reconnect.retry_delays = [] { return std::vector<zt_core::client::ws::models::Duration>(3, 10ms); };
    c.cache = std::move(cache);
    c.api_key = std::string{kKey};
    c.api_secret = std::string{kSecret};
    c.api_passphrase = std::string{kPassphrase};
    return c;
  }

  zt_testing::FakeWsServer& ws() { return ws_; }
  okx_test::FakeOkx& rest() { return rest_; }
  Ledger& ledger() { return *ledger_; }
  std::vector<Request> accepted() {
    std::lock_guard lock{ledger_->mutex};
    return ledger_->accepted;
  }
  std::vector<std::string> failures() {
    std::lock_guard lock{ledger_->mutex};
    return ledger_->failures;
  }
  bool logged_in(std::size_t connection) {
    std::lock_guard lock{ledger_->mutex};
    return ledger_->logged_in.contains(connection);
  }
  // The texts connection `index` sent whose "op" is `op`.
  std::vector<std::string> sent(std::size_t index, std::string_view op) const {
    std::vector<std::string> out;
    for (const auto& connection : ws_.connections())
      if (connection.index == index)
        for (const std::string& text : connection.messages())
          if (text.find(R"("op":")" + std::string{op} + "\"") != std::string::npos) out.push_back(text);
    return out;
  }
  std::size_t early() {
    std::lock_guard lock{ledger_->mutex};
    return ledger_->early;
  }
  // Lets a held login of connection `index` through, with OKX's login reply; false when there is none.
  bool log_in(std::size_t index) {
    {
      std::lock_guard lock{ledger_->mutex};
      if (ledger_->held_logins.erase(index) == 0) return false;
      ledger_->logged_in.insert(index);
    }
    return ws_.send(index, WsStep::text(R"({"event":"login","code":"0","msg":"","connId":"a4d3ae55"})"));
  }
  // The account's open positions go as a snapshot behind every subscription accepted from now on.
  void snapshot_the_account() {
    std::lock_guard lock{ledger_->mutex};
    ledger_->snapshots = true;
  }
  void hold(const std::string& inst_id, std::string pos, Patch patch = {}) {
    std::lock_guard lock{ledger_->mutex};
    ledger_->positions.insert_or_assign(inst_id, std::move(pos));
    ledger_->patches.insert_or_assign(inst_id, std::move(patch));
  }
  // `frames` go once, right behind the next snapshot.
  void after_next_snapshot(std::vector<std::string> frames) {
    std::lock_guard lock{ledger_->mutex};
    ledger_->after_snapshot = std::move(frames);
  }
  // OKX's update of `inst_id` holding `pos` contracts.
  static std::string position_push(const std::string& inst_id, const std::string& pos) {
    return positions_push("event_update", {position_record(inst_id, pos)});
  }
  // One update of several positions (name and contracts), in order.
  static std::string position_push(const std::vector<std::pair<std::string, std::string>>& positions) {
    std::vector<PositionRow> rows;
    for (const auto& [name, pos] : positions) rows.push_back({name, pos});
    return position_push_of(rows);
  }
  // The same, each position with the fields set on its record.
  static std::string position_push_of(const std::vector<PositionRow>& positions) {
    zt_core::json::Value::Array records;
    for (const auto& [name, pos, patch] : positions) records.push_back(position_record(name, pos, patch));
    return positions_push("event_update", std::move(records));
  }

  bool wait_for_accepted(std::size_t count, std::chrono::milliseconds limit = 5s) {
    // The ledger changes inside the responder, after the server's event: polled, not waited on as an event.
    return zt_testing::wait_until([&] { return accepted().size() >= count; }, limit);
  }

 private:
  static std::vector<WsStep> answer(Ledger& ledger, const WsFrame& frame, std::size_t connection) {
    if (frame.payload == "ping") {
      std::lock_guard lock{ledger.mutex};
      if (!ledger.answer_pings) return {};
      return {WsStep::text("pong")};
    }
    auto request = zt_core::json::from_str<zt_core::json::Value>(frame.payload);
    if (!request || !request->is_object()) return {WsStep::text(error_event("60012", "Invalid request"))};
    const auto* op = request->find("op");
    const auto* args = request->find("args");
    if (op == nullptr || !op->is_string() || args == nullptr || !args->is_array() || args->as_array().size() != 1)
      return {WsStep::text(error_event("60012", "Invalid request"))};
    const zt_core::json::Value& arg = args->as_array().front();
    std::lock_guard lock{ledger.mutex};
    if (op->as_string() == "login") {
      const std::string failure = check_login(arg);
      if (!failure.empty()) {
        ledger.failures.push_back(failure);
        return {WsStep::text(error_event("60009", "Login failed."))};
      }
      if (!ledger.answer_login) {
        ledger.held_logins.insert(connection);
        return {};
      }
      ledger.logged_in.insert(connection);
      return {WsStep::text(R"({"event":"login","code":"0","msg":"","connId":"a4d3ae55"})")};
    }
    if (op->as_string() != "subscribe" && op->as_string() != "unsubscribe")
      return {WsStep::text(error_event("60012", "Invalid request"))};
    if (!ledger.logged_in.contains(connection)) {
      ++ledger.early;
      return {WsStep::text(error_event("60011", "Please log in"))};
    }
    const auto* inst_type = arg.find("instType");
    if (inst_type != nullptr && inst_type->is_string() && ledger.refused_types.contains(inst_type->as_string()))
      return {WsStep::text(error_event("60018", "Wrong URL or channel:positions,instType:" +
                                                    inst_type->as_string() + " doesn't exist."))};
    const std::string arg_text = zt_core::json::to_string(arg);
    if (ledger.close_resubscriptions > 0 && op->as_string() == "subscribe" &&
        std::ranges::any_of(ledger.accepted, [&](const Request& r) { return r.connection != connection; })) {
      --ledger.close_resubscriptions;
      return {WsStep::close(1001, "going away")};
    }
    if (ledger.refuse_again && op->as_string() == "subscribe" &&
        std::ranges::any_of(ledger.accepted, [&](const Request& r) {
          return r.connection != connection && r.op == "subscribe" && r.arg == arg_text;
        }))
      return {WsStep::text(error_event("60012", "Invalid request"))};
    ledger.accepted.push_back({connection, op->as_string(), arg_text});
    std::vector<WsStep> steps{WsStep::text(R"({"event":")" + op->as_string() + R"(","arg":)" + arg_text +
                                           R"(,"connId":"a4d3ae55"})")};
    if (op->as_string() == "subscribe")
      for (const std::string& text : ledger.after_reply) steps.push_back(WsStep::text(text));
    if (op->as_string() == "subscribe" && ledger.snapshots) {
      zt_core::json::Value::Array open;
      for (const auto& [inst_id, pos] : ledger.positions)
        if (pos != "0") open.push_back(position_record(inst_id, pos, ledger.patches[inst_id]));
      steps.push_back(WsStep::text(positions_push("snapshot", std::move(open))));
      for (std::string& text : std::exchange(ledger.after_snapshot, {})) steps.push_back(WsStep::text(std::move(text)));
    }
    return steps;
  }

  // Empty when the login is good; else why not.
  static std::string check_login(const zt_core::json::Value& arg) {
    const auto text = [&](std::string_view key) -> std::string {
      const auto* member = arg.find(key);
      return member != nullptr && member->is_string() ? member->as_string() : std::string{"<missing>"};
    };
    if (text("apiKey") != kKey) return "wrong key";
    if (text("passphrase") != kPassphrase) return "wrong passphrase";
    const std::string timestamp = text("timestamp");
    if (timestamp.empty() || timestamp.find_first_not_of("0123456789") != std::string::npos)
      return "timestamp not Unix seconds: " + timestamp;
    if (std::llabs(std::stoll(timestamp) - now_s()) > 30) return "timestamp not now: " + timestamp;
    if (text("sign") != zt_testing::hmac_sha256_base64(kSecret, timestamp + "GET/users/self/verify"))
      return "bad signature";
    return {};
  }

  okx_test::FakeOkx rest_;
  zt_testing::FakeWsServer ws_;
  zt_testing::ScopedEndpoints endpoints_;
  std::shared_ptr<Ledger> ledger_ = std::make_shared<Ledger>();
};

}  // namespace okx_private_test
