// The declared parameter tables of the Bybit, Zoomex, Paradigm and GMEX fakes (declared_params.hpp): what each
// venue documents for its order routes, taken from the page named beside each table.
//
//   if (auto reason = declared_params::judge(venue_params::bybit("linear"), request)) return bybit_error(10001, *reason);
#pragma once

#include <string_view>
#include <vector>

#include "params/declared_params.hpp"

namespace venue_params {

// Bybit v5's order routes for one category ("linear", "inverse", "spot", "option").
[[nodiscard]] const std::vector<declared_params::Route>& bybit(std::string_view category);
// Zoomex's order routes of its linear ("usdt") or inverse market.
[[nodiscard]] const std::vector<declared_params::Route>& zoomex(bool linear);
// Paradigm's future-spread dashboard order routes.
[[nodiscard]] const std::vector<declared_params::Route>& paradigm();
// GMEX spot's order routes.
[[nodiscard]] const std::vector<declared_params::Route>& gmex();

}  // namespace venue_params
