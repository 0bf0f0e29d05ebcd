// Text arguments of the binding methods, read by the models' own text conversion and named in their errors.
#include "models/argument.hpp"

#include <utility>

#include "models/record.hpp"

namespace kestrelia::models {

namespace nb = nanobind;

namespace {

[[noreturn]] void raise_named(const char* name) {
  binding::name_argument_error(name);
  throw nb::python_error();
}

std::string text_of(PyObject* value, const char* name) {
  std::string out;
  if (!binding::Text::from_py(value, out)) raise_named(name);
  return out;
}

}  // namespace

std::string text_argument(nb::handle value, const char* name) { return text_of(value.ptr(), name); }

std::optional<std::string> optional_text_argument(nb::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  return text_of(value.ptr(), name);
}

std::optional<std::map<std::string, std::string>> optional_text_map_argument(nb::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  nb::object items = nb::steal(PyMapping_Items(value.ptr()));
  if (!items.is_valid()) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError) && !PyErr_ExceptionMatches(PyExc_TypeError))
      throw nb::python_error();
    PyErr_Clear();
    binding::conversion_error(value.ptr(), "dict");
    raise_named(name);
  }
  std::map<std::string, std::string> out;
  for (nb::handle item : items) {
    if (!binding::check_pair(item.ptr())) raise_named(name);
    std::string key = text_of(PyTuple_GET_ITEM(item.ptr(), 0), name);
    out.insert_or_assign(std::move(key), text_of(PyTuple_GET_ITEM(item.ptr(), 1), name));
  }
  return out;
}

}  // namespace kestrelia::models
