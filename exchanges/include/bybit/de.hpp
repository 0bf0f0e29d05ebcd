// Field readers for numbers that the Bybit private stream writes as JSON texts. Only a JSON string is taken, never
// a bare number, so a price sent as 1.5 instead of "1.5" fails its record instead of being read.
//
//   json::field("price", &Order::price).read_with(bybit::de::de_str<double>)            // "1.5" -> 1.5
//   json::field("avgPrice", &Order::avg_price).read_with(bybit::de::de_str_accept_blank<double>)  // "" -> nullopt
#pragma once

#include <optional>

#include "zt_core/json/node.hpp"
#include "zt_core/utils/deserializer.hpp"

namespace bybit::de {

// A JSON text holding the whole number: a finite f64 (decimal or exponent form; below the smallest subnormal gives
// zero, NaN, the infinities and a decimal out of range fail) or u64 (an optional "+", then digits). No blanks
// around it.
template <class T>
[[nodiscard]] zt_core::json::Result<T> de_str(zt_core::json::Node node) {
  return zt_core::utils::deserializer::de_str<T>(node);
}

// As de_str, but the empty text gives nullopt. A text of blanks is not empty and fails.
template <class T>
[[nodiscard]] zt_core::json::Result<std::optional<T>> de_str_accept_blank(zt_core::json::Node node) {
  return zt_core::utils::deserializer::de_str_accept_blank<T>(node);
}

}  // namespace bybit::de
