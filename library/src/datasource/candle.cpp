// The checked candle-row reader (see candle.hpp).
#include "kestrelia/datasource/candle.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "internal/number_text.hpp"
#include "kestrelia/datasource/rows.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::datasource {

namespace candle {

using zt_core::text::debug_str;

// The latest start the engine's clock holds (nanoseconds in 64 bits): 2262-04-11.
constexpr std::uint64_t kLastStartMs = std::numeric_limits<std::int64_t>::max() / 1'000'000;

std::string missing(std::string_view field) { return fmt::format("the row has no \"{}\"", field); }

Result<std::string_view> field(const Row& row, std::string_view name) {
  const auto text = row.get(name);
  if (!text) return fail(missing(name));
  return *text;
}

// A price: finite and above zero.
Result<double> price(const Row& row, std::string_view name, std::string_view& text) {
  auto found = field(row, name);
  if (!found) return std::unexpected(found.error());
  text = *found;
  auto value = internal::parse_f64(text);
  if (!value) return fail(fmt::format("\"{}\" {} cannot be read: {}", name, debug_str(text), value.error().message()));
  if (!std::isfinite(*value)) return fail(fmt::format("\"{}\" {} is not a finite number", name, debug_str(text)));
  if (!(*value > 0.0)) return fail(fmt::format("\"{}\" {} is not positive", name, debug_str(text)));
  return *value;
}

}  // namespace candle

Result<Candle> read_candle(const Row& row) {
  using zt_core::text::debug_str;
  Candle out;
  auto start = candle::field(row, "start");
  if (!start) return std::unexpected(start.error());
  out.text.start = *start;
  auto millis = internal::parse_u64(*start);
  if (!millis) return fail(fmt::format("\"start\" {} cannot be read: {}", debug_str(*start), millis.error().message()));
  if (*millis > candle::kLastStartMs)
    return fail(fmt::format("\"start\" {} lies after 2262-04-11, the last supported date", debug_str(*start)));
  out.start_ms = static_cast<std::int64_t>(*millis);

  struct Price {
    std::string_view name;
    double& value;
    std::string_view& text;
  };
  for (const Price& p : {Price{"open", out.open, out.text.open}, Price{"high", out.high, out.text.high},
                         Price{"low", out.low, out.text.low}, Price{"close", out.close, out.text.close}}) {
    auto value = candle::price(row, p.name, p.text);
    if (!value) return std::unexpected(value.error());
    p.value = *value;
  }
  auto volume = candle::field(row, "volume");
  if (!volume) return std::unexpected(volume.error());
  out.text.volume = *volume;
  auto amount = internal::parse_f64(*volume);
  if (!amount)
    return fail(fmt::format("\"volume\" {} cannot be read: {}", debug_str(*volume), amount.error().message()));
  if (!std::isfinite(*amount)) return fail(fmt::format("\"volume\" {} is not a finite number", debug_str(*volume)));
  if (*amount < 0.0) return fail(fmt::format("\"volume\" {} is negative", debug_str(*volume)));
  out.volume = *amount;

  if (out.high < out.low)
    return fail(fmt::format("\"high\" {} is below \"low\" {}", out.text.high, out.text.low));
  for (const auto& [name, value, text] : {std::tuple{"open", out.open, out.text.open},
                                          std::tuple{"close", out.close, out.text.close}})
    if (value < out.low || value > out.high)
      return fail(fmt::format("\"{}\" {} lies outside [low {}, high {}]", name, text, out.text.low, out.text.high));
  return out;
}

}  // namespace kestrelia::datasource
