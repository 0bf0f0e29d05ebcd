// What KuCoin documents of its order routes' bodies, one declared table per route (spot, spot margin, the spot
// batch, futures and the futures batch), and the refusal KuCoin answers a body that breaks it with:
// {"code": "400100", "msg": …}; a member no table names is left unread, as KuCoin does. Spot and futures share
// the path POST /api/v1/orders on their two hosts; a futures order is the one whose "size" is a number (futures
// count whole contracts, spot sends a decimal text).
#pragma once

#include <optional>

#include "zt_testing/fake_http_server.hpp"

namespace kucoin_params {

[[nodiscard]] std::optional<zt_testing::FakeReply> refusal(const zt_testing::RecordedRequest& request);

}  // namespace kucoin_params
