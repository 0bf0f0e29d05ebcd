// The trading fee rates of GET /v5/account/fee-rate, one record per symbol, returned to callers as read.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/model.hpp"

namespace zt_exchanges::bybit::models {

struct FeeRateResult {
  std::string symbol;
  double taker_fee_rate = 0;
  double maker_fee_rate = 0;
  bool operator==(const FeeRateResult&) const = default;
};

struct FeeRateResponse {
  std::optional<std::string> category;  // missing in some replies
  std::vector<FeeRateResult> list;
  bool operator==(const FeeRateResponse&) const = default;
};

}  // namespace zt_exchanges::bybit::models

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::FeeRateResult> {
  using R = zt_exchanges::bybit::models::FeeRateResult;
  static constexpr auto kNumber = zt_core::utils::deserializer::string_or_float::deserialize;
  static constexpr std::string_view name = "FeeRateResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, taker_fee_rate, "takerFeeRate").read_with(kNumber),
      ZT_JSON_FIELD(R, maker_fee_rate, "makerFeeRate").read_with(kNumber)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::FeeRateResponse> {
  using R = zt_exchanges::bybit::models::FeeRateResponse;
  static constexpr std::string_view name = "FeeRateResponse";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, list)};
};
