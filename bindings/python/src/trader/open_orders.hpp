// What `Trader.get_open_orders` hands Python: an `OpenOrders`, the list of the orders that read, which keeps each
// order the venue's list or Python's conversion left out and answers whether an order is still open; and what
// `Trader.get_open_positions` hands it: an `OpenPositions`, the positions that read with each record left out.
//
//   orders = await trader.get_open_orders(Symbol("BTC", "USDT"))    # a list of Order
//   orders.still_open(order_id="8401")                             # True, False, or None: not known
//   positions = await trader.get_open_positions()                  # a list of ExchangePosition
//   positions.complete                                             # False: a record was left out
#pragma once

#include <vector>

#include <nanobind/nanobind.h>

#include "models/types.hpp"
#include "zt_core/domain/exchanges/entities/open_orders.hpp"
#include "zt_core/domain/exchanges/entities/open_positions.hpp"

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

// What a position list left out, all "is it complete?" asks of it.
using LeftOutPositions =
    zt_core::domain::exchanges::entities::LeftOutRecords<zt_core::domain::exchanges::entities::LeftOutPosition>;

// The positions Python can name, and each record the list or Python's conversion left out.
struct ReadOpenPositions {
  std::vector<models::ExchangePosition> positions;
  LeftOutPositions left_out;
};

// Converts each position of `listed`; one Python cannot name is left out with a warning naming it. Needs no
// interpreter lock.
[[nodiscard]] ReadOpenPositions for_python(zt_core::domain::exchanges::entities::OpenPositionListing listed);

// The `OpenPositions` of `read`; needs the interpreter lock.
nanobind::object open_positions_object(ReadOpenPositions read);

// Registers `OpenOrders`, `LeftOutOrder`, `OpenPositions` and `LeftOutPosition` in `module`.
void define_open_orders(nanobind::module_& module);

}  // namespace kestrelia::trader::binding
