// The replies of Gate.io USDT-settled futures (API v4, /futures/usdt) and their conversions to unified records:
// - the contract (`SymbolInfoResult`), read from the contract list and the contract detail;
// - the order replies: `CreateOrderResult` (place, batch place), `ReplaceOrderResult` (amend),
//   `CancelOrderResult` (cancel), `GetOrderResult` (open orders), written back as the `orig` of order answers;
// - the position (`Position`) and the cross-margin account (`MarginAccountBalanceResultResponse`).
// The bodies are the bare records, without envelope.
//
//   auto contracts = zt_core::json::from_str<std::vector<SymbolInfoResult>>(body);
//   auto order = into_unified(*record, Exchange::GateIoLinear, symbols);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/records.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/gateio/futures.hpp"
#include "zt_exchanges/gateio/fields.hpp"

namespace zt_exchanges::gateio::linear::rest::models {

namespace entities = zt_core::domain::exchanges::entities;

// One contract as Gate.io describes it. Rates, fees and risk limits stay the venue's text.
struct SymbolInfoResult {
  std::string name;  // BASE_QUOTE, "BTC_USDT"
  std::string contract_type;
  double quanto_multiplier = 0.0;  // base units of one contract
  std::string ref_discount_rate;
  std::string maintenance_rate;
  std::string mark_type;
  double last_price = 0.0;
  double mark_price = 0.0;
  double index_price = 0.0;
  std::string funding_rate_indicative;
  std::string mark_price_round;
  std::uint64_t funding_offset = 0;
  bool in_delisting = false;
  std::string risk_limit_base;
  std::string interest_rate;
  double order_price_round = 0.0;
  std::uint64_t order_size_min = 0;  // contracts
  double order_price_deviate = 0.0;
  std::string ref_rebate_rate;
  std::uint64_t funding_interval = 0;
  std::string risk_limit_step;
  std::uint64_t leverage_min = 0;
  std::uint64_t leverage_max = 0;
  std::string risk_limit_max;
  std::string maker_fee_rate;
  std::string taker_fee_rate;
  double funding_rate = 0.0;
  std::uint64_t order_size_max = 0;  // contracts
  std::uint64_t funding_next_apply = 0;  // Unix seconds
  std::uint64_t short_users = 0;
  std::uint64_t config_change_time = 0;
  std::uint64_t trade_size = 0;
  std::uint64_t position_size = 0;
  std::uint64_t long_users = 0;
  std::string funding_impact_value;
  std::uint64_t orders_limit = 0;
  std::uint64_t trade_id = 0;
  std::uint64_t orderbook_id = 0;
  bool enable_bonus = false;
  bool enable_credit = false;
  bool operator==(const SymbolInfoResult&) const = default;
};

// The unified rules of one contract: the pair split from "BASE_QUOTE", decimal places of the multiplier and of
// the price step, the size limits in base units (`_qty`) and in contracts (`_amount`), a tick of 0.5 for BTC
// contracts. Fails for a name without "_" ("unable to find quote in symbol") and for a multiplier or price step
// without decimal places (infinite or NaN).
[[nodiscard]] zt_core::Result<entities::UnifiedSymbolInfo> into_unified(const SymbolInfoResult& contract);
// The unified map of a contract list, keyed BASE_QUOTE; a later contract of one key wins. Fails with "Failed to
// convert into UnifiedSymbolInfo" (the contract's own error as cause).
[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const std::vector<SymbolInfoResult>& contracts);
// One entry of that map: the contract's BASE_QUOTE key and its unified record.
[[nodiscard]] zt_core::Result<std::pair<std::string, entities::UnifiedSymbolInfo>> unified_entry(
    const SymbolInfoResult& contract);

// The order records: one Gate.io futures order, 23 fields, in the order and widths each reply has.
struct CreateOrderResult {
  std::uint64_t id = 0;
  std::uint64_t user = 0;
  double create_time = 0.0;
  std::optional<double> finish_time;
  std::optional<std::string> finish_as;
  std::string order_status;  // also read as "status"
  std::string contract;
  double size = 0.0;  // contracts, negative for a sell
  std::uint64_t iceberg = 0;
  double price = 0.0;
  std::optional<bool> close;
  bool is_close = false;
  std::optional<bool> reduce_only;
  bool is_reduce_only = false;
  bool is_liq = false;
  entities::TimeInForce tif = entities::TimeInForce::GTC;
  std::int64_t left = 0;
  std::string fill_price;
  std::string text;
  std::string tkfr;
  std::string mkfr;
  std::uint64_t refu = 0;
  std::optional<std::string> auto_size;
  bool operator==(const CreateOrderResult&) const = default;
};

// The field order of the amend reply (and of the BTC-settled place reply), whose "left" is a float.
struct PlacedOrderRecord {
  std::uint64_t id = 0;
  std::uint64_t user = 0;
  double create_time = 0.0;
  std::optional<double> finish_time;
  std::optional<std::string> finish_as;
  std::string order_status;  // also read as "status"
  std::string contract;
  double size = 0.0;
  std::uint64_t iceberg = 0;
  double price = 0.0;
  std::optional<bool> close;
  bool is_close = false;
  std::optional<bool> reduce_only;
  bool is_reduce_only = false;
  bool is_liq = false;
  entities::TimeInForce tif = entities::TimeInForce::GTC;
  double left = 0.0;
  std::string fill_price;
  std::string text;
  std::string tkfr;
  std::string mkfr;
  std::uint64_t refu = 0;
  std::optional<std::string> auto_size;
  bool operator==(const PlacedOrderRecord&) const = default;
};

struct ReplaceOrderResult : PlacedOrderRecord {
  bool operator==(const ReplaceOrderResult&) const = default;
};

// The field order of the cancel and open-order replies.
struct OrderStateRecord {
  std::uint64_t id = 0;
  std::uint64_t user = 0;
  std::string contract;
  double create_time = 0.0;
  double size = 0.0;
  std::uint64_t iceberg = 0;  // contracts shown
  double left = 0.0;
  double price = 0.0;
  std::string fill_price;
  std::string mkfr;
  std::string tkfr;
  entities::TimeInForce tif = entities::TimeInForce::GTC;
  std::uint64_t refu = 0;
  bool is_reduce_only = false;
  std::optional<bool> reduce_only;
  std::optional<bool> close;
  bool is_close = false;
  bool is_liq = false;
  std::string text;
  std::string status;
  std::optional<double> finish_time;
  std::optional<std::string> finish_as;
  std::optional<std::string> auto_size;
  bool operator==(const OrderStateRecord&) const = default;
};

struct CancelOrderResult : OrderStateRecord {
  bool operator==(const CancelOrderResult&) const = default;
};
struct GetOrderResult : OrderStateRecord {
  bool operator==(const GetOrderResult&) const = default;
};

// The unified order of a record, its contract looked up in `symbols` (keyed BASE_QUOTE); the exchange is always
// GateIoLinear, `exchange` names the market in the error of a missing contract. A close order of size 0 takes
// the side its "auto_size" tells (a dual-mode close of the whole position), and none without one.
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<CreateOrderResult>> into_unified(
    const CreateOrderResult& record, entities::Exchange exchange, const common::SymbolInfoMap& symbols);
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<ReplaceOrderResult>> into_unified(
    const ReplaceOrderResult& record, entities::Exchange exchange, const common::SymbolInfoMap& symbols);
// The cancel reply's reduce-only flag is its optional "reduce_only".
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<CancelOrderResult>> into_unified(
    const CancelOrderResult& record, entities::Exchange exchange, const common::SymbolInfoMap& symbols);
[[nodiscard]] zt_core::Result<entities::UnifiedOrder<GetOrderResult>> into_unified(
    const GetOrderResult& record, entities::Exchange exchange, const common::SymbolInfoMap& symbols);

// The funding of a contract (GET …/contracts/{name}) for `pair`: its rate, mark and index prices, and the next
// funding time from Gate.io's Unix seconds. Fails for a time beyond what a date holds.
[[nodiscard]] zt_core::Result<entities::UnifiedFundingRate> funding_rate_of(const SymbolInfoResult& contract,
                                                                           entities::CurrencyPair pair,
                                                                           entities::Exchange exchange);

// One open position.
struct Position {
  std::string contract;
  double entry_price = 0.0;
  double history_pnl = 0.0;
  double history_point = 0.0;
  double last_close_pnl = 0.0;
  double leverage = 0.0;
  double leverage_max = 0.0;
  double liq_price = 0.0;
  double maintenance_rate = 0.0;
  double margin = 0.0;
  std::string mode;  // "single", "dual_long", "dual_short"
  double realised_pnl = 0.0;
  double realised_point = 0.0;
  double risk_limit = 0.0;
  double size = 0.0;  // contracts, negative for a short
  double unrealised_pnl = 0.0;  // at the mark price
  std::uint64_t user = 0;
  std::uint64_t update_time = 0;  // Unix seconds of its last change ("Last update time"); 0: not given
  bool operator==(const Position&) const = default;
};

// Contract records by contract name.
using ContractMap = std::map<std::string, SymbolInfoResult>;

// The unified position: quantity |size x multiplier| of the contract in `contracts`, the side from the mode and
// the size (futures::position_side: closed at 0 in every mode). Fails with "Cannot find symbol info for
// <contract> in exchange <exchange>", "Invalid symbol: …" or "Unknown position mode: <mode>".
[[nodiscard]] zt_core::Result<entities::UnifiedPosition> into_unified(const Position& position,
                                                                     entities::Exchange exchange,
                                                                     const ContractMap& contracts);

struct BalanceInfoResult {
  double available = 0.0;
  double freeze = 0.0;
  double borrowed = 0.0;
  double equity = 0.0;
  bool operator==(const BalanceInfoResult&) const = default;
};

// The cross-margin account (/api/v4/margin/cross/accounts, on the spot host).
struct MarginAccountBalanceResultResponse {
  bool account_is_locked = false;  // also "locked"
  std::map<std::string, BalanceInfoResult> balances;  // by currency, a later duplicate wins
  double total_value = 0.0;     // also "total"
  double borrowed_value = 0.0;  // also "borrowed"
  double interest_value = 0.0;  // also "interest"
  double risk_rate = 0.0;       // also "risk"
  double total_initial_margin = 0.0;
  double total_margin_balance = 0.0;
  double total_maintenance_margin = 0.0;
  double total_initial_margin_rate = 0.0;
  double total_maintenance_margin_rate = 0.0;
  double total_available_margin = 0.0;
  bool operator==(const MarginAccountBalanceResultResponse&) const = default;
};

// One balance per currency in currency order, each of the spot account (GateIoSpot), wallet = available +
// freeze, and the account-wide margins (margin balance = total_available_margin) on each.
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(MarginAccountBalanceResultResponse account);

}  // namespace zt_exchanges::gateio::linear::rest::models

