// A fake GMEX spot REST service for the client tests. GMEX signs nothing, so it checks what GMEX checks: the
// "api-key" header holds the account's key, the body is announced as JSON and an order route's body keeps the
// parameters GMEX documents (params/venue_params.cpp); a request that fails any of these gets
// GMEX's envelope with a non-zero code. It also fails a test whose request carries the secret of the
// configuration anywhere (target, headers or body): a key-only venue must never receive it.
//
//   FakeGmex fake;                                    // api.gmex.io and api-testnet.gmex.io lead here
//   fake.serve("GET", "/api/open/exchange/getMarketList", fixture("http_get_api_open_exchange_getMarketList.json"));
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "params/declared_params.hpp"
#include "params/venue_params.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/gmex/spot/rest/client.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/support.hpp"

namespace gmex_spot_test {

using zt_testing::FakeReply;
using zt_testing::RecordedRequest;
namespace entities = zt_core::domain::exchanges::entities;
namespace gmex_spot = zt_exchanges::gmex::spot::rest;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

inline constexpr std::string_view kKey = "gmex-test-key";
// Handed to the client as a caller might; GMEX has no use for it.
inline constexpr std::string_view kSecret = "gmex-test-secret";

inline constexpr std::string_view kMarketListPath = "/api/open/exchange/getMarketList";
inline constexpr std::string_view kPlacePath = "/api/open/exchange/storeEntrust";
inline constexpr std::string_view kCancelPath = "/api/open/exchange/cancelEntrust";
inline constexpr std::string_view kOpenOrdersPath = "/api/open/exchange/getCurrentEntrust";

inline constexpr std::string_view kMarketList = "http_get_api_open_exchange_getMarketList.json";
inline constexpr std::string_view kPlaced = "http_post_api_open_exchange_storeEntrust.json";
inline constexpr std::string_view kRefused = "http_post_api_open_exchange_storeEntrust_refused.json";
inline constexpr std::string_view kCancelled = "http_post_api_open_exchange_cancelEntrust.json";
inline constexpr std::string_view kOpenOrders = "http_get_api_open_exchange_getCurrentEntrust.json";

inline std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "gmex", name); }

// GMEX's envelope of a refusal.
inline FakeReply gmex_error(int code, std::string_view message, unsigned status = 200) {
  return FakeReply::json(R"({"code":)" + std::to_string(code) + R"(,"message":")" + std::string{message} +
                             R"(","data":null})",
                         status);
}

inline bool holds(std::string_view text, std::string_view fragment) {
  return text.find(fragment) != std::string_view::npos;
}

class FakeGmex {
 public:
  using Answer = std::function<FakeReply(const RecordedRequest&)>;

  FakeGmex()
      : endpoints_{"api.gmex.io=" + server_.base_url() + ",api-testnet.gmex.io=" + server_.base_url()} {}

  ~FakeGmex() {
    for (const RecordedRequest& r : server_.requests()) {
      bool leaked = holds(r.target, kSecret) || holds(r.body, kSecret);
      for (const auto& field : r.headers) leaked = leaked || holds(field.value, kSecret);
      EXPECT_FALSE(leaked) << r.method << " " << r.target << " carried the secret";
    }
  }

  void on(std::string method, std::string_view path, Answer answer) {
    server_.route(std::move(method), std::string{path}, [answer = std::move(answer)](const RecordedRequest& r) {
      if (auto refused = check(r)) return *refused;
      return answer(r);
    });
  }
  // A body served on the open-order route is the list's first page: GMEX numbers its pages ("page", from 1), and
  // a later page of a list that fits on one comes back empty, with its own number.
  void serve(std::string method, std::string_view path, std::string body) {
    if (path != kOpenOrdersPath) {
      on(std::move(method), path, [body = std::move(body)](const RecordedRequest&) { return FakeReply::json(body); });
      return;
    }
    on(std::move(method), path, [body = std::move(body)](const RecordedRequest& r) {
      const std::string page = page_asked(r.query);
      if (page.empty() || page == "1") return FakeReply::json(body);
      return FakeReply::json(R"({"code":0,"message":"success","data":{"current_page":)" + page + R"(,"data":[]}})");
    });
  }
  // The market list, and the order routes with their fixtures.
  void serve_all() {
    serve("GET", kMarketListPath, fixture(kMarketList));
    serve("POST", kPlacePath, fixture(kPlaced));
    serve("POST", kCancelPath, fixture(kCancelled));
    serve("GET", kOpenOrdersPath, fixture(kOpenOrders));
  }

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::size_t count() const { return server_.request_count(); }
  RecordedRequest last() const { return server_.requests().back(); }
  zt_testing::FakeHttpServer& server() { return server_; }

 private:
  // The "page" parameter of a query, "" where it has none.
  static std::string page_asked(std::string_view query) {
    const std::size_t at = query.starts_with("page=") ? 0 : query.find("&page=");
    if (at == std::string_view::npos) return "";
    const std::size_t begin = query.find('=', at) + 1;
    return std::string{query.substr(begin, query.find('&', begin) - begin)};
  }

  static std::optional<FakeReply> check(const RecordedRequest& r) {
    if (r.header("api-key").value_or("") != kKey) return gmex_error(10002, "api-key invalid", 401);
    if (r.header("content-type").value_or("") != "application/json")
      return gmex_error(10001, "content-type must be application/json");
    // The order routes' parameters as GMEX documents them (params/venue_params.cpp).
    if (auto reason = declared_params::judge(venue_params::gmex(), r))
      return gmex_error(10001, declared_params::json_escaped(*reason));
    return std::nullopt;
  }

  zt_testing::FakeHttpServer server_;
  zt_testing::ScopedEndpoints endpoints_;
};

inline zt_core::domain::exchanges::config::RestConfigCachedWithAPI config(
    zt_core::cache::SharedCache cache, entities::Environment environment = entities::Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .environment = environment,
          .recv_window = std::nullopt};
}

// A client over the market list `fake` serves, built with a fresh cache.
inline std::shared_ptr<const gmex_spot::Client> make_client(FakeGmex& /*serving the list*/) {
  auto client = zt_core::block_on(gmex_spot::Client::create(config(zt_core::cache::make_shared_cache(100))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

// The message of a failed result, or "ok".
template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  return result ? std::string{"ok"} : result.error().message();
}

inline const ExchangeError* exchange_error(const zt_core::Error& error) {
  return error.find_payload<ExchangeError>();
}

}  // namespace gmex_spot_test
