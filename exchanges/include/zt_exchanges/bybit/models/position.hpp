// Bybit positions in their two shapes: `PositionInfo`, an entry of GET /v5/position/list, and `Position`, an
// entry of the private stream's "position" topic. A key may arrive under an alias ("positionIdx", "avgPrice",
// "liqPrice", …); sending both spellings is a duplicate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/records.hpp"
#include "zt_exchanges/common/symbol_info.hpp"

namespace zt_exchanges::bybit::models {

// An entry of the "position" topic.
struct Position {
  std::uint8_t position_index = 0;  // 0 one-way, 1 hedge buy side, 2 hedge sell side
  std::uint8_t trade_mode = 0;      // 0 cross margin, 1 isolated
  std::uint64_t risk_id = 0;
  std::optional<double> risk_limit_value;
  std::string symbol;
  std::string side;  // "Buy", "Sell", "" or "None" when flat
  double size = 0;
  double entry_price = 0;
  double mark_price = 0;
  std::optional<double> leverage;
  double position_value = 0;
  std::optional<double> position_balance;
  std::optional<std::uint8_t> auto_add_margin;
  std::optional<double> position_im;
  std::optional<double> position_mm;
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
  std::optional<double> trailing_stop;
  double unrealised_pnl = 0;
  double cum_realised_pnl = 0;
  std::uint64_t created_time = 0;  // Unix milliseconds
  std::uint64_t updated_time = 0;  // Unix milliseconds
  std::string tpsl_mode;
  std::optional<double> liquidation_price;
  std::optional<double> bankruptcy_price;
  std::optional<std::string> category;
  std::string position_status;
  bool operator==(const Position&) const = default;
};

// An entry of GET /v5/position/list.
struct PositionInfo {
  std::uint8_t position_index = 0;
  std::uint8_t trade_mode = 0;
  std::uint64_t risk_id = 0;
  std::optional<double> risk_limit_value;
  std::string symbol;
  std::string side;
  double size = 0;
  std::optional<double> mark_price;
  std::optional<double> average_entry_price;
  std::optional<double> leverage;
  std::optional<double> position_value;
  std::optional<std::uint8_t> auto_add_margin;
  std::optional<double> position_im;
  std::optional<double> position_mm;
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
  std::optional<double> trailing_stop;
  std::optional<double> unrealised_pnl;
  std::optional<double> cum_realised_pnl;
  std::optional<std::uint64_t> created_time;  // Unix milliseconds
  std::optional<std::uint64_t> updated_time;  // Unix milliseconds
  std::string tpsl_mode;
  std::optional<double> liquidation_price;
  std::optional<double> bankruptcy_price;
  std::optional<std::string> position_status;
  bool operator==(const PositionInfo&) const = default;
};

struct GetPositionResult {
  std::string category;
  std::vector<PositionInfo> list;
  std::string next_page_cursor;
  bool operator==(const GetPositionResult&) const = default;
};

// The same page read record by record, for a stream's read-back: a position that does not read is kept aside,
// named by its "symbol", and the page's others are read.
struct PositionRecordsPage {
  std::string category;
  zt_core::json::Records<PositionInfo> list;
  std::string next_page_cursor;
  bool operator==(const PositionRecordsPage&) const = default;
};

// The position with the pair of its symbol information. The side comes from "positionIdx" and "side" (0 is
// one-way, 1 and 2 hedge mode; an empty or "None" side is Closed), the margin from "tradeMode" (0 cross, 1
// isolated); other values fail with "invalid position index: N" or "invalid trade mode: N". A missing leverage
// counts as 1. On BybitOption the pair's quote names the option ("5JAN24-40000-C").
[[nodiscard]] zt_core::Result<zt_core::domain::exchanges::entities::UnifiedPosition> into_unified(
    const Position& position, zt_core::domain::exchanges::entities::Exchange exchange,
    const common::SymbolInfoMap& symbols);
// As above for the REST record, whose pair is the symbol information's own on every market; blank amounts
// count as 0.
[[nodiscard]] zt_core::Result<zt_core::domain::exchanges::entities::UnifiedPosition> into_unified(
    const PositionInfo& position, zt_core::domain::exchanges::entities::Exchange exchange,
    const common::SymbolInfoMap& symbols);

}  // namespace zt_exchanges::bybit::models

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::Position> {
  using R = zt_exchanges::bybit::models::Position;
  static constexpr auto kOptNumber = zt_core::utils::deserializer::string_or_float_opt::deserialize;
  static constexpr auto kDecimal = zt_core::utils::deserializer::de_str<double>;
  static constexpr auto kBlankDecimal = zt_core::utils::deserializer::de_str_accept_blank<double>;
  static constexpr auto kInteger = zt_core::utils::deserializer::de_str<std::uint64_t>;
  static constexpr std::string_view name = "Position";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::string_view sided_by = "positionIndex";
  // The optional members the stream may leave out are defaults in the array form too, except "category".
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, position_index, "positionIndex").alias("positionIdx"),
      ZT_JSON_FIELD(R, trade_mode, "tradeMode"),
      ZT_JSON_FIELD(R, risk_id, "riskId"),
      ZT_JSON_FIELD(R, risk_limit_value, "riskLimitValue").read_with(kOptNumber).default_if_missing(),
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, size).read_with(kDecimal),
      ZT_JSON_FIELD(R, entry_price, "entryPrice").read_with(kDecimal),
      ZT_JSON_FIELD(R, mark_price, "markPrice").read_with(kDecimal),
      ZT_JSON_FIELD(R, leverage).read_with(kOptNumber).default_if_missing(),
      ZT_JSON_FIELD(R, position_value, "positionValue").read_with(kDecimal),
      ZT_JSON_FIELD(R, position_balance, "positionBalance").read_with(kOptNumber).default_if_missing(),
      ZT_JSON_FIELD(R, auto_add_margin, "autoAddMargin").default_if_missing(),
      ZT_JSON_FIELD(R, position_im, "positionIm").alias("positionIM").read_with(kBlankDecimal),
      ZT_JSON_FIELD(R, position_mm, "positionMm").alias("positionMM").read_with(kBlankDecimal),
      ZT_JSON_FIELD(R, take_profit, "takeProfit").read_with(kOptNumber).default_if_missing(),
      ZT_JSON_FIELD(R, stop_loss, "stopLoss").read_with(kOptNumber).default_if_missing(),
      ZT_JSON_FIELD(R, trailing_stop, "trailingStop").read_with(kOptNumber).default_if_missing(),
      ZT_JSON_FIELD(R, unrealised_pnl, "unrealisedPnl").read_with(kDecimal),
      ZT_JSON_FIELD(R, cum_realised_pnl, "cumRealisedPnl").read_with(kDecimal),
      ZT_JSON_FIELD(R, created_time, "createdTime").read_with(kInteger),
      ZT_JSON_FIELD(R, updated_time, "updatedTime").read_with(kInteger),
      ZT_JSON_FIELD(R, tpsl_mode, "tpslMode"),
      ZT_JSON_FIELD(R, liquidation_price, "liquidationPrice")
          .alias("liqPrice")
          .read_with(kOptNumber)
          .default_if_missing(),
      ZT_JSON_FIELD(R, bankruptcy_price, "bankruptcyPrice")
          .alias("bustPrice")
          .read_with(kOptNumber)
          .default_if_missing(),
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, position_status, "positionStatus")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::PositionInfo> {
  using R = zt_exchanges::bybit::models::PositionInfo;
  static constexpr auto kBlankDecimal = zt_core::utils::deserializer::de_str_accept_blank<double>;
  static constexpr auto kBlankInteger = zt_core::utils::deserializer::de_str_accept_blank<std::uint64_t>;
  static constexpr std::string_view name = "PositionInfo";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::string_view sided_by = "positionIndex";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, position_index, "positionIndex").alias("positionIdx"),
      ZT_JSON_FIELD(R, trade_mode, "tradeMode"),
      ZT_JSON_FIELD(R, risk_id, "riskId"),
      ZT_JSON_FIELD(R, risk_limit_value, "riskLimitValue").read_with(kBlankDecimal),
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, size).read_with(zt_core::utils::deserializer::de_str<double>),
      ZT_JSON_FIELD(R, mark_price, "markPrice").read_with(kBlankDecimal),
      ZT_JSON_FIELD(R, average_entry_price, "averageEntryPrice").alias("avgPrice").read_with(kBlankDecimal),
      ZT_JSON_FIELD(R, leverage).read_with(kBlankDecimal),
      ZT_JSON_FIELD(R, position_value, "positionValue").read_with(kBlankDecimal),
      ZT_JSON_FIELD(R, auto_add_margin, "autoAddMargin"),
      ZT_JSON_FIELD(R, position_im, "positionIm").alias("positionIM").read_with(kBlankDecimal),
      ZT_JSON_FIELD(R, position_mm, "positionMm").alias("positionMM").read_with(kBlankDecimal),
      ZT_JSON_FIELD(R, take_profit, "takeProfit").read_with(kBlankDecimal),
      ZT_JSON_FIELD(R, stop_loss, "stopLoss").read_with(kBlankDecimal),
      ZT_JSON_FIELD(R, trailing_stop, "trailingStop").read_with(kBlankDecimal),
      ZT_JSON_FIELD(R, unrealised_pnl, "unrealisedPnl").read_with(kBlankDecimal),
      ZT_JSON_FIELD(R, cum_realised_pnl, "cumRealisedPnl").read_with(kBlankDecimal),
      ZT_JSON_FIELD(R, created_time, "createdTime").read_with(kBlankInteger),
      ZT_JSON_FIELD(R, updated_time, "updatedTime").read_with(kBlankInteger),
      ZT_JSON_FIELD(R, tpsl_mode, "tpslMode"),
      ZT_JSON_FIELD(R, liquidation_price, "liquidationPrice").alias("liqPrice").read_with(kBlankDecimal),
      ZT_JSON_FIELD(R, bankruptcy_price, "bankruptcyPrice").alias("bustPrice").read_with(kBlankDecimal),
      ZT_JSON_FIELD(R, position_status, "positionStatus")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetPositionResult> {
  using R = zt_exchanges::bybit::models::GetPositionResult;
  static constexpr std::string_view name = "GetPositionResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, list),
      ZT_JSON_FIELD(R, next_page_cursor, "nextPageCursor")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::PositionRecordsPage> {
  using R = zt_exchanges::bybit::models::PositionRecordsPage;
  static constexpr std::string_view name = "GetPositionResult";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, list),
      ZT_JSON_FIELD(R, next_page_cursor, "nextPageCursor")};
};
