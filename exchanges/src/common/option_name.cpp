// Option contract names from a caller's extra parameters.
#include "zt_exchanges/common/option_name.hpp"

#include <cctype>

#include "zt_core/text/debug.hpp"
#include "zt_core/text/case.hpp"

namespace zt_exchanges::common {

zt_core::Result<std::string> option_name(const zt_core::domain::exchanges::entities::CurrencyPair& pair,
                                         const params::MaybeExtra& extra, OptionNameForm form) {
  std::string date;
  std::string price;
  std::string type;
  if (const std::string* value = params::find(extra, "option_delivery_date")) {
    auto day = zt_core::utils::time::get_option_delivery_date(*value, form.date_format);
    if (!day)
      return zt_core::fail("Invalid option_delivery_date " + zt_core::text::debug(*value) +
                           ": expected Unix milliseconds, " + day.error().message());
    date = std::move(*day);
  }
  if (const std::string* value = params::find(extra, "option_price")) price = *value;
  if (const std::string* value = params::find(extra, "option_type")) {
    const std::string lower = zt_core::text::ascii_lower(*value);
    type = lower == "c" || lower == "call" ? "C" : "P";
  }
  std::string name = pair.base;
  name.append(form.pair_separator).append(pair.quote);
  name.append("-").append(date).append("-").append(price).append("-").append(type);
  return name;
}

}  // namespace zt_exchanges::common
