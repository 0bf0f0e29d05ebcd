// The field table of every record class of `kestrelia.models`: attribute name, JSON key and attribute doc, in
// declared order (which is also the order of the attributes and of the JSON members).
#pragma once

#include <tuple>

#include "models/record.hpp"

namespace kestrelia::models::binding {

// The kind and the member pointer are template arguments, so a renamed C++ member stops the build
// here. The two strings are not tied to the member's name by anything in the table, so a wrong key
// still compiles. Candle, Trade, OrderUpdate, ExchangePosition and OrderParams nest this record as
// their symbol, so a key changed here changes their JSON too.
template <>
struct RecordTraits<Symbol> {
  static constexpr const char* name = "Symbol";
  static constexpr bool has_repr = true;
  // The tuple's type is deduced from its entries, since each kind and member pointer makes a type
  // of its own. An entry can thus be added without stating a type anywhere, but its position
  // matters as much as its content.
  static constexpr std::tuple fields{
      field<Text, &Symbol::base>("base", "base"),
      field<Text, &Symbol::quote>("quote", "quote"),
  };
};

// Quantity and side must have a value, while the two exit prices may each be absent on their own.
// This record is the whole of the "params" member of ActiveOrder, so its keys appear one level
// down in that record's JSON.
template <>
struct RecordTraits<ActiveOrderParams> {
  static constexpr const char* name = "ActiveOrderParams";
  // Off here and in StopParams alone. Both are records that another record in these tables holds
  // as a field: this one in ActiveOrder, the other in OrderParams.
  static constexpr bool has_repr = false;
  static constexpr std::tuple fields{
      field<Float, &ActiveOrderParams::quantity>("quantity", "quantity"),
      field<Optional<Float>, &ActiveOrderParams::take_profit>("take_profit", "takeProfit"),
      field<Optional<Float>, &ActiveOrderParams::stop_loss>("stop_loss", "stopLoss"),
      field<Enum<OrderSide>, &ActiveOrderParams::side>("side", "side"),
  };
};

// The parameters stay a nested object and are not flattened: the JSON has the shape {"params":
// {"quantity": ..., "side": ...}, "clientOrderId": ...}. A reader that looks for quantity at the
// top level finds nothing.
template <>
struct RecordTraits<ActiveOrder> {
  static constexpr const char* name = "ActiveOrder";
  static constexpr bool has_repr = true;
  static constexpr std::tuple fields{
      field<Record<ActiveOrderParams>, &ActiveOrder::params>("params", "params"),
      field<Text, &ActiveOrder::client_order_id>("client_order_id", "clientOrderId"),
  };
};

template <>
struct RecordTraits<ExchangeConfig> {
  static constexpr const char* name = "ExchangeConfig";
  static constexpr bool has_repr = true;
  // The attribute doc is an optional third argument of field(), left out here. The first two are
  // needed even where, as in this table, attribute name and JSON key are the same word.
  static constexpr std::tuple fields{
      field<Enum<Exchange>, &ExchangeConfig::exchange>("exchange", "exchange"),
      field<Enum<Environment>, &ExchangeConfig::environment>("environment", "environment"),
  };
};

// The alias T only shortens the member pointers below and is local to this specialization. Several
// longer tables use the same device, each for its own record, so an entry copied between them
// compiles only if the other record has a member of that name.
template <>
struct RecordTraits<OrderBookSubscriptionParams> {
  using T = OrderBookSubscriptionParams;
  static constexpr const char* name = "OrderBookSubscriptionParams";
  static constexpr bool has_repr = true;
  // Depth is required, while speed and the extra parameters may be absent. Absent extra parameters
  // and an empty map are two different states of the Optional, so code that reads the field has to
  // handle both.
  static constexpr std::tuple fields{
      field<Count, &T::depth>("depth", "depth", "The depth of the order book."),
      field<Optional<Count>, &T::speed>("speed", "speed", "The speed of the order book updates."),
      field<Optional<TextMapKind>, &T::extra_params>("extra_params", "extraParams",
                                                     "Extra Parameters for the subscription."),
  };
};

// Both ends of the candle use the kind Time, where Trade uses NanosTime for its single instant.
// The model has two JSON texts for a time: 1.5 s after 1970 is "1970-01-01T00:00:01.500Z" in one
// and the string "1500000000" in the other. Exchanging the kinds would therefore change what
// readers of the JSON must parse.
template <>
struct RecordTraits<Candle> {
  static constexpr const char* name = "Candle";
  static constexpr bool has_repr = true;
  // The trade count is the one entry that may be absent; a count of zero is a value and not the
  // same as none. All the other entries, the nested symbol included, must be there.
  static constexpr std::tuple fields{
      field<Time, &Candle::start_time>("start_time", "startTime", "The beginning timestamp of the candle."),
      field<Time, &Candle::end_time>("end_time", "endTime", "The ending timestamp of the candle."),
      field<Float, &Candle::open>("open", "open", "The opening price of the candle."),
      field<Float, &Candle::high>("high", "high", "The highest price of the candle."),
      field<Float, &Candle::low>("low", "low", "The lowest price of the candle."),
      field<Float, &Candle::close>("close", "close", "The closing price of the candle."),
      field<Float, &Candle::volume>("volume", "volume", "The volume of the base asset."),
      field<Optional<Count>, &Candle::trade_count>("trade_count", "tradeCount",
                                                   "The number of trades occurred within the candle."),
      field<Flag, &Candle::is_closed>("is_closed", "isClosed", "Indicate whether the candle is closed"),
      field<Record<Symbol>, &Candle::symbol>("symbol", "symbol", "The symbol of the candle."),
      field<Enum<Exchange>, &Candle::exchange>("exchange", "exchange", "The exchange that the trade occurred on."),
      field<Enum<Interval>, &Candle::interval>("interval", "interval", "The interval that the candle closed on."),
  };
};

// Kinds compose from the outside in: Optional<Enum<OrderType>> is either nothing or one of the
// enum's values, so a missing order type needs no enum value of its own. The side, by contrast,
// has to be known.
template <>
struct RecordTraits<Trade> {
  static constexpr const char* name = "Trade";
  static constexpr bool has_repr = true;
  // The nanosecond text of a time covers only the instants that fit a signed 64-bit count, from
  // 1677 to 2262. Writing one outside that range is reported as a failure and not wrapped round,
  // so a Timestamp that RFC 3339 can show may still have no nanosecond text.
  static constexpr std::tuple fields{
      field<Text, &Trade::id>("id", "id", "The unique identifier of the trade."),
      field<Float, &Trade::price>("price", "price", "The price of the trade."),
      field<Float, &Trade::quantity>("quantity", "quantity", "The quantity of the trade."),
      field<Enum<OrderSide>, &Trade::side>("side", "side", "The order side of the trade."),
      field<Optional<Enum<OrderType>>, &Trade::order_type>("order_type", "orderType", "The order type of the trade."),
      field<Record<Symbol>, &Trade::symbol>("symbol", "symbol", "The trading pair of the trade."),
      field<Enum<Exchange>, &Trade::exchange>("exchange", "exchange", "The exchange that the trade occurred on."),
      field<NanosTime, &Trade::timestamp>("timestamp", "timestamp"),
  };
};

template <>
struct RecordTraits<OrderResponse> {
  static constexpr const char* name = "OrderResponse";
  static constexpr bool has_repr = true;
  static constexpr std::tuple fields{
      field<Enum<Exchange>, &OrderResponse::exchange>("exchange", "exchange",
                                                      "The exchange that the order was created on."),
      field<Text, &OrderResponse::exchange_order_id>("exchange_order_id", "exchangeOrderId",
                                                     "The exchange's order ID."),
      field<Text, &OrderResponse::client_order_id>("client_order_id", "clientOrderId", "The client's order ID."),
  };
};

// The three sizes are separate members, and nothing in the table ties them together. An order of 5
// with 2 filled should carry 3 as its remaining size, but whoever fills the record has to see to
// that, as no entry here is computed from another.
template <>
struct RecordTraits<OrderUpdate> {
  using T = OrderUpdate;
  static constexpr const char* name = "OrderUpdate";
  static constexpr bool has_repr = true;
  static constexpr std::tuple fields{
      field<Record<Symbol>, &T::symbol>("symbol", "symbol", "The trading pair of the order."),
      field<Enum<OrderType>, &T::order_type>("order_type", "orderType", "The type of the order."),
      field<Enum<OrderSide>, &T::side>("side", "side", "The side of the order."),
      field<Enum<TimeInForce>, &T::time_in_force>("time_in_force", "timeInForce", "The time in force for the order."),
      field<Text, &T::exchange_order_id>("exchange_order_id", "exchangeOrderId", "The unique identifier of the order."),
      field<Time, &T::order_time>("order_time", "orderTime", "The timestamp when the order was created."),
      field<Time, &T::updated_time>("updated_time", "updatedTime", "The timestamp when the order was last updated."),
      field<Float, &T::size>("size", "size", "The quantity of the order."),
      field<Float, &T::filled_size>("filled_size", "filledSize", "The quantity of the order that has been filled."),
      field<Float, &T::remain_size>("remain_size", "remainSize",
                                    "The quantity of the order that has not been filled."),
      field<Float, &T::price>("price", "price", "The price of the order."),
      field<Text, &T::client_order_id>("client_order_id", "clientOrderId", "The tracking id of the order."),
      field<Enum<OrderStatus>, &T::status>("status", "status", "The status of the order."),
      field<Enum<Exchange>, &T::exchange>("exchange", "exchange", "The exchange that the trade occurred on."),
      field<Flag, &T::is_reduce_only>("is_reduce_only", "isReduceOnly",
                                      "Is reduce only, if this is true then this reduce the position we have made"),
      field<Flag, &T::is_hedge_mode>("is_hedge_mode", "isHedgeMode",
                                     "Is hedge mode, if this is true then this is a hedging order."),
  };
};

template <>
struct RecordTraits<PositionData> {
  static constexpr const char* name = "PositionData";
  static constexpr bool has_repr = true;
  static constexpr std::tuple fields{
      field<Float, &PositionData::quantity>("quantity", "quantity"),
      field<Float, &PositionData::avg_price>("avg_price", "avgPrice"),
  };
};

// The C++ members are called long_side and short_side because long and short are keywords and
// cannot name a member. Python and the JSON keep the bare words, so the strings and the member
// names differ on purpose.
template <>
struct RecordTraits<Position> {
  static constexpr const char* name = "Position";
  static constexpr bool has_repr = true;
  // Neither side is Optional, so a position held in one direction still carries a PositionData for
  // the other. Code tells an empty side by its numbers and not by its absence.
  static constexpr std::tuple fields{
      field<Record<PositionData>, &Position::long_side>("long", "long"),
      field<Record<PositionData>, &Position::short_side>("short", "short"),
  };
};

// The value is stored next to the figures it is described by: with a quantity of 2 and an entry
// price of 100 it should be 200, yet it has its own member and is not worked out here. The
// realized profit and the margin type may be absent, unlike the unrealized profit.
template <>
struct RecordTraits<ExchangePosition> {
  using T = ExchangePosition;
  static constexpr const char* name = "ExchangePosition";
  static constexpr bool has_repr = true;
  static constexpr std::tuple fields{
      field<Record<Symbol>, &T::symbol>("symbol", "symbol", "Symbol of the currency pair."),
      field<Float, &T::quantity>("quantity", "quantity", "Quantity."),
      field<Float, &T::value>("value", "value", "Value. (quantity * entry_price)"),
      field<Float, &T::entry_price>("entry_price", "entryPrice", "The price of the asset when entering the position."),
      field<Optional<Float>, &T::cumulative_realized_pnl>("cumulative_realized_pnl", "cumulativeRealizedPnl",
                                                          "Accumulated profit and loss so far."),
      field<Float, &T::unrealized_pnl>("unrealized_pnl", "unrealizedPnl", "Unrealized profit and loss."),
      field<Float, &T::liquidation_price>("liquidation_price", "liquidationPrice", "Liquidation price."),
      field<Enum<PositionSide>, &T::position_side>("position_side", "positionSide", "Position side."),
      field<Optional<Enum<PositionMargin>>, &T::margin>("margin", "margin", "Margin type."),
      field<Float, &T::initial_margin>("initial_margin", "initialMargin", "Initial margin."),
      field<Float, &T::leverage>("leverage", "leverage", "Leverage."),
      field<Enum<Exchange>, &T::exchange>("exchange", "exchange", "Exchange interacted with."),
  };
};

// The wallet and available balances are required, while each of the three margin figures may be
// absent on its own. Note that initial_margin is Optional here but a plain Float in
// ExchangePosition, so code shared between the two records cannot treat it alike.
template <>
struct RecordTraits<Balance> {
  using T = Balance;
  static constexpr const char* name = "Balance";
  static constexpr bool has_repr = true;
  static constexpr std::tuple fields{
      field<Enum<Exchange>, &T::exchange>("exchange", "exchange", "Exchange interacted with."),
      field<Text, &T::coin>("coin", "coin", "The asset name"),
      field<Float, &T::wallet_balance>("wallet_balance", "walletBalance", "wallet balance"),
      field<Float, &T::available_balance>("available_balance", "availableBalance",
                                          "The available balance that can be withdrawn"),
      field<Optional<Float>, &T::initial_margin>("initial_margin", "initialMargin", "The initial margin"),
      field<Optional<Float>, &T::margin_balance>("margin_balance", "marginBalance", "The margin balance"),
      field<Optional<Float>, &T::maintenance_margin>("maintenance_margin", "maintenanceMargin",
                                                     "The maintenance margin"),
  };
};

// Here the symbol is an optional text, where OrderUpdate nests a Symbol record with base and
// quote. Time in force, side, type and the reduce-only flag are Optional as well, though
// OrderUpdate requires them, so code that handles both records must check for None on this one.
template <>
struct RecordTraits<Order> {
  using T = Order;
  static constexpr const char* name = "Order";
  static constexpr bool has_repr = true;
  static constexpr std::tuple fields{
      field<Text, &T::exchange_order_id>("exchange_order_id", "exchangeOrderId",
                                         "Order id returned from the exchange."),
      field<Text, &T::client_order_id>("client_order_id", "clientOrderId", "Order id specified by the client."),
      field<Optional<Text>, &T::symbol>("symbol", "symbol", "Symbol of the currency pair."),
      field<Optional<Enum<TimeInForce>>, &T::time_in_force>(
          "time_in_force", "timeInForce",
          "Time in force of the order.\n\nSee reference: https://www.investopedia.com/terms/t/timeinforce.asp"),
      field<Optional<Enum<OrderSide>>, &T::side>("side", "side", "Side of the order."),
      field<Optional<Enum<OrderType>>, &T::order_type>("order_type", "orderType", "Type of the order."),
      field<Enum<Exchange>, &T::exchange>("exchange", "exchange", "Exchange interacted with."),
      field<Float, &T::price>("price", "price", "Price level of the order placed"),
      field<Float, &T::quantity>("quantity", "quantity", "Quantity of the order placed"),
      field<Optional<Flag>, &T::is_reduce_only>("is_reduce_only", "isReduceOnly",
                                                "Check if the order is reduce position order or not"),
  };
};

template <>
struct RecordTraits<Level> {
  static constexpr const char* name = "Level";
  static constexpr bool has_repr = true;
  static constexpr std::tuple fields{
      field<Float, &Level::price>("price", "price"),
      field<Float, &Level::quantity>("quantity", "quantity"),
  };
};

// The best prices, the spread and the depth are members of their own beside the two lists, not
// views of them. With a best bid of 99.5 and a best ask of 100 the spread should read 0.5, but
// changing a list or a price does not bring the others up to date.
template <>
struct RecordTraits<LocalOrderBookUpdate> {
  using T = LocalOrderBookUpdate;
  static constexpr const char* name = "LocalOrderBookUpdate";
  static constexpr bool has_repr = true;
  static constexpr std::tuple fields{
      field<Float, &T::best_bid>("best_bid", "bestBid", "The best bid price."),
      field<List<Record<Level>>, &T::bids>("bids", "bids", "The bids in the local order book up to N depth."),
      field<Float, &T::best_ask>("best_ask", "bestAsk", "The best ask price."),
      field<List<Record<Level>>, &T::asks>("asks", "asks", "The asks in the local order book up to N depth."),
      field<Float, &T::spread>("spread", "spread", "The difference between the best bid and ask price."),
      field<Count, &T::depth>("depth", "depth",
                              "The depth level of the current local order book update.\n"
                              "This is the number of bids and asks that are included in the update."),
      field<Enum<Exchange>, &T::exchange>("exchange", "exchange", "The exchange that the orders occurred on."),
  };
};

// The number has no meaning without its unit, so neither is Optional: the same value of 10 is a
// different size under another unit. Read and pass on both together.
template <>
struct RecordTraits<OrderSize> {
  static constexpr const char* name = "OrderSize";
  static constexpr bool has_repr = true;
  static constexpr std::tuple fields{
      field<Enum<OrderSizeUnit>, &OrderSize::unit>("unit", "unit"),
      field<Float, &OrderSize::value>("value", "value"),
  };
};

// Trigger price and direction are both required, which makes a stop all or nothing. An order
// without one leaves out the whole record, through Optional<Record<StopParams>> in OrderParams,
// and does not fill in half of it.
template <>
struct RecordTraits<StopParams> {
  static constexpr const char* name = "StopParams";
  static constexpr bool has_repr = false;
  static constexpr std::tuple fields{
      field<Float, &StopParams::trigger_price>("trigger_price", "triggerPrice"),
      field<Enum<Direction>, &StopParams::trigger_direction>("trigger_direction", "triggerDirection"),
  };
};

// Limit and stop are independent Optionals, so the table can express neither, either one or both.
// It does not judge the combination; that is left to the code that takes the order.
template <>
struct RecordTraits<OrderParams> {
  using T = OrderParams;
  static constexpr const char* name = "OrderParams";
  static constexpr bool has_repr = true;
  static constexpr std::tuple fields{
      field<Enum<OrderSide>, &T::side>("side", "side"),
      field<Float, &T::quantity>("quantity", "quantity"),
      field<Optional<Float>, &T::limit>("limit", "limit"),
      field<Optional<Record<StopParams>>, &T::stop>("stop", "stop"),
      field<Flag, &T::reduce>("reduce", "reduce"),
      field<Record<Symbol>, &T::symbol>("symbol", "symbol"),
      field<Optional<Float>, &T::market_price>(
          "market_price", "marketPrice",
          "This is only useful for backtest / paper trade where it allows the users\n"
          "to override the current market price.\n"
          "\n"
          "NOTE: Use with care because if this price is an obsurd value then it can\n"
          "      affect the performance to be very drifted from the actual expectation."),
  };
};

// The kind, and not the C++ member, decides how a value is converted. The numbers here are
// declared FloatString where Trade has Float for the like fields, so the two records are not
// interchangeable in JSON even where their keys agree.
template <>
struct RecordTraits<OpenedTrade> {
  static constexpr const char* name = "OpenedTrade";
  static constexpr bool has_repr = true;
  static constexpr std::tuple fields{
      field<FloatString, &OpenedTrade::quantity>("quantity", "quantity"),
      field<Enum<OrderSide>, &OpenedTrade::side>("side", "side"),
      field<FloatString, &OpenedTrade::entry_price>("entry_price", "entryPrice"),
      field<NanosTime, &OpenedTrade::entry_time>("entry_time", "entryTime"),
  };
};

template <>
struct RecordTraits<FloatWithTime> {
  static constexpr const char* name = "FloatWithTime";
  static constexpr bool has_repr = true;
  static constexpr std::tuple fields{
      field<FloatString, &FloatWithTime::value>("value", "value"),
      field<NanosTime, &FloatWithTime::timestamp>("timestamp", "timestamp"),
  };
};

// The two updates are separately Optional, so a message can carry a trade, a market reading, both
// or neither. The market update is a pair of FloatWithTime records, each with its own timestamp,
// and its halves are told apart by position alone.
template <>
struct RecordTraits<CopyTradeUpdate> {
  using T = CopyTradeUpdate;
  static constexpr const char* name = "CopyTradeUpdate";
  static constexpr bool has_repr = true;
  static constexpr std::tuple fields{
      field<Text, &T::user_id>("user_id", "userId"),
      field<Text, &T::copy_trade_id>("copy_trade_id", "copyTradeId"),
      field<Optional<Record<OpenedTrade>>, &T::trade_update>("trade_update", "tradeUpdate"),
      field<Optional<Pair<Record<FloatWithTime>>>, &T::market_update>("market_update", "marketUpdate"),
  };
};

// The numeric run settings: read as their kinds read them, then refused with ValueError unless sound, naming the
// setting, what it must be and the value (kestrelia/runtime/config.hpp), in the constructor and the setter alike.
struct InitialCapital : Float {
  // This hides the from_py of the base kind and does not override it: static functions are not
  // virtual. The check therefore runs only where this kind is named, and a field declared as plain
  // Float would skip it without any error from the compiler.
  static bool from_py(PyObject* value, double& out);
};
// The constructor's form, which takes a float instance only.
struct StrictInitialCapital : StrictFloat {
  // The field table names InitialCapital, so this stricter kind applies only where the constructor
  // asks for it by name. A Python int such as 1000 is not a float instance and is refused, while
  // 1000.0 goes on to the check of its value.
  static bool from_py(PyObject* value, double& out);
};
// The result is a 16-bit unsigned number, so the setting can hold 0 to 65535 at most: 70000 has no
// representation here, though a Count could hold it.
struct DataCount : Count16 {
  static bool from_py(PyObject* value, std::uint16_t& out);
};
struct ActiveOrderInterval : Count {
  static bool from_py(PyObject* value, std::uint64_t& out);
};

// A topic as the market-data service serves it: the text given with the "|Normalized" ending (added once, so a
// topic read back from the record and given again stays the same name), in the constructor and the setter alike.
struct Topic : Text {
  // The kind is applied to each element of the two topic lists. "trades" is stored as
  // "trades|Normalized", and giving that back leaves it unchanged. Code that compares a stored
  // topic with the text first given must therefore allow for the ending.
  static bool from_py(PyObject* value, std::string& out);
};

// `mode` and `access_token` have no JSON key: the text form never shows them.
template <>
struct RecordTraits<RuntimeConfig> {
  using T = RuntimeConfig;
  static constexpr const char* name = "RuntimeConfig";
  static constexpr bool has_repr = true;
  // Which settings a mode needs is stated only in the attribute docs. The table keeps them
  // Optional whatever the mode is, so a config without a start time can exist in any mode. A null
  // key hides an entry from the text form alone; its attribute stays.
  static constexpr std::tuple fields{
      field<Enum<RuntimeMode>, &T::mode>("mode", nullptr),
      field<Enum<Exchange>, &T::exchange>("exchange", "exchange"),
      field<List<Topic>, &T::datasource_topics>("datasource_topics", "datasourceTopics"),
      field<Optional<InitialCapital>, &T::initial_capital>("initial_capital", "initialCapital"),
      field<List<Topic>, &T::candle_topics>("candle_topics", "candleTopics"),
      field<ActiveOrderInterval, &T::active_order_interval>("active_order_interval", "activeOrderInterval"),
      field<Text, &T::api_key>("api_key", "apiKey"),
      field<SecretText, &T::api_secret>("api_secret", "apiSecret"),
      field<Text, &T::permutation_id>("permutation_id", "permutationId", "First permutation id"),
      field<Flag, &T::hedge_mode>("hedge_mode", "hedgeMode",
                                  "hedge_Mode is required for both [`RuntimeMode.Backtest`] and [`RuntimeMode.Live`]"),
      field<Optional<Text>, &T::exchange_keys>("exchange_keys", "exchangeKeys", "required to run livetestnet locally."),
      field<Optional<Time>, &T::start_time>("start_time", "startTime",
                                            "start_time is required when `mode` is [`RuntimeMode.Backtest`]"),
      field<Optional<Time>, &T::end_time>("end_time", "endTime",
                                          "end_time is required when `mode` is [`RuntimeMode.Backtest`]"),
      field<Optional<DataCount>, &T::data_count>("data_count", "dataCount",
                                               "candle_length is required when `mode` is [`RuntimeMode.Live`]"),
      field<Optional<Text>, &T::secret_id>("secret_id", "secretId",
                                           "secret_id is required when `mode` is [`RuntimeMode.Live`]"),
      field<Optional<Text>, &T::access_token>("access_token", nullptr,
                                              "access_token is required when `mode` is [`RuntimeMode.Live`]"),
  };
};

}  // namespace kestrelia::models::binding
