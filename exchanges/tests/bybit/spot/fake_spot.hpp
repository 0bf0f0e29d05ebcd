// Test support of the Bybit spot and spot-margin clients: the shared fake Bybit service set for the "spot"
// category and a 5000 ms receive window, the two markets as gtest types, and clients built as the factory
// builds them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bybit/fake_bybit.hpp"
#include "zt_core/cache/cache.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/runtime.hpp"
#include "zt_exchanges/bybit/spotmargin/rest/client.hpp"

namespace spot_test {

using bybit_test::bybit_error;
using bybit_test::envelope;
using bybit_test::kKey;
using bybit_test::kSecret;
using zt_testing::FakeReply;
using zt_testing::RecordedRequest;
namespace spot = zt_exchanges::bybit::spot::rest;
namespace spotmargin = zt_exchanges::bybit::spotmargin::rest;
namespace entities = zt_core::domain::exchanges::entities;

inline std::string fixture(std::string_view name) { return bybit_test::fixture(name); }

inline constexpr std::string_view kInstruments = "http_get_market_instruments_info_spot_lots.json";

// The fake as Bybit spot answers these clients: category "spot", signatures over a 5000 ms window.
struct FakeSpot : bybit_test::FakeBybit {
  FakeSpot() : FakeBybit{"spot", "5000"} {}
};

inline spot::client::RestConfigCachedWithAPI config(zt_core::cache::SharedCache cache,
                                                    entities::Environment environment = entities::Environment::Mainnet) {
  return {.client_id = std::nullopt,
          .cache = std::move(cache),
          .api_key = std::string{kKey},
          .api_secret = std::string{kSecret},
          .environment = environment,
          .recv_window = std::nullopt};
}

// A client of `Client` over the instruments of `instruments_fixture`, built with a fresh cache.
template <class Client>
std::shared_ptr<const Client> make_client(bybit_test::FakeBybit& fake, std::string_view instruments = kInstruments) {
  fake.serve("GET", "/v5/market/instruments-info", fixture(instruments));
  auto client = zt_core::block_on(Client::create(config(zt_core::cache::make_shared_cache(1000))));
  if (!client) throw std::runtime_error("the test client was not built: " + client.error().debug());
  return *client;
}

// The message of a failed result, or "ok".
template <class T>
std::string message_of(const zt_core::Result<T>& result) {
  return result ? std::string{"ok"} : result.error().message();
}

inline const zt_core::domain::exchanges::common::ExchangeError* exchange_error(const zt_core::Error& error) {
  return error.find_payload<zt_core::domain::exchanges::common::ExchangeError>();
}

// The exchange error's own message of a failed result, or what the result holds instead.
template <class T>
std::string exchange_message(const zt_core::Result<T>& result) {
  if (result) return "ok";
  const auto* error = exchange_error(result.error());
  return error ? error->message : "not an exchange error: " + result.error().message();
}

using Markets = ::testing::Types<spot::Client, spotmargin::Client>;

}  // namespace spot_test
