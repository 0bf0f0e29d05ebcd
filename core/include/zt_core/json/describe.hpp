// How a type is described once for reading, writing and debug text. Specialise Describe<T> with one of:
//   fields        a record: JSON name, aliases, reader, missing-field policy per member, in declaration order;
//   variants      a unit enum: name (read, listed in errors, written), aliases, optional written / debug text;
//   alternatives  a type derived from std::variant: externally tagged, internally tagged or untagged.
// Optional members of a record's Describe: `expecting` (serde's "struct X" text, e.g. "struct variant E::V") and
// `deny_unknown_fields`. Specialise Codec<T> for a type read, written or printed by hand. Put either beside the
// type's definition, so every file that reads or writes the type sees it.
//
//   struct Fill { std::string id; double price; std::optional<double> fee; Side side; };
//   template <> struct json::Describe<Fill> {
//     static constexpr std::string_view name = "Fill";
//     static constexpr std::tuple fields{
//         ZT_JSON_FIELD(Fill, id, "orderId").alias("order_id"),      // debug text shows "id"
//         json::field("price", &Fill::price).read_with(deserializer::string_or_float::deserialize),
//         json::field("fee", &Fill::fee),  // std::optional: absent or null -> nullopt
//         json::field("side", &Fill::side)};
//   };
//   template <> struct json::Describe<Side> {
//     static constexpr std::string_view name = "Side";
//     static constexpr std::array variants{json::variant(Side::Buy, "Buy").alias("BUY", "buy"),
//                                          json::variant(Side::Sell, "Sell").alias("SELL", "sell")};
//   };
//   struct Event : std::variant<Fill, Ping> { using variant::variant; };
//   template <> struct json::Describe<Event> {
//     static constexpr std::string_view name = "Event";
//     static constexpr json::Tagging tagging = json::Tagging::internal("type");
//     static constexpr std::array alternatives{json::alt("fill"), json::alt("ping")};
//   };
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "zt_core/json/error.hpp"
#include "zt_core/json/node.hpp"

namespace zt_core::json {

class Writer;

// Specialise to describe a type by fields, variants or alternatives (see above).
template <class T>
struct Describe;
// Specialise to read, write or print a type by hand: static Result<T> read(Node), static void write(const T&,
// Writer&), static void debug(const T&, std::string&). Each is optional; what is absent comes from Describe.
template <class T>
struct Codec;

template <class T>
using ReadFn = Result<T> (*)(Node);
template <class T>
using WriteFn = void (*)(const T&, Writer&);

// Up to eight alternative spellings, compared exactly.
struct Names {
  static constexpr std::size_t kCapacity = 8;
  std::array<std::string_view, kCapacity> items{};
  std::size_t count = 0;

  constexpr Names() = default;
  constexpr Names(std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) push(n);
  }
  constexpr void push(std::string_view name) {
    if (count == kCapacity) throw "json::Names holds at most eight names";
    items[count++] = name;
  }
  constexpr const std::string_view* begin() const { return items.data(); }
  constexpr const std::string_view* end() const { return items.data() + count; }
};

// ---- records ----------------------------------------------------------------------------------------------

enum FieldFlag : std::uint8_t {
  kDefaultIfMissing = 1,  // serde(default): an absent member keeps the member's initial value
  kSkipIfNone = 2,        // serde(skip_serializing_if = "Option::is_none")
  kSkipWrite = 4,         // serde(skip_serializing)
  kSkipDebug = 8,         // left out of the debug text (secrets)
};

template <class C, class M, class R = std::nullptr_t, class W = std::nullptr_t>
struct Field {
  using Class = C;
  using Member = M;
  static constexpr bool kHasReader = !std::is_same_v<R, std::nullptr_t>;
  static constexpr bool kHasWriter = !std::is_same_v<W, std::nullptr_t>;

  std::string_view name;
  M C::*member;
  Names aliases{};
  R reader{};
  W writer{};
  std::uint8_t flags = 0;
  std::string_view debug_name{};  // the member's own name in debug text, when the JSON name differs

  // Further names accepted when reading; a member given under two of them is a duplicate.
  template <class... S>
  constexpr Field alias(S... names) const {
    Field f = *this;
    (f.aliases.push(std::string_view{names}), ...);
    return f;
  }
  // Reads the member with `fn` (serde's deserialize_with). Note serde's rule: such a member is required even when
  // it is a std::optional, unless default_if_missing() is added.
  constexpr Field<C, M, ReadFn<M>, W> read_with(ReadFn<M> fn) const {
    return {name, member, aliases, fn, writer, flags, debug_name};
  }
  constexpr Field<C, M, R, WriteFn<M>> write_with(WriteFn<M> fn) const {
    return {name, member, aliases, reader, fn, flags, debug_name};
  }
  // The name debug text shows (Rust's field name) when it differs from the JSON name; see ZT_JSON_FIELD.
  constexpr Field debug_as(std::string_view text) const {
    Field f = *this;
    f.debug_name = text;
    return f;
  }
  constexpr std::string_view debug_text() const { return debug_name.empty() ? name : debug_name; }
  constexpr Field default_if_missing() const { return with(kDefaultIfMissing); }
  constexpr Field skip_if_none() const { return with(kSkipIfNone); }
  constexpr Field skip_write() const { return with(kSkipWrite); }
  constexpr Field skip_debug() const { return with(kSkipDebug); }

