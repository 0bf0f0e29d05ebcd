// A fake Bybit v5 private stream on the fake websocket server, with the fake REST service that serves the
// market's instruments. It checks what Bybit checks: the authentication frame's key, its expiry (now + 10 s, give
// or take the test's own slack) and its signature, recomputed with the test support's reference signer; a
// request before a good authentication is refused as Bybit refuses it. It answers subscribe, unsubscribe and
// ping requests with Bybit's reply shapes (the private stream's pong: {"op":"pong","args":[<ms>],…}), refuses the
// topics a test names, and can stop answering "ping" while its socket layer still answers websocket pings. Once
// asked to, its REST side answers a reconnected listener's read-backs from an account the test sets, as Bybit lists
// it, and it pushes that account's changes.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bybit/fake_bybit.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"
#include "zt_exchanges/bybit/ws/private_client.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_ws_server.hpp"
#include "zt_testing/reference_signers.hpp"
#include "zt_testing/support.hpp"

namespace bybit_private_test {

using namespace std::chrono_literals;
namespace private_ = zt_exchanges::bybit::ws::private_;
using bybit_test::kKey;
using bybit_test::kSecret;
using private_::Market;
using zt_testing::WsFrame;
using zt_testing::WsStep;

inline std::string reply(std::string_view op, bool success, std::string_view message = "") {
  return R"({"conn_id":"cs6n5qn4pf4prrhdb3pg-4mzc","op":")" + std::string{op} + R"(","req_id":"","ret_msg":")" +
         std::string{message} + R"(","success":)" + (success ? "true}" : "false}");
}

struct MarketCase {
  Market market;
  std::string_view category;
  std::string_view recv_window;
  std::string_view instruments;  // fixture
  std::string_view symbol;       // one of its instruments
};

inline constexpr MarketCase kCases[] = {
    {Market::Linear, "linear", "15000", "http_get_market_instruments_info_linear.json", "BTCUSDT"},
    {Market::Spot, "spot", "5000", "http_get_market_instruments_info_spot_lots.json", "BTCUSDT"},
    {Market::Inverse, "inverse", "15000", "http_get_market_instruments_info_inverse.json", "BTCUSD"},
    {Market::Option, "option", "15000", "http_get_market_instruments_info_option.json", "ETH-3JAN23-1250-P"},
};

inline const MarketCase& case_of(Market market) { return kCases[static_cast<std::size_t>(market)]; }

// Fields of a record set as given, after the rest of it is built ("updatedTime", "tradeMode"…).
using Patch = std::vector<std::pair<std::string, zt_core::json::Value>>;

// What the account holds: positions by symbol (the size, "-" in front for a short) with the fields set on their
// records, and coins (the wallet balance); "0" for nothing.
struct Account {
  std::map<std::string, std::string> positions;
  std::map<std::string, Patch> patches;
  std::map<std::string, std::string> coins;
};

// The value of `name` in a query string, if it is there.
inline std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  for (std::size_t at = 0; at <= query.size();) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = query.substr(at, end - at);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
      return std::string{pair.substr(name.size() + 1)};
    at = end + 1;
  }
  return std::nullopt;
}

inline zt_core::json::Value fixture_value(std::string_view name) {
  return *zt_core::json::from_str<zt_core::json::Value>(bybit_test::fixture(name));
}

// A position's name: its symbol, and for a side of an account in hedge mode " long" or " short" after it.
inline std::string symbol_of(const std::string& name) { return name.substr(0, name.find(' ')); }

// A record of the linear market's position list (http_get_position_list_linear.json) holding `size` of `name`:
// in one-way mode ("positionIdx" 0) or, for "BTCUSDT long" and "BTCUSDT short", a hedge side (1 buy, 2 sell),
// which Bybit names by its index also when it is flat.
inline zt_core::json::Value position_record(const std::string& name, const std::string& size,
                                            const Patch& patch = {}) {
  zt_core::json::Value record =
      fixture_value("http_get_position_list_linear.json").find("result")->find("list")->as_array().front();
  auto& fields = record.as_object();
  const bool flat = size == "0";
  const bool hedge_long = name.ends_with(" long");
  const bool hedge_short = name.ends_with(" short");
  fields["symbol"] = symbol_of(name);
  fields["positionIdx"] = hedge_long ? 1 : hedge_short ? 2 : 0;
  fields["side"] = flat ? "" : (size.starts_with('-') || hedge_short) ? "Sell" : "Buy";
  fields["size"] = size.starts_with('-') ? size.substr(1) : size;
  for (const auto& [key, value] : patch) fields[key] = value;
  return record;
}

