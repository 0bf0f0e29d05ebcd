// Table-driven enum readers that leave the wording of every refusal to the JSON layer; string refusals.
#include "domain/exchanges/entities/internal/json_readers.hpp"

namespace zt_core::domain::exchanges::entities::internal {

EnumView::EnumView(std::string_view type, std::span<const std::string_view> names,
                   std::optional<std::size_t> spelled_index, std::string_view spelled) {
  alternatives_.reserve(names.size());
  pointers_.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    alternatives_.push_back(json::alt(spelled_index == i ? spelled : names[i]));
    pointers_.push_back(&alternatives_.back());
  }
  info_ = json::detail::EnumInfo{type, pointers_.data(), pointers_.size()};
}

json::Result<std::size_t> read_enum_index(json::Node node, std::string_view type,
                                          std::span<const std::string_view> names, IndexLookup lookup) {
  std::optional<std::size_t> known;
  std::string_view spelled;
  if (node.kind() == json::Kind::String) {
    if (const auto found = lookup(node.as_str())) return *found;
  } else if (node.kind() == json::Kind::Object && node.size() != 0) {
    spelled = (*node.members().begin()).name();
    known = lookup(spelled);
  }
  const EnumView view{type, names, known, spelled};
  std::size_t index = 0;
  json::Error err;
  if (!json::detail::read_unit_enum(node, view.info(), index, err)) return std::unexpected(std::move(err));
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
