// Strategy parameters and results: StopParams, OrderParams, OpenedTrade, FloatWithTime and CopyTradeUpdate.
#include "models/classes.hpp"
#include "models/tables.hpp"

namespace kestrelia::models::binding {
namespace {

struct StopParamsConstructor {
  static constexpr Param params[] = {{"trigger_price"}, {"trigger_direction"}};
  static bool build(Args& args, StopParams& out) {
    return args.get<Float>(0, out.trigger_price) && args.get<Enum<Direction>>(1, out.trigger_direction);
  }
};

// `reduce` left out or None is false.
struct OrderParamsConstructor {
  static constexpr Param params[] = {{"side"},          {"quantity"},       {"symbol"},
                                     {"limit", false},  {"stop", false},    {"reduce", false},
                                     {"market_price", false}};
  static bool build(Args& args, OrderParams& out) {
    std::optional<bool> reduce;
    const bool ok = args.get<Enum<OrderSide>>(0, out.side) && args.get<Float>(1, out.quantity) &&
                    args.get<Record<Symbol>>(2, out.symbol) && args.get<Float>(3, out.limit) &&
                    args.get<Record<StopParams>>(4, out.stop) && args.get<Flag>(5, reduce) &&
                    args.get<Float>(6, out.market_price);
    out.reduce = reduce.value_or(false);
    return ok;
  }
};

struct OpenedTradeConstructor {
  static constexpr Param params[] = {{"quantity"}, {"side"}, {"entry_price"}, {"entry_time"}};
  static bool build(Args& args, OpenedTrade& out) {
    return args.get<Float>(0, out.quantity) && args.get<Enum<OrderSide>>(1, out.side) &&
           args.get<Float>(2, out.entry_price) && args.get<Time>(3, out.entry_time);
  }
};

}  // namespace

void define_strategy(nb::module_& module) {
  define_record<StopParams, StopParamsConstructor>(module);
  define_record<OrderParams, OrderParamsConstructor>(module);
  define_record<OpenedTrade, OpenedTradeConstructor>(module);
  define_record<FloatWithTime>(module);
  define_record<CopyTradeUpdate>(module);
}

}  // namespace kestrelia::models::binding
