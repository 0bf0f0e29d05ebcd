// The frames of OKX's private "positions" channel and their unified form. A push is
// {"arg":{"channel","instType","instId","uid"},"data":[Position…]}; a position has 52 fields, numbers as text.
// The swaps (linear and inverse) and the options read one record; each market converts it its own way. A push's
// positions are read one by one: one that does not read is kept aside in its list's `unread`
// (zt_core::json::Records), named by its "instId", and the others read.
//
//   auto frame = json::from_str<ws_models::PositionFrame>(text);
//   auto position = ws_models::into_unified(frame->data[0], Exchange::OkxLinear, symbols);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/records.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::okx::ws_models {

namespace entities = zt_core::domain::exchanges::entities;

struct PrivateResponseArg {
  std::string topic;                  // "channel"
  std::optional<std::string> market;  // "instType"
  std::optional<std::string> symbol;  // "instId"
  std::string uid;                    // left out of some of OKX's documented pushes

  bool operator==(const PrivateResponseArg&) const = default;
};

template <class T>
struct PrivateWsResponse {
  PrivateResponseArg arg;
  // "snapshot": a page of every open position, pushed on subscription and regularly ("Positions channel");
  // "event_update": what changed. Absent from older pushes: a change.
  std::optional<std::string> event_type;
  // Of a snapshot: its page's number, from 1, and whether it is the last; a snapshot without either is on one page
  // (client::listener::PageNumbers says what a page with one of them is).
  std::optional<std::uint64_t> cur_page;
  std::optional<bool> last_page;
  T data;

  bool operator==(const PrivateWsResponse&) const = default;
};

// A close order attached to a position; its keys are the field names themselves.
struct CloseOrderAlgo {
  std::optional<std::string> algo_id;
  std::optional<std::string> sl_trigger_px;
  std::optional<std::string> sl_trigger_px_type;
  std::optional<std::string> tp_trigger_px;
  std::optional<std::string> tp_trigger_px_type;
  std::optional<std::string> close_fraction;

  bool operator==(const CloseOrderAlgo&) const = default;
};

// One position of the push. OKX leaves a number blank where it does not apply ("liqPx" under cross margin,
// "availPos" in net mode, "lever" of an option seller, "tradeId" of a position opened by a transfer), and its
// documented pushes leave out the deprecated balances and the fields a mode lacks: such a number reads as absent,
// and every key but the side, instrument, margin mode, size and times may be left out.
struct Position {
  std::string pos_side;
  std::string inst_type;
  std::string mgn_mode;
  double pos_qty = 0.0;  // contracts, signed in net mode
  std::string base_bal;
  std::string quote_bal;
  std::string base_borrowed;
  std::string base_interest;
  std::string quote_borrowed;
  std::string quote_interest;
  std::optional<std::string> pos_ccy;
  std::optional<double> avail_pos;
  std::optional<double> avg_price;
  std::optional<double> upl;
  std::optional<double> upl_ratio;
  std::optional<double> upl_ratio_last_px;
  std::string inst_id;
  std::optional<double> lever;
  std::string pending_close_ord_liab_val;
  std::optional<double> liq_price;
  std::optional<double> mark_price;
  std::optional<double> index_price;
  std::optional<double> imr;
  std::optional<double> margin;
  std::string mgn_ratio;
  std::optional<double> mmr;
  std::optional<std::string> liab;
  std::optional<std::string> liab_ccy;
  std::string interest;
  std::optional<std::uint64_t> trade_id;
  std::optional<double> notional_usd;
  std::optional<std::string> opt_val;
  std::optional<std::uint64_t> adl;
  std::string biz_ref_id;
  std::string biz_ref_type;
  std::string ccy;
  std::optional<double> last;
  std::optional<double> usd_price;
  std::optional<std::string> delta_bs;
  std::optional<std::string> delta_pa;
  std::optional<std::string> gamma_bs;
  std::optional<std::string> gamma_pa;
  std::optional<std::string> theta_bs;
  std::optional<std::string> theta_pa;
  std::optional<std::string> vega_bs;
  std::optional<std::string> vega_pa;
  std::string spot_in_use_amt;
  std::string spot_in_use_ccy;
  std::optional<std::vector<CloseOrderAlgo>> close_order_algo;
  std::uint64_t c_time = 0;
  std::uint64_t u_time = 0;  // Unix milliseconds
  std::uint64_t p_time = 0;

  bool operator==(const Position&) const = default;
};

using PositionFrame = PrivateWsResponse<zt_core::json::Records<Position>>;

