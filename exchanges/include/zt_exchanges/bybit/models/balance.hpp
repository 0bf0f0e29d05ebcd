// Bybit wallet balances (GET /v5/account/wallet-balance and the "wallet" topic), account settings
// (GET /v5/account/info) and tickers with funding rates (GET /v5/market/tickers). Balance amounts are optional:
// null, "" and "UNKNOWN" mean absent, but the key itself must be there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/model.hpp"

namespace zt_exchanges::bybit::models {

struct GetBalanceData {
  std::string coin;
  std::optional<double> equity;
  std::optional<double> usd_value;
  std::optional<double> wallet_balance;
  std::optional<double> borrow_amount;
  std::optional<double> available_to_borrow;
  std::optional<double> available_to_withdraw;
  std::optional<double> accrued_interest;
  std::optional<double> total_order_im;
  std::optional<double> total_position_im;
  std::optional<double> total_position_mm;
  std::optional<double> unrealised_pnl;
  std::optional<double> cum_realised_pnl;
  std::optional<std::string> bonus;
  bool operator==(const GetBalanceData&) const = default;
};

// One account with its totals and its coins; also the data of a "wallet" stream message.
struct GetBalanceFullData {
  std::string account_type;
  std::optional<double> account_imrate;
  std::optional<double> account_mmrate;
  std::optional<double> total_equity;
  std::optional<double> total_wallet_balance;
  std::optional<double> total_margin_balance;
  std::optional<double> total_available_balance;
  std::optional<double> total_perpupl;
  std::optional<double> total_initial_margin;
  std::optional<double> total_maintenance_margin;
  std::vector<GetBalanceData> coin;
  bool operator==(const GetBalanceFullData&) const = default;
};

struct GetBalanceResult {
  std::vector<GetBalanceFullData> list;
  bool operator==(const GetBalanceResult&) const = default;
};

struct AccountInfoResult {
  std::uint8_t unified_margin_status = 0;
  std::string margin_mode;
  std::string dcp_status;
  std::uint64_t time_window = 0;
  std::uint32_t smp_group = 0;
  bool is_master_trader = false;
  std::uint64_t updated_time = 0;  // Unix milliseconds, sent as text
  bool operator==(const AccountInfoResult&) const = default;
};

// The whole reply of GET /v5/account/info: an envelope of its own, without "retExtInfo" and "time".
struct AccountInfoResponse {
  std::int32_t ret_code = 0;
  std::string ret_msg;
  AccountInfoResult result;
  bool operator==(const AccountInfoResponse&) const = default;
};

// One ticker of GET /v5/market/tickers.
struct RecentFundingRate {
  std::string symbol;
  double last_price = 0;
  double index_price = 0;
  double mark_price = 0;
  double prev_price_24h = 0;
  double price_24h_pcnt = 0;
  double high_price_24h = 0;
  double low_price_24h = 0;
  double prev_price_1h = 0;
  double open_interest = 0;
  double open_interest_value = 0;
  double turnover_24h = 0;
  double volume_24h = 0;
  double funding_rate = 0;
  std::uint64_t next_funding_time = 0;  // Unix milliseconds
  std::string predicted_delivery_price;
  std::string basis_rate;
  std::string delivery_fee_rate;
  std::string delivery_time;
  std::string basis;
  double ask1_size = 0;
  double bid1_price = 0;
  double ask1_price = 0;
  double bid1_size = 0;
  bool operator==(const RecentFundingRate&) const = default;
};

struct GetFundingRateResult {
  std::string category;
  std::vector<RecentFundingRate> list;
  bool operator==(const GetFundingRateResult&) const = default;
};

}  // namespace zt_exchanges::bybit::models

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetBalanceData> {
  using R = zt_exchanges::bybit::models::GetBalanceData;
  static constexpr auto kOpt = zt_core::utils::deserializer::string_or_float_opt::deserialize;
  static constexpr std::string_view name = "GetBalanceData";
  static constexpr std::tuple fields{
      json::field("coin", &R::coin),
      json::field("equity", &R::equity).read_with(kOpt),
      json::field("usdValue", &R::usd_value).read_with(kOpt),
      json::field("walletBalance", &R::wallet_balance).read_with(kOpt),
      json::field("borrowAmount", &R::borrow_amount).read_with(kOpt),
      json::field("availableToBorrow", &R::available_to_borrow).read_with(kOpt),
      json::field("availableToWithdraw", &R::available_to_withdraw).read_with(kOpt),
      json::field("accruedInterest", &R::accrued_interest).read_with(kOpt),
      json::field("totalOrderIM", &R::total_order_im).read_with(kOpt),
      json::field("totalPositionIM", &R::total_position_im).read_with(kOpt),
      json::field("totalPositionMM", &R::total_position_mm).read_with(kOpt),
      json::field("unrealisedPnl", &R::unrealised_pnl).read_with(kOpt),
      json::field("cumRealisedPnl", &R::cum_realised_pnl).read_with(kOpt),
      json::field("bonus", &R::bonus)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetBalanceFullData> {
  using R = zt_exchanges::bybit::models::GetBalanceFullData;
  static constexpr auto kOpt = zt_core::utils::deserializer::string_or_float_opt::deserialize;
  static constexpr std::string_view name = "GetBalanceFullData";
  static constexpr std::tuple fields{
      json::field("accountType", &R::account_type),
      json::field("accountIMRate", &R::account_imrate).read_with(kOpt),
      json::field("accountMMRate", &R::account_mmrate).read_with(kOpt),
      json::field("totalEquity", &R::total_equity).read_with(kOpt),
      json::field("totalWalletBalance", &R::total_wallet_balance).read_with(kOpt),
      json::field("totalMarginBalance", &R::total_margin_balance).read_with(kOpt),
      json::field("totalAvailableBalance", &R::total_available_balance).read_with(kOpt),
      json::field("totalPerpUPL", &R::total_perpupl).read_with(kOpt),
      json::field("totalInitialMargin", &R::total_initial_margin).read_with(kOpt),
      json::field("totalMaintenanceMargin", &R::total_maintenance_margin).read_with(kOpt),
      json::field("coin", &R::coin)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetBalanceResult> {
  using R = zt_exchanges::bybit::models::GetBalanceResult;
  static constexpr std::string_view name = "GetBalanceResult";
  static constexpr std::tuple fields{json::field("list", &R::list)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::AccountInfoResult> {
  using R = zt_exchanges::bybit::models::AccountInfoResult;
  static constexpr std::string_view name = "AccountInfoResult";
  static constexpr std::tuple fields{
      json::field("unifiedMarginStatus", &R::unified_margin_status),
      json::field("marginMode", &R::margin_mode),
      json::field("dcpStatus", &R::dcp_status),
      json::field("timeWindow", &R::time_window),
      json::field("smpGroup", &R::smp_group),
      json::field("isMasterTrader", &R::is_master_trader),
      json::field("updatedTime", &R::updated_time).read_with(zt_core::utils::deserializer::de_str<std::uint64_t>)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::AccountInfoResponse> {
  using R = zt_exchanges::bybit::models::AccountInfoResponse;
  static constexpr std::string_view name = "AccountInfoResponse";
  static constexpr std::tuple fields{json::field("retCode", &R::ret_code), json::field("retMsg", &R::ret_msg),
                                     json::field("result", &R::result)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::RecentFundingRate> {
  using R = zt_exchanges::bybit::models::RecentFundingRate;
  static constexpr auto kNum = zt_core::utils::deserializer::string_or_float::deserialize;
  static constexpr std::string_view name = "RecentFundingRate";
  // Array positions follow Bybit's order: "basis" after "deliveryTime", then ask size, bid price, ask price,
  // bid size.
  static constexpr std::tuple fields{
      json::field("symbol", &R::symbol),
      json::field("lastPrice", &R::last_price).read_with(kNum),
      json::field("indexPrice", &R::index_price).read_with(kNum),
      json::field("markPrice", &R::mark_price).read_with(kNum),
      json::field("prevPrice24h", &R::prev_price_24h).read_with(kNum),
      json::field("price24hPcnt", &R::price_24h_pcnt).read_with(kNum),
      json::field("highPrice24h", &R::high_price_24h).read_with(kNum),
      json::field("lowPrice24h", &R::low_price_24h).read_with(kNum),
      json::field("prevPrice1h", &R::prev_price_1h).read_with(kNum),
      json::field("openInterest", &R::open_interest).read_with(kNum),
      json::field("openInterestValue", &R::open_interest_value).read_with(kNum),
      json::field("turnover24h", &R::turnover_24h).read_with(kNum),
      json::field("volume24h", &R::volume_24h).read_with(kNum),
      json::field("fundingRate", &R::funding_rate).read_with(kNum),
      json::field("nextFundingTime", &R::next_funding_time)
          .read_with(zt_core::utils::deserializer::string_or_u64::deserialize),
      json::field("predictedDeliveryPrice", &R::predicted_delivery_price),
      json::field("basisRate", &R::basis_rate),
      json::field("deliveryFeeRate", &R::delivery_fee_rate),
      json::field("deliveryTime", &R::delivery_time),
      json::field("basis", &R::basis),
      json::field("ask1Size", &R::ask1_size).read_with(kNum),
      json::field("bid1Price", &R::bid1_price).read_with(kNum),
      json::field("ask1Price", &R::ask1_price).read_with(kNum),
      json::field("bid1Size", &R::bid1_size).read_with(kNum)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetFundingRateResult> {
  using R = zt_exchanges::bybit::models::GetFundingRateResult;
  static constexpr std::string_view name = "GetFundingRateResult";
  static constexpr std::tuple fields{json::field("category", &R::category), json::field("list", &R::list)};
};
