// Test support shared by the Binance spot and cross-margin clients, which sign alike, trade the same instruments
// and refuse the same operations: the configuration the factory would give, a client over an exchange-information
// fixture, the query a request sent without its "timestamp" and "signature" (the fake has checked both already),
// and a test fixture serving a market's order routes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binance/fake_binance.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/config.hpp"
#include "zt_core/domain/exchanges/unified_rest_client.hpp"
#include "zt_core/runtime.hpp"
#include "zt_testing/support.hpp"

namespace binance_spot_common_test {

using binance_test::FakeBinance;
using binance_test::FakeReply;
using binance_test::RecordedRequest;
namespace entities = zt_core::domain::exchanges::entities;
using zt_core::domain::exchanges::common::ExchangeError;
using zt_core::domain::exchanges::common::ExchangeErrorKind;

inline std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "binance", name); }

inline zt_core::domain::exchanges::config::RestConfigCachedWithAPI config(
    zt_core::cache::SharedCache cache, entities::Environment environment = entities::Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{binance_test::kKey},
          .api_secret = std::string{binance_test::kSecret},
          .environment = environment,
          .recv_window = std::nullopt};
}

// A `Client` over the exchange information `info` (a fixture text), built with a fresh cache.
template <class Client>
std::shared_ptr<const Client> make_client(FakeBinance& fake, std::string info) {
  fake.serve("GET", "/api/v3/exchangeInfo", std::move(info));
  auto client = zt_core::block_on(Client::create(config(zt_core::cache::make_shared_cache(100))));
  if (!client) throw std::runtime_error("client: " + client.error().message());
  return *client;
}

// The query without "timestamp" and "signature", in the order sent.
inline std::string params_of(std::string_view query) {
  std::string out;
  std::size_t at = 0;
  while (at <= query.size() && !query.empty()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = query.substr(at, end - at);
    if (!pair.starts_with("timestamp=") && !pair.starts_with("signature=")) {
      if (!out.empty()) out += '&';
      out += pair;
    }
    at = end + 1;
  }
  return out;
}

inline const ExchangeError* exchange_error(const zt_core::Error& error) {
  return error.find_payload<ExchangeError>();
}

// A good-till-cancelled BTC/USDT order.
inline entities::OrderRequest order(entities::OrderType type, entities::OrderSide side, double quantity,
                                    double price) {
  return entities::OrderRequest{.currency_pair = entities::CurrencyPair::make("BTC", "USDT"),
                                .side = side,
                                .order_type = type,
                                .time_in_force = entities::TimeInForce::GTC,
                                .quantity = quantity,
                                .price = price};
}

// A refusal with Binance's `code` and HTTP `status`, and what the client makes of it: the error kind and the code
// it keeps.
struct ErrorCase {
  int code;
  unsigned status;
  ExchangeErrorKind kind;
  std::optional<std::int64_t> kept;
};

// Binance's checks of a new spot or margin order: a type it knows, and the parameters that type requires ("Spot
// trading endpoints", New order). Nothing, when the order passes.
inline std::optional<FakeReply> order_refusal(std::string_view query) {
  const auto value = [&](std::string_view name) { return binance_test::query_value(query, name); };
  const auto type = value("type").value_or("");
  struct Needs {
    std::string_view type;
    std::vector<std::string_view> keys;
  };
  const Needs needs[] = {
      {"MARKET", {}},
      {"LIMIT", {"timeInForce", "quantity", "price"}},
      {"LIMIT_MAKER", {"quantity", "price"}},
      {"STOP_LOSS", {"quantity", "stopPrice"}},
      {"TAKE_PROFIT", {"quantity", "stopPrice"}},
      {"STOP_LOSS_LIMIT", {"timeInForce", "quantity", "price", "stopPrice"}},
      {"TAKE_PROFIT_LIMIT", {"timeInForce", "quantity", "price", "stopPrice"}},
  };
  const auto known = std::find_if(std::begin(needs), std::end(needs), [&](const Needs& n) { return n.type == type; });
  if (known == std::end(needs)) return binance_test::binance_error(-1116, "Invalid orderType.");
  for (std::string_view key : known->keys)
    if (value(key).value_or("").empty())
      return binance_test::binance_error(
          -1102, "Mandatory parameter '" + std::string{key} + "' was not sent, was empty/null, or malformed.");
  if (const auto tif = value("timeInForce"); tif && *tif != "GTC" && *tif != "IOC" && *tif != "FOK")
    return binance_test::binance_error(-1115, "Invalid timeInForce.");
  return std::nullopt;
}

// Whether Binance answers a new order with an ACK, its ids alone: the default of every type but MARKET and LIMIT,
// unless "newOrderRespType" asks for RESULT or FULL ("Spot trading endpoints", New order).
inline bool answers_ack(std::string_view query) {
  const auto asked = binance_test::query_value(query, "newOrderRespType");
  if (asked) return *asked == "ACK";
  const auto type = binance_test::query_value(query, "type").value_or("");
  return type != "MARKET" && type != "LIMIT";
}

