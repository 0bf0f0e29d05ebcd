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

}  // namespace
}  // namespace zt_core::client
