// The "/fapi" replies to unified records.
#include "zt_exchanges/common/binance_futures_models.hpp"

#include "zt_core/text/float.hpp"

namespace zt_exchanges::common::binance_family::fapi {

namespace {

using entities::Exchange;

template <class Record>
entities::UnifiedOrder<Record> unified_order(Record record, Exchange exchange) {
  entities::UnifiedOrder<Record> order;
  order.exchange_order_id = entities::ExchangeOrderId{std::to_string(record.order_id)};
  order.client_order_id = entities::ClientOrderId{record.client_order_id};
  order.symbol = record.symbol;
  order.time_in_force = record.time_in_force;
  order.side = record.side;
  order.order_type = record.order_type;
  order.exchange = exchange;
  order.price = record.price;
  order.quantity = record.orig_qty;
  order.is_reduce_only = record.reduce_only;
  order.orig = std::move(record);
  return order;
}

}  // namespace

entities::UnifiedOrder<CreateOrderResult> into_unified(CreateOrderResult record, Exchange exchange) {
  return unified_order(std::move(record), exchange);
}
entities::UnifiedOrder<CancelOrderResult> into_unified(CancelOrderResult record, Exchange exchange) {
  return unified_order(std::move(record), exchange);
}
entities::UnifiedOrder<GetOrderResult> into_unified(GetOrderResult record, Exchange exchange) {
  return unified_order(std::move(record), exchange);
}

std::vector<entities::UnifiedBalance> into_unified(const GetBalanceResult& reply, Exchange exchange) {
  std::vector<entities::UnifiedBalance> balances;
  balances.reserve(reply.assets.size());
  for (const AssetData& asset : reply.assets) {
    entities::UnifiedBalance balance;
    balance.exchange = exchange;
    balance.coin = asset.asset;
    balance.wallet_balance = asset.wallet_balance;
    balance.available_balance = asset.available_balance;
    balances.push_back(std::move(balance));
  }
  return balances;
}

namespace detail {
void write_decimal_text(const double& value, zt_core::json::Writer& w) { w.string(zt_core::text::display_float(value)); }
}  // namespace detail

}  // namespace zt_exchanges::common::binance_family::fapi
