// The values behind the classes of `kestrelia.models`, as plain C++ records without any Python in them, and
// their conversions from and to the core and library types. The runtime and trader bindings convert here and
// turn the results into Python objects with models/python.hpp.
//
//   auto update = kestrelia::models::from_core(unified_update);  // Result<OrderUpdate>: an error, never a crash,
//                                                                 // for a core value Python has no name for
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrelia/error.hpp"
#include "kestrelia/runtime/config.hpp"
#include "kestrelia/strategy/order_params.hpp"
#include "kestrelia/trader/active_order.hpp"
#include "kestrelia/trader/state.hpp"
#include "kestrelia/trader/trade.hpp"
#include "zt_core/domain/exchanges/entities/balance.hpp"
#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/domain/exchanges/entities/order_update.hpp"
#include "zt_core/domain/exchanges/entities/position.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"
#include "zt_core/domain/exchanges/rest_caller.hpp"
#include "zt_core/utils/time.hpp"

namespace kestrelia::models {

namespace core = zt_core::domain::exchanges::entities;
using zt_core::utils::time::DateTime;

// The Python enumerations. Their integers are their positions here, which differ from the core ones where the
// Python set is a subset or another order (Exchange, Environment, OrderStatus, Interval).
enum class Exchange : std::uint8_t {
  BinanceSpot,
  BinanceLinear,
  BinanceInverse,
  BybitSpot,
  BybitLinear,
  BybitInverse,
  OkxSpot,
  OkxLinear,
  OkxInverse,
  KucoinSpot,
  KucoinLinear,
  KucoinInverse,
  GateIoSpot,
  GateIoLinear,
  GateIoInverse,
  ZoomexLinear,
  ZoomexInverse,
};
enum class Environment : std::uint8_t { Testnet, Demo, Mainnet };
enum class OrderSide : std::uint8_t { Buy, Sell };
// A venue lists maker-only and block-trade orders among the open ones, those the engine placed included.
enum class OrderType : std::uint8_t { Market, Limit, LimitMaker, BlockTrade, BlockTradeLimit };
enum class OrderStatus : std::uint8_t {
  Created,
  PartiallyFilled,
  PartiallyFilledCancelled,
  Filled,
  Cancelled,
  Rejected,
  CancelRejected,
  Untriggered,
  Triggered,
  Deactivated,
  Active,
  Updated,
  ReplaceRejected,
};
enum class TimeInForce : std::uint8_t { GTC, IOC, FOK, PostOnly };
enum class PositionSide : std::uint8_t { Closed, OneWayLong, OneWayShort, HedgeLong, HedgeShort };
enum class PositionMargin : std::uint8_t { Cross, Isolated };
enum class Interval : std::uint8_t {
  OneMinute,
  ThreeMinute,
  FiveMinute,
  FifteenMinute,
  ThirtyMinute,
  OneHour,
  TwoHour,
  FourHour,
  SixHour,
  TwelveHour,
  OneDay,
  ThreeDay,
  OneWeek,
  OneMonth,
};
enum class Direction : std::uint8_t { Up, Down };
enum class RuntimeMode : std::uint8_t { Backtest, Paper, Live, LiveTestnet };
enum class OrderSizeUnit : std::uint8_t { Base, Quote, Percentage };

// The bare value names ("BybitLinear", "LiveTestnet") that log lines show.
std::string_view debug_name(Exchange exchange) noexcept;
std::string_view debug_name(RuntimeMode mode) noexcept;

// A UTC instant as Python holds it: whole seconds since 1970 and the nanoseconds of the second. It spans every
// Python datetime (years 1 to 9999), far more than the core DateTime, so leaving it for the core can fail.
struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 to 999'999'999

  static Timestamp from(DateTime time) noexcept;
  // An error when the instant lies outside the span of DateTime; its text ("lies outside the supported range
  // 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z") reads after the name of the value.
  [[nodiscard]] Result<DateTime> to_date_time() const;
  // Nanoseconds since 1970 when they fit a signed 64-bit count.
  [[nodiscard]] std::optional<std::int64_t> unix_nanos() const noexcept;

  bool operator==(const Timestamp&) const = default;
};

using TextMap = std::map<std::string, std::string>;

struct Symbol {
  std::string base;
  std::string quote;
};

struct ActiveOrderParams {
  double quantity = 0.0;
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
  OrderSide side = OrderSide::Buy;
};

