// The JSON form of management messages, driven by the messages' descriptors. Reading goes through the JSON
// layer's record reader (object and array forms, duplicate, missing and length errors with serde's texts); each
// field is one of a fixed set of thunks that reads that field of the message by reflection.
#include "management/message_json.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/struct.pb.h>

#include <array>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/json_members.hpp"
#include "zt_core/json/read.hpp"

namespace management {

namespace json = zt_core::json;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

namespace {

// An enum with this full name is read and written by kStrategyTexts; other enums use the value
// names from their descriptor. write_enum and read_enum both branch on it, so the two directions
// stay in step.
constexpr std::string_view kStrategyEnum = "zt.management.models.Bot.Strategy";

// The strategy texts of the JSON form, by enum number; numbers not listed have none.
struct StrategyText {
  int number;
  std::string_view text;
};
constexpr std::array<StrategyText, 6> kStrategyTexts{{{1, "ANY"},
                                                      {2, "LIQUIDITY_PROVIDER"},
                                                      {3, "ARBITRAGE_TP"},
                                                      {4, "MEAN_REVERSION"},
                                                      {5, "DOUBLE_DEMA"},
                                                      {7, "PARADIGM_ARBITRAGE"}}};

// Compares descriptor addresses. The static_casts to Value in write_element, write_single and
// read_message_value rest on this check, and it also sends a Value around the record code, which
// would treat its members as ordinary fields.
bool is_value(const Descriptor* d) { return d == google::protobuf::Value::descriptor(); }

// A field that may be missing or null: proto3 optional scalars and embedded records.
bool is_optional(const FieldDescriptor& f) { return !f.is_repeated() && f.has_presence(); }

// ---- writing ----------------------------------------------------------------------------------------------

zt_core::Result<void> write_enum(const FieldDescriptor& f, int number, json::Writer& w) {
  if (f.enum_type()->full_name() != kStrategyEnum) {
    // Proto3 enums are open, so a field can hold a number that the schema doesn't name; that gives
    // an error here instead of a bare number in the text.
    const auto* value = f.enum_type()->FindValueByNumber(number);
    if (value == nullptr) return zt_core::fail("Unknown variant " + std::to_string(number));
    w.string(value->name());
    return {};
  }
  for (const auto& entry : kStrategyTexts) {
    if (entry.number == number) {
      w.string(entry.text);
      return {};
    }
  }
  // Strategy 4 leaves the loop above as "MEAN_REVERSION", while 0 or 6 matches no entry and ends
  // here as "Unknown variant 6" or the like.
  return zt_core::fail("Unknown variant " + std::to_string(number));
}

// Declared early because write_map needs it for its values, while write_single itself calls
// write_map. Embedded messages close a wider circle through write_json and
// internal::write_members, so nesting is handled by plain recursion.
zt_core::Result<void> write_single(const Message& m, const FieldDescriptor& f, json::Writer& w);

// Writes element `i` of a repeated field without separators of its own. Elements have no presence,
// so unlike write_single there is no null case; `i` must lie below the field's size.
zt_core::Result<void> write_element(const Message& m, const FieldDescriptor& f, int i, json::Writer& w) {
  const Reflection& r = *m.GetReflection();
  switch (f.cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: w.string(r.GetRepeatedString(m, &f, i)); return {};
    case FieldDescriptor::CPPTYPE_INT64: w.i64(r.GetRepeatedInt64(m, &f, i)); return {};
    case FieldDescriptor::CPPTYPE_INT32: w.i64(r.GetRepeatedInt32(m, &f, i)); return {};
    case FieldDescriptor::CPPTYPE_BOOL: w.boolean(r.GetRepeatedBool(m, &f, i)); return {};
    case FieldDescriptor::CPPTYPE_DOUBLE: w.f64(r.GetRepeatedDouble(m, &f, i)); return {};
    case FieldDescriptor::CPPTYPE_ENUM: return write_enum(f, r.GetRepeatedEnumValue(m, &f, i), w);
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      const Message& element = r.GetRepeatedMessage(m, &f, i);
      if (is_value(f.message_type())) {
        write_value_json(static_cast<const google::protobuf::Value&>(element), w);
        return {};
      }
      return write_json(element, w);
    }
    // Field types without a case, such as unsigned integers and float, fail with the field's full
    // name. The array opened by write_single then stays open, and the error has to travel up to
    // whoever owns the text.
    default: return zt_core::fail("no JSON form for field " + f.full_name());
  }
}

// Reflection shows a map as a repeated field of entry messages, each with a key and a value field.
// Keys are fetched with GetString, so the map must have string keys. Entries go out in the order
// reflection gives them, without the sorting that write_value_json does.
zt_core::Result<void> write_map(const Message& m, const FieldDescriptor& f, json::Writer& w) {
  const Reflection& r = *m.GetReflection();
  const FieldDescriptor* value_field = f.message_type()->map_value();
  w.begin_object();
  for (int i = 0, n = r.FieldSize(m, &f); i < n; ++i) {
    const Message& entry = r.GetRepeatedMessage(m, &f, i);
    w.key(entry.GetReflection()->GetString(entry, f.message_type()->map_key()));
    // The entry takes the role of the message and its value field the role of the field, so map
    // values share the type switch of write_single.
    if (auto ok = write_single(entry, *value_field, w); !ok) return ok;
  }
  w.end_object();
  return {};
}

zt_core::Result<void> write_single(const Message& m, const FieldDescriptor& f, json::Writer& w) {
  const Reflection& r = *m.GetReflection();
  // Has to come before the repeated check: a map field is also repeated and would otherwise be
  // written as an array of entry messages.
  if (f.is_map()) return write_map(m, f, w);
  if (f.is_repeated()) {
    w.begin_array();
    for (int i = 0, n = r.FieldSize(m, &f); i < n; ++i)
      if (auto ok = write_element(m, f, i, w); !ok) return ok;
    w.end_array();
    return {};
  }
  // Map values are always present on the wire's terms; elsewhere presence decides null.
  const bool map_value = f.containing_type()->options().map_entry();
  // The key is already out when this runs, so an unset optional field appears as `"name":null` and
  // is not left out. Fields without presence go on to the switch and write their default, such as
  // 0 or "". Without the map_value exception, an entry whose message value is unset would become
  // null instead of an object with default members.
  if (is_optional(f) && !map_value && !r.HasField(m, &f)) {
    w.null();
    return {};
  }
  switch (f.cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: w.string(r.GetString(m, &f)); return {};
    case FieldDescriptor::CPPTYPE_INT64: w.i64(r.GetInt64(m, &f)); return {};
    case FieldDescriptor::CPPTYPE_INT32: w.i64(r.GetInt32(m, &f)); return {};
    case FieldDescriptor::CPPTYPE_BOOL: w.boolean(r.GetBool(m, &f)); return {};
    case FieldDescriptor::CPPTYPE_DOUBLE: w.f64(r.GetDouble(m, &f)); return {};
    case FieldDescriptor::CPPTYPE_ENUM: return write_enum(f, r.GetEnumValue(m, &f), w);
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      // For an unset map value, GetMessage returns the type's default instance, so there is a
      // message to write here in that case too.
      const Message& inner = r.GetMessage(m, &f);
      if (is_value(f.message_type())) {
        write_value_json(static_cast<const google::protobuf::Value&>(inner), w);
        return {};
      }
      return write_json(inner, w);
    }
    default: return zt_core::fail("no JSON form for field " + f.full_name());
  }
}