// One position of a push: its name, size and the fields set on its record.
struct PositionRow {
  std::string name;
  std::string size;
  Patch patch = {};
};

// What the fake stream saw and decided, per connection (1 for the first).
struct Ledger {
  std::mutex mutex;
  std::map<std::size_t, bool> authenticated;
  std::vector<std::string> auth_failures;  // why an authentication was refused
  std::vector<std::string> signatures;     // of the accepted authentications
  std::set<std::string> refused_topics;
  bool answer_subscriptions = true;
  bool refuse_logins = false;              // as if the account's key had been revoked: every login is refused
  std::vector<std::string> before_reply;   // frames sent ahead of each subscribe reply
  std::vector<std::string> after_reply;    // frames pushed right behind each subscribe reply that accepts
  bool answer_pings = true;                // false: {"op":"ping"} goes unanswered (websocket pings still are)
  Account account;                         // what serve_account() lists
  std::function<void()> before_positions;  // run once as the next position list is asked for, before its answer
};

class FakePrivateStream {
 public:
  explicit FakePrivateStream(Market market)
      : rest_{std::string{case_of(market).category}, std::string{case_of(market).recv_window}},
        endpoints_{"api.bybit.com=" + rest_.server().base_url() + ",api-testnet.bybit.com=" +
                   rest_.server().base_url() + ",stream.bybit.com=" + ws_.url() +
                   ",stream-testnet.bybit.com=" + ws_.url()} {
    rest_.serve("GET", "/v5/market/instruments-info", bybit_test::fixture(case_of(market).instruments));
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

  // From now on the read-backs are answered from the account as Bybit lists it: "Get Position Info" named by
  // "settleCoin" lists only the positions of a size above 0 (named by "symbol", that one whatever its size), and
  // "Get Wallet Balance" named by no "coin" only the coins whose balance is not 0.
  void serve_account() {
    rest_.on("GET", "/v5/position/list", [ledger = ledger_](const zt_testing::RecordedRequest& r) {
      std::function<void()> before;
      {
        std::lock_guard lock{ledger->mutex};
        before = std::exchange(ledger->before_positions, {});
      }
      if (before) before();
      std::lock_guard lock{ledger->mutex};
      return positions_reply(ledger->account, r.query);
    });
    rest_.on("GET", "/v5/account/wallet-balance", [ledger = ledger_](const zt_testing::RecordedRequest& r) {
      std::lock_guard lock{ledger->mutex};
      return wallet_reply(ledger->account, r.query);
    });
  }
  void hold_position(const std::string& symbol, std::string size, Patch patch = {}) {
    std::lock_guard lock{ledger_->mutex};
    ledger_->account.positions.insert_or_assign(symbol, std::move(size));
    ledger_->account.patches.insert_or_assign(symbol, std::move(patch));
  }
  // `then` runs as the next position list is asked for, before Bybit answers it (a push sent meanwhile, say).
  void before_next_positions(std::function<void()> then) {
    std::lock_guard lock{ledger_->mutex};
    ledger_->before_positions = std::move(then);
  }
  void hold_coin(const std::string& coin, std::string balance) {
    std::lock_guard lock{ledger_->mutex};
    ledger_->account.coins.insert_or_assign(coin, std::move(balance));
  }
  // Bybit's "position" push of `size` of `name`: the list's record as the stream spells it.
  static std::string position_push(const std::string& name, const std::string& size) {
    return position_push({{name, size}});
  }
  // One push of several positions (name and size), in order.
  static std::string position_push(const std::vector<std::pair<std::string, std::string>>& positions) {
    std::vector<PositionRow> rows;
    for (const auto& [name, size] : positions) rows.push_back({name, size});
    return position_push_of(rows);
  }
  // The same, each position with the fields set on its record.
  static std::string position_push_of(const std::vector<PositionRow>& positions) {
    std::string data;
    for (const auto& [name, size, patch] : positions) {
      zt_core::json::Value record = position_record(name, size, patch);
      auto& fields = record.as_object();
      fields["entryPrice"] = fields["size"].as_string() == "0" ? "0" : fields.at("avgPrice").as_string();
      fields.erase("avgPrice");
      fields["category"] = "linear";
      data += (data.empty() ? "" : ",") + zt_core::json::to_string(record);
    }
    return R"({"id":"1003076014fb7eedb-c7e6","topic":"position","creationTime":1697682317044,"data":[)" + data + "]}";
  }
  // Bybit's "wallet" push of `balance` of `coin` (ws_wallet.json's coin).
  static std::string wallet_push(const std::string& coin, const std::string& balance) {
    zt_core::json::Value push = fixture_value("ws_wallet.json");
    auto& coins = push.as_object().at("data").as_array().front().as_object().at("coin").as_array();
    coins.front() = coin_record(coins.front(), coin, balance);
    return zt_core::json::to_string(push);
  }
  std::size_t reads(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : rest_.requests()) n += r.path == path;
    return n;
  }

