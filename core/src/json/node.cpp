// Node look-ups and serde's description of a value in "invalid type" messages.
#include "zt_core/json/node.hpp"

#include "json/internal.hpp"

namespace zt_core::json {

Unexpected Node::unexpected() const noexcept {
  switch (kind()) {
    case Kind::Null: return Unexpected::of(Unexpected::Kind::Unit);
    case Kind::Bool: return Unexpected::of_bool(as_bool());
    case Kind::Uint: return Unexpected::of_unsigned(as_uint());
    case Kind::Int: return Unexpected::of_signed(as_int());
    case Kind::Float: {
      double d = 0;
      detail::number_to_f64(number_text(), d);
      return Unexpected::of_float(d);
    }
    case Kind::String: return Unexpected::of_str(as_str());
    case Kind::Array: return Unexpected::of(Unexpected::Kind::Seq);
    case Kind::Object: return Unexpected::of(Unexpected::Kind::Map);
  }
  return {};
}

Node Node::find(std::string_view key) const noexcept {
  if (!valid() || kind() != Kind::Object) return {};
  for (Member m : members())
    if (m.name() == key) return m.value;
  return {};
}

Node Node::at(std::size_t index) const noexcept {
  if (!valid() || kind() != Kind::Array) return {};
  for (Node e : elements()) {
    if (index == 0) return e;
    --index;
  }
  return {};
}

}  // namespace zt_core::json
