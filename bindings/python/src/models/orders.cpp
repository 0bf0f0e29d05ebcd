// Results of trading operations: OrderResponse, OrderUpdate, Position with its PositionData, ExchangePosition.
// None has a constructor; the engine makes them from the core records (models/convert.cpp).
#include "models/classes.hpp"
#include "models/tables.hpp"

namespace kestrelia::models::binding {

void define_orders(nb::module_& module) {
  define_record<OrderResponse>(module);
  define_record<OrderUpdate>(module);
  define_record<Position>(module);
  define_record<PositionData>(module);
  define_record<ExchangePosition>(module);
}

}  // namespace kestrelia::models::binding
