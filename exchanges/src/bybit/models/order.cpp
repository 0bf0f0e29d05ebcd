// Bybit order replies to unified orders. Bybit's replies to create, amend and cancel carry only the two ids;
// the rest of the unified order comes from the request that was sent.
#include "zt_exchanges/bybit/models/order.hpp"

#include <fmt/format.h>

#include "zt_core/text/debug.hpp"
#include "zt_core/text/excerpt.hpp"
#include "zt_core/utils/deserializer.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/bybit/error_handler.hpp"
#include "zt_core/text/case.hpp"

namespace zt_exchanges::bybit::models {

namespace {

using zt_core::domain::exchanges::entities::ClientOrderId;
using zt_core::domain::exchanges::entities::ExchangeOrderId;
using zt_core::domain::exchanges::entities::Direction;
using zt_core::domain::exchanges::entities::OrderTypeKind;
using zt_core::utils::time::OptionDateFormat;

std::optional<std::string_view> param(const std::optional<ExtraParams>& extra, std::string_view key) {
  if (!extra) return std::nullopt;
  const auto it = extra->find(std::string{key});
  if (it == extra->end()) return std::nullopt;
  return std::string_view{it->second};
}

// The request's symbol as the unified order names it.
zt_core::Result<std::string> request_symbol(const CurrencyPair& pair, const std::optional<ExtraParams>& extra,
                                            Exchange exchange) {
  if (exchange == Exchange::BybitOption) return option_symbol(pair, extra);
  return pair.symbol("/");
}

zt_core::Result<Exchange> exchange_of_category(const std::string& category) {
  if (category == "spot") return Exchange::BybitSpot;
  if (category == "linear") return Exchange::BybitLinear;
  if (category == "option") return Exchange::BybitOption;
  if (category == "inverse") return Exchange::BybitInverse;
  return zt_core::fail("Unknown category: " + zt_core::text::excerpt(category));
}

// A conditional order still waiting on its trigger is the stop it was placed as: its "orderType" is the order it
// becomes. Its direction is "triggerDirection" on the futures markets; spot names none and, as Bybit does,
// it is read from the trigger's side of the last price when the order was created. Without either, the order
// keeps its own type.
OrderType listed_type(const GetOrderData& entry) {
  if (entry.order_status != "Untriggered" || !entry.trigger_price || !(*entry.trigger_price > 0))
    return entry.order_type;
  const double trigger = *entry.trigger_price;
  std::optional<Direction> direction;
  if (entry.trigger_direction == 1)
    direction = Direction::Up;
  else if (entry.trigger_direction == 2)
    direction = Direction::Down;
  else if (entry.last_price_on_created && *entry.last_price_on_created > 0)
    direction = trigger >= *entry.last_price_on_created ? Direction::Up : Direction::Down;
  if (!direction) return entry.order_type;
  if (entry.order_type.kind == OrderTypeKind::Market) return OrderType::stop_market(*direction, trigger);
  if (entry.order_type.kind == OrderTypeKind::Limit) return OrderType::stop_limit(*direction, trigger);
  return entry.order_type;
}

UnifiedOrder<GetOrderResult> queried(const GetOrderData& entry, const GetOrderResult& result, Exchange exchange,
                                     std::optional<TimeInForce> time_in_force) {
  return UnifiedOrder<GetOrderResult>{.exchange_order_id = ExchangeOrderId{entry.order_id},
                                      .client_order_id = ClientOrderId{entry.order_link_id},
                                      .symbol = entry.symbol,
                                      .time_in_force = time_in_force,
                                      .side = entry.side,
                                      .order_type = listed_type(entry),
                                      .exchange = exchange,
                                      .price = entry.price,
                                      .quantity = entry.qty,
                                      .is_reduce_only = entry.reduce_only,
                                      .orig = result};
}

// The verdict "retExtInfo" gives the entry at `index`: its code (0 when it was done) and text, or nothing when
// "retExtInfo" holds no verdict at that place.
struct ExtVerdict {
  std::optional<std::int64_t> code;  // absent for a code that is not a number, which still marks a failure
  std::string message;
  bool done = false;
};
std::optional<ExtVerdict> ext_verdict(const std::map<std::string, zt_core::json::Value>& ext_info,
                                      std::size_t index) {
  const auto list = ext_info.find("list");
  if (list == ext_info.end() || !list->second.is_array() || index >= list->second.as_array().size())
    return std::nullopt;
  const zt_core::json::Value& entry = list->second.as_array()[index];
  if (!entry.is_object()) return std::nullopt;
  const zt_core::json::Value* code = entry.find("code");
  if (code == nullptr) return std::nullopt;
  std::optional<std::int64_t> value;
  if (code->is_number() && code->as_number().is_i64()) value = code->as_number().as_i64();
  if (code->is_string())
    if (auto parsed = zt_core::utils::deserializer::parse_i64(code->as_string())) value = *parsed;
  if (value == std::int64_t{0}) return ExtVerdict{value, {}, true};
  const zt_core::json::Value* msg = entry.find("msg");
  return ExtVerdict{value, msg != nullptr && msg->is_string() ? msg->as_string() : std::string{}, false};
}

// The "list" entries pair with "retExtInfo.list" by position (Bybit: "the structure of the two lists are completely
// consistent"): an entry whose code there is not 0 was refused (not known, for a code Bybit's table calls of
// unknown outcome), and its "list" record carries empty ids. An entry without its verdict there is not known,
// even one with an id: only the verdict tells what Bybit did with it.
template <class Entry, class Ext>
common::BatchOutcome<UnifiedOrder<Entry>> batch(const std::vector<common::EntryIds>& sent,
                                                const std::vector<Entry>& entries, const Ext& ext_info,
                                                Exchange exchange) {
  using Answer = common::Answered<UnifiedOrder<Entry>>;
  std::vector<Answer> answered;
  answered.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    common::EntryIds ids{entry.order_id, entry.order_link_id};
    auto verdict = ext_verdict(ext_info, i);
    if (!verdict) {
      std::string why = "\"retExtInfo\" holds no verdict on it";
      if (!entry.order_id.empty()) why += " (listed as order " + zt_core::text::debug_str(entry.order_id) + ")";
      answered.push_back(Answer::without_verdict(std::move(ids), std::move(why)));
    } else if (!verdict->done && verdict->code) {
      // Read through the code table as a single call's answer is: "Server Timeout" may have been done.
      answered.push_back(
          Answer::error(std::move(ids), bybit::error::entry_error(*verdict->code, std::move(verdict->message))));
    } else if (!verdict->done) {
      answered.push_back(Answer::refusal(std::move(ids), std::nullopt, std::move(verdict->message)));
    } else {
      answered.push_back(Answer::accepted(std::move(ids),
                                          UnifiedOrder<Entry>{.exchange_order_id = ExchangeOrderId{entry.order_id},
                                                              .client_order_id = ClientOrderId{entry.order_link_id},
                                                              .symbol = entry.symbol,
                                                              .exchange = exchange,
                                                              .orig = entry}));
    }
  }
  return common::settle(sent, std::move(answered));
}

}  // namespace

