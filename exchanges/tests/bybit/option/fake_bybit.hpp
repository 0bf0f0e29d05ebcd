// The option client's test support: the fake Bybit service set for the "option" category, the two-page
// instrument list, and clients and transports built as the option client builds them.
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
#include "zt_exchanges/bybit/option/rest/client.hpp"

namespace option_test {

using bybit_test::bybit_error;
using bybit_test::envelope;
using bybit_test::FakeBybit;
using bybit_test::kKey;
using bybit_test::kSecret;
using zt_testing::FakeReply;
using zt_testing::RecordedRequest;
namespace option = zt_exchanges::bybit::option::rest;
namespace entities = zt_core::domain::exchanges::entities;
using ExchangeError = zt_core::domain::exchanges::common::ExchangeError;
using ExchangeErrorKind = zt_core::domain::exchanges::common::ExchangeErrorKind;

inline std::string fixture(std::string_view name) { return bybit_test::fixture(name); }

// Delivery instants of the instruments in the fixtures, as the option parameters carry them.
inline constexpr std::string_view kDec29 = "1703836800000";  // 2023-12-29T08:00:00Z
inline constexpr std::string_view kJan5 = "1704441600000";   // 2024-01-05T08:00:00Z

// The extra parameters naming one option.
inline entities::ExtraParams option_params(std::string_view delivery, std::string_view strike, std::string_view type) {
  return {{"option_delivery_date", std::string{delivery}},
          {"option_price", std::string{strike}},
          {"option_type", std::string{type}}};
}

inline option::client::RestConfigCachedWithAPI config(
    zt_core::cache::SharedCache cache, entities::Environment environment = entities::Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .environment = environment,
          .recv_window = std::nullopt};
}

// A signed Bybit option transport, as the client builds it.
inline zt_core::client::rest::exchange_client::ExchangeClient transport() {
  namespace bybit = zt_exchanges::bybit;
  return {zt_core::domain::exchanges::common::ExchangeErrorHandler{"bybit-option_v5", entities::Exchange::BybitOption,
                                                                   false, std::make_shared<bybit::ErrorHandlerBybit>()},
          std::make_shared<bybit::HeadersBuilderBybit>(bybit::API::OptionV5, std::string{kKey}, kSecret, 15000)};
}

// The instrument list in two pages: the first names a cursor, the second ends the list.
inline void serve_instruments(FakeBybit& fake) {
  fake.on("GET", "/v5/market/instruments-info", [](const RecordedRequest& r) {
    return fixture(r.query.find("cursor=") == std::string::npos ? "http_get_market_instruments_info_option_page1.json"
                                                                : "http_get_market_instruments_info_option_page2.json");
  });
}

// A client over the two-page instrument list, built with a fresh cache.
inline std::shared_ptr<const option::Client> make_client(FakeBybit& fake) {
  serve_instruments(fake);
  auto client = zt_core::block_on(option::Client::create(config(zt_core::cache::make_shared_cache(1000))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

// The message of a failed result, or "ok".
template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  return result ? std::string{"ok"} : result.error().message();
}

inline ExchangeErrorKind kind_of(const zt_core::Error& error) {
  const auto* exchange_error = error.find_payload<ExchangeError>();
  return exchange_error ? exchange_error->kind() : ExchangeErrorKind::Unknown;
}

}  // namespace option_test
