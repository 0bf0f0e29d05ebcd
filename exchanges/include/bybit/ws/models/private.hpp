// What the Bybit private stream delivers: a Message is either an operation reply (told by its "op") or a data
// frame of order or execution updates (told by its "topic"). Frames are read strictly from the parsed tree: no
// value changes its JSON kind, every listed key is required once, and other keys are passed over. A record of a
// data frame that does not read is kept aside in its list's `unread`, with its place and field, and the rest of the
// frame is read: one order of a contract listed since, or of a value the venue added, leaves the others delivered.
//
//   auto message = bybit::ws::models::private_::read_message(R"({"op":"auth","success":true,...})");
//   if (auto* reply = std::get_if<Operation>(&*message)) ...
//
// The namespace is the stream's "private" module; the keyword takes the trailing underscore.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "bybit/de.hpp"
#include "bybit/ws/models.hpp"
#include "zt_core/json/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/records.hpp"

namespace bybit::ws::models::private_ {

// ---- operation replies ------------------------------------------------------------------------------------

struct Authentication {
  bool success = false;
  std::string ret_msg;
  std::string conn_id;
};

struct Heartbeat {
  std::vector<std::string> args;
  std::string conn_id;
};

struct Subscription {
  bool success = false;
  std::string ret_msg;
  std::string conn_id;
};

struct Unsubscription {
  bool success = false;
  std::string ret_msg;
  std::string conn_id;
};

// The exchange's answer to an authentication, (un)subscription or heartbeat, chosen by "op".
struct Operation : std::variant<Authentication, Heartbeat, Subscription, Unsubscription> {
  using variant::variant;
};

// ---- update records ---------------------------------------------------------------------------------------

// The state of one order after a change (the order topics).
struct Order {
  std::string category;
  std::string order_id;
  std::string order_link_id;
  std::optional<std::string> is_leverage;
  std::string block_trade_id;
  std::string symbol;
  double price = 0;
  double qty = 0;
  OrderSide side = OrderSide::Buy;
  std::uint8_t position_idx = 0;
  OrderStatus order_status = OrderStatus::New;
  std::string cancel_type;
  std::string reject_reason;
  std::optional<double> avg_price;
  std::optional<double> leaves_qty;
  std::optional<double> leaves_value;
  double cum_exec_qty = 0;
  // Blank in a record read back from the REST history: unknown, never 0.
  std::optional<double> cum_exec_value;
  std::optional<double> cum_exec_fee;
  TimeInForce time_in_force = TimeInForce::GTC;
  OrderType order_type = OrderType::Limit;
  std::string stop_order_type;
  std::string order_iv;
  std::optional<double> trigger_price;
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
  std::string tp_trigger_by;
  std::string sl_trigger_by;
  std::uint8_t trigger_direction = 0;
  std::string trigger_by;
  std::optional<double> last_price_on_created;
  bool reduce_only = false;
  bool close_on_trigger = false;
  std::string smp_type;
  std::uint8_t smp_group = 0;
  std::string smp_order_id;
  std::uint64_t created_time = 0;                // Unix milliseconds
  std::optional<std::uint64_t> updated_time;     // Unix milliseconds
};

// One fill (the execution topics). Its side and order type are free texts, unlike an Order's.
struct Execution {
  std::string category;
  std::string symbol;
  double exec_fee = 0;
  std::string exec_id;
  double exec_qty = 0;
  std::string exec_type;
  double exec_value = 0;
  double exec_price = 0;
  bool is_maker = false;
  double fee_rate = 0;
  std::string trade_iv;
  std::string mark_iv;
  std::string block_trade_id;
  std::optional<double> mark_price;
  std::optional<double> index_price;
  std::optional<double> underlying_price;
  double leaves_qty = 0;
  std::string order_id;
  std::string order_link_id;
  double order_qty = 0;
  double order_price = 0;
  std::string order_type;
  std::string stop_order_type;
  std::string side;
  std::uint64_t exec_time = 0;  // Unix milliseconds
  std::optional<std::uint64_t> is_leverage;
  std::optional<double> closed_size;
  std::uint64_t seq = 0;
};

// ---- data frames ------------------------------------------------------------------------------------------

struct OrderResponse {
  std::string id;
  std::uint64_t creation_time = 0;
  zt_core::json::Records<Order> data;  // read record by record, each unread one named by its "symbol"
};

struct ExecutionResponse {
  std::string id;
  std::uint64_t creation_time = 0;
  zt_core::json::Records<Execution> data;
};

// A list of updates, chosen by "topic". The topic's market is not kept: each record carries its category.
struct Response : std::variant<OrderResponse, ExecutionResponse> {
  using variant::variant;
};

struct Message : std::variant<Operation, Response> {
  using variant::variant;
};

// Reads one frame: exactly one JSON value, white space after it allowed. Fails with the JSON reader's own error
// for text that is not one well-formed value, else with "data did not match any variant of untagged enum Message".
[[nodiscard]] zt_core::json::Result<Message> read_message(std::string_view frame);

// "Authentication { success: false, ret_msg: \"...\", conn_id: \"...\" }": what log lines show of a reply.
[[nodiscard]] std::string debug(const Operation& operation);

}  // namespace bybit::ws::models::private_