// ---- reading ----------------------------------------------------------------------------------------------

bool read_record(json::Node n, Message& m, json::Error& err);

// The strategy's texts only, compared exactly; the schema's STRATEGY_ names and numbers are refused.
bool read_strategy(json::Node n, int& out, json::Error& err) {
  if (!n.is_string()) {
    err = json::invalid_type(n, "a borrowed string");
    return false;
  }
  for (const auto& entry : kStrategyTexts) {
    if (entry.text == n.as_str()) {
      out = entry.number;
      return true;
    }
  }
  // The same texts as kStrategyTexts, in the form the error takes for its list of accepted names.
  // A strategy added to that table belongs here as well, or the error would leave out a text that
  // is accepted.
  static constexpr std::array<std::string_view, 6> kNames{"ANY", "LIQUIDITY_PROVIDER", "ARBITRAGE_TP",
                                                          "MEAN_REVERSION", "DOUBLE_DEMA", "PARADIGM_ARBITRAGE"};
  err = json::Error::unknown_variant(n.as_str(), kNames);
  return false;
}

// Sets `out` only on success. Outside the strategy enum, the name must equal a schema value name
// exactly, letter case included, and numbers are not looked up.
bool read_enum(json::Node n, const FieldDescriptor& f, int& out, json::Error& err) {
  if (f.enum_type()->full_name() == kStrategyEnum) return read_strategy(n, out, err);
  std::string name;
  if (!json::detail::read_string(n, name, err)) return false;
  const auto* value = f.enum_type()->FindValueByName(name);
  if (value == nullptr) {
    err = json::Error::custom("unknown variant `" + name + "`");
    return false;
  }
  out = value->number();
  return true;
}

