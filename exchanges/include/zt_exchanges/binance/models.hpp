// The Binance replies more than one connector reads, with their conversions to unified records:
// - `PositionRisk`, one entry of the futures position-risk reply (GET /fapi/v2/positionRisk, /dapi/v1/positionRisk);
// - `OrderBookSnapshot`, the depth reply of /fapi/v1/depth and /api/v3/depth;
// - the account-update event of the futures user-data stream (`AccountUpdateEvent`), read only.
// Decimals arrive as JSON strings; a key may come under its alias, and both spellings in one object are a
// duplicate. Conversions are pure and fail with a message, never with a partial record.
//
//   auto risks = zt_core::json::from_str<std::vector<PositionRisk>>(response.content);
//   auto positions = positions_into_unified(std::move(*risks), Exchange::BinanceLinear, symbol_info, kLogTarget);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_book.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/records.hpp"
#include "zt_exchanges/client/listed.hpp"
#include "zt_exchanges/common/symbol_info.hpp"
#include "zt_exchanges/common/unconverted.hpp"

namespace zt_exchanges::binance::models {

namespace entities = zt_core::domain::exchanges::entities;

// Long and Short are the two legs of a hedge-mode position, Both a one-way position.
enum class EventPositionSide : std::uint8_t { Both, Long, Short };

struct PositionRisk {
  double entry_price = 0;
  std::string margin_type;  // "cross" or "isolated"
  bool is_auto_add_margin = false;
  double isolated_margin = 0;
  std::string leverage;  // kept as sent; the conversion reads it
  double liquidation_price = 0;
  double mark_price = 0;
  std::optional<double> max_notional_value;
  double position_amount = 0;  // signed
  std::string symbol;
  double unrealized_profit = 0;
  EventPositionSide position_side = EventPositionSide::Both;
  std::optional<double> notional;
  std::optional<double> notional_value;  // COIN-M: signed, in the settlement coin
  std::optional<double> isolated_wallet;
  std::uint64_t update_time = 0;  // Unix milliseconds

  // The position of the map entry named by `symbol` (exact match). The quantity is the absolute amount; the
  // sign lives in the side: a zero amount is Closed, LONG and SHORT are the hedge legs whatever the sign, BOTH
  // goes by the sign. Fails with "Symbol <s> not found", the leverage's parse message, "Unable to determine
  // position side" (NaN amount, BOTH) or "Unknown margin type: <text>", checked in that order.
  // A COIN-M position (BinanceInverse) counts contracts and reports its money in the settlement coin: its value
  // is Binance's "notionalValue" (unsigned), its initial margin the isolated margin Binance holds for an isolated
  // position, else that value over the leverage. USD-M money is in the quote asset: quantity × entry price.
  [[nodiscard]] zt_core::Result<entities::UnifiedPosition> into_unified(entities::Exchange exchange,
                                                              const common::SymbolInfoMap& symbols) const;
  bool operator==(const PositionRisk&) const = default;
};

// A depth level: a JSON array of two decimal strings, price then quantity.
struct Level {
  double price = 0;
  double quantity = 0;
  bool operator==(const Level&) const = default;
};

struct OrderBookSnapshot {
  std::uint64_t last_update_id = 0;
  std::uint64_t message_output_time = 0;  // Unix milliseconds; 0 when absent (spot)
  std::uint64_t transaction_time = 0;     // Unix milliseconds; 0 when absent (spot)
  // The exchange's symbol text. The callers set it before converting: the spot reply has none.
  std::optional<std::string> symbol;
  std::optional<std::string> pair;
  std::vector<Level> bids;
  std::vector<Level> asks;