// ---- descriptions -----------------------------------------------------------------------------------------

template <>
struct zt_core::json::Describe<bybit::ws::models::private_::Authentication> {
  using R = bybit::ws::models::private_::Authentication;
  static constexpr std::string_view name = "Authentication";
  static constexpr std::string_view expecting = "struct variant Operation::Authentication";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, success), ZT_JSON_FIELD(R, ret_msg), ZT_JSON_FIELD(R, conn_id)};
};

template <>
struct zt_core::json::Describe<bybit::ws::models::private_::Heartbeat> {
  using R = bybit::ws::models::private_::Heartbeat;
  static constexpr std::string_view name = "Heartbeat";
  static constexpr std::string_view expecting = "struct variant Operation::Heartbeat";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, args), ZT_JSON_FIELD(R, conn_id)};
};

template <>
struct zt_core::json::Describe<bybit::ws::models::private_::Subscription> {
  using R = bybit::ws::models::private_::Subscription;
  static constexpr std::string_view name = "Subscription";
  static constexpr std::string_view expecting = "struct variant Operation::Subscription";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, success), ZT_JSON_FIELD(R, ret_msg), ZT_JSON_FIELD(R, conn_id)};
};

template <>
struct zt_core::json::Describe<bybit::ws::models::private_::Unsubscription> {
  using R = bybit::ws::models::private_::Unsubscription;
  static constexpr std::string_view name = "Unsubscription";
  static constexpr std::string_view expecting = "struct variant Operation::Unsubscription";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, success), ZT_JSON_FIELD(R, ret_msg), ZT_JSON_FIELD(R, conn_id)};
};

template <>
struct zt_core::json::Describe<bybit::ws::models::private_::Operation> {
  static constexpr std::string_view name = "Operation";
  static constexpr zt_core::json::Tagging tagging = zt_core::json::Tagging::internal("op");
  static constexpr std::array alternatives{
      zt_core::json::alt("auth").debug_as("Authentication").inline_struct(),
      zt_core::json::alt("pong").debug_as("Heartbeat").inline_struct(),
      zt_core::json::alt("subscribe").debug_as("Subscription").inline_struct(),
      zt_core::json::alt("unsubscribe").debug_as("Unsubscription").inline_struct()};
};

