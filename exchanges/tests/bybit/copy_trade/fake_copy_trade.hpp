// The copy-trading client's test support: the fake Bybit service without a category (the v3 copy-trading API
// names none), its routes and fixtures, and a client built over them.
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
#include "zt_exchanges/bybit/copy_trade/rest/client.hpp"

namespace copy_trade_test {

using bybit_test::bybit_error;
using bybit_test::envelope;
using bybit_test::FakeBybit;
using bybit_test::kKey;
using bybit_test::kSecret;
using zt_testing::FakeReply;
using zt_testing::RecordedRequest;
namespace copy_trade = zt_exchanges::bybit::copy_trade::rest;
namespace models = zt_exchanges::bybit::copy_trade::rest::models;

inline constexpr std::string_view kSymbolList = "/contract/v3/public/copytrading/symbol/list";
inline constexpr std::string_view kCreate = "/contract/v3/private/copytrading/order/create";
inline constexpr std::string_view kCancel = "/contract/v3/private/copytrading/order/cancel";
inline constexpr std::string_view kClose = "/contract/v3/private/copytrading/order/close";
inline constexpr std::string_view kOrderList = "/contract/v3/private/copytrading/order/list";
inline constexpr std::string_view kPositionList = "/contract/v3/private/copytrading/position/list";
inline constexpr std::string_view kWallet = "/contract/v3/private/copytrading/wallet/balance";

inline std::string fixture(std::string_view name) { return bybit_test::fixture(name); }


inline copy_trade::client::RestConfigCachedWithAPI config(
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

// A client over the instruments fixture (BTCUSDT, ETHUSDT, XRPUSDT), built with a fresh cache.
inline std::shared_ptr<const copy_trade::Client> make_client(FakeBybit& fake) {
  fake.serve("GET", std::string{kSymbolList}, fixture("http_get_copytrading_symbol_list_copy_trade.json"));
  auto client = zt_core::block_on(copy_trade::Client::create(config(zt_core::cache::make_shared_cache(1000))));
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

}  // namespace copy_trade_test
