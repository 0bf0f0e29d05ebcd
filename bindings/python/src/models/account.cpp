// Account and order-book records: Balance, Order, Level, LocalOrderBookUpdate and OrderSize.
#include "models/classes.hpp"
#include "models/tables.hpp"

namespace kestrelia::models::binding {
namespace {

// The value must be a float here (1 is refused), while the attribute takes any number.
struct OrderSizeConstructor {
  static constexpr Param params[] = {{"unit"}, {"value"}};
  static bool build(Args& args, OrderSize& out) {
    return args.get<Enum<OrderSizeUnit>>(0, out.unit) && args.get<StrictFloat>(1, out.value);
  }
};

}  // namespace

void define_account(nb::module_& module) {
  define_record<Balance>(module);
  define_record<Order>(module);
  define_record<Level>(module);
  define_record<LocalOrderBookUpdate>(module);
  define_record<OrderSize, OrderSizeConstructor>(module);
}

}  // namespace kestrelia::models::binding