template <>
struct zt_core::json::Describe<bybit::ws::models::private_::Order> {
  using R = bybit::ws::models::private_::Order;
  static constexpr auto kF64 = bybit::de::de_str<double>;
  static constexpr auto kU64 = bybit::de::de_str<std::uint64_t>;
  static constexpr auto kBlankF64 = bybit::de::de_str_accept_blank<double>;
  static constexpr auto kBlankU64 = bybit::de::de_str_accept_blank<std::uint64_t>;
  static constexpr std::string_view name = "Order";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, order_id, "orderId"),
      ZT_JSON_FIELD(R, order_link_id, "orderLinkId"),
      ZT_JSON_FIELD(R, is_leverage, "isLeverage"),
      ZT_JSON_FIELD(R, block_trade_id, "blockTradeId"),
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, price).read_with(kF64),
      ZT_JSON_FIELD(R, qty).read_with(kF64),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, position_idx, "positionIdx"),
      ZT_JSON_FIELD(R, order_status, "orderStatus"),
      ZT_JSON_FIELD(R, cancel_type, "cancelType"),
      ZT_JSON_FIELD(R, reject_reason, "rejectReason"),
      ZT_JSON_FIELD(R, avg_price, "avgPrice").read_with(kBlankF64),
      ZT_JSON_FIELD(R, leaves_qty, "leavesQty").read_with(kBlankF64),
      ZT_JSON_FIELD(R, leaves_value, "leavesValue").read_with(kBlankF64),
      ZT_JSON_FIELD(R, cum_exec_qty, "cumExecQty").read_with(kF64),
      ZT_JSON_FIELD(R, cum_exec_value, "cumExecValue").read_with(kBlankF64),
      ZT_JSON_FIELD(R, cum_exec_fee, "cumExecFee").read_with(kBlankF64),
      ZT_JSON_FIELD(R, time_in_force, "timeInForce"),
      ZT_JSON_FIELD(R, order_type, "orderType"),
      ZT_JSON_FIELD(R, stop_order_type, "stopOrderType"),
      ZT_JSON_FIELD(R, order_iv, "orderIv"),
      ZT_JSON_FIELD(R, trigger_price, "triggerPrice").read_with(kBlankF64),
      ZT_JSON_FIELD(R, take_profit, "takeProfit").read_with(kBlankF64),
      ZT_JSON_FIELD(R, stop_loss, "stopLoss").read_with(kBlankF64),
      ZT_JSON_FIELD(R, tp_trigger_by, "tpTriggerBy"),
      ZT_JSON_FIELD(R, sl_trigger_by, "slTriggerBy"),
      ZT_JSON_FIELD(R, trigger_direction, "triggerDirection"),
      ZT_JSON_FIELD(R, trigger_by, "triggerBy"),
      ZT_JSON_FIELD(R, last_price_on_created, "lastPriceOnCreated").read_with(kBlankF64),
      ZT_JSON_FIELD(R, reduce_only, "reduceOnly"),
      ZT_JSON_FIELD(R, close_on_trigger, "closeOnTrigger"),
      ZT_JSON_FIELD(R, smp_type, "smpType"),
      ZT_JSON_FIELD(R, smp_group, "smpGroup"),
      ZT_JSON_FIELD(R, smp_order_id, "smpOrderId"),
      ZT_JSON_FIELD(R, created_time, "createdTime").read_with(kU64),
      ZT_JSON_FIELD(R, updated_time, "updatedTime").read_with(kBlankU64)};
};

