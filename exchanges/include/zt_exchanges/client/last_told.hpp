// What a listener last told of each position (open) and each coin (non-zero), so that the venue's whole state,
// read back or pushed after a reconnection, tells what it no longer lists as closed (quantity 0) or zero, once.
// A venue that lists only what is open (Bybit's positions by settle coin, its wallet without the coins at zero,
// OKX's snapshot) would otherwise leave a user who applies each list as an update with a position that is gone.
//
//   LastTold<UnifiedPosition> told;
//   told.note(pushed);      // every list handed on as a change
//   told.complete(whole);   // the whole state: a closed record first for each told open that it no longer lists
#pragma once

#include <map>
#include <string>
#include <vector>

#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"

namespace zt_exchanges::client::listener {

// Touched by one task alone. Instantiated for UnifiedPosition and UnifiedBalance.
template <class U>
class LastTold {
 public:
  // Counts `list` as told: what it lists open is remembered, what it lists closed or at zero is forgotten.
  void note(const std::vector<U>& list);
  // Puts in front of `whole` a closed (or zero) record of each told open that neither `whole` nor `also_listed`
  // lists, then notes the result. `also_listed`: what earlier pages of the same whole state listed.
  void complete(std::vector<U>& whole, const std::vector<U>& also_listed = {});

 private:
  // By position (exchange, symbol and hedge side) or coin (exchange and coin), in a stable order.
  std::map<std::string, U> open_;
};

extern template class LastTold<zt_core::domain::exchanges::entities::UnifiedPosition>;
extern template class LastTold<zt_core::domain::exchanges::entities::UnifiedBalance>;

}  // namespace zt_exchanges::client::listener
