// The TCP dial over a host's addresses: which refusal of a socket ends it and which passes on to the next address.
// The refusals are the kernel's own, played on the dialling thread alone by a seccomp filter.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "client/resolve.hpp"
#include "zt_testing/fake_http_server.hpp"

namespace {

using tcp = boost::asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// From now on, on this thread only, a socket of `family` fails to open with `refusal`: as on a kernel without that
// family (EAFNOSUPPORT), or in a process out of descriptors. False where the filter cannot be installed.
bool refuse_sockets(int family, int refusal) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(family), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(refusal) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

struct Dialled {
  bool refusing = false;  // the filter was installed
  ErrorCode error;
  tcp::endpoint endpoint;
};

// connect_any over `addresses` on a thread of its own, whose IPv6 sockets fail to open with `refusal`.
Dialled dial_refusing_ipv6(int refusal, const std::vector<tcp::endpoint>& addresses) {
  Dialled out;
  std::thread dialler{[&] {
    out.refusing = refuse_sockets(AF_INET6, refusal);
    if (!out.refusing) return;
    boost::asio::io_context io;
    tcp::socket socket{io};
    const auto results = tcp::resolver::results_type::create(addresses.begin(), addresses.end(), "localhost", "0");
    boost::asio::co_spawn(io, zt_core::client::detail::connect_any(socket, results),
                          [&](std::exception_ptr, std::tuple<ErrorCode, tcp::endpoint> dialled) {
                            std::tie(out.error, out.endpoint) = dialled;
                          });
    io.run();
  }};
  dialler.join();
  return out;
}

}  // namespace

// A host whose first address is of a family the machine lacks is reached at its next one; only a shortage of
// descriptors, which no other address would escape, ends the dial where the socket would not open. Before, any
// refusal of a socket ended it, and such a host could not be reached at all.
TEST(ConnectAny, PassesOverAnAddressWhoseSocketWillNotOpenUnlessDescriptorsRanOut) {
  struct Case {
    std::string_view name;
    int refusal;
    bool reached;  // connected to the IPv4 address; else failed with the refusal, nothing dialled
  };
  const Case cases[] = {
      {"a family the machine lacks", EAFNOSUPPORT, true},
      {"the process has no descriptor left", EMFILE, false},
      {"the system has no descriptor left", ENFILE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zt_testing::FakeHttpServer server;
    const tcp::endpoint v4{boost::asio::ip::make_address("127.0.0.1"), server.port()};
    const std::vector<tcp::endpoint> addresses{{boost::asio::ip::make_address("::1"), server.port()}, v4};
    const Dialled dialled = dial_refusing_ipv6(c.refusal, addresses);
    if (!dialled.refusing) GTEST_SKIP() << "seccomp filters cannot be installed here";
    if (c.reached) {
      EXPECT_FALSE(dialled.error) << dialled.error.message();
      EXPECT_EQ(dialled.endpoint, v4);
      continue;
    }
    EXPECT_EQ(dialled.error, ErrorCode(c.refusal, boost::system::system_category())) << dialled.error.message();
    EXPECT_TRUE(zt_core::client::detail::descriptor_shortage(dialled.error));
    EXPECT_EQ(server.connections_accepted(), 0u);
  }
}
