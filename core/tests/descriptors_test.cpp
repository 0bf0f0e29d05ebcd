// The process's descriptor limit, raised once toward its hard limit. Each test runs in a process of its own, so
// the first call of descriptor_limit() is the test's.
#include "zt_core/descriptors.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace zt_core {
namespace {

rlimit current() {
  rlimit limit{};
  EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  return limit;
}

TEST(DescriptorLimit, TheFirstCallRaisesTheSoftLimitToTheHardOneAndTellsWhatItFound) {
  rlimit lowered = current();
  ASSERT_NE(lowered.rlim_max, RLIM_INFINITY);
  ASSERT_GT(lowered.rlim_max, 300u);
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  const DescriptorLimit& limit = descriptor_limit();
  EXPECT_EQ(limit.initial, 256u);
  EXPECT_EQ(limit.soft, static_cast<std::size_t>(lowered.rlim_max));
  EXPECT_EQ(limit.hard, static_cast<std::size_t>(lowered.rlim_max));
  EXPECT_EQ(limit.raise_errno, 0);
  EXPECT_EQ(current().rlim_cur, lowered.rlim_max);

  // Once: a limit lowered later is the caller's to keep.
  lowered.rlim_cur = 300;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(descriptor_limit().initial, 256u);
  EXPECT_EQ(current().rlim_cur, 300u);
}

}  // namespace
}  // namespace zt_core
