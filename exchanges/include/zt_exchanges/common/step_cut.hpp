// Cutting an order quantity to a whole multiple of the venue's quantity step (Bybit's "qtyStep" and
// "basePrecision", a lot size), toward zero and in exact decimals: a step need not be a power of ten, so cutting
// to the step's decimal places is not enough (0.0199 with a step of 0.005 is 0.015, not 0.019).
//
// A price goes on the market's tick the same way (`price_on_tick`): a tick need not be a power of ten either
// (Bybit's BNBUSDT 0.05, YFIUSDT 5), so 300.03 on a tick of 0.05 is 300.0 cut toward zero, 300.05 away from it.
// A price a float's residue away from a tick (30000 + 7 × 0.1 is 30000.69999999999) is that tick.
//
// `lot_quantity` is the one step every market's order quantity takes before it is sent, on the one lot its
// symbol information holds (`symbol_lot`). A market buy that sends its quote amount instead (OKX, GMEX and Bybit
// spot) has no lot to take: the amount is cut in the quote coin (`quote_amount`, or Bybit's own
// "quotePrecision"), and Bybit holds the base quantity it stands for to the lot's bounds (check_quantity) without
// cutting it, as none of it is sent.
//
//   auto qty = common::cut_to_step(0.0199, 0.005);                          // 0.015
//   auto sent = common::lot_text(request.quantity, {.step = 0.001, .min = 0.001, .max = 100});  // "0.3" for 0.1 + 0.2
//   auto limit = common::price_on_tick(7003, 5, common::TickWay::TowardZero);            // 7000
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "zt_core/error.hpp"
#include "zt_core/utils/decimal.hpp"

namespace zt_core::domain::exchanges::entities {
struct UnifiedSymbolInfo;
}

namespace zt_exchanges::common {

// `quantity` cut toward zero to a whole multiple of `step`, on the exact decimals of both doubles (their shortest
// texts). Fails, naming the step, for a step that is not finite or not above 0, and for a quantity the decimal
// arithmetic cannot hold (NaN, infinite, 2^96 or more).
[[nodiscard]] zt_core::Result<double> cut_to_step(double quantity, double step);
[[nodiscard]] zt_core::Result<zt_core::utils::Decimal> cut_to_step(const zt_core::utils::Decimal& quantity,
                                                                   const zt_core::utils::Decimal& step);

// A market's lot rule, from its instrument list: an order's quantity is a whole number of `step`s, from `min` to
// `max` (infinite: the venue lists no maximum). In the venue's unit: contracts where it counts contracts.
struct Lot {
  double step = 0;
  double min = 0;
  double max = std::numeric_limits<double>::infinity();
};

// The lot of a market as its unified symbol information gives it: its `qty_step`, from `min_qty` to `max_qty` (the
// largest double, its "no maximum", an infinite one), or, for an order at the market price (`at_market`: a market
// or stop-market order), to the lesser of that and `max_market_qty` where the venue lists one.
[[nodiscard]] Lot symbol_lot(const zt_core::domain::exchanges::entities::UnifiedSymbolInfo& info, bool at_market);

// The tick of a market as its unified symbol information gives it: its `tick_size`, or none where the venue
// documents a tick of 0 as no tick rule at all, which only Binance's PRICE_FILTER does ("tickSize ... disabled on
// tickSize == 0", spot and futures filters): such a market's prices go as given. Any other tick of 0 is a tick
// that price_on_tick refuses, as it refuses a negative one.
[[nodiscard]] std::optional<double> symbol_tick(const zt_core::domain::exchanges::entities::UnifiedSymbolInfo& info);

// Which way a price between two ticks goes: toward zero (a buy limit's, and the cut of a live run's trigger) or
// away from it (a sell limit's), so that a limit never trades beyond the price it was given.
enum class TickWay : std::uint8_t { TowardZero, AwayFromZero };

// How near a tick a price lies when it is that tick: within kTickNoise of its own size (and never more than a
// hundredth of a tick). That is a few dozen units in the last place of a double, room for the residue of float
// arithmetic (30000.69999999999, seven additions of 0.1, lies 1e-11 or 3.6e-16 of itself from 30000.7; 2.5 +
// 7 × 0.0001 is 2.5007000000000015), and far below any price a caller means between two ticks (30000.09999999
// lies 3.3e-13 of itself under 30000.1, 42198.34999999999 half a tick of 0.1 from either side).
inline constexpr double kTickNoise = 1e-14;

// `price` as a whole number of `tick`s, in exact decimals (so 300.03 on a tick of 0.05 is 300.0 toward zero and
// 300.05 away from it, never 300.04999999999995), as the double nearest that decimal. A price within float noise
// of a tick (kTickNoise) is that tick whichever way; any other price between ticks goes `way`. 0 stays 0. Fails,
// naming the tick, for a tick that is not finite and above 0 (0 included: see symbol_tick) or finer than 28
// places, "invalid price tick: 0, the step must be a finite number above 0", and for a price the decimal
// arithmetic cannot hold (NaN, infinite, 2^96 or more).
[[nodiscard]] zt_core::Result<double> price_on_tick(double price, double tick, TickWay way);

// A market buy's quote amount, which a venue takes in place of its base quantity (OKX spot margin, GMEX) and
// lists no step for: `quantity` × `price` in exact decimals, cut toward zero to the decimal places the market
// counts its prices in, those of its `tick` (the quote coin's: 0.0012345 BTC at 100000.1 is 123.45012345 USDT,
// 123.4 on a tick of 0.1 and 123.45 on one of 0.05). Fails as price_on_tick for a tick that is not one, and for
// figures the decimal arithmetic cannot hold.
[[nodiscard]] zt_core::Result<double> quote_amount(double quantity, double price, double tick);

// The one step of every market's order quantity: cut toward zero to a whole number of lots, then refused unsent
// (`refused_figure`) when what would be sent, the cut, lies below the minimum or above the maximum, in exact
// decimals, so 0.1 + 0.2 with a lot of 0.001 goes out as 0.3, never 0.30000000000000004, and 100.0004 with a
// maximum of 100 goes out as 100. "The quantity is invalid: 100.001, quantity must be within: 0.001, and: 100.0";
// where the cut alone falls below the minimum, "The quantity is invalid: 0.0019, cut toward zero to the lot step
// 0.001 it is 0.001, quantity must be within: 0.0015, and: 100.0". A quantity that is not finite and above 0 is
// refused the same way; a lot whose step is not above 0 fails naming it. The decimal form serves a quantity
// already worked out in the venue's unit (contracts).
[[nodiscard]] zt_core::Result<zt_core::utils::Decimal> lot_quantity(double quantity, const Lot& lot);
[[nodiscard]] zt_core::Result<zt_core::utils::Decimal> lot_quantity(const zt_core::utils::Decimal& quantity,
                                                                    const Lot& lot);
// The same quantity as the venue is sent it: plain decimal text without trailing zeros ("0.3", "12"), never in
// exponent form.
[[nodiscard]] zt_core::Result<std::string> lot_text(double quantity, const Lot& lot);

}  // namespace zt_exchanges::common
