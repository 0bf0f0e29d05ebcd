// POST /v5/order/cancel-all as the Bybit linear, inverse, spot and option clients send it: called until Bybit's answer
// shows nothing of the kind asked is left, its answer read rather than taken for done.
//
//   auto cancelled = co_await cancel_all::orders(connection_, kCancelAll, std::move(body), cancel_all::kMostPerCall);
#pragma once

#include <cstddef>
#include <string_view>

#include "zt_core/asio.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/value.hpp"
#include "zt_exchanges/common/route.hpp"

namespace zt_exchanges::bybit::cancel_all {

// The most orders one call cancels ("Cancel All Orders": futures on every account, spot on a classic account);
// past it Bybit picks which to cancel and leaves the rest open. Options have no cap.
inline constexpr std::size_t kMostPerCall = 500;
// The calls one cancel-all makes at most, each answered as full as kMostPerCall, before it gives up.
inline constexpr std::size_t kMostCalls = 10;

// Cancels what `body` asks for (one category, one kind of order) and answers how many orders Bybit told
// cancelled. An answer listing `most_per_call` orders (0: no cap) may have left more: the call is sent again,
// up to kMostCalls times. Bybit's "success" "0" fails the cancel-all, as does a later call's failure; either
// error names what the calls before it cancelled (`cancelled_before`: those a caller's earlier cancel-all of
// another kind did), the failed call's error as its cause. A first call's failure, with nothing cancelled
// before, is passed on as it came.
[[nodiscard]] asio::awaitable<zt_core::Result<std::size_t>> orders(const common::Connection& connection,
                                                                  const common::Route& route,
                                                                  zt_core::json::Value::Object body,
                                                                  std::size_t most_per_call,
                                                                  std::size_t cancelled_before = 0);

}  // namespace zt_exchanges::bybit::cancel_all
