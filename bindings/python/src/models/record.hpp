// The machinery shared by every class of `kestrelia.models`: field kinds (how a field reads from and writes to
// Python and JSON), field tables, attribute descriptors, constructors with named-argument errors, and the enum
// classes. A class is then a table of fields plus, where it has one, a constructor.
//
//   template <> struct RecordTraits<Symbol> {
//     static constexpr const char* name = "Symbol";
//     static constexpr bool has_repr = true;
//     static constexpr std::tuple fields{field<Text, &Symbol::base>("base", "base"), ...};
//   };
//   define_record<Symbol, SymbolConstructor>(module);
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "bridge/no_constructor.hpp"
#include "models/enum_names.hpp"
#include "models/types.hpp"
#include "zt_core/json/writer.hpp"

namespace kestrelia::models::binding {

namespace nb = nanobind;

// ---------------------------------------------------------------------------------------------------------------
// JSON output with an error, for the few values that have no JSON form (a time outside the nanosecond range).

class Json {
 public:
  Json() : writer_{out_} {}
  Json(const Json&) = delete;
  Json& operator=(const Json&) = delete;

  zt_core::json::Writer& w() noexcept { return writer_; }
  const std::string& text() const noexcept { return out_; }
  const std::string& error() const noexcept { return error_; }
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

 private:
  std::string out_;
  zt_core::json::Writer writer_;
  std::string error_;
};

void write_rfc3339(Json& json, const Timestamp& time);
// ser_ts_nanoseconds_str: nanoseconds since 1970 as a JSON string; an error outside the signed 64-bit range.
bool write_nanos_string(Json& json, const Timestamp& time);
// ser_f64_as_str: the display text of a float as a JSON string ("2", "0.5", "NaN", "inf").
void write_float_string(Json& json, double value);

// ---------------------------------------------------------------------------------------------------------------
// Errors and Python helpers. Every function that returns bool or a pointer leaves a Python error set on failure.

// TypeError "'<type name of value>' object cannot be converted to '<expected>'"; returns false.
bool conversion_error(PyObject* value, const char* expected);
// Raises Python's Exception with `message`; returns nullptr.
PyObject* raise_exception(const std::string& message);

PyObject* alloc_instance(PyTypeObject* type, void** storage);
void mark_ready(PyObject* instance);

template <class T>
PyObject* make_object(PyTypeObject* type, T value) {
  void* storage = nullptr;
  PyObject* instance = alloc_instance(type, &storage);
  if (instance == nullptr) return nullptr;
  new (storage) T(std::move(value));
  mark_ready(instance);
  return instance;
}

PyObject* python_timestamp(const Timestamp& time);
bool timestamp_from_python(PyObject* value, Timestamp& out);

// ---------------------------------------------------------------------------------------------------------------
// Enum classes: an instance holds one value; the class object and its attributes are made once.

template <class E>
struct EnumBox {
  E value;
};

template <class E>
struct EnumClass {
  static inline PyTypeObject* type = nullptr;
};

template <class E>
E enum_value(PyObject* instance) {
  return nb::inst_ptr<EnumBox<E>>(nb::handle(instance))->value;
}

template <class E>
PyObject* enum_object(E value) {
  return make_object(EnumClass<E>::type, EnumBox<E>{value});
}

// ---------------------------------------------------------------------------------------------------------------
// Records: an instance holds one value and a borrow count, so that a conversion which re-enters the same instance
// (a __float__ that reads the attribute being assigned) fails instead of seeing a half-made value.

template <class R>
struct Holder {
  R value;
  int borrow = 0;  // readers while positive, -1 while a setter converts its argument
};

template <class R>
struct RecordTraits;  // name, has_repr, fields; the class object is kept in RecordClass

template <class R>
struct RecordClass {
  static inline PyTypeObject* type = nullptr;
};

template <class R>
Holder<R>& holder(PyObject* instance) {
  return *nb::inst_ptr<Holder<R>>(nb::handle(instance));
}

bool check_readable(int borrow);  // RuntimeError "Already mutably borrowed" when a writer holds it
bool check_writable(int borrow);  // RuntimeError "Already borrowed" when anyone holds it

// The work of a slot the interpreter calls, kept from throwing into it (which would end the process): a C++
// allocation that fails (a value as large as the memory left) raises MemoryError and gives `failed`.
template <class F>
auto without_throwing(F&& work, decltype(work()) failed) noexcept -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error&) {
    PyErr_NoMemory();
  }
  return failed;
}

