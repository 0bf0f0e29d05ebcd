// `kestrelia._testing`, built only with the tests: lets the Python suites drive the conversions between model
// values and the core and library records (given as their JSON forms), and make instances of the classes that
// Python cannot construct.
#ifdef KESTRELIA_TEST_HOOKS

#include <nanobind/stl/string.h>

#include "bridge/py_error.hpp"
#include "models/python.hpp"
#include "models/tables.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"

namespace kestrelia::models {
namespace {

namespace nb = nanobind;
namespace rest_caller = zt_core::domain::exchanges::rest_caller;

// T appears only in the return type, so each caller has to name it. Text that does not parse
// becomes a ValueError, which keeps bad test input apart from a failed conversion, raised by
// value_or_raise. The message is a temporary that lives until the throw has copied it.
template <class T>
T read_json(const std::string& text) {
  auto value = zt_core::json::from_str<T>(text);
  if (!value) throw nb::value_error(value.error().to_string().c_str());
  return std::move(*value);
}

// Relies on throw_exception not returning: the next line reads the value without a second check.
// The result is taken by value so that what it holds can be moved out.
template <class T>
T value_or_raise(Result<T> result) {
  if (!result) bridge::throw_exception(result.error().message());
  return std::move(*result);
}

// A null from to_py means that a Python error is already set, and python_error carries that one
// on. Otherwise the pointer is a new reference, which steal takes over; borrowing it would add a
// count that nobody gives back.
template <class K>
nb::object object_of(const typename K::Value& value) {
  PyObject* object = K::to_py(value);
  if (object == nullptr) throw nb::python_error();
  return nb::steal(object);
}

template <class E>
nb::object enum_object(E value) {
  return object_of<binding::Enum<E>>(value);
}

// Each branch parses the text as the core type named by kind, converts it, raises if that fails
// and wraps the result. Records go through to_python and enums through enum_object. The match is
// exact and case-sensitive, and an unknown kind is a ValueError.
nb::object from_core_json(const std::string& kind, const std::string& text) {
  if (kind == "OrderResponse") return to_python(value_or_raise(from_core(read_json<rest_caller::OrderResponse>(text))));
  if (kind == "UnifiedOrderUpdate")
    return to_python(value_or_raise(from_core(read_json<core::UnifiedOrderUpdate>(text))));
  if (kind == "UnifiedPosition") return to_python(value_or_raise(from_core(read_json<core::UnifiedPosition>(text))));
  if (kind == "UnifiedBalance") return to_python(value_or_raise(from_core(read_json<core::UnifiedBalance>(text))));
  if (kind == "UnifiedGetOrder") return to_python(value_or_raise(from_core(read_json<core::UnifiedGetOrder>(text))));
  if (kind == "Exchange") return enum_object(value_or_raise(from_core(read_json<core::Exchange>(text))));
  if (kind == "OrderType") return enum_object(value_or_raise(from_core(read_json<core::OrderType>(text))));
  if (kind == "TimeInForce") return enum_object(value_or_raise(from_core(read_json<core::TimeInForce>(text))));
  if (kind == "OrderStatus") return enum_object(value_or_raise(from_core(read_json<core::OrderStatus>(text))));
  if (kind == "Interval") return enum_object(value_or_raise(from_core(read_json<core::Interval>(text))));
  throw nb::value_error(("no conversion from the core " + kind).c_str());
}

// These conversions return plain values, so only the parsing can fail and value_or_raise is not
// needed. "ActiveOrders" takes the JSON of a single order and wraps it in a one-element vector, as
// to_python takes the collection.
nb::object from_library_json(const std::string& kind, const std::string& text) {
  if (kind == "ActiveOrders") return to_python(std::vector{from_library(read_json<trader::ActiveOrder>(text))});
  if (kind == "Trade") return to_python(from_library(read_json<trader::Trade>(text)));
  if (kind == "Position") return to_python(from_library(read_json<trader::Position>(text)));
  if (kind == "MarketUpdate") {
    const auto update = read_json<trader::MarketUpdate>(text);
    return to_python(from_library(update.first), from_library(update.second));
  }
  throw nb::value_error(("no conversion from the library " + kind).c_str());
}

// The core JSON text of a Python enum value.
std::string to_core_json(nb::handle value) {
  // The class is compared by identity, so an instance of a subclass, a plain int or a string
  // matches no branch and ends in the TypeError.
  const auto type = reinterpret_cast<PyTypeObject*>(value.type().ptr());
  if (type == binding::EnumClass<Exchange>::type) return zt_core::json::to_string(to_core(from_python<Exchange>(value)));
  if (type == binding::EnumClass<Environment>::type)
    return zt_core::json::to_string(to_core(from_python<Environment>(value)));
  if (type == binding::EnumClass<OrderSide>::type)
    return zt_core::json::to_string(to_core(from_python<OrderSide>(value)));
  if (type == binding::EnumClass<OrderType>::type)
    return zt_core::json::to_string(to_core(from_python<OrderType>(value)));
  if (type == binding::EnumClass<TimeInForce>::type)
    return zt_core::json::to_string(to_core(from_python<TimeInForce>(value)));
  if (type == binding::EnumClass<Direction>::type) {
    return zt_core::json::to_string(to_core(binding::enum_value<Direction>(value.ptr())));
  }
  // OrderStatus and Interval values arrive here too: from_core_json produces them, but this
  // direction has no branch for them.
  throw nb::type_error("no core counterpart");
}

nb::dict runtime_config_to_library(nb::handle config) {
  auto converted = try_from(from_python<RuntimeConfig>(config));
  if (!converted) bridge::throw_exception(converted.error().message());
  nb::dict out;
  out["mode"] = std::string{converted->mode()};
  std::visit(
      [&](const auto& variant) {
        out["params"] = zt_core::json::to_string(variant.params);
        out["notification"] = variant.notification != nullptr;
        // The test is made at compile time for each alternative of the variant, so the two keys
        // exist in the dict only for one that has a secret_id. For the others they are missing,
        // not None. The notification is reported only as present or not.
        if constexpr (requires { variant.secret_id; }) {
          out["secret_id"] = variant.secret_id;
          out["access_token"] = variant.access_token;
        }
      },
      *converted);
  return out;
}

// Returns false and leaves out untouched when cls is not the class of R, which lets new_instance
// try one type after another. On a match the record is value-initialized, so the instance holds
// defaults and not meaningful data.
template <class R>
bool make_default(nb::handle cls, nb::object& out) {
  if (cls.ptr() != reinterpret_cast<PyObject*>(binding::RecordClass<R>::type)) return false;
  out = object_of<binding::Record<R>>(R{});
  return true;
}

// The chain stops at the first match, and since each record has a class of its own the order does
// not matter. A class not listed, such as Symbol or OrderParams, raises TypeError, so a new record
// needs its own entry here.
nb::object new_instance(nb::handle cls) {
  nb::object out;
  const bool made = make_default<Candle>(cls, out) || make_default<Trade>(cls, out) ||
                    make_default<OrderResponse>(cls, out) || make_default<OrderUpdate>(cls, out) ||
                    make_default<Position>(cls, out) || make_default<PositionData>(cls, out) ||
                    make_default<ExchangePosition>(cls, out) || make_default<Balance>(cls, out) ||
                    make_default<Order>(cls, out) || make_default<Level>(cls, out) ||
                    make_default<LocalOrderBookUpdate>(cls, out) || make_default<FloatWithTime>(cls, out) ||
                    make_default<CopyTradeUpdate>(cls, out) || make_default<ActiveOrder>(cls, out) ||
                    make_default<ActiveOrderParams>(cls, out);
  if (!made) throw nb::type_error("not a model record class");
  return out;
}

}  // namespace

// Call this after the record classes have been created: the two class attributes at the end read
// the type pointers once, at the time of the call. The handles own nothing; setting the attribute
// gives the module its own reference.
void define_test_hooks(nb::module_& module) {
  module.def("from_core", &from_core_json, nb::arg("kind"), nb::arg("json"));
  module.def("from_library", &from_library_json, nb::arg("kind"), nb::arg("json"));
  module.def("to_core", &to_core_json, nb::arg("value"));
  module.def("symbol_through_core", [](nb::handle symbol) {
    return to_python(from_core(to_core(from_python<Symbol>(symbol))));
  });
  module.def("order_params_to_library", [](nb::handle params) {
    return zt_core::json::to_string(to_library(from_python<OrderParams>(params)));
  });
  module.def("runtime_config_to_library", &runtime_config_to_library, nb::arg("config"));
  module.def("new_instance", &new_instance, nb::arg("cls"));
  module.attr("ActiveOrder") = nb::handle(reinterpret_cast<PyObject*>(binding::RecordClass<ActiveOrder>::type));
  module.attr("ActiveOrderParams") =
      nb::handle(reinterpret_cast<PyObject*>(binding::RecordClass<ActiveOrderParams>::type));
}

}  // namespace kestrelia::models

#endif
