// The conversion every connector offers from its own records to the unified ones. A record R converts to the
// unified record U when `into_unified(r, context…)` exists for it; context is what the connector supplies
// (its symbol-information map for funding rates, say).
//
//   static_assert(Unified<bybit::FundingRate, UnifiedFundingRate, SymbolInfoMap>);
#pragma once

#include <concepts>

#include "zt_core/error.hpp"

namespace zt_core::domain::exchanges::entities {

template <class R, class U, class... Context>
concept Unified = requires(const R& record, const Context&... context) {
  { into_unified(record, context...) } -> std::convertible_to<Result<U>>;
};

}  // namespace zt_core::domain::exchanges::entities
