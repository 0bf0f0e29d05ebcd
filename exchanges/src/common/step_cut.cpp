// Quantities cut to a multiple of the venue's step.
#include "zt_exchanges/common/step_cut.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>

#include "zt_core/domain/exchanges/entities/market.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_exchanges/common/order_checks.hpp"

namespace zt_exchanges::common {

using zt_core::utils::Decimal;

namespace step_cut {

constexpr std::string_view kQuantityStep = "quantity step";

zt_core::Error invalid_step(const std::string& step, std::string_view what = kQuantityStep) {
  return zt_core::Error{"invalid " + std::string{what} + ": " + step + ", the step must be a finite number above 0"};
}

// The refusal of a quantity outside the lot's bounds, naming the cut where it is what fell outside them.
zt_core::Error out_of_bounds(double quantity, const Decimal* cut, const Lot& lot) {
  std::string message = "The quantity is invalid: ";
  zt_core::text::append_debug_float(message, quantity);
  if (cut != nullptr) {
    message += ", cut toward zero to the lot step " + zt_core::text::display_float(lot.step) + " it is ";
    zt_core::text::append_debug_float(message, cut->to_double());
  }
  message += ", quantity must be within: ";
  zt_core::text::append_debug_float(message, lot.min);
  message += ", and: ";
  zt_core::text::append_debug_float(message, lot.max);
  return refused_figure(std::move(message));
}

// The step as the exact decimal it was given as. Quantities are counted to 28 decimal places at most: a finer step
// would be rounded to another one (1.5e-28 to 2e-28, 1e-30 to 0), and quantities cut to it would leave the lot.
zt_core::Result<Decimal> exact_step(double step, std::string_view what = kQuantityStep) {
  auto exact = Decimal::from_double(step);
  if (!exact) return std::unexpected(invalid_step(zt_core::text::debug_float(step), what));
  if (!(step > 0.0)) return std::unexpected(invalid_step(exact->to_normalized_string(), what));
  if (exact->to_double() != step)
    return zt_core::fail("invalid " + std::string{what} + ": " + zt_core::text::debug_float(step) +
                         ", finer than the 28 decimal places " + (what == kQuantityStep ? "quantities" : "prices") +
                         " are counted in");
  return *exact;
}

}  // namespace step_cut

zt_core::Result<Decimal> cut_to_step(const Decimal& quantity, const Decimal& step) {
  if (step.is_zero() || step.is_negative()) return std::unexpected(step_cut::invalid_step(step.to_normalized_string()));
  // The remainder is exact and carries the quantity's sign, so taking it away cuts toward zero.
  auto remainder = quantity.checked_rem(step);
  if (!remainder) return zt_core::failed(remainder);
  return quantity.checked_sub(*remainder);
}

zt_core::Result<double> cut_to_step(double quantity, double step) {
  auto exact_step = step_cut::exact_step(step);
  if (!exact_step) return zt_core::failed(exact_step);
  auto exact_quantity = Decimal::from_double(quantity);
  if (!exact_quantity) return zt_core::failed(exact_quantity);
  auto cut = cut_to_step(*exact_quantity, *exact_step);
  if (!cut) return zt_core::failed(cut);
  return cut->to_double();
}

Lot symbol_lot(const zt_core::domain::exchanges::entities::UnifiedSymbolInfo& info, bool at_market) {
  // The unified information says "no maximum" as the largest double; the lot says it as infinity.
  const double max = info.max_qty == std::numeric_limits<double>::max() ? std::numeric_limits<double>::infinity()
                                                                        : info.max_qty;
  Lot lot{.step = info.qty_step, .min = info.min_qty, .max = max};
  if (at_market && info.max_market_qty) lot.max = std::min(lot.max, *info.max_market_qty);
  return lot;
}

std::optional<double> symbol_tick(const zt_core::domain::exchanges::entities::UnifiedSymbolInfo& info) {
  using zt_core::domain::exchanges::entities::Exchange;
  // The markets whose tick is PRICE_FILTER's "tickSize" as Binance's spot and futures filters describe it.
  // Binance's options list the same filter without saying what its 0 means, so theirs is a tick of 0.
  constexpr Exchange kZeroIsNoTick[] = {Exchange::BinanceSpot, Exchange::BinanceSpotMargin, Exchange::BinanceLinear,
                                        Exchange::BinanceInverse};
  if (info.tick_size == 0.0 && std::find(std::begin(kZeroIsNoTick), std::end(kZeroIsNoTick), info.exchange) !=
                                   std::end(kZeroIsNoTick))
    return std::nullopt;
  return info.tick_size;
}

zt_core::Result<double> price_on_tick(double price, double tick, TickWay way) {
  auto exact_tick = step_cut::exact_step(tick, "price tick");
  if (!exact_tick) return zt_core::failed(exact_tick);
  auto exact_price = Decimal::from_double(price);
  if (!exact_price) return zt_core::failed(exact_price);
  auto cut = cut_to_step(*exact_price, *exact_tick);
  if (!cut) return zt_core::failed(cut);
  if (*cut == *exact_price) return cut->to_double();
  // The remainder and what the next tick away lacks are exact; only the noise bound they are held to is a double.
  const double below = exact_price->checked_sub(*cut).value_or(Decimal{}).abs().to_double();
  const double noise = std::min(std::fabs(price) * kTickNoise, tick / 100);
  const bool next_is_near = tick - below <= noise;
  if (below <= noise || (way == TickWay::TowardZero && !next_is_near)) return cut->to_double();
  auto away = exact_price->is_negative() ? cut->checked_sub(*exact_tick) : cut->checked_add(*exact_tick);
  if (!away) return zt_core::failed(away);
  return away->to_double();
}

zt_core::Result<double> quote_amount(double quantity, double price, double tick) {
  auto exact_tick = step_cut::exact_step(tick, "price tick");
  if (!exact_tick) return zt_core::failed(exact_tick);
  auto exact_quantity = Decimal::from_double(quantity);
  if (!exact_quantity) return zt_core::failed(exact_quantity);
  auto exact_price = Decimal::from_double(price);
  if (!exact_price) return zt_core::failed(exact_price);
  auto worth = exact_quantity->checked_mul(*exact_price);
  if (!worth) return zt_core::failed(worth);
  return worth->round_dp(exact_tick->normalize().scale(), zt_core::utils::RoundingStrategy::ToZero).to_double();
}

zt_core::Result<Decimal> lot_quantity(const Decimal& quantity, const Lot& lot) {
  const double shown = quantity.to_double();
  if (quantity.is_negative() || quantity.is_zero()) {
    if (auto positive = check_order_quantity(shown); !positive) return zt_core::failed(positive);
    return std::unexpected(step_cut::out_of_bounds(shown, nullptr, lot));
  }
  // A NaN bound holds nothing within it.
  if (std::isnan(lot.min) || std::isnan(lot.max)) return std::unexpected(step_cut::out_of_bounds(shown, nullptr, lot));
  auto step = step_cut::exact_step(lot.step);
  if (!step) return zt_core::failed(step);
  auto cut = cut_to_step(quantity, *step);
  if (!cut) return zt_core::failed(cut);
  // The bounds hold what is sent, the cut: a quantity less than a lot above the maximum goes out as the maximum.
  // A bound beyond the decimal range holds every cut on its side of it.
  auto min = Decimal::from_double(lot.min);
  auto max = Decimal::from_double(lot.max);
  const bool below = cut->is_zero() || (min ? *cut < *min : lot.min > 0.0);
  const bool above = max ? *cut > *max : lot.max < 0.0;
  if (below || above) {
    // The cut is named where it alone fell outside: the quantity itself lay within the bounds.
    const bool cut_alone = shown >= lot.min && shown <= lot.max;
    return std::unexpected(step_cut::out_of_bounds(shown, cut_alone ? &*cut : nullptr, lot));
  }
  return cut->normalize();
}

zt_core::Result<Decimal> lot_quantity(double quantity, const Lot& lot) {
  if (!(quantity > 0.0) || !std::isfinite(quantity)) {
    if (auto positive = check_order_quantity(quantity); !positive) return zt_core::failed(positive);
  }
  auto exact = Decimal::from_double(quantity);
  if (!exact) return std::unexpected(step_cut::out_of_bounds(quantity, nullptr, lot));
  return lot_quantity(*exact, lot);
}

zt_core::Result<std::string> lot_text(double quantity, const Lot& lot) {
  auto cut = lot_quantity(quantity, lot);
  if (!cut) return zt_core::failed(cut);
  return cut->to_normalized_string();
}

}  // namespace zt_exchanges::common
