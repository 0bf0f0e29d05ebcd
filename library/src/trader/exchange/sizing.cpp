// The sizing of an order the trader completes; see sizing.hpp.
#include "trader/exchange/sizing.hpp"

#include <string>
#include <utility>

#include "internal/number_text.hpp"
#include "trader/tick.hpp"
#include "zt_core/text/float.hpp"
#include "zt_exchanges/common/order_checks.hpp"
#include "zt_exchanges/common/step_cut.hpp"

namespace kestrelia::trader::exchange {

Result<double> on_tick(Result<double> price, std::string_view what) {
  if (!price) return std::unexpected(Error::wrap("[PLACE_ORDER] Invalid " + std::string{what}, std::move(price.error())));
  return price;
}

Result<> exits_on_tick(zt_core::domain::exchanges::entities::OrderRequest& order,
                       const zt_core::domain::exchanges::entities::UnifiedSymbolInfo& info) {
  if (!order.extra_params) return {};
  constexpr std::pair<std::string_view, std::string_view> kExits[] = {{"takeProfit", "take-profit"},
                                                                      {"stopLoss", "stop-loss"}};
  for (const auto& [key, name] : kExits) {
    const auto at = order.extra_params->find(std::string{key});
    if (at == order.extra_params->end()) continue;
    auto asked = internal::parse_f64(at->second);
    if (asked) {
      if (auto checked = zt_exchanges::common::check_price(*asked, true, name); !checked)
        asked = std::unexpected(checked.error());
    }
    if (!asked) return std::unexpected(Error::wrap("[PLACE_ORDER] Invalid " + std::string{name}, asked.error()));
    auto price = on_tick(tick::exit(*asked, order.side, info), name);
    if (!price) return std::unexpected(price.error());
    at->second = zt_core::text::display_float(*price);
  }
  return {};
}

Result<double> lot_quantity(const zt_core::domain::exchanges::entities::OrderRequest& order,
                            const zt_core::domain::exchanges::entities::UnifiedSymbolInfo& info) {
  auto cut = zt_exchanges::common::lot_quantity(
      order.quantity, zt_exchanges::common::symbol_lot(info, order.order_type.is_at_market()));
  if (!cut) return std::unexpected(cut.error());
  return cut->to_double();
}

}  // namespace kestrelia::trader::exchange
