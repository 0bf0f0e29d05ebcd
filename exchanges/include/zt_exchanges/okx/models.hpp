// The reply records every OKX market reads, and their conversions into unified records:
// - `Response<T>`, the envelope {"code", "msg", "data"} (also read under its own names "ret_code", "ret_msg",
//   "result", which its writer uses, so a cached instrument list reads back);
// - `SymbolInfoResult`, the 28-field instrument record of "/api/v5/public/instruments";
// - the acknowledgement pairs of placing, amending and cancelling orders (single and batch twins: the same
//   fields, their own names in reader errors), each with the entry's own "sCode" and "sMsg";
// - `GetOrderResult` (40 fields), `GetBalanceResult` with `BalanceDetailsResult`, `MarkPriceData`,
//   `FundingRateData`.
// Every field is read under its own snake-case name or OKX's camelCase key; numbers OKX sends as text are read
// leniently. The conversions take the market, so each OKX market is a row over the same records.
//
//   auto reply = zt_core::json::from_str<Response<GetOrderResult>>(body);
//   auto orders = open_orders_into_unified(std::move(*reply), Exchange::OkxLinear);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/funding_rate.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_request.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/records.hpp"
#include "zt_core/utils/deserializer.hpp"
#include "zt_exchanges/common/batch.hpp"
#include "zt_exchanges/common/json_text.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::okx::models {

namespace entities = zt_core::domain::exchanges::entities;
using entities::Exchange;
using entities::UnifiedOrder;
using zt_core::domain::exchanges::common::ExchangeError;

// `List` is zt_core::json::Records<T> for a list read record by record (InstrumentList).
template <class T, class List = std::vector<T>>
struct Response {
  std::int64_t ret_code = 0;
  std::optional<std::string> ret_msg;
  List result;
  bool operator==(const Response&) const = default;
};

struct SymbolInfoResult {
  std::string instrument_type;
  std::string instrument_id;
  std::string underlying;
  std::string instrument_family;
  std::string category;
  std::string base_currency;
  std::string quote_currency;
  std::string settle_currency;
  double contract_value = 0;
  double contract_multiplier = 0;
  std::string contract_value_currency;
  std::string option_type;
  std::string strike_price;
  std::string listing_time;
  std::string expiry_time;
  std::string leverage;
  double tick_size = 0;
  double lot_size = 0;
  double min_size = 0;
  std::string contract_type;
  std::string alias;
  std::string state;
  double max_limit_size = 0;
  double max_market_size = 0;
  std::string max_twap_size;
  std::string max_iceberg_size;
  std::string max_trigger_size;
  std::string max_stop_size;
  // Bitwise for the floats, so a NaN read back from the cache compares equal to the NaN written.
  bool operator==(const SymbolInfoResult& other) const;
};

// Placement acknowledgements: "sCode" and "sMsg" are read too, so an entry OKX refused is seen as refused.
struct CreateOrderResult {
  std::string order_id;
  std::string order_link_id;
  std::optional<std::string> tag;
  std::optional<std::string> s_code;
  std::optional<std::string> s_msg;
  bool operator==(const CreateOrderResult&) const = default;
};
struct CreateBatchOrderResult {
  std::string order_id;
  std::string order_link_id;
  std::optional<std::string> tag;
  std::optional<std::string> s_code;
  std::optional<std::string> s_msg;
  bool operator==(const CreateBatchOrderResult&) const = default;
};

struct ReplaceOrderResult {
  std::string order_id;
  std::string order_link_id;
  std::string request_id;
  std::string s_code;
  std::string s_msg;
  bool operator==(const ReplaceOrderResult&) const = default;
};
struct ReplaceBatchOrderResult {
  std::string order_id;
  std::string order_link_id;
  std::string request_id;
  std::string s_code;
  std::string s_msg;
  bool operator==(const ReplaceBatchOrderResult&) const = default;
};

// OKX's per-entry "sCode" and "sMsg" land in `code` and `msg`.
struct CancelOrderResult {
  std::string order_id;
  std::string order_link_id;
  std::string code;
  std::string msg;
  bool operator==(const CancelOrderResult&) const = default;
};
struct CancelBatchOrderResult {
  std::string order_id;
  std::string order_link_id;
  std::string code;
  std::string msg;
  bool operator==(const CancelBatchOrderResult&) const = default;
};

