// Random letters and digits from the calling thread's own generator, for the random part of client order ids.
//
//   std::string tail = zt_core::utils::random_alphanumeric(7);  // e.g. "aZ3kQ9x"
#pragma once

#include <cstddef>
#include <string>

namespace zt_core::utils {

// `count` characters, each uniform over A-Z, a-z and 0-9. The generator is per thread, seeded from the
// operating system, and seeded afresh in a child process after fork() so that parent and child never repeat
// each other's draws.
std::string random_alphanumeric(std::size_t count);

}  // namespace zt_core::utils
