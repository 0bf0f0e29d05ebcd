// The non-template parts of the model machinery: field conversions, JSON texts, argument binding and errors.
#include "models/record.hpp"

#include <bit>
#include <limits>
#include <string>
#include <string_view>

#include "bridge/text.hpp"
#include "zt_core/text/float.hpp"

namespace kestrelia::models::binding {
namespace {

// Converts single fields between Python objects and C++ values, writes them as JSON and sorts
// constructor arguments into parameter slots. Failures are reported by false, null or -1 with a
// Python error set, and the from_py functions assign `out` only after the conversion has
// succeeded. Args::bind only places the arguments; when converting one fails later, prefix_error
// rewrites the pending error so that it names the parameter. The remaining functions support the
// classes themselves: instance allocation, borrow checks, enum values and the hash of Interval.
std::string type_name(PyObject* value) {
  PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__name__");
  std::string out;
  if (name != nullptr && PyUnicode_Check(name)) {
    Py_ssize_t size = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(name, &size)) out.assign(text, static_cast<std::size_t>(size));
  }
  Py_XDECREF(name);
  // The name only serves messages, so a failed lookup or a name without UTF-8 form must not leave
  // an error pending. tp_name then stands in.
  PyErr_Clear();
  return out.empty() ? std::string{Py_TYPE(value)->tp_name} : out;
}

// Appends one code point as one to four bytes: U+FFFD takes the third branch and becomes EF BF BD.
// Surrogates are not checked here; the caller has to replace them first.
void append_utf8(std::string& out, Py_UCS4 c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return std::rotl(x, b); }

// The four words change in place with each block, so every hash needs a fresh SipState.
struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  // Additions wrap modulo 2^64. The lines feed one another, so moving one past another that
  // depends on it changes every hash.
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t block) {  // SipHash-1-3: one round per block
    // The block enters v3 before the mixing and v0 after it, so blocks must be given in message
    // order.
    v3 ^= block;
    round();
    v0 ^= block;
  }
};

}  // namespace

// ---- JSON texts ---------------------------------------------------------------------------------------------

void write_float_string(Json& json, double value) { json.w().string(zt_core::text::display_float(value)); }

// ---- errors and objects ---------------------------------------------------------------------------------------

bool conversion_error(PyObject* value, const char* expected) {
  // Gives for example "'int' object cannot be converted to 'str'". The result is always false, so
  // a from_py can return this call directly.
  const std::string message = "'" + type_name(value) + "' object cannot be converted to '" + expected + "'";
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return false;
}

PyObject* raise_exception(const std::string& message) {
  PyErr_SetString(PyExc_Exception, message.c_str());
  return nullptr;
}

// Returns an instance whose C++ value is not yet constructed. The caller builds the value in
// *storage and only then calls mark_ready, which also lets nanobind run the destructor when the
// object dies. No standard exception leaves this function: it becomes a Python error and a null
// result, with *storage left unset.
PyObject* alloc_instance(PyTypeObject* type, void** storage) {
  try {
    nb::object instance = nb::inst_alloc(nb::handle(reinterpret_cast<PyObject*>(type)));
    *storage = nb::inst_ptr<void>(instance);
    return instance.release().ptr();
  } catch (nb::python_error& e) {
    // python_error derives from std::exception, so its handler has to stand first or the original
    // Python error would be replaced by a MemoryError.
    e.restore();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
  }
  return nullptr;
}

void mark_ready(PyObject* instance) { nb::inst_mark_ready(nb::handle(instance)); }

// The counter is negative during a mutable borrow, zero when free and positive while there are
// readers. At 2 a read passes and a write is refused; at -1 both are refused.
bool check_readable(int borrow) {
  if (borrow >= 0) return true;
  PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
  return false;
}

bool check_writable(int borrow) {
  if (borrow == 0) return true;
  PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
  return false;
}

bool refuse_delete() {
  PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
  return false;
}

PyObject* json_result(const char* class_name, const Json& json, bool ok) {
  if (!ok) {
    PyErr_Format(PyExc_Exception, "Failed to serialize %s into JSON: %s", class_name, json.error().c_str());
    return nullptr;
  }
  return PyUnicode_FromStringAndSize(json.text().data(), static_cast<Py_ssize_t>(json.text().size()));
}

// tp_new did the work; __init__ accepts whatever tp_new accepted.
int accept_init(PyObject*, PyObject*, PyObject*) { return 0; }

// ---- kinds ----------------------------------------------------------------------------------------------------

