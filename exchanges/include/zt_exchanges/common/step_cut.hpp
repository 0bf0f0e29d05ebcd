// Cutting an order quantity to a whole multiple of the venue's quantity step (Bybit's "qtyStep" and
// "basePrecision", a lot size), toward zero and in exact decimals: a step need not be a power of ten, so cutting
// to the step's decimal places is not enough (0.0199 with a step of 0.005 is 0.015, not 0.019).
//
// A price goes on the market's tick the same way (`price_on_tick`): a tick need not be a power of ten either
// (Bybit's BNBUSDT 0.05, YFIUSDT 5), so 300.03 on a tick of 0.05 is 300.0 cut toward zero, 300.05 away from it.
//
// `lot_quantity` is the one step every market's order quantity takes before it is sent. A market buy that sends
// its quote amount instead (OKX, GMEX and Bybit spot) has no lot to take: the amount is cut to the quote's own
// precision (order_checks.hpp's cut_quantity, cut_to_step), and Bybit holds the base quantity it stands for to the
// lot's bounds (check_quantity) without cutting it, as none of it is sent.
//
//   auto qty = common::cut_to_step(0.0199, 0.005);                          // 0.015
//   auto sent = common::lot_text(request.quantity, {.step = 0.001, .min = 0.001, .max = 100});  // "0.3" for 0.1 + 0.2
//   auto limit = common::price_on_tick(7003, 5, common::TickWay::TowardZero);            // 7000
#pragma once

#include <cstdint>
#include <limits>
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

// The lot of a market known by its decimal places alone: a step of 10^-places (one of the 0 to 28 places a
// quantity is counted in; more is a step that fails), from `min` to `max`.
[[nodiscard]] Lot decimal_lot(std::uint8_t places, double min, double max);

// The lot of a market as its unified symbol information gives it: its `qty_step`, from `min_qty` to `max_qty`, or,
// for an order at the market price (`at_market`: a market or stop-market order), to the lesser of that and
// `max_market_qty` where the venue lists one.
[[nodiscard]] Lot symbol_lot(const zt_core::domain::exchanges::entities::UnifiedSymbolInfo& info, bool at_market);

// Which way a price between two ticks goes: toward zero (a buy limit's, and the cut of a live run's trigger) or
// away from it (a sell limit's), so that a limit never trades beyond the price it was given.
enum class TickWay : std::uint8_t { TowardZero, AwayFromZero };

// `price` as a whole number of `tick`s, in exact decimals (so 300.03 on a tick of 0.05 is 300.0 toward zero and
// 300.05 away from it, never 300.04999999999995), as the double nearest that decimal. 0 stays 0, and a tick of 0
// (a venue that lists none: Binance's PRICE_FILTER disables a rule so) leaves the price as given. Fails, naming
// the tick, for a tick that is not finite and above 0 (or finer than 28 places), and for a price the decimal
// arithmetic cannot hold (NaN, infinite, 2^96 or more).
[[nodiscard]] zt_core::Result<double> price_on_tick(double price, double tick, TickWay way);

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
