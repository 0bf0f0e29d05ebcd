// The reply records every BitMart futures market shares: the position-risk record of GET /fapi/v2/positionRisk
// and the depth snapshot of GET /fapi/v1/depth. BitMart's "/fapi" routes answer with Binance's records, field for
// field, so these are Binance's (binance/models.hpp), read and converted by the same rules.
//
//   auto risks = zt_core::json::from_str<std::vector<bitmart::models::PositionRisk>>(body);
#pragma once

#include "zt_exchanges/binance/models.hpp"

namespace zt_exchanges::bitmart::models {

using binance::models::EventPositionSide;
using binance::models::Level;
using binance::models::OrderBookSnapshot;
using binance::models::PositionRisk;

}  // namespace zt_exchanges::bitmart::models
