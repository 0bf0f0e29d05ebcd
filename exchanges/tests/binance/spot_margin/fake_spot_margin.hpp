// Test support of the Binance cross-margin client: the support it shares with spot, and a margin client over the
// margin exchange-information fixture.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "binance/spot_common/client_fixture.hpp"
#include "zt_exchanges/binance/spot_margin/rest/client.hpp"

namespace binance_margin_test {

using binance_spot_common_test::config;
using binance_spot_common_test::FakeBinance;
using binance_spot_common_test::FakeReply;
using binance_spot_common_test::fixture;
using binance_spot_common_test::params_of;
using binance_spot_common_test::RecordedRequest;
namespace margin = zt_exchanges::binance::spotmargin::rest;

inline constexpr std::string_view kExchangeInfo = "http_get_api_v3_exchangeInfo_spot_margin.json";

// A client over the exchange information of `info` (a fixture text), built with a fresh cache.
inline std::shared_ptr<const margin::Client> make_client(FakeBinance& fake, std::string info = fixture(kExchangeInfo)) {
  return binance_spot_common_test::make_client<margin::Client>(fake, std::move(info));
}

}  // namespace binance_margin_test
