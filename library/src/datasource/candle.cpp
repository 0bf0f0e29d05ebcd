// The checked candle-row reader (see candle.hpp).
#include "kestrelia/datasource/candle.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "internal/number_text.hpp"
#include "kestrelia/datasource/rows.hpp"
#include "zt_core/text/case.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/excerpt.hpp"

namespace kestrelia::datasource {

namespace candle {

using zt_core::text::excerpt;

// The latest start the engine's clock holds (nanoseconds in 64 bits): 2262-04-11.
constexpr std::uint64_t kLastStartMs = std::numeric_limits<std::int64_t>::max() / 1'000'000;

std::string missing(std::string_view field) { return fmt::format("the row has no \"{}\"", field); }

using Found = std::optional<std::string_view>;

// The fields a candle is read from, found in one pass over the row's fields rather than a search for each: a
// service row has a dozen, and every candle of a backtest or a live run is read here.
struct Fields {
  // An empty optional means the row lacks the field, which is told apart from a field present with
  // empty text. The views own no characters.
  Found start, open, high, low, close, volume;
};

// Switching on the length first means a name is compared with two candidates at most, and names of
// other lengths with none. Should a name occur twice, the later value replaces the earlier one.
Fields fields_of(const Row& row) {
  Fields found;
  for (const Row::Field field : row) {
    const std::string_view name = field.name;
    switch (name.size()) {
      case 3:
        if (name == "low") found.low = field.value;
        break;
      case 4:
        if (name == "open")
          found.open = field.value;
        else if (name == "high")
          found.high = field.value;
        break;
      case 5:
        if (name == "start")
          found.start = field.value;
        else if (name == "close")
          found.close = field.value;
        break;
      case 6:
        if (name == "volume") found.volume = field.value;
        break;
      default: break;
    }
  }
  return found;
}

// A price: finite and above zero.
Result<double> price(Found found, std::string_view name, std::string_view& text) {
  if (!found) return fail(missing(name));
  // Stored before parsing, so the caller's candle keeps the price exactly as the row spelled it,
  // and the messages below quote that same text.
  text = *found;
  auto value = internal::parse_f64(text);
  if (!value) return fail(fmt::format("\"{}\" {} cannot be read: {}", name, excerpt(text), value.error().message()));
  if (!std::isfinite(*value)) return fail(fmt::format("\"{}\" {} is not a finite number", name, excerpt(text)));
  // Zero is refused along with negative numbers; written as a negated "greater than", the test
  // would refuse NaN too.
  if (!(*value > 0.0)) return fail(fmt::format("\"{}\" {} is not positive", name, excerpt(text)));
  return *value;
}

}  // namespace candle

// Checks run in a fixed order: start, the four prices, volume, then the fields against each other.
// The first failure is returned, so a row with several faults reports just one. The price texts in
// the result are views, so the characters they came from must outlive them.
Result<Candle> read_candle(const Row& row) {
  using zt_core::text::excerpt;
  const candle::Fields fields = candle::fields_of(row);
  Candle out;
  if (!fields.start) return fail(candle::missing("start"));
  const std::string_view start = *fields.start;
  out.text.start = start;
  auto millis = internal::parse_u64(start);
  if (!millis) return fail(fmt::format("\"start\" {} cannot be read: {}", excerpt(start), millis.error().message()));
  // Multiplying by 1,000,000 to get nanoseconds must stay within a signed 64-bit integer, so
  // 9223372036854 ms is accepted and 9223372036855 ms is not. The same bound makes the cast to a
  // signed value below lossless.
  if (*millis > candle::kLastStartMs)
    return fail(fmt::format("\"start\" {} lies after 2262-04-11, the last supported date", excerpt(start)));
  out.start_ms = static_cast<std::int64_t>(*millis);

  // Ties a field found in the row to the places in `out` that receive its number and its text, so
  // one loop can read all four prices. The references point into the local `out`, so a Price must
  // not outlive this call.
  struct Price {
    std::string_view name;
    candle::Found found;
    double& value;
    std::string_view& text;
  };
  // The list's order decides which bad price is reported: with both "open" and "close" missing,
  // the message names "open".
  for (const Price& p : {Price{"open", fields.open, out.open, out.text.open},
                         Price{"high", fields.high, out.high, out.text.high},
                         Price{"low", fields.low, out.low, out.text.low},
                         Price{"close", fields.close, out.close, out.text.close}}) {
    auto value = candle::price(p.found, p.name, p.text);
    if (!value) return std::unexpected(value.error());
    p.value = *value;
  }
  if (!fields.volume) return fail(candle::missing("volume"));
  const std::string_view volume = *fields.volume;
  out.text.volume = volume;
  auto amount = internal::parse_f64(volume);
  if (!amount)
    return fail(fmt::format("\"volume\" {} cannot be read: {}", excerpt(volume), amount.error().message()));
  // Parsing and finiteness are separate questions: an infinite volume would pass the sign test
  // below.
  if (!std::isfinite(*amount)) return fail(fmt::format("\"volume\" {} is not a finite number", excerpt(volume)));
  // Unlike a price, a volume may be zero, as in a period without trades.
  if (*amount < 0.0) return fail(fmt::format("\"volume\" {} is negative", excerpt(volume)));
  out.volume = *amount;

  // Both numbers are known to be finite and positive here, so the comparisons need no NaN case.
  // Equal values pass: a flat candle has high and low the same.
  if (out.high < out.low)
    return fail(fmt::format("\"high\" {} is below \"low\" {}", out.text.high, out.text.low));
  // The bounds are inclusive. With low 99 and high 101, an open of 99 passes and a close of 101.5
  // is refused. Checking high against low first keeps this message from showing a reversed range.
  for (const auto& [name, value, text] : {std::tuple{"open", out.open, out.text.open},
                                          std::tuple{"close", out.close, out.text.close}})
    if (value < out.low || value > out.high)
      return fail(fmt::format("\"{}\" {} lies outside [low {}, high {}]", name, text, out.text.low, out.text.high));
  return out;
}

// A row without "confirm" counts as closed. Case is ignored, so "True" is accepted, while any
// other text, an empty one included, is an error rather than a guess; the message quotes the
// original spelling.
Result<bool> candle_closed(const Row& row) {
  const auto confirm = row.get("confirm");
  if (!confirm) return true;
  const std::string spelled = zt_core::text::ascii_lower(*confirm);
  if (spelled == "true") return true;
  if (spelled == "false") return false;
  return fail(fmt::format("field \"confirm\" is {}, neither \"true\" nor \"false\"",
                          zt_core::text::debug_str(*confirm)));
}

// Fields are compared by position, so the same fields in another order make the rows differ.
// Values may differ in spelling if they are equal as numbers: "1.0" matches "1.00".
bool same_values(const Row& a, const Row& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Row::Field left = a.at(i);
    const Row::Field right = b.at(i);
    if (left.name != right.name) return false;
    // Identical text settles the field without parsing, which also lets equal non-numeric values
    // match.
    if (left.value == right.value) continue;
    const auto x = internal::parse_f64(left.value);
    const auto y = internal::parse_f64(right.value);
    // Differing texts must both parse, so "true" and "True" count as different. Two differently
    // spelled NaN values also differ, since NaN equals nothing.
    if (!x || !y || !(*x == *y)) return false;
  }
  return true;
}

}  // namespace kestrelia::datasource
