// Field-table entries every Gate.io record is written with. Gate.io sends its numbers as JSON numbers in some
// replies and as text in others ("size": "6024"), so a number the engine reads is taken in both forms, and one it
// cannot read is refused naming the record and the field; a field the engine does not read never fails a record.
//
//   static constexpr std::tuple fields{ZT_JSON_FIELD(R, contract), ZT_GATEIO_NUMBER(R, size),
//                                      ZT_GATEIO_SPARE(R, user)};
//   // {"contract": "BTC_USDT", "size": "abc", "user": null} fails with
//   // "Position field `size` holds string \"abc\", not a number at line 1 column 36"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "zt_core/json/describe.hpp"
#include "zt_core/json/error.hpp"
#include "zt_core/json/node.hpp"
#include "zt_core/utils/deserializer.hpp"
#include "zt_exchanges/common/json_text.hpp"

namespace zt_exchanges::gateio::fields {

// A field's JSON name fixed at compile time, so that its reader can name it.
template <std::size_t N>
struct Name {
  char text[N]{};
  constexpr Name(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// "<record> field `<field>` holds <the value>, not <expected>", keeping the place `cause` was given.
[[nodiscard]] zt_core::json::Error refusal(std::string_view record, std::string_view field, zt_core::json::Node node,
                                          std::string_view expected, const zt_core::json::Error& cause);

// The lenient reader of a number member of type T: a JSON number or its text.
template <class T>
inline constexpr auto kLenient = nullptr;
template <>
inline constexpr auto kLenient<double> = &zt_core::utils::deserializer::string_or_float::deserialize;
template <>
inline constexpr auto kLenient<std::int64_t> = &zt_core::utils::deserializer::string_or_i64::deserialize;
template <>
inline constexpr auto kLenient<std::uint64_t> = &zt_core::utils::deserializer::string_or_u64::deserialize;

template <class T>
constexpr std::string_view expected_number() {
  if constexpr (std::is_same_v<T, double>) return "a number";
  else if constexpr (std::is_signed_v<T>) return "an integer";
  else return "an unsigned integer";
}

// The member `Field` of `Record` read as kLenient<T> reads it; a value it cannot read is refused by name.
template <class Record, Name Field, class T>
zt_core::json::Result<T> number(zt_core::json::Node node) {
  auto value = kLenient<T>(node);
  if (!value)
    return std::unexpected(
        refusal(zt_core::json::Describe<Record>::name, Field.view(), node, expected_number<T>(), value.error()));
  return value;
}

// A text Gate.io may send as null (a cancelled entry's "label" and "message", a stop's "auto_size"): null reads as
// empty; a value of another kind fails the record.
[[nodiscard]] zt_core::json::Result<std::string> text_or_null(zt_core::json::Node node);

// A text the engine reads where Gate.io tells it, and otherwise passes over as a spare field would: a text is
// kept, null or any other value (or none) leaves nothing, without failing the record (an order's "auto_size").
[[nodiscard]] zt_core::json::Result<std::optional<std::string>> told_text(zt_core::json::Node node);

}  // namespace zt_exchanges::gateio::fields

// A number the engine reads: a JSON number or numeric text; anything else fails the record naming the field.
#define ZT_GATEIO_NUMBER(R, member)                                                                 \
  ZT_JSON_FIELD(R, member)                                                                          \
      .read_with(::zt_exchanges::gateio::fields::number<R, #member, std::remove_cvref_t<decltype(R::member)>>)
// A text the engine reads, empty where absent or null.
#define ZT_GATEIO_TEXT(R, member) \
  ZT_JSON_FIELD(R, member).read_with(::zt_exchanges::gateio::fields::text_or_null).default_if_missing()
// A text the engine reads where told (fields::told_text), absent where not.
#define ZT_GATEIO_TOLD_TEXT(R, member) \
  ZT_JSON_FIELD(R, member).read_with(::zt_exchanges::gateio::fields::told_text).default_if_missing()
// A field the engine does not read: absent or in any form ("user": "6333333", null), it leaves the member at
// its default without failing the record.
#define ZT_GATEIO_SPARE(R, member) \
  ZT_JSON_FIELD(R, member).read_with(::zt_exchanges::common::spare<decltype(R::member)>).default_if_missing()