template <class R>
bool write_record(const R& record, Json& json);

// ---------------------------------------------------------------------------------------------------------------
// Field kinds. Each gives: Value (what is stored), to_py (a new reference), from_py (true, or false with a
// Python error set) and write (JSON; false with json.error() set).

struct Float {
  using Value = double;
  static PyObject* to_py(const double& value);
  static bool from_py(PyObject* value, double& out);  // anything float() takes: float, int, __float__, __index__
  static bool write(const double& value, Json& json);
};

// Constructor parameters that take a `float` instance only (no int).
struct StrictFloat : Float {
  static bool from_py(PyObject* value, double& out);
};

// A float written as its display text in a JSON string.
struct FloatString : Float {
  static bool write(const double& value, Json& json);
};

struct Count {
  using Value = std::uint64_t;
  static PyObject* to_py(const std::uint64_t& value);
  static bool from_py(PyObject* value, std::uint64_t& out);
  static bool write(const std::uint64_t& value, Json& json);
};

struct Count16 {
  using Value = std::uint16_t;
  static PyObject* to_py(const std::uint16_t& value);
  static bool from_py(PyObject* value, std::uint16_t& out);
  static bool write(const std::uint16_t& value, Json& json);
};

struct Flag {
  using Value = bool;
  static PyObject* to_py(const bool& value);
  static bool from_py(PyObject* value, bool& out);
  static bool write(const bool& value, Json& json);
};

struct Text {
  using Value = std::string;
  static PyObject* to_py(const std::string& value);
  static bool from_py(PyObject* value, std::string& out);  // UnicodeEncodeError for lone surrogates
  static bool write(const std::string& value, Json& json);
};

// A secret: read and set like any text, but the record's JSON text (its repr) shows "***" in its place, as the
// library's debug texts leave secrets out. The placeholder "none" of a secret not given shows as it is.
struct SecretText : Text {
  static bool write(const std::string& value, Json& json);
};

// Text whose lone surrogates become U+FFFD instead of an error (the Symbol constructor).
struct LossyText : Text {
  static bool from_py(PyObject* value, std::string& out);
};

struct Time {
  using Value = Timestamp;
  static PyObject* to_py(const Timestamp& value) { return python_timestamp(value); }
  static bool from_py(PyObject* value, Timestamp& out) { return timestamp_from_python(value, out); }
  static bool write(const Timestamp& value, Json& json) {
    write_rfc3339(json, value);
    return true;
  }
};

// A time written as a string of nanoseconds since 1970.
struct NanosTime : Time {
  static bool write(const Timestamp& value, Json& json) { return write_nanos_string(json, value); }
};

struct TextMapKind {
  using Value = TextMap;
  static PyObject* to_py(const TextMap& value);
  static bool from_py(PyObject* value, TextMap& out);
  static bool write(const TextMap& value, Json& json);
};

template <class E>
struct Enum {
  using Value = E;
  static PyObject* to_py(const E& value) { return enum_object(value); }
  static bool from_py(PyObject* value, E& out) {
    if (Py_TYPE(value) != EnumClass<E>::type) return conversion_error(value, EnumNames<E>::class_name);
    out = enum_value<E>(value);
    return true;
  }
  static bool write(const E& value, Json& json) {
    json.w().string(EnumNames<E>::values[static_cast<std::size_t>(value)][1]);
    return true;
  }
};

template <class R>
struct Record {
  using Value = R;
  static PyObject* to_py(const R& value) { return make_object(RecordClass<R>::type, Holder<R>{value}); }
  static bool from_py(PyObject* value, R& out) {
    if (Py_TYPE(value) != RecordClass<R>::type) return conversion_error(value, RecordTraits<R>::name);
    const Holder<R>& source = holder<R>(value);
    if (!check_readable(source.borrow)) return false;
    out = source.value;
    return true;
  }
  static bool write(const R& value, Json& json) { return write_record(value, json); }
};