// One pending order. Only price, size, side and the reduce-only flag are interpreted; the rest stays as sent.
struct GetOrderResult {
  std::string instrument_type;
  std::string instrument_id;
  std::string target_currency;
  std::string currency;
  std::string order_id;
  std::string order_link_id;
  std::string tag;
  double price = 0;
  double size = 0;
  std::string pnl;
  std::string order_type;
  entities::OrderSide side = entities::OrderSide::Buy;
  std::string position_side;
  std::string trade_mode;
  std::string accumulated_filled_size;
  std::string filled_price;
  std::string trade_id;
  std::string filled_size;
  std::string filled_time;
  std::string average_price;
  std::string state;
  std::string lever;
  std::string tp_trigger_price;
  std::string tp_trigger_price_type;
  std::string tp_order_price;
  std::string sl_trigger_price;
  std::string sl_trigger_price_type;
  std::string sl_order_price;
  std::string fee_currency;
  std::string fee;
  std::string rebate_currency;
  std::string source;
  std::string rebate;
  std::string category;
  bool reduce_only = false;
  std::string cancel_source;
  std::string cancel_source_reason;
  std::string quick_margin_type;
  std::string update_time;
  std::string create_time;
  bool operator==(const GetOrderResult&) const = default;
};

struct BalanceDetailsResult {
  std::string currency;
  std::string equity;
  std::optional<double> cash_balance;  // blank: none
  std::string update_time;
  std::string isolated_equity;
  std::string available_equity;
  std::string discount_equity;
  // Blank in the multi-currency and portfolio margin modes, which report "availEq" instead (OKX's documented
  // balance replies and account pushes).
  std::optional<double> available_balance;
  std::string frozen_balance;
  std::string order_frozen;
  std::string _liability;
  std::string unrealised_pnl;
  std::string unrealised_pnl_liability;
  std::string cross_liability;
  std::string isolated_liability;
  std::string margin_ratio;
  std::string interest;
  std::string twap;
  std::string max_loan;
  std::string equity_usd;
  std::string notional_leverage;
  std::string strategy_equity;
  std::string isolated_unrealised_pnl;
  std::string spot_in_use_amount;
  bool operator==(const BalanceDetailsResult&) const = default;
};

struct GetBalanceResult {
  std::string updated_time;
  std::string total_equity;
  std::string isolated_equity;
  std::string adjusted_equity;
  std::string order_frozen;
  std::string initial_margin_requirement;
  std::string maintenance_margin_requirement;
  std::string margin_ratio;
  std::string notional_usd;
  // Read currency by currency: one that does not read (a figure that is no number) never hides the others.
  zt_core::json::Records<BalanceDetailsResult> details;
  bool operator==(const GetBalanceResult&) const = default;
};

struct MarkPriceData {
  std::string inst_type;
  std::string inst_id;
  double mark_price = 0;
  std::uint64_t timestamp = 0;  // Unix milliseconds
  bool operator==(const MarkPriceData&) const = default;
};

struct FundingRateData {
  std::string inst_type;
  std::string inst_id;
  double funding_rate = 0;
  std::uint64_t funding_time = 0;  // Unix milliseconds
  // Blank since OKX settles at the current period's rate ("method" "current_period", its documented reply).
  std::optional<double> next_funding_rate;
  std::uint64_t next_funding_time = 0;
  bool operator==(const FundingRateData&) const = default;
};

// ---- conversions ---------------------------------------------------------------------------------------------

// Instrument id to unified record, for OkxSpot (base and quote currencies), OkxLinear (contract-value currency
// over settle currency) and OkxInverse (the reverse); "Unsupported exchange: OkxOption" for any other market
// with a non-empty list. A later instrument replaces an earlier one of the same id. A contract value or tick
// size without a decimal form (beyond 7.9e28) fails the conversion.
// GET /api/v5/public/instruments, read instrument by instrument: one that does not read is left out.
template <class T>
using InstrumentList = Response<T, zt_core::json::Records<T>>;

[[nodiscard]] zt_core::Result<common::SymbolInfoMap> into_unified(const InstrumentList<SymbolInfoResult>& reply,
                                                                  Exchange exchange);

