// The REST connector of BitMart's USDT-margined futures: the linear market of the BitMart futures record.
#pragma once

#include "zt_exchanges/bitmart/futures/rest/client.hpp"

namespace zt_exchanges::bitmart::linear::rest {
using Client = futures::rest::Client<futures::rest::Linear>;
}  // namespace zt_exchanges::bitmart::linear::rest
