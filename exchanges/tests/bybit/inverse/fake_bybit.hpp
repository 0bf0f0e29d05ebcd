// The inverse client's test support: the fake Bybit service set for the "inverse" category, and clients and
// transports built as the inverse client builds them.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bybit/fake_bybit.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/bybit/error_handler.hpp"
#include "zt_exchanges/bybit/headers_builder.hpp"
#include "zt_exchanges/bybit/inverse/rest/client.hpp"

namespace inverse_test {

using bybit_test::bybit_error;
using bybit_test::envelope;
using bybit_test::kKey;
using bybit_test::kSecret;
using zt_testing::FakeReply;
using zt_testing::RecordedRequest;
namespace inverse = zt_exchanges::bybit::inverse::rest;

inline constexpr std::string_view kPage1 = "http_get_market_instruments_info_inverse_page1.json";
inline constexpr std::string_view kPage2 = "http_get_market_instruments_info_inverse_page2.json";

inline std::string fixture(std::string_view name) { return bybit_test::fixture(name); }

// The fake Bybit service of the inverse market: category "inverse", receive window 15000 unless named.
class FakeBybit : public bybit_test::FakeBybit {
 public:
  explicit FakeBybit(std::string recv_window = "15000") : bybit_test::FakeBybit{"inverse", std::move(recv_window)} {}

  // The two instrument pages: the first without a cursor, the second for any cursor.
  void serve_instruments() {
    on("GET", "/v5/market/instruments-info", [](const RecordedRequest& r) {
      return fixture(r.query.find("cursor=") == std::string::npos ? kPage1 : kPage2);
    });
  }
};

inline inverse::client::RestConfigCachedWithAPI config(zt_core::cache::SharedCache cache,
                                                       zt_core::domain::exchanges::entities::Environment environment =
                                                           zt_core::domain::exchanges::entities::Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .environment = environment,
          .recv_window = std::nullopt};
}

// A signed Bybit inverse transport, as the client builds it.
inline zt_core::client::rest::exchange_client::ExchangeClient transport() {
  namespace bybit = zt_exchanges::bybit;
  return {zt_core::domain::exchanges::common::ExchangeErrorHandler{
              "bybit-inverse_v5", zt_core::domain::exchanges::entities::Exchange::BybitInverse, false,
              std::make_shared<bybit::ErrorHandlerBybit>()},
          std::make_shared<bybit::HeadersBuilderBybit>(bybit::API::InverseV5, std::string{kKey}, kSecret, 15000)};
}

// A client over BTCUSD, ETHUSD (minimum 1, maximum 1000000) and XRPUSD, built with a fresh cache.
inline std::shared_ptr<const inverse::Client> make_client(FakeBybit& fake) {
  fake.serve_instruments();
  auto client = zt_core::block_on(inverse::Client::create(config(zt_core::cache::make_shared_cache(1000))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

// The message of a failed result, or "ok".
template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  return result ? std::string{"ok"} : result.error().message();
}

inline zt_core::domain::exchanges::common::ExchangeErrorKind kind_of(const zt_core::Error& error) {
  const auto* exchange_error = error.find_payload<zt_core::domain::exchanges::common::ExchangeError>();
  return exchange_error ? exchange_error->kind() : zt_core::domain::exchanges::common::ExchangeErrorKind::Unknown;
}

}  // namespace inverse_test
