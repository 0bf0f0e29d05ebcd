// TraderState: the bookkeeping every trader carries (instrument information, balance and drawdown series, trade
// histories, market snapshots, active orders), with the position routine both traders answer `position` with.
//
//   TraderState state;                                   // nil bot id, BybitLinear, everything empty
//   auto long_short = position(state, pair);             // Result<Position>
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrelia/error.hpp"
#include "kestrelia/trader/active_order.hpp"
#include "kestrelia/trader/market.hpp"
#include "kestrelia/trader/trade.hpp"
#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"
#include "zt_core/domain/exchanges/entities/order_update.hpp"
#include "zt_core/utils/uuid.hpp"

namespace kestrelia::trader {

using zt_core::domain::exchanges::entities::CurrencyPair;
using zt_core::domain::exchanges::entities::Exchange;
using zt_core::domain::exchanges::entities::UnifiedOrderUpdate;
using zt_core::domain::exchanges::entities::UnifiedSymbolInfo;

template <class T>
struct ValueWithTime {
  T value{};
  DateTime timestamp{};

  bool operator==(const ValueWithTime&) const = default;
};

// A market update: equity first, available balance second.
using MarketUpdate = std::pair<ValueWithTime<double>, ValueWithTime<double>>;

// The maps are ordered by pair, so logs and result files list pairs the same way on every run. Everything
// but `active_orders` belongs to the one task that owns the trader; `active_orders` is shared behind its lock.
struct TraderState {
  zt_core::utils::Uuid bot_id{};  // nil
  Exchange exchange = Exchange::BybitLinear;
  std::optional<double> initial_capital;
  std::map<CurrencyPair, UnifiedSymbolInfo> symbol_info;
  std::vector<CurrencyPair> symbols;
  std::vector<ValueWithTime<double>> available_balances;
  std::vector<ValueWithTime<double>> drawdowns;
  // Per pair, in the order of recording. The bookkeeping refuses a pair without an entry: the traders create
  // one (possibly empty) for every pair they trade.
  std::map<CurrencyPair, TradeHistory> trades;
  std::map<CurrencyPair, MarketData> market;
  SharedActiveOrders active_orders = std::make_shared<ActiveOrderList>();  // never shared by two default states
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> tp_sl_orders;  // (tp, sl) ids
  // The filled quantity already recorded per order still filling (keyed by exchange order id, or by client
  // order id where the update has none), so each update records only what is new.
  std::map<std::string, double> recorded_fills;
  // The filled value recorded with it, for the orders whose updates tell one: the next fill's price is what the
  // value grew by over what the quantity grew by.
  std::map<std::string, double> recorded_values;
  // The latest moment the run has reached: the latest close of a candle applied, or a later moment the replay
  // announced (a datasource row's). An order placed now trades only on prices known to come after it. Not part
  // of the described form.
  DateTime clock{};
  // The simulated trader's record, per pair, of the candle under way after the pair's latest close as it forms,
  // once resting orders have traded on it: its close counts what they filled against it, and an order placed
  // meanwhile is placed inside it. Never the pair's candle (`market`). Not part of the described form.
  std::map<CurrencyPair, MarketData> forming;
  // Hedge (a long and a short side per pair) or net bookkeeping: the trader's own setting, fixed when it is built,
  // so that two runtimes of one process each keep the books their configuration asks for. Not part of the
  // described form.
  bool hedge_mode = false;
};

// The pair's position from its trade history: zero halves without trades; in hedge mode (state.hedge_mode) the
// long and the short side; in net mode the net position on the half of its side. An error for a pair without a trade history and
// for a history whose arithmetic fails.
[[nodiscard]] Result<Position> position(const TraderState& state, const CurrencyPair& symbol);

// The contract of OrderTypeIdentifier for order updates: true only for a non-reduce-only Limit order, and then
// for Created and PartiallyFilled when `active_orders` follows its client order id, for
// PartiallyFilledCancelled, Filled and Cancelled when it does not; false for every other status.
[[nodiscard]] bool is_active_order(const UnifiedOrderUpdate& update, const TraderState& state);

}  // namespace kestrelia::trader

template <class T>
struct zt_core::json::Describe<kestrelia::trader::ValueWithTime<T>> {
  using V = kestrelia::trader::ValueWithTime<T>;
  static constexpr std::string_view name = "ValueWithTime";
  static constexpr std::tuple fields{field("value", &V::value), field("timestamp", &V::timestamp)};
};

template <>
struct zt_core::json::Describe<kestrelia::trader::TraderState> {
  using T = kestrelia::trader::TraderState;
  static constexpr std::string_view name = "TraderState";
  static constexpr std::tuple fields{field("bot_id", &T::bot_id),
                                     field("exchange", &T::exchange),
                                     field("initial_capital", &T::initial_capital),
                                     field("symbol_info", &T::symbol_info),
                                     field("symbols", &T::symbols),
                                     field("available_balances", &T::available_balances),
                                     field("drawdowns", &T::drawdowns),
                                     field("trades", &T::trades),
                                     field("market", &T::market),
                                     field("active_orders", &T::active_orders),
                                     field("tp_sl_orders", &T::tp_sl_orders),
                                     field("recorded_fills", &T::recorded_fills),
                                     field("recorded_values", &T::recorded_values)};
};
