// Table-driven enum readers that leave the wording of every refusal to the JSON layer; string refusals.
#include "domain/exchanges/entities/internal/json_readers.hpp"

#include <array>
#include <vector>

namespace zt_core::domain::exchanges::entities::internal {

namespace {

// The value of a one-key object whose key the table knows, or nothing when the object is another shape.
std::optional<json::Node> single_member_value(json::Node node, IndexLookup lookup, std::size_t& index) {
  if (node.kind() != json::Kind::Object || node.size() != 1) return std::nullopt;
  const json::Node::Member member = *node.members().begin();
  const auto found = lookup(member.name());
  if (!found) return std::nullopt;
  index = *found;
  return member.value;
}

}  // namespace

json::Result<std::size_t> read_enum_index(json::Node node, std::string_view type,
                                          std::span<const std::string_view> names, IndexLookup lookup) {
  if (node.kind() == json::Kind::String) {
    if (const auto found = lookup(node.as_str())) return *found;
  } else {
    std::size_t index = 0;
    if (const auto value = single_member_value(node, lookup, index)) {
      auto unit = json::read<std::monostate>(*value);
      if (!unit) return std::unexpected(std::move(unit.error()));
      return index;
    }
  }
  // Not accepted: the layer's reader over the canonical names refuses it in serde's words. Enums here have
  // at most a few dozen values, so the small vectors cost nothing on this path only.
  std::vector<json::Alternative> alternatives;
  std::vector<const json::Alternative*> pointers;
  alternatives.reserve(names.size());
  pointers.reserve(names.size());
  for (std::string_view name : names) {
    alternatives.push_back(json::alt(name));
    pointers.push_back(&alternatives.back());
  }
  const json::detail::EnumInfo info{type, pointers.data(), pointers.size()};
  std::size_t index = 0;
  json::Error err;
  if (!json::detail::read_unit_enum(node, info, index, err)) return std::unexpected(std::move(err));
  return index;
}

json::Error placed_after(json::Node node, json::Error err) {
  if (node.origin() == json::Origin::Text && !err.placed()) err.set_anchor(node.entry(), json::Anchor::End);
  return err;
}

json::Error invalid_string_value(json::Node node, std::string_view text, std::string_view expected) {
  return placed_after(node, json::Error::invalid_value(json::Unexpected::of_str(text), expected));
}

}  // namespace zt_core::domain::exchanges::entities::internal
