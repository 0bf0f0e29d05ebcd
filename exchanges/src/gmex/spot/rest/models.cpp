// Conversions of the GMEX spot records into unified records.
#include "zt_exchanges/gmex/spot/rest/models.hpp"

#include <limits>

#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/utils/precision.hpp"

namespace zt_exchanges::gmex::spot::rest::models {

namespace {

constexpr entities::Exchange kExchange = entities::Exchange::GmexSpot;

}  // namespace

zt_core::Result<entities::UnifiedSymbolInfo> into_unified(const SymbolInfoResult& market) {
  auto pair = entities::CurrencyPair::construct(market.pair_name, {"/"});
  if (!pair) return zt_core::failed(pair);
  constexpr double kUnbounded = std::numeric_limits<double>::max();
  return entities::UnifiedSymbolInfo{.symbol = std::move(*pair),
                                     .option_info = std::nullopt,
                                     .exchange = kExchange,
                                     .tick_size = market.tick_size,
                                     .max_qty = kUnbounded,
                                     .min_qty = market.min_qty,
                                     .max_amount = kUnbounded,
                                     // The smallest order's value at the last price, not GMEX's min_total.
                                     .min_amount = market.last_price * market.min_qty,
                                     .quanto_multiplier = std::nullopt,
                                     // GMEX counts an order's amount in "qty_decimals" places.
                                     .qty_step = zt_core::utils::precision::step_of_places(market.qty_decimals)};
}

entities::UnifiedOrder<CreateOrderResult> into_unified(const CreateOrderResult& reply,
                                                       const entities::OrderRequest& request,
                                                       entities::ClientOrderId sent_id, entities::Exchange exchange) {
  return entities::UnifiedOrder<CreateOrderResult>{.exchange_order_id = {},
                                                   .client_order_id = std::move(sent_id),
                                                   .symbol = request.currency_pair.symbol("/"),
                                                   .time_in_force = request.time_in_force,
                                                   .side = request.side,
                                                   .order_type = request.order_type,
                                                   .exchange = exchange,
                                                   .price = request.price,
                                                   .quantity = request.quantity,
                                                   .is_reduce_only = request.reduce_only,
                                                   .orig = reply};
}

entities::UnifiedOrder<CancelOrderResult> into_unified(const CancelOrderResult& reply,
                                                       const entities::OrderId& order_id,
                                                       entities::Exchange exchange) {
  entities::UnifiedOrder<CancelOrderResult> order{.exchange = exchange, .orig = reply};
  if (const auto* client_id = std::get_if<entities::ClientOrderId>(&order_id))
    order.client_order_id = *client_id;
  else
    order.exchange_order_id = std::get<entities::ExchangeOrderId>(order_id);
  return order;
}

zt_core::Result<entities::UnifiedOrder<OpenOrderDataResult>> into_unified(const OpenOrderDataResult& order) {
  entities::OrderSide side{};
  switch (order.entrust_type) {
    case 1: side = entities::OrderSide::Buy; break;
    case 2: side = entities::OrderSide::Sell; break;
    default: return zt_core::fail("Invalid order side from gmex-wsserver: " + std::to_string(order.entrust_type));
  }
  entities::OrderType type{};
  switch (order.type) {
    case 2: type = entities::OrderType::market(); break;
    case 1:
    case 3:
    case 4: type = entities::OrderType::limit(); break;
    default: return zt_core::fail("Invalid order type from gmex-wsserver: " + std::to_string(order.type));
  }
  return entities::UnifiedOrder<OpenOrderDataResult>{.exchange_order_id = {std::to_string(order.id)},
                                                     .client_order_id = {order.client_order_id},
                                                     .symbol = order.symbol,
                                                     .time_in_force = std::nullopt,
                                                     .side = side,
                                                     .order_type = type,
                                                     .exchange = kExchange,
                                                     .price = order.entrust_price,
                                                     .quantity = order.amount,
                                                     .is_reduce_only = std::nullopt,
                                                     .orig = order};
}

}  // namespace zt_exchanges::gmex::spot::rest::models
