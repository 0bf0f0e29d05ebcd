// The messages of the KuCoin private streams and their unified forms:
// - futures (USDT- and coin-margined alike): the envelope `Response` {type, topic, subject, channelType, userId,
//   data} whose data is a `PositionEvent`: a position change, a mark-price update or a funding settlement, told
//   apart by their members alone (tried in that order). Only a position converts.
// - spot: the envelope `SpotResponse` {type, topic, subject, channelType, data} whose data is a `WalletInfo`,
//   one balance change of one currency.
// Keys are exact; futures payload members also accept their snake_case names.
//
//   auto frame = json::from_str<futures::PositionFrame>(text);
//   auto position = std::get_if<futures::PositionData>(&frame->data);
//   auto unified = futures::into_unified(*position, Exchange::KucoinLinear, symbol_info);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::kucoin::ws::futures {

namespace entities = zt_core::domain::exchanges::entities;

struct PositionData {
  std::string symbol;  // the contract, "XBTUSDTM"
  bool auto_deposit = false;
  double maint_margin_req = 0.0;
  double risk_limit = 0.0;
  double real_leverage = 0.0;
  bool cross_mode = false;
  double delev_percentage = 0.0;
  std::uint64_t opening_timestamp = 0;  // Unix milliseconds
  std::uint64_t current_timestamp = 0;
  double current_qty = 0.0;  // contracts: negative for a short position
  double current_cost = 0.0;
  double current_comm = 0.0;
  double unrealised_cost = 0.0;
  double realised_gross_cost = 0.0;
  double realised_cost = 0.0;
  bool is_open = false;
  double mark_price = 0.0;
  double mark_value = 0.0;
  double pos_cost = 0.0;
  double pos_cross = 0.0;
  double pos_init = 0.0;
  double pos_comm = 0.0;
  double pos_loss = 0.0;
  double pos_margin = 0.0;
  double pos_maint = 0.0;
  double maint_margin = 0.0;
  double realised_gross_pnl = 0.0;
  double realised_pnl = 0.0;
  double unrealised_pnl = 0.0;
  double unrealised_pnl_pcnt = 0.0;
  double unrealised_roe_pcnt = 0.0;
  double avg_entry_price = 0.0;
  double liquidation_price = 0.0;
  double bankrupt_price = 0.0;
  std::string settle_currency;
  std::string change_reason;
  std::optional<double> maintain_margin;
  std::optional<double> leverage;  // the leverage a cross-margin position reports instead of realLeverage

  bool operator==(const PositionData&) const = default;
};

struct MarkPriceData {
  std::string symbol;
  double mark_price = 0.0;
  double mark_value = 0.0;
  double maint_margin = 0.0;
  std::string settle_currency;
  std::string change_reason;
  double unrealised_pnl = 0.0;
  double unrealised_pnl_pcnt = 0.0;
  double unrealised_roe_pcnt = 0.0;
  double delev_percentage = 0.0;
  double real_leverage = 0.0;
  std::uint64_t current_timestamp = 0;

  bool operator==(const MarkPriceData&) const = default;
};

struct FundingSettleData {
  std::string settle_currency;
  std::string change_reason;
  std::uint64_t time = 0;
  double funding_rate = 0.0;
  double funding_fee = 0.0;
  std::uint64_t funding_time = 0;
  double qty = 0.0;
  double mark_price = 0.0;

  bool operator==(const FundingSettleData&) const = default;
};

struct PositionEvent : std::variant<PositionData, MarkPriceData, FundingSettleData> {
  using variant::variant;
};

template <class T>
struct Response {
  std::string resp_type;
  std::string topic;
  std::string subject;
  std::string channel_type;
  std::string user_id;
  T data;

  bool operator==(const Response&) const = default;
};

using PositionFrame = Response<PositionEvent>;
// What the raw position stream carries: a frame whose data is a position change.
using PositionMessage = Response<PositionData>;

// The contract looked up in `symbol_info` ("Symbol XBTUSDTM not found"), its pair with bitcoin named BTC (the
// inverse list's XBT too); quantity the signed count of contracts
// times the contract's multiplier (in exact decimals, the unit the market's orders take: the base asset on
// USDT-margined contracts, USD on coin-margined ones), the side from its sign, the margin mode from cross_mode,
// the leverage realLeverage (a cross-margin position's "leverage", which KuCoin sends in its place), the time the
// position opened. An opening time out of the range of dates fails this position only.
[[nodiscard]] zt_core::Result<entities::UnifiedPosition> into_unified(const PositionData& position,
                                                                      entities::Exchange exchange,
                                                                      const common::SymbolInfoMap& symbol_info);

}  // namespace zt_exchanges::kucoin::ws::futures

namespace zt_exchanges::kucoin::ws::spot {

namespace entities = zt_core::domain::exchanges::entities;

struct WalletInfo {
  std::string currency;
  std::optional<double> total;
  std::optional<double> available;
  std::optional<double> available_change;
  std::optional<double> hold;
  std::optional<double> hold_change;
  std::string relation_event;     // absent: empty
  std::string relation_event_id;  // absent: empty
  std::uint64_t timestamp = 0;    // "time", Unix milliseconds

