#include "zt_exchanges/common/positions.hpp"

#include "zt_core/log.hpp"
#include "zt_core/text/excerpt.hpp"

namespace zt_exchanges::common {

void warn_unknown_position(std::string_view log_target, std::string_view symbol) {
  ZT_LOG_WARN(log_target, "Position of unknown symbol {} left out", zt_core::text::excerpt(symbol));
}

}  // namespace zt_exchanges::common
