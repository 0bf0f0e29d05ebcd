// The name of an option contract a caller picks with the extra parameters of an operation: the pair, then the
// delivery day, the strike and the call/put letter, each after a "-". The venues differ in the separator between
// base and quote and in how the day is written:
//
//   common::option_name(pair, extra, {.pair_separator = "_", .date_format = OptionDateFormat::YyyyMmDd});
//   // {"option_delivery_date": "1719532800000", "option_price": "60000", "option_type": "call"}
//   // -> "BTC_USDT-20240628-60000-C" (Gate.io); with "-" and YyMmDd -> "BTC-USD-240628-60000-C" (OKX)
#pragma once

#include <string>
#include <string_view>

#include "zt_core/domain/exchanges/entities/currency_pair.hpp"
#include "zt_core/error.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/extra_params.hpp"

namespace zt_exchanges::common {

struct OptionNameForm {
  std::string_view pair_separator;
  zt_core::utils::time::OptionDateFormat date_format;
};

// "option_delivery_date" is Unix milliseconds as decimal text; "option_price" is taken as written (50000 and
// 50000.0 name different contracts); "option_type" "c" or "call" in any case gives "C", any other text "P". A
// missing key leaves its piece empty ("BTC_USDT---"). A delivery date that is no such number, or a day beyond
// what a date holds, fails with the value in the message and no name.
[[nodiscard]] zt_core::Result<std::string> option_name(const zt_core::domain::exchanges::entities::CurrencyPair& pair,
                                                       const params::MaybeExtra& extra, OptionNameForm form);

}  // namespace zt_exchanges::common