struct ActiveOrder {
  ActiveOrderParams params;
  std::string client_order_id;
};

struct ExchangeConfig {
  Exchange exchange = Exchange::BinanceSpot;
  Environment environment = Environment::Testnet;
};

struct OrderBookSubscriptionParams {
  std::uint64_t depth = 0;
  std::optional<std::uint64_t> speed;
  std::optional<TextMap> extra_params;
};

struct Candle {
  Timestamp start_time;
  Timestamp end_time;
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  double volume = 0.0;
  std::optional<std::uint64_t> trade_count;
  bool is_closed = false;
  Symbol symbol;
  Exchange exchange = Exchange::BinanceSpot;
  Interval interval = Interval::OneMinute;
};

struct Trade {
  std::string id;
  double price = 0.0;
  double quantity = 0.0;
  OrderSide side = OrderSide::Buy;
  std::optional<OrderType> order_type;
  Symbol symbol;
  Exchange exchange = Exchange::BinanceSpot;
  Timestamp timestamp;
};

struct OrderResponse {
  Exchange exchange = Exchange::BinanceSpot;
  std::string exchange_order_id;
  std::string client_order_id;
};

struct OrderUpdate {
  Symbol symbol;
  OrderType order_type = OrderType::Market;
  OrderSide side = OrderSide::Buy;
  TimeInForce time_in_force = TimeInForce::GTC;
  std::string exchange_order_id;
  Timestamp order_time;
  Timestamp updated_time;
  double size = 0.0;
  double filled_size = 0.0;
  double remain_size = 0.0;
  double price = 0.0;
  std::string client_order_id;
  OrderStatus status = OrderStatus::Created;
  Exchange exchange = Exchange::BinanceSpot;
  bool is_reduce_only = false;
  bool is_hedge_mode = false;
};

struct PositionData {
  double quantity = 0.0;
  double avg_price = 0.0;
};

struct Position {
  PositionData long_side;   // `long` in Python
  PositionData short_side;  // `short` in Python
};

struct ExchangePosition {
  Symbol symbol;
  double quantity = 0.0;
  double value = 0.0;
  double entry_price = 0.0;
  std::optional<double> cumulative_realized_pnl;
  double unrealized_pnl = 0.0;
  double liquidation_price = 0.0;
  PositionSide position_side = PositionSide::Closed;
  std::optional<PositionMargin> margin;
  double initial_margin = 0.0;
  double leverage = 0.0;
  Exchange exchange = Exchange::BinanceSpot;
};

struct Balance {
  Exchange exchange = Exchange::BinanceSpot;
  std::string coin;
  double wallet_balance = 0.0;
  double available_balance = 0.0;
  std::optional<double> initial_margin;
  std::optional<double> margin_balance;
  std::optional<double> maintenance_margin;
};

struct Order {
  std::string exchange_order_id;
  std::string client_order_id;
  std::optional<std::string> symbol;
  std::optional<TimeInForce> time_in_force;
  std::optional<OrderSide> side;
  std::optional<OrderType> order_type;
  Exchange exchange = Exchange::BinanceSpot;
  double price = 0.0;
  double quantity = 0.0;
  std::optional<bool> is_reduce_only;
};

struct Level {
  double price = 0.0;
  double quantity = 0.0;
};

struct LocalOrderBookUpdate {
  double best_bid = 0.0;
  std::vector<Level> bids;
  double best_ask = 0.0;
  std::vector<Level> asks;
  double spread = 0.0;
  std::uint64_t depth = 0;
  Exchange exchange = Exchange::BinanceSpot;
};

struct OrderSize {
  OrderSizeUnit unit = OrderSizeUnit::Base;
  double value = 0.0;
};

struct StopParams {
  double trigger_price = 0.0;
  Direction trigger_direction = Direction::Up;
};

struct OrderParams {
  OrderSide side = OrderSide::Buy;
  double quantity = 0.0;
  std::optional<double> limit;
  std::optional<StopParams> stop;
  bool reduce = false;
  Symbol symbol;
  std::optional<double> market_price;
};

struct OpenedTrade {
  double quantity = 0.0;
  OrderSide side = OrderSide::Buy;
  double entry_price = 0.0;
  Timestamp entry_time;
};

struct FloatWithTime {
  double value = 0.0;
  Timestamp timestamp;
};

struct CopyTradeUpdate {
  std::string user_id;
  std::string copy_trade_id;
  std::optional<OpenedTrade> trade_update;
  std::optional<std::pair<FloatWithTime, FloatWithTime>> market_update;  // equity, available balance
};