  // The book of the map entry named by `symbol`, levels in the reply's order, stamped with the transaction
  // time (the epoch when there was none). Fails with "Symbol not found", also for a snapshot without symbol.
  [[nodiscard]] zt_core::Result<entities::UnifiedOrderBook> into_unified(entities::Exchange exchange,
                                                               const common::SymbolInfoMap& symbols) const;
  bool operator==(const OrderBookSnapshot&) const = default;
};

// Every position with a non-zero amount (of either sign; NaN is converted), in order. A position of a symbol
// `symbols` does not hold (listed since the client loaded them, or delisted) is left out with a warning under
// `log_target`, so it never hides the others; any other conversion error is the result and no position is
// returned.
[[nodiscard]] zt_core::Result<std::vector<entities::UnifiedPosition>> positions_into_unified(
    std::vector<PositionRisk> positions, entities::Exchange exchange, const common::SymbolInfoMap& symbols,
    std::string_view log_target);
// Every position of the list, flat ones included, as a stream that reads the list on every update keeps it: by its
// "positionSide" (LONG and SHORT the hedge sides), at its "updateTime", as Binance's whole list. A position that
// did not read is left out through `unread`, one of a symbol `symbols` does not hold or that does not convert
// through `unknown` (each warns of a symbol once), each by its symbol and side; a flat one that does not convert
// is dropped, as it holds nothing.
[[nodiscard]] zt_exchanges::client::listener::Listing<entities::UnifiedPosition> listed_positions(
    const zt_core::json::Records<PositionRisk>& positions, entities::Exchange exchange,
    const common::SymbolInfoMap& symbols, const common::Unconverted& unread, const common::Unconverted& unknown);

// ---- the account-update event of the futures user-data stream -----------------------------------------------

struct EventBalance {
  std::string asset;
  double wallet_balance = 0;
  double cross_wallet_balance = 0;
  double balance_change = 0;
  bool operator==(const EventBalance&) const = default;
};

struct EventPosition {
  std::string symbol;
  double position_amount = 0;
  double entry_price = 0;
  double accumulated_realized = 0;
  double unrealized_pnl = 0;
  std::string margin_type;  // free text
  double isolated_wallet = 0;
  EventPositionSide position_side = EventPositionSide::Both;
  bool operator==(const EventPosition&) const = default;
};

// Its balances and positions are read one by one: one that does not read is kept aside in its list's `unread`,
// named by its asset or symbol, and the others read.
struct AccountUpdateDataEvent {
  std::string reason;
  zt_core::json::Records<EventBalance> balances;
  zt_core::json::Records<EventPosition> positions;
  bool operator==(const AccountUpdateDataEvent&) const = default;
};

struct AccountUpdateEvent {
  std::string event_type;  // as sent; never compared
  std::uint64_t event_time = 0;
  AccountUpdateDataEvent data;
  bool operator==(const AccountUpdateEvent&) const = default;
};

// One text frame of the user-data stream as an account update. Every member is required at every level, so
// another kind of event (only "e" and "E", say) fails, whatever its "e" says; but a balance or position that does
// not read is only left in its list's `unread`.
[[nodiscard]] zt_core::json::Result<AccountUpdateEvent> read_account_update(std::string_view frame);

// "EventPosition { symbol: \"BTCUSDT\", position_amount: 0.5, …, position_side: Long }"; a list as "[a, b]".
[[nodiscard]] std::string to_text(const EventPosition& position);
[[nodiscard]] std::string to_text(const std::vector<EventPosition>& positions);

// The order types of a Binance market: spot and margin (STOP_LOSS, STOP_LOSS_LIMIT, TAKE_PROFIT,
// TAKE_PROFIT_LIMIT) or futures (STOP, STOP_MARKET, TAKE_PROFIT, TAKE_PROFIT_MARKET). "TAKE_PROFIT" is a market
// kind on spot and a limit kind on futures.
enum class OrderTypes : std::uint8_t { Spot, Futures };

// The stop an order waiting on its "stopPrice" is ("New order", stopPrice): the STOP kinds trigger upward for a
// buy and downward for a sell, the TAKE_PROFIT kinds the other way round; the limit kinds are StopLimit. Nothing
// for another type or a stop price that is no positive number.
[[nodiscard]] std::optional<entities::OrderType> listed_stop(std::string_view type, entities::OrderSide side,
                                                             std::string_view stop_price, OrderTypes types);

}  // namespace zt_exchanges::binance::models

