// The symbol-information map a connector keeps: its exchange's own symbol text ("BTCUSDT", "BTC-29DEC23-40000-C")
// to the instrument's unified trading rules. Ordered, so that any text made from it is reproducible.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "zt_core/domain/exchanges/entities/market.hpp"

namespace zt_exchanges::common {

using SymbolInfoMap = std::map<std::string, zt_core::domain::exchanges::entities::UnifiedSymbolInfo, std::less<>>;

}  // namespace zt_exchanges::common
