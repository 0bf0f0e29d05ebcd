// Enums with serde's rules: unit enums from a name or a one-key object, and std::variant sums externally tagged,
// internally tagged (tag anywhere, the rest buffered) or untagged (alternatives tried in order).
#include <string>
#include <vector>

#include "json/internal.hpp"
#include "zt_core/json/read.hpp"

namespace zt_core::json::detail {
namespace {

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

std::vector<std::string_view> names_of(const EnumInfo& info) {
  std::vector<std::string_view> names;
  names.reserve(info.count);
  for (std::size_t i = 0; i < info.count; ++i) names.push_back(info.alternatives[i]->name);
  return names;
}

std::size_t match_variant(const EnumInfo& info, std::string_view text) {
  for (std::size_t i = 0; i < info.count; ++i) {
    const Alternative& a = *info.alternatives[i];
    if (a.name == text) return i;
    for (std::string_view alias : a.aliases)
      if (alias == text) return i;
  }
  return kNotFound;
}

// A variant name given as a string (or, from buffered data, as a variant index).
bool read_identifier(Node n, const EnumInfo& info, std::size_t& index, Error& err) {
  if (n.kind() == Kind::String) {
    index = match_variant(info, n.as_str());
    if (index != kNotFound) return true;
    const auto names = names_of(info);
    err = placed(Error::unknown_variant(n.as_str(), names), n, Anchor::End);
    return false;
  }
  if (n.origin() == Origin::Buffered && n.kind() == Kind::Uint) {
    if (n.as_uint() < info.count) {
      index = static_cast<std::size_t>(n.as_uint());
      return true;
    }
    err = Error::invalid_value(Unexpected::of_unsigned(n.as_uint()),
                               "variant index 0 <= i < " + std::to_string(info.count));
    return false;
  }
  err = type_error(n, "variant identifier");
  return false;
}

// The value of a unit variant given in object form: null (or, from buffered data, an empty object).
bool read_unit_payload(Node value, Error& err) {
  if (value.is_null()) return true;
  if (value.origin() == Origin::Buffered && value.is_object() && value.size() == 0) return true;
  err = type_error(value, "unit");
  return false;
}

bool sum_external(Node n, const SumInfo& info, void* out, Error& err) {
  std::size_t index = 0;
  if (n.kind() == Kind::String) {
    if (!read_identifier(n, info.names, index, err)) return false;
    if (info.unit[index]) return info.read_alternative(index, n, out, err);
    const bool struct_variant = info.names.alternatives[index]->struct_variant;
    // serde: a newtype or struct variant named by a bare string; not placed (serde_json leaves it to the parent).
    err = Error::invalid_type(Unexpected::of(Unexpected::Kind::UnitVariant),
                              struct_variant ? "struct variant" : "newtype variant");
    return false;
  }
  if (n.kind() != Kind::Object) {
    if (n.origin() == Origin::Text) {
      err = is_out_of_range(n) ? out_of_range(n) : expected_value(n, Anchor::Peek);
    } else {
      err = Error::invalid_type(n.unexpected(), "string or map");
    }
    return false;
  }
  if (n.origin() != Origin::Text && n.size() != 1) {
    err = Error::invalid_value(Unexpected::of(Unexpected::Kind::Map), "map with a single key");
    return false;
  }
  if (n.size() == 0) {
    err = expected_value(n, Anchor::End);
    return false;
  }
  const Node::Member m = *n.members().begin();
  if (!read_identifier(m.key, info.names, index, err)) return false;
  if (info.unit[index]) {
    if (!read_unit_payload(m.value, err)) return false;
    info.read_alternative(index, m.value, out, err);
  } else if (!info.read_alternative(index, m.value, out, err)) {
    return false;
  }
  if (n.size() > 1) {
    err = expected_value(m.value, Anchor::EndWs);
    return false;
  }
  return true;
}

bool sum_internal(Node n, const SumInfo& info, void* out, Error& err) {
  const std::string_view tag = info.tagging.tag;
  std::size_t index = 0;
  std::uint32_t tag_entry = 0;
  if (n.kind() == Kind::Object) {
    bool have_tag = false;
    for (Node::Member m : n.members()) {
      if (m.name() == tag) {
        if (have_tag) {
          err = placed(Error::duplicate_field(tag), m.key, Anchor::EndMap);
          return false;
        }
        if (!read_identifier(m.value, info.names, index, err)) return false;
        have_tag = true;
        tag_entry = m.key.entry();
      } else if (!check_numbers(m.value, err)) {
        return false;
      }
    }
    if (!have_tag) {
      err = placed(Error::missing_field(tag), n, Anchor::End);
      return false;
    }
  } else if (n.kind() == Kind::Array) {
    bool first = true;
    for (Node e : n.elements()) {
      if (first) {
        if (!read_identifier(e, info.names, index, err)) return false;
        tag_entry = e.entry();
        first = false;
      } else if (!check_numbers(e, err)) {
        return false;
      }
    }
    if (first) {
      err = placed(Error::missing_field(tag), n, Anchor::End);
      return false;
    }
  } else {
    if (is_out_of_range(n)) {
      err = out_of_range(n);
    } else {
      err = placed(Error::invalid_type(n.unexpected(), "internally tagged enum " + std::string{info.names.name}), n,
                   Anchor::End);
    }
    return false;
  }
  // The other members were buffered: the payload reads them with serde's Content rules and without positions.
  const Node payload{n.tape(), n.entry(), Origin::Buffered, tag_entry};
  return info.read_alternative(index, payload, out, err);
}

bool sum_untagged(Node n, const SumInfo& info, void* out, Error& err) {
  if (!check_numbers(n, err)) return false;
  const Node buffered = n.with_origin(Origin::Buffered);
  for (std::size_t i = 0; i < info.names.count; ++i) {
    Error trial;
    if (info.unit[i] && !buffered.is_null()) continue;
    if (info.read_alternative(i, buffered, out, trial)) return true;
  }
  err = Error::custom("data did not match any variant of untagged enum " + std::string{info.names.name});
  return false;
}

}  // namespace

bool read_unit_enum(Node n, const EnumInfo& info, std::size_t& index, Error& err) {
  if (n.kind() == Kind::String) return read_identifier(n, info, index, err);
  if (n.kind() != Kind::Object) {
    if (n.origin() == Origin::Text) {
      // serde_json's deserialize_enum accepts only a string or an object and says "expected value" otherwise.
      err = is_out_of_range(n) ? out_of_range(n) : expected_value(n, Anchor::Peek);
    } else {
      err = Error::invalid_type(n.unexpected(), "string or map");
    }
    return false;
  }
  if (n.origin() != Origin::Text && n.size() != 1) {
    err = Error::invalid_value(Unexpected::of(Unexpected::Kind::Map), "map with a single key");
    return false;
  }
  if (n.size() == 0) {
    err = expected_value(n, Anchor::End);
    return false;
  }
  const Node::Member m = *n.members().begin();
  if (!read_identifier(m.key, info, index, err)) return false;
  if (!read_unit_payload(m.value, err)) return false;
  if (n.size() > 1) {
    err = expected_value(m.value, Anchor::EndWs);
    return false;
  }
  return true;
}

bool read_sum(Node n, const SumInfo& info, void* out, Error& err) {
  switch (info.tagging.kind) {
    case Tagging::Kind::External: return sum_external(n, info, out, err);
    case Tagging::Kind::Internal: return sum_internal(n, info, out, err);
    case Tagging::Kind::Untagged: return sum_untagged(n, info, out, err);
  }
  return false;
}

}  // namespace zt_core::json::detail
