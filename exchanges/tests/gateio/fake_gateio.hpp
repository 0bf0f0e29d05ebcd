// A fake Gate.io REST service for the market client tests. It checks what Gate.io checks before answering: the
// "KEY" header, a "Timestamp" of Unix seconds within a minute of the fake's clock, and "SIGN" equal to the hex
// HMAC-SHA512 of method, path, query, the hex SHA-512 of the body and the timestamp, joined by line feeds
// (recomputed with the test support's reference signers, not the signer under test), and, on every route
// params/gateio_params.hpp declares, the parameters its page documents. A request that fails a check gets
// Gate.io's own error body and status. Routes answer with the text a test gives them. The key's account is a
// cross-margin one: a spot order, batch entry or batch cancel that names no "account" "cross_margin" goes to
// Gate.io's default, the spot account, where this key holds nothing and no order of it rests, so the order is
// refused for its balance and the cancel finds no order, entry by entry in a batch.
//
//   FakeGateIo fake;                                   // fx-api.gateio.ws and api.gateio.ws lead here
//   fake.serve("GET", "/api/v4/futures/usdt/contracts", fixture_text);
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "params/gateio_params.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/reference_signers.hpp"
#include "zt_testing/support.hpp"
#include "zt_testing/venue_limit.hpp"

namespace gateio_test {

using zt_testing::FakeReply;
using zt_testing::RecordedRequest;

inline constexpr std::string_view kKey = "gateio-test-key";
inline constexpr std::string_view kSecret = "gateio-test-secret";

inline FakeReply gateio_error(std::string_view label, std::string_view message, unsigned status = 400) {
  const std::string text = zt_core::json::to_string(zt_core::json::Value{message});
  return FakeReply::json(R"({"label":")" + std::string{label} + R"(","message":)" + text + "}", status);
}

inline std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "gateio", name); }

// The text Gate.io signs for a request as it arrived.
inline std::string signed_text(const RecordedRequest& r, std::string_view timestamp) {
  return r.method + "\n" + r.path + "\n" + r.query + "\n" + zt_testing::sha512_hex(r.body) + "\n" +
         std::string{timestamp};
}

class FakeGateIo {
 public:
  using Answer = std::function<FakeReply(const RecordedRequest&)>;

  FakeGateIo()
      : endpoints_{"fx-api.gateio.ws=" + server_.base_url() + ",api.gateio.ws=" + server_.base_url() +
                   ",fx-api-testnet.gateio.ws=" + server_.base_url()} {
    server_.gate([this](const RecordedRequest& r) {
      if (auto refused = limit_.judge(r.path)) return refused;
      return placements_.judge(r.method, r.path);
    });
  }

  // A signed route.
  void on(std::string method, std::string path, Answer answer) {
    server_.route(std::move(method), std::move(path), [answer = std::move(answer)](const RecordedRequest& r) {
      if (auto refused = check(r)) return *refused;
      if (auto refused = judge(r)) return *refused;
      if (auto refused = check_spot_account(r)) return *refused;
      return in_spot_account(r, answer(r));
    });
  }
  void serve(std::string method, std::string path, std::string body, unsigned status = 200) {
    on(std::move(method), std::move(path),
       [body = std::move(body), status](const RecordedRequest&) { return FakeReply::json(body, status); });
  }

  // A list Gate.io pages: the body of the page whose start (the query's `key`, "offset" or "page") is named in
  // `pages`, "[]" past the last; a query without "limit" or without its start is refused, as a walk must name
  // both to know where it is.
  void serve_pages(std::string path, std::string key, std::map<std::string, std::string> pages) {
    on("GET", std::move(path), [key = std::move(key), pages = std::move(pages)](const RecordedRequest& r) {
      const auto start = query_value(r.query, key);
      if (!start || !query_value(r.query, "limit")) return gateio_error("INVALID_PARAM_VALUE", "missing " + key);
      const auto page = pages.find(*start);
      return FakeReply::json(page == pages.end() ? "[]" : page->second);
    });
  }