  bool operator==(const WalletInfo&) const = default;
};

template <class T>
struct Response {
  std::string resp_type;
  std::string topic;
  std::string subject;
  std::string channel_type;
  T data;

  bool operator==(const Response&) const = default;
};

using WalletFrame = Response<WalletInfo>;

// "time": a JSON integer, or the same digits as text, the form KuCoin's balance pushes carry it in.
[[nodiscard]] zt_core::json::Result<std::uint64_t> read_time(zt_core::json::Node node);

// One balance: the currency's total and available amounts (0 when not reported), its held amount as the initial
// margin.
[[nodiscard]] std::vector<entities::UnifiedBalance> into_unified(const WalletInfo& wallet, entities::Exchange exchange);

}  // namespace zt_exchanges::kucoin::ws::spot

// The markets' module names.
namespace zt_exchanges::kucoin::linear::ws::private_::models {
using namespace zt_exchanges::kucoin::ws::futures;
}
namespace zt_exchanges::kucoin::inverse::ws::private_::models {
using namespace zt_exchanges::kucoin::ws::futures;
}
namespace zt_exchanges::kucoin::spot::ws::private_::models {
using namespace zt_exchanges::kucoin::ws::spot;
}

#define ZT_KUCOIN_CAMEL(R, member, camel) ZT_JSON_FIELD(R, member, camel).alias(#member)

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::ws::futures::PositionData> {
  using R = zt_exchanges::kucoin::ws::futures::PositionData;
  static constexpr std::string_view name = "PositionData";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, symbol),
      ZT_KUCOIN_CAMEL(R, auto_deposit, "autoDeposit").default_if_missing(),
      ZT_KUCOIN_CAMEL(R, maint_margin_req, "maintMarginReq").default_if_missing(),
      ZT_KUCOIN_CAMEL(R, risk_limit, "riskLimit").default_if_missing(),
      ZT_KUCOIN_CAMEL(R, real_leverage, "realLeverage").default_if_missing(),
      ZT_KUCOIN_CAMEL(R, cross_mode, "crossMode"),
      ZT_KUCOIN_CAMEL(R, delev_percentage, "delevPercentage"),
      ZT_KUCOIN_CAMEL(R, opening_timestamp, "openingTimestamp"),
      ZT_KUCOIN_CAMEL(R, current_timestamp, "currentTimestamp"),
      ZT_KUCOIN_CAMEL(R, current_qty, "currentQty"),
      ZT_KUCOIN_CAMEL(R, current_cost, "currentCost"),
      ZT_KUCOIN_CAMEL(R, current_comm, "currentComm"),
      ZT_KUCOIN_CAMEL(R, unrealised_cost, "unrealisedCost"),
      ZT_KUCOIN_CAMEL(R, realised_gross_cost, "realisedGrossCost"),
      ZT_KUCOIN_CAMEL(R, realised_cost, "realisedCost"),
      ZT_KUCOIN_CAMEL(R, is_open, "isOpen"),
      ZT_KUCOIN_CAMEL(R, mark_price, "markPrice"),
      ZT_KUCOIN_CAMEL(R, mark_value, "markValue"),
      ZT_KUCOIN_CAMEL(R, pos_cost, "posCost"),
      ZT_KUCOIN_CAMEL(R, pos_cross, "posCross").default_if_missing(),
      ZT_KUCOIN_CAMEL(R, pos_init, "posInit"),
      ZT_KUCOIN_CAMEL(R, pos_comm, "posComm").default_if_missing(),
      ZT_KUCOIN_CAMEL(R, pos_loss, "posLoss").default_if_missing(),
      ZT_KUCOIN_CAMEL(R, pos_margin, "posMargin"),
      ZT_KUCOIN_CAMEL(R, pos_maint, "posMaint").default_if_missing(),
      ZT_KUCOIN_CAMEL(R, maint_margin, "maintMargin").default_if_missing(),
      ZT_KUCOIN_CAMEL(R, realised_gross_pnl, "realisedGrossPnl"),
      ZT_KUCOIN_CAMEL(R, realised_pnl, "realisedPnl"),
      ZT_KUCOIN_CAMEL(R, unrealised_pnl, "unrealisedPnl"),
      ZT_KUCOIN_CAMEL(R, unrealised_pnl_pcnt, "unrealisedPnlPcnt"),
      ZT_KUCOIN_CAMEL(R, unrealised_roe_pcnt, "unrealisedRoePcnt"),
      ZT_KUCOIN_CAMEL(R, avg_entry_price, "avgEntryPrice"),
      ZT_KUCOIN_CAMEL(R, liquidation_price, "liquidationPrice"),
      ZT_KUCOIN_CAMEL(R, bankrupt_price, "bankruptPrice"),
      ZT_KUCOIN_CAMEL(R, settle_currency, "settleCurrency"),
      ZT_KUCOIN_CAMEL(R, change_reason, "changeReason"),
      ZT_KUCOIN_CAMEL(R, maintain_margin, "maintainMargin"),
      ZT_JSON_FIELD(R, leverage)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::ws::futures::MarkPriceData> {
  using R = zt_exchanges::kucoin::ws::futures::MarkPriceData;
  static constexpr std::string_view name = "MarkPriceData";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, symbol),
                                     ZT_KUCOIN_CAMEL(R, mark_price, "markPrice"),
                                     ZT_KUCOIN_CAMEL(R, mark_value, "markValue"),
                                     ZT_KUCOIN_CAMEL(R, maint_margin, "maintMargin"),
                                     ZT_KUCOIN_CAMEL(R, settle_currency, "settleCurrency"),
                                     ZT_KUCOIN_CAMEL(R, change_reason, "changeReason"),
                                     ZT_KUCOIN_CAMEL(R, unrealised_pnl, "unrealisedPnl"),
                                     ZT_KUCOIN_CAMEL(R, unrealised_pnl_pcnt, "unrealisedPnlPcnt"),
                                     ZT_KUCOIN_CAMEL(R, unrealised_roe_pcnt, "unrealisedRoePcnt"),
                                     ZT_KUCOIN_CAMEL(R, delev_percentage, "delevPercentage"),
                                     ZT_KUCOIN_CAMEL(R, real_leverage, "realLeverage"),
                                     ZT_KUCOIN_CAMEL(R, current_timestamp, "currentTimestamp")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::ws::futures::FundingSettleData> {
  using R = zt_exchanges::kucoin::ws::futures::FundingSettleData;
  static constexpr std::string_view name = "FundingSettleData";
  static constexpr std::tuple fields{ZT_KUCOIN_CAMEL(R, settle_currency, "settleCurrency"),
                                     ZT_KUCOIN_CAMEL(R, change_reason, "changeReason"),
                                     ZT_JSON_FIELD(R, time).alias("ts"),
                                     ZT_KUCOIN_CAMEL(R, funding_rate, "fundingRate"),
                                     ZT_KUCOIN_CAMEL(R, funding_fee, "fundingFee"),
                                     ZT_KUCOIN_CAMEL(R, funding_time, "fundingTime"),
                                     ZT_JSON_FIELD(R, qty),
                                     ZT_JSON_FIELD(R, mark_price)};
};

