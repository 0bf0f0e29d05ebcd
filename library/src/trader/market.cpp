// Reading a candle row into a MarketData snapshot.
#include "kestrelia/trader/market.hpp"

namespace kestrelia::trader {

Result<MarketData> MarketData::apply_update(datasource::DataRow data) const {
  auto candle = datasource::read_candle(data ? *data : *datasource::Row::empty_row());
  if (!candle) return std::unexpected(candle.error());
  return of_candle(std::move(data), *candle);
}

}  // namespace kestrelia::trader
