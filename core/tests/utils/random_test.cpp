// Per-thread random letters and digits, and version 4 UUIDs with their text forms.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>

#include "zt_core/utils/random.hpp"
#include "zt_core/utils/uuid.hpp"

using zt_core::utils::random_alphanumeric;

namespace {
bool is_alphanumeric(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
}
}  // namespace

TEST(RandomAlphanumeric, DrawsEveryLetterAndDigitAndNothingElse) {
  EXPECT_EQ(random_alphanumeric(0), "");
  const std::string drawn = random_alphanumeric(62'000);
  ASSERT_EQ(drawn.size(), 62'000U);
  std::set<char> seen;
  for (char ch : drawn) {
    ASSERT_TRUE(is_alphanumeric(ch)) << static_cast<int>(ch);
    seen.insert(ch);
  }
  // About a thousand draws per character: a missing one would mean a broken mapping, not bad luck.
  EXPECT_EQ(seen.size(), 62U);
}

TEST(RandomAlphanumeric, ThreadsAndForkedChildrenDrawDifferentSequences) {
  std::string other_thread;
  std::thread{[&] { other_thread = random_alphanumeric(32); }}.join();
  EXPECT_NE(other_thread, random_alphanumeric(32));

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string drawn = random_alphanumeric(32);
    const auto written = ::write(pipe_fds[1], drawn.data(), drawn.size());
    ::_exit(written == 32 ? 0 : 1);
  }
  const std::string parent = random_alphanumeric(32);
  char buffer[32];
  ASSERT_EQ(::read(pipe_fds[0], buffer, sizeof buffer), 32);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_NE(std::string(buffer, 32), parent);  // without reseeding, the child repeats the parent's next draw
}

TEST(Uuid, NewIdsAreVersionFourAndPrintCanonically) {
  const auto first = zt_core::utils::new_uuid_v4();
  const auto second = zt_core::utils::new_uuid_v4();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.version(), boost::uuids::uuid::version_random_number_based);
  EXPECT_EQ(first.variant(), boost::uuids::uuid::variant_rfc_4122);
  const std::string text = zt_core::utils::uuid_text(first);
  ASSERT_EQ(text.size(), 36U);
  for (std::size_t i = 0; i < text.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(text[i], '-');
    else EXPECT_TRUE((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'));
  }
  EXPECT_EQ(text[14], '4');
  EXPECT_EQ(zt_core::utils::parse_uuid(text), first);
}

TEST(Uuid, ParsesTheUsualFormsAndRefusesOthers) {
  const char* canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const char* text : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                           "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    SCOPED_TRACE(text);
    auto uuid = zt_core::utils::parse_uuid(text);
    ASSERT_TRUE(uuid.has_value()) << uuid.error().message();
    EXPECT_EQ(zt_core::utils::uuid_text(*uuid), canonical);
  }
  for (const char* text : {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044-10b1-426f-9247_bb680e5fe0c8",
                           "67e55044-10b1-426f-9247-bb680e5fe0cg", "67e55044+10b1-426f-9247-bb680e5fe0c8x",
                           "{67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(zt_core::utils::parse_uuid(text).has_value());
  }
}