// The acknowledged order, completed from the request that was sent.
[[nodiscard]] UnifiedOrder<CreateOrderResult> into_unified(const CreateOrderResult& entry,
                                                           const entities::OrderRequest& request, Exchange exchange);
[[nodiscard]] UnifiedOrder<ReplaceOrderResult> into_unified(const ReplaceOrderResult& entry,
                                                            const entities::ReplaceOrderRequest& request,
                                                            Exchange exchange);
// The ids alone (cancellations and batch entries): symbol, side, prices and flags stay absent.
template <class Ack>
[[nodiscard]] UnifiedOrder<Ack> ids_into_unified(const Ack& entry, Exchange exchange) {
  return UnifiedOrder<Ack>{.exchange_order_id = entities::ExchangeOrderId{entry.order_id},
                           .client_order_id = entities::ClientOrderId{entry.order_link_id},
                           .exchange = exchange,
                           .orig = entry};
}

// The per-entry outcome of an acknowledgement: nothing when OKX accepted it (an absent placement code counts as
// accepted: the top-level code already did), else the error its "sCode" stands for, with its "sMsg".
[[nodiscard]] std::optional<ExchangeError> entry_error(
    const CreateOrderResult& entry);
[[nodiscard]] std::optional<ExchangeError> entry_error(
    const CreateBatchOrderResult& entry);
[[nodiscard]] std::optional<ExchangeError> entry_error(
    const ReplaceOrderResult& entry);
[[nodiscard]] std::optional<ExchangeError> entry_error(
    const ReplaceBatchOrderResult& entry);
[[nodiscard]] std::optional<ExchangeError> entry_error(
    const CancelOrderResult& entry);
[[nodiscard]] std::optional<ExchangeError> entry_error(
    const CancelBatchOrderResult& entry);

// A batch reply settled against the entries sent (`sent`, their ids): each answered entry by its "ordId" or
// "clOrdId" (by place where it echoes neither), done, failed with OKX's code and text, or not known where the code
// is one OKX documents as of unknown outcome (50004), as a single call's is.
template <class Ack>
[[nodiscard]] common::BatchOutcome<UnifiedOrder<Ack>> batch_outcome(const std::vector<common::EntryIds>& sent,
                                                                    const Response<Ack>& reply, Exchange exchange) {
  std::vector<common::Answered<UnifiedOrder<Ack>>> answered;
  answered.reserve(reply.result.size());
  for (const Ack& entry : reply.result) {
    common::EntryIds ids{entry.order_id, entry.order_link_id};
    if (auto error = entry_error(entry))
      answered.push_back(common::Answered<UnifiedOrder<Ack>>::error(std::move(ids), std::move(*error)));
    else
      answered.push_back(
          common::Answered<UnifiedOrder<Ack>>::accepted(std::move(ids), ids_into_unified(entry, exchange)));
  }
  return common::settle(sent, std::move(answered));
}

// One unified order per pending order, in reply order; the type and time in force come from "ordType".
[[nodiscard]] std::vector<UnifiedOrder<GetOrderResult>> into_unified(Response<GetOrderResult> reply,
                                                                     Exchange exchange);
// One balance per currency detail of every account entry, in reply order: the wallet "cashBal", the available
// "availBal", or "availEq" where that is blank (0 where neither reads); a detail that did not read is left out,
// warned of through `unread`.
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(Response<GetBalanceResult> reply,
                                                                 Exchange exchange,
                                                                 const common::Unconverted& unread);
// The funding rate of `record`'s instrument, which must be in `symbols` ("cannot find symbol info for symbol:
// BTC-USDT-SWAP"), with the given mark price.
[[nodiscard]] zt_core::Result<entities::UnifiedFundingRate> into_unified(const FundingRateData& record,
                                                                         const common::SymbolInfoMap& symbols,
                                                                         double mark_price, Exchange exchange);

}  // namespace zt_exchanges::okx::models

// ---- field tables --------------------------------------------------------------------------------------------

