// The text form of the unified instrument map: the same writer and reader the fetch-first loader uses.
#include "zt_exchanges/client/symbol_info_map.hpp"

#include "zt_exchanges/common/symbol_cache.hpp"

namespace zt_exchanges::client {

zt_core::Result<std::string> symbol_info_map_to_text(const common::SymbolInfoMap& map) {
  return common::readable_text(map);
}

zt_core::json::Result<common::SymbolInfoMap> symbol_info_map_from_text(std::string_view text) {
  return zt_core::json::from_str<common::SymbolInfoMap>(text);
}

}  // namespace zt_exchanges::client
