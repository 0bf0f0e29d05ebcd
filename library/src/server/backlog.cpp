// A follower's backlog of the leader's requests, bounded, and what it skipped once it fell behind.
#include "backlog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace kestrelia::server {

namespace backlog {

std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

}  // namespace backlog

std::string Skipped::text() const {
  std::string out;
  const auto add = [&](std::uint64_t count, std::string_view one, std::string_view many) {
    if (count == 0) return;
    if (!out.empty()) out += ", ";
    out += backlog::counted(count, one, many);
  };
  add(placements, "placement", "placements");
  add(cancels, "cancel", "cancels");
  add(others, "other request", "other requests");
  add(lost, "request the server missed", "requests the server missed");
  return out.empty() ? "nothing" : out;
}

Backlog::Backlog(std::size_t capacity) : Backlog(capacity, zt_core::sync::mpsc::unbounded<Step>()) {}

Backlog::Backlog(std::size_t capacity, Channel channel)
    : capacity_{std::max<std::size_t>(capacity, 1)},
      tx_{std::move(channel.first)},
      rx_{std::move(channel.second)} {}

void Backlog::count_locked(const Step& step) {
  const auto* request = std::get_if<std::shared_ptr<const strategy::StrategyRequest>>(&step);
  if (request == nullptr || !*request) return;  // a settle dropped here is found again when the follower resyncs
  switch ((*request)->effect()) {
    case strategy::Effect::Places: ++skipped_.placements; break;
    case strategy::Effect::Cancels: ++skipped_.cancels; break;
    case strategy::Effect::Reads:
    case strategy::Effect::None: ++skipped_.others; break;
  }
}

void Backlog::fall_behind_locked() {
  if (behind_) return;
  behind_ = true;
  // Unbounded underneath, so the wake-up always goes in: a follower waiting on an empty queue hears it too.
  (void)tx_.try_send(Step{});
}

void Backlog::push(Step step) {
  std::lock_guard lock{mutex_};
  if (!behind_ && queued_ < capacity_) {
    ++queued_;
    (void)tx_.try_send(std::move(step));
    return;
  }
  count_locked(step);
  fall_behind_locked();
}

void Backlog::lost(std::uint64_t count) {
  std::lock_guard lock{mutex_};
  skipped_.lost += count;
  fall_behind_locked();
}

asio::awaitable<std::optional<Backlog::Next>> Backlog::next() {
  auto step = co_await rx_.recv();
  if (!step) co_return std::nullopt;
  std::lock_guard lock{mutex_};
  if (!behind_) {
    if (queued_ > 0) --queued_;
    co_return Next{std::move(*step)};
  }
  count_locked(*step);
  while (auto dropped = rx_.try_recv()) count_locked(*dropped);
  queued_ = 0;
  behind_ = false;
  co_return Next{std::exchange(skipped_, Skipped{})};
}

}  // namespace kestrelia::server
