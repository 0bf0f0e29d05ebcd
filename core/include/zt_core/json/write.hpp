// Writing typed values as compact JSON in declaration order, as serde_json::to_string does. json::Value writes
// its object keys sorted.
//
//   std::string body = json::to_string(order);   // {"symbol":"BTCUSDT","qty":"0.01","price":null}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zt_core/json/describe.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/writer.hpp"

namespace zt_core::json {

template <class T>
void write(const T& value, Writer& w);

namespace detail {

void write_value(const Value& value, Writer& w);

template <class T>
constexpr bool is_string_like = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                                std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>;

template <class T>
void write_map_key(const T& key, Writer& w) {
  if constexpr (is_string_like<T>) {
    w.key(key);
  } else if constexpr (UnitEnum<T>) {
    for (const auto& v : Describe<T>::variants) {
      if (v.value == key) {
        w.key(v.alt.write_name());
        return;
      }
    }
    w.key(std::to_string(static_cast<long long>(key)));
  } else {
    static_assert(std::is_integral_v<T>, "map keys are strings, integers or unit enums");
    w.key(std::to_string(key));
  }
}

// The members of a record, without braces; internally tagged enums put their tag in front of them.
template <Record T>
void write_fields(const T& record, Writer& w) {
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          using F = std::remove_cvref_t<decltype(field)>;
          const auto& member = record.*(field.member);
          if (field.flags & kSkipWrite) return;
          if constexpr (is_optional<typename F::Member>::value) {
            if ((field.flags & kSkipIfNone) && !member.has_value()) return;
          }
          w.key(field.name);
          if constexpr (F::kHasWriter) {
            field.writer(member, w);
          } else {
            json::write(member, w);
          }
        };
        (void)one;  // unused for a record without fields
        (one(f), ...);
      },
      Describe<T>::fields);
}

template <class T>
void write_sum(const T& value, Writer& w) {
  constexpr Tagging tagging = Describe<T>::tagging;
  const variant_base_t<T>& base = value;
  std::visit(
      [&](const auto& payload) {
        using P = std::remove_cvref_t<decltype(payload)>;
        const Alternative& alt = Describe<T>::alternatives[base.index()];
        if constexpr (tagging.kind == Tagging::Kind::Untagged) {
          json::write(payload, w);
        } else if constexpr (tagging.kind == Tagging::Kind::Internal) {
          static_assert(Record<P> || std::is_same_v<P, std::monostate>,
                        "internally tagged payloads are records or std::monostate");
          w.begin_object();
          w.key(tagging.tag);
          w.string(alt.write_name());
          if constexpr (Record<P>) write_fields(payload, w);
          w.end_object();
        } else if constexpr (std::is_same_v<P, std::monostate>) {
          w.string(alt.write_name());
        } else {
          w.begin_object();
          w.key(alt.write_name());
          json::write(payload, w);
          w.end_object();
        }
      },
      base);
}

}  // namespace detail

template <class T>
void write(const T& value, Writer& w) {
  if constexpr (HasCodecWrite<T>) {
    Codec<T>::write(value, w);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_same_v<T, unsigned __int128>) {
    w.u128(value);
  } else if constexpr (std::is_same_v<T, __int128>) {
    w.i128(value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    w.u64(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.i64(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.f64(static_cast<double>(value));
  } else if constexpr (detail::is_string_like<T>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, std::nullptr_t>) {
    w.null();
  } else if constexpr (std::is_same_v<T, Value>) {
    detail::write_value(value, w);
  } else if constexpr (detail::is_optional<T>::value) {
    if (value.has_value()) {
      json::write(*value, w);
    } else {
      w.null();
    }
  } else if constexpr (detail::is_vector<T>::value || detail::is_std_array<T>::value) {
    w.begin_array();
    for (const auto& element : value) json::write(element, w);
    w.end_array();
  } else if constexpr (detail::is_map<T>::value) {
    w.begin_object();
    for (const auto& [k, v] : value) {
      detail::write_map_key(k, w);
      json::write(v, w);
    }
    w.end_object();
  } else if constexpr (detail::is_tuple_like<T>::value) {
    w.begin_array();
    std::apply([&](const auto&... e) { (json::write(e, w), ...); }, value);
    w.end_array();
  } else if constexpr (Record<T>) {
    w.begin_object();
    detail::write_fields(value, w);
    w.end_object();
  } else if constexpr (UnitEnum<T>) {
    for (const auto& v : Describe<T>::variants) {
      if (v.value == value) {
        w.string(v.alt.write_name());
        return;
      }
    }
    w.null();  // a value outside the table (a cast integer) has no text
  } else if constexpr (SumType<T>) {
    detail::write_sum(value, w);
  } else {
    static_assert(sizeof(T) == 0, "no JSON writer for this type: give it a Describe<T> or a Codec<T>::write");
  }
}

template <class T>
[[nodiscard]] std::string to_string(const T& value) {
  std::string out;
  Writer w{out};
  write(value, w);
  return out;
}

// serde_json::to_value: the value as a Value (keys sorted, non-finite floats null); used for raw `orig` records.
template <class T>
[[nodiscard]] Value to_value(const T& value) {
  if constexpr (std::is_same_v<T, Value>) {
    return value;
  } else {
    auto parsed = from_str<Value>(to_string(value));
    return parsed ? std::move(*parsed) : Value{};  // our own output always parses
  }
}

}  // namespace zt_core::json
