// A fake Binance REST service for the market client tests. It checks what Binance checks before answering: the
// "X-MBX-APIKEY" header, and on a signed route a "timestamp" of digits within the receive window of the fake's
// clock, "signature" as the last parameter and equal to the HMAC-SHA256 of the query before it (recomputed
// with the test support's reference signer, not the signer under test). A request that fails a check gets
// Binance's own error body and status. Each order route's parameters are judged by the table Binance documents
// for it (params/binance_params.hpp). Routes answer with the text a test gives them. Once it is given the last
// price its markets trade at, it also judges each new order (POST …/order and every entry of …/batchOrders) as
// Binance does: a "type" the route's API knows, a trigger type whose "stopPrice" is on the side of the last
// price its type and side wait on, and, once given a notional floor, a futures order's worth at least it.
//
//   FakeBinance fake;                                   // fapi.binance.com and the other hosts lead here
//   fake.serve_signed("GET", "/fapi/v2/positionRisk", fixture_text);
//   fake.serve("GET", "/fapi/v1/exchangeInfo", exchange_info);  // public: no timestamp, no signature
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "params/binance_params.hpp"
#include "support/fake_fapi.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/reference_signers.hpp"

namespace binance_test {

using zt_testing::FakeReply;
using zt_testing::RecordedRequest;

inline constexpr std::string_view kKey = "binance-test-key";
inline constexpr std::string_view kSecret = "binance-test-secret";

inline FakeReply binance_error(int code, std::string_view message, unsigned status = 400) {
  return FakeReply::json(R"({"code":)" + std::to_string(code) + R"(,"msg":")" + std::string{message} + R"("})",
                         status);
}

// The value of `name` in a query, or nothing; the first occurrence counts.
inline std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  std::size_t at = 0;
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = query.substr(at, end - at);
    if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=')
      return std::string{pair.substr(name.size() + 1)};
    at = end + 1;
  }
  return std::nullopt;
}

// The signature of a signed query, or nothing.
inline std::string signature_of(std::string_view query) { return query_value(query, "signature").value_or(""); }

// Whether any of `lines` holds the API key, the secret or the signature `signature`.
inline bool leaks_secrets(const std::vector<std::string>& lines, std::string_view signature) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(kKey) != std::string::npos || line.find(kSecret) != std::string::npos ||
           (!signature.empty() && line.find(signature) != std::string::npos);
  });
}

// The text with every %XX written as its byte; nothing for a malformed escape.
inline std::optional<std::string> decoded_parameter(std::string_view text) {
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || digit(text[i + 1]) < 0 || digit(text[i + 2]) < 0) return std::nullopt;
    out.push_back(static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2])));
    i += 2;
  }
  return out;
}

class FakeBinance {
 public:
  using Answer = std::function<FakeReply(const RecordedRequest&)>;

  FakeBinance()
      : endpoints_{"fapi.binance.com=" + server_.base_url() + ",dapi.binance.com=" + server_.base_url() +
                   ",api.binance.com=" + server_.base_url() + ",eapi.binance.com=" + server_.base_url() +
                   ",testnet.binancefuture.com=" + server_.base_url() +
                   ",testnet.binance.vision=" + server_.base_url()} {
    server_.gate([this](const RecordedRequest& r) {
      if (auto refused = limit_.judge(r.path)) return refused;
      return orders_.judge(r.method, r.path);
    });
  }

  // A route that needs the key only (market data, the listen key).
  void on(std::string method, std::string path, Answer answer) {
    add(std::move(method), std::move(path), false, std::move(answer));
  }
  // A route that needs the key and a valid timestamp and signature.
  void on_signed(std::string method, std::string path, Answer answer) {
    add(std::move(method), std::move(path), true, std::move(answer));
  }
  void serve(std::string method, std::string path, std::string body) {
    on(std::move(method), std::move(path),
       [body = std::move(body)](const RecordedRequest&) { return FakeReply::json(body); });
  }
  void serve_signed(std::string method, std::string path, std::string body) {
    on_signed(std::move(method), std::move(path),
              [body = std::move(body)](const RecordedRequest&) { return FakeReply::json(body); });
  }

