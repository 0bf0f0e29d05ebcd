// The cached text form of a connector's unified instrument map: one compact JSON object whose members are the
// market's symbols and whose values are UnifiedSymbolInfo records (every member, in field order; a pair as
// "BASE/QUOTE"; a non-finite number as "NaN", "inf" or "-inf", so that it reads back). Reading takes a record as
// an object or as an array of its values, skips unknown members and keeps the later of two equal symbols.
//
//   auto text = symbol_info_map_to_text(map);        // refused when it would not read back as written
//   auto back = symbol_info_map_from_text(*text);     // the same map
#pragma once

#include <string>
#include <string_view>

#include "zt_core/error.hpp"
#include "zt_core/json/error.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::client {

[[nodiscard]] zt_core::Result<std::string> symbol_info_map_to_text(const common::SymbolInfoMap& map);
[[nodiscard]] zt_core::json::Result<common::SymbolInfoMap> symbol_info_map_from_text(std::string_view text);

}  // namespace zt_exchanges::client
