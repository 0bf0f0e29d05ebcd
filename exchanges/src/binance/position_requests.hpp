// The pace of one Binance stream's position requests. An account update only says that positions moved, and every
// request answers with the same current state, so the updates that come while a request waits or is out are all
// answered by the next one, and requests go out at most one per spacing whatever the push rate.
//
//   position_requests::Pace pace{250ms};
//   auto trigger = co_await raw.recv();
//   if (!co_await pace.next_turn([&raw] { return raw.try_recv().has_value(); }, name, target)) co_return;
//   auto records = co_await fetch();   // answers `trigger` and every update taken with it
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zt_core/asio.hpp"

namespace zt_exchanges::binance::position_requests {

// Touched by one task alone.
class Pace {
 public:
  explicit Pace(std::chrono::steady_clock::duration spacing) : spacing_{spacing} {}

  // Waits until a request may go out again, then takes every trigger queued by then (`take_one` until it finds
  // none) and counts the request as sent. False: the wait was abandoned, and no request may go out.
  [[nodiscard]] asio::awaitable<bool> next_turn(const std::function<bool()>& take_one, const std::string& name,
                                                std::string_view target);

 private:
  std::chrono::steady_clock::duration spacing_;
  std::optional<std::chrono::steady_clock::time_point> last_request_;
};

}  // namespace zt_exchanges::binance::position_requests
