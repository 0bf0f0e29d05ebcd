// Model arguments of the binding methods: a TypeError of the conversion is raised again naming the parameter,
// as nanobind names it for the arguments it converts itself.
//
//   auto side = kestrelia::models::argument<kestrelia::models::OrderSide>(side_object, "side");
#pragma once

#include <fmt/format.h>
#include <nanobind/nanobind.h>

#include "models/python.hpp"

namespace kestrelia::models {

// A model argument, or "argument '<name>': <the conversion's message>" as a TypeError; other errors pass as
// they are.
template <class T>
T argument(nanobind::handle value, const char* name) {
  try {
    return from_python<T>(value);
  } catch (nanobind::python_error& error) {
    if (!error.matches(PyExc_TypeError)) throw;
    throw nanobind::type_error(fmt::format("argument '{}': {}", name, error.what()).c_str());
  }
}

}  // namespace kestrelia::models
