// What `Trader.get_open_orders` hands Python: an `OpenOrders`, the list of the orders that read, which keeps each
// order the venue's list or Python's conversion left out and answers whether an order is still open.
//
//   orders = await trader.get_open_orders(Symbol("BTC", "USDT"))    # a list of Order
//   orders.still_open(order_id="8401")                             # True, False, or None: not known
#pragma once

#include <vector>

#include <nanobind/nanobind.h>

#include "models/types.hpp"
#include "zt_core/domain/exchanges/entities/open_orders.hpp"

namespace kestrelia::trader::binding {

// The ids of an order that read: all "is it still open?" asks of it.
struct ListedIds {
  zt_core::domain::exchanges::entities::ExchangeOrderId exchange_order_id;
  zt_core::domain::exchanges::entities::ClientOrderId client_order_id;
};

// The orders Python can name, and the list's ids and what it left out, an order Python cannot name among them.
struct ReadOpenOrders {
  std::vector<models::Order> orders;
  zt_core::domain::exchanges::entities::OpenOrderListing<ListedIds> listing;
};

// Converts each order of `listed`; one Python cannot name is left out with a warning naming it, and kept among
// what the list left out. Needs no interpreter lock.
[[nodiscard]] ReadOpenOrders for_python(zt_core::domain::exchanges::entities::UnifiedOpenOrders listed);

// The `OpenOrders` of `read`; needs the interpreter lock.
nanobind::object open_orders_object(ReadOpenOrders read);

// Registers `OpenOrders` and `LeftOutOrder` in `module`.
void define_open_orders(nanobind::module_& module);

}  // namespace kestrelia::trader::binding
