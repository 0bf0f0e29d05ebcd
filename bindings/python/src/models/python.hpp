// Model values as Python objects, for the runtime and trader bindings. Every call needs the interpreter lock and
// reports a failure by throwing nanobind::python_error with the Python error (a TypeError naming the class for
// an object of the wrong kind), as nanobind's own calls do.
//
//   nb::object update = kestrelia::models::to_python(*kestrelia::models::from_core(core_update));
//   auto params = kestrelia::models::from_python<kestrelia::models::OrderParams>(argument);
#pragma once

#include <vector>

#include <nanobind/nanobind.h>

#include "models/types.hpp"

namespace kestrelia::models {

// Adds the model classes to `module` in their fixed order; the module initialisation calls it once.
void models(nanobind::module_& module);

#ifdef KESTRELIA_TEST_HOOKS
// The conversion hooks of the `kestrelia._testing` submodule (builds with tests only).
void define_test_hooks(nanobind::module_& module);
#endif

// A new object of the value's class holding a copy of it.
nanobind::object to_python(const Symbol& value);
nanobind::object to_python(const ActiveOrder& value);
nanobind::object to_python(const Candle& value);
nanobind::object to_python(const OrderResponse& value);
nanobind::object to_python(const OrderUpdate& value);
nanobind::object to_python(const Position& value);
nanobind::object to_python(const ExchangePosition& value);
nanobind::object to_python(const Balance& value);
nanobind::object to_python(const Order& value);
nanobind::object to_python(const OpenedTrade& value);
nanobind::object to_python(const FloatWithTime& value);
nanobind::object to_python(const CopyTradeUpdate& value);
nanobind::object to_python(const RuntimeConfig& value);
nanobind::object to_python(Interval value);

// A new list of new objects, in vector order.
nanobind::list to_python(const std::vector<Candle>& values);
nanobind::list to_python(const std::vector<ExchangePosition>& values);
nanobind::list to_python(const std::vector<Balance>& values);
nanobind::list to_python(const std::vector<ActiveOrder>& values);
nanobind::list to_python(const std::vector<Order>& values);

// The (equity, available balance) pair of a market update as a tuple of two FloatWithTime.
nanobind::tuple to_python(const FloatWithTime& equity, const FloatWithTime& available_balance);

// A copy of the value an object of the model class holds. Defined for Symbol, OrderParams, RuntimeConfig,
// Exchange, Environment, OrderSide, OrderType and TimeInForce.
template <class T>
T from_python(nanobind::handle object);
template <> Symbol from_python<Symbol>(nanobind::handle object);
template <> OrderParams from_python<OrderParams>(nanobind::handle object);
template <> RuntimeConfig from_python<RuntimeConfig>(nanobind::handle object);
template <> Exchange from_python<Exchange>(nanobind::handle object);
template <> Environment from_python<Environment>(nanobind::handle object);
template <> OrderSide from_python<OrderSide>(nanobind::handle object);
template <> OrderType from_python<OrderType>(nanobind::handle object);
template <> TimeInForce from_python<TimeInForce>(nanobind::handle object);

}  // namespace kestrelia::models
