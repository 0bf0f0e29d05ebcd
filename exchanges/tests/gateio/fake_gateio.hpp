// A fake Gate.io REST service for the market client tests. It checks what Gate.io checks before answering: the
// "KEY" header, a "Timestamp" of Unix seconds within a minute of the fake's clock, and "SIGN" equal to the hex
// HMAC-SHA512 of method, path, query, the hex SHA-512 of the body and the timestamp, joined by line feeds
// (recomputed with the test support's reference signers, not the signer under test). A request that fails a
// check gets Gate.io's own error body and status. Routes answer with the text a test gives them. A futures
// price-triggered order (POST …/price_orders) must give its initial order a "tif" Gate.io takes there: "gtc" or
// "ioc", and "ioc" at the market price ("price" "0"). A spot order must have a "type" and "time_in_force" Gate.io
// knows. A futures or options order (single, batch entry or amendment) is read as Gate.io's FuturesOrder,
// OptionsOrder and FuturesOrderAmendment: "size" an integer, "price" a text, and no member they do not name. The
// key's account is a cross-margin one: a spot order, batch entry or batch cancel that names no
// "account" "cross_margin" goes to Gate.io's default, the spot account, where this key holds nothing and no order
// of it rests, so the order is refused for its balance and the cancel finds no order, entry by entry in a batch.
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

#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/reference_signers.hpp"
#include "zt_testing/support.hpp"

namespace gateio_test {

using zt_testing::FakeReply;
using zt_testing::RecordedRequest;

inline constexpr std::string_view kKey = "gateio-test-key";
inline constexpr std::string_view kSecret = "gateio-test-secret";

inline FakeReply gateio_error(std::string_view label, std::string_view message, unsigned status = 400) {
  return FakeReply::json(R"({"label":")" + std::string{label} + R"(","message":")" + std::string{message} + R"("})",
                         status);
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
                   ",fx-api-testnet.gateio.ws=" + server_.base_url()} {}

