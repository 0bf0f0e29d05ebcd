// A fake Gate.io private stream (futures USDT- and BTC-settled, options) on the fake websocket server, with the
// fake REST service that serves the market's contracts, the account detail and the USDT-settled futures account
// (Gate.io's documented "Query futures account" reply). It
// checks what Gate.io checks of a subscribe request: the key, a time within a minute of its clock and the
// signature over channel, event and time (recomputed with the test support's reference signer), and answers
// with Gate.io's reply shapes: a refusal with an "error" object, a success with the result status "success".
// Heartbeats ("futures.ping", "options.ping") get their pong. Like Gate.io it can close a connection as a
// restarting server does (1001 "going away") and push a position of a contract listed after the client started;
// it can also refuse a subscription sent again on a later connection, and stop answering heartbeats. Once asked to,
// its REST side lists the USDT-settled positions of an account the test sets, and it pushes that account's changes.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gateio/fake_gateio.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/gateio/ws/private_client.hpp"
#include "zt_testing/fake_ws_server.hpp"

namespace gateio_private_test {

using namespace std::chrono_literals;
namespace private_ = zt_exchanges::gateio::ws::private_;
using gateio_test::fixture;
using gateio_test::kKey;
using gateio_test::kSecret;
// The account http_get_api_v4_account_detail.json names.
inline constexpr std::string_view kUserId = "1667201533";
using private_::Market;
using zt_testing::WsFrame;
using zt_testing::WsStep;

inline std::string now_s() {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Gate.io's answer to a request of `channel` and `event`.
inline std::string reply(std::string_view channel, std::string_view event, std::string_view error = {}) {
  const std::string head = R"({"time":)" + now_s() + R"(,"time_ms":)" + now_s() + R"(000,"channel":")" +
                           std::string{channel} + R"(","event":")" + std::string{event} + R"(",)";
  if (!error.empty())
    return head + R"("error":{"code":2,"message":")" + std::string{error} + R"("},"result":null})";
  return head + R"("error":null,"result":{"status":"success"}})";
}

// One subscribe request as the fake took it in.
struct Subscribe {
  std::size_t connection = 0;
  std::string channel;
  std::vector<std::string> payload;
  std::string sign;
};

// Fields of a record set as given, after the rest of it is built ("update_time", "mode"…).
using Patch = std::vector<std::pair<std::string, zt_core::json::Value>>;

// A USDT-settled position of the account: "BTC_USDT", or a side of a contract in dual mode, "BTC_USDT long" or
// "BTC_USDT short" (the short's size negative, as Gate.io gives it).
struct Held {
  std::string name;
  long long size = 0;  // contracts; 0: flat
  Patch patch;
};

struct Ledger {
  std::mutex mutex;
  std::vector<Subscribe> accepted;
  std::vector<std::string> failures;          // why a request was refused
  std::set<std::string> refused_channels;     // answered with an error
  bool answer = true;                          // false: subscriptions go unanswered
  std::vector<std::string> after_reply;       // pushed right behind each subscribe reply
  // Refuses, with an "error" object, a subscription of a channel accepted on an earlier connection.
  bool refuse_again = false;
  bool answer_pings = true;                    // false: heartbeats go unanswered (websocket pings still are)
  std::vector<Held> positions;                 // the account's USDT-settled positions, in the order it lists them
  bool list_flat = true;                       // false: a flat position is left out of the list
  std::function<void()> before_positions;      // run once as the next position list is asked for, before its answer
};

// The USDT-settled position `record` (a fixture's) as `name` holding `size` contracts: one-way, or a side in dual
// mode ("BTC_USDT long": "mode" dual_long).
inline zt_core::json::Value position_record(zt_core::json::Value record, const std::string& name, long long size,
                                            const Patch& patch = {}) {
  const std::size_t space = name.find(' ');
  const std::string side = space == std::string::npos ? "" : name.substr(space + 1);
  record.as_object()["contract"] = name.substr(0, space);
  record.as_object()["size"] = size;
  record.as_object()["mode"] = side.empty() ? "single" : "dual_" + side;
  for (const auto& [key, value] : patch) record.as_object()[key] = value;
  return record;
}

// One position of a push: its name, contracts and the fields set on its record.
struct PositionRow {
  std::string name;
  long long size = 0;
  Patch patch = {};
};