// Counterpart of the Value test in the writers: a Value takes any JSON, while other message types
// go through the record reader with their own field table.
bool read_message_value(json::Node n, const FieldDescriptor& f, Message& target, json::Error& err) {
  if (is_value(f.message_type()))
    return internal::read_value(n, static_cast<google::protobuf::Value&>(target), err);
  return read_record(n, target, err);
}

// Appends one element. Strings are added after they have been read, but a message is added first
// and filled in place, so a failure leaves a half-read element behind; read_json and from_json
// clear the whole message in that case.
bool read_element(json::Node n, Message& m, const FieldDescriptor& f, json::Error& err) {
  const Reflection& r = *m.GetReflection();
  switch (f.cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string s;
      if (!json::detail::read_string(n, s, err)) return false;
      r.AddString(&m, &f, std::move(s));
      return true;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: return read_message_value(n, f, *r.AddMessage(&m, &f), err);
    default: err = json::Error::custom("no JSON form for field " + f.full_name()); return false;
  }
}

// A later member with the same name replaces the earlier entry, as a map keeps one value per key.
bool read_map(json::Node n, Message& m, const FieldDescriptor& f, json::Error& err) {
  if (!json::detail::expect_kind(n, json::Kind::Object, "a map", err)) return false;
  const Reflection& r = *m.GetReflection();
  // The map must have string keys and message values, since SetString and MutableMessage below
  // apply to fields of those types.
  const FieldDescriptor* key_field = f.message_type()->map_key();
  const FieldDescriptor* value_field = f.message_type()->map_value();
  // Where each key's entry stands in the repeated field. Entries added by reflection are not
  // checked for equal keys, so this index is what keeps them unique.
  std::map<std::string, int, std::less<>> index_of;
  for (json::Node::Member member : n.members()) {
    Message* entry = r.AddMessage(&m, &f);
    entry->GetReflection()->SetString(entry, key_field, std::string{member.name()});
    Message* value = entry->GetReflection()->MutableMessage(entry, value_field);
    if (!read_message_value(member.value, *value_field, *value, err)) {
      json::detail::place_in_map(member.value, err);
      return false;
    }
    const int last = r.FieldSize(m, &f) - 1;
    // For the members a:X, b:Y, a:Z the entries are a=X at 0, b=Y at 1 and a=Z at 2. The second
    // "a" finds index 0, entries 0 and 2 change places and the last is dropped, leaving a=Z, b=Y.
    // The other stored indexes stay right because no other entry moves.
    auto [it, inserted] = index_of.try_emplace(std::string{member.name()}, last);
    if (!inserted) {
      r.SwapElements(&m, &f, it->second, last);
      r.RemoveLast(&m, &f);
    }
  }
  return true;
}

// Reads one member into its field. The order of tests matters: maps before lists, because a map
// field is also repeated, and both before the null test, which covers singular fields with
// presence.
bool read_field(json::Node n, Message& m, const FieldDescriptor& f, json::Error& err) {
  const Reflection& r = *m.GetReflection();
  if (f.is_map()) return read_map(n, m, f, err);
  if (f.is_repeated()) {
    if (!json::detail::expect_kind(n, json::Kind::Array, "a sequence", err)) return false;
    for (json::Node element : n.elements()) {
      if (!read_element(element, m, f, err)) {
        json::detail::place_in_seq(element, err);
        return false;
      }
    }
    return true;
  }
  // Null means absent for these fields, and this comes before the type switch. So null for a
  // singular Value field clears it and does not store a null_value; a null inside a list of Values
  // goes through read_element and is kept as a null_value.
  if (is_optional(f) && n.is_null()) {
    r.ClearField(&m, &f);
    return true;
  }
  switch (f.cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string s;
      if (!json::detail::read_string(n, s, err)) return false;
      r.SetString(&m, &f, std::move(s));
      return true;
    }
    case FieldDescriptor::CPPTYPE_INT64: {
      std::int64_t v = 0;
      if (!json::detail::read_signed(n, INT64_MIN, INT64_MAX, "i64", v, err)) return false;
      r.SetInt64(&m, &f, v);
      return true;
    }
    case FieldDescriptor::CPPTYPE_INT32: {
      std::int64_t v = 0;
      // The range is checked while the number is still 64 bits wide, so the cast below cannot
      // change it: 2147483648 is refused here instead of wrapping to a negative number.
      if (!json::detail::read_signed(n, INT32_MIN, INT32_MAX, "i32", v, err)) return false;
      r.SetInt32(&m, &f, static_cast<std::int32_t>(v));
      return true;
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
      bool v = false;
      if (!json::detail::read_bool(n, v, err)) return false;
      r.SetBool(&m, &f, v);
      return true;
    }
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      double v = 0;
      if (!json::detail::read_f64(n, "f64", v, err)) return false;
      r.SetDouble(&m, &f, v);
      return true;
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
      int v = 0;
      if (!read_enum(n, f, v, err)) return false;
      r.SetEnumValue(&m, &f, v);
      return true;
    }
    // MutableMessage makes the field present before anything is read, so an embedded record counts
    // as set even if all its own members turn out to be null.
    case FieldDescriptor::CPPTYPE_MESSAGE: return read_message_value(n, f, *r.MutableMessage(&m, &f), err);
    default: err = json::Error::custom("no JSON form for field " + f.full_name()); return false;
  }
}

