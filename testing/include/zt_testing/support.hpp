// Small helpers for tests: reading fixtures and waiting on a condition under a deadline (tests never sleep).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zt_testing {

// The text of <component>/tests/fixtures/<folder>/<name>, found from the source tree.
std::string load_fixture(std::string_view component, std::string_view folder, std::string_view name);

// Polls `condition` until it holds or `limit` passes; true when it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds{5});

}  // namespace zt_testing