class FakePrivateStream {
 public:
  explicit FakePrivateStream(Market market)
      : endpoints_{"fx-api.gateio.ws=" + rest_.base_url() + ",api.gateio.ws=" + rest_.base_url() +
                   ",fx-api-testnet.gateio.ws=" + rest_.base_url() + ",fx-ws.gateio.ws=" + ws_.url() +
                   ",fx-ws-testnet.gateio.ws=" + ws_.url() + ",op-ws.gateio.live=" + ws_.url() +
                   ",op-ws-testnet.gateio.live=" + ws_.url()} {
    switch (market) {
      case Market::Linear:
        rest_.serve("GET", "/api/v4/futures/usdt/contracts", fixture("http_get_api_v4_futures_usdt_contracts.json"));
        rest_.serve("GET", "/api/v4/futures/usdt/accounts",
                    fixture("http_get_api_v4_futures_usdt_accounts_documented.json"));
        // What a reconnected listener reads back (a test may serve another account).
        rest_.serve_pages("/api/v4/futures/usdt/positions", "offset",
                          {{"0", fixture("http_get_api_v4_futures_usdt_positions.json")}});
        break;
      case Market::Inverse:
        rest_.serve("GET", "/api/v4/futures/btc/contracts/", fixture("http_get_api_v4_futures_btc_contracts.json"));
        rest_.serve("GET", "/api/v4/account/detail", fixture("http_get_api_v4_account_detail.json"));
        break;
      case Market::Option:
        rest_.serve("GET", "/api/v4/account/detail", fixture("http_get_api_v4_account_detail.json"));
        rest_.serve("GET", "/api/v4/options/positions", fixture("http_get_api_v4_options_positions.json"));
        rest_.on("GET", "/api/v4/options/contracts", [](const zt_testing::RecordedRequest& r) {
          const std::string btc = fixture("http_get_api_v4_options_contracts_btc_usdt.json");
          const std::string eth = fixture("http_get_api_v4_options_contracts_eth_usdt.json");
          if (r.query == "underlying=BTC_USDT") return zt_testing::FakeReply::json(btc);
          if (r.query == "underlying=ETH_USDT") return zt_testing::FakeReply::json(eth);
          // Every underlying: both lists as one.
          return zt_testing::FakeReply::json(btc.substr(0, btc.rfind(']')) + "," + eth.substr(eth.find('[') + 1));
        });
        break;
    }
    ws_.respond([ledger = ledger_](const WsFrame& frame, std::size_t connection) {
      return answer(*ledger, frame, connection);
    });
  }

  private_::WsClientConfig config(zt_core::cache::SharedCache cache = zt_core::cache::make_shared_cache(100)) const {
    private_::WsClientConfig c;
    c.subscription.retries = zt_core::client::ws::models::Retries::of(1);
    c.subscription.interval = 10ms;
    c.subscription.timeout = 2s;
    c.reconnect.retry_delays = [] { return std::vector<zt_core::client::ws::models::Duration>(3, 10ms); };
    c.cache = std::move(cache);
    c.api_key = std::string{kKey};
    c.api_secret = std::string{kSecret};
    return c;
  }

