// A fake Bybit v5 REST service for the market client tests. It checks what Bybit checks before answering: the
// API key, the receive window, a timestamp, the signature (recomputed with the test support's reference signer, not
// the signer under test), the JSON content type, the market's category and the parameters a market requires (a
// linear list names its instruments; an option order has a client id), and each order route's declared parameters
// (params/venue_params.cpp: types, allowed values such as "timeInForce", combinations); a request that fails a
// check gets Bybit's own error envelope. Market data also answers a request without a key. Each signed call counts
// in the account's window on its route as Bybit counts it (a batch for each of its orders, but on option): past the
// route's limit in any second it is refused with 10006 "Too many visits!", and every answer on a limited route tells
// the limit in X-Bapi-Limit. Routes answer with the text a test gives them. Once it is given the last price its instruments trade at, a futures conditional order is judged against it
// as Bybit does: a rise ("triggerDirection" 1) must wait above the last price, a fall (2) below it. Given open
// orders to hold (`hold_orders`), its cancel-all cancels them as many a call as Bybit does.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bybit/fixtures.hpp"
#include "params/declared_params.hpp"
#include "params/venue_params.hpp"
#include "zt_core/json/value.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/reference_signers.hpp"
#include "zt_testing/venue_limit.hpp"

namespace bybit_test {

using zt_testing::FakeReply;
using zt_testing::RecordedRequest;

inline constexpr std::string_view kKey = "linear-test-key";
inline constexpr std::string_view kSecret = "linear-test-secret";

// A successful envelope around `result` (JSON text).
inline std::string envelope(std::string_view result) {
  return R"({"retCode":0,"retMsg":"OK","result":)" + std::string{result} + R"(,"retExtInfo":{},"time":1700000000000})";
}

inline FakeReply bybit_error(int code, std::string_view message) {
  return FakeReply::json(R"({"retCode":)" + std::to_string(code) + R"(,"retMsg":")" + std::string{message} +
                         R"(","result":{},"retExtInfo":{},"time":1700000000000})");
}

class FakeBybit {
 public:
  using Answer = std::function<std::string(const RecordedRequest&)>;

  // `category` is the market every signed request must name ("": an API that names none, as copy trading's v3);
  // `recv_window` the window its client signs with.
  explicit FakeBybit(std::string category = "linear", std::string recv_window = "15000")
      : category_{std::move(category)},
        recv_window_{std::move(recv_window)},
        endpoints_{"api.bybit.com=" + server_.base_url() + ",api-testnet.bybit.com=" + server_.base_url()} {
    server_.gate([this](const RecordedRequest& r) {
      if (auto refused = address_limit_.judge(r.path)) return refused;
      return account_limit_.judge(r.path);
    });
  }

  // Answers every accepted request of the route with `answer(request)` (a whole reply body).
  void on(std::string method, std::string path, Answer answer) {
    server_.route(std::move(method), std::move(path), [this, answer = std::move(answer)](const RecordedRequest& r) {
      if (auto refused = check(r)) return *refused;
      const std::size_t limit = route_limit(r.path);
      if (limit > 0 && past_limit(r, limit)) return bybit_error(10006, "Too many visits!");
      FakeReply reply = FakeReply::json(answer(r));
      if (limit > 0) reply.headers.add("X-Bapi-Limit", std::to_string(limit));
      return reply;
    });
  }
  // The most calls of the account to `path` that arrived in any second, each batch for what it counts.
  std::size_t most_in_a_second(std::string_view path) const {
    std::lock_guard lock{mutex_};
    const auto it = most_.find(std::string{path});
    return it == most_.end() ? 0 : it->second;
  }
  // The calls refused past their route's limit.
  std::size_t refused_past_limits() const {
    std::lock_guard lock{mutex_};
    return refused_;
  }
  void serve(std::string method, std::string path, std::string body) {
    on(std::move(method), std::move(path), [body = std::move(body)](const RecordedRequest&) { return body; });
  }

  // The last price of every instrument; from now on conditional orders are judged against it.
  void set_last_price(double price) { last_price_ = price; }

