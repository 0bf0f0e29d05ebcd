// What a venue's refusal for its limits holds back, and the error of a request it held: shared by every path that
// sends to a venue (the REST client, the credential requests of the streams), so a ban holds all of them.
//
//   const HoldKeys keys = hold_keys(pace, uri.authority(), account, method, uri.path_or_root());
//   add_ban_slots(slots, keys);
//   auto admitted = co_await Pacer::shared().admit(slots, limit);
//   if (!admitted && admitted.error().ban) return held_error(method, *admitted.error().ban);
//   if (auto error = classify(response)) hold_back(*error, keys, uri.authority(), "place_order");
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zt_core/client/rest/common.hpp"
#include "zt_core/client/rest/pacer.hpp"
#include "zt_core/domain/exchanges/common.hpp"

namespace zt_core::client::rest {

// The keys a venue's refusal for one of its limits may hold a request by, one for each LimitScope, and how a hold on
// its route's limit or its order count is told. Made once for a request (hold_keys) and carried by it: the ban of a
// refusal goes on the key of the limit refused, and a request is held by a ban on any of its keys. What a refusal
// for a route's limit holds is that limit as the venue counts it: its method as well as its path (a cancel on the
// path of the placements is not held with them), and every route the venue's table counts in it (a batch with its
// single placements). Never logged: the account keys hold the API key.
struct HoldKeys {
  std::string address;
  // The address's, for an unsigned request.
  std::string account;
  std::string route;
  // Empty: the request counts in no order count.
  std::string orders;
  // Whose requests the route's limit and the order count hold, in words ("POST requests to /fapi/v1/order",
  // "placements: POST /api/v4/spot/orders, POST /api/v4/spot/batch_orders"), without the key.
  std::string route_told;
  std::string orders_told;
  bool signed_request = false;
};

// The hold keys of a request signed for `account` (empty: public) to `host` (its authority) by `method` on `path`
// (as sent, without the query), with the routes `pace.counted` names and the line it names.
[[nodiscard]] HoldKeys hold_keys(const VenuePace& pace, std::string_view host, std::string_view account,
                                 common::HTTPMethod method, std::string_view path);

// Adds to `slots` the keys of `keys` that are not among them yet, each as a slot without a window (no limit: it
// counts nothing), so that a ban on any of them reaches the request.
void add_ban_slots(std::vector<PaceSlot>& slots, const HoldKeys& keys);

// Holds back, in the process's pace, the key of `keys` that a RateLimit answer with a wait names by its limit scope
// (the address, the account, the refused route's limit, or the account's order count) for that long; anything else
// holds nothing. An order count the request does not count in, by its venue's table, holds the account: a table
// that left the route out would otherwise send the rest of the count into the ban. The first answer of a hold says
// so in one error line naming `operation`: who is held, until when, in the venue's words, never the account's key.
void hold_back(const domain::exchanges::common::ExchangeError& error, const HoldKeys& keys, std::string_view host,
               std::string_view operation);

// The error of a request a ban held: a RateLimit waiting what is left of the ban, saying it was not sent and why.
[[nodiscard]] domain::exchanges::common::ExchangeError held_error(common::HTTPMethod method, const Pacer::Ban& ban);

}  // namespace zt_core::client::rest