  // From now on "List all positions of a user" (GET /api/v4/futures/usdt/positions) answers from the account as
  // Gate.io lists it: each contract the account has held, a flat one (size 0) included unless the query asks for
  // "holding" ones only. `list_flat` false leaves flat ones out whatever the query.
  void serve_account(bool list_flat = true) {
    {
      std::lock_guard lock{ledger_->mutex};
      ledger_->list_flat = list_flat;
    }
    rest_.on("GET", "/api/v4/futures/usdt/positions", [ledger = ledger_](const zt_testing::RecordedRequest& r) {
      std::function<void()> before;
      {
        std::lock_guard lock{ledger->mutex};
        before = std::exchange(ledger->before_positions, {});
      }
      if (before) before();
      const auto offset = gateio_test::FakeGateIo::query_value(r.query, "offset");
      if (!offset || !gateio_test::FakeGateIo::query_value(r.query, "limit"))
        return gateio_test::gateio_error("INVALID_PARAM_VALUE", "missing offset");
      const bool holding = gateio_test::FakeGateIo::query_value(r.query, "holding") == "true";
      const std::string listed = fixture("http_get_api_v4_futures_usdt_positions.json");
      const zt_core::json::Value model = zt_core::json::from_str<zt_core::json::Value>(listed)->as_array().front();
      zt_core::json::Value::Array page;
      std::lock_guard lock{ledger->mutex};
      if (*offset == "0")
        for (const Held& held : ledger->positions)
          if (held.size != 0 || (ledger->list_flat && !holding))
            page.push_back(position_record(model, held.name, held.size, held.patch));
      return zt_testing::FakeReply::json(zt_core::json::to_string(zt_core::json::Value{std::move(page)}));
    });
  }
  void hold(const std::string& name, long long size, Patch patch = {}) {
    std::lock_guard lock{ledger_->mutex};
    const auto held = std::ranges::find(ledger_->positions, name, &Held::name);
    if (held == ledger_->positions.end())
      ledger_->positions.push_back({name, size, std::move(patch)});
    else
      *held = Held{name, size, std::move(patch)};
  }
  // Gate.io lists `name` no more.
  void forget(const std::string& name) {
    std::lock_guard lock{ledger_->mutex};
    std::erase_if(ledger_->positions, [&](const Held& held) { return held.name == name; });
  }
  // `then` runs as the next position list is asked for, before Gate.io answers it (a push sent meanwhile, say).
  void before_next_positions(std::function<void()> then) {
    std::lock_guard lock{ledger_->mutex};
    ledger_->before_positions = std::move(then);
  }
  // Gate.io's "futures.positions" update of `contract` holding `size` contracts.
  static std::string position_push(const std::string& contract, long long size) {
    return position_push({{contract, size}});
  }
  // One push of several positions (contract and size), in order.
  static std::string position_push(const std::vector<std::pair<std::string, long long>>& positions) {
    std::vector<PositionRow> rows;
    for (const auto& [name, size] : positions) rows.push_back({name, size});
    return position_push_of(rows);
  }
  // The same, each position with the fields set on its record.
  static std::string position_push_of(const std::vector<PositionRow>& positions) {
    auto push = zt_core::json::from_str<zt_core::json::Value>(fixture("ws_futures_usdt_positions.json"));
    auto& result = push->as_object().at("result").as_array();
    const zt_core::json::Value model = result.front();
    result.clear();
    for (const auto& [name, size, patch] : positions) result.push_back(position_record(model, name, size, patch));
    return zt_core::json::to_string(*push);
  }