  // The value of `name` in a query string, if it is there.
  static std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
      const std::string_view pair = query.substr(0, query.find('&'));
      if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=')
        return std::string{pair.substr(name.size() + 1)};
      if (pair.size() == query.size()) break;
      query.remove_prefix(pair.size() + 1);
    }
    return std::nullopt;
  }

  std::string base_url() const { return server_.base_url(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::size_t count() const { return server_.request_count(); }
  RecordedRequest last() const { return server_.requests().back(); }
  zt_testing::FakeHttpServer& server() { return server_; }
  // Each route's limit, counted per account ("Frequency limit rule", 200 in 10 s): past `requests` in any `window`
  // of one route, 429 TOO_MANY_REQUESTS, with the limit, what is left and the reset instant (Unix milliseconds) in
  // the X-Gate-RateLimit headers every answer carries.
  void limit(std::size_t requests, std::chrono::milliseconds window) {
    limit_.set(requests, window, {.per_route = true});
  }
  // The account's placements on a market, single and batch (10 a second per UID and market): past `requests` in
  // any `window`, the same 429 TOO_MANY_REQUESTS; its cancels and reads are not counted.
  void order_limit(std::size_t requests, std::chrono::milliseconds window) {
    placements_.set(requests, window,
                    {.paths = {"/api/v4/futures/usdt/orders", "/api/v4/futures/usdt/batch_orders",
                               "/api/v4/futures/btc/orders", "/api/v4/spot/orders", "/api/v4/spot/batch_orders"},
                     .method = "POST"});
  }

 private:
  static FakeReply too_many(const zt_testing::VenueLimit::Past& past) {
    FakeReply reply = gateio_error("TOO_MANY_REQUESTS", "Request Rate limit Exceeded", 429);
    const auto reset = std::chrono::duration_cast<std::chrono::milliseconds>(past.reset.time_since_epoch());
    reply.headers.add("X-Gate-RateLimit-Requests-Remain", "0");
    reply.headers.add("X-Gate-RateLimit-Limit", std::to_string(past.requests));
    reply.headers.add("X-Gate-RateLimit-Reset-Timestamp", std::to_string(reset.count()));
    return reply;
  }
  static std::optional<FakeReply> check(const RecordedRequest& r) {
    if (r.header("KEY").value_or("") != kKey) return gateio_error("INVALID_KEY", "Invalid key provided", 401);
    const std::string timestamp{r.header("Timestamp").value_or("")};
    if (timestamp.empty() || timestamp.size() > 12 || timestamp.find_first_not_of("0123456789") != std::string::npos)
      return gateio_error("MISSING_REQUIRED_HEADER", "Timestamp missing or malformed");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    if (std::llabs(std::stoll(timestamp) - static_cast<long long>(now.count())) > 60)
      return gateio_error("REQUEST_EXPIRED", "gap between request Timestamp and server time exceeds 60", 401);
    if (r.header("SIGN").value_or("") != zt_testing::hmac_sha512_hex(kSecret, signed_text(r, timestamp)))
      return gateio_error("INVALID_SIGNATURE", "Signature mismatch", 401);
    return std::nullopt;
  }

  // A single spot order in the spot account.
  static std::optional<FakeReply> check_spot_account(const RecordedRequest& r) {
    if (r.method != "POST" || r.path != "/api/v4/spot/orders") return std::nullopt;
    const auto body = zt_core::json::from_str<zt_core::json::Value>(r.body);
    if (body && body->is_object() && !names_cross_margin(*body))
      return gateio_error("BALANCE_NOT_ENOUGH", "Not enough balance");
    return std::nullopt;
  }

  static bool names_cross_margin(const zt_core::json::Value& entry) {
    const zt_core::json::Value* account = entry.find("account");
    return account != nullptr && account->is_string() && account->as_string() == "cross_margin";
  }

  // The reply to a spot batch whose entries that name no account went to the spot account: each of them refused
  // there ("Create a batch of orders", "Cancel a batch of orders with an ID list": "succeeded" false per entry).
  static FakeReply in_spot_account(const RecordedRequest& r, FakeReply reply) {
    const bool place = r.path == "/api/v4/spot/batch_orders";
    if (r.method != "POST" || (!place && r.path != "/api/v4/spot/cancel_batch_orders")) return reply;
    const auto sent = zt_core::json::from_str<zt_core::json::Value>(r.body);
    auto answered = zt_core::json::from_str<zt_core::json::Value>(reply.body);
    if (!sent || !sent->is_array() || !answered || !answered->is_array()) return reply;
    auto& entries = answered->as_array();
    for (std::size_t i = 0; i < sent->as_array().size() && i < entries.size(); ++i) {
      const zt_core::json::Value& entry = sent->as_array()[i];
      if (names_cross_margin(entry)) continue;
      zt_core::json::Value::Object refused{{"succeeded", zt_core::json::Value{false}}, {"account", "spot"}};
      for (std::string_view key : {"currency_pair", "id", "text"})
        if (const zt_core::json::Value* value = entry.find(key)) refused.emplace(std::string{key}, *value);
      refused.emplace("label", place ? "BALANCE_NOT_ENOUGH" : "ORDER_NOT_FOUND");
      refused.emplace("message", place ? "Not enough balance" : "Order not found");
      entries[i] = zt_core::json::Value{std::move(refused)};
    }
    reply.body = zt_core::json::to_string(*answered);
    return reply;
  }

  // The route's declared parameters, refused as Gate.io refuses them: its label and message, status 400.
  static std::optional<FakeReply> judge(const RecordedRequest& r) {
    if (auto refusal = gateio_params::judge(r)) return gateio_error(refusal->label, refusal->message);
    return std::nullopt;
  }

  zt_testing::VenueLimit limit_{too_many};
  zt_testing::VenueLimit placements_{too_many};
  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

}  // namespace gateio_test
