// Bybit instrument lists to unified symbol information: the tick is "tickSize", the lot step the one each
// category lists ("qtyStep", spot's "basePrecision").
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "zt_core/text/excerpt.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/bybit/models/futures_symbol.hpp"
#include "zt_exchanges/bybit/models/option_symbol.hpp"
#include "zt_exchanges/bybit/models/spot_symbol.hpp"
#include "zt_core/text/case.hpp"

namespace zt_exchanges::bybit::models {

namespace {

using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::OptionType;
using zt_core::domain::exchanges::entities::UnifiedOptionInfo;
using zt_core::domain::exchanges::entities::UnifiedSymbolInfo;

// Futures and options list no order-value bounds (but a linear contract's least, "minNotionalValue").
constexpr double kNoMaxAmount = std::numeric_limits<double>::max();
constexpr double kNoMinAmount = 0.0;

// A step or tick as listed. Bybit never sends one that is not finite; a reply or cache text that does would make
// every price or quantity of the instrument unusable, so the conversion stops there.
zt_core::Result<double> listed(double value, std::string_view what, std::string_view symbol) {
  auto count = zt_core::utils::precision::get_decimal_place(value);
  if (!count) return zt_core::fail(fmt::format("invalid {} of {}: {}", what, symbol, count.error().message()));
  return value;
}

// A maximum Bybit left out reads as infinity; the unified information says "no maximum" as the largest double.
double bounded(double maximum) { return std::isinf(maximum) ? kNoMaxAmount : maximum; }

// The largest quantity of a limit order: "maxLimitOrderQty", or the deprecated "maxOrderQty" before it existed.
double limit_maximum(const GetSpotLotSizeFilter& lot) {
  return bounded(lot.max_limit_order_qty.value_or(lot.max_order_qty));
}

// Milliseconds as Bybit's float, cut toward zero and held inside the 64-bit range (NaN is the epoch).
std::int64_t whole_millis(double millis) {
  if (std::isnan(millis)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (millis >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (millis < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(millis);
}

}  // namespace

common::Lot order_lot(const GetLinearLotSizeFilter& lot, bool market) {
  const double max = market && lot.max_mkt_order_qty ? *lot.max_mkt_order_qty : lot.max_order_qty;
  return {.step = lot.qty_step, .min = lot.min_order_qty, .max = max};
}

zt_core::Result<common::SymbolInfoMap> into_unified(const GetFuturesSymbolResult& result) {
  Exchange exchange;
  if (result.category == "linear") {
    exchange = Exchange::BybitLinear;
  } else if (result.category == "inverse") {
    exchange = Exchange::BybitInverse;
  } else {
    return zt_core::fail("Unknown category: " + zt_core::text::unquoted_excerpt(result.category));
  }
  common::SymbolInfoMap symbols;
  for (const GetFuturesSymbolData& item : result.list.read) {
    const double least_value = item.lot_size_filter.min_notional_value.value_or(kNoMinAmount);
    auto step = listed(item.lot_size_filter.qty_step, "quantity step", item.symbol);
    if (!step) return zt_core::failed(step);
    auto tick = listed(item.price_filter.tick_size, "tick size", item.symbol);
    if (!tick) return zt_core::failed(tick);
    symbols.insert_or_assign(item.symbol, UnifiedSymbolInfo{.symbol = CurrencyPair{item.base_coin, item.quote_coin},
                                                            .option_info = std::nullopt,
                                                            .exchange = exchange,
                                                            .tick_size = *tick,
                                                            .max_qty = item.lot_size_filter.max_order_qty,
                                                            .min_qty = item.lot_size_filter.min_order_qty,
                                                            .max_amount = kNoMaxAmount,
                                                            .min_amount = least_value,
                                                            .quanto_multiplier = std::nullopt,
                                                            .qty_step = *step,
                                                            .max_market_qty = item.lot_size_filter.max_mkt_order_qty});
  }
  return symbols;
}

zt_core::Result<common::SymbolInfoMap> into_unified(const GetSpotSymbolResult& result) {
  common::SymbolInfoMap symbols;
  for (const GetSpotSymbolData& item : result.list.read) {
    auto step = listed(item.lot_size_filter.base_precision, "base precision", item.symbol);
    if (!step) return zt_core::failed(step);
    auto tick = listed(item.price_filter.tick_size, "tick size", item.symbol);
    if (!tick) return zt_core::failed(tick);
    symbols.insert_or_assign(item.symbol, UnifiedSymbolInfo{.symbol = CurrencyPair{item.base_coin, item.quote_coin},
                                                            .option_info = std::nullopt,
                                                            .exchange = Exchange::BybitSpot,
                                                            .tick_size = *tick,
                                                            .max_qty = limit_maximum(item.lot_size_filter),
                                                            .min_qty = item.lot_size_filter.min_order_qty,
                                                            .max_amount = bounded(item.lot_size_filter.max_order_amt),
                                                            .min_amount = item.lot_size_filter.min_order_amt,
                                                            .quanto_multiplier = std::nullopt,
                                                            .qty_step = *step,
                                                            .max_market_qty = item.lot_size_filter.max_market_order_qty});
  }
  return symbols;
}

zt_core::Result<UnifiedSymbolInfo> into_unified(const GetOptionSymbolData& option) {
  // BASE-DELIVERY-STRIKE-TYPE, and newer symbols add a settle suffix ("BTC-29DEC23-40000-C-USDT").
  std::string_view rest = option.symbol;
  std::string_view parts[3];
  for (std::string_view& part : parts) {
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos)
      return zt_core::fail("Failed to extract option info from symbol " + option.symbol);
    part = rest.substr(0, dash);
    rest.remove_prefix(dash + 1);
  }
  auto step = listed(option.lot_size_filter.qty_step, "quantity step", option.symbol);
  if (!step) return zt_core::failed(step);
  auto tick = listed(option.price_filter.tick_size, "tick size", option.symbol);
  if (!tick) return zt_core::failed(tick);
  auto strike = zt_core::utils::deserializer::parse_f64(parts[2]);
  if (!strike) return zt_core::fail(strike.error().message());
  // Bybit sends "Call" or "Put"; anything else would make a call a put, so it is refused.
  const std::string type = zt_core::text::ascii_lower(option.options_type);
  OptionType option_type;
  if (type == "call") {
    option_type = OptionType::Call;
  } else if (type == "put") {
    option_type = OptionType::Put;
  } else {
    return zt_core::fail(fmt::format("invalid option type \"{}\" of {}", option.options_type, option.symbol));
  }
  auto delivery = zt_core::utils::time::get_datetime_from_millis(whole_millis(option.delivery_time));
  if (!delivery)
    return zt_core::fail(fmt::format("invalid delivery time of {}: {}", option.symbol, delivery.error().message()));
  return UnifiedSymbolInfo{.symbol = CurrencyPair{option.base_coin, option.quote_coin},
                           .option_info = UnifiedOptionInfo{.price = *strike,
                                                            .settle_coin = option.settle_coin,
                                                            .option_type = option_type,
                                                            .delivery_time = *delivery},
                           .exchange = Exchange::BybitOption,
                           .tick_size = *tick,
                           .max_qty = option.lot_size_filter.max_order_qty,
                           .min_qty = option.lot_size_filter.min_order_qty,
                           .max_amount = kNoMaxAmount,
                           .min_amount = kNoMinAmount,
                           .quanto_multiplier = std::nullopt,
                           .qty_step = *step};
}

zt_core::Result<common::SymbolInfoMap> into_unified(const GetOptionSymbolResult& result) {
  common::SymbolInfoMap symbols;
  for (const GetOptionSymbolData& option : result.list.read) {
    auto info = into_unified(option);
    if (!info) return zt_core::failed(info);
    symbols.insert_or_assign(option.symbol, std::move(*info));
  }
  return symbols;
}

}  // namespace zt_exchanges::bybit::models
