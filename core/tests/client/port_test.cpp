// Reading a URL's port: 1 to 65535 in digits, nothing else, and never a port modulo 65536.
#include <gtest/gtest.h>

#include "zt_core/client/port.hpp"

namespace zt_core::client {
namespace {

TEST(ReadPort, TakesOneTo65535InDigitsAndNothingElse) {
  struct Case {
    std::string_view text;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"1", 1},
      {"8080", 8080},
      {"65535", 65535},
      {"00080", 80},  // the URL grammar takes leading zeros
      {"65536", std::nullopt},  // would wrap to 0
      {"73659", std::nullopt},  // would wrap to 8123
      {"99999", std::nullopt},
      {"18446744073709551617", std::nullopt},  // would wrap a 64-bit sum to 1
      {"0", std::nullopt},
      {"000", std::nullopt},
      {"", std::nullopt},
      {"8a", std::nullopt},
      {"-1", std::nullopt},
      {" 80", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_port(c.text), c.port);
  }
}

// The port as the URL writes it, whatever follows its digits: Boost.URL would read "8080abc" as port 8080 and path
// "abc".
TEST(WrittenPort, IsTheTextBetweenTheHostsColonAndThePath) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> port;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "8080"},
      {"http://127.0.0.1:8080abc", "8080abc"},
      {"http://127.0.0.1:8080abc/x?y=1", "8080abc"},
      {"https://h:0x10#f", "0x10"},
      {"ws://h:", ""},
      {"http://user:pw@h:-1/", "-1"},  // the userinfo's colon is not the port's
      {"http://[::1]:9000/", "9000"},
      {"http://[::1]/", std::nullopt},
      {"http://h/a:b", std::nullopt},  // a colon of the path
      {"http://h", std::nullopt},
      {"h:80", std::nullopt},  // no scheme: no authority to read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(written_port(c.url), c.port);
  }
}

}  // namespace
}  // namespace zt_core::client
