// Refusals and warnings of the instruments left out of a venue's list.
#include "zt_exchanges/common/unread_instruments.hpp"

#include <iterator>
#include <utility>

#include "zt_core/log.hpp"
#include "zt_core/text/excerpt.hpp"
#include "zt_exchanges/common/symbol_cache.hpp"

namespace zt_exchanges::common {

namespace entities = zt_core::domain::exchanges::entities;

void UnreadInstruments::add(std::vector<zt_core::json::Unread> unread) {
  std::move(unread.begin(), unread.end(), std::back_inserter(unread_));
}

std::optional<zt_core::Error> UnreadInstruments::refusal(std::string_view symbol, entities::Exchange market) const {
  for (const zt_core::json::Unread& record : unread_) {
    if (record.name.empty() || record.name != symbol) continue;
    std::string message = zt_core::text::unquoted_excerpt(record.name) + " cannot be traded on " +
                          std::string{entities::to_string(market)} +
                          ": the venue's instrument list has it, but its record does not read (" +
                          zt_core::json::describe(record) + ")";
    return zt_core::Error::with_payload(std::move(message), UnreadInstrument{record.name, record});
  }
  return std::nullopt;
}

void UnreadInstruments::warn(entities::Exchange market) const {
  for (const zt_core::json::Unread& record : unread_) {
    const std::string instrument =
        record.name.empty() ? "An instrument" : "Instrument " + zt_core::text::excerpt(record.name);
    ZT_LOG_WARN(kSymbolCacheTarget, "[{}] {} left out of the instrument list, orders on it refused: {}",
                entities::to_string(market), instrument, zt_core::json::describe(record));
  }
}

}  // namespace zt_exchanges::common
