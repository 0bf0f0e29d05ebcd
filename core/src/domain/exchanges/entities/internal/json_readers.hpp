// JSON reading helpers of the domain records (implementation only): enumerations read over their own
// spelling tables, with every refusal worded by the JSON layer so that errors read as serde's.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zt_core/json/read.hpp"

namespace zt_core::domain::exchanges::entities::internal {

using IndexLookup = std::optional<std::size_t> (*)(std::string_view);

// Reads a unit enum value given as a string or as a one-key object whose value is unit (null; an empty object
// too where the value was buffered), accepting every text `lookup` knows. Any other shape, or a text the table
// does not know, goes to the layer's reader over `names` (the canonical names, in ordinal order), which gives
// serde's error for it: an unknown variant listing `names`, or the type or shape error of the value's origin.
[[nodiscard]] json::Result<std::size_t> read_enum_index(json::Node node, std::string_view type,
                                                        std::span<const std::string_view> names,
                                                        IndexLookup lookup);

template <class E, std::optional<E> (*Parse)(std::string_view) noexcept>
[[nodiscard]] json::Result<E> read_enum(json::Node node, std::string_view type,
                                        std::span<const std::string_view> names) {
  constexpr IndexLookup lookup = [](std::string_view text) -> std::optional<std::size_t> {
    const std::optional<E> value = Parse(text);
    if (!value) return std::nullopt;
    return static_cast<std::size_t>(*value);
  };
  auto index = read_enum_index(node, type, names, lookup);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// Places `err` just after `node` when the node comes straight from the JSON text, where serde_json reports an
// error raised once a value has been consumed; errors of buffered or in-memory values have no place.
json::Error placed_after(json::Node node, json::Error err);

// The refusal of a text the reader was given as a string (serde's invalid_value), placed after the string
// when it comes straight from the JSON text, as serde_json places errors raised while visiting a string.
[[nodiscard]] json::Error invalid_string_value(json::Node node, std::string_view text, std::string_view expected);

}  // namespace zt_core::domain::exchanges::entities::internal
