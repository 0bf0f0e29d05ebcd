// The linear client's test support: the fake Bybit service set for the "linear" category, and clients and
// transports built as the linear client builds them.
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
#include "zt_exchanges/bybit/linear/rest/client.hpp"

namespace linear_test {

using bybit_test::bybit_error;
using bybit_test::envelope;
using bybit_test::FakeBybit;
using bybit_test::kKey;
using bybit_test::kSecret;
using zt_testing::FakeReply;
using zt_testing::RecordedRequest;
namespace linear = zt_exchanges::bybit::linear::rest;

inline std::string fixture(std::string_view name) { return bybit_test::fixture(name); }

inline linear::client::RestConfigCachedWithAPI config(zt_core::cache::SharedCache cache,
                                                      zt_core::domain::exchanges::entities::Environment environment =
                                                          zt_core::domain::exchanges::entities::Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .environment = environment,
          .recv_window = std::nullopt};
}

// A signed Bybit linear transport, as the client builds it.
inline zt_core::client::rest::exchange_client::ExchangeClient transport() {
  namespace bybit = zt_exchanges::bybit;
  return {zt_core::domain::exchanges::common::ExchangeErrorHandler{
              "bybit-linear_v5", zt_core::domain::exchanges::entities::Exchange::BybitLinear, false,
              std::make_shared<bybit::ErrorHandlerBybit>()},
          std::make_shared<bybit::HeadersBuilderBybit>(bybit::API::LinearV5, std::string{kKey}, kSecret, 15000)};
}

// A client over the instruments of `instruments_fixture`, built with a fresh cache.
inline constexpr std::string_view kLotsFixture = "http_get_market_instruments_info_linear_lots.json";

inline std::shared_ptr<const linear::Client> make_client(FakeBybit& fake,
                                                         std::string_view instruments_fixture = kLotsFixture) {
  fake.serve("GET", "/v5/market/instruments-info", fixture(instruments_fixture));
  auto client = zt_core::block_on(linear::Client::create(config(zt_core::cache::make_shared_cache(1000))));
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

}  // namespace linear_test
