// What every market client's core shares whatever its records: the symbol look-up and the fixed parts of the
// debug form.
#include "common/rest_client_base_impl.hpp"

namespace zt_exchanges::common::internal {

zt_core::Result<SymbolInfoMap> find_symbol_info(const SymbolInfoMap& map, SymbolKey key) {
  const auto it = map.find(key.key);
  if (it == map.end()) return zt_core::fail("Unable to find symbol info for " + key.name);
  SymbolInfoMap one;
  one.emplace(std::move(key.name), it->second);
  return one;
}

std::string debug_head(const Connection& connection, const std::string& client_id) {
  std::string out = "Client { rest_client: ";
  out += connection.rest.debug();
  out += ", base_url: ";
  zt_core::text::debug_to(out, connection.base_url);
  out += ", client_id: ";
  zt_core::text::debug_to(out, client_id);
  return out;
}

void debug_tail(std::string& out, const SymbolInfoMap& unified_symbol_info) {
  out += ", unified_symbol_info: ";
  zt_core::text::debug_to(out, unified_symbol_info);
  out += " }";
}

}  // namespace zt_exchanges::common::internal
