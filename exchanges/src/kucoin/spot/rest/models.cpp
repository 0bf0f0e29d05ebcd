// Conversions of the KuCoin spot replies into unified records.
#include "zt_exchanges/kucoin/spot/rest/models.hpp"

#include <chrono>

#include "zt_core/text/float.hpp"
#include "zt_core/utils/precision.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/utils/time.hpp"
#include "kucoin/listed_order.hpp"
#include "kucoin/order_book.hpp"

namespace zt_exchanges::kucoin::spot::rest::models {

using zt_core::utils::precision::get_decimal_place;

void write_plain_decimal_or_null(const std::optional<double>& value, zt_core::json::Writer& w) {
  if (value) {
    w.string(zt_core::text::display_float(*value));
  } else {
    w.null();
  }
}

zt_core::Result<std::pair<std::string, entities::UnifiedSymbolInfo>> symbol_into_unified(
    const SymbolInfoResult& symbol, entities::Exchange exchange) {
  if (auto step = get_decimal_place(symbol.base_increment); !step) return zt_core::failed(step);
  if (auto tick = get_decimal_place(symbol.price_increment); !tick) return zt_core::failed(tick);
  entities::UnifiedSymbolInfo info{
      .symbol = entities::CurrencyPair{symbol.base_currency, symbol.quote_currency},
      .option_info = std::nullopt,
      .exchange = exchange,
      .tick_size = symbol.price_increment,
      .max_qty = symbol.base_max_size,
      .min_qty = symbol.base_min_size,
      .max_amount = symbol.quote_max_size,
      .min_amount = symbol.quote_min_size,
      .quanto_multiplier = std::nullopt,
      .qty_step = symbol.base_increment,
  };
  std::string key = info.symbol.symbol_by_exchange(exchange);
  return std::pair{std::move(key), std::move(info)};
}

entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult reply, const entities::OrderRequest& request,
                                                       std::string client_oid, entities::Exchange exchange) {
  entities::UnifiedOrder<CreateOrderResult> order;
  order.exchange_order_id = entities::ExchangeOrderId{reply.order_id};
  order.client_order_id = entities::ClientOrderId{std::move(client_oid)};
  order.symbol = request.currency_pair.symbol("/");
  order.time_in_force = request.time_in_force;
  order.side = request.side;
  order.order_type = request.order_type;
  order.exchange = exchange;
  order.price = request.price;
  order.quantity = request.quantity;
  order.orig = std::move(reply);
  return order;
}

zt_core::Result<entities::UnifiedOrder<CancelOrderResult>> cancel_into_unified(CancelOrderResult reply,
                                                                               entities::Exchange exchange) {
  if (reply.order_id.empty())
    return std::unexpected(zt_core::domain::exchanges::common::ExchangeError::parsing(
                               "Unable to parse cancel order: the reply names no cancelled order")
                               .into_error());
  entities::UnifiedOrder<CancelOrderResult> order;
  order.exchange_order_id = entities::ExchangeOrderId{reply.order_id.front()};
  order.client_order_id = entities::ClientOrderId{reply.client_order_id.value_or(std::string{})};
  order.exchange = exchange;
  order.orig = std::move(reply);
  return order;
}

std::vector<entities::UnifiedOrder<GetOrderResult>> into_unified(GetOrderResultData page, entities::Exchange exchange) {
  std::vector<entities::UnifiedOrder<GetOrderResult>> orders;
  orders.reserve(page.items.list.size());
  for (GetOrderResult& item : page.items.list)
    orders.push_back(zt_exchanges::kucoin::detail::listed_order(std::move(item), exchange));
  return orders;
}

common::BatchOutcome<entities::UnifiedOrder<CreateBatchOrderResult>> into_outcome(
    const std::vector<common::EntryIds>& sent, std::vector<CreateBatchOrderResult> entries,
    entities::Exchange exchange) {
  using Answer = common::Answered<entities::UnifiedOrder<CreateBatchOrderResult>>;
  std::vector<Answer> answered;
  answered.reserve(entries.size());
  for (CreateBatchOrderResult& entry : entries) {
    common::EntryIds ids{entry.id, entry.client_order_id};
    if (entry.status != "success" || !entry.fail_msg.empty()) {
      std::string message = entry.fail_msg.empty() ? "status " + entry.status : entry.fail_msg;
      answered.push_back(Answer::refusal(std::move(ids), std::nullopt, std::move(message)));
      continue;
    }
    entities::UnifiedOrder<CreateBatchOrderResult> order;
    order.exchange_order_id = entities::ExchangeOrderId{entry.id};
    order.client_order_id = entities::ClientOrderId{entry.client_order_id};
    order.symbol = entry.symbol;
    order.time_in_force = entry.time_in_force;
    order.side = entry.side;
    order.order_type = entry.order_type;
    order.exchange = exchange;
    order.price = entry.price;
    order.quantity = entry.size;
    order.orig = std::move(entry);
    answered.push_back(Answer::accepted(std::move(ids), std::move(order)));
  }
  return common::settle(sent, std::move(answered));
}

entities::UnifiedBalance into_unified(const GetBalanceResult& account, entities::Exchange exchange) {
  return entities::UnifiedBalance{.exchange = exchange,
                                  .coin = account.currency,
                                  .wallet_balance = account.balance,
                                  .available_balance = account.available};
}

std::vector<entities::UnifiedBalance> into_unified(std::vector<GetBalanceResult> accounts,
                                                   entities::Exchange exchange) {
  std::vector<entities::UnifiedBalance> balances;
  balances.reserve(accounts.size());
  for (const GetBalanceResult& account : accounts) balances.push_back(into_unified(account, exchange));
  return balances;
}

zt_core::Result<entities::UnifiedOrderBook> into_unified(OrderBookSnapshot book, entities::Exchange exchange,
                                                         entities::CurrencyPair pair) {
  return zt_exchanges::kucoin::detail::unified_book(book, exchange, std::move(pair));
}

}  // namespace zt_exchanges::kucoin::spot::rest::models

namespace zt_exchanges::kucoin::spot::rest::models::detail {

json::Result<std::string> lenient_text(json::Node node) {
  switch (node.kind()) {
    case json::Kind::Null: return std::string{};
    case json::Kind::Bool: return std::string{node.as_bool() ? "true" : "false"};
    case json::Kind::Uint: return std::to_string(node.as_uint());
    case json::Kind::Int: return std::to_string(node.as_int());
    case json::Kind::Float: return std::string{node.number_text()};
    default: return json::read<std::string>(node);
  }
}

}  // namespace zt_exchanges::kucoin::spot::rest::models::detail

using zt_exchanges::kucoin::spot::rest::models::CreateBatchOrderReply;
using zt_exchanges::kucoin::spot::rest::models::CreateBatchOrderResult;

zt_core::json::Result<CreateBatchOrderReply> zt_core::json::Codec<CreateBatchOrderReply>::read(Node node) {
  // "Place Bulk Orders" nests the list under "data" ({"data": {"data": [...]}}); the bare list reads as well.
  const Node list = node.is_object() ? node.find("data") : node;
  if (!list.valid()) return std::unexpected(invalid_type(node, "a sequence"));
  auto entries = zt_core::json::read<std::vector<CreateBatchOrderResult>>(list);
  if (!entries) return std::unexpected(std::move(entries.error()));
  return CreateBatchOrderReply{std::move(*entries)};
}

void zt_core::json::Codec<CreateBatchOrderReply>::debug(const CreateBatchOrderReply& value, std::string& out) {
  zt_core::text::debug_to(out, value.list);
}
