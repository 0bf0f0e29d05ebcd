// The kind of an order call's failure that leaves its order's fate open: the call got no whole answer (a time-out,
// a gateway's 504, a venue's own "server timeout") and the account's records could not tell what it did. Such a
// failure is no refusal: the exchange may hold the order placed, or have cancelled it. Whoever would send the call
// again asks for the kind first, never for words of the error's text, which stays free to be reworded:
//
//   auto placed = co_await trader.place_order(order);
//   if (!placed && trader::outcome_unknown(placed.error())) leave_it_to_the_user();   // never placed again
//   else if (!placed) place_again_later();
#pragma once

#include <string>

#include "kestrelia/error.hpp"

namespace kestrelia::trader {

// The payload that marks the kind. It survives Error::wrap: the predicate looks through the causes.
struct OutcomeUnknown {};

// A failure of that kind, whose display text is `message`.
[[nodiscard]] inline Error outcome_unknown_error(std::string message) {
  return Error::with_payload(std::move(message), OutcomeUnknown{});
}

// Whether `error`, or an error it wraps, is of that kind.
[[nodiscard]] inline bool outcome_unknown(const Error& error) noexcept {
  return error.find_payload<OutcomeUnknown>() != nullptr;
}

// Whether `error` says the exchange is away rather than that it refused: no answer in time, no connection, a 5xx,
// or its rate limit. Whoever has more to send to it waits for its next try instead of sending the rest now.
[[nodiscard]] bool venue_away(const Error& error) noexcept;

}  // namespace kestrelia::trader
