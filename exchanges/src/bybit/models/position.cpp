// Bybit positions to unified positions. The stream record looks its symbol up first and the REST record last,
// so with several faults the two report different ones; callers see only the first.
#include "zt_exchanges/bybit/models/position.hpp"

#include <limits>

#include <fmt/format.h>

#include "zt_core/domain/exchanges/margin.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/excerpt.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/inverse.hpp"

namespace zt_exchanges::bybit::models {

namespace {

using zt_core::domain::exchanges::calculate_initial_margin;
using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::DateTime;
using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::OptionType;
using zt_core::domain::exchanges::entities::PositionMargin;
using zt_core::domain::exchanges::entities::PositionSide;
using zt_core::domain::exchanges::entities::UnifiedPosition;
using zt_core::domain::exchanges::entities::UnifiedSymbolInfo;

// A size of 0 is no position whatever side it names; Bybit names none ("" or "None") for an empty one.
zt_core::Result<PositionSide> side_of(std::uint8_t index, const std::string& side, double size) {
  if (size == 0 || side.empty() || side == "None") return PositionSide::Closed;
  const bool buy = side == "Buy";
  if (buy || side == "Sell") {
    if (index == 0) return buy ? PositionSide::OneWayLong : PositionSide::OneWayShort;
    if (index == 1 || index == 2) return buy ? PositionSide::HedgeLong : PositionSide::HedgeShort;
  }
  return zt_core::fail(fmt::format("invalid position index: {}", index));
}

zt_core::Result<PositionMargin> margin_of(std::uint8_t trade_mode) {
  if (trade_mode == 0) return PositionMargin::Cross;
  if (trade_mode == 1) return PositionMargin::Isolated;
  return zt_core::fail(fmt::format("invalid trade mode: {}", trade_mode));
}

zt_core::Result<DateTime> updated_at(std::uint64_t millis, std::string_view symbol) {
  if (millis > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return zt_core::fail(fmt::format("invalid updated time {} of {}", millis, symbol));
  auto time = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(millis));
  if (!time) return zt_core::fail(fmt::format("invalid updated time of {}: {}", symbol, time.error().message()));
  return *time;
}

// The option's pair as the stream names it: base and "DAYMONYY-strike-letter".
zt_core::Result<CurrencyPair> option_pair(const std::string& symbol, const UnifiedSymbolInfo& info) {
  if (!info.option_info)
    return zt_core::fail(fmt::format("invalid option info: {} has {}", symbol, zt_core::text::debug(info)));
  auto date = zt_core::utils::time::format_option_date(info.option_info->delivery_time,
                                                       zt_core::utils::time::OptionDateFormat::DayMonYy);
  if (!date) return zt_core::fail(fmt::format("invalid option info: {}: {}", symbol, date.error().message()));
  const char* letter = info.option_info->option_type == OptionType::Call ? "C" : "P";
  return CurrencyPair{info.symbol.base,
                      fmt::format("{}-{}-{}", *date, zt_core::text::display_float(info.option_info->price), letter)};
}

// An inverse contract's size counts USD and its margin is held in the coin: Bybit's own "positionIM" where sent,
// else the coin value over the leverage. Other markets count the base asset against a quote margin.
double initial_margin_of(Exchange exchange, std::optional<double> position_im, double size, double entry_price,
                         double leverage) {
  if (exchange != Exchange::BybitInverse) return calculate_initial_margin(size, entry_price, leverage);
  if (position_im) return *position_im;
  return common::inverse_initial_margin(size, entry_price, leverage);
}

}  // namespace

zt_core::Result<UnifiedPosition> into_unified(const Position& position, Exchange exchange,
                                              const common::SymbolInfoMap& symbols) {
  const auto found = symbols.find(position.symbol);
  if (found == symbols.end())
    return zt_core::fail(fmt::format("Cannot find symbol info for {} in exchange {}",
                                     zt_core::text::unquoted_excerpt(position.symbol),
                                     zt_core::domain::exchanges::entities::to_string(exchange)));
  auto side = side_of(position.position_index, position.side, position.size);
  if (!side) return zt_core::failed(side);
  auto margin = margin_of(position.trade_mode);
  if (!margin) return zt_core::failed(margin);
  const double leverage = position.leverage.value_or(1.0);
  CurrencyPair pair = found->second.symbol;
  if (exchange == Exchange::BybitOption) {
    auto option = option_pair(position.symbol, found->second);
    if (!option) return zt_core::failed(option);
    pair = std::move(*option);
  }
  auto updated = updated_at(position.updated_time, position.symbol);
  if (!updated) return zt_core::failed(updated);
  return UnifiedPosition{.symbol = std::move(pair),
                         .quantity = position.size,
                         .value = position.position_value,
                         .entry_price = position.entry_price,
                         .cumulative_realized_pnl = position.cum_realised_pnl,
                         .unrealized_pnl = position.unrealised_pnl,
                         .liquidation_price = position.liquidation_price.value_or(0.0),
                         .position_side = *side,
                         .margin = *margin,
                         .initial_margin = initial_margin_of(exchange, position.position_im, position.size,
                                                             position.entry_price, leverage),
                         .leverage = leverage,
                         .exchange = exchange,
                         .updated_time = *updated};
}

zt_core::Result<UnifiedPosition> into_unified(const PositionInfo& position, Exchange exchange,
                                              const common::SymbolInfoMap& symbols) {
  auto side = side_of(position.position_index, position.side, position.size);
  if (!side) return zt_core::failed(side);
  auto margin = margin_of(position.trade_mode);
  if (!margin) return zt_core::failed(margin);
  const double leverage = position.leverage.value_or(1.0);
  const double entry_price = position.average_entry_price.value_or(0.0);
  const auto found = symbols.find(position.symbol);
  if (found == symbols.end())
    return zt_core::fail("cannot find symbol info for symbol: " + zt_core::text::unquoted_excerpt(position.symbol));
  std::optional<DateTime> updated;
  if (position.updated_time) {
    auto time = updated_at(*position.updated_time, position.symbol);
    if (!time) return zt_core::failed(time);
    updated = *time;
  }
  return UnifiedPosition{.symbol = found->second.symbol,
                         .quantity = position.size,
                         .value = position.position_value.value_or(0.0),
                         .entry_price = entry_price,
                         .cumulative_realized_pnl = position.cum_realised_pnl,
                         .unrealized_pnl = position.unrealised_pnl.value_or(0.0),
                         .liquidation_price = position.liquidation_price.value_or(0.0),
                         .position_side = *side,
                         .margin = *margin,
                         .initial_margin =
                             initial_margin_of(exchange, position.position_im, position.size, entry_price, leverage),
                         .leverage = leverage,
                         .exchange = exchange,
                         .updated_time = updated};
}

}  // namespace zt_exchanges::bybit::models