template <>
struct zt_core::json::Describe<bybit::ws::models::private_::Execution> {
  using R = bybit::ws::models::private_::Execution;
  static constexpr auto kF64 = bybit::de::de_str<double>;
  static constexpr auto kU64 = bybit::de::de_str<std::uint64_t>;
  static constexpr auto kBlankF64 = bybit::de::de_str_accept_blank<double>;
  static constexpr auto kBlankU64 = bybit::de::de_str_accept_blank<std::uint64_t>;
  static constexpr std::string_view name = "Execution";
  static constexpr std::string_view named_by = "symbol";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, category),
      ZT_JSON_FIELD(R, symbol),
      ZT_JSON_FIELD(R, exec_fee, "execFee").read_with(kF64),
      ZT_JSON_FIELD(R, exec_id, "execId"),
      ZT_JSON_FIELD(R, exec_qty, "execQty").read_with(kF64),
      ZT_JSON_FIELD(R, exec_type, "execType"),
      ZT_JSON_FIELD(R, exec_value, "execValue").read_with(kF64),
      ZT_JSON_FIELD(R, exec_price, "execPrice").read_with(kF64),
      ZT_JSON_FIELD(R, is_maker, "isMaker"),
      ZT_JSON_FIELD(R, fee_rate, "feeRate").read_with(kF64),
      ZT_JSON_FIELD(R, trade_iv, "tradeIv"),
      ZT_JSON_FIELD(R, mark_iv, "markIv"),
      ZT_JSON_FIELD(R, block_trade_id, "blockTradeId"),
      ZT_JSON_FIELD(R, mark_price, "markPrice").read_with(kBlankF64),
      ZT_JSON_FIELD(R, index_price, "indexPrice").read_with(kBlankF64),
      ZT_JSON_FIELD(R, underlying_price, "underlyingPrice").read_with(kBlankF64),
      ZT_JSON_FIELD(R, leaves_qty, "leavesQty").read_with(kF64),
      ZT_JSON_FIELD(R, order_id, "orderId"),
      ZT_JSON_FIELD(R, order_link_id, "orderLinkId"),
      ZT_JSON_FIELD(R, order_qty, "orderQty").read_with(kF64),
      ZT_JSON_FIELD(R, order_price, "orderPrice").read_with(kF64),
      ZT_JSON_FIELD(R, order_type, "orderType"),
      ZT_JSON_FIELD(R, stop_order_type, "stopOrderType"),
      ZT_JSON_FIELD(R, side),
      ZT_JSON_FIELD(R, exec_time, "execTime").read_with(kU64),
      ZT_JSON_FIELD(R, is_leverage, "isLeverage").read_with(kBlankU64),
      ZT_JSON_FIELD(R, closed_size, "closedSize").read_with(kBlankF64),
      ZT_JSON_FIELD(R, seq)};
};

template <>
struct zt_core::json::Describe<bybit::ws::models::private_::OrderResponse> {
  using R = bybit::ws::models::private_::OrderResponse;
  static constexpr std::string_view name = "Order";
  static constexpr std::string_view expecting = "struct variant Response::Order";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, id), ZT_JSON_FIELD(R, creation_time, "creationTime"),
                                     ZT_JSON_FIELD(R, data)};
};

template <>
struct zt_core::json::Describe<bybit::ws::models::private_::ExecutionResponse> {
  using R = bybit::ws::models::private_::ExecutionResponse;
  static constexpr std::string_view name = "Execution";
  static constexpr std::string_view expecting = "struct variant Response::Execution";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, id), ZT_JSON_FIELD(R, creation_time, "creationTime"),
                                     ZT_JSON_FIELD(R, data)};
};

template <>
struct zt_core::json::Describe<bybit::ws::models::private_::Response> {
  static constexpr std::string_view name = "Response";
  static constexpr zt_core::json::Tagging tagging = zt_core::json::Tagging::internal("topic");
  static constexpr std::array alternatives{
      zt_core::json::alt("order")
          .alias("Order", "order.spot", "order.linear", "order.option", "order.inverse")
          .debug_as("Order")
          .inline_struct(),
      zt_core::json::alt("execution")
          .alias("Execution", "execution.spot", "execution.linear", "execution.option", "execution.inverse")
          .debug_as("Execution")
          .inline_struct()};
};

template <>
struct zt_core::json::Describe<bybit::ws::models::private_::Message> {
  static constexpr std::string_view name = "Message";
  static constexpr zt_core::json::Tagging tagging = zt_core::json::Tagging::untagged();
  static constexpr std::array alternatives{zt_core::json::alt("Operation"), zt_core::json::alt("Response")};
};