template <>
struct zt_core::json::Describe<zt_exchanges::binance::models::EventPositionSide> {
  using E = zt_exchanges::binance::models::EventPositionSide;
  static constexpr std::string_view name = "EventPositionSide";
  static constexpr std::array variants{json::variant(E::Both, "BOTH").debug_as("Both"),
                                       json::variant(E::Long, "LONG").debug_as("Long"),
                                       json::variant(E::Short, "SHORT").debug_as("Short")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::models::PositionRisk> {
  using R = zt_exchanges::binance::models::PositionRisk;
  static constexpr auto kDecimal = zt_core::utils::deserializer::de_str<double>;
  static constexpr auto kFlag = zt_core::utils::deserializer::de_str<bool>;
  static constexpr auto kOptDecimal = zt_core::utils::deserializer::string_or_float_opt::deserialize;
  static constexpr std::string_view name = "PositionRisk";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::string_view sided_by = "positionSide";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, entry_price, "entryPrice").read_with(kDecimal),
      ZT_JSON_FIELD(R, margin_type, "marginType"),
      ZT_JSON_FIELD(R, is_auto_add_margin, "isAutoAddMargin").read_with(kFlag),
      ZT_JSON_FIELD(R, isolated_margin, "isolatedMargin").read_with(kDecimal),
      ZT_JSON_FIELD(R, leverage),
      ZT_JSON_FIELD(R, liquidation_price, "liquidationPrice").read_with(kDecimal),
      ZT_JSON_FIELD(R, mark_price, "markPrice").read_with(kDecimal),
      ZT_JSON_FIELD(R, max_notional_value, "maxNotionalValue").read_with(kOptDecimal).default_if_missing(),
      ZT_JSON_FIELD(R, position_amount, "positionAmount").alias("positionAmt").read_with(kDecimal),
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, unrealized_profit, "unrealizedProfit").alias("unRealizedProfit").read_with(kDecimal),
      ZT_JSON_FIELD(R, position_side, "positionSide"),
      ZT_JSON_FIELD(R, notional).read_with(kOptDecimal).default_if_missing(),
      ZT_JSON_FIELD(R, notional_value, "notionalValue").read_with(kOptDecimal).default_if_missing(),
      ZT_JSON_FIELD(R, isolated_wallet, "isolatedWallet").read_with(kOptDecimal).default_if_missing(),
      ZT_JSON_FIELD(R, update_time, "updateTime")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::models::Level> {
  using R = zt_exchanges::binance::models::Level;
  static constexpr auto kDecimal = zt_core::utils::deserializer::de_str<double>;
  static constexpr std::string_view name = "Level";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, price).read_with(kDecimal),
                                     ZT_JSON_FIELD(R, quantity).read_with(kDecimal)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::models::OrderBookSnapshot> {
  using R = zt_exchanges::binance::models::OrderBookSnapshot;
  static constexpr std::string_view name = "OrderBookSnapshot";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, last_update_id, "lastUpdateId"),
      ZT_JSON_FIELD(R, message_output_time, "messageOutputTime").alias("E").default_if_missing(),
      ZT_JSON_FIELD(R, transaction_time, "transactionTime").alias("T").default_if_missing(),
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, pair),
      ZT_JSON_FIELD(R, bids),
      ZT_JSON_FIELD(R, asks)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::models::EventBalance> {
  using R = zt_exchanges::binance::models::EventBalance;
  static constexpr auto kDecimal = zt_core::utils::deserializer::de_str<double>;
  static constexpr std::string_view name = "EventBalance";
  static constexpr std::string_view named_by = "asset";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, asset).alias("a"),
      ZT_JSON_FIELD(R, wallet_balance, "walletBalance").alias("wb").read_with(kDecimal),
      ZT_JSON_FIELD(R, cross_wallet_balance, "crossWalletBalance").alias("cw").read_with(kDecimal),
      ZT_JSON_FIELD(R, balance_change, "balanceChange").alias("bc").read_with(kDecimal)};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::models::EventPosition> {
  using R = zt_exchanges::binance::models::EventPosition;
  static constexpr auto kDecimal = zt_core::utils::deserializer::de_str<double>;
  static constexpr std::string_view name = "EventPosition";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, symbol).alias("s"),
      ZT_JSON_FIELD(R, position_amount, "positionAmount").alias("pa").read_with(kDecimal),
      ZT_JSON_FIELD(R, entry_price, "entryPrice").alias("ep").read_with(kDecimal),
      ZT_JSON_FIELD(R, accumulated_realized, "accumulatedRealized").alias("cr").read_with(kDecimal),
      ZT_JSON_FIELD(R, unrealized_pnl, "unrealizedPnl").alias("up").read_with(kDecimal),
      ZT_JSON_FIELD(R, margin_type, "marginType").alias("mt"),
      // Binance sends the isolated wallet with isolated positions only.
      ZT_JSON_FIELD(R, isolated_wallet, "isolatedWallet").alias("iw").read_with(kDecimal).default_if_missing(),
      ZT_JSON_FIELD(R, position_side, "positionSide").alias("ps")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::models::AccountUpdateDataEvent> {
  using R = zt_exchanges::binance::models::AccountUpdateDataEvent;
  static constexpr std::string_view name = "AccountUpdateDataEvent";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, reason).alias("m"), ZT_JSON_FIELD(R, balances).alias("B"),
                                     ZT_JSON_FIELD(R, positions).alias("P")};
};

template <>
struct zt_core::json::Describe<zt_exchanges::binance::models::AccountUpdateEvent> {
  using R = zt_exchanges::binance::models::AccountUpdateEvent;
  static constexpr std::string_view name = "AccountUpdateEvent";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, event_type, "eventType").alias("e"),
                                     ZT_JSON_FIELD(R, event_time, "eventTime").alias("E"),
                                     ZT_JSON_FIELD(R, data).alias("a")};
};
