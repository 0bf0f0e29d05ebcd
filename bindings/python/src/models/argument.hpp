// Arguments of the binding methods: a model argument's TypeError is raised again naming the parameter, as
// nanobind names it for the arguments it converts itself, and a text argument is read through the one checked
// conversion of the models, so that every bad value names its parameter.
//
//   auto side = kestrelia::models::argument<kestrelia::models::OrderSide>(side_object, "side");
//   std::string id = kestrelia::models::text_argument(id_object, "id");
#pragma once

#include <map>
#include <optional>
#include <string>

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

// A str argument's UTF-8 text. What is no str raises TypeError "argument '<name>': 'int' object cannot be
// converted to 'str'", a str with no UTF-8 form (a lone surrogate) ValueError "argument '<name>': 'utf-8' codec
// can't encode character ...", the original error as the cause.
std::string text_argument(nanobind::handle value, const char* name);
// The same, None giving nullopt.
std::optional<std::string> optional_text_argument(nanobind::handle value, const char* name);
// A mapping of str to str (a dict, or any object whose items() gives pairs), each key and value read as
// text_argument reads one; None gives nullopt.
std::optional<std::map<std::string, std::string>> optional_text_map_argument(nanobind::handle value,
                                                                             const char* name);

}  // namespace kestrelia::models
