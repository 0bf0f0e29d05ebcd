// The `models` submodule: every class in its fixed order, and the conversions of model values into Python
// objects that the runtime and trader bindings use.
#include "models/classes.hpp"
#include "models/python.hpp"
#include "models/tables.hpp"

namespace kestrelia::models {

namespace nb = nanobind;

// Registers the model classes in a fixed order and carries values across the language border in
// both directions. The to_python overloads hand a value to the to_py of its kind, and the
// from_python specialisations read an object through from_py. Kinds report failure by null or
// false with a Python error set; object_of and value_of turn that into nb::python_error, so
// callers deal with exceptions only.
void models(nb::module_& module) {
  binding::define_enums(module);
  binding::define_basic(module);
  binding::define_market(module);
  binding::define_orders(module);
  binding::define_account(module);
  binding::define_runtime_config(module);
  binding::define_strategy(module);
  // The active-order classes exist for on_active_order_interval only; the submodule does not offer them.
  binding::define_active_orders(module);
  // Without the module's attribute nothing would hold the two classes, and the collector would free them under
  // the conversions that still make their objects: they are kept for the life of the process instead.
  Py_INCREF(reinterpret_cast<PyObject*>(binding::RecordClass<ActiveOrderParams>::type));
  Py_INCREF(reinterpret_cast<PyObject*>(binding::RecordClass<ActiveOrder>::type));
  // The deletions follow the Py_INCREF calls because the attribute may be the last strong
  // reference to its class. In the other order RecordClass::type could point at a freed type.
  nb::delattr(module, "ActiveOrderParams");
  nb::delattr(module, "ActiveOrder");
}

namespace {

// K is a kind: a Value type with static to_py and from_py. to_py returns a new reference, which
// steal takes over without raising the count; borrowing it would leak the object.
template <class K>
nb::object object_of(const typename K::Value& value) {
  PyObject* object = K::to_py(value);
  if (object == nullptr) throw nb::python_error();
  return nb::steal(object);
}

// release() gives up the reference before steal takes it, so the count stays at one. steal does
// not check the type; it relies on List<K> making a list.
template <class K>
nb::list list_of(const std::vector<typename K::Value>& values) {
  return nb::steal<nb::list>(object_of<binding::List<K>>(values).release());
}

// The value starts value-initialised, so K::Value needs a default constructor. If from_py fails,
// the exception leaves with the Python error and the local value is dropped.
template <class K>
typename K::Value value_of(nb::handle object) {
  typename K::Value value{};
  if (!K::from_py(object.ptr(), value)) throw nb::python_error();
  return value;
}

}  // namespace

// A further record needs a line in this list and a matching declaration in python.hpp.
#define KESTRELIA_RECORD_TO_PYTHON(R) \
  nb::object to_python(const R& value) { return object_of<binding::Record<R>>(value); }
KESTRELIA_RECORD_TO_PYTHON(Symbol)
KESTRELIA_RECORD_TO_PYTHON(ActiveOrder)
KESTRELIA_RECORD_TO_PYTHON(Candle)
KESTRELIA_RECORD_TO_PYTHON(OrderResponse)
KESTRELIA_RECORD_TO_PYTHON(OrderUpdate)
KESTRELIA_RECORD_TO_PYTHON(Position)
KESTRELIA_RECORD_TO_PYTHON(ExchangePosition)
KESTRELIA_RECORD_TO_PYTHON(Balance)
KESTRELIA_RECORD_TO_PYTHON(Order)
KESTRELIA_RECORD_TO_PYTHON(OpenedTrade)
KESTRELIA_RECORD_TO_PYTHON(FloatWithTime)
KESTRELIA_RECORD_TO_PYTHON(CopyTradeUpdate)
KESTRELIA_RECORD_TO_PYTHON(RuntimeConfig)
#undef KESTRELIA_RECORD_TO_PYTHON

nb::object to_python(Interval value) { return object_of<binding::Enum<Interval>>(value); }

nb::list to_python(const std::vector<Candle>& values) { return list_of<binding::Record<Candle>>(values); }
nb::list to_python(const std::vector<ExchangePosition>& values) {
  return list_of<binding::Record<ExchangePosition>>(values);
}
nb::list to_python(const std::vector<Balance>& values) { return list_of<binding::Record<Balance>>(values); }
nb::list to_python(const std::vector<ActiveOrder>& values) { return list_of<binding::Record<ActiveOrder>>(values); }
nb::list to_python(const std::vector<Order>& values) { return list_of<binding::Record<Order>>(values); }

// The temporary std::pair lives until the end of the full expression, long enough for object_of to
// read it by reference. Equity comes first in the tuple.
nb::tuple to_python(const FloatWithTime& equity, const FloatWithTime& available_balance) {
  return nb::steal<nb::tuple>(
      object_of<binding::Pair<binding::Record<FloatWithTime>>>(std::pair{equity, available_balance}).release());
}

// The general from_python is declared but not defined, so a call for a type without a
// specialisation here compiles and then fails at link time.
template <>
Symbol from_python<Symbol>(nb::handle object) {
  return value_of<binding::Record<Symbol>>(object);
}
template <>
OrderParams from_python<OrderParams>(nb::handle object) {
  return value_of<binding::Record<OrderParams>>(object);
}
template <>
RuntimeConfig from_python<RuntimeConfig>(nb::handle object) {
  return value_of<binding::Record<RuntimeConfig>>(object);
}
template <>
Exchange from_python<Exchange>(nb::handle object) {
  return value_of<binding::Enum<Exchange>>(object);
}
template <>
Environment from_python<Environment>(nb::handle object) {
  return value_of<binding::Enum<Environment>>(object);
}
template <>
OrderSide from_python<OrderSide>(nb::handle object) {
  return value_of<binding::Enum<OrderSide>>(object);
}
template <>
OrderType from_python<OrderType>(nb::handle object) {
  return value_of<binding::Enum<OrderType>>(object);
}
template <>
TimeInForce from_python<TimeInForce>(nb::handle object) {
  return value_of<binding::Enum<TimeInForce>>(object);
}

}  // namespace kestrelia::models
