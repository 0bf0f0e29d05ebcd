// Errors of the cached instrument lists.
#include "zt_exchanges/common/symbol_cache.hpp"

namespace zt_exchanges::common {

zt_core::Error unreadable_cached_text(const zt_core::json::Error& error) { return zt_core::Error{error.to_string()}; }

}  // namespace zt_exchanges::common