#define ZT_GL_PRICE(R) ZT_GATEIO_NUMBER(R, price).write_with(zt_exchanges::common::write_decimal_text)

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::linear::rest::models::SymbolInfoResult> {
  using R = zt_exchanges::gateio::linear::rest::models::SymbolInfoResult;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::string_view named_by = "name";
  // The engine reads the name, the multiplier, the price step, the size limits and the funding figures; the
  // other fields may be absent or in any form without failing the list.
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, name),
      // Gate.io's current contracts carry a "contract_type" of another meaning (a category, "indices") beside
      // "type" ("direct", "inverse"): only "type" is kept.
      ZT_JSON_FIELD(R, contract_type, "type")
          .read_with(zt_exchanges::common::spare<std::string>)
          .default_if_missing(),
      ZT_GATEIO_NUMBER(R, quanto_multiplier),
      ZT_GATEIO_SPARE(R, ref_discount_rate),
      ZT_GATEIO_SPARE(R, maintenance_rate),
      ZT_GATEIO_SPARE(R, mark_type),
      ZT_GATEIO_SPARE(R, last_price),
      ZT_GATEIO_NUMBER(R, mark_price),
      ZT_GATEIO_NUMBER(R, index_price),
      ZT_GATEIO_SPARE(R, funding_rate_indicative),
      ZT_GATEIO_SPARE(R, mark_price_round),
      ZT_GATEIO_SPARE(R, funding_offset),
      ZT_GATEIO_SPARE(R, in_delisting),
      ZT_GATEIO_SPARE(R, risk_limit_base),
      ZT_GATEIO_SPARE(R, interest_rate),
      ZT_GATEIO_NUMBER(R, order_price_round),
      ZT_GATEIO_NUMBER(R, order_size_min),
      ZT_GATEIO_SPARE(R, order_price_deviate),
      ZT_GATEIO_SPARE(R, ref_rebate_rate),
      ZT_GATEIO_SPARE(R, funding_interval),
      ZT_GATEIO_SPARE(R, risk_limit_step),
      ZT_GATEIO_SPARE(R, leverage_min),
      ZT_GATEIO_SPARE(R, leverage_max),
      ZT_GATEIO_SPARE(R, risk_limit_max),
      ZT_GATEIO_SPARE(R, maker_fee_rate),
      ZT_GATEIO_SPARE(R, taker_fee_rate),
      ZT_GATEIO_NUMBER(R, funding_rate),
      ZT_GATEIO_NUMBER(R, order_size_max),
      ZT_JSON_FIELD(R, funding_next_apply),
      ZT_GATEIO_SPARE(R, short_users),
      ZT_GATEIO_SPARE(R, config_change_time),
      ZT_GATEIO_SPARE(R, trade_size),
      ZT_GATEIO_SPARE(R, position_size),
      ZT_GATEIO_SPARE(R, long_users),
      ZT_GATEIO_SPARE(R, funding_impact_value),
      ZT_GATEIO_SPARE(R, orders_limit),
      ZT_GATEIO_SPARE(R, trade_id),
      ZT_GATEIO_SPARE(R, orderbook_id),
      ZT_GATEIO_SPARE(R, enable_bonus),
      ZT_GATEIO_SPARE(R, enable_credit)};
};

