// Reading the interval and the pair out of a candle topic of the market-data service: parts joined by "-",
// the kind, the interval text, the pair as BASE/QUOTE and the exchange ("candles-1m-BTC/USDT-bybit_linear").
// Only the second and third parts are read.
#pragma once

#include <string_view>

#include "kestrelia/error.hpp"
#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"

namespace kestrelia::datasource {

// The interval of the second part; "Invalid interval from topic." (with the interval reader's error as its
// cause) when there is no second part or it is not an interval text.
[[nodiscard]] Result<zt_core::domain::exchanges::entities::Interval> parse_topic_interval(std::string_view topic);
// Base and quote from the third part split at "/": the first two pieces, further pieces ignored, an empty
// quote allowed ("BTC/"). "Invalid symbol from topic." when there is no third part or it holds no "/".
[[nodiscard]] Result<zt_core::domain::exchanges::entities::CurrencyPair> parse_topic_symbol(std::string_view topic);

}  // namespace kestrelia::datasource