zt_core::Result<std::string> option_symbol(const CurrencyPair& pair, const std::optional<ExtraParams>& extra_params) {
  std::string delivery;
  if (auto millis = param(extra_params, kOptionDeliveryDate)) {
    auto date = zt_core::utils::time::get_option_delivery_date(*millis, OptionDateFormat::DayMonYy);
    if (!date)
      return zt_core::fail(fmt::format("invalid {} of the option: {}", kOptionDeliveryDate, date.error().message()));
    delivery = std::move(*date);
  }
  std::string letter;
  if (auto type = param(extra_params, kOptionType)) {
    const std::string text = zt_core::text::ascii_lower(*type);
    if (text == "c" || text == "call") {
      letter = "C";
    } else if (text == "p" || text == "put") {
      letter = "P";
    } else {
      // Taking any other text for a put would trade the opposite instrument.
      return zt_core::fail(fmt::format("invalid {} {}: expected c, call, p or put", kOptionType,
                                       zt_core::text::excerpt(*type)));
    }
  }
  const std::string strike{param(extra_params, kOptionPrice).value_or("")};
  const CurrencyPair option{pair.base, delivery + "-" + strike + "-" + letter};
  return option.symbol_by_exchange(Exchange::BybitOption);
}

zt_core::Result<UnifiedOrder<CreateOrderResult>> into_unified(const Response<CreateOrderResult>& reply,
                                                              const OrderRequest& request, Exchange exchange) {
  auto symbol = request_symbol(request.currency_pair, request.extra_params, exchange);
  if (!symbol) return zt_core::failed(symbol);
  return UnifiedOrder<CreateOrderResult>{.exchange_order_id = ExchangeOrderId{reply.result.order_id},
                                         .client_order_id = ClientOrderId{reply.result.order_link_id},
                                         .symbol = std::move(*symbol),
                                         .time_in_force = request.time_in_force,
                                         .side = request.side,
                                         .order_type = request.order_type,
                                         .exchange = exchange,
                                         .price = request.price,
                                         .quantity = request.quantity,
                                         .is_reduce_only = request.reduce_only,
                                         .orig = reply.result};
}