PyObject* Float::to_py(const double& value) { return PyFloat_FromDouble(value); }
bool Float::from_py(PyObject* value, double& out) {
  const double d = PyFloat_AsDouble(value);
  // -1.0 is both the error result and a valid number, so only a pending error tells them apart.
  if (d == -1.0 && PyErr_Occurred()) return false;
  out = d;
  return true;
}
bool Float::write(const double& value, Json& json) {
  json.w().f64(value);
  return true;
}

bool StrictFloat::from_py(PyObject* value, double& out) {
  // Takes float and its subclasses only: the int 1 is refused here, though Float accepts it.
  if (!PyFloat_Check(value)) return conversion_error(value, "float");
  out = PyFloat_AS_DOUBLE(value);
  return true;
}

bool FloatString::write(const double& value, Json& json) {
  write_float_string(json, value);
  return true;
}

PyObject* Count::to_py(const std::uint64_t& value) { return PyLong_FromUnsignedLongLong(value); }
bool Count::from_py(PyObject* value, std::uint64_t& out) {
  // PyNumber_Index refuses a float such as 2.0 but takes objects with __index__, bool included.
  // The conversion below then raises OverflowError for negative numbers and for those above
  // 2^64-1.
  PyObject* number = PyNumber_Index(value);
  if (number == nullptr) return false;
  const unsigned long long v = PyLong_AsUnsignedLongLong(number);
  Py_DECREF(number);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = v;
  return true;
}
bool Count::write(const std::uint64_t& value, Json& json) {
  json.w().u64(value);
  return true;
}

PyObject* Count16::to_py(const std::uint16_t& value) { return PyLong_FromUnsignedLong(value); }
bool Count16::from_py(PyObject* value, std::uint16_t& out) {
  PyObject* number = PyNumber_Index(value);
  if (number == nullptr) return false;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(number, &overflow);
  Py_DECREF(number);
  if (v == -1 && PyErr_Occurred()) return false;
  // A number too large for long long sets only the overflow flag, not an error, so 2**70 reaches
  // this check together with -1 and 65536 and gets the same OverflowError; 65535 passes.
  if (overflow != 0 || v < 0 || v > std::numeric_limits<std::uint16_t>::max()) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
  }
  out = static_cast<std::uint16_t>(v);
  return true;
}
bool Count16::write(const std::uint16_t& value, Json& json) {
  json.w().u64(value);
  return true;
}

PyObject* Flag::to_py(const bool& value) { return PyBool_FromLong(value ? 1 : 0); }
bool Flag::from_py(PyObject* value, bool& out) {
  // The int 1 is no flag. bool has just two objects, so comparing with Py_True is enough.
  if (!PyBool_Check(value)) return conversion_error(value, "bool");
  out = value == Py_True;
  return true;
}
bool Flag::write(const bool& value, Json& json) {
  json.w().boolean(value);
  return true;
}

PyObject* Text::to_py(const std::string& value) {
  // Bytes that are not valid UTF-8 become U+FFFD instead of raising, so a text from outside cannot
  // make reading an attribute fail.
  return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
}
bool Text::from_py(PyObject* value, std::string& out) {
  if (!PyUnicode_Check(value)) return conversion_error(value, "str");
  const auto text = bridge::utf8(value);
  if (!text) return false;
  out.assign(*text);
  return true;
}
bool Text::write(const std::string& value, Json& json) {
  json.w().string(value);
  return true;
}

bool SecretText::write(const std::string& value, Json& json) {
  // Only the exact text "none" is written as it is; everything else, even an empty string, becomes
  // "***". The real value cannot be restored from this JSON.
  json.w().string(value == "none" ? value : std::string{"***"});
  return true;
}

bool LossyText::from_py(PyObject* value, std::string& out) {
  if (!PyUnicode_Check(value)) return conversion_error(value, "str");
  if (const auto text = bridge::utf8(value)) {
    out.assign(*text);
    return true;
  }
  // Only the encoding failure leads to the slow path; other errors, such as lack of memory, stay
  // set for the caller.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
  PyErr_Clear();
  const Py_ssize_t length = PyUnicode_GET_LENGTH(value);
  const int kind = PyUnicode_KIND(value);
  const void* data = PyUnicode_DATA(value);
  std::string text;
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    append_utf8(text, c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
  }
  out = std::move(text);
  return true;
}

