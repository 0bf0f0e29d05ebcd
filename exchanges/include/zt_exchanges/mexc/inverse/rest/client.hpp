// The REST connector of MEXC's coin-margined futures: the inverse market of the MEXC futures template.
#pragma once

#include "zt_exchanges/mexc/futures/rest/client.hpp"

namespace zt_exchanges::mexc::inverse::rest {
using Client = futures::rest::Client<futures::rest::Inverse>;
}  // namespace zt_exchanges::mexc::inverse::rest