// The record reader calls one plain function per field with the record's address; these thunks turn the
// field's position back into its descriptor.
constexpr std::size_t kMaxFields = 16;
// `I` is the field's position in the declaration, not its number in the schema: read_thunk<2>
// reads the third declared field whatever its tag. `record` must have been made from a `Message*`,
// as read_record does with `&m`; a pointer to another type could not be cast back this way.
template <std::size_t I>
bool read_thunk(json::Node n, void* record, json::Error& err) {
  auto& m = *static_cast<Message*>(record);
  return read_field(n, m, *m.GetDescriptor()->field(static_cast<int>(I)), err);
}
// Expands to one function pointer per index, so slot i of kThunks reads field(i). Function
// pointers cannot carry the index at run time, hence one instantiation for each position up to
// kMaxFields.
template <std::size_t... I>
constexpr auto make_thunks(std::index_sequence<I...>) {
  return std::array<bool (*)(json::Node, void*, json::Error&), sizeof...(I)>{&read_thunk<I>...};
}
constexpr auto kThunks = make_thunks(std::make_index_sequence<kMaxFields>{});

void absent_when_missing(void*) {}  // the message starts cleared: a missing optional field is already absent

// Each field entry holds the address of this one empty object, so it has to live as long as the
// tables.
const json::Names kNoAliases{};

// `info` points into the buffer of `fields`. The vector must be complete before `info` is filled
// and must not grow afterwards, or that pointer would dangle.
struct RecordTable {
  std::vector<json::detail::FieldInfo> fields;
  json::detail::RecordInfo info;
};

// Builds the field table of a message type on first use and keeps it. Entries are not erased or
// changed once built, so the returned pointer stays valid after the lock is released. Returns null
// for a type with more than kMaxFields fields.
const json::detail::RecordInfo* record_info(const Descriptor& d) {
  static std::mutex mutex;
  static std::map<const Descriptor*, std::unique_ptr<RecordTable>> tables;
  std::lock_guard lock{mutex};
  auto& table = tables[&d];
  if (!table) {
    // Checked before the table is made, so the slot stays empty and a later call arrives at the
    // same answer. A type with 16 fields still fits; one with 17 would need a thunk that kThunks
    // doesn't have.
    if (static_cast<std::size_t>(d.field_count()) > kMaxFields) return nullptr;
    table = std::make_unique<RecordTable>();
    for (int i = 0; i < d.field_count(); ++i) {
      const FieldDescriptor& f = *d.field(i);
      // The last member is what tells optional from required fields: with a handler, a missing
      // member is accepted and the field stays absent. Plain scalars, lists and maps get null
      // there.
      table->fields.push_back({f.name(), &kNoAliases, 0, kThunks[static_cast<std::size_t>(i)],
                               is_optional(f) ? &absent_when_missing : nullptr});
    }
    table->info = {d.name(), {}, table->fields.data(), table->fields.size(), false};
  }
  return &table->info;
}

bool read_record(json::Node n, Message& m, json::Error& err) {
  // The lock inside record_info is already released when reading starts. That matters because the
  // thunks come back here for embedded records, and the mutex is not recursive.
  const auto* info = record_info(*m.GetDescriptor());
  if (info == nullptr) {
    err = json::Error::custom("no JSON form for " + m.GetDescriptor()->full_name());
    return false;
  }
  return json::detail::read_record(n, *info, &m, err);
}

}  // namespace

