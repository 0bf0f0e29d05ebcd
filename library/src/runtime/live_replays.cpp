// A reconnection's replay, told in one line once its first moment is called back and its held rows are looked
// at; see live_replays.hpp.
#include "live_replays.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kestrelia/runtime/runtime.hpp"
#include "live_feed.hpp"
#include "zt_core/log.hpp"
#include "zt_core/text/debug.hpp"

namespace kestrelia::runtime::detail::live {

ReplayReport::~ReplayReport() {
  for (auto& [reconnection, replay] : open_) {
    replay.ended = true;
    // flush stops at the first replay that still holds rows, so a count left here would keep that
    // replay's line and every later one untold.
    replay.held = 0;
  }
  flush();
}

void ReplayReport::reconnected(std::uint64_t reconnection) {
  for (auto& [number, replay] : open_) replay.ended = true;
  // Added after the loop, so the new replay starts out not ended and the flush below can't tell it
  // yet.
  open_.try_emplace(reconnection);
  flush();
}

bool ReplayReport::skipped(std::uint64_t connection, std::string_view topic, std::uint64_t start) {
  const auto replay = open_.find(connection);
  if (replay == open_.end()) return false;
  // A topic's first row starts at count 0 with both bounds on its own start; rows starting at 300,
  // 100 and 200 end as 3, 100, 300.
  auto [entry, fresh] = replay->second.skipped.try_emplace(std::string{topic}, 0, start, start);
  auto& [count, first, last] = entry->second;
  ++count;
  first = std::min(first, start);
  last = std::max(last, start);
  return true;
}

void ReplayReport::taken(std::uint64_t connection) {
  // An ended replay still counts while it waits for held rows; once flush has erased it, a row
  // taken goes uncounted.
  if (const auto replay = open_.find(connection); replay != open_.end()) ++replay->second.taken;
}

void ReplayReport::held(std::uint64_t connection) {
  if (const auto replay = open_.find(connection); replay != open_.end()) ++replay->second.held;
}

void ReplayReport::released(std::uint64_t connection) {
  const auto replay = open_.find(connection);
  // The count is unsigned: a decrement at 0 would wrap round and block the line.
  if (replay == open_.end() || replay->second.held == 0) return;
  --replay->second.held;
  flush();
}

void ReplayReport::moment_called_back() {
  if (open_.empty()) return;
  for (auto& [number, replay] : open_) replay.ended = true;
  flush();
}

void ReplayReport::flush() {
  // The map's lowest number comes first and blocks the rest: if 1 holds a row and 2 has ended,
  // neither is told until 1's last row is released, then both are.
  while (!open_.empty() && open_.begin()->second.ended && open_.begin()->second.held == 0) {
    tell(open_.begin()->first, open_.begin()->second);
    open_.erase(open_.begin());
  }
}

void ReplayReport::tell(std::uint64_t reconnection, const Replay& replay) {
  using zt_core::text::debug_str;
  std::uint64_t skipped = 0;
  std::string topics;
  for (const auto& [topic, entry] : replay.skipped) {
    const auto& [count, first, last] = entry;
    skipped += count;
    topics += fmt::format("{}{} {} from {} to {}", topics.empty() ? "" : ", ", debug_str(topic), count,
                          time_text(first), time_text(last));
  }
  if (skipped == 0)
    ZT_LOG_INFO(kLogTarget, "[Runtime] Reconnection {}: the service replayed no candle the run had taken; {} new "
                "candles taken", reconnection, replay.taken);
  else
    ZT_LOG_INFO(kLogTarget, "[Runtime] Reconnection {}: the service replayed {} candles the run had taken, skipped "
                "({}); {} new candles taken", reconnection, skipped, topics, replay.taken);
}

}  // namespace kestrelia::runtime::detail::live