template <class K>
struct Optional {
  using Value = std::optional<typename K::Value>;
  static PyObject* to_py(const Value& value) {
    if (!value) Py_RETURN_NONE;
    return K::to_py(*value);
  }
  static bool from_py(PyObject* value, Value& out) {
    if (value == Py_None) {
      out.reset();
      return true;
    }
    typename K::Value inner{};
    if (!K::from_py(value, inner)) return false;
    out = std::move(inner);
    return true;
  }
  static bool write(const Value& value, Json& json) {
    if (!value) {
      json.w().null();
      return true;
    }
    return K::write(*value, json);
  }
};

// A sequence other than a str, item by item; the length for the items, or -1 with an error set.
Py_ssize_t sequence_length(PyObject* value);
// Item `index` of a sequence whose len() is `length` (a new reference), or nullptr with an error set: a TypeError
// when the items end before that length.
PyObject* sequence_item(PyObject* value, Py_ssize_t index, Py_ssize_t length);

// The room made before the first item is read. A len() is what the object says (a range of 10**12 items, a
// __len__ that lies), not what it holds: past this the list grows as its items are read, and a list that truly
// outgrows the memory fails with MemoryError where it is converted.
inline constexpr Py_ssize_t kItemsReservedAtMost = 1024;

template <class K>
struct List {
  using Value = std::vector<typename K::Value>;
  static PyObject* to_py(const Value& value) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(value.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < value.size(); ++i) {
      PyObject* item = K::to_py(value[i]);
      if (item == nullptr) {
        Py_DECREF(list);
        return nullptr;
      }
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
  }
  static bool from_py(PyObject* value, Value& out) {
    const Py_ssize_t length = sequence_length(value);
    if (length < 0) return false;
    Value items;
    items.reserve(static_cast<std::size_t>(std::min(length, kItemsReservedAtMost)));
    for (Py_ssize_t i = 0; i < length; ++i) {
      const nb::object item = nb::steal(sequence_item(value, i, length));
      if (!item.is_valid()) return false;
      typename K::Value converted{};
      if (!K::from_py(item.ptr(), converted)) return false;
      items.push_back(std::move(converted));
    }
    out = std::move(items);
    return true;
  }
  static bool write(const Value& value, Json& json) {
    json.w().begin_array();
    for (const auto& item : value)
      if (!K::write(item, json)) return false;
    json.w().end_array();
    return true;
  }
};

// A tuple of exactly two items (the equity and available balance of a market update).
bool check_pair(PyObject* value);

template <class K>
struct Pair {
  using Value = std::pair<typename K::Value, typename K::Value>;
  static PyObject* to_py(const Value& value) {
    PyObject* first = K::to_py(value.first);
    if (first == nullptr) return nullptr;
    PyObject* second = K::to_py(value.second);
    if (second == nullptr) {
      Py_DECREF(first);
      return nullptr;
    }
    PyObject* tuple = PyTuple_Pack(2, first, second);
    Py_DECREF(first);
    Py_DECREF(second);
    return tuple;
  }
  static bool from_py(PyObject* value, Value& out) {
    if (!check_pair(value)) return false;
    Value pair;
    if (!K::from_py(PyTuple_GET_ITEM(value, 0), pair.first) || !K::from_py(PyTuple_GET_ITEM(value, 1), pair.second))
      return false;
    out = std::move(pair);
    return true;
  }
  static bool write(const Value& value, Json& json) {
    json.w().begin_array();
    if (!K::write(value.first, json) || !K::write(value.second, json)) return false;
    json.w().end_array();
    return true;
  }
};

// ---------------------------------------------------------------------------------------------------------------
// Field tables.

template <auto Member>
struct MemberOf;
template <class C, class M, M C::*P>
struct MemberOf<P> {
  using Class = C;
  using Type = M;
};

template <class K, auto Member>
struct Field {
  const char* name;
  const char* key;  // nullptr: not written to JSON
  const char* doc;
};

template <class K, auto Member>
constexpr Field<K, Member> field(const char* name, const char* key, const char* doc = "") {
  static_assert(std::is_same_v<typename K::Value, typename MemberOf<Member>::Type>,
                "the field kind must store the member's type");
  return {name, key, doc};
}

template <class K, auto Member>
PyObject* get_field(PyObject* self, void*) {
  using R = typename MemberOf<Member>::Class;
  const Holder<R>& h = holder<R>(self);
  if (!check_readable(h.borrow)) return nullptr;
  return without_throwing([&] { return K::to_py(h.value.*Member); }, nullptr);
}

bool refuse_delete();

