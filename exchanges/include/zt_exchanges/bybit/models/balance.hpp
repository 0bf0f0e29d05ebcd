// Bybit wallet balances (GET /v5/account/wallet-balance and the "wallet" topic), account settings
// (GET /v5/account/info) and tickers with funding rates (GET /v5/market/tickers). Balance amounts are optional:
// null, "" and "UNKNOWN" mean absent, but the key itself must be there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/funding_rate.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/records.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/common/unconverted.hpp"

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
  std::optional<double> locked;  // held by the coin's spot orders; not in every reply
  bool operator==(const GetBalanceData&) const = default;
};

// One account with its totals and its coins; also the data of a "wallet" stream message. Its coins are read one by
// one: a coin that does not read is kept aside in `coin.unread`, for its reader to warn of, and the others kept.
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
  zt_core::json::Records<GetBalanceData> coin;
  bool operator==(const GetBalanceFullData&) const = default;
};

// Its accounts are read one by one too: an account that does not read is kept aside in `list.unread`, named by its
// "accountType".
struct GetBalanceResult {
  zt_core::json::Records<GetBalanceFullData> list;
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

// One balance per coin of the account, in order: the coin's wallet balance (0 when absent) and available balance
// with the account's margin totals repeated on each. The available balance is "availableToWithdraw" where Bybit
// sends a number there; for a unified account, which gets "" since Bybit deprecated the field, it is worked out
// as Bybit documents it: the wallet balance less the margin of the coin's positions and orders, its locked amount
// and its bonus, and no more than the account's "totalAvailableBalance" turned into the coin where the account
// has one (cross and portfolio margin); never below 0.
// Each coin that did not read is left out, warned of through `unread`.
[[nodiscard]] std::vector<zt_core::domain::exchanges::entities::UnifiedBalance> into_unified(
    const GetBalanceFullData& account, zt_core::domain::exchanges::entities::Exchange exchange,
    const common::Unconverted& unread);
// The balance of one coin of `account`, as above.
[[nodiscard]] zt_core::domain::exchanges::entities::UnifiedBalance into_unified(
    const GetBalanceData& coin, const GetBalanceFullData& account,
    zt_core::domain::exchanges::entities::Exchange exchange);
// Every coin of every account, account by account; each account or coin that did not read is left out through
// `unread`.
[[nodiscard]] std::vector<zt_core::domain::exchanges::entities::UnifiedBalance> into_unified(
    const GetBalanceResult& result, zt_core::domain::exchanges::entities::Exchange exchange,
    const common::Unconverted& unread);
// The ticker's funding rate with the pair of its symbol information ("cannot find symbol info for symbol: "
// and the symbol when there is none).
[[nodiscard]] zt_core::Result<zt_core::domain::exchanges::entities::UnifiedFundingRate> into_unified(
    const RecentFundingRate& ticker, zt_core::domain::exchanges::entities::Exchange exchange,
    const common::SymbolInfoMap& symbols);

}  // namespace zt_exchanges::bybit::models

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetBalanceData> {
  using R = zt_exchanges::bybit::models::GetBalanceData;
  static constexpr auto kOpt = zt_core::utils::deserializer::string_or_float_opt::deserialize;
  static constexpr std::string_view name = "GetBalanceData";
  static constexpr std::string_view named_by = "coin";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, coin),
      ZT_JSON_FIELD(R, equity).read_with(kOpt),
      ZT_JSON_FIELD(R, usd_value, "usdValue").read_with(kOpt),
      ZT_JSON_FIELD(R, wallet_balance, "walletBalance").read_with(kOpt),
      ZT_JSON_FIELD(R, borrow_amount, "borrowAmount").read_with(kOpt),
      ZT_JSON_FIELD(R, available_to_borrow, "availableToBorrow").read_with(kOpt),
      ZT_JSON_FIELD(R, available_to_withdraw, "availableToWithdraw").read_with(kOpt),
      ZT_JSON_FIELD(R, accrued_interest, "accruedInterest").read_with(kOpt),
      ZT_JSON_FIELD(R, total_order_im, "totalOrderIM").read_with(kOpt),
      ZT_JSON_FIELD(R, total_position_im, "totalPositionIM").read_with(kOpt),
      ZT_JSON_FIELD(R, total_position_mm, "totalPositionMM").read_with(kOpt),
      ZT_JSON_FIELD(R, unrealised_pnl, "unrealisedPnl").read_with(kOpt),
      ZT_JSON_FIELD(R, cum_realised_pnl, "cumRealisedPnl").read_with(kOpt),
      ZT_JSON_FIELD(R, bonus),
      ZT_JSON_FIELD(R, locked).read_with(kOpt).default_if_missing()};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetBalanceFullData> {
  using R = zt_exchanges::bybit::models::GetBalanceFullData;
  static constexpr auto kOpt = zt_core::utils::deserializer::string_or_float_opt::deserialize;
  static constexpr std::string_view name = "GetBalanceFullData";
  static constexpr std::string_view named_by = "accountType";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, account_type, "accountType"),
      ZT_JSON_FIELD(R, account_imrate, "accountIMRate").read_with(kOpt),
      ZT_JSON_FIELD(R, account_mmrate, "accountMMRate").read_with(kOpt),
      ZT_JSON_FIELD(R, total_equity, "totalEquity").read_with(kOpt),
      ZT_JSON_FIELD(R, total_wallet_balance, "totalWalletBalance").read_with(kOpt),
      ZT_JSON_FIELD(R, total_margin_balance, "totalMarginBalance").read_with(kOpt),
      ZT_JSON_FIELD(R, total_available_balance, "totalAvailableBalance").read_with(kOpt),
      ZT_JSON_FIELD(R, total_perpupl, "totalPerpUPL").read_with(kOpt),
      ZT_JSON_FIELD(R, total_initial_margin, "totalInitialMargin").read_with(kOpt),
      ZT_JSON_FIELD(R, total_maintenance_margin, "totalMaintenanceMargin").read_with(kOpt),
      ZT_JSON_FIELD(R, coin)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetBalanceResult> {
  using R = zt_exchanges::bybit::models::GetBalanceResult;
  static constexpr std::string_view name = "GetBalanceResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, list)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::AccountInfoResult> {
  using R = zt_exchanges::bybit::models::AccountInfoResult;
  static constexpr std::string_view name = "AccountInfoResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, unified_margin_status, "unifiedMarginStatus"),
      ZT_JSON_FIELD(R, margin_mode, "marginMode"),
      ZT_JSON_FIELD(R, dcp_status, "dcpStatus"),
      ZT_JSON_FIELD(R, time_window, "timeWindow"),
      ZT_JSON_FIELD(R, smp_group, "smpGroup"),
      ZT_JSON_FIELD(R, is_master_trader, "isMasterTrader"),
      ZT_JSON_FIELD(R, updated_time, "updatedTime").read_with(zt_core::utils::deserializer::de_str<std::uint64_t>)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::AccountInfoResponse> {
  using R = zt_exchanges::bybit::models::AccountInfoResponse;
  static constexpr std::string_view name = "AccountInfoResponse";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, ret_code, "retCode"),
      ZT_JSON_FIELD(R, ret_msg, "retMsg"),
      ZT_JSON_FIELD(R, result)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::RecentFundingRate> {
  using R = zt_exchanges::bybit::models::RecentFundingRate;
  static constexpr auto kNum = zt_core::utils::deserializer::string_or_float::deserialize;
  static constexpr std::string_view name = "RecentFundingRate";
  // Array positions follow Bybit's order: "basis" after "deliveryTime", then ask size, bid price, ask price,
  // bid size. Bybit's own example of the reply leaves "basis" out: empty then.
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, last_price, "lastPrice").read_with(kNum),
      ZT_JSON_FIELD(R, index_price, "indexPrice").read_with(kNum),
      ZT_JSON_FIELD(R, mark_price, "markPrice").read_with(kNum),
      ZT_JSON_FIELD(R, prev_price_24h, "prevPrice24h").read_with(kNum),
      ZT_JSON_FIELD(R, price_24h_pcnt, "price24hPcnt").read_with(kNum),
      ZT_JSON_FIELD(R, high_price_24h, "highPrice24h").read_with(kNum),
      ZT_JSON_FIELD(R, low_price_24h, "lowPrice24h").read_with(kNum),
      ZT_JSON_FIELD(R, prev_price_1h, "prevPrice1h").read_with(kNum),
      ZT_JSON_FIELD(R, open_interest, "openInterest").read_with(kNum),
      ZT_JSON_FIELD(R, open_interest_value, "openInterestValue").read_with(kNum),
      ZT_JSON_FIELD(R, turnover_24h, "turnover24h").read_with(kNum),
      ZT_JSON_FIELD(R, volume_24h, "volume24h").read_with(kNum),
      ZT_JSON_FIELD(R, funding_rate, "fundingRate").read_with(kNum),
      ZT_JSON_FIELD(R, next_funding_time, "nextFundingTime")
          .read_with(zt_core::utils::deserializer::string_or_u64::deserialize),
      ZT_JSON_FIELD(R, predicted_delivery_price, "predictedDeliveryPrice"),
      ZT_JSON_FIELD(R, basis_rate, "basisRate"),
      ZT_JSON_FIELD(R, delivery_fee_rate, "deliveryFeeRate"),
      ZT_JSON_FIELD(R, delivery_time, "deliveryTime"),
      ZT_JSON_FIELD(R, basis).default_if_missing(),
      ZT_JSON_FIELD(R, ask1_size, "ask1Size").read_with(kNum),
      ZT_JSON_FIELD(R, bid1_price, "bid1Price").read_with(kNum),
      ZT_JSON_FIELD(R, ask1_price, "ask1Price").read_with(kNum),
      ZT_JSON_FIELD(R, bid1_size, "bid1Size").read_with(kNum)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetFundingRateResult> {
  using R = zt_exchanges::bybit::models::GetFundingRateResult;
  static constexpr std::string_view name = "GetFundingRateResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, list)};
};
