// The sizing of an order the trader completes; see sizing.hpp.
#include "trader/exchange/sizing.hpp"

#include <string>

#include "zt_core/utils/precision.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace kestrelia::trader::exchange {

Result<double> cut(double value, std::uint8_t places, std::string_view what) {
  auto cut = zt_core::utils::precision::round_with_precision(value, places);
  if (!cut) return std::unexpected(Error::wrap("[PLACE_ORDER] Invalid " + std::string{what}, cut.error()));
  return cut;
}

Result<double> lot_quantity(const zt_core::domain::exchanges::entities::OrderRequest& order,
                            const zt_core::domain::exchanges::entities::UnifiedSymbolInfo& info) {
  using zt_core::domain::exchanges::entities::OrderTypeKind;
  const OrderTypeKind kind = order.order_type.kind;
  const bool market = kind == OrderTypeKind::Market || kind == OrderTypeKind::StopMarket;
  auto cut = zt_exchanges::common::lot_quantity(order.quantity, zt_exchanges::common::symbol_lot(info, market));
  if (!cut) return std::unexpected(cut.error());
  return cut->to_double();
}

}  // namespace kestrelia::trader::exchange
