// The UTF-8 form of a Python str, read in one checked place. A str may hold what has no UTF-8 form (a lone
// surrogate, as os.fsdecode makes of undecodable bytes): reading it then gives nullopt with Python's
// UnicodeEncodeError set, never the null pointer of PyUnicode_AsUTF8 made into a std::string.
//
//   auto text = bridge::utf8(name);          // a view into the str's own UTF-8 copy: valid while the str lives
//   if (!text) return false;                 // UnicodeEncodeError (or MemoryError) set
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

namespace kestrelia::bridge {

// `text` must be a str (PyUnicode_Check).
std::optional<std::string_view> utf8(PyObject* text);

// The text of a str for people to read (an exception's message): what has no UTF-8 form is written as Python's
// backslash escape ("caf\udcff"), so nothing of it is lost. nullopt, with the error set, only for a failure
// of the interpreter (out of memory).
std::optional<std::string> utf8_escaped(PyObject* text);

}  // namespace kestrelia::bridge