// The swap position as a unified one: the instrument looked up in `symbols` ("Cannot find symbol info for <id>
// in exchange <exchange's text>"), quantity pos × the contract value with its sign (in exact decimals: coins on
// linear swaps, USD on inverse ones, the unit the market's orders take), the side from "net" (by the sign),
// "long" or "short" (any other side only for an empty position: Closed; "net" with pos 0 too), the margin from
// "cross" or "isolated", leverage lever or 1, liquidation price liqPx or 0, initial margin the margin mode's field
// (imr for cross, margin for isolated) or 0, and an absent entry price, profit
// or value as 0. A uTime no date can hold fails too, as does an instrument without a contract value.
[[nodiscard]] zt_core::Result<entities::UnifiedPosition> into_unified(const Position& position,
                                                                      entities::Exchange exchange,
                                                                      const common::SymbolInfoMap& symbols);

}  // namespace zt_exchanges::okx::ws_models

namespace zt_exchanges::okx::option::ws::private_::models {

namespace entities = zt_core::domain::exchanges::entities;
using ws_models::CloseOrderAlgo;
using ws_models::PrivateResponseArg;
using ws_models::PrivateWsResponse;

using ws_models::Position;
using ws_models::PositionFrame;

// The option position as a unified one: as the swaps' (same lookup, side, margin, leverage, liquidation price and
// time), but quantity |pos| × the contract multiplier in exact decimals, initial margin the margin mode's field
// (as the swaps') or quantity × avgPx ÷ leverage; and with the instrument's option information the symbol's quote
// names the option: "USD-240329-500-C".
[[nodiscard]] zt_core::Result<entities::UnifiedPosition> into_unified(const Position& position,
                                                                      entities::Exchange exchange,
                                                                      const common::SymbolInfoMap& symbols);

}  // namespace zt_exchanges::okx::option::ws::private_::models

template <>
struct zt_core::json::Describe<zt_exchanges::okx::ws_models::PrivateResponseArg> {
  using R = zt_exchanges::okx::ws_models::PrivateResponseArg;
  static constexpr std::string_view name = "PrivateResponseArg";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, topic, "channel"), ZT_JSON_FIELD(R, market, "instType"),
                                     ZT_JSON_FIELD(R, symbol, "instId"), ZT_JSON_FIELD(R, uid).default_if_missing()};
};

