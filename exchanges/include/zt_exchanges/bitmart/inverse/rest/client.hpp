// The REST connector of BitMart's coin-margined futures: the inverse market of the BitMart futures record.
#pragma once

#include "zt_exchanges/bitmart/futures/rest/client.hpp"

namespace zt_exchanges::bitmart::inverse::rest {
using Client = futures::rest::Client<futures::rest::Inverse>;
}  // namespace zt_exchanges::bitmart::inverse::rest
