// The rolling windows of a stand-in's rate limit.
#include "zt_testing/venue_limit.hpp"

#include <algorithm>

namespace zt_testing {

void VenueLimit::set(std::size_t requests, std::chrono::milliseconds window, Options options) {
  std::lock_guard lock{mutex_};
  limit_ = Past{.requests = requests, .window = window};
  options_ = std::move(options);
  arrived_.clear();
  banned_until_.reset();
  in_a_row_ = 0;
}

std::optional<FakeReply> VenueLimit::judge(std::string_view method, std::string_view path) {
  std::unique_lock lock{mutex_};
  if (!limit_ || (!options_.paths.empty() && std::ranges::find(options_.paths, path) == options_.paths.end()) ||
      (!options_.method.empty() && method != options_.method))
    return std::nullopt;
  const auto now = std::chrono::system_clock::now();
  auto& arrived = arrived_[options_.per_route ? std::string{path} : std::string{}];
  while (!arrived.empty() && arrived.front() <= now - limit_->window) arrived.pop_front();
  // A refused request counts too, as the venues count arrivals: going on only keeps the window full.
  arrived.push_back(now);
  Past past = *limit_;
  if (banned_until_ && *banned_until_ > now) {
    past.reset = *banned_until_;
  } else if (arrived.size() > limit_->requests) {
    past.reset = arrived[arrived.size() - limit_->requests - 1] + limit_->window;
    if (options_.ban > std::chrono::milliseconds::zero()) banned_until_ = past.reset = now + options_.ban;
  } else {
    in_a_row_ = 0;
    return std::nullopt;
  }
  past.refused_in_a_row = ++in_a_row_;
  lock.unlock();
  return refuse_(past);
}

}  // namespace zt_testing
