// Models of the Bybit linear client alone. One page of GET /v5/market/instruments-info is shared with the
// inverse client and lives with the other futures instrument models.
#pragma once

#include "zt_exchanges/bybit/models/futures_symbol.hpp"

namespace zt_exchanges::bybit::linear::rest::models {

using GetFuturesSymbolPage = bybit::models::GetFuturesSymbolPage;

}  // namespace zt_exchanges::bybit::linear::rest::models
