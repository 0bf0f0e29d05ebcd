// The per-thread generator behind random_alphanumeric and new_uuid_v4.
#pragma once

#include <random>

namespace zt_core::utils::detail {

// Seeded from the operating system on first use in each thread, and again after fork() in the child.
std::mt19937& thread_rng();

}  // namespace zt_core::utils::detail
