// The lanes of a venue's limit on stream connections from one address, as the requests' window has them
// (pacer.hpp): a follower's stream fills the count only up to the share the requests' window leaves followers
// (VenuePace::follower_share), and the rest is always the strategy's own, so that its streams come back first
// however many followers redial at once. The venue's total is kept: every lane counts in the one window.
//
//   auto slots = connection_slots(limit, "stream.bybit.com", PaceLane::Follower);  // within 337 of Bybit's 450
//   auto ticket = co_await Pacer::shared().admit(slots, CallLimit{});
#pragma once

#include <string_view>
#include <vector>

#include "zt_core/client/rest/pace_lane.hpp"
#include "zt_core/client/rest/pacer.hpp"
#include "zt_core/client/rest/rate_limit.hpp"

namespace zt_core::client::rest {

// The window a connection of `lane` to a stream `host` counts in (connection_slots(limit, host)), with the ceiling
// of its lane: the whole limit for the strategy's own streams, the followers' share of it for a follower's.
[[nodiscard]] std::vector<PaceSlot> connection_slots(RateLimit limit, std::string_view host, PaceLane lane);

}  // namespace zt_core::client::rest
