// Conversions of the Gate.io private streams' position pushes to unified positions.
#include "zt_exchanges/gateio/ws/models.hpp"

#include <cmath>
#include <limits>

#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/inverse.hpp"
#include "zt_exchanges/gateio/futures.hpp"

namespace zt_exchanges::gateio::ws::private_::models {

namespace {

using entities::Exchange;
using entities::PositionSide;

// "BTC_USDT" gives BTC / USDT; a name without "_" is no pair ("Invalid symbol: <name>").
zt_core::Result<entities::CurrencyPair> pair_of(const std::string& contract) {
  return entities::CurrencyPair::construct(contract, {"_"});
}

// A millisecond time the date-time cannot hold (beyond the signed range or its years) fails the position rather
// than giving it a wrong time.
zt_core::Result<entities::DateTime> time_of(std::uint64_t time_ms) {
  if (time_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return zt_core::fail("Position time out of range: " + std::to_string(time_ms) + " ms");
  auto time = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(time_ms));
  if (!time) return zt_core::fail("Position time out of range: " + std::to_string(time_ms) + " ms");
  return *time;
}

// The fields both futures markets copy as they are.
entities::UnifiedPosition futures_position(const Position& position) {
  entities::UnifiedPosition out;
  out.entry_price = position.entry_price;
  out.cumulative_realized_pnl = position.realised_pnl;
  out.unrealized_pnl = 0.0;
  out.liquidation_price = position.liq_price;
  out.initial_margin = position.margin;
  out.leverage = position.leverage;
  // "leverage": 0 is cross margin, any other value the isolated position's leverage.
  out.margin = position.leverage == 0.0 ? entities::PositionMargin::Cross : entities::PositionMargin::Isolated;
  return out;
}

template <class Record, class Convert>
zt_core::Result<std::vector<entities::UnifiedPosition>> all_of(const std::vector<Record>& records, Convert convert) {
  std::vector<entities::UnifiedPosition> positions;
  positions.reserve(records.size());
  for (const Record& record : records) {
    auto position = convert(record);
    if (!position) return zt_core::failed(position);
    positions.push_back(std::move(*position));
  }
  return positions;
}

}  // namespace

zt_core::Result<entities::UnifiedPosition> into_unified_linear(const Position& position, Exchange exchange,
                                                               const linear::rest::models::ContractMap& contracts) {
  const auto contract = contracts.find(position.contract);
  if (contract == contracts.end()) return std::unexpected(futures::missing_symbol(position.contract, exchange));
  auto symbol = pair_of(position.contract);
  if (!symbol) return zt_core::failed(symbol);
  auto side = futures::position_side(position.mode, position.size);
  if (!side) return zt_core::failed(side);
  auto time = time_of(position.time_ms);
  if (!time) return zt_core::failed(time);
  auto quantity = futures::quantity_of(position.size, contract->second.quanto_multiplier, position.contract);
  if (!quantity) return zt_core::failed(quantity);
  entities::UnifiedPosition out = futures_position(position);
  out.symbol = std::move(*symbol);
  out.quantity = *quantity;
  out.value = out.quantity * position.entry_price;
  out.position_side = *side;
  out.exchange = Exchange::GateIoLinear;
  out.updated_time = *time;
  return out;
}

zt_core::Result<entities::UnifiedPosition> into_unified_inverse(const Position& position) {
  auto side = futures::position_side(position.mode, position.size);
  if (!side) return zt_core::failed(side);
  auto symbol = pair_of(position.contract);
  if (!symbol) return zt_core::failed(symbol);
  auto time = time_of(position.time_ms);
  if (!time) return zt_core::failed(time);
  entities::UnifiedPosition out = futures_position(position);
  out.symbol = std::move(*symbol);
  // Contracts of one dollar each: the size is the quantity, its sign kept.
  out.quantity = position.size;
  out.value = zt_exchanges::common::inverse_value(position.size, position.entry_price);
  out.position_side = *side;
  out.exchange = Exchange::GateIoInverse;
  out.updated_time = *time;
  return out;
}

zt_core::Result<entities::UnifiedPosition> into_unified_option(const OptionPosition& position, Exchange exchange,
                                                               const option::rest::models::ContractMap& contracts) {
  const auto contract = contracts.find(position.contract);
  if (contract == contracts.end()) return std::unexpected(futures::missing_symbol(position.contract, exchange));
  auto symbol = pair_of(position.contract);
  if (!symbol) return zt_core::failed(symbol);
  auto time = time_of(position.time_ms);
  if (!time) return zt_core::failed(time);
  auto quantity = futures::quantity_of(position.size, contract->second.multiplier, position.contract);
  if (!quantity) return zt_core::failed(quantity);
  entities::UnifiedPosition out;
  out.symbol = std::move(*symbol);
  out.quantity = *quantity;
  out.value = out.quantity * position.entry_price;
  out.entry_price = position.entry_price;
  out.cumulative_realized_pnl = position.realised_pnl;
  out.position_side = entities::one_way_side(position.size);
  out.leverage = 1.0;
  out.exchange = Exchange::GateIoOption;
  out.updated_time = *time;
  return out;
}

zt_core::Result<std::vector<entities::UnifiedPosition>> into_unified_linear(
    const std::vector<Position>& positions, Exchange exchange, const linear::rest::models::ContractMap& contracts) {
  return all_of(positions, [&](const Position& p) { return into_unified_linear(p, exchange, contracts); });
}

zt_core::Result<std::vector<entities::UnifiedPosition>> into_unified_inverse(const std::vector<Position>& positions) {
  return all_of(positions, [](const Position& p) { return into_unified_inverse(p); });
}

zt_core::Result<std::vector<entities::UnifiedPosition>> into_unified_option(
    const std::vector<OptionPosition>& positions, Exchange exchange,
    const option::rest::models::ContractMap& contracts) {
  return all_of(positions, [&](const OptionPosition& p) { return into_unified_option(p, exchange, contracts); });
}

}  // namespace zt_exchanges::gateio::ws::private_::models
