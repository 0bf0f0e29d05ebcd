// Binance USD-M queries: new order with its instrument checks, cancel, replace and the batch lists.
#include "requests.hpp"

#include <array>

#include "zt_core/text/float.hpp"
#include "zt_exchanges/binance/futures.hpp"
#include "zt_exchanges/common/extra_params.hpp"
#include "zt_exchanges/common/order_checks.hpp"

namespace zt_exchanges::binance::linear::rest::client::requests {

namespace {

using entities::Exchange;
using entities::OrderSide;
using entities::OrderTypeKind;
using zt_core::text::display_float;

constexpr Exchange kExchange = Exchange::BinanceLinear;

// The extra parameters of a new order that Binance reads; they replace what the order set.
constexpr std::array<std::string_view, 7> kOrderExtras{"stopPrice",     "workingType",     "callbackRate",
                                                       "priceProtect",  "closePosition",   "activationPrice",
                                                       "newOrderRespType"};

std::string position_side(const entities::OrderRequest& r) {
  if (!r.hedge_mode) return "BOTH";
  const bool buy = r.side == OrderSide::Buy;
  // A reduce-only order closes the opposite leg.
  return (buy != r.reduce_only) ? "LONG" : "SHORT";
}

void put_order_id(Query& query, const entities::OrderId& id, std::string_view exchange_key,
                  std::string_view client_key) {
  if (const auto* exchange_id = std::get_if<entities::ExchangeOrderId>(&id))
    query[std::string{exchange_key}] = exchange_id->value;
  else
    query[std::string{client_key}] = std::get<entities::ClientOrderId>(id).value;
}

std::string order_id_text(const entities::OrderId& id) {
  if (const auto* exchange_id = std::get_if<entities::ExchangeOrderId>(&id)) return exchange_id->value;
  return std::get<entities::ClientOrderId>(id).value;
}

}  // namespace

Result<Query> new_order(const entities::OrderRequest& r, const InstrumentMap& instruments) {
  Query query;
  if (r.client_order_id) query["newClientOrderId"] = r.client_order_id->value;
  query["symbol"] = r.currency_pair.symbol();
  const models::SymbolData* instrument = common::find_instrument(instruments, r.currency_pair);
  if (!instrument) return std::unexpected(common::invalid_pair(r.currency_pair));
  auto limits = futures::order_limits(instrument->symbol_filters);
  if (!limits) return zt_core::failed(limits);
  auto cut = futures::checked_order_quantity(r.quantity, r.price, *limits);
  if (!cut) return zt_core::failed(cut);

  switch (r.order_type.kind) {
    case OrderTypeKind::Market: query["quantity"] = display_float(*cut); break;
    case OrderTypeKind::Limit:
      query["price"] = display_float(r.price);
      query["quantity"] = display_float(r.quantity);
      query["timeInForce"] =
          r.post_only ? std::string{"GTX"} : std::string{entities::to_exchange_format(r.time_in_force, kExchange)};
      break;
    case OrderTypeKind::StopMarket:
      // Closes the whole position when triggered: no quantity, no price.
      query["closePosition"] = "true";
      query["stopPrice"] = display_float(r.order_type.trigger_price);
      break;
    case OrderTypeKind::StopLimit:
      query["stopPrice"] = display_float(r.order_type.trigger_price);
      query["quantity"] = display_float(r.quantity);
      query["price"] = display_float(r.price);
      break;
    default: break;
  }
  // In hedge mode the position side says which leg the order reduces; Binance refuses reduceOnly there.
  if (r.reduce_only && !r.hedge_mode) query["reduceOnly"] = "true";
  query["positionSide"] = position_side(r);
  query["side"] = std::string{entities::to_exchange_format(r.side, kExchange)};
  query["type"] = r.order_type.to_exchange_format(kExchange);
  if (r.extra_params)
    for (const auto& [key, value] : *r.extra_params)
      for (std::string_view known : kOrderExtras)
        if (key == known) query[key] = value;
  return query;
}

Result<Query> cancel_order(const entities::CancelOrderRequest& r) {
  if (!r.currency_pair) return zt_core::fail(std::string{kSymbolRequired});
  Query query{{"symbol", r.currency_pair->symbol()}};
  put_order_id(query, r.order_id, "orderId", "origClientOrderId");
  return query;
}

Query replace_order(const entities::ReplaceOrderRequest& r) {
  Query query;
  if (r.client_order_id)
    query["origClientOrderId"] = r.client_order_id->value;
  else
    query["orderId"] = order_id_text(r.order_id);
  query["symbol"] = r.currency_pair.symbol();
  query["side"] = std::string{entities::to_exchange_format(r.side, kExchange)};
  query["quantity"] = display_float(r.quantity);
  query["price"] = display_float(r.price);
  return query;
}

Result<CancelBatch> cancel_batch(const std::vector<entities::CancelOrderRequest>& requests) {
  if (requests.empty()) return zt_core::fail("Cancel batch order: no order to cancel");
  std::vector<std::uint64_t> exchange_ids;
  std::vector<std::string> client_ids;
  std::optional<std::string> symbol;
  for (const auto& r : requests) {
    if (!r.currency_pair) return zt_core::fail(std::string{kSymbolRequired});
    std::string pair_symbol = r.currency_pair->symbol_by_exchange(kExchange);
    // Binance cancels one symbol per call: an id of another pair would be cancelled under the wrong symbol.
    if (symbol && *symbol != pair_symbol)
      return zt_core::fail("Cancel batch order: all orders must be of one symbol, got " + *symbol + " and " +
                           pair_symbol);
    symbol = std::move(pair_symbol);
    if (const auto* exchange_id = std::get_if<entities::ExchangeOrderId>(&r.order_id)) {
      auto id = common::params::parse_unsigned(exchange_id->value, std::numeric_limits<std::uint64_t>::max());
      if (!id)
        return zt_core::fail("Unable to parse batch cancel exchange order id to u64: " +
                             common::params::debug_text(id.error()));
      exchange_ids.push_back(*id);
    } else {
      client_ids.push_back(std::get<entities::ClientOrderId>(r.order_id).value);
    }
  }
  // Binance takes either list, not both: the ids of the other kind would stay live without notice.
  if (!exchange_ids.empty() && !client_ids.empty())
    return zt_core::fail(
        "Cancel batch order: exchange order ids and client order ids cannot be cancelled in one batch");
  if (!exchange_ids.empty()) return CancelBatch{*symbol, "orderIdList", futures::order_id_list_text(exchange_ids)};
  return CancelBatch{*symbol, "origClientOrderIdList", futures::client_id_list_text(client_ids)};
}

std::string batch_text(const std::vector<Query>& entries) { return zt_core::json::to_string(entries); }

}  // namespace zt_exchanges::binance::linear::rest::client::requests