template <class K, auto Member>
int set_field(PyObject* self, PyObject* value, void*) {
  using R = typename MemberOf<Member>::Class;
  if (value == nullptr) return refuse_delete() ? 0 : -1;
  Holder<R>& h = holder<R>(self);
  if (!check_writable(h.borrow)) return -1;
  typename K::Value converted{};
  h.borrow = -1;
  const bool ok = without_throwing([&] { return K::from_py(value, converted); }, false);
  h.borrow = 0;
  if (!ok) return -1;
  h.value.*Member = std::move(converted);
  return 0;
}

template <class K, auto Member>
PyGetSetDef getset_def(const Field<K, Member>& f) {
  return PyGetSetDef{f.name, &get_field<K, Member>, &set_field<K, Member>, f.doc, nullptr};
}

template <class R, class K, auto Member>
bool write_member(const R& record, const Field<K, Member>& f, Json& json) {
  if (f.key == nullptr) return true;
  json.w().key(f.key);
  return K::write(record.*Member, json);
}

template <class R>
bool write_record(const R& record, Json& json) {
  json.w().begin_object();
  const bool ok = std::apply([&](const auto&... f) { return (write_member(record, f, json) && ...); },
                             RecordTraits<R>::fields);
  if (ok) json.w().end_object();
  return ok;
}

// The record's JSON text as a new str, or Exception "Failed to serialize <name> into JSON: <error>".
PyObject* json_result(const char* class_name, const Json& json, bool ok);

template <class R>
PyObject* record_repr(PyObject* self) {
  Holder<R>& h = holder<R>(self);
  if (!check_readable(h.borrow)) return nullptr;
  ++h.borrow;
  PyObject* text = without_throwing(
      [&] {
        Json json;
        const bool ok = write_record(h.value, json);
        return json_result(RecordTraits<R>::name, json, ok);
      },
      nullptr);
  --h.borrow;
  return text;
}

// ---------------------------------------------------------------------------------------------------------------
// Constructors.

struct Param {
  const char* name;
  bool required = true;
};

// The error set by the conversion of argument `name`, raised again naming it: a TypeError (the wrong kind of
// value), a UnicodeEncodeError (a str with no UTF-8 form) as ValueError and a MemoryError each become
// "argument '<name>': <the original's text>" with the original as its cause. Others pass as they are (a
// setting's own refusal names its setting: "`data_count` must be ..."). Returns false.
bool name_argument_error(const char* name);

// The arguments of one call, matched to the parameters by position and keyword.
class Args {
 public:
  static constexpr std::size_t kMaxParams = 16;

  // Binds the arguments; TypeError for a missing required one, too many, an unknown keyword or a repeat.
  bool bind(const char* class_name, std::span<const Param> params, PyObject* args, PyObject* kwargs);

  // Given and not None.
  bool present(std::size_t i) const { return values_[i] != nullptr && values_[i] != Py_None; }

  // A failure names the argument (see name_argument_error), a C++ allocation that fails as MemoryError.
  template <class K>
  bool get(std::size_t i, typename K::Value& out) {
    try {
      return K::from_py(values_[i], out) || prefix_error(i);
    } catch (const std::bad_alloc&) {
      return out_of_memory(i);
    }
  }
  // Absent and None leave `out` absent.
  template <class K>
  bool get(std::size_t i, std::optional<typename K::Value>& out) {
    if (!present(i)) {
      out.reset();
      return true;
    }
    typename K::Value value{};
    if (!get<K>(i, value)) return false;
    out = std::move(value);
    return true;
  }

 private:
  bool prefix_error(std::size_t i) const;  // name_argument_error for parameter i
  bool out_of_memory(std::size_t i) const;  // MemoryError naming parameter i; false

  std::span<const Param> params_;
  std::array<PyObject*, kMaxParams> values_{};
};

struct NoConstructor {};

using bridge::refuse_construction;  // TypeError "No constructor defined"

int accept_init(PyObject*, PyObject*, PyObject*);

template <class R, class Ctor>
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static_assert(std::size(Ctor::params) <= Args::kMaxParams);
  return without_throwing(
      [&]() -> PyObject* {
        Args bound;
        if (!bound.bind(RecordTraits<R>::name, Ctor::params, args, kwargs)) return nullptr;
        R value{};
        if (!Ctor::build(bound, value)) return nullptr;
        return make_object(type, Holder<R>{std::move(value)});
      },
      nullptr);
}

