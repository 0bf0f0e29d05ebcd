// Fixture loading and read helpers shared by the Bybit tests.
#pragma once

#include <string>
#include <string_view>

#include "zt_core/json/read.hpp"
#include "zt_testing/support.hpp"

namespace bybit_test {

inline std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "bybit", name); }

// "ok", or the reader's error with its position.
template <class T>
std::string read_error(std::string_view text) {
  auto r = zt_core::json::from_str<T>(text);
  return r ? std::string{"ok"} : r.error().to_string();
}

}  // namespace bybit_test
