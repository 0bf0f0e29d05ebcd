// What MEXC documents of its order routes' parameters, one declared table per route (params/declared_params.hpp):
// the contract API's futures routes and the spot v3 routes, which the MEXC fakes judge each request by and answer
// in their own error shape.
//
//   if (auto reason = declared_params::judge(mexc_params::futures(), request)) return mexc_error(600, *reason);
#pragma once

#include <vector>

#include "params/declared_params.hpp"

namespace mexc_params {

// The futures order routes of contract.mexc.com: place, cancel by external id, cancel all.
[[nodiscard]] const std::vector<declared_params::Route>& futures();
// The spot v3 order routes of api.mexc.com: place, cancel, cancel all of a symbol.
[[nodiscard]] const std::vector<declared_params::Route>& spot();

}  // namespace mexc_params
