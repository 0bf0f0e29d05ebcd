// Trades (the fills a trader records per pair) and the position they add up to. A position is never stored:
// condense_trades folds the history in exact decimal arithmetic, each float entering as its shortest text and
// each intermediate result going back to a float at once, as one net position or as a long and a short side.
//
//   auto condensed = condense_trades(history, hedge_mode, now);  // Result<optional<vector<Trade>>>: [net] or [long, short]
//
// A trader's own histories are TradeHistory objects, which fold each trade once as it arrives, so a position
// read costs the same after a hundred trades as after a hundred thousand.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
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

// The state of one fold (net or hedge) over the first `count` trades of a history in time order.
struct TradeFold {
  std::size_t count = 0;
  DateTime latest{};  // the time of the last trade folded, the latest so far
  double first_quantity = 0.0;   // net: the position; hedge: the long side
  double first_average = 0.0;
  double second_quantity = 0.0;  // hedge: the short side
  double second_average = 0.0;
  OrderSide side = OrderSide::Buy;  // net: the position's side
};

// A pair's trades in the order of recording. It only grows (or is cleared), so the position it adds up to is
// kept folded up to the last trade seen and extended by the new ones on the next read; a trade that is older
// than one already folded (which would sort before it) makes the next read fold the whole history again.
class TradeHistory {
 public:
  using value_type = Trade;
  using const_iterator = std::vector<Trade>::const_iterator;
  using iterator = const_iterator;

  TradeHistory() = default;
  TradeHistory(std::vector<Trade> trades) : trades_{std::move(trades)} {}  // NOLINT: a history is its trades
  TradeHistory(std::initializer_list<Trade> trades) : trades_{trades} {}

  const std::vector<Trade>& trades() const noexcept { return trades_; }
  operator const std::vector<Trade>&() const noexcept { return trades_; }  // NOLINT

  void push_back(Trade trade) { trades_.push_back(std::move(trade)); }
  void pop_back() {
    trades_.pop_back();
    net_ = TradeFold{};
    hedge_ = TradeFold{};
  }
  void clear() noexcept {
    trades_.clear();
    net_ = TradeFold{};
    hedge_ = TradeFold{};
  }

  std::size_t size() const noexcept { return trades_.size(); }
  bool empty() const noexcept { return trades_.empty(); }
  const_iterator begin() const noexcept { return trades_.begin(); }
  const_iterator end() const noexcept { return trades_.end(); }
  const Trade& front() const { return trades_.front(); }
  const Trade& back() const { return trades_.back(); }
  const Trade& operator[](std::size_t i) const { return trades_[i]; }
  const Trade& at(std::size_t i) const { return trades_.at(i); }

  // What condense_trades(trades(), hedge_mode, now) gives, from the kept fold.
  [[nodiscard]] Result<std::optional<std::vector<Trade>>> condensed(bool hedge_mode, DateTime now) const;
  // The same at the current time.
  [[nodiscard]] Result<std::optional<std::vector<Trade>>> condensed(bool hedge_mode) const;

  friend bool operator==(const TradeHistory& a, const TradeHistory& b) { return a.trades_ == b.trades_; }
  friend bool operator==(const TradeHistory& a, const std::vector<Trade>& b) { return a.trades_ == b; }

 private:
  std::vector<Trade> trades_;
  mutable TradeFold net_;
  mutable TradeFold hedge_;
};

}  // namespace kestrelia::trader

// A history reads, writes and prints as its list of trades.
template <>
struct zt_core::json::Codec<kestrelia::trader::TradeHistory> {
  static zt_core::json::Result<kestrelia::trader::TradeHistory> read(zt_core::json::Node node);
  static void write(const kestrelia::trader::TradeHistory& history, zt_core::json::Writer& w);
  static void debug(const kestrelia::trader::TradeHistory& history, std::string& out);
};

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
