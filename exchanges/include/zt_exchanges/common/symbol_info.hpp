// The symbol-information map a connector keeps: its exchange's own symbol text ("BTCUSDT", "BTC-29DEC23-40000-C")
// to the instrument's unified trading rules. The same type as the connector interfaces' traits::SymbolInfoMap,
// named here without pulling those interfaces (and Asio) into every model header.
#pragma once

#include <map>
#include <string>

#include "zt_core/domain/exchanges/entities/market.hpp"

namespace zt_exchanges::common {

using SymbolInfoMap = std::map<std::string, zt_core::domain::exchanges::entities::UnifiedSymbolInfo>;

}  // namespace zt_exchanges::common
