// A Bybit account for the live trader's tests: the signed REST service of one market (bybit_test::FakeBybit, which
// checks key, signature and category) and the private stream endpoint, which verifies the login signature, both
// reached on mainnet and testnet through KESTRELIA_ENDPOINTS.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bybit/fake_bybit.hpp"
#include "zt_core/domain/exchanges/entities/credentials.hpp"
#include "zt_core/json/node.hpp"
#include "zt_testing/env.hpp"
#include "zt_testing/fake_ws_server.hpp"
#include "zt_testing/reference_signers.hpp"

namespace kestrelia::testing {

using zt_core::domain::exchanges::entities::Environment;
using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::ExchangeCredentials;
using zt_testing::FakeWsServer;
using zt_testing::WsFrame;
using zt_testing::WsStep;

inline std::string fixture(std::string_view name) { return bybit_test::fixture(name); }

inline std::uint64_t unix_millis() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Bybit's check of a private-stream login: the key, an expiry ahead, and the signature of "GET/realtime" + expires
// under the account's secret, recomputed with the reference signer.
inline bool verified_login(const std::string& payload) {
  auto doc = zt_core::json::Document::parse(payload);
  if (!doc || !doc->root().is_object()) return false;
  zt_core::json::Node args = doc->root().find("args");
  if (!args.valid() || !args.is_array() || args.size() != 3) return false;
  zt_core::json::Node key = args.at(0), expires = args.at(1), signature = args.at(2);
  // Bybit takes the expiry as a number or as a string of its decimal digits.
  std::string digits;
  if (expires.kind() == zt_core::json::Kind::Uint) digits = std::to_string(expires.as_uint());
  else if (expires.is_string()) digits = std::string{expires.as_str()};
  if (!key.is_string() || key.as_str() != bybit_test::kKey || digits.empty() ||
      digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19 ||
      std::stoull(digits) <= unix_millis() || !signature.is_string())
    return false;
  return std::string{signature.as_str()} == zt_testing::hmac_sha256_hex(bybit_test::kSecret, "GET/realtime" + digits);
}

// Bybit for one account market: the signed REST service and the private stream endpoint, on mainnet and testnet.
struct FakeAccount {
  explicit FakeAccount(std::string market = "linear")
      : category{std::move(market)}, rest{category, category == "spot" ? "5000" : "15000"} {
    rest.serve("GET", "/v5/market/instruments-info",
               fixture(category == "linear" ? "http_get_market_instruments_info_linear_lots.json"
                                            : "http_get_market_instruments_info_" + category + ".json"));
    rest.serve("GET", "/v5/account/info", fixture("http_get_account_info.json"));
    rest.on("GET", "/v5/position/list", [this](const zt_testing::RecordedRequest&) { return positions(); });
    rest.serve("POST", "/v5/order/create", fixture("http_post_order_create.json"));
    rest.serve("POST", "/v5/order/cancel", fixture("http_post_order_cancel.json"));
    rest.serve("GET", "/v5/account/wallet-balance", fixture("http_get_account_wallet_balance.json"));
    rest.serve("GET", "/v5/order/realtime", fixture("http_get_order_realtime.json"));
    stream.respond([this](const WsFrame& frame, std::size_t connection) -> std::vector<WsStep> {
      if (frame.kind != WsFrame::Kind::Text) return {};
      const auto reply = [connection](std::string_view op, bool success) {
        return WsStep::text(R"({"success":)" + std::string{success ? "true" : "false"} + R"(,"ret_msg":"","op":")" +
                            std::string{op} + R"(","conn_id":"c-)" + std::to_string(connection) + R"("})");
      };
      std::lock_guard lock{mutex};
      if (frame.payload.find(R"("op":"auth")") != std::string::npos) {
        const bool ok = !refuse_logins && verified_login(frame.payload);
        if (ok) logged_in.insert(connection);
        return {reply("auth", ok)};
      }
      // As Bybit does, a connection that has not logged in is refused every private topic.
      if (frame.payload.find(R"("op":"subscribe")") != std::string::npos) {
        std::vector<WsStep> steps{reply("subscribe", logged_in.contains(connection))};
        if (logged_in.contains(connection))
          for (const std::string& frame_text : after_subscribe) steps.push_back(WsStep::text(frame_text));
        return steps;
      }
      return {};
    });
  }

  // From now on GET /v5/order/realtime and GET /v5/order/history answer from `orders` as Bybit does: the first
  // lists the open orders (New, PartiallyFilled, Untriggered), the second the closed ones, each only the one its
  // "orderId" (else its "orderLinkId") names when it names one. Bybit's history may trail ("the data returned from
  // this endpoint may delay", v5 "Get Order History"): an order closed by `keep` reaches it `history_lag` later,
  // and until then neither query lists it.
  void keep_order_book() {
    for (const std::string path : {"/v5/order/realtime", "/v5/order/history"})
      rest.on("GET", path, [this, open = path == "/v5/order/realtime"](const zt_testing::RecordedRequest& r) {
        std::lock_guard lock{mutex};
        const auto settled = std::chrono::steady_clock::now() - history_lag.load();
        std::string list;
        for (const auto& [id, members] : orders) {
          const bool listed_open = is_open_record(members);
          if (!open && !listed_open && ended_at[id] > settled) continue;
          if (listed_open == open && names(r.query, id, members)) list += (list.empty() ? "" : ",") + members;
        }
        return bybit_test::envelope(R"({"category":")" + category + R"(","list":[)" + list +
                                    R"(],"nextPageCursor":""})");
      });
  }
  // Puts an order's record (a REST list entry, without "category") into the book `keep_order_book` serves; a
  // closed one ends now.
  void keep(const std::string& order_id, std::string record) {
    std::lock_guard lock{mutex};
    if (!is_open_record(record)) ended_at[order_id] = std::chrono::steady_clock::now();
    orders.insert_or_assign(order_id, std::move(record));
  }

  // The position list Bybit gives for the pair: one record of `position_index`, or none.
  std::string positions() const {
    if (position_index < 0) return bybit_test::envelope(R"({"category":"linear","list":[],"nextPageCursor":""})");
    std::string body = fixture("http_get_position_list_linear.json");
    const std::string from = R"("positionIdx": )";
    for (auto at = body.find(from); at != std::string::npos; at = body.find(from, at + 1))
      body.replace(at + from.size(), 1, std::to_string(position_index.load()));
    return body;
  }

  ExchangeCredentials credentials(Environment environment = Environment::Mainnet) const {
    return ExchangeCredentials::from_exchange_public(exchange(), environment, std::string{bybit_test::kKey},
                                                     std::string{bybit_test::kSecret});
  }
  Exchange exchange() const { return category == "spot" ? Exchange::BybitSpot : Exchange::BybitLinear; }

  std::vector<zt_testing::RecordedRequest> requests_to(std::string_view path) const {
    std::vector<zt_testing::RecordedRequest> matching;
    for (auto& request : rest.requests())
      if (request.path == path) matching.push_back(request);
    return matching;
  }

  static bool is_open_record(const std::string& members) {
    for (std::string_view status : {"New", "PartiallyFilled", "Untriggered"})
      if (members.find(R"("orderStatus":")" + std::string{status} + "\"") != std::string::npos) return true;
    return false;
  }
  // Whether a query's "orderId" (else "orderLinkId") names the order, or it names none.
  static bool names(const std::string& query, const std::string& id, const std::string& members) {
    const auto value = [&query](std::string_view key) -> std::optional<std::string> {
      for (std::size_t at = 0; at < query.size();) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string_view pair{query.data() + at, end - at};
        if (pair.starts_with(std::string{key} + "=")) return std::string{pair.substr(key.size() + 1)};
        at = end + 1;
      }
      return std::nullopt;
    };
    if (auto order_id = value("orderId")) return *order_id == id;
    if (auto link_id = value("orderLinkId"))
      return members.find(R"("orderLinkId":")" + *link_id + "\"") != std::string::npos;
    return true;
  }

  // Declared before the servers, so that they stop before what their handlers use goes.
  std::mutex mutex;
  std::set<std::size_t> logged_in;  // connections whose login was verified
  std::map<std::string, std::string> orders;  // guarded by mutex: order id -> its REST record
  std::map<std::string, std::chrono::steady_clock::time_point> ended_at;  // guarded by mutex: closed orders' ends
  std::atomic<std::chrono::steady_clock::duration> history_lag{std::chrono::steady_clock::duration::zero()};
  std::vector<std::string> after_subscribe;   // guarded by mutex: frames sent right after each subscription answer
  std::atomic<bool> refuse_logins = false;    // every login refused, as for a revoked key
  std::string category;
  bybit_test::FakeBybit rest;
  FakeWsServer stream;
  zt_testing::ScopedEndpoints endpoints{"api.bybit.com=" + rest.server().base_url() +
                                        ",api-testnet.bybit.com=" + rest.server().base_url() +
                                        ",stream.bybit.com=" + stream.url() + ",stream-testnet.bybit.com=" + stream.url()};
  std::atomic<int> position_index = 0;
};

}  // namespace kestrelia::testing
