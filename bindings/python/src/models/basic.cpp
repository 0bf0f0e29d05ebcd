// The small records: ExchangeConfig, OrderBookSubscriptionParams and Symbol, and the active-order pair that only
// reaches Python as the argument of on_active_order_interval.
#include "models/classes.hpp"
#include "models/tables.hpp"

namespace kestrelia::models::binding {
namespace {

struct ExchangeConfigConstructor {
  static constexpr Param params[] = {{"exchange"}, {"environment"}};
  static bool build(Args& args, ExchangeConfig& out) {
    return args.get<Enum<Exchange>>(0, out.exchange) && args.get<Enum<Environment>>(1, out.environment);
  }
};

struct OrderBookSubscriptionParamsConstructor {
  static constexpr Param params[] = {{"depth"}, {"speed", false}, {"extra_params", false}};
  static bool build(Args& args, OrderBookSubscriptionParams& out) {
    return args.get<Count>(0, out.depth) && args.get<Count>(1, out.speed) &&
           args.get<TextMapKind>(2, out.extra_params);
  }
};

// A pair is stored as given, except that characters without a UTF-8 form become U+FFFD.
struct SymbolConstructor {
  static constexpr Param params[] = {{"base"}, {"quote"}};
  static bool build(Args& args, Symbol& out) {
    return args.get<LossyText>(0, out.base) && args.get<LossyText>(1, out.quote);
  }
};

}  // namespace

void define_basic(nb::module_& module) {
  define_record<ExchangeConfig, ExchangeConfigConstructor>(module);
  define_record<OrderBookSubscriptionParams, OrderBookSubscriptionParamsConstructor>(module);
  define_record<Symbol, SymbolConstructor>(module);
}

void define_active_orders(nb::module_& module) {
  define_record<ActiveOrderParams>(module);
  define_record<ActiveOrder>(module);
}

}  // namespace kestrelia::models::binding
