// The REST connector of MEXC's USDT-margined futures: the linear market of the MEXC futures template.
#pragma once

#include "zt_exchanges/mexc/futures/rest/client.hpp"

namespace zt_exchanges::mexc::linear::rest {
using Client = futures::rest::Client<futures::rest::Linear>;
}  // namespace zt_exchanges::mexc::linear::rest
