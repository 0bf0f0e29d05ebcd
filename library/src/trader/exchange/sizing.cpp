// The sizing of an order the trader completes; see sizing.hpp.
#include "trader/exchange/sizing.hpp"

#include <string>
#include <utility>

#include "zt_exchanges/common/step_cut.hpp"

namespace kestrelia::trader::exchange {

Result<double> on_tick(Result<double> price, std::string_view what) {
  if (!price) return std::unexpected(Error::wrap("[PLACE_ORDER] Invalid " + std::string{what}, std::move(price.error())));
  return price;
}

Result<double> lot_quantity(const zt_core::domain::exchanges::entities::OrderRequest& order,
                            const zt_core::domain::exchanges::entities::UnifiedSymbolInfo& info) {
  auto cut = zt_exchanges::common::lot_quantity(
      order.quantity, zt_exchanges::common::symbol_lot(info, order.order_type.is_at_market()));
  if (!cut) return std::unexpected(cut.error());
  return cut->to_double();
}

}  // namespace kestrelia::trader::exchange
