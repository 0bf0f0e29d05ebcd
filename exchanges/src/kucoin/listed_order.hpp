// An order of KuCoin's open-order lists, spot and futures alike, in its unified form.
#pragma once

#include <string>
#include <utility>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/unified_order.hpp"

namespace zt_exchanges::kucoin::detail {

// `Record` has "id", "clientOid", "symbol", "timeInForce", "side", "type", "price" and "size"; the record is kept
// as the order's original. What only one market reads (futures' reduce-only flag) its caller adds.
template <class Record>
zt_core::domain::exchanges::entities::UnifiedOrder<Record> listed_order(
    Record item, zt_core::domain::exchanges::entities::Exchange exchange) {
  namespace entities = zt_core::domain::exchanges::entities;
  entities::UnifiedOrder<Record> order;
  order.exchange_order_id = entities::ExchangeOrderId{item.id};
  order.client_order_id = entities::ClientOrderId{item.client_order_id.value_or(std::string{})};
  order.symbol = item.symbol;
  order.time_in_force = item.time_in_force;
  order.side = item.side;
  order.order_type = item.order_type;
  order.exchange = exchange;
  order.price = item.price;
  order.quantity = item.size;
  order.orig = std::move(item);
  return order;
}

}  // namespace zt_exchanges::kucoin::detail
