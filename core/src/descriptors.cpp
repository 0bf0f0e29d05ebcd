// The descriptor limit and the checks made against it.
#include "zt_core/descriptors.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace zt_core {

namespace {

std::optional<std::size_t> finite(rlim_t value) {
  if (value == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(value);
}

// Linux refuses a limit on descriptors above fs.nr_open, an unlimited one included.
rlim_t most_the_kernel_allows(rlim_t hard) {
  if (hard != RLIM_INFINITY) return hard;
  std::ifstream file{"/proc/sys/fs/nr_open"};
  unsigned long long most = 0;
  if (file >> most && most > 0) return static_cast<rlim_t>(most);
  return hard;
}

DescriptorLimit raise_soft_limit() {
  DescriptorLimit outcome;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    outcome.raise_errno = errno;
    return outcome;
  }
  outcome.initial = finite(limit.rlim_cur);
  outcome.soft = outcome.initial;
  outcome.hard = finite(limit.rlim_max);
  const rlim_t wanted = most_the_kernel_allows(limit.rlim_max);
  if (limit.rlim_cur == RLIM_INFINITY || (wanted != RLIM_INFINITY && limit.rlim_cur >= wanted)) return outcome;
  rlimit raised = limit;
  raised.rlim_cur = wanted;
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    outcome.raise_errno = errno;
    return outcome;
  }
  outcome.soft = finite(wanted);
  return outcome;
}

}  // namespace

const DescriptorLimit& descriptor_limit() {
  static const DescriptorLimit limit = raise_soft_limit();
  return limit;
}

std::optional<std::size_t> open_descriptors() {
  std::error_code ec;
  std::filesystem::directory_iterator entries{"/proc/self/fd", ec};
  if (ec) return std::nullopt;
  std::size_t count = 0;
  for (auto it = entries; it != std::filesystem::directory_iterator{}; it.increment(ec)) {
    if (ec) return std::nullopt;
    ++count;
  }
  // The directory's own descriptor, open while it was read, is not the process's.
  return count > 0 ? count - 1 : 0;
}

bool descriptors_spare(std::size_t count) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == RLIM_INFINITY) return true;
  // The kernel hands out the lowest free number below the limit, so a count below it leaves that many free; one
  // opened past a limit lowered since counts against it too, which errs on the safe side.
  const auto open = open_descriptors();
  return open && *open + count <= static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace zt_core