  zt_testing::FakeWsServer& ws() { return ws_; }
  bybit_test::FakeBybit& rest() { return rest_; }
  Ledger& ledger() { return *ledger_; }
  std::vector<std::string> auth_failures() {
    std::lock_guard lock{ledger_->mutex};
    return ledger_->auth_failures;
  }
  std::vector<std::string> signatures() {
    std::lock_guard lock{ledger_->mutex};
    return ledger_->signatures;
  }
  // The text messages of connection `index` other than authentications and pings.
  std::vector<std::string> requests(std::size_t index) const {
    std::vector<std::string> out;
    for (const auto& connection : ws_.connections())
      if (connection.index == index)
        for (const std::string& text : connection.messages())
          if (text.find(R"("op":"auth")") == std::string::npos && text != R"({"op":"ping"})") out.push_back(text);
    return out;
  }
  bool wait_for_request(std::size_t index, std::string_view text, std::chrono::milliseconds limit = 5s) const {
    return ws_.wait_for(
        [&](const zt_testing::FakeWsServer&) {
          for (const std::string& r : requests(index))
            if (r == text) return true;
          return false;
        },
        limit);
  }
  // The ledger changes in the responder, after the server's own event: polled rather than waited on.
  bool wait_for_authentications(std::size_t count) {
    return zt_testing::wait_until([&] { return signatures().size() >= count; });
  }

