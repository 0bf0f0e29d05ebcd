// Conversions of the Binance cross-margin replies.
#include "zt_exchanges/binance/spot_margin/rest/models.hpp"

namespace zt_exchanges::binance::spotmargin::rest::models {

using entities::Exchange;

namespace {

constexpr Exchange kExchange = Exchange::BinanceSpotMargin;

template <class Record>
entities::UnifiedOrder<Record> order_of(Record record, std::string client_order_id) {
  entities::UnifiedOrder<Record> order;
  order.exchange_order_id = entities::ExchangeOrderId{std::to_string(record.order_id)};
  order.client_order_id = entities::ClientOrderId{std::move(client_order_id)};
  order.symbol = record.symbol;
  order.time_in_force = record.time_in_force;
  order.side = record.side;
  order.order_type = spot::known_order_type(record.order_type);
  order.exchange = kExchange;
  order.price = record.price;
  order.quantity = record.orig_quantity;
  order.orig = std::move(record);
  return order;
}

}  // namespace

zt_core::Result<common::SymbolInfoMap> into_unified(const SymbolInfoResult& result) {
  return spot::into_unified(result, kExchange);
}

std::vector<entities::UnifiedBalance> into_unified(BalanceResultResponse coins) {
  return spot::into_unified(std::move(coins), kExchange);
}

entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult record) {
  std::string id = record.client_order_id;
  return order_of(std::move(record), std::move(id));
}

entities::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult record) {
  std::string id = record.orig_client_order_id;
  return order_of(std::move(record), std::move(id));
}

entities::UnifiedOrder<GetOrderResult> into_unified(GetOrderResult record) {
  std::string id = record.client_order_id;
  return order_of(std::move(record), std::move(id));
}

}  // namespace zt_exchanges::binance::spotmargin::rest::models
