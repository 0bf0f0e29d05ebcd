// The one reading of a Python str's UTF-8 form (see text.hpp).
#include "bridge/text.hpp"

namespace kestrelia::bridge {

std::optional<std::string_view> utf8(PyObject* text) {
  Py_ssize_t size = 0;
  // The length comes from Python, not from a terminator, so "a\0b" gives a view of 3 bytes.
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) return std::nullopt;
  return std::string_view{data, static_cast<std::size_t>(size)};
}

std::optional<std::string> utf8_escaped(PyObject* text) {
  if (const auto direct = utf8(text)) return std::string{*direct};
  // Only an encoding failure is retried with escapes; any other error, such as MemoryError, stays
  // set for the caller.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return std::nullopt;
  PyErr_Clear();
  PyObject* encoded = PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace");
  if (encoded == nullptr) return std::nullopt;
  std::string out{PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded))};
  // `out` already holds its own copy, so the bytes object can go.
  Py_DECREF(encoded);
  return out;
}

}  // namespace kestrelia::bridge