 private:
  static std::vector<WsStep> answer(Ledger& ledger, const WsFrame& frame, std::size_t connection) {
    auto request = zt_core::json::from_str<zt_core::json::Value>(frame.payload);
    if (!request || !request->is_object()) return {};
    const auto* op = request->find("op");
    if (op == nullptr || !op->is_string()) return {};
    std::lock_guard lock{ledger.mutex};
    if (op->as_string() == "ping") {
      if (!ledger.answer_pings) return {};
      const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
      return {WsStep::text(R"({"req_id":"","op":"pong","args":[")" + std::to_string(now) +
                           R"("],"conn_id":"cs6n5qn4pf4prrhdb3pg-4mzc"})")};
    }
    if (op->as_string() == "auth") {
      const std::string failure = ledger.refuse_logins ? "the key is revoked" : check_auth(*request);
      ledger.authenticated[connection] = failure.empty();
      if (!failure.empty()) {
        ledger.auth_failures.push_back(failure);
        return {WsStep::text(reply("auth", false, ledger.refuse_logins ? "Request not authorized" : "Params Error"))};
      }
      ledger.signatures.push_back(request->find("args")->as_array().at(2).as_string());
      return {WsStep::text(reply("auth", true))};
    }
    const std::string& name = op->as_string();
    if (name != "subscribe" && name != "unsubscribe") return {};
    if (!ledger.authenticated[connection]) return {WsStep::text(reply(name, false, "Request not authorized"))};
    if (!ledger.answer_subscriptions) return {};
    std::vector<WsStep> steps;
    for (const std::string& text : ledger.before_reply) steps.push_back(WsStep::text(text));
    const auto* args = request->find("args");
    const bool refused = args != nullptr && args->is_array() && !args->as_array().empty() &&
                         args->as_array().front().is_string() &&
                         ledger.refused_topics.contains(args->as_array().front().as_string());
    steps.push_back(WsStep::text(refused ? reply(name, false, "error:handler not found") : reply(name, true)));
    if (!refused && name == "subscribe")
      for (const std::string& text : ledger.after_reply) steps.push_back(WsStep::text(text));
    return steps;
  }

  // A coin record of the wallet's with `balance` of `coin`, its equity and value alike.
  static zt_core::json::Value coin_record(zt_core::json::Value record, const std::string& coin,
                                          const std::string& balance) {
    auto& fields = record.as_object();
    fields["coin"] = coin;
    for (const char* figure : {"walletBalance", "equity", "usdValue"}) fields[figure] = balance;
    if (fields.at("availableToWithdraw").as_string() != "") fields["availableToWithdraw"] = balance;
    return record;
  }

  static std::string positions_reply(const Account& account, std::string_view query) {
    zt_core::json::Value reply = fixture_value("http_get_position_list_linear.json");
    auto& result = reply.as_object().at("result").as_object();
    const auto symbol = query_value(query, "symbol");
    const auto settle_coin = query_value(query, "settleCoin");
    zt_core::json::Value::Array list;
    for (const auto& [name, size] : account.positions) {
      if (symbol ? *symbol != symbol_of(name) : !settle_coin || !symbol_of(name).ends_with(*settle_coin) || size == "0")
        continue;
      const auto patch = account.patches.find(name);
      list.push_back(position_record(name, size, patch == account.patches.end() ? Patch{} : patch->second));
    }
    // "Get Position Info" pages its list: "limit" 1 to 200, 20 when none is named, and each page's
    // "nextPageCursor" names the next one, empty on the last.
    const std::size_t limit = std::stoul(query_value(query, "limit").value_or("20"));
    if (limit < 1 || limit > 200) return R"({"retCode":10001,"retMsg":"params error: limit","result":{},"time":1})";
    const auto cursor = query_value(query, "cursor");
    const std::size_t from = cursor ? std::stoul(cursor->substr(std::string_view{"page-"}.size())) : 0;
    const std::size_t to = std::min(list.size(), from + limit);
    result["list"] = zt_core::json::Value::Array(list.begin() + static_cast<std::ptrdiff_t>(std::min(from, to)),
                                                 list.begin() + static_cast<std::ptrdiff_t>(to));
    result["nextPageCursor"] = to < list.size() ? "page-" + std::to_string(to) : "";
    return zt_core::json::to_string(reply);
  }

  static std::string wallet_reply(const Account& account, std::string_view query) {
    zt_core::json::Value reply = fixture_value("http_get_account_wallet_balance_unified.json");
    auto& wallet = reply.as_object().at("result").as_object().at("list").as_array().front().as_object();
    const zt_core::json::Value model = wallet.at("coin").as_array().front();
    const auto named = query_value(query, "coin");
    zt_core::json::Value::Array coins;
    for (const auto& [coin, balance] : account.coins) {
      if (named ? named->find(coin) == std::string::npos : balance == "0") continue;
      coins.push_back(coin_record(model, coin, balance));
    }
    wallet["coin"] = std::move(coins);
    return zt_core::json::to_string(reply);
  }

  // Empty when the authentication is good; else why not.
  static std::string check_auth(const zt_core::json::Value& request) {
    const auto* args = request.find("args");
    if (args == nullptr || !args->is_array() || args->as_array().size() != 3) return "not three arguments";
    const auto& a = args->as_array();
    // Bybit's authentication examples send the key and the signature as strings and the expiry as an integer.
    if (!a[0].is_string() || !a[1].is_number() || !a[2].is_string()) return "the arguments are not key, integer, text";
    if (a[0].as_string() != kKey) return "wrong key";
    const std::string expires_text = std::to_string(a[1].as_number().as_u64());
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    const long long expires = std::stoll(expires_text);
    // Signed at most a few seconds ago, for 10 s.
    if (expires < now + 10000 - 3000 || expires > now + 10000) return "expiry not now + 10 s: " + expires_text;
    if (a[2].as_string() != zt_testing::hmac_sha256_hex(kSecret, "GET/realtime" + expires_text)) return "bad signature";
    return {};
  }

  bybit_test::FakeBybit rest_;
  zt_testing::FakeWsServer ws_{{.script_start = zt_testing::ScriptStart::Accept}};
  zt_testing::ScopedEndpoints endpoints_;
  std::shared_ptr<Ledger> ledger_ = std::make_shared<Ledger>();
};

}  // namespace bybit_private_test
