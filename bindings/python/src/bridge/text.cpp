// The one reading of a Python str's UTF-8 form (see text.hpp).
#include "bridge/text.hpp"

namespace kestrelia::bridge {

std::optional<std::string_view> utf8(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) return std::nullopt;
  return std::string_view{data, static_cast<std::size_t>(size)};
}

}  // namespace kestrelia::bridge