  zt_testing::FakeWsServer& ws() { return ws_; }
  // Closes connection `index` as a server going down for a restart does.
  bool restart(std::size_t index) { return ws_.send(index, WsStep::close(1001, "going away")); }
  // Pushes on connection `index` the USDT-settled fixture's position followed by one of `contract`, which the
  // client's contract list does not hold (listed after it started, say).
  bool push_with_unknown_contract(std::size_t index, std::string_view contract) {
    std::string text = fixture("ws_futures_usdt_positions.json");
    const std::size_t open = text.find('{', text.find(R"("result")"));
    const std::size_t close = text.rfind('}', text.rfind(']'));
    std::string unknown = text.substr(open, close - open + 1);
    unknown.replace(unknown.find("BTC_USDT"), 8, contract);
    text.insert(close + 1, ",\n    " + unknown);
    return ws_.send(index, WsStep::text(std::move(text)));
  }
  gateio_test::FakeGateIo& rest() { return rest_; }
  Ledger& ledger() { return *ledger_; }
  std::vector<Subscribe> accepted() {
    std::lock_guard lock{ledger_->mutex};
    return ledger_->accepted;
  }
  std::vector<std::string> failures() {
    std::lock_guard lock{ledger_->mutex};
    return ledger_->failures;
  }
  // The messages of connection `index` with the event `event`.
  std::vector<std::string> requests(std::size_t index, std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& connection : ws_.connections())
      if (connection.index == index)
        for (const std::string& text : connection.messages())
          if (text.find(R"("event":")" + std::string{event} + "\"") != std::string::npos) out.push_back(text);
    return out;
  }
  bool wait_for_requests(std::size_t index, std::string_view event, std::size_t count,
                         std::chrono::milliseconds limit = 5s) const {
    return ws_.wait_for([&](const zt_testing::FakeWsServer&) { return requests(index, event).size() >= count; },
                        limit);
  }
  std::size_t rest_calls(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : rest_.requests()) n += r.path == path;
    return n;
  }

 private:
  static std::vector<WsStep> answer(Ledger& ledger, const WsFrame& frame, std::size_t connection) {
    auto request = zt_core::json::from_str<zt_core::json::Value>(frame.payload);
    if (!request || !request->is_object()) return {};
    const auto* channel = request->find("channel");
    const auto* event = request->find("event");
    if (channel == nullptr || !channel->is_string()) return {};
    if (channel->as_string() == "futures.ping" || channel->as_string() == "options.ping") {
      std::lock_guard lock{ledger.mutex};
      if (!ledger.answer_pings) return {};
      return {WsStep::text(R"({"time":)" + now_s() + R"(,"time_ms":)" + now_s() + R"(000,"channel":")" +
                           channel->as_string().substr(0, channel->as_string().find('.')) +
                           R"(.pong","event":"","result":null})")};
    }
    if (event == nullptr || !event->is_string()) return {};
    std::lock_guard lock{ledger.mutex};
    if (!ledger.answer) return {};
    const std::string& name = event->as_string();
    if (name == "unsubscribe") return {WsStep::text(reply(channel->as_string(), name))};
    if (name != "subscribe") return {};
    const std::string failure = check_auth(*request);
    if (!failure.empty()) {
      ledger.failures.push_back(failure);
      return {WsStep::text(reply(channel->as_string(), name, "Signature mismatch"))};
    }
    if (ledger.refused_channels.contains(channel->as_string()))
      return {WsStep::text(reply(channel->as_string(), name, "unknown channel"))};
    if (ledger.refuse_again && std::any_of(ledger.accepted.begin(), ledger.accepted.end(), [&](const Subscribe& s) {
          return s.channel == channel->as_string() && s.connection != connection;
        }))
      return {WsStep::text(reply(channel->as_string(), name, "server busy, try again"))};
    Subscribe accepted{connection, channel->as_string(), {}, request->find("auth")->find("SIGN")->as_string()};
    if (const auto* payload = request->find("payload"); payload != nullptr && payload->is_array())
      for (const auto& item : payload->as_array()) accepted.payload.push_back(item.is_string() ? item.as_string() : "?");
    // Gate.io's options positions name the account first, then the contract: anything else is refused.
    if (channel->as_string() == "options.positions" &&
        (accepted.payload.size() != 2 || accepted.payload[0] != kUserId))
      return {WsStep::text(reply(channel->as_string(), name, "invalid payload: user id and contract required"))};
    ledger.accepted.push_back(std::move(accepted));
    std::vector<WsStep> steps{WsStep::text(reply(channel->as_string(), name))};
    for (const std::string& text : ledger.after_reply) steps.push_back(WsStep::text(text));
    return steps;
  }

  // Empty when the request's auth is good; else why not.
  static std::string check_auth(const zt_core::json::Value& request) {
    const auto* auth = request.find("auth");
    const auto* time = request.find("time");
    if (auth == nullptr || !auth->is_object()) return "no auth";
    if (time == nullptr || !time->is_number()) return "no time";
    const auto* key = auth->find("KEY");
    const auto* sign = auth->find("SIGN");
    const auto* method = auth->find("method");
    if (key == nullptr || !key->is_string() || key->as_string() != kKey) return "wrong key";
    if (method == nullptr || !method->is_string() || method->as_string() != "api_key") return "wrong method";
    const std::string time_text = zt_core::json::to_string(*time);
    if (std::llabs(std::stoll(time_text) - std::stoll(now_s())) > 60) return "time not now: " + time_text;
    const std::string text =
        "channel=" + request.find("channel")->as_string() + "&event=subscribe&time=" + time_text;
    if (sign == nullptr || !sign->is_string() || sign->as_string() != zt_testing::hmac_sha512_hex(kSecret, text))
      return "bad signature";
    return {};
  }

  gateio_test::FakeGateIo rest_;
  zt_testing::FakeWsServer ws_{{.script_start = zt_testing::ScriptStart::Accept}};
  zt_testing::ScopedEndpoints endpoints_;
  std::shared_ptr<Ledger> ledger_ = std::make_shared<Ledger>();
};

}  // namespace gateio_private_test