// A market's order routes and the fixtures its fake serves on them; balances and the book are spot's for both.
struct OrderRoutes {
  std::string_view order;        // POST places, DELETE cancels
  std::string_view open_orders;  // GET lists, DELETE cancels all of a symbol
  std::string_view created;      // fixture names
  std::string_view acked;        // a new order's ACK reply
  std::string_view cancelled;
  std::string_view listed;
};

// The fake Binance service serving `routes`, and a client over `exchange_info` built against it.
template <class Client>
class ClientTest : public ::testing::Test {
 protected:
  ClientTest(OrderRoutes routes, std::string_view exchange_info)
      : routes_{routes}, client_{make_client<Client>(fake_, fixture(exchange_info))} {
    fake_.on_signed("POST", std::string{routes.order},
                    [created = fixture(routes.created), acked = fixture(routes.acked)](const RecordedRequest& r) {
                      if (auto refused = order_refusal(r.query)) return *refused;
                      return FakeReply::json(answers_ack(r.query) ? acked : created);
                    });
    fake_.serve_signed("DELETE", std::string{routes.order}, fixture(routes.cancelled));
    fake_.serve_signed("DELETE", std::string{routes.open_orders}, "[]");
    fake_.serve_signed("GET", std::string{routes.open_orders}, fixture(routes.listed));
    fake_.serve_signed("GET", "/sapi/v1/capital/config/getall",
                       fixture("http_get_sapi_v1_capital_config_getall_spot.json"));
    fake_.serve("GET", "/api/v3/depth", fixture("http_get_api_v3_depth_spot.json"));
  }

  // The query sent for `request` without timestamp and signature, or "!" and the error message.
  std::string place(const entities::OrderRequest& request) {
    const std::size_t before = fake_.count();
    auto placed = zt_core::block_on(client_->place_order(request));
    if (!placed) return "!" + placed.error().message() + (fake_.count() == before ? "" : " (but sent)");
    const auto sent = fake_.last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, routes_.order);
    EXPECT_TRUE(sent.body.empty());
    return params_of(sent.query);
  }

  // The operations spot and margin do not offer refuse through the unified face without a request.
  void expect_unoffered_operations_refused(const zt_core::domain::exchanges::rest_caller::UnifiedRestClient& unified) {
    const std::size_t before = fake_.count();
    const auto pair = entities::CurrencyPair::make("BTC", "USDT");
    const std::pair<std::string, std::string> refusals[] = {
        {zt_core::block_on(unified.unified_replace_order(entities::ReplaceOrderRequest{.currency_pair = pair}))
             .error().to_string(), "BinanceSpot does not support replace_order"},
        {zt_core::block_on(unified.unified_get_open_positions(pair, std::nullopt)).error().to_string(),
         "Rest API does not support get open positions!"},
        {zt_core::block_on(unified.unified_funding_rate(pair)).error().to_string(),
         "BinanceSpot has yet to implement get_funding_rate"},
        {zt_core::block_on(unified.unified_batch_create_order({})).error().to_string(),
         "BinanceSpot has yet to implement place_batch_order"},
        {zt_core::block_on(unified.unified_batch_replace_order({})).error().to_string(),
         "BinanceSpot has yet to implement replace_batch_order"},
        {zt_core::block_on(unified.unified_batch_cancel_order({})).error().to_string(),
         "BinanceSpot has yet to implement cancel_batch_order"},
    };
    for (const auto& [text, piece] : refusals)
      EXPECT_EQ(text, "An error occurred while calling the exchange's rest API: " + piece);
    EXPECT_EQ(fake_.count(), before);
  }

  // Each case refused by the fake on `method` `path`: `call()` fails with the case's kind and kept code.
  template <class Call>
  void expect_error_kinds(std::span<const ErrorCase> cases, std::string_view method, std::string_view path,
                          Call call) {
    for (const ErrorCase& c : cases) {
      zt_testing::lift_bans_of(fake_.base_url());  // a rate limit holds its key: each case as if the first
      fake_.on_signed(std::string{method}, std::string{path},
                      [&](const RecordedRequest&) { return binance_test::binance_error(c.code, "refused", c.status); });
      auto r = call();
      ASSERT_FALSE(r);
      const ExchangeError* e = exchange_error(r.error());
      ASSERT_NE(e, nullptr) << c.code;
      EXPECT_EQ(e->kind(), c.kind) << c.code;
      EXPECT_EQ(e->code, c.kept) << c.code;
    }
  }

  OrderRoutes routes_;
  FakeBinance fake_;
  std::shared_ptr<const Client> client_;
};

}  // namespace binance_spot_common_test
