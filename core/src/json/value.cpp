// The owned Value: its number text, its sorted-key writer and the document built from it for from_value.
#include "zt_core/json/value.hpp"

#include <cmath>

#include "json/internal.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/text/float.hpp"

namespace zt_core::json {

Value::Value(double v) {
  if (std::isfinite(v)) data_ = Number::from_f64(v);
}

std::string Number::to_string() const {
  switch (kind_) {
    case Kind::PosInt: return std::to_string(u_);
    case Kind::NegInt: return std::to_string(i_);
    case Kind::Float: return text::json_float(f_);
  }
  return {};
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

namespace detail {

void write_value(const Value& value, Writer& w) {
  switch (value.kind()) {
    case Value::Kind::Null: w.null(); return;
    case Value::Kind::Bool: w.boolean(value.as_bool()); return;
    case Value::Kind::Number: {
      const Number& n = value.as_number();
      switch (n.kind()) {
        case Number::Kind::PosInt: w.u64(n.as_u64()); return;
        case Number::Kind::NegInt: w.i64(n.as_i64()); return;
        case Number::Kind::Float: w.f64(n.as_f64()); return;
      }
      return;
    }
    case Value::Kind::String: w.string(value.as_string()); return;
    case Value::Kind::Array:
      w.begin_array();
      for (const Value& e : value.as_array()) write_value(e, w);
      w.end_array();
      return;
    case Value::Kind::Object:
      w.begin_object();
      for (const auto& [k, v] : value.as_object()) {
        w.key(k);
        write_value(v, w);
      }
      w.end_object();
      return;
  }
}

namespace {

void build(DocumentStorage& doc, const Value& value) {
  const std::size_t at = doc.entries.size();
  Entry& e = doc.entries.emplace_back();
  e = Entry{};
  switch (value.kind()) {
    case Value::Kind::Null: e.kind = Kind::Null; return;
    case Value::Kind::Bool:
      e.kind = Kind::Bool;
      e.b = value.as_bool();
      return;
    case Value::Kind::Number: {
      const Number& n = value.as_number();
      if (n.kind() == Number::Kind::PosInt) {
        e.kind = Kind::Uint;
        e.u = n.as_u64();
      } else if (n.kind() == Number::Kind::NegInt) {
        e.kind = Kind::Int;
        e.i = n.as_i64();
      } else {
        const std::string text = text::json_float(n.as_f64());
        e.kind = Kind::Float;
        e.text = doc.arena.copy(text);
        e.n = static_cast<std::uint32_t>(text.size());
      }
      return;
    }
    case Value::Kind::String:
      e.kind = Kind::String;
      e.flags = kDecoded;
      e.text = doc.arena.copy(value.as_string());
      e.n = static_cast<std::uint32_t>(value.as_string().size());
      return;
    case Value::Kind::Array:
      e.kind = Kind::Array;
      e.u = value.as_array().size();
      for (const Value& item : value.as_array()) build(doc, item);
      break;
    case Value::Kind::Object:
      e.kind = Kind::Object;
      e.u = value.as_object().size();
      for (const auto& [k, v] : value.as_object()) {
        Entry& key = doc.entries.emplace_back();
        key = Entry{};
        key.kind = Kind::String;
        key.flags = kDecoded;
        key.text = doc.arena.copy(k);
        key.n = static_cast<std::uint32_t>(k.size());
        build(doc, v);
      }
      break;
  }
  doc.entries[at].n = static_cast<std::uint32_t>(doc.entries.size());  // `e` may have moved
}

}  // namespace
}  // namespace detail

Document Document::from_value(const Value& value) {
  auto impl = std::make_unique<Impl>();
  detail::build(*impl, value);
  impl->tape.entries = impl->entries.data();
  impl->root_origin = Origin::Value;
  return Document{std::move(impl)};
}

}  // namespace zt_core::json
