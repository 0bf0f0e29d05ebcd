// JSON reading helpers of the domain records (implementation only): enumerations read over their own
// spelling tables, with every refusal worded by the JSON layer so that errors read as serde's.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/json/read.hpp"

namespace zt_core::domain::exchanges::entities {

// The value names of Exchange in ordinal order, from its table: what a refused exchange text is told to be.
[[nodiscard]] std::span<const std::string_view> exchange_names() noexcept;

}  // namespace zt_core::domain::exchanges::entities

namespace zt_core::domain::exchanges::entities::internal {

using IndexLookup = std::optional<std::size_t> (*)(std::string_view);

// The layer's view of an enum: its canonical names in ordinal order, except that the value `spelled_index`
// (when given) is named `spelled`. That is how a spelling the table accepts is handed to the layer's enum
// reader, which then checks and words everything else about the value as serde does. Built only on the paths
// that need it (object forms and refusals), never for a plain string the table knows.
class EnumView {
 public:
  EnumView(std::string_view type, std::span<const std::string_view> names,
           std::optional<std::size_t> spelled_index = std::nullopt, std::string_view spelled = {});
  EnumView(const EnumView&) = delete;
  EnumView& operator=(const EnumView&) = delete;

  const json::detail::EnumInfo& info() const noexcept { return info_; }

 private:
  std::vector<json::Alternative> alternatives_;
  std::vector<const json::Alternative*> pointers_;
  json::detail::EnumInfo info_;
};

// Reads a unit enum value given as a string or as a one-key object whose value is unit, accepting every text
// `lookup` knows. A refusal lists `names` (the canonical names, in ordinal order) as serde's would.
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

// One row of an enumeration's table: the value name (its text, debug and JSON form, and what a JSON refusal
// lists) and the further spellings the reader accepts, matched exactly and case-sensitively. Rows are in
// declaration order.
template <class E>
struct Spelling {
  E value;
  std::string_view name;
  std::initializer_list<std::string_view> aliases;
};

template <class E, std::size_t N>
std::optional<std::size_t> find_row(const Spelling<E> (&table)[N], std::string_view text) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    const auto& row = table[i];
    if (text == row.name || std::find(row.aliases.begin(), row.aliases.end(), text) != row.aliases.end()) return i;
  }
  return std::nullopt;
}

template <class E, std::size_t N>
std::optional<E> find_spelling(const Spelling<E> (&table)[N], std::string_view text) noexcept {
  const auto row = find_row(table, text);
  if (!row) return std::nullopt;
  return table[*row].value;
}

template <class E, std::size_t N>
std::array<std::string_view, N> names_of(const Spelling<E> (&table)[N]) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = table[i].name;
  return names;
}

template <class E, std::size_t N>
std::string_view name_in(const Spelling<E> (&table)[N], E value) noexcept {
  for (const auto& row : table)
    if (row.value == value) return row.name;
  return {};
}

// The JSON reader of an enumeration over its table.
template <const auto& Table>
auto read_spelled(json::Node node, std::string_view type)
    -> json::Result<std::remove_cvref_t<decltype(Table[0].value)>> {
  static const auto kNames = names_of(Table);
  constexpr IndexLookup lookup = [](std::string_view text) { return find_row(Table, text); };
  auto row = read_enum_index(node, type, kNames, lookup);
  if (!row) return std::unexpected(std::move(row.error()));
  return Table[*row].value;
}

// Places `err` just after `node` when the node comes straight from the JSON text, where serde_json reports an
// error raised once a value has been consumed; errors of buffered or in-memory values have no place.
[[nodiscard]] json::Error placed_after(json::Node node, json::Error err);

// The refusal of a text the reader was given as a string (serde's invalid_value), placed as serde_json places
// errors raised while visiting a string.
[[nodiscard]] json::Error invalid_string_value(json::Node node, std::string_view text, std::string_view expected);

}  // namespace zt_core::domain::exchanges::entities::internal
