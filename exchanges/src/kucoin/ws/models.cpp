// The unified forms of the KuCoin private stream messages.
#include "zt_exchanges/kucoin/ws/models.hpp"

#include <limits>

#include "zt_core/json/read.hpp"
#include "zt_core/text/excerpt.hpp"
#include "zt_core/utils/deserializer.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/contracts.hpp"

namespace zt_exchanges::kucoin::ws::futures {

zt_core::Result<entities::UnifiedPosition> into_unified(const PositionData& position, entities::Exchange exchange,
                                                        const common::SymbolInfoMap& symbol_info) {
  const auto found = symbol_info.find(position.symbol);
  if (found == symbol_info.end())
    return zt_core::fail("Symbol " + zt_core::text::unquoted_excerpt(position.symbol) + " not found");
  if (position.opening_timestamp > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return zt_core::fail("The opening time " + std::to_string(position.opening_timestamp) + " of the " +
                         position.symbol + " position is out of range");
  auto opened = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(position.opening_timestamp));
  if (!opened)
    return zt_core::fail("The opening time " + std::to_string(position.opening_timestamp) + " of the " +
                         position.symbol + " position is out of range");
  if (!found->second.quanto_multiplier)
    return zt_core::fail("Symbol " + zt_core::text::unquoted_excerpt(position.symbol) + " has no contract multiplier");
  auto quantity = common::contracts_quantity(position.current_qty, *found->second.quanto_multiplier);
  if (!quantity) return zt_core::failed(quantity);
  entities::UnifiedPosition unified;
  unified.symbol = found->second.symbol;
  // The inverse contracts' list keeps KuCoin's XBT; a position names bitcoin BTC on both markets, as the linear
  // list does.
  if (unified.symbol.base == "XBT") unified.symbol.base = "BTC";
  unified.quantity = *quantity;
  unified.value = position.current_cost;
  unified.entry_price = position.avg_entry_price;
  unified.cumulative_realized_pnl = std::nullopt;
  unified.unrealized_pnl = position.unrealised_pnl;
  unified.liquidation_price = position.liquidation_price;
  unified.initial_margin = position.pos_margin;
  unified.leverage = position.cross_mode && position.leverage ? *position.leverage : position.real_leverage;
  unified.margin = position.cross_mode ? entities::PositionMargin::Cross : entities::PositionMargin::Isolated;
  unified.position_side = position.current_qty > 0.0   ? entities::PositionSide::OneWayLong
                          : position.current_qty < 0.0 ? entities::PositionSide::OneWayShort
                                                       : entities::PositionSide::Closed;
  unified.exchange = exchange;
  unified.updated_time = *opened;
  return unified;
}

}  // namespace zt_exchanges::kucoin::ws::futures

namespace zt_exchanges::kucoin::ws::spot {

zt_core::json::Result<std::uint64_t> read_time(zt_core::json::Node node) {
  if (node.is_string()) {
    const std::string_view text = node.as_str();
    // Digits only: no sign, no "INF", nothing a count of milliseconds cannot be.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
      return std::unexpected(zt_core::json::Error::custom("invalid time \"" + std::string{text} +
                                                          "\": expected milliseconds as digits"));
    return zt_core::utils::deserializer::parse_u64(text);
  }
  return zt_core::json::read<std::uint64_t>(node);
}

std::vector<entities::UnifiedBalance> into_unified(const WalletInfo& wallet, entities::Exchange exchange) {
  entities::UnifiedBalance balance;
  balance.coin = wallet.currency;
  balance.wallet_balance = wallet.total.value_or(0.0);
  balance.available_balance = wallet.available.value_or(0.0);
  balance.initial_margin = wallet.hold;
  balance.exchange = exchange;
  return {balance};
}

}  // namespace zt_exchanges::kucoin::ws::spot