  std::string base_url() const { return server_.base_url(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::size_t count() const { return server_.request_count(); }
  RecordedRequest last() const { return server_.requests().back(); }
  zt_testing::FakeHttpServer& server() { return server_; }
  // The address's request weight: past `requests` in any `window`, Binance's 429 and then 418 (fapi_test::too_many).
  void limit(std::size_t requests, std::chrono::milliseconds window) { limit_.set(requests, window); }
  // The account's order count: past `requests` placements, single or batch, of any market in any `window`,
  // Binance's 429 -1015 (fapi_test::too_many_orders); its cancels and reads are not counted.
  void order_limit(std::size_t requests, std::chrono::milliseconds window) {
    orders_.set(requests, window,
                {.paths = {"/fapi/v1/order", "/fapi/v1/batchOrders", "/dapi/v1/order", "/dapi/v1/batchOrders",
                           "/api/v3/order", "/sapi/v1/margin/order", "/eapi/v1/order"},
                 .method = "POST"});
  }

  // The receive window Binance applies when a request names no "recvWindow".
  static constexpr std::chrono::milliseconds kRecvWindow{5000};

  // The last price of every symbol; from now on new stops are judged against it. A new order's type is always
  // judged: one the route does not know is refused as Binance refuses it.
  void set_last_price(double price) { last_price_ = price; }
  // USD-M's MIN_NOTIONAL of every symbol; from now on, with a last price given (taken as the mark price a MARKET
  // order is valued at), a new LIMIT or MARKET futures order worth less is refused with -4164, unless it is
  // reduce-only, as USD-M refuses it (COIN-M lists no such filter: a COIN-M test sets none).
  void set_min_notional(double notional) { min_notional_ = notional; }

 private:
  void add(std::string method, std::string path, bool signed_route, Answer answer) {
    server_.route(std::move(method), std::move(path),
                  [this, signed_route, answer = std::move(answer)](const RecordedRequest& r) {
                    if (auto refused = check(r, signed_route)) return *refused;
                    if (auto refused = binance_params::refusal(r)) return *refused;
                    if (auto refused = check_new_orders(r)) return *refused;
                    return answer(r);
                  });
  }

  // A new order, or each entry of a batch (refused whole for its first wrong entry, where Binance answers that
  // entry's error in its place: either way the order is not placed).
  std::optional<FakeReply> check_new_orders(const RecordedRequest& r) const {
    if (r.method != "POST") return std::nullopt;
    const bool futures = r.path.starts_with("/dapi/") || r.path.starts_with("/fapi/");
    if (r.path.ends_with("/order")) {
      const auto param = [&](std::string_view name) { return query_value(r.query, name); };
      return judge_order(param, futures);
    }
    if (!r.path.ends_with("/batchOrders")) return std::nullopt;
    const auto raw = query_value(r.query, "batchOrders");
    const auto text = raw ? decoded_parameter(*raw) : std::nullopt;
    const auto entries = zt_core::json::from_str<zt_core::json::Value>(text.value_or(""));
    if (!entries || !entries->is_array())
      return binance_error(-1130, "Data sent for parameter 'batchOrders' is not valid.");
    for (const zt_core::json::Value& entry : entries->as_array()) {
      const auto param = [&](std::string_view name) -> std::optional<std::string> {
        const zt_core::json::Value* value = entry.find(name);
        if (value == nullptr || !value->is_string()) return std::nullopt;
        return value->as_string();
      };
      if (auto refused = judge_order(param, futures)) return refused;
    }
    return std::nullopt;
  }

  // Spot and margin ("New order"): STOP_LOSS(_LIMIT) triggers a buy above the market and a sell below it,
  // TAKE_PROFIT(_LIMIT) the other way. Futures ("New Order"): STOP and STOP_MARKET likewise, TAKE_PROFIT and
  // TAKE_PROFIT_MARKET the other way. A trigger already reached is refused rather than filled at once.
  template <class Param>
  std::optional<FakeReply> judge_order(const Param& param, bool futures) const {
    static constexpr std::string_view kSpotTypes[] = {"LIMIT",           "MARKET",      "STOP_LOSS",
                                                      "STOP_LOSS_LIMIT", "TAKE_PROFIT", "TAKE_PROFIT_LIMIT",
                                                      "LIMIT_MAKER"};
    static constexpr std::string_view kFuturesTypes[] = {"LIMIT",       "MARKET",      "STOP",
                                                         "STOP_MARKET", "TAKE_PROFIT", "TAKE_PROFIT_MARKET",
                                                         "TRAILING_STOP_MARKET"};
    const std::string type = param("type").value_or("");
    const auto known = [&](const auto& types) {
      return std::find(std::begin(types), std::end(types), type) != std::end(types);
    };
    if (!(futures ? known(kFuturesTypes) : known(kSpotTypes))) return binance_error(-1116, "Invalid orderType.");
    // Spot's "timeInForce" is GTC, IOC or FOK, and a LIMIT_MAKER order, maker-only by its type, takes none.
    const auto time_in_force = param("timeInForce");
    if (!futures && time_in_force) {
      if (type == "LIMIT_MAKER")
        return binance_error(-1106, "Parameter 'timeInForce' sent when not required.");
      if (*time_in_force != "GTC" && *time_in_force != "IOC" && *time_in_force != "FOK")
        return binance_error(-1115, "Invalid timeInForce.");
    }
    if (futures)
      if (auto refused = judge_notional(param, type)) return refused;
    const bool stop_loss = type.starts_with("STOP");
    if (!stop_loss && !type.starts_with("TAKE_PROFIT")) return std::nullopt;
    const auto stop_text = param("stopPrice");
    double stop_price = 0;
    if (!stop_text || stop_text->empty() || std::sscanf(stop_text->c_str(), "%lf", &stop_price) != 1)
      return binance_error(-1102, "Mandatory parameter 'stopPrice' was not sent, was empty/null, or malformed.");
    if (!last_price_) return std::nullopt;
    const bool waits_above = stop_loss == (param("side").value_or("") == "BUY");
    if (waits_above ? stop_price > *last_price_ : stop_price < *last_price_) return std::nullopt;
    return futures ? binance_error(-2021, "Order would immediately trigger.")
                   : binance_error(-2010, "Stop price would trigger immediately.");
  }

  // Called for futures orders only once a floor is set; a MARKET order is valued at the last price.
  template <class Param>
  std::optional<FakeReply> judge_notional(const Param& param, const std::string& type) const {
    if (!min_notional_ || !last_price_ || param("reduceOnly").value_or("") == "true") return std::nullopt;
    if (type != "LIMIT" && type != "MARKET") return std::nullopt;
    double quantity = 0;
    double price = *last_price_;
    if (std::sscanf(param("quantity").value_or("").c_str(), "%lf", &quantity) != 1)
      return binance_error(-1102, "Mandatory parameter 'quantity' was not sent, was empty/null, or malformed.");
    if (type == "LIMIT" && std::sscanf(param("price").value_or("").c_str(), "%lf", &price) != 1)
      return binance_error(-1102, "Mandatory parameter 'price' was not sent, was empty/null, or malformed.");
    if (quantity * price >= *min_notional_) return std::nullopt;
    char floor[32];
    std::snprintf(floor, sizeof floor, "%g", *min_notional_);
    return binance_error(-4164, std::string{"Order's notional must be no smaller than "} + floor +
                                    " (unless you choose reduce only).");
  }

  static std::optional<FakeReply> check(const RecordedRequest& r, bool signed_route) {
    if (r.header("x-mbx-apikey").value_or("") != kKey) return binance_error(-2014, "API-key format invalid.", 401);
    if (!signed_route) return std::nullopt;
    const auto timestamp = query_value(r.query, "timestamp");
    if (!timestamp || timestamp->empty() || timestamp->size() > 18 ||
        timestamp->find_first_not_of("0123456789") != std::string::npos)
      return binance_error(-1102, "Mandatory parameter 'timestamp' was not sent, was empty/null, or malformed.");
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const auto sent = std::chrono::milliseconds{std::stoll(*timestamp)};
    std::chrono::milliseconds window = kRecvWindow;
    if (const auto named = query_value(r.query, "recvWindow")) {
      if (named->empty() || named->size() > 9 || named->find_first_not_of("0123456789") != std::string::npos)
        return binance_error(-1102, "Param 'recvWindow' was malformed.");
      window = std::chrono::milliseconds{std::stoll(*named)};
    }
    if (sent > now + std::chrono::milliseconds{1000} || now - sent > window)
      return binance_error(-1021, "Timestamp for this request is outside of the recvWindow.");
    const std::size_t at = r.query.rfind("&signature=");
    if (at == std::string::npos) return binance_error(-1102, "Mandatory parameter 'signature' was not sent.");
    const std::string_view signature = std::string_view{r.query}.substr(at + 11);
    if (signature.find('&') != std::string_view::npos ||
        signature != zt_testing::hmac_sha256_hex(kSecret, r.query.substr(0, at)))
      return binance_error(-1022, "Signature for this request is not valid.");
    return std::nullopt;
  }

  std::optional<double> last_price_;
  std::optional<double> min_notional_;
  zt_testing::VenueLimit limit_{fapi_test::too_many};
  zt_testing::VenueLimit orders_{fapi_test::too_many_orders};
  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

}  // namespace binance_test
