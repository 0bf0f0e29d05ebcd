// The process's file descriptors as a budget: its limit, raised once toward the hard limit as servers do, what is
// open now, and whether a few more can still be had before a library that cannot fail gracefully asks for them.
//
//   const auto limit = zt_core::descriptor_limit();      // the first call raises the soft limit
//   if (!zt_core::descriptors_spare(8)) return fail(...);  // then hand the work to that library
#pragma once

#include <cstddef>
#include <optional>

namespace zt_core {

struct DescriptorLimit {
  // The soft limit the process started with, and the one it has now (the same when it could not be raised).
  // std::nullopt: unlimited.
  std::optional<std::size_t> initial;
  std::optional<std::size_t> soft;
  std::optional<std::size_t> hard;
  // Why the soft limit could not be raised, when it could not.
  int raise_errno = 0;
};

// The first call raises the soft limit to the hard one (or to the most the kernel lets one process open, where the
// hard limit is unlimited); every call gives what the first found and did. The runtime calls it as it is made.
[[nodiscard]] const DescriptorLimit& descriptor_limit();

// The descriptors the process holds open now; std::nullopt where they cannot be counted.
[[nodiscard]] std::optional<std::size_t> open_descriptors();

// Whether `count` more descriptors can be opened now: the soft limit less what is open. Nothing is opened to find
// out, so the check never takes the last descriptors from another thread (a connect, an accept, a sanitizer's own
// probe). Another thread may take them meanwhile: a check before the work, not a reservation.
[[nodiscard]] bool descriptors_spare(std::size_t count);

}  // namespace zt_core
