// Lenient readers of the Binance replies that list kinds Binance may add at any time (symbol filters, order
// types): a kind the connector does not know must not make the whole reply unreadable.
//
//   ZT_JSON_FIELD(R, symbol_filters).alias("filters").read_with(binance::read_known_kinds<SymbolFilters>)
//   // [{"filterType":"LOT_SIZE",…},{"filterType":"SOME_NEW_KIND",…}] reads as the one LotSize
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "zt_core/json/model.hpp"
#include "zt_core/json/read.hpp"

namespace zt_exchanges::binance {

// True when `tag` names (or aliases) one of the alternatives of the internally tagged `T`.
template <zt_core::json::SumType T>
[[nodiscard]] constexpr bool is_known_kind(std::string_view tag) {
  for (const auto& alternative : zt_core::json::Describe<T>::alternatives) {
    if (alternative.name == tag) return true;
    for (std::string_view alias : alternative.aliases)
      if (alias == tag) return true;
  }
  return false;
}

// A JSON array of the internally tagged `T`. An element whose tag is a text naming no alternative is skipped,
// whatever its other members hold; every other element is read strictly, and the first that fails fails the
// list (a known kind with a bad value is still an error).
template <zt_core::json::SumType T>
[[nodiscard]] zt_core::json::Result<std::vector<T>> read_known_kinds(zt_core::json::Node node) {
  namespace json = zt_core::json;
  if (!node.is_array()) return std::unexpected(json::invalid_type(node, "a sequence"));
  constexpr std::string_view kTag = json::Describe<T>::tagging.tag;
  std::vector<T> out;
  out.reserve(node.size());
  for (json::Node element : node.elements()) {
    json::Node tag;
    if (element.is_object()) tag = element.find(kTag);
    else if (element.is_array() && element.size() > 0) tag = element.at(0);
    if (tag.valid() && tag.is_string() && !is_known_kind<T>(tag.as_str())) continue;
    auto read = json::read<T>(element);
    if (!read) return std::unexpected(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

}  // namespace zt_exchanges::binance
