// Field-table entries for numbers that exchanges send as a JSON number or as a JSON string, and that we write
// back as strings (the instrument cache), so a written record reads back into an equal record.
//
//   using N = common::TextNumber;
//   static constexpr std::tuple fields{N::f64(ZT_JSON_FIELD(Filter, tick_size, "tickSize")),
//                                      N::u64(ZT_JSON_FIELD(Filter, launch_time, "launchTime"))};
//   // written as {"tickSize":"0.01","launchTime":"1585526400000"}
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zt_core/json/describe.hpp"
#include "zt_core/json/writer.hpp"
#include "zt_core/utils/deserializer.hpp"

namespace zt_exchanges::common {

// A JSON string holding the shortest text that reads back to the same double, never with an exponent
// ("0.00000001", "100000"; "inf" and "NaN", which no reader takes back).
void write_decimal_text(const double& value, zt_core::json::Writer& w);
// A JSON string holding the decimal digits.
void write_integer_text(const std::uint64_t& value, zt_core::json::Writer& w);

// An id a venue sends as a JSON integer in one reply and as a string in another (BitMart's "order_id"): the
// string as it is, or the integer's decimal digits; any other JSON value is refused.
[[nodiscard]] zt_core::json::Result<std::string> id_text(zt_core::json::Node node);

// The reader of a field the engine does not read, so that no form of it fails its record: a number is taken as a
// JSON number or as numeric text ("user": 1666 or "6333333"), a text as a string or a number's digits, a flag as a
// boolean or "true"/"false", an optional as null too; any other form leaves the member at its default (0, "",
// false, nullopt). Add default_if_missing() where the field may be absent. Defined for double, std::uint64_t,
// std::int64_t, unsigned __int128, bool, std::string and the optionals of double, std::uint64_t, bool and
// std::string.
//
//   ZT_JSON_FIELD(R, user).read_with(common::spare<decltype(R::user)>).default_if_missing()
template <class T>
[[nodiscard]] zt_core::json::Result<T> spare(zt_core::json::Node node);

// null as infinity, else string_or_float; infinity as null, else write_decimal_text.
[[nodiscard]] zt_core::json::Result<double> read_unbounded(zt_core::json::Node node);
void write_unbounded(const double& value, zt_core::json::Writer& w);

struct TextNumber {
  // Read with string_or_float, written with write_decimal_text.
  template <class C>
  static constexpr auto f64(zt_core::json::Field<C, double> field) {
    return field.read_with(zt_core::utils::deserializer::string_or_float::deserialize)
        .write_with(write_decimal_text);
  }
  // A maximum that a missing member leaves unbounded (infinity): read as f64 or as null, and written as null when
  // unbounded, so a record without a maximum reads back as written.
  template <class C>
  static constexpr auto max_f64(zt_core::json::Field<C, double> field) {
    return field.read_with(read_unbounded).write_with(write_unbounded).default_if_missing();
  }
  // Read with string_or_u64, written with write_integer_text.
  template <class C>
  static constexpr auto u64(zt_core::json::Field<C, std::uint64_t> field) {
    return field.read_with(zt_core::utils::deserializer::string_or_u64::deserialize)
        .write_with(write_integer_text);
  }
};

}  // namespace zt_exchanges::common
