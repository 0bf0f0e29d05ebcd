// A fake Zoomex REST service for the linear and inverse client tests. It checks what Zoomex checks: a private
// request's query holds the parameters in key order with "api_key", "recv_window" (1500) and "timestamp", and
// ends with "sign", which it recomputes with its own reference signer; the market's header set is present; an
// order route's parameters keep what Zoomex documents (params/venue_params.cpp). A
// request that fails a check gets Zoomex's error envelope. It also fails a test whose request carries the secret.
//
//   FakeZoomex fake{Market::Linear};                   // openapi.zoomex.com and its testnet host lead here
//   fake.serve("POST", "/private/v1/order/create/usdt", fixture("http_post_private_v1_order_create_usdt.json"));
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "params/declared_params.hpp"
#include "params/venue_params.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/error.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/reference_signers.hpp"
#include "zt_testing/support.hpp"
#include "zt_testing/venue_limit.hpp"

namespace zoomex_test {

using zt_testing::FakeReply;
using zt_testing::RecordedRequest;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

inline constexpr std::string_view kKey = "zoomex-test-key";
inline constexpr std::string_view kSecret = "zoomex-test-secret";
inline constexpr std::string_view kSymbolsPath = "/public/v1/symbols";
inline constexpr std::string_view kBalancePath = "/private/v1/asset/wallet/balance";

enum class Market { Linear, Inverse };

inline std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "zoomex", name); }

// Zoomex's envelope of a refused request.
inline FakeReply zoomex_error(long long code, std::string_view message, unsigned status = 200) {
  return FakeReply::json(R"({"ret_code":)" + std::to_string(code) + R"(,"ret_msg":")" + std::string{message} +
                             R"(","ext_code":"","ext_info":"","result":null,"time_now":"1700000000.000000",)"
                             R"("rate_limit_status":0,"rate_limit_reset_ms":0,"rate_limit":0})",
                         status);
}

// The query without its closing "&sign=…".
inline std::string unsigned_part(std::string_view query) {
  const auto at = query.rfind("&sign=");
  return std::string{at == std::string_view::npos ? query : query.substr(0, at)};
}

// The query's parameters but "sign", by key.
inline std::map<std::string, std::string> params_of(std::string_view query) {
  std::map<std::string, std::string> params;
  std::string text = unsigned_part(query);
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find('&', start), text.size());
    const std::string pair = text.substr(start, end - start);
    const auto eq = pair.find('=');
    params.emplace(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    start = end + 1;
  }
  return params;
}

// The query with the three signing entries taken out: what the operation itself asked for, in key order.
inline std::string own_query(std::string_view query) {
  std::string own;
  for (const auto& [key, value] : params_of(query)) {
    if (key == "api_key" || key == "recv_window" || key == "timestamp") continue;
    if (!own.empty()) own += '&';
    own += key + "=" + value;
  }
  return own;
}

class FakeZoomex {
 public:
  using Answer = std::function<FakeReply(const RecordedRequest&)>;

  explicit FakeZoomex(Market market)
      : market_{market},
        endpoints_{"openapi.zoomex.com=" + server_.base_url() + ",openapi-testnet.zoomex.com=" + server_.base_url()} {
    server_.gate([this](const RecordedRequest& r) {
      if (auto refused = address_limit_.judge(r.path)) return refused;
      return account_limit_.judge(r.path);
    });
  }

  ~FakeZoomex() {
    for (const RecordedRequest& r : server_.requests()) {
      bool leaked = r.target.find(kSecret) != std::string::npos || r.body.find(kSecret) != std::string::npos;
      for (const auto& field : r.headers) leaked = leaked || field.value.find(kSecret) != std::string::npos;
      EXPECT_FALSE(leaked) << r.method << " " << r.target << " carried the secret";
    }
  }