namespace internal {

zt_core::Result<void> write_members(const Message& message, json::Writer& w) {
  const Descriptor& d = *message.GetDescriptor();
  // Fields go out in declaration order under their schema names, not the camel-case names of
  // protobuf's own JSON. Each one is written, set or not.
  for (int i = 0; i < d.field_count(); ++i) {
    w.key(d.field(i)->name());
    if (auto ok = write_single(message, *d.field(i), w); !ok) return ok;
  }
  return {};
}

bool read_value(json::Node n, google::protobuf::Value& out, json::Error& err) {
  // Needed for duplicate keys: the map slot of the earlier member is passed in again. With
  // {"a":[1],"a":[2]} the second read would otherwise append to the first list and give [1,2];
  // after clearing, the result is [2].
  out.Clear();
  switch (n.kind()) {
    case json::Kind::Null: out.set_null_value(google::protobuf::NULL_VALUE); return true;
    case json::Kind::Bool: out.set_bool_value(n.as_bool()); return true;
    // Value has one number kind, a double, so whole numbers end up there too. Beyond 2^53 not each
    // integer has a double of its own; 9007199254740993 is the first without one.
    case json::Kind::Uint:
    case json::Kind::Int:
    case json::Kind::Float: {
      double d = 0;
      if (!json::detail::read_f64(n, "f64", d, err)) return false;
      out.set_number_value(d);
      return true;
    }
    case json::Kind::String: out.set_string_value(std::string{n.as_str()}); return true;
    case json::Kind::Array: {
      // Called before the loop so that `[]` still selects the list kind; the object case does the
      // same for `{}`. The has_list_value and has_struct_value tests in the registry depend on it.
      auto* list = out.mutable_list_value();
      for (json::Node e : n.elements())
        if (!read_value(e, *list->add_values(), err)) return false;
      return true;
    }
    case json::Kind::Object: {
      auto& fields = *out.mutable_struct_value()->mutable_fields();
      for (json::Node::Member m : n.members())
        if (!read_value(m.value, fields[std::string{m.name()}], err)) return false;
      return true;
    }
  }
  return false;
}

}  // namespace internal

// Returns nothing because each kind has a form, with an unset kind written as null like an
// explicit null_value. Structs and lists recurse.
void write_value_json(const google::protobuf::Value& value, json::Writer& w) {
  switch (value.kind_case()) {
    case google::protobuf::Value::kNumberValue: w.f64(value.number_value()); return;
    case google::protobuf::Value::kStringValue: w.string(value.string_value()); return;
    case google::protobuf::Value::kBoolValue: w.boolean(value.bool_value()); return;
    case google::protobuf::Value::kStructValue: {
      // Sorted keys: a struct's map has no order of its own, and the same value should give the same text.
      std::map<std::string_view, const google::protobuf::Value*> sorted;
      // Stores views of the keys and pointers to the values inside `value`, so sorting copies no
      // content; `value` must stay unchanged until the loop below ends.
      for (const auto& [key, inner] : value.struct_value().fields()) sorted.emplace(key, &inner);
      w.begin_object();
      for (const auto& [key, inner] : sorted) {
        w.key(key);
        write_value_json(*inner, w);
      }
      w.end_object();
      return;
    }
    case google::protobuf::Value::kListValue:
      w.begin_array();
      for (const auto& inner : value.list_value().values()) write_value_json(inner, w);
      w.end_array();
      return;
    case google::protobuf::Value::kNullValue:
    case google::protobuf::Value::KIND_NOT_SET: w.null(); return;
  }
}

// On failure the object is left unclosed in the writer, so a caller must discard the text, as
// to_json does by returning the error alone.
zt_core::Result<void> write_json(const Message& message, json::Writer& w) {
  w.begin_object();
  if (auto ok = internal::write_members(message, w); !ok) return ok;
  w.end_object();
  return {};
}

zt_core::Result<std::string> to_json(const Message& message) {
  std::string out;
  json::Writer w{out};
  if (auto ok = write_json(message, w); !ok) return std::unexpected(ok.error());
  return out;
}

// For a node of a document that the caller owns. The error is returned without being placed in the
// text, since that takes the document; from_json does it for itself.
json::Result<void> read_json(json::Node node, Message& message) {
  // Lists are read by appending and missing optional fields are left alone, so old content would
  // survive: a list holding "a" would become "a","b" after reading ["b"].
  message.Clear();
  json::Error err;
  if (!read_record(node, message, err)) {
    message.Clear();
    return std::unexpected(std::move(err));
  }
  return {};
}

json::Result<void> from_json(std::string_view text, Message& message) {
  // Clearing before the parse means that malformed text also leaves an empty message, the same
  // result as a record that fails halfway.
  message.Clear();
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  json::Error err;
  if (!read_record(doc->root(), message, err)) {
    // Only the document can place the error in the text, so this has to happen before the return
    // ends the document's life.
    doc->place(err);
    message.Clear();
    return std::unexpected(std::move(err));
  }
  return {};
}

}  // namespace management