  // `count` open plain orders of the account ("o-1", "o-2", …), which POST /v5/order/cancel-all cancels as Bybit
  // does ("Cancel All Orders"): at most 500 a call on the futures markets and on spot (a classic account), every
  // one on option, answered with the ids it cancelled and "success" "1". A spot call for the conditional orders
  // finds none of them.
  void hold_orders(std::size_t count) {
    {
      std::lock_guard lock{mutex_};
      held_orders_ = count;
    }
    on("POST", "/v5/order/cancel-all", [this](const RecordedRequest& r) {
      const bool stops = r.body.find(R"("orderFilter":"StopOrder")") != std::string::npos;
      std::lock_guard lock{mutex_};
      const std::size_t cap = category_ == "option" ? held_orders_ : 500;
      const std::size_t cancelled = stops ? 0 : std::min(held_orders_, cap);
      std::string list;
      for (std::size_t i = 0; i < cancelled; ++i)
        list += (i == 0 ? "" : ",") + std::string{R"({"orderId":"o-)"} + std::to_string(held_orders_ - i) +
                R"(","orderLinkId":""})";
      held_orders_ -= cancelled;
      return envelope(R"({"list":[)" + list + R"(],"success":"1"})");
    });
  }
  std::size_t orders_open() const {
    std::lock_guard lock{mutex_};
    return held_orders_;
  }

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::size_t count() const { return server_.request_count(); }
  RecordedRequest last() const { return server_.requests().back(); }
  zt_testing::FakeHttpServer& server() { return server_; }

  // The account's limit on each route ("Rate Limit Rules", API rate limit): past `requests` in any `window` of
  // one route, 10006 "Too many visits!", with the reset instant in X-Bapi-Limit-Reset-Timestamp.
  void limit(std::size_t requests, std::chrono::milliseconds window) {
    account_limit_.set(requests, window, {.per_route = true});
  }
  // The address's limit (600 in any 5 s): past it, "403, access too frequent" to every request for `ban`.
  void address_limit(std::size_t requests, std::chrono::milliseconds window, std::chrono::milliseconds ban) {
    address_limit_.set(requests, window, {.ban = ban});
  }

 private:
  static FakeReply too_many_visits(const zt_testing::VenueLimit::Past& past) {
    FakeReply reply = bybit_error(10006, "Too many visits!");
    const auto reset = std::chrono::duration_cast<std::chrono::milliseconds>(past.reset.time_since_epoch());
    reply.headers.add("X-Bapi-Limit", std::to_string(past.requests));
    reply.headers.add("X-Bapi-Limit-Status", "0");
    reply.headers.add("X-Bapi-Limit-Reset-Timestamp", std::to_string(reset.count()));
    return reply;
  }
  static FakeReply access_too_frequent(const zt_testing::VenueLimit::Past&) {
    return FakeReply::text("access too frequent", 403);
  }

  static std::string header(const RecordedRequest& r, std::string_view name) {
    return std::string{r.header(name).value_or("")};
  }
  std::optional<FakeReply> check(const RecordedRequest& r) const {
    const bool signs_body = r.method == "POST";
    const std::string payload = signs_body ? r.body : r.query;
    const std::string timestamp = header(r, "x-bapi-timestamp");
    // Market data is public: Bybit serves it to a request without a key (a keyless client), but a request
    // that carries one must be signed right.
    const bool public_route = r.path.starts_with("/v5/market/");
    if (public_route && header(r, "x-bapi-api-key").empty()) return std::nullopt;
    if (header(r, "x-bapi-api-key") != kKey) return bybit_error(10003, "API key is invalid.");
    if (timestamp.empty() || header(r, "x-bapi-recv-window") != recv_window_)
      return bybit_error(10002, "invalid request, please check your server timestamp or recv_window param");
    if (header(r, "x-bapi-sign") != zt_testing::hmac_sha256_hex(kSecret, timestamp + std::string{kKey} + recv_window_ + payload))
      return bybit_error(10004, "error sign!");
    if (signs_body) {
      if (header(r, "content-type") != "application/json") return bybit_error(10001, "content type");
      if (category_.empty()) return std::nullopt;
      auto body = zt_core::json::from_str<zt_core::json::Value>(r.body);
      const zt_core::json::Value* category = body ? body->find("category") : nullptr;
      if (category == nullptr || !category->is_string() || category->as_string() != category_)
        return bybit_error(10001, "params error: category");
      if (category_ == "option" && !option_orders_have_client_ids(r.path, *body))
        return bybit_error(10001, "params error: orderLinkId is required");
      // Each order route's parameters as Bybit documents them (params/venue_params.cpp).
      if (auto reason = declared_params::judge(venue_params::bybit(category_), r))
        return bybit_error(10001, "params error: " + declared_params::json_escaped(*reason));
      if (auto refused = check_orders(r.path, *body)) return refused;
    } else if (!category_.empty() && r.path != "/v5/account/wallet-balance" && r.path != "/v5/account/info" &&
               r.query.find("category=" + category_) == std::string::npos) {
      return bybit_error(10001, "params error: category");
    } else if (category_ == "linear" && !names_linear_instruments(r)) {
      return bybit_error(10001, "params error: symbol or settleCoin is required");
    }
    return std::nullopt;
  }
  // An option order, alone or in a batch, must carry its "orderLinkId".
  static bool option_orders_have_client_ids(const std::string& path, const zt_core::json::Value& body) {
    const auto has_id = [](const zt_core::json::Value& order) {
      const zt_core::json::Value* id = order.find("orderLinkId");
      return id != nullptr && id->is_string() && !id->as_string().empty();
    };
    if (path == "/v5/order/create") return has_id(body);
    if (path != "/v5/order/create-batch") return true;
    const zt_core::json::Value* entries = body.find("request");
    if (entries == nullptr || !entries->is_array()) return false;
    for (const zt_core::json::Value& entry : entries->as_array())
      if (!has_id(entry)) return false;
    return true;
  }
  // Each order of a create call as Bybit v5 takes it: "orderType" Market or Limit, a price above 0 on a Limit order, a
  // boolean "reduceOnly", and a conditional order ("triggerPrice") with its direction on the futures markets and its "orderFilter" on spot.
  std::optional<FakeReply> check_orders(const std::string& path, const zt_core::json::Value& body) const {
    std::vector<const zt_core::json::Value*> orders;
    // The copy-trading create route takes the same two types ("Create Order" of copy trading v3).
    if (path == "/v5/order/create" || path == "/contract/v3/private/copytrading/order/create") orders.push_back(&body);
    if (const zt_core::json::Value* entries = body.find("request"); path == "/v5/order/create-batch" && entries &&
                                                                      entries->is_array())
      for (const zt_core::json::Value& entry : entries->as_array()) orders.push_back(&entry);
    const auto text = [](const zt_core::json::Value& order, std::string_view key) {
      const zt_core::json::Value* value = order.find(key);
      return value != nullptr && value->is_string() ? value->as_string() : std::string{};
    };
    for (const zt_core::json::Value* order : orders) {
      const std::string type = text(*order, "orderType");
      if (type != "Market" && type != "Limit") return bybit_error(10001, "params error: orderType invalid");
      if (type == "Limit" && (text(*order, "price").empty() || text(*order, "price") == "0"))
        return bybit_error(10001, "params error: price");
      if (const zt_core::json::Value* reduce = order->find("reduceOnly"); reduce != nullptr && !reduce->is_bool())
        return bybit_error(10001, "params error: reduceOnly");
      if (const zt_core::json::Value* mode = order->find("tpslMode");
          mode != nullptr && text(*order, "tpslMode") != "Full" && text(*order, "tpslMode") != "Partial")
        return bybit_error(10001, "params error: tpslMode invalid");
      if (order->find("triggerPrice") == nullptr) continue;
      if (category_ == "spot" && text(*order, "orderFilter") != "StopOrder" &&
          text(*order, "orderFilter") != "tpslOrder")
        return bybit_error(170130, "Data sent for paramter 'orderFilter' is not valid.");
      const zt_core::json::Value* direction = order->find("triggerDirection");
      const std::uint64_t way = direction && direction->is_number() ? direction->as_number().as_u64() : 0;
      if (category_ != "spot" && way != 1 && way != 2) return bybit_error(10001, "params error: triggerDirection");
      if (category_ == "spot" || !last_price_) continue;
      const std::string trigger_text = text(*order, "triggerPrice");
      const double trigger = std::strtod(trigger_text.c_str(), nullptr);
      const std::string figures = "trigger_price[" + trigger_text + "] " + (way == 1 ? "<=" : ">=") + " current[" +
                                  std::to_string(*last_price_) + "]";
      if (way == 1 && !(trigger > *last_price_)) return bybit_error(110092, "expect Rising, but " + figures);
      if (way == 2 && !(trigger < *last_price_)) return bybit_error(110093, "expect Falling, but " + figures);
    }
    return std::nullopt;
  }
  static bool has_param(const RecordedRequest& r, std::string_view key) {
    const std::string prefix = std::string{key} + "=";
    return r.query.starts_with(prefix) || r.query.find("&" + prefix) != std::string::npos;
  }
  // The linear market lists open orders only for a "symbol", "baseCoin" or "settleCoin", and positions only for a
  // "symbol" or "settleCoin".
  static bool names_linear_instruments(const RecordedRequest& r) {
    if (r.path == "/v5/order/realtime")
      return has_param(r, "symbol") || has_param(r, "baseCoin") || has_param(r, "settleCoin");
    if (r.path == "/v5/position/list") return has_param(r, "symbol") || has_param(r, "settleCoin");
    return true;
  }

  // Bybit's limit per account and second on `path` for the market's category (Rate Limit Rules, API Rate Limit
  // Table, UTA2.0 Pro; copy trading's limits a minute are not played); 0: none.
  std::size_t route_limit(std::string_view path) const {
    struct Row {
      std::string_view path;
      std::size_t futures, spot, option;
    };
    static constexpr Row kRows[] = {
        {"/v5/order/create", 10, 20, 10},       {"/v5/order/amend", 10, 10, 10},
        {"/v5/order/cancel", 10, 20, 10},       {"/v5/order/cancel-all", 10, 20, 1},
        {"/v5/order/create-batch", 10, 20, 10}, {"/v5/order/amend-batch", 10, 20, 10},
        {"/v5/order/cancel-batch", 10, 20, 10}, {"/v5/order/realtime", 50, 50, 50},
        {"/v5/order/history", 50, 50, 50},      {"/v5/execution/list", 50, 50, 50},
        {"/v5/position/list", 50, 0, 50},       {"/v5/account/wallet-balance", 50, 50, 50},
        {"/v5/account/info", 50, 50, 50},       {"/v5/account/fee-rate", 5, 5, 5},
    };
    if (category_.empty()) return 0;
    for (const Row& row : kRows)
      if (row.path == path) return category_ == "spot" ? row.spot : category_ == "option" ? row.option : row.futures;
    return 0;
  }
  // Counts the call in its route's rolling second, a batch for each of its orders outside the option market; true
  // past `limit`.
  bool past_limit(const RecordedRequest& r, std::size_t limit) {
    std::size_t cost = 1;
    if (r.path.ends_with("-batch") && category_ != "option") {
      auto body = zt_core::json::from_str<zt_core::json::Value>(r.body);
      const zt_core::json::Value* entries = body ? body->find("request") : nullptr;
      if (entries != nullptr && entries->is_array()) cost = std::max<std::size_t>(1, entries->as_array().size());
    }
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock{mutex_};
    auto& arrivals = arrivals_[r.path];
    while (!arrivals.empty() && arrivals.front() <= now - std::chrono::seconds{1}) arrivals.pop_front();
    arrivals.insert(arrivals.end(), cost, now);
    std::size_t& most = most_[r.path];
    most = std::max(most, arrivals.size());
    if (arrivals.size() <= limit) return false;
    ++refused_;
    return true;
  }

  std::string category_;
  std::string recv_window_;
  std::optional<double> last_price_;
  zt_testing::VenueLimit address_limit_{access_too_frequent};
  zt_testing::VenueLimit account_limit_{too_many_visits};
  mutable std::mutex mutex_;  // guards the windows below: the server answers calls on threads of its own
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> arrivals_;
  std::map<std::string, std::size_t> most_;
  std::size_t refused_ = 0;
  std::size_t held_orders_ = 0;
  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

}  // namespace bybit_test
