// Scoped environment variables for tests.
#include "zt_testing/env.hpp"

#include <cstdlib>

#include "zt_core/client/endpoint.hpp"

namespace zt_testing {

namespace {
void set_variable(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}
}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_{std::move(name)} {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  set_variable(name_, value);
}

ScopedEnv::~ScopedEnv() { set_variable(name_, previous_); }

ScopedEndpoints::ScopedEndpoints(std::string entries) {
  env_.emplace(std::string{zt_core::client::kEndpointsVariable}, std::move(entries));
  zt_core::client::reload_endpoints();
}

ScopedEndpoints::~ScopedEndpoints() {
  env_.reset();  // restore the variable before the table is read again
  zt_core::client::reload_endpoints();
}

}  // namespace zt_testing