namespace zt_exchanges::okx::models::detail {
// ret_code written as its decimal text, which the lenient reader takes back.
void write_code_text(const std::int64_t& value, zt_core::json::Writer& w);
using N = common::TextNumber;

template <class R>
struct PlacementFields {
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, order_id).alias("ordId"),
      ZT_JSON_FIELD(R, order_link_id).alias("clOrdId"),
      ZT_JSON_FIELD(R, tag),
      ZT_JSON_FIELD(R, s_code).alias("sCode"),
      ZT_JSON_FIELD(R, s_msg).alias("sMsg")};
};
template <class R>
struct AmendFields {
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, order_id).alias("ordId"),
      ZT_JSON_FIELD(R, order_link_id).alias("clOrdId"),
      ZT_JSON_FIELD(R, request_id).alias("reqId"),
      ZT_JSON_FIELD(R, s_code).alias("sCode"),
      ZT_JSON_FIELD(R, s_msg).alias("sMsg")};
};
template <class R>
struct CancelFields {
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, order_id).alias("ordId"),
      ZT_JSON_FIELD(R, order_link_id).alias("clOrdId"),
      ZT_JSON_FIELD(R, code).alias("sCode"),
      ZT_JSON_FIELD(R, msg).alias("sMsg")};
};
}  // namespace zt_exchanges::okx::models::detail

template <class T, class List>
struct zt_core::json::Describe<zt_exchanges::okx::models::Response<T, List>> {
  using R = zt_exchanges::okx::models::Response<T, List>;
  static constexpr std::string_view name = "Response";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, ret_code)
          .alias("code")
          .read_with(zt_core::utils::deserializer::string_or_i64::deserialize)
          .write_with(zt_exchanges::okx::models::detail::write_code_text),
      ZT_JSON_FIELD(R, ret_msg).alias("msg"),
      ZT_JSON_FIELD(R, result).alias("data")};
};

#define ZT_OKX_ACK(Record, Fields)                                                                    \
  template <>                                                                                         \
  struct zt_core::json::Describe<zt_exchanges::okx::models::Record>                                   \
      : zt_exchanges::okx::models::detail::Fields<zt_exchanges::okx::models::Record> {                \
    static constexpr std::string_view name = #Record;                                                 \
  };
ZT_OKX_ACK(CreateOrderResult, PlacementFields)
ZT_OKX_ACK(CreateBatchOrderResult, PlacementFields)
ZT_OKX_ACK(ReplaceOrderResult, AmendFields)
ZT_OKX_ACK(ReplaceBatchOrderResult, AmendFields)
ZT_OKX_ACK(CancelOrderResult, CancelFields)
ZT_OKX_ACK(CancelBatchOrderResult, CancelFields)
#undef ZT_OKX_ACK