// An order record reads by its id, contract, size, price, time in force, reduce-only flags and text, whose numbers
// Gate.io writes as JSON numbers in older replies and as text in its current ones ("id": "299207900263708423"); a
// field the engine does not read (ZT_GATEIO_SPARE) may be absent or in any form without the order being reported
// failed: a filled order reported failed invites a second order.
#define ZT_GL_SPARE_FINISH_TIME(R) \
  ZT_GATEIO_SPARE(R, finish_time).write_with(zt_exchanges::gateio::futures::write_optional_decimal_text)

#define ZT_GL_PLACED_ORDER_FIELDS(R)                                                                           \
  ZT_GATEIO_NUMBER(R, id), ZT_GATEIO_SPARE(R, user), ZT_GATEIO_SPARE(R, create_time), ZT_GL_SPARE_FINISH_TIME(R), \
      ZT_GATEIO_SPARE(R, finish_as), ZT_GATEIO_SPARE(R, order_status).alias("status"),                           \
      ZT_JSON_FIELD(R, contract), ZT_GATEIO_NUMBER(R, size), ZT_GATEIO_SPARE(R, iceberg), ZT_GL_PRICE(R),         \
      ZT_GATEIO_SPARE(R, close), ZT_GATEIO_SPARE(R, is_close), ZT_GATEIO_SPARE(R, reduce_only),                  \
      ZT_JSON_FIELD(R, is_reduce_only), ZT_GATEIO_SPARE(R, is_liq), ZT_JSON_FIELD(R, tif),                       \
      ZT_GATEIO_SPARE(R, left), ZT_GATEIO_SPARE(R, fill_price), ZT_JSON_FIELD(R, text), ZT_GATEIO_SPARE(R, tkfr), \
      ZT_GATEIO_SPARE(R, mkfr), ZT_GATEIO_SPARE(R, refu), ZT_GATEIO_TOLD_TEXT(R, auto_size)

