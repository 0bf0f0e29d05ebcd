// The options client's test support: clients built against the shared fake Binance service over the options
// instrument list (BTC-240329-60000-C and ETH-240329-3000-P), its order route, the query of a request without
// its "timestamp" and "signature" (the fake checks those) and the extra parameters naming an option.
#pragma once

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "binance/fake_binance.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/binance/option/rest/client.hpp"
#include "zt_testing/support.hpp"

namespace binance_option_test {

using binance_test::binance_error;
using binance_test::FakeBinance;
using binance_test::kKey;
using binance_test::kSecret;
using zt_testing::FakeReply;
using zt_testing::RecordedRequest;
namespace option = zt_exchanges::binance::option::rest;

inline constexpr std::string_view kExchangeInfo = "http_get_eapi_v1_exchangeInfo_option.json";
// 2024-03-29 00:00 UTC in Unix milliseconds.
inline constexpr std::string_view kDelivery = "1711670400000";

inline std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "binance", name); }

inline option::client::RestConfigCachedWithAPI config(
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

// A client over the instruments of `exchange_info`, built with a fresh cache.
inline std::shared_ptr<const option::Client> make_client(FakeBinance& fake,
                                                         std::string_view exchange_info = kExchangeInfo) {
  fake.serve("GET", "/eapi/v1/exchangeInfo", fixture(exchange_info));
  auto client = zt_core::block_on(option::Client::create(config(zt_core::cache::make_shared_cache(1000))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

// The options order route as Binance answers it: the RESULT record when "newOrderRespType" asks for it, else
// the default ACK, which holds no fill, fee, status or time in force ("Options trading", New order). It takes
// "type" LIMIT only, with "timeInForce" GTC, IOC or FOK ("Common Definition"), and refuses anything else.
inline void serve_new_order(FakeBinance& fake) {
  fake.on_signed("POST", "/eapi/v1/order",
                 [result = fixture("http_post_eapi_v1_order_option.json"),
                  ack = fixture("http_post_eapi_v1_order_ack_option.json")](const RecordedRequest& r) {
                   if (binance_test::query_value(r.query, "type") != "LIMIT")
                     return binance_error(-1116, "Invalid orderType.");
                   const auto tif = binance_test::query_value(r.query, "timeInForce");
                   if (tif != "GTC" && tif != "IOC" && tif != "FOK")
                     return binance_error(-1115, "Invalid timeInForce.");
                   const bool asked = binance_test::query_value(r.query, "newOrderRespType") == "RESULT";
                   return FakeReply::json(asked ? result : ack);
                 });
}

// The extra parameters of BTC-240329-60000-C.
inline zt_core::domain::exchanges::entities::ExtraParams btc_call() {
  return {{"option_delivery_date", std::string{kDelivery}}, {"option_price", "60000"}, {"option_type", "Call"}};
}

// The query without its "timestamp" and "signature" (the fake has checked both).
inline std::string unsigned_part(const std::string& query) {
  std::string out;
  std::size_t at = 0;
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = std::string_view{query}.substr(at, end - at);
    if (!pair.starts_with("timestamp=") && !pair.starts_with("signature=")) {
      if (!out.empty()) out += '&';
      out += pair;
    }
    at = end + 1;
  }
  return out;
}

template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  return result ? std::string{"ok"} : result.error().message();
}

}  // namespace binance_option_test
