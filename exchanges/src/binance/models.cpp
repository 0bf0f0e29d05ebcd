// Binance position-risk and depth replies to unified records, and the account-update event reader.
#include "zt_exchanges/binance/models.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "zt_core/domain/exchanges/margin.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/excerpt.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/inverse.hpp"
#include "zt_exchanges/common/positions.hpp"

namespace zt_exchanges::binance::models {

namespace {

using zt_core::domain::exchanges::calculate_initial_margin;
using entities::Exchange;
using entities::UnifiedOrderBook;
using entities::UnifiedPosition;
using zt_core::domain::exchanges::entities::DateTime;
using zt_core::domain::exchanges::entities::PositionMargin;
using zt_core::domain::exchanges::entities::PositionSide;

zt_core::Result<PositionSide> side_of(double amount, EventPositionSide side) {
  if (amount == 0) return PositionSide::Closed;
  switch (side) {
    case EventPositionSide::Long: return PositionSide::HedgeLong;
    case EventPositionSide::Short: return PositionSide::HedgeShort;
    case EventPositionSide::Both: break;
  }
  if (amount > 0) return PositionSide::OneWayLong;
  if (amount < 0) return PositionSide::OneWayShort;
  return zt_core::fail("Unable to determine position side");
}

zt_core::Result<PositionMargin> margin_of(const std::string& margin_type) {
  if (margin_type == "cross") return PositionMargin::Cross;
  if (margin_type == "isolated") return PositionMargin::Isolated;
  return zt_core::fail("Unknown margin type: " + zt_core::text::unquoted_excerpt(margin_type));
}

// Unix milliseconds as a date-time; values beyond what the clock type holds fail instead of wrapping.
zt_core::Result<DateTime> datetime_of(std::uint64_t millis, std::string_view what) {
  if (millis > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return zt_core::fail(fmt::format("invalid {} {}", what, millis));
  auto time = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(millis));
  if (!time) return zt_core::fail(fmt::format("invalid {} {}: {}", what, millis, time.error().message()));
  return *time;
}

std::vector<entities::Level> unified_levels(const std::vector<Level>& levels) {
  std::vector<entities::Level> out;
  out.reserve(levels.size());
  for (const Level& level : levels) out.push_back({.price = level.price, .quantity = level.quantity});
  return out;
}

}  // namespace

zt_core::Result<UnifiedPosition> PositionRisk::into_unified(Exchange exchange,
                                                            const common::SymbolInfoMap& symbols) const {
  const auto found = symbols.find(symbol);
  if (found == symbols.end()) return zt_core::fail("Symbol " + zt_core::text::unquoted_excerpt(symbol) + " not found");
  auto parsed_leverage = zt_core::utils::deserializer::parse_f64(leverage);
  if (!parsed_leverage) return zt_core::fail(parsed_leverage.error().message());
  auto side = side_of(position_amount, position_side);
  if (!side) return zt_core::failed(side);
  auto margin = margin_of(margin_type);
  if (!margin) return zt_core::failed(margin);
  auto updated = datetime_of(update_time, "update time");
  if (!updated) return zt_core::failed(updated);
  const double quantity = std::abs(position_amount);
  double value = quantity * entry_price;
  double initial_margin = calculate_initial_margin(quantity, entry_price, *parsed_leverage);
  if (exchange == Exchange::BinanceInverse) {
    // Contracts of `contract_size` USD: the money is in the coin. Binance's own figures where it sends them.
    if (notional_value) {
      value = std::abs(*notional_value);
    } else {
      const double contract_size = found->second.quanto_multiplier.value_or(1.0);
      value = common::inverse_value(quantity * contract_size, mark_price != 0 ? mark_price : entry_price);
    }
    initial_margin = *margin == PositionMargin::Isolated && isolated_margin != 0 ? isolated_margin
                                                                                  : value / *parsed_leverage;
  }
  return UnifiedPosition{.symbol = found->second.symbol,
                         .quantity = quantity,
                         .value = value,
                         .entry_price = entry_price,
                         .cumulative_realized_pnl = std::nullopt,
                         .unrealized_pnl = unrealized_profit,
                         .liquidation_price = liquidation_price,
                         .position_side = *side,
                         .margin = *margin,
                         .initial_margin = initial_margin,
                         .leverage = *parsed_leverage,
                         .exchange = exchange,
                         .updated_time = *updated};
}

zt_core::Result<UnifiedOrderBook> OrderBookSnapshot::into_unified(Exchange exchange,
                                                                 const common::SymbolInfoMap& symbols) const {
  const auto found = symbol ? symbols.find(*symbol) : symbols.end();
  if (found == symbols.end()) return zt_core::fail("Symbol not found");
  auto time = datetime_of(transaction_time, "transaction time");
  if (!time) return zt_core::failed(time);
  return UnifiedOrderBook{.update_id = last_update_id,
                          .symbol = found->second.symbol,
                          .bids = unified_levels(bids),
                          .asks = unified_levels(asks),
                          .time = *time,
                          .exchange = exchange};
}

namespace models_positions {

// The open positions of `positions`, each of a symbol `symbols` does not hold handed to `unknown` and left out.
template <class Unknown>
zt_core::Result<std::vector<UnifiedPosition>> open_positions(std::vector<PositionRisk> positions, Exchange exchange,
                                                            const common::SymbolInfoMap& symbols, Unknown unknown) {
  std::vector<UnifiedPosition> out;
  out.reserve(positions.size());
  for (const PositionRisk& position : positions) {
    if (position.position_amount == 0) continue;  // -0.0 too; NaN is not zero and is converted
    if (!symbols.contains(position.symbol)) {
      unknown(position.symbol);
      continue;
    }
    auto unified = position.into_unified(exchange, symbols);
    if (!unified) return zt_core::failed(unified);
    out.push_back(std::move(*unified));
  }
  return out;
}

}  // namespace models_positions

zt_core::Result<std::vector<UnifiedPosition>> positions_into_unified(std::vector<PositionRisk> positions,
                                                                     Exchange exchange,
                                                                     const common::SymbolInfoMap& symbols,
                                                                     std::string_view log_target) {
  return models_positions::open_positions(std::move(positions), exchange, symbols, [&](const std::string& symbol) {
    common::warn_unknown_position(log_target, symbol);
  });
}

namespace models_positions {

using zt_exchanges::client::listener::HedgeSide;

HedgeSide side_of(EventPositionSide side) {
  return side == EventPositionSide::Long ? HedgeSide::Long : side == EventPositionSide::Short ? HedgeSide::Short
                                                                                              : HedgeSide::None;
}

// What names a position-risk record: its symbol and "positionSide", also where the record did not read but its
// "positionSide" did.
struct PositionKey {
  zt_exchanges::client::listener::Key operator()(const PositionRisk& position) const {
    return {position.symbol, models_positions::side_of(position.position_side)};
  }
  static std::optional<HedgeSide> side_of(std::string_view position_side) {
    if (position_side == "LONG") return HedgeSide::Long;
    if (position_side == "SHORT") return HedgeSide::Short;
    if (position_side == "BOTH") return HedgeSide::None;
    return std::nullopt;
  }
};

}  // namespace models_positions

zt_exchanges::client::listener::Listing<UnifiedPosition> listed_positions(
    const zt_core::json::Records<PositionRisk>& positions, Exchange exchange, const common::SymbolInfoMap& symbols,
    const common::Unconverted& unread, const common::Unconverted& unknown) {
  using models_positions::PositionKey;
  using Listed = zt_exchanges::client::listener::Listed<UnifiedPosition>;
  const auto convert = [&](const PositionRisk& position) -> zt_core::Result<Listed> {
    if (!symbols.contains(position.symbol))
      return zt_core::fail("Symbol " + zt_core::text::unquoted_excerpt(position.symbol) + " not found");
    auto unified = position.into_unified(exchange, symbols);
    if (!unified) return zt_core::failed(unified);
    return Listed{std::move(*unified), models_positions::side_of(position.position_side),
                  zt_exchanges::client::listener::stamp_of_millis(position.update_time)};
  };
  // A flat record that does not convert holds nothing: only its time would count. -0.0 is flat too; NaN is not.
  zt_core::json::Records<PositionRisk> held{.read = {}, .unread = positions.unread};
  held.read.reserve(positions.read.size());
  for (const PositionRisk& position : positions.read)
    if (position.position_amount != 0 || !symbols.contains(position.symbol) || convert(position))
      held.read.push_back(position);
  return zt_exchanges::client::listener::listing(zt_exchanges::client::listener::Part::Whole, held, unread, unknown,
                                                 PositionKey{}, convert);
}

zt_core::json::Result<AccountUpdateEvent> read_account_update(std::string_view frame) {
  return zt_core::json::from_str<AccountUpdateEvent>(frame);
}

std::string to_text(const EventPosition& position) { return zt_core::text::debug(position); }
std::string to_text(const std::vector<EventPosition>& positions) { return zt_core::text::debug(positions); }

std::optional<entities::OrderType> listed_stop(std::string_view type, entities::OrderSide side,
                                               std::string_view stop_price, OrderTypes types) {
  const bool spot = types == OrderTypes::Spot;
  const bool stop = spot ? type == "STOP_LOSS" || type == "STOP_LOSS_LIMIT" : type == "STOP" || type == "STOP_MARKET";
  const bool take_profit = spot ? type == "TAKE_PROFIT" || type == "TAKE_PROFIT_LIMIT"
                                : type == "TAKE_PROFIT" || type == "TAKE_PROFIT_MARKET";
  if (!stop && !take_profit) return std::nullopt;
  // The one reading of a venue's number: from_chars alone would take "inf" for a trigger.
  const auto trigger = zt_core::utils::deserializer::parse_f64(stop_price);
  if (!trigger || !(*trigger > 0)) return std::nullopt;
  const bool up = stop == (side == entities::OrderSide::Buy);
  const auto direction = up ? entities::Direction::Up : entities::Direction::Down;
  const bool limit = spot ? type.ends_with("_LIMIT") : !type.ends_with("_MARKET");
  if (limit) return entities::OrderType::stop_limit(direction, *trigger);
  return entities::OrderType::stop_market(direction, *trigger);
}

}  // namespace zt_exchanges::binance::models