// A cancel reply's "reduce_only" is read; it may be absent.
#define ZT_GL_ORDER_STATE_FIELDS(R)                                                                             \
  ZT_GATEIO_NUMBER(R, id), ZT_GATEIO_SPARE(R, user), ZT_JSON_FIELD(R, contract), ZT_GATEIO_SPARE(R, create_time), \
      ZT_GATEIO_NUMBER(R, size), ZT_GATEIO_SPARE(R, iceberg), ZT_GATEIO_SPARE(R, left), ZT_GL_PRICE(R),          \
      ZT_GATEIO_SPARE(R, fill_price), ZT_GATEIO_SPARE(R, mkfr), ZT_GATEIO_SPARE(R, tkfr), ZT_JSON_FIELD(R, tif),  \
      ZT_GATEIO_SPARE(R, refu), ZT_JSON_FIELD(R, is_reduce_only), ZT_JSON_FIELD(R, reduce_only),                 \
      ZT_GATEIO_SPARE(R, close), ZT_GATEIO_SPARE(R, is_close), ZT_GATEIO_SPARE(R, is_liq),                       \
      ZT_JSON_FIELD(R, text), ZT_GATEIO_SPARE(R, status), ZT_GL_SPARE_FINISH_TIME(R),                            \
      ZT_GATEIO_SPARE(R, finish_as), ZT_GATEIO_TOLD_TEXT(R, auto_size)

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::linear::rest::models::CreateOrderResult> {
  using R = zt_exchanges::gateio::linear::rest::models::CreateOrderResult;
  static constexpr std::string_view name = "CreateOrderResult";
  static constexpr std::tuple fields{ZT_GL_PLACED_ORDER_FIELDS(R)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::linear::rest::models::ReplaceOrderResult> {
  using R = zt_exchanges::gateio::linear::rest::models::ReplaceOrderResult;
  static constexpr std::string_view name = "ReplaceOrderResult";
  static constexpr std::tuple fields{ZT_GL_PLACED_ORDER_FIELDS(R)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::linear::rest::models::CancelOrderResult> {
  using R = zt_exchanges::gateio::linear::rest::models::CancelOrderResult;
  static constexpr std::string_view name = "CancelOrderResult";
  static constexpr std::tuple fields{ZT_GL_ORDER_STATE_FIELDS(R)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::linear::rest::models::GetOrderResult> {
  using R = zt_exchanges::gateio::linear::rest::models::GetOrderResult;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr std::tuple fields{ZT_GL_ORDER_STATE_FIELDS(R)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::linear::rest::models::Position> {
  using R = zt_exchanges::gateio::linear::rest::models::Position;
  static constexpr std::string_view name = "Position";
  static constexpr std::string_view named_by = "contract";
  static constexpr std::string_view sided_by = "mode";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, contract),           ZT_GATEIO_NUMBER(R, entry_price),     ZT_GATEIO_SPARE(R, history_pnl),
      ZT_GATEIO_SPARE(R, history_point),    ZT_GATEIO_SPARE(R, last_close_pnl),   ZT_GATEIO_NUMBER(R, leverage),
      ZT_GATEIO_SPARE(R, leverage_max),     ZT_GATEIO_NUMBER(R, liq_price),       ZT_GATEIO_SPARE(R, maintenance_rate),
      ZT_GATEIO_NUMBER(R, margin),          ZT_JSON_FIELD(R, mode),               ZT_GATEIO_NUMBER(R, realised_pnl),
      ZT_GATEIO_SPARE(R, realised_point),   ZT_GATEIO_SPARE(R, risk_limit),       ZT_GATEIO_NUMBER(R, size),
      ZT_GATEIO_NUMBER(R, unrealised_pnl).default_if_missing(),                   ZT_GATEIO_SPARE(R, user),
      ZT_GATEIO_NUMBER(R, update_time).default_if_missing()};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::linear::rest::models::BalanceInfoResult> {
  using R = zt_exchanges::gateio::linear::rest::models::BalanceInfoResult;
  static constexpr std::string_view name = "BalanceInfoResult";
  static constexpr std::tuple fields{ZT_GATEIO_NUMBER(R, available), ZT_GATEIO_NUMBER(R, freeze),
                                     ZT_GATEIO_SPARE(R, borrowed), ZT_GATEIO_SPARE(R, equity)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::gateio::linear::rest::models::MarginAccountBalanceResultResponse> {
  using R = zt_exchanges::gateio::linear::rest::models::MarginAccountBalanceResultResponse;
  static constexpr std::string_view name = "MarginAccountBalanceResultResponse";
  static constexpr std::tuple fields{ZT_GATEIO_SPARE(R, account_is_locked).alias("locked"),
                                     ZT_JSON_FIELD(R, balances),
                                     ZT_GATEIO_SPARE(R, total_value).alias("total"),
                                     ZT_GATEIO_SPARE(R, borrowed_value).alias("borrowed"),
                                     ZT_GATEIO_SPARE(R, interest_value).alias("interest"),
                                     ZT_GATEIO_SPARE(R, risk_rate).alias("risk"),
                                     ZT_GATEIO_NUMBER(R, total_initial_margin),
                                     ZT_GATEIO_SPARE(R, total_margin_balance),
                                     ZT_GATEIO_NUMBER(R, total_maintenance_margin),
                                     ZT_GATEIO_SPARE(R, total_initial_margin_rate),
                                     ZT_GATEIO_SPARE(R, total_maintenance_margin_rate),
                                     ZT_GATEIO_NUMBER(R, total_available_margin)};
};

#undef ZT_GL_PLACED_ORDER_FIELDS
#undef ZT_GL_ORDER_STATE_FIELDS
#undef ZT_GL_SPARE_FINISH_TIME
#undef ZT_GL_PRICE
