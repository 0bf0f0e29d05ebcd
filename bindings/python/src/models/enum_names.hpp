// The names of the twelve Python enumerations: class name, value names (the class attributes, in integer order)
// and JSON texts. Only Interval has a hash, so that its values can key the candle dictionary.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "models/types.hpp"

namespace kestrelia::models {

template <class E>
struct EnumNames;

// Braces do not shield commas from the preprocessor, so a row such as {"Buy", "buy"} arrives as
// two macro arguments; __VA_ARGS__ puts the commas back and the initialiser is whole again.
// std::to_array then deduces the number of rows, two for OrderSide, and enum_count follows without
// a separate constant to maintain. A row needs both strings: with one left out it still compiles,
// and the second pointer is null. #E turns the enumeration's name into class_name, so renaming the
// C++ type renames the Python class too.
#define KESTRELIA_ENUM_NAMES(E, hash, ...)                                  \
  template <>                                                               \
  struct EnumNames<E> {                                                     \
    static constexpr const char* class_name = #E;                           \
    static constexpr bool hashable = hash;                                  \
    static constexpr auto values = std::to_array<std::array<const char*, 2>>({__VA_ARGS__}); \
  };

// {value name, JSON text}. The JSON text is the snake case of the name ("GTC" gives "g_t_c"), except for Interval.
KESTRELIA_ENUM_NAMES(Exchange, false, {"BinanceSpot", "binance_spot"}, {"BinanceLinear", "binance_linear"},
                     {"BinanceInverse", "binance_inverse"}, {"BybitSpot", "bybit_spot"},
                     {"BybitLinear", "bybit_linear"}, {"BybitInverse", "bybit_inverse"}, {"OkxSpot", "okx_spot"},
                     {"OkxLinear", "okx_linear"}, {"OkxInverse", "okx_inverse"}, {"KucoinSpot", "kucoin_spot"},
                     {"KucoinLinear", "kucoin_linear"}, {"KucoinInverse", "kucoin_inverse"},
                     {"GateIoSpot", "gate_io_spot"}, {"GateIoLinear", "gate_io_linear"},
                     {"GateIoInverse", "gate_io_inverse"}, {"ZoomexLinear", "zoomex_linear"},
                     {"ZoomexInverse", "zoomex_inverse"})
KESTRELIA_ENUM_NAMES(Environment, false, {"Testnet", "testnet"}, {"Demo", "demo"}, {"Mainnet", "mainnet"})
KESTRELIA_ENUM_NAMES(OrderSide, false, {"Buy", "buy"}, {"Sell", "sell"})
KESTRELIA_ENUM_NAMES(OrderType, false, {"Market", "market"}, {"Limit", "limit"}, {"LimitMaker", "limit_maker"},
                     {"BlockTrade", "block_trade"}, {"BlockTradeLimit", "block_trade_limit"})
KESTRELIA_ENUM_NAMES(OrderStatus, false, {"Created", "created"}, {"PartiallyFilled", "partially_filled"},
                     {"PartiallyFilledCancelled", "partially_filled_cancelled"}, {"Filled", "filled"},
                     {"Cancelled", "cancelled"}, {"Rejected", "rejected"}, {"CancelRejected", "cancel_rejected"},
                     {"Untriggered", "untriggered"}, {"Triggered", "triggered"}, {"Deactivated", "deactivated"},
                     {"Active", "active"}, {"Updated", "updated"}, {"ReplaceRejected", "replace_rejected"})
KESTRELIA_ENUM_NAMES(TimeInForce, false, {"GTC", "g_t_c"}, {"IOC", "i_o_c"}, {"FOK", "f_o_k"},
                     {"PostOnly", "post_only"})
KESTRELIA_ENUM_NAMES(PositionSide, false, {"Closed", "closed"}, {"OneWayLong", "one_way_long"},
                     {"OneWayShort", "one_way_short"}, {"HedgeLong", "hedge_long"}, {"HedgeShort", "hedge_short"})
KESTRELIA_ENUM_NAMES(PositionMargin, false, {"Cross", "cross"}, {"Isolated", "isolated"})
KESTRELIA_ENUM_NAMES(Interval, true, {"OneMinute", "1m"}, {"ThreeMinute", "3m"}, {"FiveMinute", "5m"},
                     {"FifteenMinute", "15m"}, {"ThirtyMinute", "30m"}, {"OneHour", "1h"}, {"TwoHour", "2h"},
                     {"FourHour", "4h"}, {"SixHour", "6h"}, {"TwelveHour", "12h"}, {"OneDay", "1d"},
                     {"ThreeDay", "3d"}, {"OneWeek", "1W"}, {"OneMonth", "1M"})
KESTRELIA_ENUM_NAMES(Direction, false, {"Up", "up"}, {"Down", "down"})
KESTRELIA_ENUM_NAMES(RuntimeMode, false, {"Backtest", "backtest"}, {"Paper", "paper"}, {"Live", "live"},
                     {"LiveTestnet", "live_testnet"})
KESTRELIA_ENUM_NAMES(OrderSizeUnit, false, {"Base", "base"}, {"Quote", "quote"}, {"Percentage", "percentage"})

#undef KESTRELIA_ENUM_NAMES

template <class E>
constexpr std::size_t enum_count = EnumNames<E>::values.size();

}  // namespace kestrelia::models
