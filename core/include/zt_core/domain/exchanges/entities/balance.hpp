// `UnifiedBalance`: one coin of a wallet as a connector or a wallet stream reports it.
#pragma once

#include <optional>
#include <string>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/json_fields.hpp"
#include "zt_core/json/describe.hpp"

namespace zt_core::domain::exchanges::entities {

struct UnifiedBalance {
  Exchange exchange = Exchange::BinanceSpot;
  std::string coin;
  double wallet_balance = 0.0;     // total
  double available_balance = 0.0;  // free for new orders
  // The margin figures, where the exchange reports them.
  std::optional<double> initial_margin;
  std::optional<double> margin_balance;
  std::optional<double> maintenance_margin;

  bool operator==(const UnifiedBalance&) const = default;
};

}  // namespace zt_core::domain::exchanges::entities

template <>
struct zt_core::json::Describe<zt_core::domain::exchanges::entities::UnifiedBalance> {
  using T = zt_core::domain::exchanges::entities::UnifiedBalance;
  static constexpr std::string_view name = "UnifiedBalance";
  static constexpr std::tuple fields{
      field("exchange", &T::exchange),
      field("coin", &T::coin),
      zt_core::domain::exchanges::entities::float_member("wallet_balance", &T::wallet_balance),
      zt_core::domain::exchanges::entities::float_member("available_balance", &T::available_balance),
      zt_core::domain::exchanges::entities::optional_float_member("initial_margin", &T::initial_margin),
      zt_core::domain::exchanges::entities::optional_float_member("margin_balance", &T::margin_balance),
      zt_core::domain::exchanges::entities::optional_float_member("maintenance_margin", &T::maintenance_margin)};
};