PyObject* TextMapKind::to_py(const TextMap& value) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) return nullptr;
  for (const auto& [key, item] : value) {
    PyObject* k = Text::to_py(key);
    PyObject* v = k != nullptr ? Text::to_py(item) : nullptr;
    const bool ok = v != nullptr && PyDict_SetItem(dict, k, v) == 0;
    // PyDict_SetItem takes its own references, so these are dropped on success and failure alike.
    // Either may be null here.
    Py_XDECREF(k);
    Py_XDECREF(v);
    if (!ok) {
      Py_DECREF(dict);
      return nullptr;
    }
  }
  return dict;
}
bool TextMapKind::from_py(PyObject* value, TextMap& out) {
  if (!PyDict_Check(value)) return conversion_error(value, "dict");
  // Entries collect in a local map, so a bad key or item halfway leaves `out` as it was.
  // PyDict_Next lends its references; they must not be released.
  TextMap map;
  PyObject* key = nullptr;
  PyObject* item = nullptr;
  Py_ssize_t position = 0;
  while (PyDict_Next(value, &position, &key, &item)) {
    std::string k;
    std::string v;
    if (!Text::from_py(key, k) || !Text::from_py(item, v)) return false;
    map.insert_or_assign(std::move(k), std::move(v));
  }
  out = std::move(map);
  return true;
}
bool TextMapKind::write(const TextMap& value, Json& json) {
  json.w().begin_object();
  for (const auto& [key, item] : value) {
    json.w().key(key);
    json.w().string(item);
  }
  json.w().end_object();
  return true;
}

Py_ssize_t sequence_length(PyObject* value) {
  // A str is itself a sequence, and "ab" would otherwise be read as the list "a", "b". It is
  // refused before the general check.
  if (PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to a list");
    return -1;
  }
  if (!PySequence_Check(value)) {
    conversion_error(value, "Sequence");
    return -1;
  }
  return PySequence_Size(value);
}

// Returns a new reference. Only an IndexError is reworded; whatever else the object's __getitem__
// raises passes through unchanged.
PyObject* sequence_item(PyObject* value, Py_ssize_t index, Py_ssize_t length) {
  PyObject* item = PySequence_GetItem(value, index);
  if (item != nullptr || !PyErr_ExceptionMatches(PyExc_IndexError)) return item;
  // A length that the items do not bear out (a __len__ that lies) is no sequence to read.
  PyErr_Clear();
  const std::string message = "'" + type_name(value) + "' object has no item " + std::to_string(index) +
                              " though its len() is " + std::to_string(length);
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return nullptr;
}

bool check_pair(PyObject* value) {
  // A wrong type is a TypeError, which name_argument_error prefixes with the parameter; a wrong
  // length is a ValueError, which it leaves alone.
  if (!PyTuple_Check(value)) return conversion_error(value, "tuple");
  const Py_ssize_t length = PyTuple_GET_SIZE(value);
  if (length == 2) return true;
  PyErr_Format(PyExc_ValueError, "expected tuple of length 2, but got tuple of length %zd", length);
  return false;
}

// ---- arguments ------------------------------------------------------------------------------------------------

bool Args::bind(const char* class_name, std::span<const Param> params, PyObject* args, PyObject* kwargs) {
  // The slots hold borrowed references into args and kwargs, which must outlive their use. The
  // parameter table is kept as a span for prefix_error and must stay alive as well.
  params_ = params;
  values_.fill(nullptr);
  const Py_ssize_t given = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
  if (given > static_cast<Py_ssize_t>(params.size())) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zd were given", class_name,
                 params.size(), given);
    return false;
  }
  for (Py_ssize_t i = 0; i < given; ++i) values_[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);

  if (kwargs != nullptr) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", class_name);
        return false;
      }
      // A keyword with no UTF-8 form names no parameter.
      const auto name = bridge::utf8(key);
      if (!name) PyErr_Clear();
      // params.size() means "no match", since it is one past the last valid index.
      std::size_t index = params.size();
      for (std::size_t i = 0; name && i < params.size(); ++i)
        if (*name == params[i].name) index = i;
      if (index == params.size()) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", class_name, key);
        return false;
      }
      // A filled slot means the argument came by position too: with parameters a and b, the call
      // (1, a=2) has put 1 in slot 0 before the keyword a finds it taken.
      if (values_[index] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", class_name, params[index].name);
        return false;
      }
      values_[index] = value;
    }
  }

  // Gathers every missing name first, so that one error lists them all, as in "missing 2 required
  // arguments: 'a', 'b'". An optional parameter that was not given keeps a null slot.
  std::string missing;
  std::size_t missing_count = 0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (!params[i].required || values_[i] != nullptr) continue;
    if (!missing.empty()) missing += ", ";
    missing += "'";
    missing += params[i].name;
    missing += "'";
    ++missing_count;
  }
  if (missing_count > 0) {
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required argument%s: %s", class_name, missing_count,
                 missing_count == 1 ? "" : "s", missing.c_str());
    return false;
  }
  return true;
}

