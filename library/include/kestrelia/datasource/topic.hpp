// Reading the interval and the pair out of a candle topic of the market-data service: parts joined by "-",
// the kind, the interval text, the pair as BASE/QUOTE and the exchange ("candles-1m-BTC/USDT-bybit_linear").
// Only the second and third parts are read.
#pragma once

#include <string_view>

#include "kestrelia/error.hpp"
#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/domain/exchanges/entities/market.hpp"

namespace kestrelia::datasource {

// The form of a candle topic and the intervals its second part takes, as the refusals of a topic name them.
inline constexpr std::string_view kCandleTopicForm = "candles-<interval>-BASE/QUOTE-<exchange>";
inline constexpr std::string_view kCandleTopicIntervals = "1m, 3m, 5m, 15m, 30m, 1h, 2h, 4h, 6h, 12h, 1d, 3d, 1w, 1M";

// The interval of the second part; when there is no second part or it is not an interval text, an error (with
// the interval reader's as its cause) that names the topic, the intervals taken and the form of a topic:
// `Invalid interval "1min" in topic "candles-1min-BTC/USDT-bybit": the intervals are 1m, 3m, …, 1M (a candle
// topic reads candles-<interval>-BASE/QUOTE-<exchange>)`.
[[nodiscard]] Result<zt_core::domain::exchanges::entities::Interval> parse_topic_interval(std::string_view topic);
// Base and quote from the third part split at "/": the first two pieces, further pieces ignored, an empty
// quote allowed ("BTC/"). "Invalid symbol from topic." when there is no third part or it holds no "/".
[[nodiscard]] Result<zt_core::domain::exchanges::entities::CurrencyPair> parse_topic_symbol(std::string_view topic);

}  // namespace kestrelia::datasource
