// Test support of the Binance spot client: the support it shares with cross margin, and the spot exchange-information
// fixture.
#pragma once

#include <string_view>

#include "binance/spot_common/client_fixture.hpp"
#include "zt_exchanges/binance/spot/rest/client.hpp"

namespace binance_spot_test {

using binance_spot_common_test::config;
using binance_spot_common_test::FakeBinance;
using binance_spot_common_test::FakeReply;
using binance_spot_common_test::fixture;
using binance_spot_common_test::params_of;
using binance_spot_common_test::RecordedRequest;
namespace spot = zt_exchanges::binance::spot::rest;

inline constexpr std::string_view kExchangeInfo = "http_get_api_v3_exchangeInfo_spot.json";

}  // namespace binance_spot_test
