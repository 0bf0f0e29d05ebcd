// Precompiled for the module: the binding library (first, as Python.h must precede the standard headers; its
// type casters stay with the sources that include them, as they change what a binding accepts), the
// Asio facade and the standard headers that nearly every binding source includes.
#pragma once
#include <nanobind/nanobind.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zt_core/asio.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
