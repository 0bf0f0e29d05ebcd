// Keeps the models' map type and the connector interfaces' map type one and the same.
#include "zt_exchanges/common/symbol_info.hpp"

#include <type_traits>

#include "zt_core/domain/exchanges/traits.hpp"

static_assert(std::is_same_v<zt_exchanges::common::SymbolInfoMap, zt_core::domain::exchanges::traits::SymbolInfoMap>,
              "the Bybit conversions must fill the map the connector interfaces return");