// The run configuration as Python holds it; fields in their declared order.
struct RuntimeConfig {
  RuntimeMode mode = RuntimeMode::Backtest;
  Exchange exchange = Exchange::BinanceSpot;
  std::vector<std::string> datasource_topics;
  std::optional<double> initial_capital;
  std::vector<std::string> candle_topics;
  std::uint64_t active_order_interval = 0;
  std::string api_key;
  std::string api_secret;
  std::string permutation_id;
  bool hedge_mode = false;
  std::optional<std::string> exchange_keys;
  std::optional<Timestamp> start_time;
  std::optional<Timestamp> end_time;
  std::optional<std::uint16_t> data_count;
  std::optional<std::string> secret_id;
  std::optional<std::string> access_token;
};

// Enumerations to the core. Every Python value has a core counterpart, so these cannot fail.
core::Exchange to_core(Exchange exchange) noexcept;
core::Environment to_core(Environment environment) noexcept;
core::OrderSide to_core(OrderSide side) noexcept;
core::OrderType to_core(OrderType type) noexcept;  // never a stop variant
core::TimeInForce to_core(TimeInForce tif) noexcept;
core::Direction to_core(Direction direction) noexcept;
core::CurrencyPair to_core(const Symbol& symbol);

// Enumerations from the core. A core value that Python has no name for is an error naming it; it is never
// replaced by another value.
[[nodiscard]] Result<Exchange> from_core(core::Exchange exchange);
[[nodiscard]] Result<OrderType> from_core(const core::OrderType& type);  // stops lose their trigger
[[nodiscard]] Result<TimeInForce> from_core(core::TimeInForce tif);
[[nodiscard]] Result<OrderStatus> from_core(core::OrderStatus status);
[[nodiscard]] Result<Interval> from_core(core::Interval interval);
OrderSide from_core(core::OrderSide side) noexcept;
Direction from_core(core::Direction direction) noexcept;
PositionSide from_core(core::PositionSide side) noexcept;
PositionMargin from_core(core::PositionMargin margin) noexcept;
Symbol from_core(const core::CurrencyPair& pair);

// Records from the core: what Python has no field for (the raw reply of an order response, the trigger of a
// stop order type, the time stamp of a position) is dropped.
[[nodiscard]] Result<OrderResponse> from_core(zt_core::domain::exchanges::rest_caller::OrderResponse response);
[[nodiscard]] Result<OrderUpdate> from_core(core::UnifiedOrderUpdate update);
[[nodiscard]] Result<ExchangePosition> from_core(core::UnifiedPosition position);
[[nodiscard]] Result<Balance> from_core(core::UnifiedBalance balance);
[[nodiscard]] Result<Order> from_core(core::UnifiedGetOrder order);

// Records from and to the trading library.
ActiveOrder from_library(kestrelia::trader::ActiveOrder order);
OpenedTrade from_library(const kestrelia::trader::Trade& trade);
Position from_library(const kestrelia::trader::Position& position);
FloatWithTime from_library(const kestrelia::trader::ValueWithTime<double>& value) noexcept;
kestrelia::strategy::OrderParams to_library(const OrderParams& params);

// The shape checks of the configuration's topics: the refusal text, or nothing for a good topic. A candle topic
// is "candles-<interval>-<BASE>/<QUOTE>-<exchange>[-…]" ("candles" in any case), a data-service topic has at
// least three parts joined by "|". Nothing else about them is checked.
std::optional<std::string> candle_topic_error(std::string_view topic);
std::optional<std::string> datasource_topic_error(std::string_view topic);
// A topic as the configuration stores it, under the "|Normalized" ending the market-data service serves it by, and
// as the user wrote it (without that ending), which the refusals quote.
std::string normalized_topic(std::string topic);
std::string_view written_topic(std::string_view topic);

// The library configuration of the configuration's mode, or the text of the first value that mode needs and
// lacks (a Backtest checks start_time, end_time, initial_capital, data_count in that order; the other modes
// data_count only), or of a time outside the span of the core DateTime. Candle topics stored through a setter
// are checked last, as the constructor checks them: the runtime reads interval, pair and exchange out of them,
// so a malformed one is refused here rather than met there. The notification hook is left absent.
[[nodiscard]] Result<kestrelia::runtime::RuntimeConfig> try_from(RuntimeConfig config);

}  // namespace kestrelia::models