template <class T>
struct zt_core::json::Describe<zt_exchanges::okx::ws_models::PrivateWsResponse<T>> {
  using R = zt_exchanges::okx::ws_models::PrivateWsResponse<T>;
  static constexpr std::string_view name = "PrivateWsResponse";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, arg), ZT_JSON_FIELD(R, event_type, "eventType"),
                                     ZT_JSON_FIELD(R, cur_page, "curPage"), ZT_JSON_FIELD(R, last_page, "lastPage"),
                                     ZT_JSON_FIELD(R, data)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::okx::ws_models::CloseOrderAlgo> {
  using R = zt_exchanges::okx::ws_models::CloseOrderAlgo;
  static constexpr std::string_view name = "CloseOrderAlgo";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, algo_id),           ZT_JSON_FIELD(R, sl_trigger_px),
                                     ZT_JSON_FIELD(R, sl_trigger_px_type), ZT_JSON_FIELD(R, tp_trigger_px),
                                     ZT_JSON_FIELD(R, tp_trigger_px_type), ZT_JSON_FIELD(R, close_fraction)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::okx::ws_models::Position> {
  using R = zt_exchanges::okx::ws_models::Position;
  static constexpr std::string_view name = "Position";
  static constexpr std::string_view named_by = "instId";
  static constexpr std::string_view sided_by = "posSide";
  static constexpr auto kFloat = &zt_core::utils::deserializer::de_str<double>;
  static constexpr auto kUnsigned = &zt_core::utils::deserializer::de_str<std::uint64_t>;
  static constexpr auto kNumber = &zt_core::utils::deserializer::de_str_accept_blank<double>;
  static constexpr auto kCount = &zt_core::utils::deserializer::de_str_accept_blank<std::uint64_t>;
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, pos_side, "posSide"),
      ZT_JSON_FIELD(R, inst_type, "instType"),
      ZT_JSON_FIELD(R, mgn_mode, "mgnMode"),
      ZT_JSON_FIELD(R, pos_qty, "posQty").alias("pos").read_with(kFloat),
      ZT_JSON_FIELD(R, base_bal, "baseBal").default_if_missing(),
      ZT_JSON_FIELD(R, quote_bal, "quoteBal").default_if_missing(),
      ZT_JSON_FIELD(R, base_borrowed, "baseBorrowed").default_if_missing(),
      ZT_JSON_FIELD(R, base_interest, "baseInterest").default_if_missing(),
      ZT_JSON_FIELD(R, quote_borrowed, "quoteBorrowed").default_if_missing(),
      ZT_JSON_FIELD(R, quote_interest, "quoteInterest").default_if_missing(),
      ZT_JSON_FIELD(R, pos_ccy, "posCcy"),
      ZT_JSON_FIELD(R, avail_pos, "availPos").read_with(kNumber).default_if_missing(),
      ZT_JSON_FIELD(R, avg_price, "avgPrice").alias("avgPx").read_with(kNumber).default_if_missing(),
      ZT_JSON_FIELD(R, upl).read_with(kNumber).default_if_missing(),
      ZT_JSON_FIELD(R, upl_ratio, "uplRatio").read_with(kNumber).default_if_missing(),
      ZT_JSON_FIELD(R, upl_ratio_last_px, "uplRatioLastPx").read_with(kNumber).default_if_missing(),
      ZT_JSON_FIELD(R, inst_id, "instId"),
      ZT_JSON_FIELD(R, lever).read_with(kNumber).default_if_missing(),
      ZT_JSON_FIELD(R, pending_close_ord_liab_val, "pendingCloseOrdLiabVal").default_if_missing(),
      ZT_JSON_FIELD(R, liq_price, "liqPrice").alias("liqPx").read_with(kNumber).default_if_missing(),
      ZT_JSON_FIELD(R, mark_price, "markPrice").alias("markPx").read_with(kNumber).default_if_missing(),
      ZT_JSON_FIELD(R, index_price, "indexPrice").alias("idxPx").read_with(kNumber).default_if_missing(),
      ZT_JSON_FIELD(R, imr).read_with(kNumber).default_if_missing(),
      ZT_JSON_FIELD(R, margin).read_with(kNumber).default_if_missing(),
      ZT_JSON_FIELD(R, mgn_ratio, "mgnRatio").default_if_missing(),
      ZT_JSON_FIELD(R, mmr).read_with(kNumber).default_if_missing(),
      ZT_JSON_FIELD(R, liab),
      ZT_JSON_FIELD(R, liab_ccy, "liabCcy"),
      ZT_JSON_FIELD(R, interest).default_if_missing(),
      ZT_JSON_FIELD(R, trade_id, "tradeId").read_with(kCount).default_if_missing(),
      ZT_JSON_FIELD(R, notional_usd, "notionalUsd").read_with(kNumber).default_if_missing(),
      ZT_JSON_FIELD(R, opt_val, "optVal"),
      ZT_JSON_FIELD(R, adl).read_with(kCount).default_if_missing(),
      ZT_JSON_FIELD(R, biz_ref_id, "bizRefId").default_if_missing(),
      ZT_JSON_FIELD(R, biz_ref_type, "bizRefType").default_if_missing(),
      ZT_JSON_FIELD(R, ccy).default_if_missing(),
      ZT_JSON_FIELD(R, last).read_with(kNumber).default_if_missing(),
      ZT_JSON_FIELD(R, usd_price, "usdPrice").alias("usdPx").read_with(kNumber).default_if_missing(),
      ZT_JSON_FIELD(R, delta_bs, "deltaBs").alias("deltaBS"),
      ZT_JSON_FIELD(R, delta_pa, "deltaPa").alias("deltaPA"),
      ZT_JSON_FIELD(R, gamma_bs, "gammaBs").alias("gammaBS"),
      ZT_JSON_FIELD(R, gamma_pa, "gammaPa").alias("gammaPA"),
      ZT_JSON_FIELD(R, theta_bs, "thetaBs").alias("thetaBS"),
      ZT_JSON_FIELD(R, theta_pa, "thetaPa").alias("thetaPA"),
      ZT_JSON_FIELD(R, vega_bs, "vegaBs").alias("vegaBS"),
      ZT_JSON_FIELD(R, vega_pa, "vegaPa").alias("vegaPA"),
      ZT_JSON_FIELD(R, spot_in_use_amt, "spotInUseAmt").default_if_missing(),
      ZT_JSON_FIELD(R, spot_in_use_ccy, "spotInUseCcy").default_if_missing(),
      ZT_JSON_FIELD(R, close_order_algo, "closeOrderAlgo"),
      ZT_JSON_FIELD(R, c_time, "cTime").read_with(kUnsigned),
      ZT_JSON_FIELD(R, u_time, "uTime").read_with(kUnsigned),
      ZT_JSON_FIELD(R, p_time, "pTime").read_with(kUnsigned)};
};
