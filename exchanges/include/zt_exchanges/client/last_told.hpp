// What a listener last told of each position (open) and each coin (non-zero), so that the venue's whole state,
// read back or pushed after a reconnection, tells what it no longer lists as closed (quantity 0) or zero, once.
// A venue that lists only what is open (Bybit's positions by settle coin, its wallet without the coins at zero,
// OKX's snapshot) would otherwise leave a user who applies each list as an update with a position that is gone.
// A position is kept by what the venue keys it by, a hedge side included: a venue's flat row names its side
// (Bybit's "positionIdx", OKX's "posSide") where the unified record says `Closed`, so a listener's conversion hands
// such a row over as `flat_side(record, side)`, and `as_told` turns it back into the `Closed` record it tells.
//
//   LastTold<UnifiedPosition> told;
//   told.note(pushed);      // every list handed on as a change
//   as_told(pushed);        // then handed on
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
  // Counts `list` as told: what it lists open is remembered, what it lists closed or at zero is forgotten (a flat
  // side that side alone, a `Closed` record naming no side every side of its symbol).
  void note(const std::vector<U>& list);
  // Puts in front of `whole` a closed (or zero) record of each told open that neither `whole` nor `also_listed`
  // lists, then notes the result and makes it `as_told`. `also_listed`: what earlier pages of the same whole state
  // listed, as converted.
  void complete(std::vector<U>& whole, const std::vector<U>& also_listed = {});

 private:
  // By position (exchange, symbol and hedge side) or coin (exchange and coin), in a stable order.
  std::map<std::string, U> open_;
};

// `flat` (a record of quantity 0) as the venue's flat row of hedge side `side` (HedgeLong or HedgeShort).
[[nodiscard]] zt_core::domain::exchanges::entities::UnifiedPosition flat_side(
    zt_core::domain::exchanges::entities::UnifiedPosition flat,
    zt_core::domain::exchanges::entities::PositionSide side);
// Each flat side of `list` as the record a user is told: `Closed`, as the model has a position of size 0.
void as_told(std::vector<zt_core::domain::exchanges::entities::UnifiedPosition>& list);
inline void as_told(std::vector<zt_core::domain::exchanges::entities::UnifiedBalance>&) {}

extern template class LastTold<zt_core::domain::exchanges::entities::UnifiedPosition>;
extern template class LastTold<zt_core::domain::exchanges::entities::UnifiedBalance>;

}  // namespace zt_exchanges::client::listener
