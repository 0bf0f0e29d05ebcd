// The spot-margin client judges replies exactly as the spot client does.
#pragma once

#include "zt_exchanges/bybit/spot/rest/error.hpp"

namespace zt_exchanges::bybit::spotmargin::rest::error {
using spot::rest::error::ErrorHandlerBybit;
}  // namespace zt_exchanges::bybit::spotmargin::rest::error
