// Keys, errors and the guarded insert of the cached instrument lists.
#include "zt_exchanges/common/symbol_cache.hpp"

#include "zt_core/log.hpp"

namespace zt_exchanges::common {

std::string market_cache_key(std::string_view exchange_key, zt_core::domain::exchanges::entities::Exchange market) {
  std::string key{exchange_key};
  key += '_';
  key += zt_core::domain::exchanges::entities::to_string(market);
  return key;
}

namespace detail {

zt_core::Error unreadable_own_text(const zt_core::json::Error& error) {
  return zt_core::Error{"the cached text would not read back: " + error.to_string()};
}

zt_core::Error changed_own_text() {
  return zt_core::Error{"the cached text would not read back as written"};
}

void log_unreadable_entry(std::string_view key, const zt_core::json::Error& error) {
  ZT_LOG_WARN(kSymbolCacheTarget, "The cached instrument list {} does not read ({}); loading it again", key,
              error.to_string());
}

void log_partial_entry(std::string_view key, std::size_t records) {
  ZT_LOG_WARN(kSymbolCacheTarget, "The cached instrument list {} leaves {} record(s) out; loading it again", key,
              records);
}

zt_core::Result<void> store(zt_core::cache::SymbolCache& cache, std::string key, zt_core::Result<std::string> text) {
  if (!text) {
    // The list itself is good and is used; only the cache goes without it, so later constructions load it again.
    ZT_LOG_WARN(kSymbolCacheTarget, "Instrument list {} not cached: {}", key, text.error().message());
    return {};
  }
  return cache.insert(std::move(key), std::move(*text));
}

zt_core::Error conversion_failed(zt_core::Error cause) {
  return zt_core::Error::wrap("Failed to convert into UnifiedSymbolInfo", std::move(cause));
}

}  // namespace detail

}  // namespace zt_exchanges::common
