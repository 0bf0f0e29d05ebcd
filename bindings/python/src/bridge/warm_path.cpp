// Between two candles the machine runs other work or idles, and a core that idles drops its caches: the path
// then comes back cold and runs into its code one missed line at a time, each a wait on the shared cache or
// memory, which is most of its time. The linker lays the path's functions out together, between the two marks
// below (bench/hot_path_order.py lists them, hottest first), so one pass of prefetches over the start of that
// span brings the code into this core's cache while the first steps run. A build without that layout has the marks elsewhere; the span
// is then empty or implausible, and nothing is asked for.
#include "bridge/warm_path.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

extern "C" {
// Distinct bodies, so that no pass folds the two into one. Only their addresses matter.
[[gnu::noinline, gnu::used]] int kestrelia_hot_path_begin() noexcept { return 1; }
[[gnu::noinline, gnu::used]] int kestrelia_hot_path_end() noexcept { return 2; }
}

namespace kestrelia::bridge {

namespace {

// A wake-up this soon after the last one finds the code where the last one left it.
constexpr std::chrono::microseconds kStillWarm{500};
// The laid-out path is a few hundred kilobytes; a span far larger means the marks were not laid out with it.
constexpr std::uintptr_t kLargestSpan = 2 * 1024 * 1024;
constexpr std::uintptr_t kLine = 64;
// The hottest part of the span, which the list puts first: the whole of it would fill most of a core's
// second-level cache and push out the data the path reads.
constexpr std::uintptr_t kWarmedSpan = 160 * 1024;

thread_local std::chrono::steady_clock::time_point t_last_wake{};

}  // namespace

void warm_hot_path() noexcept {
  const auto now = std::chrono::steady_clock::now();
  const bool warm = now - t_last_wake < kStillWarm;
  t_last_wake = now;
  if (warm) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(&kestrelia_hot_path_begin);
  const auto end = reinterpret_cast<std::uintptr_t>(&kestrelia_hot_path_end);
  if (end <= begin || end - begin > kLargestSpan) return;
  const std::uintptr_t stop = std::min(end, begin + kWarmedSpan);
  // Into the core's second-level cache, which feeds the instruction cache in a few cycles; the first level is
  // too small for the span and serves data. Eight lines a step: where the lines are still in this core's cache,
  // the loop's own instructions are its cost.
  std::uintptr_t line = begin & ~(kLine - 1);
  for (; line + 8 * kLine <= stop; line += 8 * kLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(line), 0, 2);
    __builtin_prefetch(reinterpret_cast<const void*>(line + kLine), 0, 2);
    __builtin_prefetch(reinterpret_cast<const void*>(line + 2 * kLine), 0, 2);
    __builtin_prefetch(reinterpret_cast<const void*>(line + 3 * kLine), 0, 2);
    __builtin_prefetch(reinterpret_cast<const void*>(line + 4 * kLine), 0, 2);
    __builtin_prefetch(reinterpret_cast<const void*>(line + 5 * kLine), 0, 2);
    __builtin_prefetch(reinterpret_cast<const void*>(line + 6 * kLine), 0, 2);
    __builtin_prefetch(reinterpret_cast<const void*>(line + 7 * kLine), 0, 2);
  }
  for (; line < stop; line += kLine) __builtin_prefetch(reinterpret_cast<const void*>(line), 0, 2);
}

}  // namespace kestrelia::bridge
