// Errors across the boundary: a Python exception becomes a zt_core::Error whose message is its display text
// ("ValueError: bad value") and whose payload keeps the exception; an Error becomes a Python Exception whose
// message is an operation prefix followed by the error's text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "bridge/interpreter.hpp"
#include "zt_core/error.hpp"

namespace kestrelia::bridge {

// The payload of an Error made from a Python exception: the exception object itself.
struct PythonException {
  std::shared_ptr<PyRef> value;
};

// Consumes `error` (the exception it holds moves into the result). Needs the lock.
zt_core::Error error_from_python(nb::python_error& error);
// The same for the interpreter's current error indicator, which is cleared.
zt_core::Error fetch_python_error();
// The same for an exception object (borrowed).
zt_core::Error error_from_exception(nb::handle exception);
// "TypeName: message" of an exception object, as the display of a Python error reads. Needs the lock.
std::string exception_display(nb::handle exception);

// A new `Exception(prefix + error.message())`, chained to the original Python exception when there is one. An
// order call's failure of unknown outcome (kestrelia/trader/outcome.hpp) is an OutcomeUnknownError instead.
nb::object to_exception(const zt_core::Error& error, std::string_view prefix);

// `kestrelia.trader.OutcomeUnknownError`, a subclass of Exception: an order call failed without anyone knowing
// whether the exchange acted on it. Made on first use; needs the lock.
nb::handle outcome_unknown_type();

// Raises Python's `Exception` itself (not a subclass) with `message` out of a bound function. Needs the lock.
[[noreturn]] void throw_exception(const std::string& message);

}  // namespace kestrelia::bridge
