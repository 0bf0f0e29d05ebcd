// Reading a candle row into a MarketData snapshot.
#include "kestrelia/trader/market.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

#include "internal/number_text.hpp"

namespace kestrelia::trader {

namespace {

constexpr std::string_view kNotCandle = "update can only have candle data";

}  // namespace

Result<MarketData> MarketData::apply_update(datasource::DataRow data) const {
  const datasource::Row& row = data ? *data : *datasource::Row::empty_row();
  const auto start = row.get("start");
  if (!start) return fail("Failed to parse start time from candle data");
  auto millis = internal::parse_u64(*start);
  if (!millis) return std::unexpected(millis.error());
  if (*millis > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return fail("Failed to parse timestamp from candle data");
  auto time = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(*millis));
  if (!time) return fail("Failed to parse timestamp from candle data");

  const auto close = row.get("close");
  if (!close) return fail(std::string{kNotCandle});
  auto price = internal::parse_f64(*close);
  if (!price) return std::unexpected(price.error());

  const auto volume = row.get("volume");
  if (!volume) return fail(std::string{kNotCandle});
  auto amount = internal::parse_f64(*volume);
  if (!amount) return std::unexpected(amount.error());

  return MarketData{std::move(data), *price, *amount, *time};
}

}  // namespace kestrelia::trader