namespace {

// The Python exception of this class whose text is "argument '<name>': <the original's text>", with the original
// as its cause; false with the original's rewrite failure set.
bool raise_named(PyObject* kind, const char* name) {
  PyObject* type = nullptr;
  PyObject* cause = nullptr;
  PyObject* traceback = nullptr;
  // Fetching clears the pending error, so PyObject_Str below runs with none set, and hands over
  // all three references. Normalising makes sure the cause is a real exception object.
  PyErr_Fetch(&type, &cause, &traceback);
  PyErr_NormalizeException(&type, &cause, &traceback);
  if (traceback != nullptr) PyException_SetTraceback(cause, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  PyObject* text = PyObject_Str(cause);
  if (text == nullptr) {
    Py_DECREF(cause);
    return false;
  }
  // A MemoryError set by PyErr_NoMemory has no text, so fixed words fill the gap.
  PyObject* message = PyUnicode_GET_LENGTH(text) > 0 ? PyUnicode_FromFormat("argument '%s': %U", name, text)
                                                     : PyUnicode_FromFormat("argument '%s': out of memory", name);
  Py_DECREF(text);
  PyObject* rewritten = message != nullptr ? PyObject_CallOneArg(kind, message) : nullptr;
  Py_XDECREF(message);
  if (rewritten == nullptr) {
    Py_DECREF(cause);
    return false;
  }
  PyException_SetCause(rewritten, cause);  // steals the cause
  // PyErr_SetObject takes its own reference, hence the release of ours afterwards.
  PyErr_SetObject(kind, rewritten);
  Py_DECREF(rewritten);
  return false;
}

}  // namespace

// Needs a pending error and always returns false. An encoding error is rebuilt as ValueError
// because UnicodeEncodeError cannot be constructed from a single message. Other classes, such as
// the OverflowError of Count16, keep their text without the argument's name.
bool name_argument_error(const char* name) {
  if (PyErr_ExceptionMatches(PyExc_TypeError)) return raise_named(PyExc_TypeError, name);
  // A str with no UTF-8 form: its UnicodeEncodeError tells the character and its place, not the argument.
  if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return raise_named(PyExc_ValueError, name);
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) return raise_named(PyExc_MemoryError, name);
  return false;
}

bool Args::prefix_error(std::size_t i) const { return name_argument_error(params_[i].name); }

bool Args::out_of_memory(std::size_t i) const {
  PyErr_NoMemory();
  return prefix_error(i);
}

// ---- enums ----------------------------------------------------------------------------------------------------

std::optional<long long> index_value(PyObject* value) {
  // Never leaves an error set: a non-integer, a failing __index__ and a number beyond long long,
  // such as 2**70, all give nullopt.
  if (!PyIndex_Check(value)) return std::nullopt;
  PyObject* number = PyNumber_Index(value);
  if (number == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(number, &overflow);
  Py_DECREF(number);
  if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

// The hash depends on the value alone, with no seed per process, so equal intervals hash alike in
// every run. OneHour, value 5, feeds the block 5 and then the length block.
Py_hash_t interval_hash(std::uint8_t value) {
  SipState state;  // both keys zero
  state.compress(static_cast<std::uint64_t>(value));  // the 8 little-endian bytes of the integer
  state.compress(std::uint64_t{8} << 56);              // the final block: the message length, no tail bytes
  state.v2 ^= 0xff;
  state.round();
  state.round();
  state.round();
  const auto hash = static_cast<Py_hash_t>(state.v0 ^ state.v1 ^ state.v2 ^ state.v3);
  // Python reserves -1 as the error result of a hash function, so that value is moved to -2.
  return hash == -1 ? -2 : hash;
}

// An instance of a heap type owns a reference to its type; the collector must see it to find
// cycles that run through the class.
int traverse_type(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  return 0;
}

// The type is the only reference traverse_type reports, and it goes with the object itself, so
// there is nothing to drop here.
int clear_nothing(PyObject*) { return 0; }

// Row i becomes the class attribute named by its first string, holding make(i): for Interval, row
// 5 sets OneHour. The index is narrowed to eight bits, so a table may have at most 256 rows.
// Failures are thrown here, not returned.
void add_enum_values(nb::handle cls, std::span<const std::array<const char*, 2>> values,
                     PyObject* (*make)(std::uint8_t)) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    nb::object value = nb::steal(make(static_cast<std::uint8_t>(i)));
    if (!value.is_valid()) throw nb::python_error();
    nb::setattr(cls, values[i][0], value);
  }
}

}  // namespace kestrelia::models::binding
