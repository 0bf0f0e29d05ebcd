// Test support of the Binance cross-margin client: the support it shares with spot, and the margin
// exchange-information fixture.
#pragma once

#include <string_view>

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

}  // namespace binance_margin_test