zt_core::Result<UnifiedOrder<ReplaceOrderResult>> into_unified(const Response<ReplaceOrderResult>& reply,
                                                               const ReplaceOrderRequest& request, Exchange exchange) {
  auto symbol = request_symbol(request.currency_pair, request.extra_params, exchange);
  if (!symbol) return zt_core::failed(symbol);
  return UnifiedOrder<ReplaceOrderResult>{.exchange_order_id = ExchangeOrderId{reply.result.order_id},
                                          .client_order_id = ClientOrderId{reply.result.order_link_id},
                                          .symbol = std::move(*symbol),
                                          .side = request.side,
                                          .exchange = exchange,
                                          .price = request.price,
                                          .quantity = request.quantity,
                                          .is_reduce_only = request.reduce_only,
                                          .orig = reply.result};
}

UnifiedOrder<CancelOrderResult> cancel_into_unified(const Response<CancelOrderResult>& reply, Exchange exchange) {
  return UnifiedOrder<CancelOrderResult>{.exchange_order_id = ExchangeOrderId{reply.result.order_id},
                                         .client_order_id = ClientOrderId{reply.result.order_link_id},
                                         .exchange = exchange,
                                         .orig = reply.result};
}

template <>
zt_core::Result<UnifiedOrder<GetOrderResult>> into_unified(const GetOrderResult& result) {
  if (result.list.empty()) return zt_core::fail("Exchange returned an empty result");
  auto exchange = exchange_of_category(result.category);
  if (!exchange) return zt_core::failed(exchange);
  const GetOrderData& first = result.list.front();
  // A block-trade limit order rests on the book like a post-only order.
  const TimeInForce time_in_force =
      first.order_type.kind == OrderTypeKind::BlockTradeLimit ? TimeInForce::PostOnly : first.time_in_force;
  return queried(first, result, *exchange, time_in_force);
}

template <>
zt_core::Result<std::vector<UnifiedOrder<GetOrderResult>>> into_unified(const GetOrderResult& result) {
  auto exchange = exchange_of_category(result.category);
  if (!exchange) return zt_core::failed(exchange);
  std::vector<UnifiedOrder<GetOrderResult>> orders;
  orders.reserve(result.list.size());
  for (const GetOrderData& entry : result.list)
    orders.push_back(queried(entry, result, *exchange, entry.time_in_force));
  return orders;
}

common::BatchOutcome<UnifiedOrder<CreateBatchOrderResult>> into_unified(
    const std::vector<common::EntryIds>& sent, const Response<CreateBatchOrderInfo>& reply, Exchange exchange) {
  return batch(sent, reply.result.list, reply.ret_ext_info, exchange);
}

common::BatchOutcome<UnifiedOrder<CancelBatchOrderResult>> cancel_into_unified(
    const std::vector<common::EntryIds>& sent, const Response<CancelBatchOrderInfo>& reply, Exchange exchange) {
  return batch(sent, reply.result.list, reply.ret_ext_info, exchange);
}

common::BatchOutcome<UnifiedOrder<ReplaceBatchOrderResult>> replace_into_unified(
    const std::vector<common::EntryIds>& sent, const Response<ReplaceBatchOrderInfo>& reply, Exchange exchange) {
  return batch(sent, reply.result.list, reply.ret_ext_info, exchange);
}

}  // namespace zt_exchanges::bybit::models

zt_core::json::Result<zt_exchanges::bybit::models::TimeInForce> zt_exchanges::bybit::models::detail::read_time_in_force(
    zt_core::json::Node node) {
  if (node.is_string() && node.as_str() == "RPI") return TimeInForce::PostOnly;
  return zt_core::json::Codec<TimeInForce>::read(node);
}
