// Scoped changes to the process environment for tests: each guard restores the previous value when it ends.
// Set them before creating what reads the variable (SSL_CERT_FILE is read when a client's TLS context is made).
//
//   zt_testing::ScopedEndpoints endpoints{"api.bybit.com=" + server.base_url()};
#pragma once

#include <optional>
#include <string>

namespace zt_testing {

class ScopedEnv {
 public:
  // Sets `name` to `value`, or unsets it when `value` is nullopt.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Sets KESTRELIA_ENDPOINTS and makes zt_core::client::endpoint() read it again; restores both at the end.
class ScopedEndpoints {
 public:
  explicit ScopedEndpoints(std::string entries);
  ~ScopedEndpoints();
  ScopedEndpoints(const ScopedEndpoints&) = delete;
  ScopedEndpoints& operator=(const ScopedEndpoints&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

}  // namespace zt_testing
