// The class groups of `kestrelia.models`; models() in module.cpp calls them in the submodule's order.
#pragma once

#include <nanobind/nanobind.h>

namespace kestrelia::models::binding {

void define_enums(nanobind::module_& module);          // Exchange … OrderSizeUnit
void define_basic(nanobind::module_& module);          // ExchangeConfig, OrderBookSubscriptionParams, Symbol
void define_market(nanobind::module_& module);         // Candle, Trade
void define_orders(nanobind::module_& module);         // OrderResponse … ExchangePosition
void define_account(nanobind::module_& module);        // Balance … OrderSize
void define_runtime_config(nanobind::module_& module);  // RuntimeConfig
void define_strategy(nanobind::module_& module);       // StopParams … CopyTradeUpdate
void define_active_orders(nanobind::module_& module);  // ActiveOrderParams, ActiveOrder

}  // namespace kestrelia::models::binding
