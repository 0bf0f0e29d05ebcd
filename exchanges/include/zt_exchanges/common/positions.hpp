// The instrument check of a position list: a record of an instrument the client has not loaded (listed since, or
// delisted: Binance lists its delisted contracts with zero size) is left out with a warning naming it, so one such
// record never fails the account's other positions. A user's own call warns each time (one call, one warning); a
// listener's read-back lists its records through client::listener::listing, which warns once per instrument and
// counts the record left out.
//
//   for (const auto& record : records) {
//     if (!common::known_position(unified_symbol_info_, record.symbol, kLogTarget)) continue;
//     …
//   }
#pragma once

#include <string>
#include <string_view>

namespace zt_exchanges::common {

// Logs "Position of unknown symbol <symbol, quoted> left out" at warn under `log_target`.
void warn_unknown_position(std::string_view log_target, std::string_view symbol);

// Whether `map` holds `symbol`; warns under `log_target` when it does not.
template <class Map>
[[nodiscard]] bool known_position(const Map& map, const std::string& symbol, std::string_view log_target) {
  if (map.contains(symbol)) return true;
  warn_unknown_position(log_target, symbol);
  return false;
}

}  // namespace zt_exchanges::common
