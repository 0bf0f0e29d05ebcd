// What a listener last told of each position (by its hedge side) and each coin, with the venue's time of it, so
// that
// - the venue's whole state, read back or pushed after a reconnection, tells what it no longer lists as closed
//   (quantity 0) or zero, once: a venue that lists only what is open (Bybit's positions by settle coin, its wallet
//   without the coins at zero, OKX's snapshot) would otherwise leave a user who applies each list as an update
//   with a position that is gone; what the list left out (by the symbol and side it names) is spared, and nothing
//   else;
// - a record older by the venue's clock than what was last told of its side (a read-back lagging the stream, a
//   push held behind a read-back) is not told over it, and one equal in time and content is not told again;
// - a list tells every side it closes ahead of the sides it lists open, and a flat side is told `Closed`, which
//   names no side: the sides of its symbol still open follow it as last told, so that a user applying the list in
//   order ends on what the venue holds.
//
//   LastTold<UnifiedPosition> told;
//   auto pushed = told.change(std::move(listing.records));    // a push: what of it is told
//   auto whole = told.whole(std::move(read_back));             // the whole state: the closes it owes, then the rest
//   auto open = told.newest(std::move(listing));                // a whole open list, each side at its newest
#pragma once

#include <map>
#include <string>
#include <vector>

#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_exchanges/client/listed.hpp"

namespace zt_exchanges::client::listener {

// Touched by one task alone. Instantiated for UnifiedPosition and UnifiedBalance.
template <class U>
class LastTold {
 public:
  // What of `change` is told, noted as told: each record not older than what was last told of its position or
  // coin, nor equal to it in time and content (a record or a told one without a time is told, as the venue gives
  // no order), a venue listing one position twice told by its last record; what it closes first, then each side
  // of a symbol it closes that is still open, as last told. Each position is its venue's side of it (HedgeSide): a
  // flat side closes that side alone.
  [[nodiscard]] std::vector<U> change(std::vector<Listed<U>> listed);
  // The venue's whole state: a closed (or zero) record of each position (or coin) told open that neither `whole`
  // nor `earlier` (the earlier pages of the same whole state) lists nor spares (Listing::spares: what either left
  // out may be it), first, then what of `whole` is told as by change(). A record too old to be told still counts as
  // listed.
  [[nodiscard]] std::vector<U> whole(Listing<U> whole, const Listing<U>& earlier = {});
  // The venue's whole list of what is open, for a venue that tells each one whole (Binance: a position it does not
  // list is closed): each open record of `whole`, or the one last told of its side where the listed one is older
  // (also when it lists that side flat), in the venue's order, then each side last told open that the list does
  // not list but spares, as last told; noted as told.
  [[nodiscard]] std::vector<U> newest(Listing<U> whole);

 private:
  struct Told {
    U record;
    Stamp stamp;
    std::string symbol;  // the venue's, as its list names it
    HedgeSide side = HedgeSide::None;
  };
  struct Tell;  // one list's telling
  enum class Verdict : unsigned char { New, Same, Older };
  [[nodiscard]] Verdict verdict(const Listed<U>& listed) const;
  void note(const Listed<U>& listed);
  // By position (exchange, symbol and hedge side) or coin (exchange and coin), in a stable order; closed ones
  // too, for their time.
  std::map<std::string, Told> told_;
};

extern template class LastTold<zt_core::domain::exchanges::entities::UnifiedPosition>;
extern template class LastTold<zt_core::domain::exchanges::entities::UnifiedBalance>;

}  // namespace zt_exchanges::client::listener
