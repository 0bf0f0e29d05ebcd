// What a list read record by record says of an element that did not read: its place, its name and its field.
#include "zt_core/json/records.hpp"

#include <utility>

namespace zt_core::json {

namespace records {

// The member given under the field's name or one of its aliases, and the key it was given under; else an invalid
// node and the field's name.
std::pair<Node, std::string_view> find(Node element, const detail::FieldInfo& field) {
  if (Node value = element.find(field.name); value.valid()) return {value, field.name};
  for (std::string_view alias : *field.aliases)
    if (Node value = element.find(alias); value.valid()) return {value, alias};
  return {Node{}, field.name};
}

// The key that alone fails `element` under `field`, missing though required or of a value that does not read;
// else empty.
std::string_view failing(Node element, const detail::FieldInfo& field, void* scratch) {
  const auto [value, key] = find(element, field);
  if (!value.valid())
    return (field.flags & kDefaultIfMissing) == 0 && field.when_missing == nullptr ? key : std::string_view{};
  Error ignored;
  return field.read(value, scratch, ignored) ? std::string_view{} : key;
}

}  // namespace records

std::string describe(const Unread& unread) {
  std::string out = "record " + std::to_string(unread.index);
  if (!unread.field.empty()) out += " (field `" + unread.field + "`)";
  return out + ": " + unread.error;
}

namespace detail {

Unread unread(Node element, std::size_t index, const Error& error, const RecordInfo& info, std::string_view named_by,
              std::string_view sided_by, void* scratch) {
  Unread out{index, {}, {}, {}, error.to_string()};
  if (!element.is_object()) return out;
  for (std::size_t i = 0; i < info.count; ++i) {
    const FieldInfo& field = info.fields[i];
    if (field.name == named_by)
      if (Node name = records::find(element, field).first; name.valid() && name.is_string()) out.name = name.as_str();
    if (!sided_by.empty() && field.name == sided_by) {
      // Bybit's "positionIdx" is a number, the others' sides a text.
      if (Node side = records::find(element, field).first; side.valid() && side.is_string())
        out.side = side.as_str();
      else if (side.valid() && side.kind() == Kind::Uint)
        out.side = std::to_string(side.as_uint());
    }
  }
  for (std::size_t i = 0; i < info.count && out.field.empty(); ++i)
    out.field = records::failing(element, info.fields[i], scratch);
  return out;
}

}  // namespace detail

}  // namespace zt_core::json
