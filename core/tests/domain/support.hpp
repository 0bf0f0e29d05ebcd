// Shared by the domain tests: reading a value from JSON text and showing a failure as its error text.
#pragma once

#include <string>
#include <string_view>

#include "zt_core/json/read.hpp"

namespace domain_test {

// The error text of reading `text` as a T, or "ok" when it reads.
template <class T>
std::string error_of(std::string_view text) {
  auto r = zt_core::json::from_str<T>(text);
  return r ? "ok" : r.error().to_string();
}

}  // namespace domain_test