 private:
  constexpr Field with(std::uint8_t flag) const {
    Field f = *this;
    f.flags |= flag;
    return f;
  }
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
  return Field<C, M>{name, member};
}

// A field whose debug name is the member's own: ZT_JSON_FIELD(Fill, min_price, "minPrice") reads and writes
// "minPrice" and prints "min_price: …"; ZT_JSON_FIELD(Fill, price) uses "price" for both.
#define ZT_JSON_FIELD_2(type, member) ::zt_core::json::field(#member, &type::member)
#define ZT_JSON_FIELD_3(type, member, json_name) \
  ::zt_core::json::field(json_name, &type::member).debug_as(#member)
#define ZT_JSON_FIELD_PICK(_1, _2, _3, name, ...) name
#define ZT_JSON_FIELD(...) ZT_JSON_FIELD_PICK(__VA_ARGS__, ZT_JSON_FIELD_3, ZT_JSON_FIELD_2, unused)(__VA_ARGS__)

// ---- enums ------------------------------------------------------------------------------------------------

// One variant of an enum: the name read, listed in "expected one of" and written; aliases read too; the text
// written when it differs from the name; the debug name when it differs from the name.
struct Alternative {
  std::string_view name;
  Names aliases{};
  std::string_view written{};
  std::string_view debug_name{};
  bool struct_variant = false;  // debug as the payload's own record text instead of "Name(payload)"

  template <class... S>
  constexpr Alternative alias(S... names) const {
    Alternative a = *this;
    (a.aliases.push(std::string_view{names}), ...);
    return a;
  }
  constexpr Alternative write_as(std::string_view text) const {
    Alternative a = *this;
    a.written = text;
    return a;
  }
  constexpr Alternative debug_as(std::string_view text) const {
    Alternative a = *this;
    a.debug_name = text;
    return a;
  }
  constexpr Alternative inline_struct() const {
    Alternative a = *this;
    a.struct_variant = true;
    return a;
  }
  constexpr std::string_view write_name() const { return written.empty() ? name : written; }
  constexpr std::string_view debug_text() const { return debug_name.empty() ? name : debug_name; }
};

constexpr Alternative alt(std::string_view name) { return Alternative{name}; }

template <class E>
struct UnitVariant {
  E value;
  Alternative alt;

  template <class... S>
  constexpr UnitVariant alias(S... names) const {
    return {value, alt.alias(names...)};
  }
  constexpr UnitVariant write_as(std::string_view text) const { return {value, alt.write_as(text)}; }
  constexpr UnitVariant debug_as(std::string_view text) const { return {value, alt.debug_as(text)}; }
};

template <class E>
constexpr UnitVariant<E> variant(E value, std::string_view name) {
  return UnitVariant<E>{value, Alternative{name}};
}

// How the alternatives of a std::variant-based type appear in JSON.
struct Tagging {
  enum class Kind : std::uint8_t { External, Internal, Untagged };
  Kind kind = Kind::External;
  std::string_view tag{};

  // {"Name": payload}, or "Name" for a std::monostate alternative.
  static constexpr Tagging external() { return {Kind::External, {}}; }
  // {"<tag>": "Name", payload members…} with the tag member anywhere; also [tag, payload elements…].
  static constexpr Tagging internal(std::string_view tag) { return {Kind::Internal, tag}; }
  // The payload alone; alternatives are tried in order.
  static constexpr Tagging untagged() { return {Kind::Untagged, {}}; }
};

// ---- classification ---------------------------------------------------------------------------------------

template <class T>
concept Record = requires { Describe<T>::fields; };
template <class T>
concept UnitEnum = requires { Describe<T>::variants; };
template <class T>
concept SumType = requires { Describe<T>::alternatives; };

template <class T>
concept HasCodecRead = requires(Node n) {
  { Codec<T>::read(n) } -> std::same_as<Result<T>>;
};
template <class T>
concept HasCodecWrite = requires(const T& v, Writer& w) { Codec<T>::write(v, w); };
template <class T>
concept HasCodecDebug = requires(const T& v, std::string& out) { Codec<T>::debug(v, out); };

// The serde "expecting" text of a record: "struct Name", unless Describe<T>::expecting says otherwise.
template <Record T>
constexpr std::string_view record_expecting() {
  if constexpr (requires { Describe<T>::expecting; }) {
    return Describe<T>::expecting;
  } else {
    return {};
  }
}

}  // namespace zt_core::json
