// Field-table entries for numbers that exchanges send as a JSON number or as a JSON string, and that we write
// back as strings (the instrument cache), so a written record reads back into an equal record.
//
//   using N = common::TextNumber;
//   static constexpr std::tuple fields{N::f64("tickSize", &Filter::tick_size), N::u64("launchTime", &X::launch)};
//   // written as {"tickSize":"0.01","launchTime":"1585526400000"}
#pragma once

#include <cstdint>
#include <string_view>

#include "zt_core/json/describe.hpp"
#include "zt_core/json/writer.hpp"
#include "zt_core/utils/deserializer.hpp"

namespace zt_exchanges::common {

// A JSON string holding the shortest text that reads back to the same double, never with an exponent
// ("0.00000001", "100000", "inf", "NaN").
void write_decimal_text(const double& value, zt_core::json::Writer& w);
// A JSON string holding the decimal digits.
void write_integer_text(const std::uint64_t& value, zt_core::json::Writer& w);

struct TextNumber {
  // Read with string_or_float, written with write_decimal_text.
  template <class C>
  static constexpr auto f64(std::string_view name, double C::*member) {
    return zt_core::json::field(name, member)
        .read_with(zt_core::utils::deserializer::string_or_float::deserialize)
        .write_with(write_decimal_text);
  }
  // Read with string_or_u64, written with write_integer_text.
  template <class C>
  static constexpr auto u64(std::string_view name, std::uint64_t C::*member) {
    return zt_core::json::field(name, member)
        .read_with(zt_core::utils::deserializer::string_or_u64::deserialize)
        .write_with(write_integer_text);
  }
};

}  // namespace zt_exchanges::common
