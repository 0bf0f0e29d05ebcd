// The check a query value passes before it is signed. Values are sent exactly as signed, without encoding, so a
// character that would change how the server splits or decodes the query must never get that far.
//
//   if (auto ok = check_query_value("symbol", symbol); !ok) return std::unexpected(ok.error());
#pragma once

#include <string_view>

#include "zt_core/error.hpp"

namespace zt_core::client {

// Refuses "&", "#", whitespace, control characters and non-ASCII bytes; "%" and "=" stay as they are. The
// error names the parameter, the character and its offset, never the value (it may be a key).
[[nodiscard]] Result<void> check_query_value(std::string_view name, std::string_view value);

}  // namespace zt_core::client
