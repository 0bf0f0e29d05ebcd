// Endpoints from addresses: the gRPC target is host:port whatever the scheme, security comes from the scheme,
// and an https address whose certificate cannot be probed carries no TLS configuration.
#include "management/endpoint.hpp"

#include <gtest/gtest.h>

namespace management {
namespace {

TEST(ConstructEndpoint, ParsesTheAddress) {
  struct Case {
    std::string address;
    std::string target;  // empty: refused
    bool secure = false;
  };
  const Case cases[] = {
      {"http://localhost:8080", "localhost:8080"},
      {"http://localhost:8080/some/path", "localhost:8080"},
      {"http://manage.example.com", "manage.example.com:80"},
      {"http://[::1]:9000", "[::1]:9000"},
      {"http://https.example.com:81", "https.example.com:81"},  // "https" in the host does not make it secure
      {"https://127.0.0.1:1", "127.0.0.1:1", true},
      {"https://127.0.0.1", "127.0.0.1:443", true},
      {"localhost:8080", ""},
      {"not a uri", ""},
      {"ftp://example.com", ""},
      {"http://example.com:99999", ""},
      {"http://example.com:0", ""},
      {"http:///path-only", ""},
  };
  EndpointConfig config;
  config.probe_timeout = std::chrono::seconds{2};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto endpoint = construct_endpoint(c.address, config);
    if (c.target.empty()) {
      ASSERT_FALSE(endpoint.has_value());
      EXPECT_TRUE(endpoint.error().message().starts_with("invalid management address \"" + c.address + "\": "))
          << endpoint.error().message();
      continue;
    }
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error().message();
    EXPECT_EQ(endpoint->target, c.target);
    EXPECT_EQ(endpoint->uri, c.address);
    EXPECT_EQ(endpoint->secure, c.secure);
    // Nothing listens on these secure ports: the probe fails and leaves no TLS configuration.
    EXPECT_FALSE(endpoint->tls.has_value());
    EXPECT_EQ(endpoint->probe_failure.empty(), !c.secure);
  }
}

}  // namespace
}  // namespace management