#undef ZT_KUCOIN_CAMEL

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::ws::futures::PositionEvent> {
  static constexpr std::string_view name = "PositionEvent";
  static constexpr zt_core::json::Tagging tagging = zt_core::json::Tagging::untagged();
  static constexpr std::array alternatives{zt_core::json::alt("PositionData"), zt_core::json::alt("MarkPriceData"),
                                           zt_core::json::alt("FundingSettleData")};
};

template <class T>
struct zt_core::json::Describe<zt_exchanges::kucoin::ws::futures::Response<T>> {
  using R = zt_exchanges::kucoin::ws::futures::Response<T>;
  static constexpr std::string_view name = "Response";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, resp_type, "type"), ZT_JSON_FIELD(R, topic),
                                     ZT_JSON_FIELD(R, subject), ZT_JSON_FIELD(R, channel_type, "channelType"),
                                     // Deprecated by KuCoin ("will delete later"): absent reads as empty.
                                     ZT_JSON_FIELD(R, user_id, "userId").default_if_missing(),
                                     ZT_JSON_FIELD(R, data)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::kucoin::ws::spot::WalletInfo> {
  using R = zt_exchanges::kucoin::ws::spot::WalletInfo;
  static constexpr std::string_view name = "WalletInfo";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, currency),
      ZT_JSON_FIELD(R, total)
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .default_if_missing(),
      ZT_JSON_FIELD(R, available)
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .default_if_missing(),
      ZT_JSON_FIELD(R, available_change, "availableChange")
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .default_if_missing(),
      ZT_JSON_FIELD(R, hold)
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .default_if_missing(),
      ZT_JSON_FIELD(R, hold_change, "holdChange")
          .read_with(zt_core::utils::deserializer::string_or_float_opt::deserialize)
          .default_if_missing(),
      ZT_JSON_FIELD(R, relation_event, "relationEvent").default_if_missing(),
      ZT_JSON_FIELD(R, relation_event_id, "relationEventId").default_if_missing(),
      ZT_JSON_FIELD(R, timestamp, "time").read_with(&zt_exchanges::kucoin::ws::spot::read_time)};
};

template <class T>
struct zt_core::json::Describe<zt_exchanges::kucoin::ws::spot::Response<T>> {
  using R = zt_exchanges::kucoin::ws::spot::Response<T>;
  static constexpr std::string_view name = "Response";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, resp_type, "type"), ZT_JSON_FIELD(R, topic),
                                     ZT_JSON_FIELD(R, subject), ZT_JSON_FIELD(R, channel_type, "channelType"),
                                     ZT_JSON_FIELD(R, data)};
};
