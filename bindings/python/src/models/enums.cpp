// The twelve enum classes, in the order the submodule lists them.
#include "models/classes.hpp"
#include "models/record.hpp"

namespace kestrelia::models::binding {

void define_enums(nb::module_& module) {
  define_enum<Exchange>(module);
  define_enum<Environment>(module);
  define_enum<OrderSide>(module);
  define_enum<OrderType>(module);
  define_enum<OrderStatus>(module);
  define_enum<TimeInForce>(module);
  define_enum<PositionSide>(module);
  define_enum<PositionMargin>(module);
  define_enum<Interval>(module);
  define_enum<Direction>(module);
  define_enum<RuntimeMode>(module);
  define_enum<OrderSizeUnit>(module);
}

}  // namespace kestrelia::models::binding
