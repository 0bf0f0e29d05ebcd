// The instrument check of a position list: a record of an instrument the client has not loaded (listed since, or
// delisted: Binance lists its delisted contracts with zero size) is left out with a warning naming it, so one such
// record never fails the account's other positions. A user's own call warns each time (one call, one warning); a
// listener's read-back after each reconnection warns through the listener's skipper, once per instrument.
//
//   for (const auto& record : records) {
//     if (!common::known_position(unified_symbol_info_, record.symbol, unknown)) continue;   // kLogTarget, or a
//     …                                                                                       // listener's skipper
//   }
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::common {

// Logs "Position of unknown symbol <symbol, quoted> left out" at warn under `log_target`.
void warn_unknown_position(std::string_view log_target, std::string_view symbol);

// Where a position list tells of a record it leaves out for its unknown instrument: under a log target, every
// time; or through a listener's skipper ("<what> of <symbol> left out: unknown symbol"), once per instrument for
// as long as the listener lives. Small and held by value, so that a coroutine may take it as a parameter.
class UnknownPositions {
 public:
  // Both convert implicitly: a client passes its log target, a listener its skipper.
  UnknownPositions(std::string_view log_target) noexcept : log_target_{log_target} {}  // NOLINT
  UnknownPositions(Unconverted listener) : listener_{std::move(listener)} {}           // NOLINT

  void warn(std::string_view symbol) const;

 private:
  std::string_view log_target_;  // a constant of the client's
  std::optional<Unconverted> listener_;
};

// Whether `map` holds `symbol`; warns through `unknown` when it does not.
template <class Map>
[[nodiscard]] bool known_position(const Map& map, const std::string& symbol, const UnknownPositions& unknown) {
  if (map.contains(symbol)) return true;
  unknown.warn(symbol);
  return false;
}

}  // namespace zt_exchanges::common
