// What Binance documents of its order routes' parameters, one declared table per route (USDⓈ-M, COIN-M, options,
// spot and margin), and the refusal Binance answers a request that breaks its route's table with: -1102 for a
// missing parameter, -1104 for one the route does not read, -1106 for one sent where it is not taken, -1115,
// -1116, -1117 or -1130 for a value the route does not take. Each entry of a batch is judged by the table of
// its single route. A route without a table is not judged here.
#pragma once

#include <optional>

#include "zt_testing/fake_http_server.hpp"

namespace binance_params {

[[nodiscard]] std::optional<zt_testing::FakeReply> refusal(const zt_testing::RecordedRequest& request);

}  // namespace binance_params
