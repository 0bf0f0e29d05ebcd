// Reading typed values with serde's rules and messages. from_str parses and reads in one step and gives errors
// their "at line L column C"; read<T>(node) is what field readers call on a node they were handed.
//
//   json::Result<Fill> fill = json::from_str<Fill>(body);
//   if (!fill) return fail("Unable to parse fill: " + fill.error().to_string());
//
// Types read: bool, the integer types (with u128/i128), float, double, std::string, std::optional, std::vector,
// std::array, std::pair, std::tuple, std::map (string or integer keys), std::monostate (JSON null),
// json::Value, and every type with a Describe<T> or Codec<T>::read.
#pragma once

#include <string_view>
#include <utility>

#include "zt_core/json/read_detail.hpp"

namespace zt_core::json {

// An "invalid type" error for `node`, placed where serde_json places one (for custom readers).
[[nodiscard]] Error invalid_type(Node node, std::string_view expected);

// Reads a T from `node`; an error's position is left for the document to fill in (see the overload below).
template <class T>
[[nodiscard]] Result<T> read(Node node) {
  Result<T> out{std::in_place};
  Error err;
  if (!detail::read_into(node, *out, err)) return std::unexpected(std::move(err));
  return out;
}

// Reads a T from a node of a parsed document (its root by default); errors get their line and column. For an
// envelope, look at its members first and then read the payload node:
//   auto doc = json::Document::parse(body);  ...  json::read<Result>(*doc, doc->root().find("result"));
template <class T>
[[nodiscard]] Result<T> read(const Document& doc, Node node) {
  Result<T> out{std::in_place};
  Error err;
  if (!detail::read_into(node, *out, err)) {
    doc.place(err);
    return std::unexpected(std::move(err));
  }
  return out;
}
template <class T>
[[nodiscard]] Result<T> read_document(const Document& doc) {
  return read<T>(doc, doc.root());
}

// serde_json::from_str: parse, read, and nothing but white space after the value.
template <class T>
[[nodiscard]] Result<T> from_str(std::string_view text) {
  auto doc = Document::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_document<T>(*doc);
}

// serde_json::from_value: errors have no position.
template <class T>
[[nodiscard]] Result<T> from_value(const Value& value) {
  return read_document<T>(Document::from_value(value));
}

}  // namespace zt_core::json
