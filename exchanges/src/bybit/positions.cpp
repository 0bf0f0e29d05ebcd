// The position read the Bybit market clients share.
#include "bybit/positions.hpp"

#include <string>
#include <utility>

#include "bybit/market_routes.hpp"
#include "common/own_list.hpp"
#include "zt_exchanges/common/positions.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::bybit::positions {

namespace entities = zt_core::domain::exchanges::entities;

// Awaits a position read the caller has prepared and passes its records to common::own_positions,
// together with the pair asked for and a converter for single records. A failed read is returned
// before the converter is used. The symbol map and log target are only referred to, so both must
// outlive the coroutine.
asio::awaitable<zt_core::Result<entities::OpenPositionListing>> own(
    asio::awaitable<zt_core::Result<zt_core::json::Records<models::PositionInfo>>> reading,
    std::optional<entities::CurrencyPair> pair, entities::Exchange exchange, const common::SymbolInfoMap& symbols,
    std::string_view log_target) {
  auto records = co_await std::move(reading);
  if (!records) co_return zt_core::failed(records);
  const common::Unconverted skipped{std::string{log_target}, "Position"};
  co_return common::own_positions(
      common::PositionsAsked::narrowed(pair), std::move(*records), skipped,
      market_routes::kOpenPositions.error_prefix, &models::PositionInfo::symbol,
      [&](const models::PositionInfo& record) -> zt_core::Result<std::optional<entities::UnifiedPosition>> {
        // Checked before converting, so a symbol that is not known gives an empty result instead
        // of a conversion error.
        if (!common::known_position(symbols, record.symbol, log_target)) return std::nullopt;
        auto position = models::into_unified(record, exchange, symbols);
        if (!position) return zt_core::failed(position);
        return std::move(*position);
      });
}

}  // namespace zt_exchanges::bybit::positions