  // A route whose requests pass Zoomex's checks first; the instrument list is public and unsigned.
  void on(std::string method, std::string_view path, Answer answer) {
    const bool signed_route = path != kSymbolsPath;
    server_.route(std::move(method), std::string{path},
                  [this, signed_route, answer = std::move(answer)](const RecordedRequest& r) {
                    if (auto refused = check(r, signed_route)) return *refused;
                    return answer(r);
                  });
  }
  void serve(std::string method, std::string_view path, std::string body) {
    on(std::move(method), path, [body = std::move(body)](const RecordedRequest&) { return FakeReply::json(body); });
  }

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::size_t count() const { return server_.request_count(); }
  RecordedRequest last() const { return server_.requests().back(); }
  zt_testing::FakeHttpServer& server() { return server_; }
  // The account's limit on each route, as Bybit's: past `requests` in any `window` of one route, "Too many visits!"
  // with the reset instant (Unix milliseconds) in "rate_limit_reset_ms".
  void limit(std::size_t requests, std::chrono::milliseconds window) {
    account_limit_.set(requests, window, {.per_route = true});
  }
  // The address's limit: past it, 403 to every request for `ban`.
  void address_limit(std::size_t requests, std::chrono::milliseconds window, std::chrono::milliseconds ban) {
    address_limit_.set(requests, window, {.ban = ban});
  }

 private:
  static FakeReply too_many_visits(const zt_testing::VenueLimit::Past& past) {
    const auto reset = std::chrono::duration_cast<std::chrono::milliseconds>(past.reset.time_since_epoch());
    return FakeReply::json(R"({"ret_code":10006,"ret_msg":"Too many visits!","result":{},"ext_code":"","ext_info":"",)"
                           R"("rate_limit_status":0,"rate_limit":)" + std::to_string(past.requests) +
                           R"(,"rate_limit_reset_ms":)" + std::to_string(reset.count()) + "}");
  }
  static FakeReply forbidden(const zt_testing::VenueLimit::Past&) { return FakeReply::text("Forbidden", 403); }

  std::optional<FakeReply> check(const RecordedRequest& r, bool signed_route) const {
    if (market_ == Market::Linear) {
      if (r.header("X-BAPI-SIGN-TYPE").value_or("") != "2" || r.header("X-BAPI-API-KEY") != std::string_view{})
        return zoomex_error(10003, "missing X-BAPI headers");
    } else if (r.header("Content-Type").value_or("") != "application/x-www-form-urlencoded" ||
               r.header("X-BAPI-SIGN-TYPE")) {
      return zoomex_error(10001, "unexpected headers");
    }
    if (!signed_route) return r.query.empty() ? std::nullopt : std::optional{zoomex_error(10001, "unexpected query")};
    const auto at = r.query.rfind("&sign=");
    if (at == std::string::npos) return zoomex_error(10004, "missing sign");
    const std::string text = r.query.substr(0, at);
    if (r.query.substr(at + 6) != zt_testing::hmac_sha256_hex(kSecret, text)) return zoomex_error(10004, "error sign!");
    const auto params = params_of(r.query);
    std::vector<std::string> keys;
    for (std::size_t start = 0; start < text.size();) {
      const auto end = std::min(text.find('&', start), text.size());
      keys.push_back(text.substr(start, text.find('=', start) - start));
      start = end + 1;
    }
    if (!std::is_sorted(keys.begin(), keys.end())) return zoomex_error(10001, "parameters out of order");
    const auto timestamp = params.find("timestamp");
    const bool stamped = timestamp != params.end() && !timestamp->second.empty() &&
                         std::all_of(timestamp->second.begin(), timestamp->second.end(),
                                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
    if (!stamped || params.count("api_key") == 0 || params.at("api_key") != kKey ||
        params.count("recv_window") == 0 || params.at("recv_window") != "1500")
      return zoomex_error(10003, "invalid api_key, timestamp or recv_window");
    // The order routes' parameters as Zoomex documents them (params/venue_params.cpp).
    if (auto reason = declared_params::judge(venue_params::zoomex(market_ == Market::Linear), r))
      return zoomex_error(10001, declared_params::json_escaped(*reason));
    return std::nullopt;
  }

  Market market_;
  zt_testing::VenueLimit address_limit_{forbidden};
  zt_testing::VenueLimit account_limit_{too_many_visits};
  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

inline zt_core::domain::exchanges::config::RestConfigCachedWithAPI config(
    zt_core::cache::SharedCache cache,
    zt_core::domain::exchanges::entities::Environment environment =
        zt_core::domain::exchanges::entities::Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .environment = environment,
          .recv_window = std::nullopt};
}

// The message of a failed result, or "ok".
template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  return result ? std::string{"ok"} : result.error().message();
}

// The ExchangeError a failed result carries, or nullptr.
template <class T>
const ExchangeError* exchange_error(const zt_core::Result<T>& result) {
  return result ? nullptr : result.error().template find_payload<ExchangeError>();
}

}  // namespace zoomex_test
