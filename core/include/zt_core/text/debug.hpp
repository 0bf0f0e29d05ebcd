// Debug text in Rust's {:?} form, for log lines and error texts: records as "Name { field: value, … }", optional
// values as "Some(…)" / "None", texts quoted with Rust's escapes, enums by variant name, floats in debug form,
// vectors as "[a, b]", maps as "{k: v}", tuples as "(a, b)". Types come from json::Describe or Codec<T>::debug.
//
//   text::debug(fill);                               // Fill { id: "7", price: 1.0, fee: None, side: Buy }
//   ZT_LOG_DEBUG("kestrelia::trader", "fill {}", text::dbg(fill));   // formatted only when enabled
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "zt_core/json/describe.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/text/lazy.hpp"

namespace zt_core::text {

// Appends `s` in double quotes with Rust's escapes (\", \\, \n, \r, \t, \0, \u{…} for control and other
// non-printable characters). Bytes that are not UTF-8 are shown as \x escapes.
void append_debug_str(std::string& out, std::string_view s);
[[nodiscard]] std::string debug_str(std::string_view s);

// "Some(" + inner + ")" or "None".
[[nodiscard]] std::string debug_some(std::string_view inner);
inline constexpr std::string_view kNone = "None";

template <class T>
void debug_to(std::string& out, const T& value);

namespace detail {

void debug_value(std::string& out, const json::Value& value);
void append_u128(std::string& out, unsigned __int128 v);
void append_i128(std::string& out, __int128 v);

template <class Seq>
void debug_list(std::string& out, const Seq& seq, char open, char close) {
  out += open;
  bool first = true;
  for (const auto& e : seq) {
    if (!first) out += ", ";
    first = false;
    debug_to(out, e);
  }
  out += close;
}

template <class T>
void debug_record(std::string& out, const T& record) {
  out += json::Describe<T>::name;
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if (field.flags & json::kSkipDebug) return;
          out += first ? " { " : ", ";
          first = false;
          out += field.debug_text();
          out += ": ";
          debug_to(out, record.*(field.member));
        };
        (void)one;  // unused for a record without fields
        (one(f), ...);
      },
      json::Describe<T>::fields);
  if (!first) out += " }";
}

}  // namespace detail

template <class T>
void debug_to(std::string& out, const T& value) {
  using json::detail::is_map;
  using json::detail::is_optional;
  using json::detail::is_std_array;
  using json::detail::is_tuple_like;
  using json::detail::is_vector;
  if constexpr (json::HasCodecDebug<T>) {
    json::Codec<T>::debug(value, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, unsigned __int128>) {
    detail::append_u128(out, value);
  } else if constexpr (std::is_same_v<T, __int128>) {
    detail::append_i128(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    append_debug_float(out, value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    append_debug_str(out, value);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    out += "()";
  } else if constexpr (std::is_same_v<T, json::Value>) {
    detail::debug_value(out, value);
  } else if constexpr (is_optional<T>::value) {
    if (value.has_value()) {
      out += "Some(";
      debug_to(out, *value);
      out += ')';
    } else {
      out += kNone;
    }
  } else if constexpr (is_vector<T>::value || is_std_array<T>::value) {
    detail::debug_list(out, value, '[', ']');
  } else if constexpr (is_map<T>::value) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : value) {
      if (!first) out += ", ";
      first = false;
      debug_to(out, k);
      out += ": ";
      debug_to(out, v);
    }
    out += '}';
  } else if constexpr (is_tuple_like<T>::value) {
    out += '(';
    bool first = true;
    std::apply(
        [&](const auto&... e) {
          ((out += first ? "" : ", ", first = false, debug_to(out, e)), ...);
        },
        value);
    if constexpr (std::tuple_size_v<T> == 1) out += ',';
    out += ')';
  } else if constexpr (json::Record<T>) {
    detail::debug_record(out, value);
  } else if constexpr (json::UnitEnum<T>) {
    for (const auto& v : json::Describe<T>::variants) {
      if (v.value == value) {
        out += v.alt.debug_text();
        return;
      }
    }
    out += std::to_string(static_cast<long long>(value));
  } else if constexpr (json::SumType<T>) {
    const json::detail::variant_base_t<T>& base = value;
    const json::Alternative& alt = json::Describe<T>::alternatives[base.index()];
    std::visit(
        [&](const auto& payload) {
          using P = std::remove_cvref_t<decltype(payload)>;
          if constexpr (std::is_same_v<P, std::monostate>) {
            out += alt.debug_text();
          } else {
            if (alt.struct_variant) {
              debug_to(out, payload);
              return;
            }
            out += alt.debug_text();
            out += '(';
            debug_to(out, payload);
            out += ')';
          }
        },
        base);
  } else {
    static_assert(sizeof(T) == 0, "no debug text for this type: give it a Describe<T> or a Codec<T>::debug");
  }
}

template <class T>
[[nodiscard]] std::string debug(const T& value) {
  std::string out;
  debug_to(out, value);
  return out;
}

// `prefix` and the debug text of `value` (a copy, kept until then), made only when read.
template <class T>
[[nodiscard]] LazyText lazy_debug(std::string prefix, T value) {
  return LazyText::of([prefix = std::move(prefix), value = std::move(value)] { return prefix + debug(value); });
}

// A reference that fmt prints as debug text, so a log line builds the text only when it is emitted.
template <class T>
struct Dbg {
  const T& value;
};
template <class T>
Dbg<T> dbg(const T& value) {
  return Dbg<T>{value};
}

}  // namespace zt_core::text

template <class T>
struct fmt::formatter<zt_core::text::Dbg<T>> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zt_core::text::Dbg<T>& d, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(zt_core::text::debug(d.value), ctx);
  }
};
