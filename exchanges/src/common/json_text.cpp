// Number-as-string writers shared by the exchange models.
#include "zt_exchanges/common/json_text.hpp"

#include <string>

#include "zt_core/text/float.hpp"

namespace zt_exchanges::common {

void write_decimal_text(const double& value, zt_core::json::Writer& w) {
  w.string(zt_core::text::display_float(value));
}

void write_integer_text(const std::uint64_t& value, zt_core::json::Writer& w) { w.string(std::to_string(value)); }

}  // namespace zt_exchanges::common
