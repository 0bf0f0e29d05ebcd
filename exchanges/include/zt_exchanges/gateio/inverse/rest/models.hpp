// The replies of Gate.io BTC-settled futures (API v4, /futures/btc) and their conversions to unified records.
// The contract and the order replies have the fields, keys and readers of the USDT-settled market's records and
// are built on them; they are types of their own because they convert differently (a contract without
// multiplier, sizes in contracts, the orders' exchange and reduce-only flag):
// - the contract `SymbolInfoResult`, read from the contract list and the contract detail;
// - the order replies `CreateOrderResult` (place; its "left" is a float), `CancelOrderResult` and
//   `GetOrderResult` (open orders), written back as the `orig` of order answers;
// - the futures account `BalanceResultResponse` (GET /api/v4/futures/{settle}/accounts) with its `BalanceHistory`.
//
//   auto order = into_unified(record, Exchange::GateIoInverse, symbols);
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zt_exchanges/gateio/fields.hpp"
#include "zt_exchanges/gateio/linear/rest/models.hpp"

namespace zt_exchanges::gateio::inverse::rest::models {

namespace entities = zt_core::domain::exchanges::entities;
namespace linear = zt_exchanges::gateio::linear::rest::models;

struct SymbolInfoResult : linear::SymbolInfoResult {
  bool operator==(const SymbolInfoResult&) const = default;
};

// Contract records by contract name.
using ContractMap = std::map<std::string, SymbolInfoResult>;

// The order a place request returns: the amend reply's fields and order, state under "order_status" or "status".
struct CreateOrderResult : linear::PlacedOrderRecord {
  bool operator==(const CreateOrderResult&) const = default;
};
struct CancelOrderResult : linear::OrderStateRecord {
  bool operator==(const CancelOrderResult&) const = default;
};
struct GetOrderResult : linear::OrderStateRecord {
  bool operator==(const GetOrderResult&) const = default;
};

// The unified rules of one BTC-settled contract. A multiplier of zero or below is read as 1.0 (a NaN stays and
// fails); the size limits stay in contracts for both the `_qty` and the `_amount` fields; a tick of 0.5 for BTC
// contracts. Fails for a name without "_" ("unable to find quote in symbol") and for a multiplier or price step
// without decimal places (infinite or NaN).
[[nodiscard]] zt_core::Result<entities::UnifiedSymbolInfo> into_unified(const SymbolInfoResult& contract);
// The contract's BASE_QUOTE key and its unified record.
[[nodiscard]] zt_core::Result<std::pair<std::string, entities::UnifiedSymbolInfo>> unified_entry(
    const SymbolInfoResult& contract);

// The unified order of a record, its contract looked up in `symbols` (keyed BASE_QUOTE) and its exchange
// `exchange`; the reduce-only flag is the record's `is_reduce_only`. A close order of size 0 takes the side its
// "auto_size" tells (a dual-mode close of the whole position), and none without one.
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<CreateOrderResult>> into_unified(
    const CreateOrderResult& record, entities::Exchange exchange, const common::SymbolInfoMap& symbols);
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<CancelOrderResult>> into_unified(
    const CancelOrderResult& record, entities::Exchange exchange, const common::SymbolInfoMap& symbols);
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<GetOrderResult>> into_unified(
    const GetOrderResult& record, entities::Exchange exchange, const common::SymbolInfoMap& symbols);

// The account's running totals by kind.
struct BalanceHistory {
  double dnw = 0.0;
  double pnl = 0.0;
  double fee = 0.0;
  double refr = 0.0;
  double fund = 0.0;
  double point_dnw = 0.0;
  double point_fee = 0.0;
  double point_refr = 0.0;
  double bonus_dnw = 0.0;
  double bonus_offset = 0.0;
  bool operator==(const BalanceHistory&) const = default;
};

// The futures account of the settle currency.
struct BalanceResultResponse {
  unsigned __int128 user = 0;
  std::string currency;
  double total = 0.0;
  double unrealised_pnl = 0.0;
  double position_margin = 0.0;
  double order_margin = 0.0;
  double available = 0.0;
  double point = 0.0;
  double bonus = 0.0;
  bool in_dual_mode = false;
  BalanceHistory history;
  bool operator==(const BalanceResultResponse&) const = default;
};

// The futures account of either settle currency as one balance of `market`: the total as the wallet, what is
// available, and what the positions and the open orders hold as the initial margin. The USDT-settled REST client
// and wallet stream read it alike, and so does the BTC-settled client.
[[nodiscard]] entities::UnifiedBalance futures_balance(BalanceResultResponse account, entities::Exchange market);
// The one balance of GateIoInverse: futures_balance(account, GateIoInverse).
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(BalanceResultResponse account);

}  // namespace zt_exchanges::gateio::inverse::rest::models

// The field tables of the USDT-settled records, under the names of these.
template <>
struct zt_core::json::Describe<zt_exchanges::gateio::inverse::rest::models::SymbolInfoResult> {
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::string_view named_by = "name";
  static constexpr auto fields = Describe<zt_exchanges::gateio::linear::rest::models::SymbolInfoResult>::fields;
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::inverse::rest::models::CreateOrderResult> {
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr auto fields = Describe<zt_exchanges::gateio::linear::rest::models::ReplaceOrderResult>::fields;
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::inverse::rest::models::CancelOrderResult> {
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr auto fields = Describe<zt_exchanges::gateio::linear::rest::models::CancelOrderResult>::fields;
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::inverse::rest::models::GetOrderResult> {
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr auto fields = Describe<zt_exchanges::gateio::linear::rest::models::GetOrderResult>::fields;
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::inverse::rest::models::BalanceHistory> {
  using R = zt_exchanges::gateio::inverse::rest::models::BalanceHistory;
  static constexpr std::string_view name = "BalanceHistory";
  static constexpr std::tuple fields{ZT_GATEIO_SPARE(R, dnw),       ZT_GATEIO_SPARE(R, pnl),
                                     ZT_GATEIO_SPARE(R, fee),       ZT_GATEIO_SPARE(R, refr),
                                     ZT_GATEIO_SPARE(R, fund),      ZT_GATEIO_SPARE(R, point_dnw),
                                     ZT_GATEIO_SPARE(R, point_fee), ZT_GATEIO_SPARE(R, point_refr),
                                     ZT_GATEIO_SPARE(R, bonus_dnw), ZT_GATEIO_SPARE(R, bonus_offset)};
};

// Of the account the engine reads the currency, the total, what is available and the position and order margins.
template <>
struct zt_core::json::Describe<zt_exchanges::gateio::inverse::rest::models::BalanceResultResponse> {
  using R = zt_exchanges::gateio::inverse::rest::models::BalanceResultResponse;
  static constexpr std::string_view name = "BalanceResultResponse";
  static constexpr std::tuple fields{ZT_GATEIO_SPARE(R, user),             ZT_JSON_FIELD(R, currency),
                                     ZT_GATEIO_NUMBER(R, total),            ZT_GATEIO_SPARE(R, unrealised_pnl),
                                     ZT_GATEIO_NUMBER(R, position_margin),  ZT_GATEIO_NUMBER(R, order_margin),
                                     ZT_GATEIO_NUMBER(R, available),        ZT_GATEIO_SPARE(R, point),
                                     ZT_GATEIO_SPARE(R, bonus),             ZT_GATEIO_SPARE(R, in_dual_mode),
                                     ZT_JSON_FIELD(R, history).default_if_missing()};
};

