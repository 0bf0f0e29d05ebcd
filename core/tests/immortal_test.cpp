// What an I/O thread may still touch at process exit outlasts exit: an Immortal is never destroyed, and OpenSSL,
// initialised by this library first, keeps its state to the end. Each check runs in a process of its own that
// exits: its last exit handler, registered before anything it checks is first used (and so run after whatever
// that use registers with exit), looks at what the exit left and says it in the exit code.
#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <cstdlib>

#include "client/tls.hpp"
#include "zt_core/immortal.hpp"

namespace {

constexpr int kDestroyed = 3;

struct Probe {
  static inline bool destroyed = false;
  ~Probe() { destroyed = true; }
};

// Each in a freshly started process (not a fork of this one), so that nothing this binary ran before reaches it.
class Immortal : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Immortal, IsNeverDestroyedAtExit) {
  EXPECT_EXIT(
      {
        std::atexit([] { std::_Exit(Probe::destroyed ? kDestroyed : 0); });
        static zt_core::Immortal<Probe> probe;
        (void)probe;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A stream still redialling at exit makes its TLS handshake after exit's handlers ran: OpenSSL's own cleanup
// among them would have freed what the handshake uses. Once cleaned up, OpenSSL refuses to initialise again.
TEST_F(Immortal, OpenSslKeepsItsStateToTheEnd) {
  EXPECT_EXIT(
      {
        std::atexit([] { std::_Exit(OPENSSL_init_crypto(0, nullptr) == 1 ? 0 : kDestroyed); });
        auto context = zt_core::client::detail::shared_tls_context();  // OpenSSL initialised, if it was not yet
        std::exit(context ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