template <>
struct zt_core::json::Describe<zt_exchanges::okx::models::SymbolInfoResult> {
  using R = zt_exchanges::okx::models::SymbolInfoResult;
  using N = zt_exchanges::okx::models::detail::N;
  static constexpr std::string_view name = "SymbolInfoResult";
  static constexpr std::string_view named_by = "instrument_id";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, instrument_type).alias("instType"),
      ZT_JSON_FIELD(R, instrument_id).alias("instId"),
      ZT_JSON_FIELD(R, underlying).alias("uly"),
      ZT_JSON_FIELD(R, instrument_family).alias("instFamily"),
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, base_currency).alias("baseCcy"),
      ZT_JSON_FIELD(R, quote_currency).alias("quoteCcy"),
      ZT_JSON_FIELD(R, settle_currency).alias("settleCcy"),
      N::f64(ZT_JSON_FIELD(R, contract_value).alias("ctVal")),
      N::f64(ZT_JSON_FIELD(R, contract_multiplier).alias("ctMult")),
      ZT_JSON_FIELD(R, contract_value_currency).alias("ctValCcy"),
      ZT_JSON_FIELD(R, option_type).alias("optType"),
      ZT_JSON_FIELD(R, strike_price).alias("stk"),
      ZT_JSON_FIELD(R, listing_time).alias("listTime"),
      ZT_JSON_FIELD(R, expiry_time).alias("expTime"),
      ZT_JSON_FIELD(R, leverage).alias("lever"),
      N::f64(ZT_JSON_FIELD(R, tick_size).alias("tickSz")),
      N::f64(ZT_JSON_FIELD(R, lot_size).alias("lotSz")),
      N::f64(ZT_JSON_FIELD(R, min_size).alias("minSz")),
      ZT_JSON_FIELD(R, contract_type).alias("ctType"),
      ZT_JSON_FIELD(R, alias),
      ZT_JSON_FIELD(R, state),
      N::f64(ZT_JSON_FIELD(R, max_limit_size).alias("maxLmtSz")),
      N::f64(ZT_JSON_FIELD(R, max_market_size).alias("maxMktSz")),
      ZT_JSON_FIELD(R, max_twap_size).alias("maxTwapSz"),
      ZT_JSON_FIELD(R, max_iceberg_size).alias("maxIcebergSz"),
      ZT_JSON_FIELD(R, max_trigger_size).alias("maxTriggerSz"),
      ZT_JSON_FIELD(R, max_stop_size).alias("maxStopSz")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::okx::models::GetOrderResult> {
  using R = zt_exchanges::okx::models::GetOrderResult;
  static constexpr auto kFloat = zt_core::utils::deserializer::string_or_float::deserialize;
  static constexpr std::string_view name = "GetOrderResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, instrument_type).alias("instType"),
      ZT_JSON_FIELD(R, instrument_id).alias("instId"),
      ZT_JSON_FIELD(R, target_currency).alias("tgtCcy"),
      ZT_JSON_FIELD(R, currency).alias("ccy"),
      ZT_JSON_FIELD(R, order_id).alias("ordId"),
      ZT_JSON_FIELD(R, order_link_id).alias("clOrdId"),
      ZT_JSON_FIELD(R, tag),
      ZT_JSON_FIELD(R, price).alias("px").read_with(kFloat),
      ZT_JSON_FIELD(R, size).alias("sz").read_with(kFloat),
      ZT_JSON_FIELD(R, pnl),
      ZT_JSON_FIELD(R, order_type).alias("ordType"),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, position_side).alias("posSide"),
      ZT_JSON_FIELD(R, trade_mode).alias("tdMode"),
      ZT_JSON_FIELD(R, accumulated_filled_size).alias("accFillSz"),
      ZT_JSON_FIELD(R, filled_price).alias("fillPx"),
      ZT_JSON_FIELD(R, trade_id).alias("tradeId"),
      ZT_JSON_FIELD(R, filled_size).alias("fillSz"),
      ZT_JSON_FIELD(R, filled_time).alias("fillTime"),
      ZT_JSON_FIELD(R, average_price).alias("avgPx"),
      ZT_JSON_FIELD(R, state),
      ZT_JSON_FIELD(R, lever),
      ZT_JSON_FIELD(R, tp_trigger_price).alias("tpTriggerPx"),
      ZT_JSON_FIELD(R, tp_trigger_price_type).alias("tpTriggerPxType"),
      ZT_JSON_FIELD(R, tp_order_price).alias("tpOrdPx"),
      ZT_JSON_FIELD(R, sl_trigger_price).alias("slTriggerPx"),
      ZT_JSON_FIELD(R, sl_trigger_price_type).alias("slTriggerPxType"),
      ZT_JSON_FIELD(R, sl_order_price).alias("slOrdPx"),
      ZT_JSON_FIELD(R, fee_currency).alias("feeCcy"),
      ZT_JSON_FIELD(R, fee),
      ZT_JSON_FIELD(R, rebate_currency).alias("rebateCcy"),
      ZT_JSON_FIELD(R, source),
      ZT_JSON_FIELD(R, rebate),
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, reduce_only).alias("reduceOnly").read_with(
          zt_core::utils::deserializer::string_or_bool::deserialize),
      ZT_JSON_FIELD(R, cancel_source).alias("cancelSource"),
      ZT_JSON_FIELD(R, cancel_source_reason).alias("cancelSourceReason"),
      ZT_JSON_FIELD(R, quick_margin_type).alias("quickMgnType"),
      ZT_JSON_FIELD(R, update_time).alias("uTime"),
      ZT_JSON_FIELD(R, create_time).alias("cTime")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::okx::models::BalanceDetailsResult> {
  using R = zt_exchanges::okx::models::BalanceDetailsResult;
  static constexpr auto kBlankOrFloat = zt_core::utils::deserializer::string_or_float_opt::deserialize;
  static constexpr std::string_view name = "BalanceDetailsResult";
  static constexpr std::string_view named_by = "currency";  // "ccy" as sent
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, currency).alias("ccy"),
      ZT_JSON_FIELD(R, equity).alias("eq"),
      ZT_JSON_FIELD(R, cash_balance).alias("cashBal").read_with(kBlankOrFloat),
      ZT_JSON_FIELD(R, update_time).alias("uTime"),
      ZT_JSON_FIELD(R, isolated_equity).alias("isoEq"),
      ZT_JSON_FIELD(R, available_equity).alias("availEq"),
      ZT_JSON_FIELD(R, discount_equity).alias("disEq"),
      ZT_JSON_FIELD(R, available_balance).alias("availBal").read_with(kBlankOrFloat),
      ZT_JSON_FIELD(R, frozen_balance).alias("frozenBal"),
      ZT_JSON_FIELD(R, order_frozen).alias("ordFrozen"),
      ZT_JSON_FIELD(R, _liability).alias("liab"),
      ZT_JSON_FIELD(R, unrealised_pnl).alias("upl"),
      ZT_JSON_FIELD(R, unrealised_pnl_liability).alias("uplLiab"),
      ZT_JSON_FIELD(R, cross_liability).alias("crossLiab"),
      ZT_JSON_FIELD(R, isolated_liability).alias("isoLiab"),
      ZT_JSON_FIELD(R, margin_ratio).alias("mgnRatio"),
      ZT_JSON_FIELD(R, interest),
      ZT_JSON_FIELD(R, twap),
      ZT_JSON_FIELD(R, max_loan).alias("maxLoan"),
      ZT_JSON_FIELD(R, equity_usd).alias("eqUsd"),
      ZT_JSON_FIELD(R, notional_leverage).alias("notionalLever"),
      ZT_JSON_FIELD(R, strategy_equity).alias("stgyEq"),
      ZT_JSON_FIELD(R, isolated_unrealised_pnl).alias("isoUpl"),
      ZT_JSON_FIELD(R, spot_in_use_amount).alias("spotInUseAmt")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::okx::models::GetBalanceResult> {
  using R = zt_exchanges::okx::models::GetBalanceResult;
  static constexpr std::string_view name = "GetBalanceResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, updated_time).alias("uTime"),
      ZT_JSON_FIELD(R, total_equity).alias("totalEq"),
      ZT_JSON_FIELD(R, isolated_equity).alias("isoEq"),
      ZT_JSON_FIELD(R, adjusted_equity).alias("adjEq"),
      ZT_JSON_FIELD(R, order_frozen).alias("ordFroz"),
      ZT_JSON_FIELD(R, initial_margin_requirement).alias("imr"),
      ZT_JSON_FIELD(R, maintenance_margin_requirement).alias("mmr"),
      ZT_JSON_FIELD(R, margin_ratio).alias("mgnRatio"),
      ZT_JSON_FIELD(R, notional_usd).alias("notionalUsd"),
      ZT_JSON_FIELD(R, details)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::okx::models::MarkPriceData> {
  using R = zt_exchanges::okx::models::MarkPriceData;
  static constexpr std::string_view name = "MarkPriceData";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, inst_type).alias("instType"),
      ZT_JSON_FIELD(R, inst_id).alias("instId"),
      ZT_JSON_FIELD(R, mark_price).alias("markPx").read_with(
          zt_core::utils::deserializer::string_or_float::deserialize),
      ZT_JSON_FIELD(R, timestamp).alias("ts").read_with(
          zt_core::utils::deserializer::string_or_u64::deserialize)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::okx::models::FundingRateData> {
  using R = zt_exchanges::okx::models::FundingRateData;
  static constexpr auto kFloat = zt_core::utils::deserializer::string_or_float::deserialize;
  static constexpr auto kU64 = zt_core::utils::deserializer::string_or_u64::deserialize;
  static constexpr std::string_view name = "FundingRateData";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, inst_type).alias("instType"),
      ZT_JSON_FIELD(R, inst_id).alias("instId"),
      ZT_JSON_FIELD(R, funding_rate).alias("fundingRate").read_with(kFloat),
      ZT_JSON_FIELD(R, funding_time).alias("fundingTime").read_with(kU64),
      ZT_JSON_FIELD(R, next_funding_rate)
          .alias("nextFundingRate")
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .default_if_missing(),
      ZT_JSON_FIELD(R, next_funding_time).alias("nextFundingTime").read_with(kU64)};
};
