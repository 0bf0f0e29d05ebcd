// The UTF-8 form of a Python str, read in one checked place. A str may hold what has no UTF-8 form (a lone
// surrogate, as os.fsdecode makes of undecodable bytes): reading it then gives nullopt with Python's
// UnicodeEncodeError set, never the null pointer of PyUnicode_AsUTF8 made into a std::string.
//
//   auto text = bridge::utf8(name);          // a view into the str's own UTF-8 copy: valid while the str lives
//   if (!text) return false;                 // UnicodeEncodeError (or MemoryError) set
#pragma once

#include <optional>
#include <string_view>

#include <nanobind/nanobind.h>

namespace kestrelia::bridge {

// `text` must be a str (PyUnicode_Check).
std::optional<std::string_view> utf8(PyObject* text);

}  // namespace kestrelia::bridge
