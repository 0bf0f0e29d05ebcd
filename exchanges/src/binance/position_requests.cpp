#include "binance/position_requests.hpp"

#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"

namespace zt_exchanges::binance::position_requests {

asio::awaitable<bool> Pace::next_turn(const std::function<bool()>& take_one, const std::string& name,
                                      std::string_view target) {
  if (last_request_) {
    const auto due = *last_request_ + spacing_;
    if (due > std::chrono::steady_clock::now() && !co_await zt_core::sleep_for(due - std::chrono::steady_clock::now()))
      co_return false;
  }
  // What came meanwhile is answered by this request; an upstream that ended meanwhile is found by the next recv.
  std::size_t merged = 0;
  while (take_one()) ++merged;
  if (merged > 0) ZT_LOG_DEBUG(target, "[{}]: One position request answers {} account updates", name, merged + 1);
  last_request_ = std::chrono::steady_clock::now();
  co_return true;
}

}  // namespace zt_exchanges::binance::position_requests
