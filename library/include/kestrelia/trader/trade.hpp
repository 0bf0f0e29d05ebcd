// Trades (the fills a trader records per pair) and the position they add up to. A position is never stored:
// condense_trades folds the history in exact decimal arithmetic, each float entering as its shortest text and
// each intermediate result going back to a float at once, as one net position or as a long and a short side.
//
//   auto condensed = condense_trades(history);  // Result<optional<vector<Trade>>>: [net] or [long, short]
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kestrelia/error.hpp"
#include "zt_core/domain/exchanges/entities/json_fields.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/json/describe.hpp"
#include "zt_core/utils/time.hpp"

namespace kestrelia::trader {

using zt_core::domain::exchanges::entities::OrderSide;
using zt_core::utils::time::DateTime;

enum class TradeType : std::uint8_t { Open, Close };

struct Trade {
  double quantity = 0.0;  // a magnitude; the side gives the direction
  OrderSide side = OrderSide::Buy;
  double entry_price = 0.0;
  DateTime entry_time{};
  TradeType trade_type = TradeType::Open;

  bool operator==(const Trade&) const = default;
};

struct PositionData {
  double quantity = 0.0;
  double avg_price = 0.0;

  bool operator==(const PositionData&) const = default;
};

// The trader's position of one pair. In net mode one of the two sides is zero.
struct Position {
  PositionData long_side;   // "long" in the debug form
  PositionData short_side;  // "short" in the debug form

  bool operator==(const Position&) const = default;
};

// Absent for an empty history. Otherwise, in net mode, one trade: the net quantity, its average entry price, the
// time of the latest trade, its side and type Open; in hedge mode two trades, long (Buy) then short (Sell), each
// with its side's quantity and average, stamped `now`. A single trade in net mode comes back unchanged. Trades
// are folded in time order (a stable sort, so equal times keep their history order). A Close larger than the
// side it closes leaves that side flat; the excess never moves to the other side. An error only for a quantity
// or price without a decimal form (NaN, infinite, beyond 2^96) or a decimal overflow.
[[nodiscard]] Result<std::optional<std::vector<Trade>>> condense_trades(std::vector<Trade> trades, bool hedge_mode,
                                                                        DateTime now);
// The same in the process's mode (HEDGE_MODE) at the current time.
[[nodiscard]] Result<std::optional<std::vector<Trade>>> condense_trades(std::vector<Trade> trades);

}  // namespace kestrelia::trader

template <>
struct zt_core::json::Describe<kestrelia::trader::TradeType> {
  static constexpr std::string_view name = "TradeType";
  static constexpr std::array variants{variant(kestrelia::trader::TradeType::Open, "Open"),
                                       variant(kestrelia::trader::TradeType::Close, "Close")};
};

template <>
struct zt_core::json::Describe<kestrelia::trader::Trade> {
  using T = kestrelia::trader::Trade;
  static constexpr std::string_view name = "Trade";
  static constexpr std::tuple fields{field("quantity", &T::quantity), field("side", &T::side),
                                     field("entry_price", &T::entry_price), field("entry_time", &T::entry_time),
                                     field("trade_type", &T::trade_type)};
};

template <>
struct zt_core::json::Describe<kestrelia::trader::PositionData> {
  using T = kestrelia::trader::PositionData;
  static constexpr std::string_view name = "PositionData";
  static constexpr std::tuple fields{field("quantity", &T::quantity), field("avg_price", &T::avg_price)};
};

template <>
struct zt_core::json::Describe<kestrelia::trader::Position> {
  using T = kestrelia::trader::Position;
  static constexpr std::string_view name = "Position";
  static constexpr std::tuple fields{field("long", &T::long_side), field("short", &T::short_side)};
};
