// `UnifiedFundingRate`: a perpetual's funding rate with the prices reported beside it.
#pragma once

#include <optional>

#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/json_fields.hpp"
#include "zt_core/json/describe.hpp"

namespace zt_core::domain::exchanges::entities {

struct UnifiedFundingRate {
  std::optional<double> mark_price;   // where the connector has one
  std::optional<double> index_price;  // where the exchange reports one
  CurrencyPair symbol;
  double funding_rate = 0.0;  // as the exchange reports it
  DateTime next_funding_time{};
  Exchange exchange = Exchange::BinanceSpot;

  bool operator==(const UnifiedFundingRate&) const = default;
};

}  // namespace zt_core::domain::exchanges::entities

template <>
struct zt_core::json::Describe<zt_core::domain::exchanges::entities::UnifiedFundingRate> {
  using T = zt_core::domain::exchanges::entities::UnifiedFundingRate;
  static constexpr std::string_view name = "UnifiedFundingRate";
  static constexpr std::tuple fields{
      zt_core::domain::exchanges::entities::optional_float_member("mark_price", &T::mark_price),
      zt_core::domain::exchanges::entities::optional_float_member("index_price", &T::index_price),
      field("symbol", &T::symbol),
      zt_core::domain::exchanges::entities::float_member("funding_rate", &T::funding_rate),
      field("next_funding_time", &T::next_funding_time),
      field("exchange", &T::exchange)};
};
