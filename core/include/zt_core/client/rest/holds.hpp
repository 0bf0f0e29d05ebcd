// What a venue's refusal for its limits holds back, and the error of a request it held: shared by every path that
// sends to a venue (the REST client, the credential requests of the streams), so a ban holds all of them.
//
//   auto admitted = co_await Pacer::shared().admit(slots, limit);   // slots with add_ban_slots' keys
//   if (!admitted && admitted.error().ban) return held_error(method, *admitted.error().ban);
//   if (auto error = classify(response)) hold_back(*error, uri, account, "place_order");
#pragma once

#include <string_view>

#include "zt_core/client/rest/common.hpp"
#include "zt_core/client/rest/pacer.hpp"
#include "zt_core/client/uri.hpp"
#include "zt_core/domain/exchanges/common.hpp"

namespace zt_core::client::rest {

// Holds back, in the process's pace, what a RateLimit answer with a wait names (the address, the account or the
// account's route of the request to `uri` signed for `account`, per its limit scope) for that long; anything else
// holds nothing. The first answer of a hold says so in one error line naming `operation`: who is held, until when,
// in the venue's words, never the account's key.
void hold_back(const domain::exchanges::common::ExchangeError& error, const Uri& uri, std::string_view account,
               std::string_view operation);

// The error of a request a ban held: a RateLimit waiting what is left of the ban, saying it was not sent and why.
[[nodiscard]] domain::exchanges::common::ExchangeError held_error(common::HTTPMethod method, const Pacer::Ban& ban);

}  // namespace zt_core::client::rest