  // A signed route.
  void on(std::string method, std::string path, Answer answer) {
    server_.route(std::move(method), std::move(path), [answer = std::move(answer)](const RecordedRequest& r) {
      if (auto refused = check(r)) return *refused;
      if (auto refused = check_trigger_order(r)) return *refused;
      if (auto refused = check_spot_orders(r)) return *refused;
      if (auto refused = check_option_order(r)) return *refused;
      if (auto refused = check_spot_account(r)) return *refused;
      if (auto refused = check_contract_orders(r)) return *refused;
      if (auto refused = check_texts(r)) return *refused;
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

 private:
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

  // "Create a price-triggered order": the initial order's "tif" is gtc or ioc, and only ioc at price "0".
  static std::optional<FakeReply> check_trigger_order(const RecordedRequest& r) {
    if (r.method != "POST" || !r.path.starts_with("/api/v4/futures/") || !r.path.ends_with("/price_orders"))
      return std::nullopt;
    const auto body = zt_core::json::from_str<zt_core::json::Value>(r.body);
    const zt_core::json::Value* initial = body ? body->find("initial") : nullptr;
    if (initial == nullptr || !initial->is_object()) return gateio_error("INVALID_PARAM_VALUE", "initial");
    const auto text = [&](std::string_view key) {
      const zt_core::json::Value* value = initial->find(key);
      return value != nullptr && value->is_string() ? value->as_string() : std::string{};
    };
    const std::string tif = text("tif").empty() ? std::string{"gtc"} : text("tif");
    if (tif != "gtc" && tif != "ioc") return gateio_error("INVALID_PARAM_VALUE", "invalid tif " + tif);
    if (text("price") == "0" && tif != "ioc")
      return gateio_error("INVALID_PARAM_VALUE", "market price order must use tif ioc");
    return std::nullopt;
  }

  // "Create an order" and "Create a batch of orders" on spot: "type" limit (the default) or market,
  // "time_in_force" gtc (the default), ioc, poc or fok, and a market order ioc or fok only.
  static std::optional<FakeReply> check_spot_orders(const RecordedRequest& r) {
    if (r.method != "POST" || (r.path != "/api/v4/spot/orders" && r.path != "/api/v4/spot/batch_orders"))
      return std::nullopt;
    const auto body = zt_core::json::from_str<zt_core::json::Value>(r.body);
    if (!body) return gateio_error("INVALID_REQUEST_BODY", "invalid request body");
    const auto check_order = [](const zt_core::json::Value& order) -> std::optional<FakeReply> {
      const auto text = [&](std::string_view key, std::string fallback) {
        const zt_core::json::Value* value = order.find(key);
        return value != nullptr && value->is_string() ? value->as_string() : fallback;
      };
      const std::string type = text("type", "limit");
      const std::string tif = text("time_in_force", "gtc");
      if (type != "limit" && type != "market") return gateio_error("INVALID_PARAM_VALUE", "invalid type " + type);
      if (tif != "gtc" && tif != "ioc" && tif != "poc" && tif != "fok")
        return gateio_error("INVALID_PARAM_VALUE", "invalid time_in_force " + tif);
      if (type == "market" && tif != "ioc" && tif != "fok")
        return gateio_error("INVALID_PARAM_VALUE", "market order must use time_in_force ioc or fok");
      if (type == "limit" && order.find("price") == nullptr) return gateio_error("INVALID_PARAM_VALUE", "price");
      return std::nullopt;
    };
    if (!body->is_array()) return check_order(*body);
    for (const zt_core::json::Value& order : body->as_array())
      if (auto refused = check_order(order)) return refused;
    return std::nullopt;
  }

  // "Create a futures order", "Create a batch of futures orders", "Amend an order" and "Create an options
  // order".
  static std::optional<FakeReply> check_contract_orders(const RecordedRequest& r) {
    const bool futures = r.path.starts_with("/api/v4/futures/") && r.path.find("/price_orders") == std::string::npos &&
                         (r.method == "PUT" || (r.method == "POST" && (r.path.ends_with("/orders") ||
                                                                      r.path.ends_with("/batch_orders"))));
    const bool options = r.method == "POST" && r.path == "/api/v4/options/orders";
    if (!futures && !options) return std::nullopt;
    const auto body = zt_core::json::from_str<zt_core::json::Value>(r.body);
    if (!body) return gateio_error("INVALID_REQUEST_BODY", "invalid request body");
    const auto check_order = [&](const zt_core::json::Value& order) -> std::optional<FakeReply> {
      if (!order.is_object()) return gateio_error("INVALID_REQUEST_BODY", "an order is an object");
      static constexpr std::string_view kFields[] = {"auto_size", "close", "contract", "iceberg", "price",
                                                     "reduce_only", "size", "stp_act", "text", "tif"};
      for (const auto& [key, value] : order.as_object())
        if (std::find(std::begin(kFields), std::end(kFields), key) == std::end(kFields))
          return gateio_error("INVALID_REQUEST_BODY", "unknown field " + key);
      const zt_core::json::Value* size = order.find("size");
      if (size != nullptr && !(size->is_number() && size->as_number().is_i64()))
        return gateio_error("INVALID_REQUEST_BODY", "size must be an integer");
      const zt_core::json::Value* price = order.find("price");
      if (price != nullptr && !price->is_string()) return gateio_error("INVALID_REQUEST_BODY", "price must be a string");
      return std::nullopt;
    };
    if (!body->is_array()) return check_order(*body);
    for (const zt_core::json::Value& order : body->as_array())
      if (auto refused = check_order(order)) return refused;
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

  // An order's custom "text" (spot, futures, options, and each entry of a batch): "t-" and at most 28 letters,
  // digits, "_", "-" or ".".
  static std::optional<FakeReply> check_texts(const RecordedRequest& r) {
    if (r.method != "POST" || !(r.path.ends_with("/orders") || r.path.ends_with("/batch_orders")) ||
        r.path.ends_with("/price_orders"))
      return std::nullopt;
    const auto body = zt_core::json::from_str<zt_core::json::Value>(r.body);
    if (!body) return std::nullopt;
    const auto check_one = [](const zt_core::json::Value& order) -> std::optional<FakeReply> {
      const zt_core::json::Value* text = order.is_object() ? order.find("text") : nullptr;
      if (text == nullptr) return std::nullopt;
      const std::string value = text->is_string() ? text->as_string() : std::string{};
      const std::string_view id = std::string_view{value}.substr(std::min<std::size_t>(2, value.size()));
      const bool valid = value.starts_with("t-") && !id.empty() && id.size() <= 28 &&
                         id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") ==
                             std::string_view::npos;
      if (!valid) return gateio_error("INVALID_PARAM_VALUE", "invalid text " + value);
      return std::nullopt;
    };
    if (!body->is_array()) return check_one(*body);
    for (const zt_core::json::Value& order : body->as_array())
      if (auto refused = check_one(order)) return refused;
    return std::nullopt;
  }

  // "Create an options order": "tif" gtc (the default), ioc or poc, and ioc at the market price (price 0).
  static std::optional<FakeReply> check_option_order(const RecordedRequest& r) {
    if (r.method != "POST" || r.path != "/api/v4/options/orders") return std::nullopt;
    const auto body = zt_core::json::from_str<zt_core::json::Value>(r.body);
    if (!body || !body->is_object()) return gateio_error("INVALID_REQUEST_BODY", "invalid request body");
    const zt_core::json::Value* tif_value = body->find("tif");
    const std::string tif = tif_value != nullptr && tif_value->is_string() ? tif_value->as_string() : "gtc";
    if (tif != "gtc" && tif != "ioc" && tif != "poc") return gateio_error("INVALID_PARAM_VALUE", "invalid tif " + tif);
    const zt_core::json::Value* price = body->find("price");
    const bool at_market = price == nullptr || (price->is_number() && price->as_number().as_f64() == 0.0) ||
                           (price->is_string() && price->as_string() == "0");
    if (at_market && tif != "ioc") return gateio_error("INVALID_PARAM_VALUE", "market order must use tif ioc");
    return std::nullopt;
  }

  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

}  // namespace gateio_test
