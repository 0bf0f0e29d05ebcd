// What BitMart documents of its order routes' parameters, one declared table per route (params/declared_params.hpp):
// spot's place and cancel, futures' submit and cancel, which the BitMart fake judges each request by and answers
// in its own error shape.
//
//   if (auto reason = declared_params::judge(bitmart_params::routes(), request)) return bitmart_error(50000, *reason);
#pragma once

#include <vector>

#include "params/declared_params.hpp"

namespace bitmart_params {

// The spot and futures order routes (their paths differ, so one table serves both hosts).
[[nodiscard]] const std::vector<declared_params::Route>& routes();

}  // namespace bitmart_params
