// Small helpers for tests: reading fixtures and waiting on a condition under a deadline (tests never sleep).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zt_testing {

// The text of <component>/tests/fixtures/<folder>/<name>, found from the source tree.
std::string load_fixture(std::string_view component, std::string_view folder, std::string_view name);
// The text of a file of the source tree, named from its root ("README.md").
std::string source_text(std::string_view path);

// Polls `condition` until it holds or `limit` passes; true when it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds{5});

// The most memory this process has held resident so far (VmHWM), in bytes; 0 where the kernel does not say.
std::size_t peak_resident_bytes();

// No descriptor to spare for as long as it lives: the process's soft limit lowered to its lowest free descriptor, so
// that the next socket or file cannot be opened (EMFILE), then put back. One closed meanwhile (a connection a server
// of the test drops late) is spare again: let what the test closed before be closed first. Warm the paths a test
// takes, too: a sanitizer's first check of a type opens a pipe, and under the shortage its check misfires.
class NoDescriptorToSpare {
 public:
  NoDescriptorToSpare();
  ~NoDescriptorToSpare();
  NoDescriptorToSpare(const NoDescriptorToSpare&) = delete;
  NoDescriptorToSpare& operator=(const NoDescriptorToSpare&) = delete;

 private:
  unsigned long saved_soft_ = 0;
};

// The first statement of a test that holds the process short of descriptors: such a test cannot run under
// UndefinedBehaviorSanitizer, built with AddressSanitizer here. Its type checks probe memory through a pipe they open,
// on whichever thread makes them (an I/O thread's timer, a cancellation handler, a future), and with no descriptor to
// spare they report sound objects as invalid ones; no room fixed beforehand is room for all of them. The test still
// runs in the normal build and under ThreadSanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define ZT_SKIP_DESCRIPTOR_SHORTAGE_UNDER_UBSAN() \
  GTEST_SKIP() << "a sanitizer's type check needs descriptors that the shortage takes"
#else
#define ZT_SKIP_DESCRIPTOR_SHORTAGE_UNDER_UBSAN() static_cast<void>(0)
#endif

// `text` with the first `from` replaced by `to`; throws when `from` is not in it, so a fixture that changed under a
// test fails the test instead of feeding it the unchanged text.
std::string replaced(std::string text, std::string_view from, std::string_view to);

}  // namespace zt_testing
