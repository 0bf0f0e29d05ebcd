// Gate.io's limits on a market's order routes, as a refusal for them holds them: each market's connection is paced
// by nothing more, and told by its placements apart from its cancels.
//
//   .pace = limits::of_orders("usdt", {kRoutes.place, kRoutes.place_batch, kRoutes.replace},
//                             {kRoutes.cancel, kRoutes.cancel_all}),
#pragma once

#include <initializer_list>
#include <string_view>

#include "zt_core/client/rest/pacer.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::gateio::limits {

// Gate.io counts an account's placements on one market, single and batch, with its amendments, in one limit (10 a
// second per UID and market), and its cancels, one, a batch or all, in another (200 a second per UID), apart from
// every other private route, which has its own (200 in 10 s): "API rate limit adjustments" of January 2024, spot
// and perpetual futures. Its one "too many" label holds the limit of the route refused. `market` names the
// market's limits apart from those of the markets sharing its host and key (USDT and BTC futures); a route without
// a path (one the market lacks) counts nowhere.
[[nodiscard]] inline zt_core::client::rest::VenuePace of_orders(std::string_view market,
                                                                std::initializer_list<common::Route> placements,
                                                                std::initializer_list<common::Route> cancels) {
  zt_core::client::rest::VenuePace pace;
  pace.line = market;
  for (const common::Route& route : placements)
    if (!route.path.empty()) pace.counted.push_back({route.verb, route.path, "placements"});
  for (const common::Route& route : cancels)
    if (!route.path.empty()) pace.counted.push_back({route.verb, route.path, "cancels"});
  return pace;
}

}  // namespace zt_exchanges::gateio::limits
