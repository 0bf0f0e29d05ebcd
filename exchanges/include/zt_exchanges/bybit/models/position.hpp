// Bybit positions in their two shapes: `PositionInfo`, an entry of GET /v5/position/list, and `Position`, an
// entry of the private stream's "position" topic. A key may arrive under an alias ("positionIdx", "avgPrice",
// "liqPrice", …); sending both spellings is a duplicate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/json/model.hpp"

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

}  // namespace zt_exchanges::bybit::models

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::Position> {
  using R = zt_exchanges::bybit::models::Position;
  static constexpr auto kOptNumber = zt_core::utils::deserializer::string_or_float_opt::deserialize;
  static constexpr auto kDecimal = zt_core::utils::deserializer::de_str<double>;
  static constexpr auto kBlankDecimal = zt_core::utils::deserializer::de_str_accept_blank<double>;
  static constexpr auto kInteger = zt_core::utils::deserializer::de_str<std::uint64_t>;
  static constexpr std::string_view name = "Position";
  // The optional members the stream may leave out are defaults in the array form too, except "category".
  static constexpr std::tuple fields{
      json::field("positionIndex", &R::position_index).alias("positionIdx"),
      json::field("tradeMode", &R::trade_mode),
      json::field("riskId", &R::risk_id),
      json::field("riskLimitValue", &R::risk_limit_value).read_with(kOptNumber).default_if_missing(),
      json::field("symbol", &R::symbol),
      json::field("side", &R::side),
      json::field("size", &R::size).read_with(kDecimal),
      json::field("entryPrice", &R::entry_price).read_with(kDecimal),
      json::field("markPrice", &R::mark_price).read_with(kDecimal),
      json::field("leverage", &R::leverage).read_with(kOptNumber).default_if_missing(),
      json::field("positionValue", &R::position_value).read_with(kDecimal),
      json::field("positionBalance", &R::position_balance).read_with(kOptNumber).default_if_missing(),
      json::field("autoAddMargin", &R::auto_add_margin).default_if_missing(),
      json::field("positionIm", &R::position_im).alias("positionIM").read_with(kBlankDecimal),
      json::field("positionMm", &R::position_mm).alias("positionMM").read_with(kBlankDecimal),
      json::field("takeProfit", &R::take_profit).read_with(kOptNumber).default_if_missing(),
      json::field("stopLoss", &R::stop_loss).read_with(kOptNumber).default_if_missing(),
      json::field("trailingStop", &R::trailing_stop).read_with(kOptNumber).default_if_missing(),
      json::field("unrealisedPnl", &R::unrealised_pnl).read_with(kDecimal),
      json::field("cumRealisedPnl", &R::cum_realised_pnl).read_with(kDecimal),
      json::field("createdTime", &R::created_time).read_with(kInteger),
      json::field("updatedTime", &R::updated_time).read_with(kInteger),
      json::field("tpslMode", &R::tpsl_mode),
      json::field("liquidationPrice", &R::liquidation_price).alias("liqPrice").read_with(kOptNumber)
          .default_if_missing(),
      json::field("bankruptcyPrice", &R::bankruptcy_price).alias("bustPrice").read_with(kOptNumber)
          .default_if_missing(),
      json::field("category", &R::category),
      json::field("positionStatus", &R::position_status)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::PositionInfo> {
  using R = zt_exchanges::bybit::models::PositionInfo;
  static constexpr auto kBlankDecimal = zt_core::utils::deserializer::de_str_accept_blank<double>;
  static constexpr auto kBlankInteger = zt_core::utils::deserializer::de_str_accept_blank<std::uint64_t>;
  static constexpr std::string_view name = "PositionInfo";
  static constexpr std::tuple fields{
      json::field("positionIndex", &R::position_index).alias("positionIdx"),
      json::field("tradeMode", &R::trade_mode),
      json::field("riskId", &R::risk_id),
      json::field("riskLimitValue", &R::risk_limit_value).read_with(kBlankDecimal),
      json::field("symbol", &R::symbol),
      json::field("side", &R::side),
      json::field("size", &R::size).read_with(zt_core::utils::deserializer::de_str<double>),
      json::field("markPrice", &R::mark_price).read_with(kBlankDecimal),
      json::field("averageEntryPrice", &R::average_entry_price).alias("avgPrice").read_with(kBlankDecimal),
      json::field("leverage", &R::leverage).read_with(kBlankDecimal),
      json::field("positionValue", &R::position_value).read_with(kBlankDecimal),
      json::field("autoAddMargin", &R::auto_add_margin),
      json::field("positionIm", &R::position_im).alias("positionIM").read_with(kBlankDecimal),
      json::field("positionMm", &R::position_mm).alias("positionMM").read_with(kBlankDecimal),
      json::field("takeProfit", &R::take_profit).read_with(kBlankDecimal),
      json::field("stopLoss", &R::stop_loss).read_with(kBlankDecimal),
      json::field("trailingStop", &R::trailing_stop).read_with(kBlankDecimal),
      json::field("unrealisedPnl", &R::unrealised_pnl).read_with(kBlankDecimal),
      json::field("cumRealisedPnl", &R::cum_realised_pnl).read_with(kBlankDecimal),
      json::field("createdTime", &R::created_time).read_with(kBlankInteger),
      json::field("updatedTime", &R::updated_time).read_with(kBlankInteger),
      json::field("tpslMode", &R::tpsl_mode),
      json::field("liquidationPrice", &R::liquidation_price).alias("liqPrice").read_with(kBlankDecimal),
      json::field("bankruptcyPrice", &R::bankruptcy_price).alias("bustPrice").read_with(kBlankDecimal),
      json::field("positionStatus", &R::position_status)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::bybit::models::GetPositionResult> {
  using R = zt_exchanges::bybit::models::GetPositionResult;
  static constexpr std::string_view name = "GetPositionResult";
  static constexpr std::tuple fields{json::field("category", &R::category), json::field("list", &R::list),
                                     json::field("nextPageCursor", &R::next_page_cursor)};
};
