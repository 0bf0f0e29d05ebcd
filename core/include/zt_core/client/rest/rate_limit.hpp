// A limit a venue documents, as its route tables and stream settings write it, kept light to include: a figure
// table needs no pace. The pace that holds requests and connections to it is Pacer (pacer.hpp).
//
//   constexpr RateLimit kPerSecond{50, std::chrono::seconds{1}};
//   const RateLimit kept = with_margin(kPerSecond);  // 45 in any second
#pragma once

#include <chrono>
#include <cstddef>

namespace zt_core::client::rest {

// At most `requests` in any `window`.
struct RateLimit {
  std::size_t requests = 0;
  std::chrono::steady_clock::duration window{};

  bool operator==(const RateLimit&) const = default;
};

// The figure the pace keeps to of a documented one: a tenth of it (rounded down, and never the last request) is
// left free, since the venue counts arrivals and the network can bunch up requests sent evenly.
[[nodiscard]] RateLimit with_margin(RateLimit documented) noexcept;

}  // namespace zt_core::client::rest