template <class R>
PyGetSetDef* getset_defs() {
  static auto defs = std::apply(
      [](const auto&... f) { return std::array<PyGetSetDef, sizeof...(f) + 1>{getset_def(f)..., PyGetSetDef{}}; },
      RecordTraits<R>::fields);
  return defs.data();
}

// Creates the class of R on `scope` (which also adds it there) and remembers it for conversions.
template <class R, class Ctor = NoConstructor>
nb::handle define_record(nb::handle scope) {
  void* tp_new = nullptr;
  if constexpr (std::is_same_v<Ctor, NoConstructor>) {
    tp_new = reinterpret_cast<void*>(&refuse_construction);
  } else {
    tp_new = reinterpret_cast<void*>(&construct<R, Ctor>);
  }
  static PyType_Slot slots[] = {
      {Py_tp_new, tp_new},
      {Py_tp_init, reinterpret_cast<void*>(&accept_init)},
      {Py_tp_getset, getset_defs<R>()},
      {RecordTraits<R>::has_repr ? Py_tp_repr : 0, reinterpret_cast<void*>(&record_repr<R>)},
      {0, nullptr},
  };
  nb::class_<Holder<R>> cls(scope, RecordTraits<R>::name, nb::type_slots(slots), nb::is_final());
  RecordClass<R>::type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  return cls;
}

// ---------------------------------------------------------------------------------------------------------------
// Enum classes.

// The index-protocol integer of `value` when it fits 64 bits; never leaves an error set.
std::optional<long long> index_value(PyObject* value);
Py_hash_t interval_hash(std::uint8_t value);  // SipHash-1-3 of the integer's 8 bytes under zero keys

template <class E>
PyObject* enum_repr(PyObject* self) {
  std::string text = "\"";
  text += EnumNames<E>::values[static_cast<std::size_t>(enum_value<E>(self))][1];
  text += '"';
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

template <class E>
PyObject* enum_int(PyObject* self) {
  return PyLong_FromLong(static_cast<long>(enum_value<E>(self)));
}

template <class E>
Py_hash_t enum_hash(PyObject* self) {
  return interval_hash(static_cast<std::uint8_t>(enum_value<E>(self)));
}

template <class E>
PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) {
  if ((op != Py_EQ && op != Py_NE) || Py_TYPE(self) != EnumClass<E>::type) Py_RETURN_NOTIMPLEMENTED;
  const auto mine = static_cast<long long>(enum_value<E>(self));
  bool equal = false;
  if (const auto number = index_value(other)) {
    equal = *number == mine;
  } else if (Py_TYPE(other) == EnumClass<E>::type) {
    equal = static_cast<long long>(enum_value<E>(other)) == mine;
  } else {
    Py_RETURN_NOTIMPLEMENTED;
  }
  return PyBool_FromLong((op == Py_EQ) == equal);
}

// The class attributes make a cycle (class, attribute, instance, class); traversal lets the collector free it
// when the interpreter shuts down.
int traverse_type(PyObject* self, visitproc visit, void* arg);
int clear_nothing(PyObject* self);

void add_enum_values(nb::handle cls, std::span<const std::array<const char*, 2>> values,
                     PyObject* (*make)(std::uint8_t));

template <class E>
nb::handle define_enum(nb::handle scope) {
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&refuse_construction)},
      {Py_tp_repr, reinterpret_cast<void*>(&enum_repr<E>)},
      {Py_tp_richcompare, reinterpret_cast<void*>(&enum_richcompare<E>)},
      {Py_tp_hash, EnumNames<E>::hashable ? reinterpret_cast<void*>(&enum_hash<E>)
                                          : reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
      {Py_nb_int, reinterpret_cast<void*>(&enum_int<E>)},
      {Py_tp_traverse, reinterpret_cast<void*>(&traverse_type)},
      {Py_tp_clear, reinterpret_cast<void*>(&clear_nothing)},
      {0, nullptr},
  };
  nb::class_<EnumBox<E>> cls(scope, EnumNames<E>::class_name, nb::type_slots(slots), nb::is_final());
  EnumClass<E>::type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  add_enum_values(cls, EnumNames<E>::values, [](std::uint8_t i) { return enum_object(static_cast<E>(i)); });
  return cls;
}

}  // namespace kestrelia::models::binding
