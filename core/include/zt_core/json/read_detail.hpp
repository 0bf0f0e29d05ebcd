// Template glue behind json/read.hpp: the constexpr tables a Describe<T> becomes and the reader dispatch.
// Include json/read.hpp instead.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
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
#include "zt_core/json/error.hpp"
#include "zt_core/json/node.hpp"
#include "zt_core/json/value.hpp"

namespace zt_core::json {
namespace detail {

// Non-template readers (read.cpp, enum.cpp). Each returns false and fills `err` on failure.
bool read_bool(Node n, bool& out, Error& err);
bool read_unsigned(Node n, std::uint64_t max, std::string_view expected, std::uint64_t& out, Error& err);
bool read_signed(Node n, std::int64_t min, std::int64_t max, std::string_view expected, std::int64_t& out,
                 Error& err);
bool read_u128(Node n, unsigned __int128& out, Error& err);
bool read_i128(Node n, __int128& out, Error& err);
bool read_f64(Node n, std::string_view expected, double& out, Error& err);
bool read_string(Node n, std::string& out, Error& err);
bool read_unit(Node n, Error& err);
bool read_value(Node n, Value& out, Error& err);
bool read_map_key(Node key, std::uint64_t max, std::int64_t min, bool is_signed, std::string_view expected,
                  std::uint64_t& out, Error& err);

// Containers: kind checks and serde's placing of errors raised inside a sequence or map.
bool expect_kind(Node n, Kind kind, std::string_view expected, Error& err);
void place_in_seq(Node element, Error& err);
void place_in_map(Node value, Error& err);
Error seq_too_short(Node array, std::size_t got, std::string_view expected);
Error seq_too_long(Node array, std::size_t want, Node first_extra);

struct FieldInfo {
  std::string_view name;
  const Names* aliases;
  std::uint8_t flags;
  bool (*read)(Node, void*, Error&);
  void (*when_missing)(void*);  // non-null for std::optional members without a custom reader: sets nullopt
};
struct RecordInfo {
  std::string_view name;
  std::string_view expecting;  // empty: "struct <name>"
  const FieldInfo* fields;
  std::size_t count;
  bool deny_unknown_fields;
};
bool read_record(Node n, const RecordInfo& info, void* record, Error& err);

struct EnumInfo {
  std::string_view name;
  const Alternative* const* alternatives;
  std::size_t count;
};
bool read_unit_enum(Node n, const EnumInfo& info, std::size_t& index, Error& err);

struct SumInfo {
  EnumInfo names;
  Tagging tagging;
  const bool* unit;  // per alternative: payload is std::monostate
  bool (*read_alternative)(std::size_t index, Node payload, void* out, Error& err);
};
bool read_sum(Node n, const SumInfo& info, void* out, Error& err);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_tuple_like : std::false_type {};
template <class A, class B>
struct is_tuple_like<std::pair<A, B>> : std::true_type {};
template <class... A>
struct is_tuple_like<std::tuple<A...>> : std::true_type {};

template <class... A>
std::variant<A...> variant_base(const std::variant<A...>&);
template <class T>
using variant_base_t = decltype(variant_base(std::declval<const T&>()));

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class T>
bool read_into(Node n, T& out, Error& err);

template <class T, std::size_t... I>
bool read_tuple(Node n, T& out, std::string_view expected, Error& err, std::index_sequence<I...>) {
  if (!expect_kind(n, Kind::Array, expected, err)) return false;
  auto it = n.elements().begin();
  const auto end = n.elements().end();
  std::size_t got = 0;
  auto one = [&](auto& slot) {
    if (it == end) {
      err = seq_too_short(n, got, expected);
      return false;
    }
    if (!read_into(*it, slot, err)) {
      place_in_seq(*it, err);
      return false;
    }
    ++it;
    ++got;
    return true;
  };
  if (!(one(std::get<I>(out)) && ...)) return false;
  if (it != end) {
    err = seq_too_long(n, sizeof...(I), *it);
    return false;
  }
  return true;
}

template <class T, std::size_t N>
constexpr std::string_view array_expecting() {
  // serde's [T; N] visitor: "an array of length N"; the text is built once per N.
  static constexpr auto text = [] {
    std::array<char, 40> buf{};
    constexpr std::string_view head = "an array of length ";
    std::size_t len = 0;
    for (char c : head) buf[len++] = c;
    char digits[20];
    std::size_t nd = 0;
    std::size_t v = N;
    do {
      digits[nd++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (nd != 0) buf[len++] = digits[--nd];
    return std::pair{buf, len};
  }();
  return {text.first.data(), text.second};
}

template <std::size_t N>
constexpr std::string_view tuple_expecting() {
  static_assert(N < 10, "tuples of up to nine elements");
  static constexpr std::array<char, 17> text{'a', ' ', 't', 'u', 'p', 'l', 'e', ' ', 'o', 'f', ' ',
                                             's', 'i', 'z', 'e', ' ', static_cast<char>('0' + N)};
  return {text.data(), text.size()};
}

template <class T>
struct RecordTable {
  using Fields = std::remove_cvref_t<decltype(Describe<T>::fields)>;
  static constexpr std::size_t kCount = std::tuple_size_v<Fields>;

  template <std::size_t I>
  static bool read_field(Node n, void* record, Error& err) {
    constexpr const auto& f = std::get<I>(Describe<T>::fields);
    auto& member = static_cast<T*>(record)->*(f.member);
    if constexpr (std::remove_cvref_t<decltype(f)>::kHasReader) {
      auto r = f.reader(n);
      if (!r) {
        err = std::move(r.error());
        return false;
      }
      member = std::move(*r);
      return true;
    } else {
      return read_into(n, member, err);
    }
  }
  template <std::size_t I>
  static void set_missing(void* record) {
    constexpr const auto& f = std::get<I>(Describe<T>::fields);
    (static_cast<T*>(record)->*(f.member)).reset();
  }
  template <std::size_t I>
  static constexpr FieldInfo info_of() {
    constexpr const auto& f = std::get<I>(Describe<T>::fields);
    using F = std::remove_cvref_t<decltype(f)>;
    void (*missing)(void*) = nullptr;
    if constexpr (is_optional<typename F::Member>::value && !F::kHasReader) missing = &set_missing<I>;
    return FieldInfo{f.name, &f.aliases, f.flags, &read_field<I>, missing};
  }
  template <std::size_t... I>
  static constexpr std::array<FieldInfo, kCount> make(std::index_sequence<I...>) {
    return {info_of<I>()...};
  }
  static constexpr std::array<FieldInfo, kCount> fields = make(std::make_index_sequence<kCount>{});
  static constexpr bool deny_unknown() {
    if constexpr (requires { Describe<T>::deny_unknown_fields; }) {
      return Describe<T>::deny_unknown_fields;
    } else {
      return false;
    }
  }
  static constexpr RecordInfo info{Describe<T>::name, record_expecting<T>(), fields.data(), kCount, deny_unknown()};
};

template <class T>
struct EnumTable {
  static constexpr std::size_t kCount = std::size(Describe<T>::variants);
  template <std::size_t... I>
  static constexpr std::array<const Alternative*, kCount> make(std::index_sequence<I...>) {
    return {&Describe<T>::variants[I].alt...};
  }
  static constexpr std::array<const Alternative*, kCount> alternatives = make(std::make_index_sequence<kCount>{});
  static constexpr EnumInfo info{Describe<T>::name, alternatives.data(), kCount};
};

template <class T>
struct SumTable {
  using Base = variant_base_t<T>;
  static constexpr std::size_t kCount = std::variant_size_v<Base>;
  static_assert(std::size(Describe<T>::alternatives) == kCount, "one alternative name per variant member");

  template <std::size_t... I>
  static constexpr std::array<const Alternative*, kCount> make(std::index_sequence<I...>) {
    return {&Describe<T>::alternatives[I]...};
  }
  template <std::size_t... I>
  static constexpr std::array<bool, kCount> make_unit(std::index_sequence<I...>) {
    return {std::is_same_v<std::variant_alternative_t<I, Base>, std::monostate>...};
  }
  template <std::size_t I>
  static bool read_one(Node payload, void* out, Error& err) {
    std::variant_alternative_t<I, Base> value{};
    if constexpr (!std::is_same_v<decltype(value), std::monostate>) {
      if (!read_into(payload, value, err)) return false;
    }
    static_cast<T*>(out)->template emplace<I>(std::move(value));
    return true;
  }
  template <std::size_t... I>
  static bool dispatch(std::size_t index, Node payload, void* out, Error& err, std::index_sequence<I...>) {
    using Fn = bool (*)(Node, void*, Error&);
    static constexpr Fn table[] = {&read_one<I>...};
    return table[index](payload, out, err);
  }
  static bool read_alternative(std::size_t index, Node payload, void* out, Error& err) {
    return dispatch(index, payload, out, err, std::make_index_sequence<kCount>{});
  }
  static constexpr std::array<const Alternative*, kCount> alternatives = make(std::make_index_sequence<kCount>{});
  static constexpr std::array<bool, kCount> unit = make_unit(std::make_index_sequence<kCount>{});
  static constexpr SumInfo info{{Describe<T>::name, alternatives.data(), kCount},
                                Describe<T>::tagging,
                                unit.data(),
                                &read_alternative};
};

template <class T>
bool read_into(Node n, T& out, Error& err) {
  if constexpr (HasCodecRead<T>) {
    auto r = Codec<T>::read(n);
    if (!r) {
      err = std::move(r.error());
      return false;
    }
    out = std::move(*r);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(n, out, err);
  } else if constexpr (std::is_same_v<T, unsigned __int128>) {
    return read_u128(n, out, err);
  } else if constexpr (std::is_same_v<T, __int128>) {
    return read_i128(n, out, err);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    std::uint64_t v = 0;
    if (!read_unsigned(n, std::numeric_limits<T>::max(), integer_name<T>(), v, err)) return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    std::int64_t v = 0;
    if (!read_signed(n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_name<T>(), v, err))
      return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_same_v<T, double>) {
    return read_f64(n, "f64", out, err);
  } else if constexpr (std::is_same_v<T, float>) {
    double v = 0;
    if (!read_f64(n, "f32", v, err)) return false;
    out = static_cast<float>(v);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(n, out, err);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    return read_unit(n, err);
  } else if constexpr (std::is_same_v<T, Value>) {
    return read_value(n, out, err);
  } else if constexpr (is_optional<T>::value) {
    if (n.is_null()) {
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return read_into(n, *out, err);
  } else if constexpr (is_vector<T>::value) {
    using E = typename T::value_type;
    if (!expect_kind(n, Kind::Array, "a sequence", err)) return false;
    out.clear();
    out.reserve(n.size());
    for (Node element : n.elements()) {
      if constexpr (std::is_same_v<E, bool>) {
        bool b = false;
        if (!read_bool(element, b, err)) {
          place_in_seq(element, err);
          return false;
        }
        out.push_back(b);
      } else {
        if (!read_into(element, out.emplace_back(), err)) {
          place_in_seq(element, err);
          return false;
        }
      }
    }
    return true;
  } else if constexpr (is_map<T>::value) {
    using K = typename T::key_type;
    if (!expect_kind(n, Kind::Object, "a map", err)) return false;
    out.clear();
    static_assert(std::is_same_v<K, std::string> || std::is_integral_v<K> || UnitEnum<K>,
                  "map keys are strings, integers or unit enums");
    for (Node::Member m : n.members()) {
      if constexpr (std::is_same_v<K, std::string>) {
        // Read in place; a later duplicate key replaces the earlier value, as in serde's maps.
        auto [slot, inserted] = out.try_emplace(std::string{m.name()});
        if (!inserted) slot->second = typename T::mapped_type{};
        if (!read_into(m.value, slot->second, err)) {
          place_in_map(m.value, err);
          return false;
        }
      } else {
        K key{};
        if constexpr (UnitEnum<K>) {
          if (!read_into(m.key, key, err)) return false;
        } else {
          std::uint64_t raw = 0;
          if (!read_map_key(m.key, std::numeric_limits<K>::max(), std::numeric_limits<K>::min(), std::is_signed_v<K>,
                            integer_name<K>(), raw, err))
            return false;
          key = static_cast<K>(raw);
        }
        typename T::mapped_type value{};
        if (!read_into(m.value, value, err)) {
          place_in_map(m.value, err);
          return false;
        }
        out.insert_or_assign(key, std::move(value));
      }
    }
    return true;
  } else if constexpr (is_std_array<T>::value) {
    return read_tuple(n, out, array_expecting<typename T::value_type, std::tuple_size_v<T>>(), err,
                      std::make_index_sequence<std::tuple_size_v<T>>{});
  } else if constexpr (is_tuple_like<T>::value) {
    return read_tuple(n, out, tuple_expecting<std::tuple_size_v<T>>(), err,
                      std::make_index_sequence<std::tuple_size_v<T>>{});
  } else if constexpr (Record<T>) {
    return read_record(n, RecordTable<T>::info, &out, err);
  } else if constexpr (UnitEnum<T>) {
    std::size_t index = 0;
    if (!read_unit_enum(n, EnumTable<T>::info, index, err)) return false;
    out = Describe<T>::variants[index].value;
    return true;
  } else if constexpr (SumType<T>) {
    return read_sum(n, SumTable<T>::info, &out, err);
  } else {
    static_assert(sizeof(T) == 0, "no JSON reader for this type: give it a Describe<T> or a Codec<T>::read");
    return false;
  }
}

}  // namespace detail

}  // namespace zt_core::json
